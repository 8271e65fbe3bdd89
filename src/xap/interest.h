// Messages of interest: xAP messages of other devices that the user chose to follow. A filter
// names a source and a class; a message matching one replaces the values kept under the filter's
// tag, and may hand the tag to the script queue. Filters and values live in "Tessamon.ini".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ordered_imap.h"
#include "core/text.h"

namespace tessamon {

class W800Device;
class XapMessage;

inline constexpr std::string_view kInterestFile = "Tessamon.ini";
inline constexpr std::string_view kFilterSection = "Received";
inline constexpr std::string_view kDevicesSection = "Devices";
inline constexpr std::string_view kDeviceMessagesSection = "Device Messages";

// One followed device.
struct DeviceClass {
  std::string Tag;
  // Set when the entry stands for one of the node's own sensors; not owned.
  W800Device* Link = nullptr;
  SystemTime LastChange{};
  int64_t Sequence = 0;
  // The item values of the last message under their full keys (block + "." + key), and the same
  // keys in the same order: the i-th key belongs to the i-th value.
  OrderedIMap<std::string> MessageList;
  std::vector<std::string> MessageKeyList;
};

// source + "~" + class -> tag + ";" + event ("1" or empty).
OrderedIMap<std::string>& FilterDictionary();
// tag -> the device followed under it.
OrderedIMap<std::shared_ptr<DeviceClass>>& DeviceDictionary();

// 2000-01-01 00:00:00: the last change of an entry that never received a message.
SystemTime NeverChanged();
// 1899-12-30 00:00:00: the last change of an entry made for one of the node's own sensors.
SystemTime ZeroDate();

// The number given to the latest update; 0 at start, never stored.
int64_t InterestSequence();
// Empties both dictionaries and restarts the sequence (tests).
void ResetInterest();

void InitFilterDictionary();
void InitDeviceDictionary();
// Updates the entry that the message's source and class select, if any.
void UpdateMessageOfInterest(const XapMessage& message);
// Rebuilds the filters from a submitted setup page: rows 0..n of fields "Source", "Class",
// "FilterTag", "FilterEvent" followed by the row number. `field` gives a submitted value.
void SaveFilterSettings(const std::function<std::string(std::string_view name)>& field);
// Stores every entry in "Devices" and "Device Messages" and flushes the INI cache.
void SaveDeviceDictionary();

}  // namespace tessamon
