// The ranging cycle (raise DTR, collect a 500 ms window of readings, lower DTR, reduce) and the
// parser that turns the receiver link's text into readings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings_record.h"

namespace tessamon {

inline constexpr int kRangingWindowMs = 500;
inline constexpr int kRangingStepMs = 30000;
// The line buffer keeps at most its last this many characters.
inline constexpr size_t kCommBufferLimit = 4096;

// The accepted readings of the current window, in arrival order.
std::vector<int16_t>& RangingReadings();
// Replaces the readings by an empty list.
void ResetRangingReadings();
// Received text not yet consumed.
const std::string& CommBuffer();
const std::string& LastCommData();
void ResetCommBuffer();

// Turns one piece of received text (with the link's event code) into at most one reading, and
// echoes it to the monitor window.
void ProcessCommData(std::string_view text, int event);

// Arms the ranging timer with a split of the ranging interval ("RangingInterval").
void ArmRangingTimer(const RangingSplit& split);
// True while a window is open (DTR high, the stop timer running).
bool RangingWindowOpen();
// Releases the ranging timers (shutdown and tests).
void StopRangingTimers();

}  // namespace tessamon
