// The node's sensors: one W800Device per sensor key, found by key and by tag, stored in section
// "SonarUnits" of "Tessamon.ini".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ordered_imap.h"
#include "sensors/w800_device.h"

namespace tessamon {

inline constexpr std::string_view kSensorSection = "SonarUnits";
inline constexpr std::string_view kSensorFile = "Tessamon.ini";

// A map from text keys (compared without regard to ASCII case) to sensor records, iterated in
// insertion order. A key keeps the spelling it was first added with.
class DeviceMap {
 public:
  using Map = OrderedIMap<std::shared_ptr<W800Device>>;
  using const_iterator = Map::const_iterator;

  // nullptr when the key is absent.
  std::shared_ptr<W800Device> Find(std::string_view key) const;
  bool Contains(std::string_view key) const;
  // Adds at the end; throws std::invalid_argument when the key is already present.
  void Add(std::string_view key, std::shared_ptr<W800Device> device);
  // Replaces the record of a present key in place, else adds at the end.
  void Set(std::string_view key, std::shared_ptr<W800Device> device);
  // False when the key was absent.
  bool Remove(std::string_view key);
  void Clear();

  size_t Size() const { return entries_.Size(); }
  bool Empty() const { return entries_.Empty(); }
  std::vector<std::string> Keys() const { return entries_.Keys(); }

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  Map entries_;
};

// Sensor key -> record; owns the records.
DeviceMap& SensorDictionary();
// Tag -> record of SensorDictionary.
DeviceMap& TagDictionary();
// Empties both dictionaries (start-up and tests).
void ResetSensorDictionaries();

// "Sonar_" + "SerialIP" + "_" + "SerialPort": the key of the receiver link's sensor.
std::string SensorKey();

// Makes sure a record exists for the key (unless "DisableDiscovery" forbids creating it); a new
// record is stored at once. True when a record exists afterwards.
bool AddW800Unit(std::string_view key);
// Rebuilds TagDictionary; the first record in key order keeps a tag that several share.
void BuildTagDictionary();
// Stores every record in "SonarUnits" (the shutdown flush writes the file).
void SaveLastChange();

// Reads a sensor list section: every entry becomes a record, in stored order.
void InitIniSection(std::string_view section, std::string_view file);
// Creates or refreshes one record from its stored form. `section` and `position` are unused.
void SetIniSectionValue(std::string_view section, int position, std::string_view device_code,
                        std::string_view properties);

}  // namespace tessamon
