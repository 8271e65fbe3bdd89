/*
 * Tests the links to the sensor receiver and transmitter: opening a numbered serial port through
 * the device map or the system default, the retry and give-up rules, the TCP bridge with its
 * connect timer, reconnection after drops and errors, and silence on exit or unload.
 * SerialLinkTest puts fake serial ports in place, recorded in serial_ports_; TcpLinkTest adds fake
 * sockets, recorded in sockets_, and a loopback bridge address. Time moves only through Advance,
 * so each retry happens on an exact timer tick, and NodeLog returns the node's log lines.
 */
#include "sensors/links.h"

#include <gtest/gtest.h>

#include "sensor_fixture.h"

namespace tessamon::testing {
namespace {

class SerialLinkTest : public SensorTest {
 protected:
  SerialLinkTest() { UseFakeSerialPorts(); }
};

TEST_F(SerialLinkTest, OpensTheMappedDeviceWithBothLinesRaised) {
  // A COM3 entry in Serial Devices maps port 3 to a named device instead of the system default.
  root_.WriteConfig("Tessamon.ini", "[Serial Devices]\r\nCOM3=/dev/ttyUSB7\r\n");
  Settings().serial_port = "3";
  std::optional<bool> result;
  OpenCommPort("3", [&](bool opened) { result = opened; });
  // A serial open answers the callback before OpenCommPort returns, unlike the TCP path.
  ASSERT_EQ(result, true);
  ASSERT_EQ(serial_ports_.size(), 1u);
  FakeSerialPort& port = *serial_ports_[0];
  EXPECT_EQ(port.device_, "/dev/ttyUSB7");
  EXPECT_TRUE(port.rts_);
  EXPECT_TRUE(port.dtr_);
  EXPECT_TRUE(ReceiverRtsEnabled());
  EXPECT_FALSE(ReceiverIsTcp());
  EXPECT_EQ(GetEchoWindow().OpenStatus(), "Port Open / 0 tries");
  EXPECT_TRUE(log_.Contains("Internal Timer Started"));

  // An open port is not opened again.
  OpenCommPort("3");
  // The fake saw one open only.
  EXPECT_EQ(port.opens_, 1);

  SetReceiverRts(false);
  EXPECT_FALSE(port.rts_);
  EXPECT_FALSE(ReceiverRtsEnabled());
}

TEST_F(SerialLinkTest, UnmappedPortUsesTheSystemDeviceAndHostNameWithoutDotIsSerial) {
  Settings().serial_ip = "bridgehost";
  OpenCommPort("4");
  ASSERT_EQ(serial_ports_.size(), 1u);
  // Port 4 has no mapping, so /dev/ttyS3 is used; a serial_ip without a dot is not taken as a
  // bridge, so the link stays serial.
  EXPECT_EQ(serial_ports_[0]->device_, "/dev/ttyS3");
  EXPECT_FALSE(ReceiverIsTcp());
}

TEST_F(SerialLinkTest, MissingDeviceFailsTwiceWithTheLogLines) {
  // Every port made by this factory fails to open.
  SetSerialPortFactory([this] {
    auto port = std::make_unique<FakeSerialPort>();
    port->fail_open_ = true;
    serial_ports_.push_back(port.get());
    return port;
  });
  std::optional<bool> result;
  // InitCommPort tries twice before answering false; each try logs OpenCommPort and the error
  // line, and both land on the same port object.
  InitCommPort("3", [&](bool opened) { result = opened; });
  EXPECT_EQ(result, false);
  std::vector<std::string> expected = {"OpenCommPort 3", "Error Opening Sonar Comm Port number  3",
                                       "OpenCommPort 3", "Error Opening Sonar Comm Port number  3"};
  EXPECT_EQ(NodeLog(), expected);
  EXPECT_EQ(serial_ports_[0]->opens_, 2);
}

TEST_F(SerialLinkTest, InitCommPortLogsTheOpenedPort) {
  std::optional<bool> result;
  InitCommPort("3", [&](bool opened) { result = opened; });
  EXPECT_EQ(result, true);
  EXPECT_EQ(NodeLog(), std::vector<std::string>{"Sonar Comm Port 3 Opened"});
}

TEST_F(SerialLinkTest, BadPortNumbersFailTheAttempt) {
  // Zero, non-numeric and negative numbers fail before any port is made, logging only the
  // OpenCommPort line.
  for (const char* port : {"0", "abc", "-2"}) {
    log_.Clear();
    std::optional<bool> result;
    OpenCommPort(port, [&](bool opened) { result = opened; });
    EXPECT_EQ(result, false) << port;
    EXPECT_EQ(NodeLog(), std::vector<std::string>{std::string("OpenCommPort ") + port});
  }
}

TEST_F(SerialLinkTest, TransmitterDataNeverReachesTheParser) {
  Settings().serial_port = "3";
  Settings().tx_serial_port = "5";
  // With both port numbers set, InitW800 opens the receiver on port 3 first, then the transmitter
  // on port 5 (/dev/ttyS4), both with RTS and DTR raised.
  InitW800();
  ASSERT_EQ(serial_ports_.size(), 2u);
  EXPECT_TRUE(ReceiverOpen());
  EXPECT_TRUE(TransmitterOpen());
  FakeSerialPort& tx = *serial_ports_[1];
  EXPECT_EQ(tx.device_, "/dev/ttyS4");
  EXPECT_TRUE(tx.rts_);
  EXPECT_TRUE(tx.dtr_);
  // Transmitter bytes are dropped, giving no reading and no echo; the same line on the receiver
  // gives 50.
  tx.Receive("R050\r");
  EXPECT_TRUE(RangingReadings().empty());
  EXPECT_EQ(GetEchoWindow().CommData(), "");
  serial_ports_[0]->Receive("R050\r");
  EXPECT_EQ(RangingReadings(), std::vector<int16_t>{50});
  std::vector<std::string> expected = {"Port 3 opened for W800",
                                       "Port 5 opened for RFXCOM Xmitter"};
  EXPECT_EQ(NodeLog(), expected);
}

TEST_F(SerialLinkTest, ModeBytesGoOutOnlyOnAnOpenReceiver) {
  SendModeBytes();
  // No receiver is open, so no port is made and nothing is written.
  EXPECT_TRUE(serial_ports_.empty());

  Settings().serial_port = "3";
  Settings().mode = 1;
  // The settings hook opens the receiver link the same way settings loading does.
  GetSettingsHooks().open_receiver_link("3");
  SendModeBytes();
  EXPECT_EQ(serial_ports_[0]->written_, "\xF0,");
  Settings().mode = 0;
  SendModeBytes();
  // The first byte is the same for both modes; the second depends on the mode.
  EXPECT_EQ(serial_ports_[0]->written_, "\xF0,\xF0)");
}

class TcpLinkTest : public SensorTest {
 protected:
  TcpLinkTest() {
    UseFakeSockets();
    UseFakeSerialPorts();
    Settings().serial_ip = "127.0.0.1";
    Settings().serial_port = "4001";
  }
  // at() throws if no socket was made, instead of reading past the end.
  FakeTcpClient& Socket() { return *sockets_.at(0); }
};

TEST_F(TcpLinkTest, BridgeAcceptingOnTheSecondRetryCountsTwoTries) {
  std::optional<bool> result;
  OpenCommPort("4001", [&](bool opened) { result = opened; });
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(Socket().host_, "127.0.0.1");
  EXPECT_EQ(Socket().port_, 4001);
  EXPECT_TRUE(ReceiverIsTcp());
  Advance(2000);
  Advance(2000);
  // The first connect starts at once and each 2000 ms tick without a connection tries again, so
  // two ticks give three connects and the accept reports two tries; the callback waits for the
  // accept, and the timer stops then.
  EXPECT_EQ(Socket().connects_, 3);
  Socket().Accept();
  EXPECT_EQ(result, true);
  EXPECT_EQ(GetEchoWindow().OpenStatus(), "Port Open / 2 tries");
  EXPECT_EQ(clock().EnabledTimers(), 0u);
  EXPECT_TRUE(serial_ports_.empty());
  EXPECT_EQ(NodeLog(), std::vector<std::string>{});
}

TEST_F(TcpLinkTest, UnreachableBridgeGivesUpAfterFiveFreshAttempts) {
  std::optional<bool> result;
  InitCommPort("4001", [&](bool opened) { result = opened; });
  Advance(11999);
  EXPECT_FALSE(result.has_value());
  Advance(1);
  // One attempt waits 12000 ms: the first connect plus five ticks of 2000 ms makes six, then the
  // failed attempt is followed by the second, which connects once more.
  EXPECT_EQ(Socket().connects_, 7);  // six for the first attempt, one for the second
  EXPECT_FALSE(result.has_value());  // the second attempt is waiting
  Advance(12000);
  // At 24000 ms the second attempt fails too, and only then is false reported.
  EXPECT_EQ(result, false);
  EXPECT_EQ(GetEchoWindow().OpenStatus(), "Port Not Connected");
  std::vector<std::string> expected = {
      "Unable to connect to W800 via TCP 4001", "Error Opening Sonar Comm Port number  4001",
      "Unable to connect to W800 via TCP 4001", "Error Opening Sonar Comm Port number  4001"};
  EXPECT_EQ(NodeLog(), expected);
}

TEST_F(TcpLinkTest, RefusedConnectionsAreRetriedByTheTimerNotRestarted) {
  std::optional<bool> result;
  OpenCommPort("4001", [&](bool opened) { result = opened; });
  for (int tick = 0; tick < 6; ++tick) {
    // Each refusal is logged with its error number and text, and the next tick reconnects: six
    // connects and the give-up line make seven log lines.
    if (Socket().State() == SocketState::kConnecting) Socket().Refuse();
    Advance(2000);
  }
  EXPECT_EQ(result, false);
  EXPECT_EQ(Socket().connects_, 6);
  std::vector<std::string> log = NodeLog();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0], "W800 Winsock1_Error at State 9, 111 Connection refused");
  EXPECT_EQ(log[6], "Unable to connect to W800 via TCP 4001");
}

