/*
 * Implements the Timer interface twice: AsioTimer waits on an asio steady_timer on the node's
 * io_context, and ManualTimer is driven by ManualClock's schedule. AsioTimer uses a generation
 * counter and a shared alive flag, so a wait that was superseded by re-arming, disabling or
 * destruction does nothing when its completion runs. ManualClock keeps armed timers in a map keyed
 * by (due time, arm sequence). FireNext and Advance take the earliest entry, move now_ to its due
 * time and tick it, and each tick re-arms before the handler runs. Timers unschedule themselves
 * when destroyed, and the clock detaches those still scheduled when it is destroyed.
 */
#include "core/clock.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

namespace tessamon {

namespace {

class AsioTimer : public Timer {
 public:
  explicit AsioTimer(asio::io_context& io) : timer_(io), alive_(std::make_shared<bool>(true)) {}
  // Clearing alive_ lets a completion that is already queued see that the timer is gone. The
  // handler holds its own copy of the shared_ptr, so the flag outlives the object.
  ~AsioTimer() override {
    *alive_ = false;
    timer_.cancel();
  }

  void SetInterval(Milliseconds interval) override {
    interval_ = interval;
    if (enabled_) Arm();
  }
  Milliseconds Interval() const override { return interval_; }
  void SetEnabled(bool enabled) override {
    enabled_ = enabled;
    if (enabled_) {
      Arm();
    } else {
      // Bumping the generation makes a completion queued before the cancel ignore itself, even if
      // it finished without error.
      ++generation_;
      timer_.cancel();
    }
  }
  bool Enabled() const override { return enabled_; }

 private:
  void Arm() {
    // Each arm takes a new generation. For example, arming at generation 4 makes a pending wait
    // from generation 3 return early.
    const uint64_t generation = ++generation_;
    timer_.cancel();
    // A zero or negative interval leaves the timer cancelled, so it never ticks even though
    // Enabled stays true.
    if (interval_.count() <= 0) return;
    timer_.expires_after(interval_);
    timer_.async_wait([this, generation, alive = alive_](const std::error_code& error) {
      // The short-circuit order matters: generation_ and enabled_ are read only after alive shows
      // that the object still exists. A cancellation error, a destroyed timer, a superseded arm or
      // a disabled timer each drops the tick.
      if (error || !*alive || generation != generation_ || !enabled_) return;
      // Re-arm first, so a handler that disables or reprograms the timer has the last word.
      Arm();
      Fire();
    });
  }

  asio::steady_timer timer_;
  std::shared_ptr<bool> alive_;
  Milliseconds interval_{0};
  bool enabled_ = false;
  uint64_t generation_ = 0;
};

}  // namespace

AsioClock::AsioClock(asio::io_context& io) : io_(io) {}

std::unique_ptr<Timer> AsioClock::CreateTimer() { return std::make_unique<AsioTimer>(io_); }

std::chrono::steady_clock::time_point AsioClock::Now() const {
  return std::chrono::steady_clock::now();
}

SystemTime AsioClock::WallNow() const { return std::chrono::system_clock::now(); }

class ManualClock::ManualTimer : public Timer {
 public:
  explicit ManualTimer(ManualClock& clock) : clock_(&clock) {}
  ~ManualTimer() override {
    // A detached timer, whose clock is already gone, skips unscheduling.
    if (clock_) clock_->Unschedule(this);
  }

  void SetInterval(Milliseconds interval) override {
    interval_ = interval;
    if (enabled_) Rearm();
  }
  Milliseconds Interval() const override { return interval_; }
  void SetEnabled(bool enabled) override {
    enabled_ = enabled;
    if (enabled_) {
      Rearm();
    } else if (clock_) {
      clock_->Unschedule(this);
    }
  }
  bool Enabled() const override { return enabled_; }

  // Unscheduling first keeps a timer in the clock's map at most once. The countdown starts from
  // the clock's now_, so with now_ at T and an interval of 250 ms, due_ becomes T+250.
  void Rearm() {
    if (!clock_) return;
    clock_->Unschedule(this);
    if (enabled_ && interval_.count() > 0) {
      due_ = clock_->now_ + interval_;
      clock_->Schedule(this);
    }
  }
  // Re-arming before Fire lets a handler that disables or reprograms its own timer override the
  // periodic re-arm.
  void Tick() {
    Rearm();
    Fire();
  }
  void Detach() { clock_ = nullptr; }

  // due_ and sequence_ form this timer's key in the clock's map. scheduled_ says whether that key
  // is present, so Unschedule erases only its own entry.
  std::chrono::steady_clock::time_point due_;
  uint64_t sequence_ = 0;
  bool scheduled_ = false;

 private:
  ManualClock* clock_;
  Milliseconds interval_{0};
  bool enabled_ = false;
};

// now_ starts equal to start_, so WallNow equals wall_start_ until time is advanced.
ManualClock::ManualClock()
    : start_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)),
      now_(start_),
      wall_start_(std::chrono::system_clock::now()) {}

// Timers still in due_ are detached so that their later destruction or re-arming does not touch
// this clock.
ManualClock::~ManualClock() {
  for (auto& [key, timer] : due_) timer->Detach();
}

std::unique_ptr<Timer> ManualClock::CreateTimer() { return std::make_unique<ManualTimer>(*this); }

// The increasing sequence breaks ties, so two timers due at the same instant fire in the order
// they were scheduled.
void ManualClock::Schedule(ManualTimer* timer) {
  timer->sequence_ = ++sequence_;
  timer->scheduled_ = true;
  due_.emplace(std::make_pair(timer->due_, timer->sequence_), timer);
}

void ManualClock::Unschedule(ManualTimer* timer) {
  if (!timer->scheduled_) return;
  due_.erase(std::make_pair(timer->due_, timer->sequence_));
  timer->scheduled_ = false;
}

// The map's first entry is the earliest due time. now_ only ever moves forward. Tick removes the
// entry through Rearm before the handler runs.
bool ManualClock::FireNext() {
  if (due_.empty()) return false;
  ManualTimer* timer = due_.begin()->second;
  if (timer->due_ > now_) now_ = timer->due_;
  timer->Tick();
  return true;
}

void ManualClock::Advance(Milliseconds by) {
  // The loop re-reads the head after each fire, so a timer re-armed inside the window fires again.
  // For example, a 100 ms timer with Advance(350) fires at +100, +200 and +300, then now_ ends at
  // +350.
  const auto until = now_ + by;
  while (!due_.empty() && due_.begin()->first.first <= until) FireNext();
  now_ = until;
}

// Only enabled timers with a positive interval are in due_, so this counts the timers that are
// armed.
size_t ManualClock::EnabledTimers() const { return due_.size(); }

}  // namespace tessamon
