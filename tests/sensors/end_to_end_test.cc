// Readings across real process boundaries: the sensor simulator on a pseudo-terminal mapped as a
// COM port and as a TCP bridge on loopback, through the settings load, the ranging cycle and the
// registry to a published change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "config/settings.h"
#include "core/file_system.h"
#include "sensor_fixture.h"
#include "simulator_process.h"

namespace tessamon::testing {
namespace {

class EndToEndTest : public SensorTest {
 protected:
  EndToEndTest() {
    SetChangePublisher([this](W800Device& device) { published_.push_back(device.Average()); });
  }

  // Waits for readings to arrive, then runs the ranging cycle to the end of the next window.
  void RunWindowWithReadings() {
    ASSERT_TRUE(PollUntil([] { return !RangingReadings().empty(); }, 5000));
    for (int i = 0; i < 40 && !RangingWindowOpen(); ++i) Advance(50);
    ASSERT_TRUE(RangingWindowOpen());
    for (int i = 0; i < 20 && RangingWindowOpen(); ++i) Advance(50);
    ASSERT_FALSE(RangingWindowOpen());
  }

  // Start-up as the node runs it: settings, stored sensors, remaining links, mode bytes.
  void StartUp() {
    InitINIVariables();
    InitIniSection(kSensorSection, kSensorFile);
    BuildTagDictionary();
    InitW800();
    SendModeBytes();
  }

  std::vector<float> published_;
};

TEST_F(EndToEndTest, SimulatorOnAPseudoTerminalMappedAsComPort) {
  Simulator sim({"--pty", "--pattern", "steady", "--value", "80", "--interval", "20"});
  ASSERT_FALSE(sim.address().empty());
  root_.WriteConfig("Tessamon.ini",
                    "[Sonar]\r\nDebugLog=1\r\nSerialPort=7\r\nWeight=0.5\r\nMaxDistance=300\r\n"
                    "Hysteresis=1\r\n[Serial Devices]\r\nCOM7=" +
                        sim.address() + "\r\n");
  StartUp();
  ASSERT_TRUE(ReceiverOpen());
  EXPECT_EQ(GetEchoWindow().OpenStatus(), "Port Open / 0 tries");

  RunWindowWithReadings();
  auto device = SensorDictionary().Find("Sonar__7");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Distance(), 80);
  EXPECT_EQ(device->Average(), 40.0f);
  EXPECT_EQ(published_, std::vector<float>{40.0f});
  // The new sensor reached the disk with its first reading.
  EXPECT_NE(ReadWholeFile(root_.ConfigPath("Tessamon.ini")).value_or("").find("Sonar__7=SONAR__7~"),
            std::string::npos);

  RunWindowWithReadings();
  EXPECT_EQ(published_, (std::vector<float>{40.0f, 60.0f}));
  EXPECT_NE(GetEchoWindow().CommData().find(" |  R080\r"), std::string::npos);

  // The sensor side disappears: the cycle goes on, and windows without readings report nothing.
  sim.Stop();
  EXPECT_TRUE(PollUntil([this] { return log_.Contains("Serial read ended"); }, 5000));
  ResetRangingReadings();
  Advance(5000);
  EXPECT_EQ(published_.size(), 2u);

  std::vector<std::string> expected = {"Sonar Comm Port 7 Opened"};
  EXPECT_EQ(NodeLog(), expected);
}

TEST_F(EndToEndTest, StoredRecordIsMeasuredAgainstAfterARestart) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string path = ttyname(slave);
  root_.WriteConfig("Tessamon.ini",
                    "[Sonar]\r\nSerialPort=2\r\nHysteresis=3\r\n"
                    "[Serial Devices]\r\nCOM2=" +
                        path + "\r\n");
  auto send = [master](std::string_view line) {
    ASSERT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  StartUp();
  ASSERT_TRUE(ReceiverOpen());
  send("R050\r");
  RunWindowWithReadings();
  EXPECT_EQ(published_, std::vector<float>{50.0f});

  // Shutdown: every record is stored; the restart loads it back.
  SaveLastChange();
  FlushIniCache();
  UnloadCommAndTimer();
  ResetSensorDictionaries();
  InitIniCache();
  StartUp();
  auto device = SensorDictionary().Find("Sonar__2");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->LastReportedAverage(), 50.0f);
  EXPECT_EQ(device->Average(), 50.0f);

  send("R052\r");  // within the hysteresis of the value published before the restart
  RunWindowWithReadings();
  EXPECT_EQ(published_.size(), 1u);
  send("R054\r");
  RunWindowWithReadings();
  EXPECT_EQ(published_, (std::vector<float>{50.0f, 54.0f}));
  close(master);
  close(slave);
}

TEST_F(EndToEndTest, BridgeThatDropsIsReconnectedAndReadingsFlowAgain) {
  auto first = std::make_unique<Simulator>(std::vector<std::string>{
      "--tcp", "0", "--pattern", "bursts", "--value", "60", "--noise", "0", "--interval", "20"});
  std::string address = first->address();
  size_t colon = address.rfind(':');
  ASSERT_NE(colon, std::string::npos);
  std::string port = address.substr(colon + 1);
  root_.WriteConfig("Tessamon.ini", "[Sonar]\r\nSerialIP=127.0.0.1\r\nSerialPort=" + port + "\r\n");
  StartUp();
  ASSERT_TRUE(PollUntil([] { return ReceiverOpen(); }, 5000));
  EXPECT_TRUE(ReceiverIsTcp());
  RunWindowWithReadings();
  auto device = SensorDictionary().Find("Sonar_127.0.0.1_" + port);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Average(), 60.0f);
  EXPECT_EQ(published_.size(), 1u);  // a bridge sensor publishes like any other

  // The bridge goes away: the node logs the close, tries again at once and is refused.
  first->Stop();
  ASSERT_TRUE(
      PollUntil([this] { return log_.Contains("W800 Winsock1_Error at State 9, "); }, 5000));
  EXPECT_TRUE(log_.Contains("Receiver IP Connection Closed 0"));

  // The bridge comes back on the same port; the next connect tick reaches it.
  Simulator second({"--tcp", port, "--pattern", "steady", "--value", "90", "--interval", "20"});
  ASSERT_EQ(second.address(), address);
  Advance(2000);
  ASSERT_TRUE(
      PollUntil([] { return GetEchoWindow().OpenStatus() == "Port Open / 1 tries"; }, 5000));
  ResetRangingReadings();
  RunWindowWithReadings();
  EXPECT_EQ(device->Distance(), 90);
  EXPECT_EQ(published_.size(), 2u);

  std::vector<std::string> log = NodeLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "Sonar Comm Port " + port + " Opened");
  EXPECT_EQ(log[1], "Receiver IP Connection Closed 0");
  EXPECT_EQ(log[2].rfind("W800 Winsock1_Error at State 9, 111 ", 0), 0u) << log[2];
}

}  // namespace
}  // namespace tessamon::testing
