// The node as a process with the simulator on a pseudo-terminal: a new sensor reaches the disk
// with its first reading, SIGTERM stores every record, and after a restart the next publication
// is measured against the stored value.
#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <string>
#include <vector>

#include "core/file_system.h"
#include "core/text.h"
#include "simulator_process.h"
#include "support/test_support.h"

namespace tessamon::testing {
namespace {

constexpr const char* kKey = "Sonar__5=";

class NodeProcessTest : public ::testing::Test {
 protected:
  std::string Ini() const { return ReadWholeFile(root_.ConfigPath("Tessamon.ini")).value_or(""); }
  std::string Log() const { return ReadWholeFile(root_.DataPath("Tessamon.txt")).value_or(""); }

  // The fields of the stored record of the sensor on COM5.
  std::vector<std::string> Record() const {
    std::string ini = Ini();
    size_t start = ini.find(kKey);
    if (start == std::string::npos) return {};
    start += std::string_view(kKey).size();
    size_t end = ini.find_first_of("\r\n", start);
    return Split(ini.substr(start, end - start), '~');
  }

  // The node's settings with COM5 on the simulator's terminal; the stored sensors are kept.
  void UseTerminal(const std::string& path) {
    std::string ini = Ini();
    std::string units;
    size_t section = ini.find("[SONARUNITS]");
    if (section != std::string::npos) units = ini.substr(section);
    root_.WriteConfig("Tessamon.ini", "[Serial Devices]\r\nCOM5=" + path +
                                          "\r\n[Sonar]\r\nSerialPort=5\r\nServerPort=0\r\n"
                                          "RangingInterval=600\r\nHysteresis=5\r\nDebugLog=1\r\n" +
                                          units);
  }

  int Windows() const {
    std::string log = Log();
    int count = 0;
    for (size_t at = log.find("AddW800Unit Existing Device at Sonar__5"); at != std::string::npos;
         at = log.find("AddW800Unit Existing Device at Sonar__5", at + 1)) {
      ++count;
    }
    return count;
  }

  // Waits in real time for something the node does on its own; false after the timeout.
  static bool WaitFor(const std::function<bool()>& done, int timeout_ms = 15000) {
    for (int waited = 0; !done(); waited += 20) {
      if (waited >= timeout_ms) return false;
      poll(nullptr, 0, 20);
    }
    return true;
  }

  // Runs the node with the simulator at `value` until it has reduced two windows after
  // `windows_before`, then stops it with SIGTERM.
  void RunNode(int value) {
    Simulator sim(
        {"--pty", "--pattern", "steady", "--value", std::to_string(value), "--interval", "20"});
    ASSERT_FALSE(sim.address().empty());
    UseTerminal(sim.address());
    int windows_before = Windows();
    ChildProcess node(TESSAMON_PATH, {"--root", root_.path()}, false);
    ASSERT_TRUE(node.Started());
    ASSERT_TRUE(WaitFor([&] { return Windows() >= windows_before + 2; })) << Log();
    EXPECT_EQ(node.Stop(), 0);
  }

  TempInstallRoot root_;
};

TEST_F(NodeProcessTest, RecordsSurviveSigtermAndTheNextChangeIsMeasuredAgainstThem) {
  {
    Simulator sim({"--pty", "--pattern", "steady", "--value", "60", "--interval", "20"});
    UseTerminal(sim.address());
    ChildProcess node(TESSAMON_PATH, {"--root", root_.path()}, false);
    // The first valid reading stores the new sensor at once, long before any shutdown.
    ASSERT_TRUE(WaitFor([&] { return Ini().find(kKey) != std::string::npos; })) << Log();
    EXPECT_EQ(Record().at(0), "SONAR__5");
    ASSERT_TRUE(WaitFor([&] { return Windows() >= 1; }));
    EXPECT_EQ(node.Stop(), 0);
  }
  std::vector<std::string> first = Record();
  ASSERT_EQ(first.size(), 18u);
  EXPECT_EQ(first[10], "60");  // LastReportedAverage
  EXPECT_EQ(first[11], "60");  // Average

  // 63 is within the hysteresis of the 60 published before the restart: nothing is published.
  RunNode(63);
  std::vector<std::string> second = Record();
  ASSERT_EQ(second.size(), 18u);
  EXPECT_EQ(second[10], "60");
  EXPECT_EQ(second[11], "63");
  EXPECT_EQ(second[5], first[5]);  // DeviceLastChange

  RunNode(70);
  std::vector<std::string> third = Record();
  ASSERT_EQ(third.size(), 18u);
  EXPECT_EQ(third[10], "70");
  EXPECT_EQ(third[11], "70");
}

}  // namespace
}  // namespace tessamon::testing
