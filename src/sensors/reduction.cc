/*
 * Reduces a ranging window to one distance and publishes it. ProcessReadings selects a reading by
 * the configured method and empties the window. It then registers the sensor for the current link
 * key, feeds the converted reading to that device, and reports only when the device's average has
 * moved beyond the hysteresis since the last report. Each selection method returns nullopt when
 * nothing usable is found.
 */
#include "sensors/reduction.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <unordered_map>

#include "config/settings_record.h"
#include "core/log.h"
#include "core/node.h"
#include "core/text.h"
#include "core/xap_send.h"
#include "sensors/hooks.h"
#include "sensors/ranging.h"
#include "sensors/registry.h"
#include "sensors/w800_device.h"

namespace tessamon {
namespace {

// Starting from 0 means zero or negative readings never win: {12, 40, 7} gives 40, while an empty
// list or {0, -3} gives nullopt.
std::optional<int16_t> SelectMax(const std::vector<int16_t>& readings) {
  int16_t max = 0;
  for (int16_t reading : readings) {
    if (reading > max) max = reading;
  }
  if (max == 0) return std::nullopt;
  return max;
}

// The most frequent reading; among equally frequent ones the one that came first.
std::optional<int16_t> SelectModal(const std::vector<int16_t>& readings) {
  if (readings.empty()) return std::nullopt;
  std::vector<int16_t> values;
  std::vector<int> counts;
  std::unordered_map<int16_t, size_t> position;
  for (int16_t reading : readings) {
    auto [it, added] = position.try_emplace(reading, values.size());
    if (added) {
      values.push_back(reading);
      counts.push_back(0);
    }
    ++counts[it->second];
  }
  // values and counts share indices in order of first appearance, and the strict comparison keeps
  // the earliest on ties: {5, 7, 7, 5} gives 5.
  size_t best = 0;
  for (size_t i = 1; i < values.size(); ++i) {
    if (counts[i] > counts[best]) best = i;
  }
  return values[best];
}

// The largest reading that did not raise the running maximum when it arrived.
std::optional<int16_t> SelectCentral(const std::vector<int16_t>& readings) {
  // A reading that raises the running high is never a candidate: {10, 30, 20, 25} gives 25, while
  // {10, 20, 30} leaves central at 0 and so gives nullopt.
  int16_t high = 0;
  int16_t central = 0;
  for (int16_t reading : readings) {
    if (reading > high) {
      high = reading;
    } else if (reading > central) {
      central = reading;
    }
  }
  // Only results from 1 to 998 are accepted.
  if (central < 1 || central > 998) return std::nullopt;
  return central;
}

int16_t ToInt16(double value) {
  if (!(value >= -32768 && value <= 32767)) throw std::overflow_error("Overflow");
  return static_cast<int16_t>(value);
}

}  // namespace

std::optional<int16_t> SelectReading(const std::vector<int16_t>& readings, int32_t selection) {
  switch (selection) {
    case kMaxReading:
      return SelectMax(readings);
    case kModalReading:
      return SelectModal(readings);
    case kCentralReading:
      return SelectCentral(readings);
    default:
      return std::nullopt;
  }
}

int16_t ConvertReading(int16_t reading, int32_t metric) {
  if (metric == 0) return reading;
  // For example, 100 gives 254, and 33 gives 83.82, which rounds to 84.
  return ToInt16(RoundHalfEven(reading * 2.54));
}

std::string SensorEventItems(const W800Device& device) {
  return XapItems({{"State", "ON"},
                   {"DisplayText", device.DeviceString()},
                   {"Text", RoundedAverageText(device.Average())}});
}

void ProcessReadings() {
  try {
    const SettingsRecord& settings = Settings();
    std::optional<int16_t> selected = SelectReading(RangingReadings(), settings.reading_selection);
    // The window is cleared before the early return, so an empty window or an invalid method still
    // starts the next window empty.
    ResetRangingReadings();
    if (!selected) return;

    std::string key = SensorKey();
    AddW800Unit(key);
    // The device is absent when discovery is disabled and no entry existed; the tray still blinks.
    std::shared_ptr<W800Device> device = SensorDictionary().Find(key);
    if (device) {
      device->SetDistance(ConvertReading(*selected, settings.metric));
      // Average 100.4 against a last report of 98.0 moves 2.4, which exceeds a hysteresis of 2, so
      // a change is published and 100.4 becomes the new baseline.
      float moved = std::fabs(device->Average() - device->LastReportedAverage());
      if (moved > static_cast<float>(settings.hysteresis)) {
        device->SetLastReportedAverage(device->Average());
        device->SetDeviceStatus(2);
        device->SetDeviceLastChange(GetClock().WallNow());
        device->SetDeviceType("Distance");
        device->SetDeviceString(
            FormatHTML(RoundedAverageText(device->Average()), "Distance", device->Icon()));
        PublishChange(*device);
        if (!device->Tag().empty()) QueueScriptTag(device->Tag());
      }
    }
    BlinkTray();
  } catch (const std::exception& error) {
    LogFailure("ProcessReadings", error);
  }
}

}  // namespace tessamon
