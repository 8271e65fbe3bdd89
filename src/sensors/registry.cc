/*
 * Holds the sensor devices in two maps: one by sensor key and a tag index over the same shared
 * device objects. Devices enter through discovery in AddW800Unit, which also writes them to the
 * sensor ini file, or from a saved ini section via InitIniSection and SetIniSectionValue. The tag
 * index is rebuilt from the sensor map, and duplicate tags keep only the first device met in
 * iteration.
 */
#include "sensors/registry.h"

#include <exception>
#include <stdexcept>

#include "config/ini_access.h"
#include "config/settings_record.h"
#include "core/log.h"
#include "core/node.h"
#include "sensors/links.h"

namespace tessamon {

std::shared_ptr<W800Device> DeviceMap::Find(std::string_view key) const {
  const auto* found = entries_.Find(key);
  return found ? *found : nullptr;
}

bool DeviceMap::Contains(std::string_view key) const { return entries_.Contains(key); }

// Add refuses an existing key by throwing, whereas Set replaces the entry.
void DeviceMap::Add(std::string_view key, std::shared_ptr<W800Device> device) {
  if (!entries_.Add(key, std::move(device))) {
    throw std::invalid_argument("Key " + std::string(key) + " is already present");
  }
}

void DeviceMap::Set(std::string_view key, std::shared_ptr<W800Device> device) {
  entries_.Set(key, std::move(device));
}

bool DeviceMap::Remove(std::string_view key) { return entries_.Remove(key); }

void DeviceMap::Clear() { entries_.Clear(); }

DeviceMap& SensorDictionary() {
  static DeviceMap sensors;
  return sensors;
}

DeviceMap& TagDictionary() {
  static DeviceMap tags;
  return tags;
}

void ResetSensorDictionaries() {
  TagDictionary().Clear();
  SensorDictionary().Clear();
}

// With serial_ip "host" and serial_port "7" the key is "Sonar_host_7", so a key built here always
// has at least 7 characters.
std::string SensorKey() {
  const SettingsRecord& settings = Settings();
  return "Sonar_" + settings.serial_ip + "_" + settings.serial_port;
}

// Returns true when the key was already present or a new device was created, and false when
// discovery is disabled for an unknown key.
bool AddW800Unit(std::string_view key) {
  bool result = false;
  try {
    LogDebug("AddW800Unit at " + std::string(key));
    DeviceMap& sensors = SensorDictionary();
    if (!sensors.Contains(key)) {
      if (!Settings().disable_discovery) {
        result = true;
        auto device = std::make_shared<W800Device>();
        device->SetDC(key);
        device->SetVersion("W800");
        device->SetLocation("");
        device->SetEventNotification(false);
        device->SetTag("");
        device->SetDeviceLastChange(GetClock().WallNow());
        if (key.size() < 4) {
          device->SetuID("");
          device->SetBSC(false);
        } else {
          device->SetuID(kBscUid);
          device->SetBSC(true);
        }
        // Status 2 when the receiver's RTS line is raised, otherwise 3.
        device->SetDeviceStatus(ReceiverRtsEnabled() ? 2 : 3);
        SaveIniSetting(kSensorSection, key, device->Properties(), kSensorFile);
        sensors.Add(key, device);
        LogDebug("AddW800Unit New Device at " + std::string(key));
      }
    } else {
      result = true;
      LogDebug("AddW800Unit Existing Device at " + std::string(key) + " on DC " +
               sensors.Find(key)->DC());
    }
    // The tag index is rebuilt and the ini cache flushed on every call, even when nothing was
    // added.
    BuildTagDictionary();
    FlushIniCache();
  } catch (const std::exception& error) {
    LogFailure("AddW800Unit", error);
  }
  return result;
}

void BuildTagDictionary() {
  try {
    DeviceMap& tags = TagDictionary();
    tags.Clear();
    for (const auto& [key, device] : SensorDictionary()) {
      const std::string& tag = device->Tag();
      if (tag.empty()) continue;
      // A repeated tag is logged, and the index keeps the device that was met first.
      if (tags.Contains(tag)) {
        LogEvent(kAppName, "BuildTagDictionary Tag " + tag + " is used more than once");
      } else {
        tags.Add(tag, device);
      }
    }
  } catch (const std::exception& error) {
    LogFailure("BuildTagDictionary", error);
  }
}

void SaveLastChange() {
  try {
    for (const auto& [key, device] : SensorDictionary()) {
      SaveIniSetting(kSensorSection, key, device->Properties(), kSensorFile);
    }
  } catch (const std::exception& error) {
    LogFailure("SaveLastChange", error);
  }
}

void InitIniSection(std::string_view section, std::string_view file) {
  try {
    // Quotes are removed and "\[" is turned back into "[", then the section is split at NUL
    // characters into code=properties entries.
    std::string text = ReplaceAll(RemoveQuotes(GetINISection(section, file)), "\\[", "[");
    if (text.empty()) return;
    int position = 0;
    for (const std::string& entry : Split(text, '\0')) {
      size_t equals = entry.find('=');
      if (equals == std::string::npos) continue;
      std::string_view code = TrimSpaces(std::string_view(entry).substr(0, equals));
      if (code.empty()) continue;
      // position counts only accepted entries; entries without "=" or with an empty code do not
      // advance it.
      SetIniSectionValue(section, position++, code, std::string_view(entry).substr(equals + 1));
    }
  } catch (const std::exception& error) {
    LogFailure("InitIniSection", error);
  }
}

void SetIniSectionValue(std::string_view section, int position, std::string_view device_code,
                        std::string_view properties) {
  (void)section;
  (void)position;
  try {
    DeviceMap& sensors = SensorDictionary();
    // The saved properties overwrite whatever an existing device held.
    if (!sensors.Contains(device_code)) {
      sensors.Add(device_code, std::make_shared<W800Device>());
    }
    std::shared_ptr<W800Device> device = sensors.Find(device_code);
    device->SetProperties(properties);
    device->SetDC(device_code);
    device->SetVersion("Sonar");
    device->SetuID(kBscUid);
    device->SetBSC(true);
    if (!device->Tag().empty()) {
      // Removing before adding avoids the throw that Add raises on an existing tag.
      TagDictionary().Remove(device->Tag());
      TagDictionary().Add(device->Tag(), device);
    }
    device->SetDeviceStatus(ReceiverRtsEnabled() ? 2 : 3);
    sensors.Remove(device_code);
    sensors.Add(device_code, device);
  } catch (const std::exception& error) {
    LogFailure("SetIniSectionValue", error);
  }
}

}  // namespace tessamon
