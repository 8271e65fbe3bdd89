/*
 * Tests the manual clock used for timers: timers fire only when the test advances simulated time,
 * in due order and at their own multiples. A handler may stop its own timer, reprogramming
 * restarts the countdown, a zero interval never fires, and a destroyed timer is dropped from the
 * clock.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessamon {
namespace {

TEST(ManualClock, FiresTimersInDueOrderAtTheirOwnTimes) {
  ManualClock clock;
  std::vector<std::string> fired;
  auto fast = clock.CreateTimer();
  auto slow = clock.CreateTimer();
  auto once = clock.CreateTimer();
  const auto start = clock.Now();
  fast->SetHandler([&] { fired.push_back("fast@" + std::to_string((clock.Now() - start).count() / 1000000)); });
  slow->SetHandler([&] { fired.push_back("slow@" + std::to_string((clock.Now() - start).count() / 1000000)); });
  once->SetHandler([&] {
    fired.push_back("once");
    once->Stop();  // a handler that disables its timer makes it a one-shot
  });
  fast->Start(Milliseconds(100));
  slow->Start(Milliseconds(250));
  once->Start(Milliseconds(100));
  clock.Advance(Milliseconds(300));
  // At 100 ms, fast and once fall due together and fire in creation order. Once stops itself,
  // which leaves two timers enabled.
  EXPECT_EQ(fired, (std::vector<std::string>{"fast@100", "once", "fast@200", "slow@250", "fast@300"}));
  EXPECT_EQ(clock.EnabledTimers(), 2u);
}

TEST(ManualClock, ReprogrammingRestartsTheCountdown) {
  ManualClock clock;
  int ticks = 0;
  auto timer = clock.CreateTimer();
  timer->SetHandler([&] { ++ticks; });
  timer->Start(Milliseconds(100));
  clock.Advance(Milliseconds(90));
  // Without the restart, the tick would come at 100 ms; with it, the tick comes at 190 ms.
  timer->SetInterval(Milliseconds(100));  // restarts: next tick 100 ms from now
  clock.Advance(Milliseconds(90));
  EXPECT_EQ(ticks, 0);
  clock.Advance(Milliseconds(10));
  EXPECT_EQ(ticks, 1);
  timer->Stop();
  clock.Advance(Milliseconds(1000));
  EXPECT_EQ(ticks, 1);
  timer->SetInterval(Milliseconds(0));
  timer->SetEnabled(true);  // an interval of 0 never ticks
  clock.Advance(Milliseconds(1000));
  EXPECT_EQ(ticks, 1);
}

TEST(ManualClock, TimerDestroyedWhileArmedIsForgotten) {
  ManualClock clock;
  auto timer = clock.CreateTimer();
  timer->Start(Milliseconds(10));
  timer.reset();
  EXPECT_EQ(clock.EnabledTimers(), 0u);
  // Advancing past the old due time must not reach the destroyed timer.
  clock.Advance(Milliseconds(100));
}

}  // namespace
}  // namespace tessamon
