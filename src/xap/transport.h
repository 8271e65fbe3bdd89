// The xAP transport: heartbeats, broadcasting every outgoing message to the xAP port, and the
// queue of received messages that the start-up pump drains. The node never listens on the xAP
// port itself; a hub on the same computer relays to the port announced in the heartbeat.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/udp.h"
#include "core/xap_send.h"

namespace tessamon {

inline constexpr uint16_t kXapPort = 3639;
inline constexpr uint16_t kFirstLocalPort = 32768;
inline constexpr int kPortAttempts = 200;
// A flood of datagrams never grows memory beyond this; the oldest messages go first.
inline constexpr size_t kReceiveQueueLimit = 10000;

// Creates the transport's sockets; tests replace it. nullptr restores CreateUdpSocket.
using UdpSocketFactory = std::function<std::unique_ptr<UdpSocket>()>;
void SetUdpSocketFactory(UdpSocketFactory factory);

// Each of the four dotted parts of `address` equals itself AND-ed with the mask's part.
bool IPMatchesMask(std::string_view mask, std::string_view address);
// The first address in `addresses` matching the interface mask, else the first one, else empty.
std::string ChooseLocalAddress(std::string_view interface_mask,
                               const std::vector<std::string>& addresses);
// The local address among the host's IPv4 addresses.
std::string GetIP(std::string_view interface_mask);
// "255.255.255.255" for "Default" in any case, otherwise the setting itself.
std::string ResolveDestination(std::string_view broadcast_address);

class XapTransport {
 public:
  XapTransport();
  ~XapTransport();
  XapTransport(const XapTransport&) = delete;
  XapTransport& operator=(const XapTransport&) = delete;

  const std::string& XapSource() const { return source_; }
  void SetXapSource(std::string_view source);
  const std::string& XapUID() const { return uid_; }
  // Also becomes the node UID of the general send routine.
  void SetXapUID(std::string_view uid);
  const std::string& BroadcastAddress() const { return broadcast_address_; }
  void SetBroadcastAddress(std::string_view address) { broadcast_address_ = address; }
  const std::string& InterfaceAddress() const { return interface_address_; }
  void SetInterfaceAddress(std::string_view address) { interface_address_ = address; }

  // Called when the receive timer fires with messages waiting.
  void RegisterNewMessageCallback(std::function<void()> on_message);

  // The bound port (> 0), -1 when no local port was free, or a negated socket error.
  int Init();
  void SendHeartbeat(int seconds);
  // Empty on success, an error description otherwise.
  std::string SendXap(const OutgoingXap& message);
  void SendRawXap(std::string_view text);
  // The oldest received message, removed from the queue; empty when none waits.
  std::string GetMessage();
  // Empties the receive queue, stops both timers and closes the sockets.
  void Shutdown();

  uint16_t LocalPort() const { return local_port_; }
  const std::string& LocalAddress() const { return local_address_; }
  const std::string& Destination() const { return destination_; }
  size_t QueuedMessages() const { return receive_queue_.size(); }
  Timer& HeartbeatTimer() { return *heartbeat_timer_; }
  // The port messages are sent to; tests point it at their own hub.
  void SetRemotePort(uint16_t port) { remote_port_ = port; }

 private:
  void RebuildHeartbeatPrefix();
  void OnHeartbeatTick();
  void ProcessReceivedMessage(const std::string& datagram);
  void OnReceiveTimer();
  // The socket that sends: the second one, or the loopback one when it is the only one.
  UdpSocket* Sender() const;
  void Send(std::string_view datagram);

  std::string source_;
  std::string uid_ = "FF.0067:00";
  std::string broadcast_address_ = "Default";
  std::string interface_address_ = "Default";
  bool filter_heartbeats_ = true;
  std::string local_address_;
  std::string destination_;
  uint16_t local_port_ = 0;
  uint16_t remote_port_ = kXapPort;
  std::string heartbeat_prefix_;
  std::string port_suffix_;
  std::deque<std::string> receive_queue_;
  std::function<void()> on_message_;
  int tick_counter_ = 0;

  std::unique_ptr<UdpSocket> loopback_socket_;  // bound to 127.0.0.1; receives only
  std::unique_ptr<UdpSocket> network_socket_;   // bound to the local address; sends
  Clock& clock_;
  std::unique_ptr<Timer> heartbeat_timer_;
  // Fires 50 ms after the last arrival. Arrivals only note their time; the timer re-arms itself
  // for the rest of the wait, so a burst costs one timer, not one per datagram.
  std::unique_ptr<Timer> receive_timer_;
  std::chrono::steady_clock::time_point first_arrival_;  // of the messages now waiting
  std::chrono::steady_clock::time_point last_arrival_;
};

// The node's one transport, created on first use (start-up) and ended by DestroyXapTransport.
XapTransport& Xap();
bool XapTransportExists();
// Shuts the transport down and releases it (shutdown and tests).
void DestroyXapTransport();

}  // namespace tessamon
