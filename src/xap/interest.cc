/*
 * Keeps the filters and followed devices of messages of interest in two process-wide ordered maps
 * and moves them to and from the INI file. InitFilterDictionary and InitDeviceDictionary fill the
 * maps at start. UpdateMessageOfInterest replaces a device's values when an incoming message's
 * source and class match a filter. SaveFilterSettings and SaveDeviceDictionary write the maps
 * back. A stored device entry is its last change time followed by its keys, with each value stored
 * separately under tag and key; save and load both depend on that layout, and each loop logs a
 * failing entry and goes on with the rest.
 */
#include "xap/interest.h"

#include <exception>

#include "config/ini_access.h"
#include "core/log.h"
#include "core/node.h"
#include "sensors/hooks.h"
#include "xap/xap_message.h"

namespace tessamon {
namespace {

// Raised once per successful update, so the first update gets 1; ResetInterest sets it back to 0.
int64_t sequence_counter = 0;

// The entries of an INI section: "key=value" texts, quotes removed.
std::vector<std::string> SectionEntries(std::string_view section) {
  // The section arrives as one text whose entries are separated by NUL characters. Quotes are
  // removed from the whole text before it is split.
  std::string text = RemoveQuotes(GetINISection(section, kInterestFile));
  if (text.empty()) return {};
  return Split(text, '\0');
}

}  // namespace

OrderedIMap<std::string>& FilterDictionary() {
  // As a function-local static, the map is built on first use, so it exists before any Init call.
  static OrderedIMap<std::string> filters;
  return filters;
}

OrderedIMap<std::shared_ptr<DeviceClass>>& DeviceDictionary() {
  static OrderedIMap<std::shared_ptr<DeviceClass>> devices;
  return devices;
}

SystemTime NeverChanged() {
  // If the text cannot be parsed, a default-constructed time is used instead.
  static const SystemTime when = ParseDateTime("2000-01-01 00:00:00").value_or(SystemTime{});
  return when;
}

SystemTime ZeroDate() {
  static const SystemTime when = ParseDateTime("1899-12-30 00:00:00").value_or(SystemTime{});
  return when;
}

int64_t InterestSequence() { return sequence_counter; }

void ResetInterest() {
  FilterDictionary().Clear();
  DeviceDictionary().Clear();
  sequence_counter = 0;
}

void InitFilterDictionary() {
  FilterDictionary().Clear();
  std::vector<std::string> entries;
  try {
    entries = SectionEntries(kFilterSection);
  } catch (const std::exception& error) {
    LogFailure("InitFilterDictionary", error);
    return;
  }
  for (const std::string& entry : entries) {
    try {
      if (entry.empty()) continue;
      // The key is the text before the first "=", and the value is the text up to a second "=".
      // For example, "src~cls=Tag;1=x" stores "Tag;1" under "src~cls", and an entry without "="
      // stores an empty value.
      size_t equals = entry.find('=');
      std::string key = entry.substr(0, equals);
      std::string value;
      if (equals != std::string::npos) {
        size_t second = entry.find('=', equals + 1);
        value = entry.substr(equals + 1,
                             second == std::string::npos ? std::string::npos : second - equals - 1);
      }
      // Entries with an empty key are dropped; a read failure above leaves the map empty.
      if (!key.empty()) FilterDictionary().Add(key, value);
    } catch (const std::exception& error) {
      LogFailure("InitFilterDictionary", error);
    }
  }
}

void InitDeviceDictionary() {
  DeviceDictionary().Clear();
  std::vector<std::string> entries;
  try {
    entries = SectionEntries(kDevicesSection);
  } catch (const std::exception& error) {
    LogFailure("InitDeviceDictionary", error);
    return;
  }
  for (const std::string& entry : entries) {
    try {
      if (entry.empty()) continue;
      size_t equals = entry.find('=');
      std::string tag = entry.substr(0, equals);
      // A repeated tag keeps its first entry.
      if (tag.empty() || DeviceDictionary().Contains(tag)) continue;
      auto device = std::make_shared<DeviceClass>();
      device->Tag = tag;
      // The stored value is the last change time followed by the message keys, separated by ";",
      // in the form SaveDeviceDictionary writes.
      std::vector<std::string> fields =
          Split(equals == std::string::npos ? std::string_view()
                                            : std::string_view(entry).substr(equals + 1),
                ';');
      // A time that cannot be parsed falls back to NeverChanged.
      device->LastChange = ParseDateTime(fields.front()).value_or(NeverChanged());
      for (size_t i = 1; i < fields.size(); ++i) {
        // Keys are lowercased, and each value is read from "Device Messages" under the lowercased
        // tag and key.
        std::string key = ToLower(fields[i]);
        std::string value = GetIniSetting(kDeviceMessagesSection, ToLower(tag + "." + fields[i]),
                                          "", kInterestFile);
        // A key listed twice keeps its first value, so keys and values stay paired.
        if (device->MessageList.Add(key, std::move(value))) device->MessageKeyList.push_back(key);
      }
      DeviceDictionary().Add(tag, std::move(device));
    } catch (const std::exception& error) {
      LogFailure("InitDeviceDictionary", error);
    }
  }
}

void UpdateMessageOfInterest(const XapMessage& message) {
  // With no filters, no message is examined.
  if (FilterDictionary().Empty()) return;
  // Most messages match no filter: their key is built in a buffer that keeps its storage.
  static std::string filter_key;
  filter_key.assign(message.MsgSource()).append("~").append(message.MsgClass());
  const std::string* filter = FilterDictionary().Find(filter_key);
  // The whole source~class key must match one filter, so a message from a known source with
  // another class is ignored.
  if (!filter) return;

  OrderedIMap<std::string> values;
  std::vector<std::string> keys;
  values.Reserve(8);
  keys.reserve(8);
  // Every section contributes its "key=value" lines. Lines without "=" are skipped, and a value
  // keeps any further "=" characters.
  for (size_t b = 0; b < message.SectionCount(); ++b) {
    auto lines = message.msgCollection(b);
    if (!lines) continue;
    const std::string prefix = message.SectionName(b) + ".";
    for (std::string_view line : *lines) {
      size_t equals = line.find('=');
      if (equals == std::string_view::npos) continue;
      std::string full_key;
      full_key.reserve(prefix.size() + equals);
      full_key.append(prefix).append(line.substr(0, equals));
      // Blocks "a" with key "b.c" and "a.b" with key "c" share a full key: the first one stays.
      if (values.Add(full_key, std::string(line.substr(equals + 1)))) {
        keys.push_back(std::move(full_key));
      }
    }
  }

  // The filter value is split at its first ";" into tag and event; a value without ";" has no
  // event.
  size_t semicolon = filter->find(';');
  std::string tag = filter->substr(0, semicolon);
  std::string event =
      semicolon == std::string::npos ? std::string() : filter->substr(semicolon + 1);
  std::shared_ptr<DeviceClass>* entry = DeviceDictionary().Find(tag);
  // A filter whose tag has no device entry discards the values collected above.
  if (!entry) return;
  DeviceClass& device = **entry;
  // The list is replaced, not merged: keys absent from this message disappear from the entry.
  device.MessageList = std::move(values);
  device.MessageKeyList = std::move(keys);
  device.LastChange = GetClock().WallNow();
  device.Sequence = ++sequence_counter;
  // Any non-empty event queues the tag, not only "1".
  if (!event.empty()) QueueScriptTag(tag);
}

void SaveFilterSettings(const std::function<std::string(std::string_view name)>& field) {
  // The count is taken before clearing, and rows 0 to that count are read, one more than the
  // existing filters. With 3 filters, rows 0..3 are read, so a new row at 3 is picked up.
  size_t rows = FilterDictionary().Size();
  try {
    ClearINISection(kFilterSection, kInterestFile);
  } catch (const std::exception& error) {
    LogFailure("SaveFilterSettigs", error);
  }
  FilterDictionary().Clear();
  for (size_t row = 0; row <= rows; ++row) {
    try {
      std::string number = std::to_string(row);
      std::string source = field("Source" + number);
      std::string msg_class = field("Class" + number);
      std::string tag = ReplaceAll(field("FilterTag" + number), " ", "_");
      std::string event = field("FilterEvent" + number);
      std::string key = source + "~" + msg_class;
      // Rows whose source and class are both empty are skipped.
      if (key == "~") continue;
      std::string value = tag + ";" + event;
      // A repeated source~class keeps its first row, which is written once.
      if (FilterDictionary().Add(key, value)) {
        SaveIniSetting(kFilterSection, key, value, kInterestFile);
      }
      // Each row's tag gets a device entry if it has none. Entries whose filters were removed stay
      // in the device map.
      if (!DeviceDictionary().Contains(tag)) {
        auto device = std::make_shared<DeviceClass>();
        device->Tag = tag;
        device->LastChange = NeverChanged();
        DeviceDictionary().Add(tag, std::move(device));
      }
    } catch (const std::exception& error) {
      LogFailure("SaveFilterSettigs", error);
    }
  }
}

void SaveDeviceDictionary() {
  try {
    // If either section cannot be cleared, nothing is written and the file keeps its old entries.
    ClearINISection(kDevicesSection, kInterestFile);
    ClearINISection(kDeviceMessagesSection, kInterestFile);
  } catch (const std::exception& error) {
    LogFailure("SaveDeviceDictionary", error);
    return;
  }
  if (DeviceDictionary().Empty()) return;
  for (const auto& [tag, device] : DeviceDictionary()) {
    try {
      std::string stored = FormatDateTime(device->LastChange);
      // This is the layout InitDeviceDictionary reads back: the time, then each key after a ";".
      for (const std::string& key : device->MessageKeyList) stored.append(";").append(key);
      SaveIniSetting(kDevicesSection, tag, stored, kInterestFile);
      for (const std::string& key : device->MessageKeyList) {
        const std::string* value = device->MessageList.Find(key);
        // A listed key without a value is stored as empty, so every key in the list gets a line.
        SaveIniSetting(kDeviceMessagesSection, tag + "." + key, value ? *value : std::string(),
                       kInterestFile);
      }
    } catch (const std::exception& error) {
      LogFailure("SaveDeviceDictionary", error);
    }
  }
  try {
    // The flush comes once, after all entries are written.
    FlushIniCache();
  } catch (const std::exception& error) {
    LogFailure("SaveDeviceDictionary", error);
  }
}

}  // namespace tessamon
