/*
 * Checks the xAP UDP transport in three layers: address helpers, then XapTransport over fake
 * sockets that record sends and let tests inject datagrams, then a real node talking to a test hub
 * over loopback. Init searches local ports from kFirstLocalPort and binds a loopback socket, plus
 * a second one when a network address is chosen. Sends go through SendXap or SendRawXap, and
 * heartbeats through a timer. Received datagrams that look like xAP headers are queued and handed
 * to a registered callback after a quiet spell. A manual clock drives the timers, so tests advance
 * time instead of sleeping.
 */
#include "xap/transport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "xap_test_node.h"

namespace tessamon {
namespace {

using testing::HubMessage;
using testing::ManualClockScope;
using testing::PollUntil;
using testing::XapNodeTest;

// Each mask octet must either be 255, which accepts any value, or equal the address octet. Both
// sides need four numeric parts, so a short mask, a fifth part, a letter or an empty address all
// fail, and "Default" is no mask.
TEST(XapAddresses, IPMatchesMask) {
  struct Case {
    const char* mask;
    const char* address;
    bool match;
  } cases[] = {
      {"192.168.1.255", "192.168.1.7", true}, {"192.168.1.255", "192.168.2.7", false},
      {"Default", "192.168.1.7", false},      {"255.255.255.255", "10.0.0.1", true},
      {"192.168.1", "192.168.1.7", false},    {"192.168.1.255", "192.168.1.7.1", false},
      {"192.168.1.x", "192.168.1.7", false},  {"192.168.1.255", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IPMatchesMask(c.mask, c.address), c.match) << c.mask << " " << c.address;
  }
}

// With "Default", or a mask no host address fits, the first host address is chosen; a matching
// mask picks the match; an empty list gives an empty string.
TEST(XapAddresses, LocalAddressAndDestination) {
  const std::vector<std::string> host = {"10.0.0.5", "192.168.1.7", "127.0.0.1"};
  EXPECT_EQ(ChooseLocalAddress("Default", host), "10.0.0.5");
  EXPECT_EQ(ChooseLocalAddress("192.168.1.255", host), "192.168.1.7");
  EXPECT_EQ(ChooseLocalAddress("172.16.0.255", host), "10.0.0.5");
  EXPECT_EQ(ChooseLocalAddress("Default", {}), "");

  // Only "Default", in any case, becomes the limited broadcast address; anything else passes
  // through as given.
  EXPECT_EQ(ResolveDestination("Default"), "255.255.255.255");
  EXPECT_EQ(ResolveDestination("dEFAULT"), "255.255.255.255");
  EXPECT_EQ(ResolveDestination("192.168.1.255"), "192.168.1.255");
}

// Sockets that never touch the network: binds fail where the test says, sends are recorded.
struct FakeNetwork {
  std::set<std::pair<std::string, uint16_t>> bound;
  // When set, every bind to a non-loopback address returns it, so the network socket fails while
  // the loopback one succeeds.
  std::error_code second_socket_error;
  int bind_failures_left = 0;  // loopback binds that fail before one succeeds (-1: all)
  struct Sent {
    std::string host;
    uint16_t port;
    std::string datagram;
  };
  std::vector<Sent> sent;
  // Live sockets in creation order. Each FakeSocket adds itself and removes itself when destroyed,
  // so tests can inject datagrams and see when the transport has dropped its sockets.
  std::vector<UdpSocket*> sockets;
};

class FakeSocket : public UdpSocket {
 public:
  explicit FakeSocket(FakeNetwork& net) : net_(net) { net_.sockets.push_back(this); }
  ~FakeSocket() override { std::erase(net_.sockets, this); }
  std::error_code Bind(const std::string& address, uint16_t port) override {
    // Loopback binds fail while the count is nonzero; -1 is never counted down, so every loopback
    // bind fails.
    if (address == "127.0.0.1" && net_.bind_failures_left != 0) {
      if (net_.bind_failures_left > 0) --net_.bind_failures_left;
      return std::make_error_code(std::errc::address_in_use);
    }
    if (address != "127.0.0.1" && net_.second_socket_error) return net_.second_socket_error;
    port_ = port;
    open_ = true;
    net_.bound.insert({address, port});
    return {};
  }
  // Sends always succeed and are only recorded, with host and port.
  std::error_code SendTo(const std::string& host, uint16_t port,
                         std::string_view datagram) override {
    net_.sent.push_back({host, port, std::string(datagram)});
    return {};
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  uint16_t LocalPort() const override { return port_; }

 private:
  FakeNetwork& net_;
  uint16_t port_ = 0;
  bool open_ = false;
};

class FakeTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears send state left by an earlier test and holds sends back until a test marks the
    // transport ready.
    ResetXapSend();
    SetXapReady(false);
    SetUdpSocketFactory([this] { return std::make_unique<FakeSocket>(net_); });
    transport_ = std::make_unique<XapTransport>();
    transport_->SetXapSource("vornik.Sonar.host");
    transport_->SetXapUID("FF.0067:00");
    transport_->SetBroadcastAddress("127.0.0.1");
    transport_->SetInterfaceAddress("127.0.0.1");  // loopback: one socket
  }
  void TearDown() override {
    // The transport is destroyed first, so its sockets unregister while the fake network still
    // exists and before the factory is cleared.
    transport_.reset();
    SetUdpSocketFactory(nullptr);
    ResetXapSend();
    SetXapReady(false);
  }
  // Hands a datagram to the first socket as if it had arrived; with the loopback setup that socket
  // is the only one.
  void Receive(const std::string& datagram) {
    ASSERT_FALSE(net_.sockets.empty());
    net_.sockets.front()->on_datagram(datagram);
  }

