// The platform services against the real thing: pseudo-terminals, loopback sockets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "core/node.h"
#include "core/serial_port.h"
#include "core/tcp.h"
#include "core/udp.h"
#include "support/test_support.h"

namespace tessamon {
namespace {

using testing::PollUntil;

TEST(SerialPort, DataFromAPseudoTerminalArrivesAsReceiveEvents) {
  int controller = -1, device = -1;
  char name[256];
  // The device end is closed at once: the port under test opens it again by name, and the test
  // plays the sensor through the controller end.
  ASSERT_EQ(openpty(&controller, &device, name, nullptr, nullptr), 0);
  ::close(device);

  auto port = CreateSerialPort();
  std::string received;
  std::vector<int> codes;
  // Data is concatenated because one line may arrive over several receive events.
  port->SetEventHandler([&](int code, const std::string& data) {
    codes.push_back(code);
    received += data;
  });
  // Open, Write, Bind, SendTo and Send give a value that tests false on success and true on
  // failure, as the missing-device test shows for Open.
  ASSERT_FALSE(port->Open(name));
  // Pseudo-terminals refuse modem-line calls; the port carries on and remembers what was set.
  port->SetDtr(true);
  port->SetRts(true);
  // The requested RTS state is kept and reported even though the pseudo-terminal refused the call.
  EXPECT_TRUE(port->Rts());
  port->SetRts(false);
  EXPECT_FALSE(port->Rts());

  ASSERT_EQ(::write(controller, "R123\r", 5), 5);
  ASSERT_TRUE(PollUntil([&] { return received.size() >= 5; }));
  EXPECT_EQ(received, "R123\r");
  // Every event raised by incoming bytes must be a receive event.
  for (int code : codes) EXPECT_EQ(code, kCommEventReceive);

  // Bytes written by the node reach the sensor side unchanged (raw mode).
  ASSERT_FALSE(port->Write(std::string("\xF0,", 2)));
  char buffer[8] = {};
  // The controller is read again until exactly the two written bytes come back.
  ASSERT_TRUE(PollUntil([&] { return ::read(controller, buffer, sizeof buffer) == 2; }));
  EXPECT_EQ(std::string(buffer, 2), std::string("\xF0,", 2));
  port->Close();
  ::close(controller);
}

TEST(SerialPort, MissingDeviceIsAnError) {
  auto port = CreateSerialPort();
  // A device path that does not exist makes Open report failure and leaves the port closed.
  EXPECT_TRUE(port->Open("/dev/tessamon-no-such-device"));
  EXPECT_FALSE(port->IsOpen());
  port->SetDtr(true);  // tolerated on a closed port
  // With no mapped device, port n becomes /dev/ttyS(n-1), so 3 gives /dev/ttyS2; a mapped device
  // is used as given.
  EXPECT_EQ(SerialDeviceForPort(3, ""), "/dev/ttyS2");
  EXPECT_EQ(SerialDeviceForPort(3, "/dev/ttyUSB0"), "/dev/ttyUSB0");
}

TEST(UdpSocket, BindFailureIsVisibleAndDatagramsArriveWhole) {
  auto first = CreateUdpSocket();
  // Port 0 lets the system choose; LocalPort reports that choice so the second socket can try the
  // same port.
  ASSERT_FALSE(first->Bind("127.0.0.1", 0));
  const uint16_t port = first->LocalPort();
  auto second = CreateUdpSocket();
  EXPECT_TRUE(second->Bind("127.0.0.1", port));  // taken

  std::vector<std::string> received;
  first->on_datagram = [&](const std::string& datagram) { received.push_back(datagram); };
  auto sender = CreateUdpSocket();
  // 9000 bytes is more than a standard Ethernet frame holds, yet it must reach on_datagram as a
  // single call.
  const std::string big(9000, 'x');
  ASSERT_FALSE(sender->SendTo("127.0.0.1", port, "xap-header\n{\n}\n"));
  ASSERT_FALSE(sender->SendTo("127.0.0.1", port, big));
  ASSERT_TRUE(PollUntil([&] { return received.size() == 2; }));
  // The datagrams are expected in the order they were sent.
  EXPECT_EQ(received[0], "xap-header\n{\n}\n");
  EXPECT_EQ(received[1], big);
  EXPECT_FALSE(HostIPv4Addresses().empty());
}

TEST(Tcp, ClientAndListenerExchangeDataAndCloseEvents) {
  auto listener = CreateTcpListener();
  // Listening on port 0 takes a free port, read back through LocalPort.
  ASSERT_FALSE(listener->Listen(0, "127.0.0.1"));
  std::shared_ptr<TcpConnection> server_side;
  std::string server_received;
  bool send_complete = false;
  bool server_saw_close = false;
  listener->on_accept = [&](std::shared_ptr<TcpConnection> connection) {
    server_side = connection;
    connection->on_data = [&](const std::string& data) { server_received += data; };
    connection->on_send_complete = [&] { send_complete = true; };
    connection->on_close = [&] { server_saw_close = true; };
  };

  auto client = CreateTcpClient();
  bool connected = false, closed = false;
  std::string client_received;
  client->on_connect = [&] { connected = true; };
  client->on_close = [&] { closed = true; };
  client->on_data = [&](const std::string& data) { client_received += data; };
  client->Connect("127.0.0.1", listener->LocalPort());
  // Connect returns before the connection is made; the state stays kConnecting until the event
  // arrives.
  EXPECT_EQ(client->State(), SocketState::kConnecting);
  ASSERT_TRUE(PollUntil([&] { return connected && server_side; }));
  EXPECT_EQ(client->State(), SocketState::kConnected);
  EXPECT_EQ(server_side->RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(server_side->LocalAddress(), "127.0.0.1");

  ASSERT_FALSE(client->Send("R100\r"));
  ASSERT_TRUE(PollUntil([&] { return server_received == "R100\r"; }));
  ASSERT_FALSE(server_side->Send("answer"));
  // The server's on_send_complete must fire and the client must hold the whole answer.
  ASSERT_TRUE(PollUntil([&] { return send_complete && client_received == "answer"; }));

  server_side->Close();
  ASSERT_TRUE(PollUntil([&] { return closed; }));
  // A close from the peer moves the client to kClosed and raises its on_close.
  EXPECT_EQ(client->State(), SocketState::kClosed);
  EXPECT_FALSE(server_saw_close);  // closing our own side raises nothing
}

TEST(Tcp, RefusedConnectionRaisesError) {
  auto listener = CreateTcpListener();
  ASSERT_FALSE(listener->Listen(0, "127.0.0.1"));
  const uint16_t port = listener->LocalPort();
  // Closing the listener frees the port, so the connect is refused and reported through on_error
  // with a non-zero code, leaving the client in kError.
  listener->Close();
  auto client = CreateTcpClient();
  int error_code = 0;
  client->on_error = [&](int code, const std::string&) { error_code = code; };
  client->Connect("127.0.0.1", port);
  ASSERT_TRUE(PollUntil([&] { return error_code != 0; }));
  EXPECT_EQ(client->State(), SocketState::kError);
}

}  // namespace
}  // namespace tessamon
