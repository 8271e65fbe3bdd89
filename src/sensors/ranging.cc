/*
 * Runs the ranging cycle and parses the receiver link's text into readings. A repeating timer
 * counts down skip ticks of 30 s each; when the count is spent it raises the receiver's DTR, opens
 * a 500 ms window and arms a stop timer. The stop timer lowers DTR and hands the window's readings
 * to ProcessReadings. Received text is appended to a bounded buffer, and each carriage return
 * yields at most one reading from the last complete line. All state sits in one function-local
 * record whose timers exist only after ArmRangingTimer and are released again by
 * StopRangingTimers.
 */
#include "sensors/ranging.h"

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>

#include "core/clock.h"
#include "core/log.h"
#include "core/monitor.h"
#include "core/node.h"
#include "core/text.h"
#include "sensors/links.h"
#include "sensors/links_internal.h"
#include "sensors/reduction.h"

namespace tessamon {
namespace {

// Shared by the timer handlers and the text parser; both timers stay null until EnsureTimers runs.
struct RangingState {
  std::vector<int16_t> readings;
  std::string comm_buffer;
  std::string last_comm_data;
  std::unique_ptr<Timer> ranging_timer;
  std::unique_ptr<Timer> stop_timer;
  bool window_open = false;
  // The echo's time text changes once a second; it is formatted again only then.
  std::chrono::seconds echo_second{-1};
  std::string echo_time;
  std::string echo_line;
};

RangingState& State() {
  static RangingState state;
  return state;
}

void OnRangingTick();
void OnRangingStopTick();

// Creates both timers together on first use, so checking ranging_timer alone is enough to make
// later calls do nothing.
void EnsureTimers() {
  RangingState& state = State();
  if (state.ranging_timer) return;
  state.ranging_timer = GetClock().CreateTimer();
  state.ranging_timer->SetHandler(OnRangingTick);
  state.stop_timer = GetClock().CreateTimer();
  state.stop_timer->SetHandler(OnRangingStopTick);
}

// The next interval is set on every tick because its length depends on which branch ran.
void OnRangingTick() {
  RangingState& state = State();
  try {
    SettingsRecord& settings = Settings();
    int32_t next_interval = kRangingStepMs;
    // With a skip count of 2, two ticks only decrement it and wait 30 s each; the third tick opens
    // the window and takes a fresh split.
    if (settings.ranging_skip_count > 0) {
      --settings.ranging_skip_count;
    } else {
      RangingSplit split = SplitRangingInterval(settings.ranging_interval);
      settings.ranging_skip_count = split.skip_count;
      SetReceiverDtr(true);
      state.window_open = true;
      state.stop_timer->Start(Milliseconds(kRangingWindowMs));
      next_interval = split.first_interval_ms;
    }
    state.ranging_timer->SetInterval(Milliseconds(next_interval));
  } catch (const std::exception& error) {
    LogFailure("Ranging Timer", error);
  }
}

// Stopping the stop timer makes it fire once per window; ProcessReadings selects one reading and
// empties the list.
void OnRangingStopTick() {
  RangingState& state = State();
  SetReceiverDtr(false);
  state.stop_timer->Stop();
  state.window_open = false;
  ProcessReadings();
}

// The reading of the last complete line of the buffer, when there is one within the bounds.
void ParseLastLine(const std::string& buffer, size_t last_cr) {
  // Only text before the last carriage return counts, and within it the number after the last 'R';
  // for example, "R0350" gives the text "0350".
  std::string_view line = std::string_view(buffer).substr(0, last_cr);
  size_t r = line.rfind('R');
  if (r == std::string_view::npos) return;
  double reading = RoundHalfEven(LeadingNumber(line.substr(r + 1)));
  const SettingsRecord& settings = Settings();
  // Readings outside the rounded minimum and maximum distances are dropped without error.
  if (reading < RoundHalfEven(settings.min_distance) ||
      reading > RoundHalfEven(settings.max_distance)) {
    return;
  }
  // The negated test also catches NaN, which passes the bounds check above; the thrown error is
  // logged by the caller's step guard.
  if (!(reading >= -32768 && reading <= 32767)) throw std::overflow_error("Overflow");
  State().readings.push_back(static_cast<int16_t>(reading));
}

void Echo(std::string_view text) {
  RangingState& state = State();
  SystemTime now = GetClock().WallNow();
  auto second = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  // The time text is formatted again only when the wall-clock second changes.
  if (second != state.echo_second) {
    state.echo_second = second;
    state.echo_time = FormatTime24(now);
  }
  std::string& line = state.echo_line;
  line.assign("\r\n");
  line += state.echo_time;
  line += " |  ";
  line += text;
  GetEchoWindow().Append(line);
}

}  // namespace

std::vector<int16_t>& RangingReadings() { return State().readings; }
void ResetRangingReadings() { State().readings = {}; }
const std::string& CommBuffer() { return State().comm_buffer; }
const std::string& LastCommData() { return State().last_comm_data; }
void ResetCommBuffer() {
  State().comm_buffer.clear();
  State().last_comm_data.clear();
}

// Records the text, feeds receive events into the line buffer, logs other event codes and always
// echoes the text.
void ProcessCommData(std::string_view text, int event) {
  RangingState& state = State();
  // Every step is guarded on its own: a failing step is logged and the next one still runs.
  auto step = [&state](auto&& body) {
    try {
      body();
    } catch (const std::exception& error) {
      LogFailure("ProcessCommData " + state.last_comm_data, error);
    }
  };

  step([&] { state.last_comm_data.assign(text); });
  if (event == kCommEventReceive) {
    std::string& buffer = state.comm_buffer;
    step([&] {
      buffer.append(text);
      // A line that never ends must not grow the buffer without limit.
      if (buffer.size() > kCommBufferLimit) buffer.erase(0, buffer.size() - kCommBufferLimit);
    });
    // Text after the last carriage return is a partial line and stays in the buffer for the next
    // call.
    size_t last_cr = buffer.rfind('\r');
    if (last_cr != std::string::npos) {
      step([&] {
        // The size test counts the whole buffer, including any partial tail; short buffers are
        // still cut at the carriage return below.
        if (buffer.size() > 4) ParseLastLine(buffer, last_cr);
      });
      // Runs even when parsing threw, so a bad line is consumed rather than parsed again.
      step([&] { buffer.erase(0, last_cr + 1); });
    }
  } else {
    step([&] {
      if (event != 3) LogDebug("Sonar Comm Event Code=" + std::to_string(event));
    });
  }
  step([&] { Echo(text); });
  if (DebugLog()) {
    step([&] { LogDebug("Data Received and Procesed: " + std::string(text)); });
  }
}

// Sets the skip count and the first interval; every later tick sets its own interval.
void ArmRangingTimer(const RangingSplit& split) {
  try {
    LoadCommAndTimer();
    EnsureTimers();
    Settings().ranging_skip_count = split.skip_count;
    State().ranging_timer->Start(Milliseconds(split.first_interval_ms));
  } catch (const std::exception& error) {
    LogFailure("Ranging Timer", error);
  }
}

bool RangingWindowOpen() { return State().window_open; }

// Destroying the timers lets the next ArmRangingTimer create fresh ones through EnsureTimers.
void StopRangingTimers() {
  RangingState& state = State();
  state.ranging_timer.reset();
  state.stop_timer.reset();
  state.window_open = false;
}

}  // namespace tessamon
