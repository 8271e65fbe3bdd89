// The record of one range sensor and its stored form: 18 fields joined by "~".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"

namespace tessamon {

// The BSC UID every BSC-enabled sensor gets.
inline constexpr std::string_view kBscUid = "0001";
// The separator of the stored form; text fields never hold it (see SanitizeField).
inline constexpr char kPropertySeparator = '~';
inline constexpr int kPropertyFieldCount = 18;

class W800Device {
 public:
  // The stored form: 18 fields joined by "~".
  std::string Properties() const;
  // Parses a stored form (never fails) and rebuilds DeviceString.
  void SetProperties(std::string_view text);

  const std::string& Icon() const { return icon_; }
  void SetIcon(std::string_view icon) { icon_ = SanitizeField(icon); }

  const std::string& uID() const { return uid_; }
  void SetuID(std::string_view uid) { uid_ = SanitizeField(uid); }
  // The same field under the name the pages use.
  const std::string& UID() const { return uid_; }
  void SetUID(std::string_view uid) { SetuID(uid); }

  const std::string& Map() const { return map_; }
  void SetMap(std::string_view map) { map_ = SanitizeField(map); }

  float MinDistance() const { return min_distance_; }
  void SetMinDistance(float value) { min_distance_ = value; }

  float MaxDistance() const { return max_distance_; }
  void SetMaxDistance(float value) { max_distance_ = value; }

  float Hysteresis() const { return hysteresis_; }
  void SetHysteresis(float value) { hysteresis_ = value; }

  float LastReportedAverage() const { return last_reported_average_; }
  void SetLastReportedAverage(float value) { last_reported_average_ = value; }

  float Weight() const { return weight_; }
  void SetWeight(float value) { weight_ = value; }

  SystemTime DeviceLastChange() const { return device_last_change_; }
  void SetDeviceLastChange(SystemTime when) { device_last_change_ = when; }

  const std::string& DeviceString() const { return device_string_; }
  void SetDeviceString(std::string_view text) { device_string_ = SanitizeField(text); }

  // Always "Distance"; the stored text is kept for the stored form.
  std::string DeviceType() const { return "Distance"; }
  const std::string& StoredDeviceType() const { return device_type_; }
  void SetDeviceType(std::string_view type) { device_type_ = SanitizeField(type); }

  const std::string& Tag() const { return tag_; }
  void SetTag(std::string_view tag) { tag_ = SanitizeField(tag); }

  const std::string& Location() const { return location_; }
  void SetLocation(std::string_view location) { location_ = SanitizeField(location); }

  bool Remove() const { return remove_; }
  void SetRemove(bool remove) { remove_ = remove; }

  bool BSC() const { return bsc_; }
  void SetBSC(bool bsc) { bsc_ = bsc; }

  const std::string& DC() const { return dc_; }
  // Stores the key upper-cased.
  void SetDC(std::string_view dc);

  float Average() const { return average_; }
  void SetAverage(float value) { average_ = value; }

  // Status and DeviceStatus are one field: 2 = on, 3 = off.
  int16_t Status() const { return status_; }
  void SetStatus(int16_t status) { status_ = status; }
  int16_t DeviceStatus() const { return status_; }
  // Keeps the low 16 bits.
  void SetDeviceStatus(int32_t status) { status_ = static_cast<int16_t>(status); }

  int16_t Distance() const { return distance_; }
  // Stores the distance and moves Average by the node-wide "Weight":
  // Average = (1 - w) * d + w * Average, in 32-bit floats.
  void SetDistance(int16_t distance);

  const std::string& Version() const { return version_; }
  void SetVersion(std::string_view version) { version_ = version; }

  bool EventNotification() const { return event_notification_; }
  void SetEventNotification(bool on) { event_notification_ = on; }

  // A text field cannot carry the separator of the stored form: every "~" becomes "-".
  static std::string SanitizeField(std::string_view text);

 private:
  std::string icon_;
  std::string uid_;
  std::string map_;
  float min_distance_ = 0;
  float max_distance_ = 0;
  float hysteresis_ = 0;
  float last_reported_average_ = 0;
  float weight_ = 0;
  SystemTime device_last_change_{};  // the zero date until a change or a load sets it
  std::string device_string_;
  std::string device_type_;
  std::string tag_;
  std::string location_;
  bool remove_ = false;
  bool bsc_ = false;
  std::string dc_;
  float average_ = 0;
  int16_t status_ = 0;
  int16_t distance_ = 0;
  std::string version_;
  bool event_notification_ = false;
};

// The average as the node shows and publishes it: rounded to 2 decimals (halves to even) and
// written as the shortest text of a 32-bit float.
std::string RoundedAverageText(float average);

// A sensor's display text: an HTML fragment with the value, its unit ("cm" when "Metric" is on,
// else "in") and the sensor's picture. `kind` does not change the result.
std::string FormatHTML(std::string_view status, std::string_view kind, std::string_view icon);

}  // namespace tessamon