TEST_F(TcpLinkTest, DroppedBridgeIsReconnectedAndDataFlowsAgain) {
  OpenCommPort("4001");
  Socket().Accept();
  Socket().Data("R040\r");
  EXPECT_EQ(RangingReadings(), std::vector<int16_t>{40});
  Socket().Data("R0");
  Socket().Drop();
  // Dropping an open link logs the close and connects again at once.
  EXPECT_EQ(NodeLog(), std::vector<std::string>{"Receiver IP Connection Closed 0"});
  EXPECT_EQ(Socket().connects_, 2);
  Socket().Accept();
  EXPECT_EQ(GetEchoWindow().OpenStatus(), "Port Open / 0 tries");
  // The cut line is completed by the next piece, which also carries a newer line: only the last
  // complete line of a piece counts.
  Socket().Data("41\rR042\r");
  // After the drop, the held "R0" is finished by "41\r", and "R042\r" is the newer line in the
  // same piece.
  EXPECT_EQ(RangingReadings(), (std::vector<int16_t>{40, 42}));
}

TEST_F(TcpLinkTest, SocketErrorOnAnOpenLinkReconnects) {
  OpenCommPort("4001");
  Socket().Accept();
  Socket().Refuse();
  EXPECT_EQ(NodeLog(),
            std::vector<std::string>{"W800 Winsock1_Error at State 9, 111 Connection refused"});
  // An error on an open link is logged and starts a reconnect, with the connect timer running.
  EXPECT_EQ(Socket().connects_, 2);
  EXPECT_EQ(clock().EnabledTimers(), 1u);
}

