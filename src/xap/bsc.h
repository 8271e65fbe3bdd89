// The node's xAP application layer: the inbound dispatcher, the BSC endpoint of its sensors, the
// service classes it answers, and the builders of every message it sends on its own behalf.
#pragma once

#include <string>
#include <string_view>

namespace tessamon {

class W800Device;

// Handles one received message: messages of interest first, then (when the message is aimed at
// this node or at nobody in particular) BSC query and command, echo, time and role.
void Readmessage(std::string text);

// One info message per BSC sensor that the target's subaddress selects.
void BSCQuery(std::string_view target);
// Switches the receiver's RTS line for each selected sensor; id must be 1 or "*".
void BSCCmd(std::string_view target, std::string_view id, std::string_view state);
// "state", "Text" and "DisplayText" of one sensor, as an item list.
std::string IncludeContent(const W800Device& device);

// The location with spaces as "_", or "Unknown" when empty.
std::string xapName(const W800Device& device);
// The sensor key as a 16-character unit name ("Maxbotix" shortened as the key grows); a key
// longer than 16 characters is used whole, with its dots as "_", so it still has a name.
std::string xapUnitName(std::string_view key);
// The node UID with its last two characters replaced by the BSC UID ("00" when empty).
std::string xapSubUID(std::string_view bsc_uid);
std::string AssignBscUID(std::string_view key);

// Location name, unit name and device type joined by ".".
std::string SensorSubAddress(const W800Device& device, std::string_view key,
                             std::string_view device_type);
// Publishes a sensor's changed value as a BSC event.
void SendSensorEvent(W800Device& device);

// Installs the sensor event sender as the sensors' change publisher.
void InstallBscEndpoint();

// The texts of the last time report ("Unknown" when the report lacked one; empty before any).
const std::string& Sunrise();
const std::string& Sunset();
// Clears the time texts (tests).
void ResetBscState();

// The messages of the catalogue that are sent from elsewhere.
void SendTimeQuery();
void SendRoleNotification();

}  // namespace tessamon
