// A test hub on loopback and a fixture that starts the node's xAP side against it the way
// start-up does. The hub stands in for the xAP hub on the node's computer: it receives what the
// node sends and sends to the port the node announces in its heartbeat.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ini_access.h"
#include "core/log.h"
#include "core/node.h"
#include "core/paths.h"
#include "core/udp.h"
#include "core/xap_send.h"
#include "sensors/registry.h"
#include "support/test_support.h"
#include "xap/bsc.h"
#include "xap/interest.h"
#include "xap/transport.h"

namespace tessamon::testing {

class XapHub {
 public:
  XapHub() : socket_(CreateUdpSocket()) {
    if (socket_->Bind("127.0.0.1", 0)) throw std::runtime_error("hub bind failed");
    socket_->on_datagram = [this](const std::string& datagram) { received_.push_back(datagram); };
  }
  uint16_t Port() const { return socket_->LocalPort(); }
  void SendTo(uint16_t port, std::string_view text) { socket_->SendTo("127.0.0.1", port, text); }

  // Removes and returns the first datagram holding `needle`, waiting a bounded time for it.
  std::optional<std::string> Take(std::string_view needle) {
    std::optional<std::string> found;
    PollUntil([&] {
      for (auto it = received_.begin(); it != received_.end(); ++it) {
        if (it->find(needle) != std::string::npos) {
          found = *it;
          received_.erase(it);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Everything received so far that is not a heartbeat or the start-up log line, removed. Any
  // other event-log line reports a failure inside the node and fails the test.
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> messages;
    for (const std::string& datagram : received_) {
      if (datagram.starts_with("xap-hbeat")) continue;
      if (datagram.find("class=Homeseer.Event\n") != std::string::npos) {
        if (datagram.find("\nData=Using xAP port ") == std::string::npos) {
          ADD_FAILURE() << "unexpected log line from the node: " << datagram;
        }
        continue;
      }
      messages.push_back(datagram);
    }
    received_.clear();
    return messages;
  }
  std::deque<std::string>& received() { return received_; }

 private:
  std::unique_ptr<UdpSocket> socket_;
  std::deque<std::string> received_;
};

// A received message as another device would send it.
inline std::string HubMessage(std::string_view msg_class, std::string_view target,
                              std::string_view body,
                              std::string_view source = "acme.hub.box:kitchen") {
  std::string text = "xap-header\n{\nv=13\nhop=1\nuid=FF.1234:00\nclass=";
  text.append(msg_class).append("\nsource=").append(source).append("\n");
  if (!target.empty()) text.append("target=").append(target).append("\n");
  text.append("}\n").append(body);
  return text;
}

class XapNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitIniCache();
    ResetXapSend();
    SetXapReady(false);
    ResetSensorDictionaries();
    ResetInterest();
    ResetBscState();
  }
  void TearDown() override {
    DestroyXapTransport();
    ResetXapSend();
    SetXapReady(false);
    ResetSensorDictionaries();
    ResetInterest();
  }

  std::string Source() const { return "vornik.Sonar." + ComputerName(); }

  // Steps 4 to 6 of start-up, with the hub as the xAP port.
  void StartNode() {
    XapTransport& xap = Xap();
    xap.SetRemotePort(hub_.Port());
    xap.RegisterNewMessageCallback([this] { Pump(); });
    xap.SetXapSource(Source());
    xap.SetXapUID("FF.0067:00");
    xap.SetBroadcastAddress(
        GetIniSetting("Interface", "BroadcastAddress", "Default", "vornikXap.ini"));
    xap.SetInterfaceAddress(
        GetIniSetting("Interface", "InterfaceAddress", "Default", "vornikXap.ini"));
    ASSERT_EQ(xap.BroadcastAddress(), "127.0.0.1");
    port_ = xap.Init();
    ASSERT_GT(port_, 0);
    xap.SendHeartbeat(60);
    SetXapReady(true);
    LogEvent(kAppName, "Using xAP port " + std::to_string(port_));
    SendTimeQuery();
  }

  // Start-up, then forget what start-up sent once its last message (the time query) arrived.
  void StartAndSettle() {
    StartNode();
    ASSERT_TRUE(hub_.Take("class=time.query\n").has_value());
    hub_.received().clear();
  }

  void Pump() {
    for (std::string text = Xap().GetMessage(); !text.empty(); text = Xap().GetMessage()) {
      ++dispatched_;
      Readmessage(std::move(text));
    }
  }

  // Moves socket events and the node's clock until `done` holds (bounded in real time).
  bool PumpUntil(const std::function<bool()>& done) {
    return PollUntil([&] {
      clock_.clock().Advance(Milliseconds(50));
      return done();
    });
  }

  // Sends a message to the node and waits until the dispatcher has taken one more message.
  void Deliver(std::string_view text) {
    const int before = dispatched_;
    hub_.SendTo(static_cast<uint16_t>(port_), text);
    ASSERT_TRUE(PumpUntil([&] { return dispatched_ > before; }));
  }

  // Everything the node sent in answer to what reached it so far: an echo query goes last and
  // its answer marks the end, since the node answers in arrival order.
  std::vector<std::string> Replies() {
    const std::string marker = "Response=barrier-" + std::to_string(++barrier_) + "\n";
    hub_.SendTo(static_cast<uint16_t>(port_),
                HubMessage("WDT.Echo", "",
                           "Echo.Query\n{\nQuery=BARRIER-" + std::to_string(barrier_) + "\n}\n",
                           "test.hub.barrier"));
    EXPECT_TRUE(PumpUntil([&] {
      for (const auto& datagram : hub_.received()) {
        if (datagram.find(marker) != std::string::npos) return true;
      }
      return false;
    }));
    std::vector<std::string> replies;
    for (std::string& message : hub_.TakeMessages()) {
      if (message.find(marker) == std::string::npos) replies.push_back(message);
    }
    return replies;
  }

  TempInstallRoot root_;
  ManualClockScope clock_;
  XapHub hub_;
  int port_ = 0;
  int barrier_ = 0;
  int dispatched_ = 0;
};

}  // namespace tessamon::testing