TEST_F(TcpLinkTest, NothingIsLoggedOrReopenedWhileExiting) {
  OpenCommPort("4001");
  Socket().Accept();
  SetExiting(true);
  Socket().Drop();
  Socket().Refuse();
  // With the exiting flag set, neither the drop nor the error is logged or followed by a connect.
  EXPECT_EQ(NodeLog(), std::vector<std::string>{});
  EXPECT_EQ(Socket().connects_, 1);
}

TEST_F(TcpLinkTest, CloseDuringAWaitStartsANestedAttemptAnsweredFirst) {
  std::vector<std::string> answers;
  OpenCommPort("4001", [&](bool opened) { answers.push_back(opened ? "outer yes" : "outer no"); });
  Advance(2000);
  Socket().Drop();  // the nested attempt resets the count and restarts the timer
  EXPECT_EQ(ConnectTries(), 0);
  Advance(2000);
  Socket().Accept();
  // The one callback is answered once, with success, and the status counts tries from the reset
  // made by the nested attempt.
  EXPECT_EQ(answers, std::vector<std::string>{"outer yes"});
  EXPECT_EQ(GetEchoWindow().OpenStatus(), "Port Open / 1 tries");
}

TEST_F(TcpLinkTest, NonNumericPortFailsTheAttempt) {
  std::optional<bool> result;
  OpenCommPort("COM", [&](bool opened) { result = opened; });
  // The bridge path needs a numeric port, so "COM" fails at once.
  EXPECT_EQ(result, false);
  EXPECT_EQ(NodeLog(), std::vector<std::string>{"OpenCommPort COM"});
}

