// Reduction of a ranging window to one distance, the record's filter, and publication of changes
// beyond the reporting hysteresis.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessamon {

class W800Device;

enum ReadingSelection : int32_t {
  kMaxReading = 0,
  kModalReading = 1,
  kCentralReading = 2,
};

// One reading selected from a window by the method of "ReadingSelection"; nullopt when the
// selection is not valid.
std::optional<int16_t> SelectReading(const std::vector<int16_t>& readings, int32_t selection);

// A selected reading in the unit the node reports: centimetres (x 2.54, halves to even) when
// `metric` is non-zero, else unchanged.
int16_t ConvertReading(int16_t reading, int32_t metric);

// The items of a sensor's change event: State=ON, DisplayText, Text (the average to 2 decimals).
std::string SensorEventItems(const W800Device& device);

// Run at every window end: select, register, filter, publish.
void ProcessReadings();

}  // namespace tessamon