  FakeNetwork net_;
  ManualClockScope clock_;
  std::unique_ptr<XapTransport> transport_;
};

TEST_F(FakeTransportTest, InitSearchesPortsAndReportsFailures) {
  net_.bind_failures_left = 2;
  // Two loopback binds fail, so the third port tried is used: kFirstLocalPort + 2.
  EXPECT_EQ(transport_->Init(), kFirstLocalPort + 2);

  net_.bind_failures_left = -1;
  // When every attempt fails, Init returns -1 and LocalPort is left one past the last port tried.
  EXPECT_EQ(transport_->Init(), -1);
  EXPECT_EQ(transport_->LocalPort(), kFirstLocalPort + kPortAttempts);
  // No bound socket: the heartbeat goes nowhere.
  transport_->SendHeartbeat(60);
  EXPECT_TRUE(net_.sent.empty());

  net_.bind_failures_left = 0;
  // Now the loopback bind succeeds but the network bind fails, and Init returns that error's value
  // negated. A machine with only loopback has no network socket, so the case is skipped there.
  net_.second_socket_error = std::make_error_code(std::errc::address_in_use);
  transport_->SetInterfaceAddress("Default");
  if (GetIP("Default").starts_with("127.")) GTEST_SKIP() << "no network address here";
  EXPECT_EQ(transport_->Init(), -static_cast<int>(std::errc::address_in_use));
}

TEST_F(FakeTransportTest, SendXapWritesItemsTargetsAndUids) {
  ASSERT_GT(transport_->Init(), 0);
  // Ready, so sends leave at once instead of being held.
  SetXapReady(true);
  std::string data = XapItems({{"Key", "value"}, {"Empty", ""}});
  // Items are separated by NUL and split into key and value at their first \x01. An item without
  // one is dropped, and later \x01 bytes stay in the value, so a\x01b\x01c is written as a=b\x01c.
  data += std::string(1, '\0') + "no separator" + std::string(1, '\0') + "a\x01" + "b\x01" + "c";
  // The two-character UID argument replaces the part after the colon, giving FF.0067:01, and each
  // subaddress follows its address after a colon.
  SendXap("acme.hub.box", "c.d", "blk", data, "sub.addr", "01", "t.sub");
  // An empty target and subaddress give no target line and a plain source, and the four-character
  // UID replaces the whole UID.
  SendXap("", "c.d", "blk", "", "", "ABCD", "");
  ASSERT_EQ(net_.sent.size(), 2u);
  // The datagram goes to the broadcast address on the xAP port, not to the port the socket is
  // bound to.
  EXPECT_EQ(net_.sent[0].host, "127.0.0.1");
  EXPECT_EQ(net_.sent[0].port, kXapPort);
  EXPECT_EQ(net_.sent[0].datagram,
            "xap-header\n{\nv=13\nhop=1\nuid=FF.0067:01\nclass=c.d\n"
            "source=vornik.Sonar.host:sub.addr\ntarget=acme.hub.box:t.sub\n}\n"
            "blk\n{\nKey=value\nEmpty=\na=b\x01"
            "c\n}\n");
  EXPECT_EQ(net_.sent[1].datagram,
            "xap-header\n{\nv=13\nhop=1\nuid=ABCD\nclass=c.d\nsource=vornik.Sonar.host\n}\n"
            "blk\n{\n}\n");

  transport_->SendRawXap("raw text\r\n");
  // Raw text goes out unchanged, its CRLF included.
  EXPECT_EQ(net_.sent.back().datagram, "raw text\r\n");
}

TEST_F(FakeTransportTest, HeartbeatClampsAndCountsTicks) {
  const int port = transport_->Init();
  ASSERT_GT(port, 0);
  // Requested seconds are clamped: zero or less disables the timer, 1 to 5 become 5, and anything
  // above 60 becomes 60. The interval field is the period times ten, so 60 s gives 600. Each call
  // sends one heartbeat at once.
  struct Case {
    int seconds;
    int period;
    const char* interval;
  } cases[] = {{-3, 0, "00"}, {0, 0, "00"},    {1, 5, "50"},   {3, 5, "50"},
               {5, 5, "50"},  {60, 60, "600"}, {61, 60, "600"}};
  for (const Case& c : cases) {
    net_.sent.clear();
    transport_->SendHeartbeat(c.seconds);
    EXPECT_EQ(transport_->HeartbeatTimer().Interval(), Milliseconds(c.period * 1000));
    EXPECT_EQ(transport_->HeartbeatTimer().Enabled(), c.period > 0);
    ASSERT_EQ(net_.sent.size(), 1u);
    EXPECT_EQ(net_.sent[0].datagram,
              "xap-hbeat\n{\nv=13\nhop=1\nuid=FF.0067:00\n"
              "class=xap-hbeat.alive\nsource=vornik.Sonar.host\ninterval=" +
                  std::string(c.interval) + "\nport=" + std::to_string(port) + "\n}\n");
  }

  // A heartbeat goes out every tenth tick.
  transport_->SendHeartbeat(60);
  net_.sent.clear();
  // With a 60 s period, the ticks at minutes 1 to 9 send nothing and the tenth sends.
  clock_.clock().Advance(Milliseconds(9 * 60000));
  EXPECT_TRUE(net_.sent.empty());
  clock_.clock().Advance(Milliseconds(60000));
  ASSERT_EQ(net_.sent.size(), 1u);
  EXPECT_NE(net_.sent[0].datagram.find("interval=600\n"), std::string::npos);

  // A "|" in the identity becomes a line end.
  transport_->SetXapSource("a|b");
  net_.sent.clear();
  transport_->SendHeartbeat(10);
  // A 10 s request lies inside the clamp range and gives interval=100.
  EXPECT_NE(net_.sent[0].datagram.find("\nsource=a\nb\ninterval=100\n"), std::string::npos);
}

TEST_F(FakeTransportTest, CreationHeartbeatRunsEveryTwentySeconds) {
  net_.bind_failures_left = -1;
  ASSERT_EQ(transport_->Init(), -1);
  // Even though Init bound nothing, the timer already runs with a 20 s period.
  EXPECT_EQ(transport_->HeartbeatTimer().Interval(), Milliseconds(20000));
  EXPECT_TRUE(transport_->HeartbeatTimer().Enabled());
  // 200 s is ten ticks of 20 s.
  clock_.clock().Advance(Milliseconds(200000));
  // The tenth tick re-sends with the timer's own period; nothing leaves unbound sockets.
  EXPECT_EQ(transport_->HeartbeatTimer().Interval(), Milliseconds(20000));
  EXPECT_TRUE(net_.sent.empty());
}

TEST_F(FakeTransportTest, ReceiveFiltersQueuesAndHandsOverAfterFiftyMs) {
  ASSERT_GT(transport_->Init(), 0);
  int calls = 0;
  std::vector<std::string> drained;
  // The callback drains the queue itself, and GetMessage returns an empty string once the queue is
  // empty.
  transport_->RegisterNewMessageCallback([&] {
    ++calls;
    for (std::string m = transport_->GetMessage(); !m.empty(); m = transport_->GetMessage()) {
      drained.push_back(m);
    }
  });
  // Only text starting with "xap-head", in any case, is kept. A heartbeat, other text, a shorter
  // prefix, an empty datagram or a leading space are dropped without arming the handover timer.
  const char* dropped[] = {"xap-hbeat\n{\n}\n", "hello", "xap-hea", "", " xap-header\n"};
  for (const char* text : dropped) Receive(text);
  EXPECT_EQ(transport_->QueuedMessages(), 0u);
  EXPECT_EQ(clock_.clock().EnabledTimers(), 1u);  // the heartbeat timer only

  // Arrivals at 0, 30 and 60 ms: the handover comes 50 ms after the last one, at 110 ms.
  Receive("xap-header\n1");
  clock_.clock().Advance(Milliseconds(30));
  Receive("XAP-HEAD\n2");
  clock_.clock().Advance(Milliseconds(30));
  Receive("xAp-HeAder\n3");
  clock_.clock().Advance(Milliseconds(49));
  EXPECT_EQ(calls, 0);  // each arrival re-arms the 50 ms wait
  clock_.clock().Advance(Milliseconds(1));
  EXPECT_EQ(calls, 1);
  // All three come out in arrival order within one call.
  EXPECT_EQ(drained, (std::vector<std::string>{"xap-header\n1", "XAP-HEAD\n2", "xAp-HeAder\n3"}));
  clock_.clock().Advance(Milliseconds(1000));
  EXPECT_EQ(calls, 1);  // one-shot
  EXPECT_EQ(transport_->GetMessage(), "");
}

TEST_F(FakeTransportTest, SteadyStreamIsStillHandedOver) {
  ASSERT_GT(transport_->Init(), 0);
  std::vector<Milliseconds> handed_over;
  const auto start = clock_.clock().Now();
  transport_->RegisterNewMessageCallback([&] {
    handed_over.push_back(std::chrono::duration_cast<Milliseconds>(clock_.clock().Now() - start));
    while (!transport_->GetMessage().empty()) {
    }
  });
  // One message every 30 ms never leaves 50 quiet milliseconds.
  for (int i = 0; i < 40; ++i) {
    Receive("xap-header\n" + std::to_string(i));
    clock_.clock().Advance(Milliseconds(30));
  }
  // Message i arrives at 30·i ms, so the quiet wait alone would never fire. The first handover
  // still comes at 500 ms, and the batch that starts with the arrival at 510 ms is handed over at
  // 1010 ms. The last arrival, at 1170 ms, is not handed over by the end at 1200 ms.
  EXPECT_EQ(handed_over, (std::vector<Milliseconds>{Milliseconds(500), Milliseconds(1010)}));
}

TEST_F(FakeTransportTest, ReceiveQueueIsBounded) {
  ASSERT_GT(transport_->Init(), 0);
  // Five more than the limit: the oldest five are dropped, so message 5 is at the head.
  for (size_t i = 0; i < kReceiveQueueLimit + 5; ++i) Receive("xap-header\n" + std::to_string(i));
  EXPECT_EQ(transport_->QueuedMessages(), kReceiveQueueLimit);
  EXPECT_EQ(transport_->GetMessage(), "xap-header\n5");
  // Shutdown empties the queue and destroys every socket.
  transport_->Shutdown();
  EXPECT_EQ(transport_->QueuedMessages(), 0u);
  EXPECT_TRUE(net_.sockets.empty());
}

TEST_F(FakeTransportTest, ReceivesOnBothSocketsWithANetworkAddress) {
  transport_->SetInterfaceAddress("Default");
  // With "Default", the transport binds loopback and a network address, two sockets in all, unless
  // the machine has only loopback.
  ASSERT_GT(transport_->Init(), 0);
  if (transport_->LocalAddress().starts_with("127.")) GTEST_SKIP() << "no network address here";
  ASSERT_EQ(net_.sockets.size(), 2u);
  // Datagrams from either socket join one queue in arrival order.
  net_.sockets[0]->on_datagram("xap-header\nA");
  net_.sockets[1]->on_datagram("xap-header\nB");
  EXPECT_EQ(transport_->GetMessage(), "xap-header\nA");
  EXPECT_EQ(transport_->GetMessage(), "xap-header\nB");
  // The network socket sends.
  transport_->SendRawXap("x");
  EXPECT_EQ(net_.sent.size(), 1u);
}

// Over real loopback sockets, with each way of choosing the local address.
class XapStartUpTest : public XapNodeTest, public ::testing::WithParamInterface<const char*> {};

// Each run writes the interface setting named by the parameter to vornikXap.ini and starts a real
// node, which the test hub hears over loopback.
TEST_P(XapStartUpTest, HubSeesHeartbeatTimeQueryAndCanReachTheNode) {
  root_.WriteConfig("vornikXap.ini", std::string("[Interface]\r\nBroadcastAddress=127.0.0.1\r\n") +
                                         "InterfaceAddress=" + GetParam() + "\r\n");
  StartNode();
  const std::string host = Source();
  auto beat = hub_.Take("xap-hbeat");
  ASSERT_TRUE(beat);
  // The start-up heartbeat announces a 60 s period as interval=600, along with the port Init
  // found.
  EXPECT_EQ(*beat, "xap-hbeat\n{\nv=13\nhop=1\nuid=FF.0067:00\nclass=xap-hbeat.alive\nsource=" +
                       host + "\ninterval=600\nport=" + std::to_string(port_) + "\n}\n");
  auto log_line = hub_.Take("class=Homeseer.Event\n");
  ASSERT_TRUE(log_line);
  EXPECT_TRUE(
      log_line->starts_with("xap-header\n{\nv=13\nhop=1\nuid=FF.0067:00\n"
                            "class=Homeseer.Event\nsource=" +
                            host + "\n}\nEvent.Log\n{\nTime="));
  // The start-up log event names that same port.
  EXPECT_TRUE(log_line->ends_with("\nType=Tessamon\nData=Using xAP port " + std::to_string(port_) +
                                  "\n}\n"));
  auto time_query = hub_.Take("class=time.query\n");
  ASSERT_TRUE(time_query);
  // The time query asks everyone, with id=*.
  EXPECT_EQ(*time_query, "xap-header\n{\nv=13\nhop=1\nuid=FF.0067:00\nclass=time.query\nsource=" +
                             host + "\n}\ntime.query\n{\nid=*\n}\n");

  // The hub reaches the node on the announced port.
  Deliver(HubMessage("Time.Today", "", "Time.Today\n{\nSunrise=06:01\nSunset=19:59\n}\n"));
  EXPECT_EQ(Sunrise(), "06:01");
  EXPECT_EQ(Sunset(), "19:59");
}

INSTANTIATE_TEST_SUITE_P(InterfaceAddress, XapStartUpTest,
                         ::testing::Values("Default", "127.0.0.1"));

TEST_F(XapNodeTest, BusyPortsAreSkipped) {
  // Take the first two ports the search would find free.
  std::vector<std::unique_ptr<UdpSocket>> taken;
  // Bind returns an empty error code on success, so !Bind keeps the socket, and the port stays
  // busy until the test ends.
  uint16_t port = kFirstLocalPort;
  while (taken.size() < 2 && port < kFirstLocalPort + kPortAttempts) {
    auto socket = CreateUdpSocket();
    if (!socket->Bind("127.0.0.1", port)) taken.push_back(std::move(socket));
    ++port;
  }
  ASSERT_EQ(taken.size(), 2u);
  StartNode();
  // port is now the one after the second taken port, so the node's search went past both.
  EXPECT_GE(port_, port);
  auto beat = hub_.Take("xap-hbeat");
  ASSERT_TRUE(beat);
  EXPECT_NE(beat->find("\nport=" + std::to_string(port_) + "\n"), std::string::npos);
}

TEST_F(XapNodeTest, MessagesSentBeforeReadyLeaveFirstInOrder) {
  // Configured by hand without starting, so sends made before Init and before ready can be
  // observed.
  XapTransport& xap = Xap();
  xap.SetRemotePort(hub_.Port());
  xap.SetXapSource(Source());
  xap.SetXapUID("FF.0067:00");
  xap.SetBroadcastAddress("127.0.0.1");
  SendXap("", "early.one", "b", XapItems({{"n", "1"}}));
  SendXap("", "early.two", "b", XapItems({{"n", "2"}}), "", "07");
  ASSERT_GT(xap.Init(), 0);
  // Both early sends are held while the transport is not ready.
  EXPECT_EQ(PendingXapCount(), 2u);
  // Marking ready sends the held messages in order before the later one, and the "07" suffix shows
  // on the second.
  SetXapReady(true);
  SendXap("", "after.ready", "b", XapItems({{"n", "3"}}));
  ASSERT_TRUE(PollUntil([&] { return hub_.received().size() >= 3; }));
  ASSERT_EQ(hub_.received().size(), 3u);
  EXPECT_NE(hub_.received()[0].find("class=early.one\n"), std::string::npos);
  EXPECT_NE(hub_.received()[1].find("uid=FF.0067:07\nclass=early.two\n"), std::string::npos);
  EXPECT_NE(hub_.received()[2].find("class=after.ready\n"), std::string::npos);
}

TEST_F(XapNodeTest, BadDatagramsNeverReachTheDispatcher) {
  StartAndSettle();
  // More than 60000 bytes of payload in one datagram.
  std::string huge = "xap-header\n{\nclass=WDT.Echo\n}\nEcho.Query\n{\nQuery=big\n";
  huge += std::string(60000, 'x') + "\n}\n";
  // The heartbeat, HTTP, binary and CRLF inputs get no reply; the length 11 keeps the leading NUL
  // in the binary string, and the CRLF class line keeps its CR and matches nothing.
  const std::string inputs[] = {
      "xap-hbeat\n{\nv=13\nhop=1\nuid=FF.1:00\nclass=xap-hbeat.alive\nsource=a.b.c\n}\n",
      "GET / HTTP/1.1\r\n\r\n",
      std::string("\0\x01\xff garbage", 11),
      "xap-header\r\n{\r\nclass=WDT.Echo\r\n}\r\nEcho.Query\r\n{\r\nQuery=crlf\r\n}\r\n",
      "xap-header\n{\nclass=WDT.Echo\n}\nEcho.Query\n{\nQuery=trunc",
      huge,
  };
  for (const std::string& text : inputs) {
    hub_.SendTo(static_cast<uint16_t>(port_), text);
  }
  // The truncated echo has no closing line yet still holds its query; the huge one answers too.
  auto replies = Replies();
  ASSERT_EQ(replies.size(), 2u);
  // Replies arrive in the order the echoes were sent.
  EXPECT_NE(replies[0].find("Response=trunc\n"), std::string::npos);
  EXPECT_NE(replies[1].find("Response=big\n"), std::string::npos);
}

}  // namespace
}  // namespace tessamon
