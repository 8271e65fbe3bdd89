/*
 * Checks how serial text from the sonar becomes distance readings and how the ranging timer opens
 * the windows that collect them. ProcessCommData joins each delivered piece to the comm buffer
 * and, once a carriage return arrives, turns the line into a reading in the window or drops it;
 * every event is echoed either way. RangingCycleTest drives a fake serial port with the manual
 * clock: arming sets when windows open, DTR follows each window, and the window end hands its
 * readings on for publication.
 */
#include "sensors/ranging.h"

#include <gtest/gtest.h>

#include "sensor_fixture.h"

namespace tessamon::testing {
namespace {

using RangingTest = SensorTest;

// Pieces of text as they arrive, and the readings they leave in the window.
struct ParseCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<int16_t> readings;
  // What is left in the comm buffer; it is empty once a carriage return has been consumed, even
  // when the line was rejected.
  std::string buffer_after;
};

TEST_F(RangingTest, LinesBecomeReadings) {
  // Both bounds are inclusive: 20 and 100 are kept, 19 and 101 dropped. Within one piece only the
  // last line counts, so R045\rR046\r leaves just 46 and R045\rR\r leaves nothing.
  Settings().min_distance = 20;
  Settings().max_distance = 100;
  const ParseCase cases[] = {
      {"one line", {"R045\r"}, {45}, ""},
      {"split across pieces", {"R1", "23", "\r"}, {}, ""},  // 123 is above MaxDistance
      {"many lines, last one counts", {"R045\rR046\r"}, {46}, ""},
      {"partial line kept", {"R050\rR0"}, {50}, "R0"},
      {"partial line completed", {"R050\rR0", "61\r"}, {50, 61}, ""},
      {"lower-case r", {"r123\r"}, {}, ""},
      {"short buffer", {"R12\r"}, {}, ""},
      {"no digits", {"Rxyz\r"}, {}, ""},
      {"no R at all", {"12345\r"}, {}, ""},
      {"below the lower bound", {"R019\r"}, {}, ""},
      {"above the upper bound", {"R101\r"}, {}, ""},
      {"at the bounds", {"R020\r", "R100\r"}, {20, 100}, ""},
      {"no carriage return", {"R050", "R060"}, {}, "R050R060"},
      {"line feed is not a line end", {"R050\n"}, {}, "R050\n"},
      {"NUL bytes and noise", {std::string("\x00\xff\x01R077\r", 8)}, {77}, ""},
      {"decimals round half to even", {"R50.5\r", "R51.5\r"}, {50, 52}, ""},
      {"short line after a good one", {"R045\rR\r"}, {}, ""},
      {"no digits after the last R", {"R045\rxR\r"}, {}, ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting both per case matters; a partial line such as R0 would otherwise join the next
    // case's first piece.
    ResetRangingReadings();
    ResetCommBuffer();
    for (const std::string& piece : c.pieces) ProcessCommData(piece, kCommEventReceive);
    EXPECT_EQ(RangingReadings(), c.readings);
    EXPECT_EQ(CommBuffer(), c.buffer_after);
  }
  // None of the dropped lines above reaches the normal log.
  EXPECT_EQ(NodeLog(), std::vector<std::string>{});
}

TEST_F(RangingTest, SplitReadingIsAssembledAcrossPieces) {
  // MaxDistance 300 lets 123 through, which the table case rejects against 100.
  Settings().max_distance = 300;
  ProcessCommData("R1", kCommEventReceive);
  ProcessCommData("23", kCommEventReceive);
  EXPECT_TRUE(RangingReadings().empty());
  ProcessCommData("\r", kCommEventReceive);
  EXPECT_EQ(RangingReadings(), std::vector<int16_t>{123});
}

TEST_F(RangingTest, ReadingBeyondSixteenBitsIsLoggedAndTheBufferStillConsumed) {
  // The distance bound is moved out of the way so that only the int16_t range, at most 32767,
  // rejects 70000.
  Settings().max_distance = 1e9;
  ProcessCommData("R70000\r", kCommEventReceive);
  EXPECT_TRUE(RangingReadings().empty());
  EXPECT_EQ(CommBuffer(), "");
  EXPECT_EQ(NodeLog(), std::vector<std::string>{"ProcessCommData R70000\r"});
  // The echo still ran after the failed step.
  EXPECT_NE(GetEchoWindow().CommData().find("R70000"), std::string::npos);
}

TEST_F(RangingTest, LineThatNeverEndsKeepsOnlyTheLastCharacters) {
  // Five limit-sized deliveries with no carriage return leave exactly kCommBufferLimit characters,
  // and a line ending afterwards still parses.
  std::string noise(kCommBufferLimit, 'x');
  for (int i = 0; i < 5; ++i) ProcessCommData(noise, kCommEventReceive);
  EXPECT_EQ(CommBuffer().size(), kCommBufferLimit);
  ProcessCommData("R042\r", kCommEventReceive);
  EXPECT_EQ(RangingReadings(), std::vector<int16_t>{42});
  EXPECT_EQ(CommBuffer(), "");
}

TEST_F(RangingTest, EveryEventIsEchoedAndOnlyDataEventsAreParsed) {
  // Codes 3 and 5 are echoed but not parsed, so only the third call adds 50. Each echo is a line
  // break, the wall time as HH:MM:SS, a bar and the data as received.
  clock().SetWallTime(*ParseDateTime("2026-05-06 07:08:09"));
  ProcessCommData("R050\r", 3);
  ProcessCommData("", 5);
  ProcessCommData("R050\r", kCommEventReceive);
  EXPECT_EQ(RangingReadings(), std::vector<int16_t>{50});
  EXPECT_EQ(GetEchoWindow().CommData(),
            "\r\n07:08:09 |  R050\r\r\n07:08:09 |  \r\n07:08:09 |  R050\r");
  EXPECT_EQ(LastCommData(), "R050\r");
  // Code 3 (a CTS change) is quiet; other codes give a debug line.
  bool code5 = false;
  bool code3 = false;
  for (const LoggedLine& line : log_.lines()) {
    if (line.name != kDebugAppName) continue;
    code5 |= line.message == "Sonar Comm Event Code=5";
    code3 |= line.message == "Sonar Comm Event Code=3";
  }
  EXPECT_TRUE(code5);
  EXPECT_FALSE(code3);
  EXPECT_TRUE(log_.Contains("Data Received and Procesed: R050\r"));
}

// Ticks of the ranging cycle for an interval: when windows open and how DTR moves.
class RangingCycleTest : public SensorTest {
 protected:
  void SetUp() override {
    UseFakeSerialPorts();
    Settings().serial_port = "3";
    OpenCommPort("3");
    ASSERT_FALSE(serial_ports_.empty());
    port_ = serial_ports_.back();
    // Clearing the changes made on opening lets the expected sequences start at the first window;
    // dtr_ itself keeps its value.
    port_->dtr_changes_.clear();
  }

  void Arm(int32_t interval) {
    Settings().ranging_interval = interval;
    ArmRangingTimer(SplitRangingInterval(interval));
  }

  // Milliseconds since arming at which a window opened, over `span` ms.
  std::vector<int> WindowStarts(int span, int step = 100) {
    std::vector<int> starts;
    bool was_open = false;
    // A start is found only on a closed-to-open edge between samples, so the reported times are
    // multiples of step.
    for (int t = step; t <= span; t += step) {
      Advance(step);
      bool open = RangingWindowOpen();
      if (open && !was_open) starts.push_back(t);
      // The port raised DTR when it opened; from the first window on the cycle drives it.
      if (open || !starts.empty()) {
        EXPECT_EQ(port_->dtr_, open) << t;
      }
      was_open = open;
    }
    return starts;
  }

  FakeSerialPort* port_ = nullptr;
};

TEST_F(RangingCycleTest, OneSecondIntervalOpensAHalfSecondWindowEverySecond) {
  Arm(1000);
  // Four half-second windows from 1000 ms; the one opening at 4000 is still open when sampling
  // ends, hence seven changes ending on true.
  EXPECT_EQ(WindowStarts(4000), (std::vector<int>{1000, 2000, 3000, 4000}));
  EXPECT_EQ(port_->dtr_changes_, (std::vector<bool>{true, false, true, false, true, false, true}));
}

TEST_F(RangingCycleTest, LongIntervalsCountWholeThirtySecondSteps) {
  Arm(45000);
  EXPECT_EQ(WindowStarts(140000, 500), (std::vector<int>{45000, 90000, 135000}));
  // Unloading and setting up again gives a fresh timer and port; port_ then points to the newly
  // created port.
  UnloadCommAndTimer();
  SetUp();
  Arm(60000);
  EXPECT_EQ(WindowStarts(180000, 500), (std::vector<int>{60000, 120000, 180000}));
}

TEST_F(RangingCycleTest, FortyFiveSecondsTicksAfterFifteenThenThirty) {
  // 45000 is split into a first tick after 15000 ms and then ticks every 30000 ms; the skip count
  // reaches 1 when the window opens.
  Arm(45000);
  Advance(14999);
  EXPECT_FALSE(RangingWindowOpen());
  Advance(1);  // the first tick at 15 s starts no window
  EXPECT_FALSE(RangingWindowOpen());
  EXPECT_EQ(Settings().ranging_skip_count, 0);
  Advance(30000);  // the second tick, 30 s later, does
  EXPECT_TRUE(RangingWindowOpen());
  EXPECT_EQ(Settings().ranging_skip_count, 1);
  EXPECT_EQ(clock().EnabledTimers(), 2u);
}

TEST_F(RangingCycleTest, WindowEndReducesTheCollectedReadings) {
  std::vector<W800Device*> published;
  SetChangePublisher([&](W800Device& device) { published.push_back(&device); });
  Arm(1000);
  port_->Receive("R040\r");  // before the window: counts towards it
  Advance(1000);
  port_->Receive("R042\r");
  EXPECT_EQ(RangingReadings(), (std::vector<int16_t>{40, 42}));
  // The window ends at 1500 ms: its readings become one publication of 42 under DC SONAR__3 and
  // the window is emptied.
  Advance(500);
  EXPECT_TRUE(RangingReadings().empty());
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]->Distance(), 42);
  EXPECT_EQ(published[0]->DC(), "SONAR__3");
}

TEST_F(RangingCycleTest, RearmingRestartsTheCountWithoutTouchingARunningWindow) {
  Arm(1000);
  Advance(1000);
  EXPECT_TRUE(RangingWindowOpen());
  // The new 2000 ms count runs from this rearm at 1000 ms while the open window still ends at 1500
  // ms, so the next window opens at 3000 ms, not at 2900.
  Arm(2000);
  Advance(500);
  EXPECT_FALSE(RangingWindowOpen());
  Advance(1400);
  EXPECT_FALSE(RangingWindowOpen());
  Advance(100);
  EXPECT_TRUE(RangingWindowOpen());
}

}  // namespace
}  // namespace tessamon::testing
