/*
 * Turns received xAP text into actions and builds the BSC messages that describe the node's
 * sensors. Readmessage parses the text, lets the interest filters see it, then acts on the query,
 * command, echo, time and role classes. It runs each stage through DispatchStep, so one failing
 * stage does not stop the next. Queries and commands both pick sensors with SelectSensors, which
 * matches the target's subaddress against the same location, unit name and device type parts that
 * SensorSubAddress writes into outgoing messages. The last sunrise and sunset texts are kept in
 * file-level strings until ResetBscState clears them.
 */
#include "xap/bsc.h"

#include <array>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/xap_send.h"
#include "sensors/hooks.h"
#include "sensors/links.h"
#include "sensors/registry.h"
#include "sensors/w800_device.h"
#include "xap/interest.h"
#include "xap/transport.h"
#include "xap/xap_message.h"

namespace tessamon {
namespace {

constexpr std::string_view kUnknown = "Unknown";
// Only a prefix of this pad is used. A 4-character key such as "A1.2" takes the first 12
// characters, giving "Maxbotix____A1.2", so every key of up to 16 characters yields exactly
// kUnitNameLength characters.
constexpr std::string_view kUnitNamePad = "Maxbotix________________";
constexpr size_t kUnitNameLength = 16;

std::string sunrise_text;
std::string sunset_text;

struct Selected {
  std::string key;
  std::shared_ptr<W800Device> device;
};

// The BSC sensors that the subaddress of `target` selects, in registry order.
std::vector<Selected> SelectSensors(std::string_view target) {
  // An empty registry selects nothing, and so does a target without ":", since it has no
  // subaddress.
  std::vector<Selected> selected;
  if (SensorDictionary().Empty()) return selected;
  size_t colon = target.find(':');
  if (colon == std::string_view::npos) return selected;
  std::string_view sub_address = target.substr(colon + 1);

  // Parts that are not filled in stay "*". An empty subaddress, or one cut short by ">", therefore
  // matches every sensor on the remaining parts; for example "Kitchen.>" leaves unit name and
  // device type as wildcards.
  std::array<std::string, 4> selector{"*", "*", "*", "*"};
  if (!sub_address.empty()) {
    std::vector<std::string> elements = Split(sub_address, '.');
    for (size_t i = 0; i < elements.size() && i < selector.size(); ++i) {
      if (elements[i] == ">") break;
      selector[i] = ToLower(elements[i]);
    }
  }

  for (const auto& [key, device] : SensorDictionary()) {
    // Null sensors and sensors with an empty uID are never selected.
    if (!device || device->uID().empty()) continue;
    const std::array<std::string, 3> names{xapName(*device), xapUnitName(key),
                                           device->DeviceType()};
    bool match = true;
    for (size_t i = 0; i < names.size() && match; ++i) {
      // The comparison ignores case, so "KITCHEN" selects a sensor whose xapName is "Kitchen".
      match = selector[i] == "*" || IEquals(selector[i], names[i]);
    }
    if (match) selected.push_back({key, device});
  }
  return selected;
}

// Runs one step of the dispatcher; a failing step is logged and the next one still runs.
template <typename Step>
void DispatchStep(Step&& step) {
  // Only std::exception is caught, and the log always names "Readmessage" whichever step failed.
  try {
    step();
  } catch (const std::exception& error) {
    LogFailure("Readmessage", error);
  }
}

}  // namespace

std::string xapName(const W800Device& device) {
  try {
    if (device.Location().empty()) return std::string(kUnknown);
    return ReplaceAll(device.Location(), " ", "_");
  } catch (const std::exception& error) {
    LogFailure("xapName", error);
    return std::string(kUnknown);
  }
}

std::string xapUnitName(std::string_view key) {
  // At exactly 16 characters the pad adds nothing and the key is returned with its dots unchanged;
  // only longer keys have "." replaced.
  if (key.size() > kUnitNameLength) return ReplaceAll(key, ".", "_");
  std::string name(kUnitNamePad.substr(0, kUnitNameLength - key.size()));
  name.append(key);
  return name;
}

std::string xapSubUID(std::string_view bsc_uid) {
  const std::string& node = NodeUid();
  // A node UID shorter than two characters contributes nothing, leaving only the BSC part. For
  // example, node "ABCD1200" with BSC UID "05" gives "ABCD1205".
  std::string uid = node.substr(0, node.size() >= 2 ? node.size() - 2 : 0);
  uid.append(bsc_uid.empty() ? std::string_view("00") : bsc_uid);
  return uid;
}

// Every key gets the same BSC UID; the key itself is not consulted.
std::string AssignBscUID(std::string_view /*key*/) { return std::string(kBscUid); }

std::string SensorSubAddress(const W800Device& device, std::string_view key,
                             std::string_view device_type) {
  std::string sub_address = xapName(device);
  sub_address.append(".").append(xapUnitName(key)).append(".").append(device_type);
  return sub_address;
}

std::string IncludeContent(const W800Device& device) {
  try {
    // "state" reflects the receiver's RTS line rather than anything stored on the device. Any
    // failure yields an empty item list, so BSCQuery still sends the info message, just with no
    // items.
    return XapItems({{"state", ReceiverRtsEnabled() ? "ON" : "OFF"},
                     {"Text", RoundedAverageText(device.Average())},
                     {"DisplayText", device.DeviceString()}});
  } catch (const std::exception& error) {
    LogFailure("IncludeContent", error);
    return {};
  }
}

void BSCQuery(std::string_view target) {
  try {
    // The info message uses the lowercased device type in its source subaddress, while
    // SendSensorEvent keeps the type's case.
    for (const Selected& sensor : SelectSensors(target)) {
      SendXap("", "xAPBSC.info", "input.state", IncludeContent(*sensor.device),
              SensorSubAddress(*sensor.device, sensor.key, ToLower(sensor.device->DeviceType())),
              xapSubUID(sensor.device->uID()), "");
    }
  } catch (const std::exception& error) {
    LogFailure("BSCQuery", error);
  }
}

void BSCCmd(std::string_view target, std::string_view id, std::string_view state) {
  try {
    const std::string command = ToUpper(state);
    for (const Selected& sensor : SelectSensors(target)) {
      // The id test does not depend on the sensor, so with any other id no sensor is changed,
      // although the selection is still computed.
      if (!(LeadingNumber(id) == 1 || id == "*")) continue;
      // ON sets status 2 and OFF sets status 3. TOGGLE flips the shared RTS line and then sets the
      // status that matches the line's new state. Any other command changes nothing.
      if (command == "ON") {
        SetReceiverRts(true);
        sensor.device->SetStatus(2);
      } else if (command == "OFF") {
        SetReceiverRts(false);
        sensor.device->SetStatus(3);
      } else if (command == "TOGGLE") {
        SetReceiverRts(!ReceiverRtsEnabled());
        sensor.device->SetStatus(ReceiverRtsEnabled() ? 2 : 3);
      }
    }
  } catch (const std::exception& error) {
    LogFailure("BSCCMD ID=" + std::string(id) + ", Text=" + std::string(state) +
                   ", Target=" + std::string(target),
               error);
  }
}

// Unlike BSCQuery, the unit name here is built from device.DC(), and the device type keeps its
// case.
void SendSensorEvent(W800Device& device) {
  // The publication's own caller logs a failure here as its own.
  SendXap("", "xapbsc.event", "input.state",
          XapItems({{"State", "ON"},
                    {"DisplayText", device.DeviceString()},
                    {"Text", RoundedAverageText(device.Average())}}),
          SensorSubAddress(device, device.DC(), device.DeviceType()), xapSubUID(device.uID()), "");
}

void InstallBscEndpoint() { SetChangePublisher(SendSensorEvent); }

const std::string& Sunrise() { return sunrise_text; }
const std::string& Sunset() { return sunset_text; }

void ResetBscState() {
  sunrise_text.clear();
  sunset_text.clear();
}

void SendTimeQuery() { SendXap("", "time.query", "time.query", XapItems({{"id", "*"}})); }

void SendRoleNotification() {
  SendXap("", "Homeseer.Role", "Role.Notification",
          XapItems({{"Role", "Distance"},
                    {"Path", ShareRewrite(GetPaths().executable)},
                    {"Form", "EchoWindow"}}));
}

void Readmessage(std::string text) {
  XapMessage message;
  DispatchStep([&] {
    message.Init();
    // Parsing runs as its own step: if it throws, the later steps still run on whatever the
    // message then holds.
    message.FromXap(std::move(text));
  });
  DispatchStep([&] { UpdateMessageOfInterest(message); });

  static const std::string kNoSource;
  // Calling Xap() would create a transport, so its existence is checked first; without one the
  // source is empty.
  const std::string& source = XapTransportExists() ? Xap().XapSource() : kNoSource;
  bool to_node = false;
  DispatchStep([&] { to_node = message.CompareTarget(source); });
  // Messages aimed at neither this node nor "Unknown" stop here. Messages aimed at "Unknown" go
  // on, but query and command below act only on messages to this node.
  if (!to_node && !message.CompareTarget(kUnknown)) return;

  DispatchStep([&] {
    if (message.CompareClass("xAPBSC.query")) {
      if (to_node) BSCQuery(message.MsgTarget());
    } else if (message.CompareClass("xAPBSC.cmd")) {
      if (!to_node) return;
      // A command may carry its items in block "output.state.1" or, when that block gives no ID,
      // in "output.state"; a missing item reads as "Unknown".
      std::string id = message.GetItem("output.state.1", "ID");
      std::string state;
      if (id != kUnknown) {
        state = message.GetItem("output.state.1", "State");
      } else {
        id = message.GetItem("output.state", "ID");
        state = message.GetItem("output.state", "State");
      }
      BSCCmd(message.MsgTarget(), id, state);
    } else if (message.CompareClass("WDT.Echo")) {
      std::string query = message.GetItem("Echo.Query", "Query");
      if (query != kUnknown) {
        // The reply goes back to the sender's source, with the query lowercased.
        SendXap(message.MsgSource(), "WDT.Echo", "Echo.Response",
                XapItems({{"Response", ToLower(query)}}));
      }
    } else if (message.CompareClass("Time.Today")) {
      // Each report overwrites both texts, so an item missing from the report replaces the earlier
      // value with "Unknown".
      sunrise_text = message.GetItem("Time.Today", "Sunrise");
      sunset_text = message.GetItem("Time.Today", "Sunset");
    } else if (message.CompareClass("Homeseer.Role")) {
      std::string role = ToLower(message.GetItem("Role.Query", "Role"));
      // Only role queries for "application" or "any", in any case, are answered.
      if (role == "application" || role == "any") SendRoleNotification();
    }
  });
}

}  // namespace tessamon