TEST_F(TcpLinkTest, StartUpStepsWaitForTheReceiverConnection) {
  GetSettingsHooks().open_receiver_link("4001");
  InitW800();
  SendModeBytes();
  EXPECT_FALSE(ReceiverOpen());
  EXPECT_EQ(Socket().connects_, 1);  // InitW800 did not start a second attempt
  Socket().Accept();
  EXPECT_TRUE(ReceiverOpen());
  EXPECT_TRUE(GetSettingsHooks().receiver_link_open());
  // After the accept the socket carries the mode bytes, though SendModeBytes ran while it was
  // still connecting.
  EXPECT_EQ(Socket().sent_, "\xF0)");
  EXPECT_EQ(NodeLog(), std::vector<std::string>{"Sonar Comm Port 4001 Opened"});
  // No serial port: the RTS line was never raised.
  EXPECT_FALSE(GetSettingsHooks().receiver_rts_enabled());
}

TEST_F(TcpLinkTest, TransmitterBridgeIsKeptOpenAndItsDataDropped) {
  Settings().serial_ip = "";
  Settings().serial_port = "";
  Settings().tx_serial_ip = "127.0.0.2";
  Settings().tx_serial_port = "5000";
  InitW800();
  // Only the transmitter is set, so the single socket belongs to it.
  ASSERT_EQ(sockets_.size(), 1u);
  FakeTcpClient& tx = Socket();
  EXPECT_EQ(tx.host_, "127.0.0.2");
  EXPECT_EQ(tx.port_, 5000);
  tx.Accept();
  EXPECT_TRUE(TransmitterOpen());
  EXPECT_EQ(GetEchoWindow().OpenStatus(), "");  // the status text belongs to the receiver
  tx.Data("R050\r");
  EXPECT_TRUE(RangingReadings().empty());
  EXPECT_EQ(GetEchoWindow().CommData(), "");

  tx.Drop();
  // The drop logs the close and connects again at once.
  EXPECT_EQ(tx.connects_, 2);
  Advance(12000);
  std::vector<std::string> expected = {"Port 5000 opened for RFXCOM Xmitter",
                                       "Transmitter IP Connection Closed 0",
                                       "Unable to connect to RFXCOM Xmitter via TCP 5000"};
  EXPECT_EQ(NodeLog(), expected);
  // With no accept, the attempt gives up after 12000 ms, logging under the transmitter's name and
  // leaving ConnectTries2 at 6.
  EXPECT_EQ(ConnectTries2(), 6);
}

TEST_F(TcpLinkTest, UnloadReleasesTheLinkQuietly) {
  OpenCommPort("4001");
  Socket().Accept();
  UnloadCommAndTimer();
  // Unload stops every timer, forgets the TCP receiver and logs nothing.
  EXPECT_EQ(clock().EnabledTimers(), 0u);
  EXPECT_FALSE(ReceiverIsTcp());
  EXPECT_EQ(NodeLog(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessamon::testing
