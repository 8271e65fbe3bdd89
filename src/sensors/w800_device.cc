/*
 * Converts a sensor record to and from its stored text and builds the HTML it is shown with.
 * Properties writes 18 fields in a fixed order and SetProperties reads them back by position, so
 * the two lists must change together. Text setters pass through SanitizeField so no field can hold
 * the separator. SetProperties also clamps weight and distances, then rebuilds the display text
 * from the loaded average through RoundedAverageText and FormatHTML.
 */
#include "sensors/w800_device.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <vector>

#include "config/settings_record.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/node.h"

namespace tessamon {
namespace {

std::string BoolText(bool value) { return value ? "True" : "False"; }

bool ParseFlag(std::string_view text) { return ToLower(text) == "true"; }

// Stored numbers are read as leading-numeric text; a value beyond the float range is clamped so
// that a damaged file cannot put infinities into the filter.
float ParseFloat(std::string_view text) {
  // NaN must be caught before the clamp, which would return it unchanged.
  double value = LeadingNumber(text);
  if (std::isnan(value)) return 0;
  return static_cast<float>(
      std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

int16_t ParseStatus(std::string_view text) {
  // Halves round to even before the cast, so "2.5" gives 2 and "3.5" gives 4; the clamp keeps the
  // cast in range, so 40000 becomes 32767.
  double value = RoundHalfEven(LeadingNumber(text));
  if (std::isnan(value)) return 0;
  return static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
}

}  // namespace

std::string W800Device::SanitizeField(std::string_view text) {
  std::string result(text);
  std::replace(result.begin(), result.end(), kPropertySeparator, '-');
  return result;
}

void W800Device::SetDC(std::string_view dc) { dc_ = ToUpper(SanitizeField(dc)); }

void W800Device::SetDistance(int16_t distance) {
  distance_ = distance;
  // The node-wide weight is used, not this record's weight_; with w = 0.9, Average 50 and distance
  // 60 the new Average is 0.1*60 + 0.9*50 = 51.
  float w = static_cast<float>(Settings().weight);
  average_ = (1.0f - w) * static_cast<float>(distance) + w * average_;
}

std::string W800Device::Properties() const {
  std::vector<std::string> fields = {
      dc_,
      std::to_string(status_),
      tag_,
      BoolText(event_notification_),
      device_string_,
      FormatDateTime(device_last_change_),
      location_,
      uid_,
      FloatText(max_distance_),
      FloatText(hysteresis_),
      FloatText(last_reported_average_),
      FloatText(average_),
      map_,
      device_type_,
      BoolText(remove_),
      FloatText(weight_),
      icon_,
      FloatText(min_distance_),
  };
  return Join(fields, std::string_view(&kPropertySeparator, 1));
}

void W800Device::SetProperties(std::string_view text) {
  std::vector<std::string> fields = Split(text, kPropertySeparator);
  // Pads a short or empty stored form with empty fields and drops any beyond the 18th, so the
  // indexing below stays in range.
  fields.resize(kPropertyFieldCount);

  dc_ = fields[0];
  status_ = ParseStatus(fields[1]);
  tag_ = fields[2];
  event_notification_ = ParseFlag(fields[3]);
  device_string_ = fields[4];
  std::optional<SystemTime> changed = ParseDateTime(fields[5]);
  // A date that does not parse becomes the current wall time.
  device_last_change_ = changed ? *changed : GetClock().WallNow();
  location_ = fields[6];
  uid_ = fields[7];
  max_distance_ = ParseFloat(fields[8]);
  hysteresis_ = ParseFloat(fields[9]);
  last_reported_average_ = ParseFloat(fields[10]);
  average_ = ParseFloat(fields[11]);
  map_ = fields[12];
  device_type_ = fields[13];
  remove_ = ParseFlag(fields[14]);
  weight_ = ParseFloat(fields[15]);
  if (weight_ < 0) weight_ = 0;
  // A weight above 0.999 is set to 0.9, not to 0.999, so 1.5 loads as 0.9.
  if (weight_ > 0.999f) weight_ = 0.9f;
  icon_ = fields[16];
  min_distance_ = ParseFloat(fields[17]);
  if (min_distance_ < 0) min_distance_ = 0;
  // Equal values also fail this test, so min 50 with max 50 loads with max 100.
  if (!(max_distance_ > min_distance_)) max_distance_ = 100;

  // Any stored display text is discarded and rebuilt from the loaded average.
  device_string_ = FormatHTML(RoundedAverageText(average_), device_type_, icon_);
}

std::string RoundedAverageText(float average) {
  // 2.125 gives 212.5, which rounds to 212, so the text is that of 2.12.
  double rounded = RoundHalfEven(static_cast<double>(average) * 100.0) / 100.0;
  return FloatText(static_cast<float>(rounded));
}

std::string FormatHTML(std::string_view status, std::string_view kind, std::string_view icon) {
  (void)kind;
  try {
    // Only the alt attribute gets the escaped copy; the status is appended unescaped below, so
    // entities in it render.
    std::string alt = HtmlEscape(ReplaceAll(status, "&nbsp;", " "));
    // An empty icon falls back to motion-on.gif.
    std::string picture = icon.empty() ? std::string("motion-on.gif") : HtmlEscape(icon) + ".gif";
    std::string html = "<table><td><img alt='" + alt + "' height='16' src='/";
    html += kAppName;
    html += "/images/sensors/" + picture + "'>" + "<img alt = ' ' src='/";
    html += kAppName;
    html += "/images/sensors/blank1.gif'>";
    html += status;
    html += "&nbsp;";
    html += Settings().metric != 0 ? "cm" : "in";
    html += "</td></table>";
    // The display text is a field of the stored form.
    return W800Device::SanitizeField(html);
  } catch (const std::exception& error) {
    // Any failure while building is logged and yields empty display text.
    LogFailure("FormatHTML Status=" + std::string(status), error);
    return {};
  }
}

}  // namespace tessamon
