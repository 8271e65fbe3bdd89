// Clock and timers. Every timer of the node goes through this interface so that ranging,
// heartbeat, script and HTTP timing can be driven by a ManualClock in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/text.h"

namespace asio {
class io_context;
}

namespace tessamon {

using Milliseconds = std::chrono::milliseconds;

// A periodic timer in the manner of a desktop timer control: while enabled it ticks every
// Interval; a handler that disables its own timer makes it a one-shot. Setting the interval or
// enabling a timer (re)starts its countdown. An interval of 0 never ticks.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void SetInterval(Milliseconds interval) = 0;
  virtual Milliseconds Interval() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  void SetHandler(std::function<void()> on_tick) { on_tick_ = std::move(on_tick); }

  // Convenience: set the interval and enable.
  void Start(Milliseconds interval) {
    SetInterval(interval);
    SetEnabled(true);
  }
  void Stop() { SetEnabled(false); }

 protected:
  void Fire() {
    if (on_tick_) on_tick_();
  }

 private:
  std::function<void()> on_tick_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::unique_ptr<Timer> CreateTimer() = 0;
  // Monotonic time, for measuring intervals.
  virtual std::chrono::steady_clock::time_point Now() const = 0;
  // Wall-clock time, for log lines and displayed times.
  virtual SystemTime WallNow() const = 0;
};

// Timers on the node's io_context.
class AsioClock : public Clock {
 public:
  explicit AsioClock(asio::io_context& io);
  std::unique_ptr<Timer> CreateTimer() override;
  std::chrono::steady_clock::time_point Now() const override;
  SystemTime WallNow() const override;

 private:
  asio::io_context& io_;
};

// A clock that moves only when told to. Advance fires due timers in time order (ties in the
// order they were armed), each at its own due time, as a real loop would.
class ManualClock : public Clock {
 public:
  ManualClock();
  ~ManualClock() override;
  std::unique_ptr<Timer> CreateTimer() override;
  std::chrono::steady_clock::time_point Now() const override { return now_; }
  SystemTime WallNow() const override { return wall_start_ + (now_ - start_); }
  void SetWallTime(SystemTime wall) { wall_start_ = wall - (now_ - start_); }

  void Advance(Milliseconds by);
  // Fires the next due timer (moving time to it); false when no timer is enabled.
  bool FireNext();
  size_t EnabledTimers() const;

 private:
  class ManualTimer;
  friend class ManualTimer;
  void Schedule(ManualTimer* timer);
  void Unschedule(ManualTimer* timer);

  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point now_;
  SystemTime wall_start_;
  uint64_t sequence_ = 0;
  // (due, sequence) -> timer
  std::map<std::pair<std::chrono::steady_clock::time_point, uint64_t>, ManualTimer*> due_;
};

}  // namespace tessamon
