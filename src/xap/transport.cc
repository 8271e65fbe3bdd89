/*
 * Carries xAP text over UDP. XapTransport owns a loopback socket and, for a non-loopback local
 * address, a network socket bound to the same port, and it sends messages and heartbeats to one
 * destination. Received datagrams go into a bounded queue, and a receive timer waits for a quiet
 * gap, or for the oldest message to have waited long enough, before calling the registered
 * callback, which takes messages with GetMessage. Init must run before anything can be sent, since
 * it resolves the addresses and binds the sockets. Xap() creates the one process-wide transport on
 * first use; it registers itself as the global sender while it lives, and DestroyXapTransport
 * tears it down.
 */
#include "xap/transport.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>

#include "core/log.h"
#include "core/node.h"
#include "core/text.h"
#include "xap/xap_message.h"

namespace tessamon {
namespace {

constexpr Milliseconds kReceiveDelay{50};
// Under a steady stream of datagrams the quiet 50 ms never comes; waiting messages are still
// handed over once the oldest has waited this long, so none is starved out of the bounded queue.
constexpr Milliseconds kReceiveMaxWait{500};
constexpr Milliseconds kCreationHeartbeatPeriod{20000};
constexpr std::string_view kLoopbackAddress = "127.0.0.1";

// An empty factory means real sockets come from CreateUdpSocket; SetUdpSocketFactory replaces it.
UdpSocketFactory& SocketFactory() {
  static UdpSocketFactory factory;
  return factory;
}

std::unique_ptr<UdpSocket> NewSocket() {
  if (SocketFactory()) return SocketFactory()();
  return CreateUdpSocket();
}

std::unique_ptr<XapTransport>& GlobalTransport() {
  static std::unique_ptr<XapTransport> transport;
  return transport;
}

// The four numbers of a dotted address; false unless there are exactly four.
bool DottedParts(std::string_view text, unsigned (&parts)[4]) {
  auto pieces = Split(text, '.');
  if (pieces.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    const std::string& piece = pieces[i];
    if (piece.empty()) return false;
    // Each piece must consist wholly of decimal digits, so "1a" or "-1" makes the address invalid.
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
    if (ec != std::errc() || end != piece.data() + piece.size()) return false;
  }
  return true;
}

bool IsLoopbackOrUnset(std::string_view address) {
  // Any 127.x.x.x address, and an empty one, counts as loopback.
  return address.empty() || address.starts_with("127.");
}

}  // namespace

void SetUdpSocketFactory(UdpSocketFactory factory) { SocketFactory() = std::move(factory); }

bool IPMatchesMask(std::string_view mask, std::string_view address) {
  unsigned mask_parts[4];
  unsigned address_parts[4];
  if (!DottedParts(mask, mask_parts) || !DottedParts(address, address_parts)) return false;
  for (int i = 0; i < 4; ++i) {
    if (address_parts[i] != (address_parts[i] & mask_parts[i])) return false;
  }
  return true;
}

std::string ChooseLocalAddress(std::string_view interface_mask,
                               const std::vector<std::string>& addresses) {
  for (const std::string& address : addresses) {
    if (IPMatchesMask(interface_mask, address)) return address;
  }
  // With no match the first host address is used; with no addresses the result is empty.
  return addresses.empty() ? std::string() : addresses.front();
}

std::string GetIP(std::string_view interface_mask) {
  try {
    return ChooseLocalAddress(interface_mask, HostIPv4Addresses());
  } catch (const std::exception&) {
    // On failure the local address is empty, which Init treats as loopback only.
    WriteLogLine(kAppName, "GetIP");
    return {};
  }
}

std::string ResolveDestination(std::string_view broadcast_address) {
  // "default", in any case, means the limited broadcast address; any other text is used as given.
  if (IEquals(broadcast_address, "default")) return "255.255.255.255";
  return std::string(broadcast_address);
}

XapTransport::XapTransport() : clock_(GetClock()) {
  heartbeat_timer_ = clock_.CreateTimer();
  heartbeat_timer_->SetHandler([this] { OnHeartbeatTick(); });
  // Heartbeats tick on this period until SendHeartbeat sets an interval. The receive timer only
  // starts when a datagram arrives.
  heartbeat_timer_->Start(kCreationHeartbeatPeriod);
  receive_timer_ = clock_.CreateTimer();
  receive_timer_->SetHandler([this] { OnReceiveTimer(); });
  RebuildHeartbeatPrefix();
  // Messages built elsewhere reach this object through the registered sender. The destructor
  // clears the registration after Shutdown, so later sends no longer reach this object.
  SetXapTransport([this](const OutgoingXap& message) { SendXap(message); });
}

XapTransport::~XapTransport() {
  Shutdown();
  SetXapTransport(nullptr);
}

void XapTransport::SetXapSource(std::string_view source) {
  source_ = source;
  RebuildHeartbeatPrefix();
}

void XapTransport::SetXapUID(std::string_view uid) {
  uid_ = uid;
  // The UID is also stored as the node UID, which xapSubUID reads.
  SetNodeUid(uid_);
  RebuildHeartbeatPrefix();
}

void XapTransport::RebuildHeartbeatPrefix() {
  // A "|" inside the UID or the source becomes a line end as well.
  heartbeat_prefix_ = ReplaceAll("xap-hbeat|{|v=13|hop=1|uid=" + uid_ +
                                     "|class=xap-hbeat.alive|source=" + source_ + "|interval=",
                                 "|", "\n");
}

void XapTransport::RegisterNewMessageCallback(std::function<void()> on_message) {
  on_message_ = std::move(on_message);
}

int XapTransport::Init() {
  local_address_ = GetIP(interface_address_);
  destination_ = ResolveDestination(broadcast_address_);
  loopback_socket_.reset();
  network_socket_.reset();

  uint16_t port = kFirstLocalPort;
  std::unique_ptr<UdpSocket> loopback;
  // Consecutive ports from kFirstLocalPort are tried on the loopback address; Bind returns an
  // empty error_code on success.
  for (int attempt = 0; attempt < kPortAttempts; ++attempt, ++port) {
    auto socket = NewSocket();
    if (socket && !socket->Bind(std::string(kLoopbackAddress), port)) {
      loopback = std::move(socket);
      break;
    }
  }
  // When every attempt fails, port has advanced one past the last port tried, and that value is
  // what the heartbeat suffix reports.
  local_port_ = port;
  // The suffix begins with "0", which is appended to the interval digits. An interval of 60 is
  // sent as "600", ten times the timer period, matching one heartbeat per ten ticks.
  auto build_suffix = [this] { port_suffix_ = "0\nport=" + std::to_string(local_port_) + "\n}\n"; };
  if (!loopback) {
    build_suffix();
    // -1 means no loopback port could be bound.
    return -1;
  }
  loopback->on_datagram = [this](const std::string& datagram) { ProcessReceivedMessage(datagram); };
  loopback_socket_ = std::move(loopback);

  // A loopback local address shares the one loopback socket: a second socket on the same
  // address and port could not be bound.
  if (!IsLoopbackOrUnset(local_address_)) {
    auto network = NewSocket();
    std::error_code error = network ? network->Bind(local_address_, port)
                                    : std::make_error_code(std::errc::bad_file_descriptor);
    if (error) {
      int code = error.value();
      // A failed network bind returns the negated error code. The loopback socket stays open, but
      // for a non-loopback address Sender finds no socket, so nothing is sent.
      return code > 0 ? -code : (code == 0 ? -1 : code);
    }
    network->on_datagram = [this](const std::string& datagram) {
      ProcessReceivedMessage(datagram);
    };
    network_socket_ = std::move(network);
  }
  build_suffix();
  // Success returns the port that both sockets share.
  return port;
}

UdpSocket* XapTransport::Sender() const {
  if (network_socket_) return network_socket_.get();
  // The loopback socket sends only when the local address itself is loopback or unset.
  if (loopback_socket_ && IsLoopbackOrUnset(local_address_)) return loopback_socket_.get();
  return nullptr;
}

void XapTransport::Send(std::string_view datagram) {
  UdpSocket* sender = Sender();
  // Nothing leaves through a socket that Init could not bind.
  if (!sender || destination_.empty()) return;
  sender->SendTo(destination_, remote_port_, datagram);
}

void XapTransport::SendHeartbeat(int seconds) {
  try {
    // Seconds at or below 0 give 0 and stop the timer, 1 to 4 become 5, and anything above 60
    // becomes 60; for example, 90 gives a 60-second tick. One heartbeat is still sent when the
    // timer is stopped.
    int clamped = seconds <= 0 ? 0 : seconds < 5 ? 5 : seconds > 60 ? 60 : seconds;
    heartbeat_timer_->SetInterval(Milliseconds(clamped * 1000));
    heartbeat_timer_->SetEnabled(clamped > 0);
    std::string beat = heartbeat_prefix_;
    beat.append(std::to_string(clamped)).append(port_suffix_);
    Send(beat);
  } catch (const std::exception&) {
    // Heartbeats are retried by the next tick.
  }
}

void XapTransport::OnHeartbeatTick() {
  tick_counter_ = (tick_counter_ + 1) % 10;
  // Only every tenth tick sends. The seconds are read back from the timer, so the clamped value is
  // kept.
  if (tick_counter_ == 0) {
    SendHeartbeat(static_cast<int>(heartbeat_timer_->Interval().count() / 1000));
  }
}

std::string XapTransport::SendXap(const OutgoingXap& out) {
  try {
    XapMessage message;
    message.SetMsgClass(out.msg_class);
    // A subaddress is joined to the node's source with ":". The target gets its subaddress only
    // when both target and subaddress are given.
    message.SetMsgSource(out.sub_address.empty() ? source_ : source_ + ":" + out.sub_address);
    if (out.target.empty()) {
      message.SetMsgTarget("");
    } else if (out.target_sub_address.empty()) {
      message.SetMsgTarget(out.target);
    } else {
      message.SetMsgTarget(out.target + ":" + out.target_sub_address);
    }
    message.SetMsgUID(out.uid.empty() ? uid_ : out.uid);
    message.AddHeader();
    message.AddSection(out.section);
    std::string_view data = out.data;
    // Items are split at kXapItemSeparator, and each key from its value at the first
    // kXapKeySeparator; an item without that separator is dropped.
    while (!data.empty()) {
      size_t end = data.find(kXapItemSeparator);
      std::string_view item = data.substr(0, end);
      size_t soh = item.find(kXapKeySeparator);
      if (soh != std::string_view::npos) {
        message.AddItem(out.section, item.substr(0, soh), item.substr(soh + 1));
      }
      if (end == std::string_view::npos) break;
      data.remove_prefix(end + 1);
    }
    Send(message.ToXap());
    // An empty return means the message was sent; on failure the exception text is returned
    // instead of thrown.
    return {};
  } catch (const std::exception& error) {
    return error.what();
  }
}

void XapTransport::SendRawXap(std::string_view text) { Send(text); }

void XapTransport::ProcessReceivedMessage(const std::string& datagram) {
  try {
    // With filtering on, only datagrams starting with "xap-head", in any case, are queued, so
    // heartbeats are dropped.
    if (filter_heartbeats_ && !IStartsWith(datagram, "xap-head")) return;
    // At the limit the oldest message is dropped to make room.
    if (receive_queue_.size() >= kReceiveQueueLimit) receive_queue_.pop_front();
    receive_queue_.push_back(datagram);
    last_arrival_ = clock_.Now();
    // The timer starts on the first datagram of a burst, which sets first_arrival_; later arrivals
    // only move last_arrival_.
    if (!receive_timer_->Enabled()) {
      first_arrival_ = last_arrival_;
      receive_timer_->Start(kReceiveDelay);
    }
  } catch (const std::exception&) {
    WriteLogLine(kAppName, "ProcessReceivedMessage");
  }
}

void XapTransport::OnReceiveTimer() {
  const auto now = clock_.Now();
  auto quiet = std::chrono::duration_cast<Milliseconds>(now - last_arrival_);
  auto waited = std::chrono::duration_cast<Milliseconds>(now - first_arrival_);
  // Example: datagrams arrive at 0 and 30 ms. At 50 ms the quiet time is 20 ms, so the timer
  // restarts for min(30, 450) = 30 ms and fires at 80 ms; quiet is then 50 ms and the messages are
  // handed over.
  if (quiet < kReceiveDelay && waited < kReceiveMaxWait) {
    receive_timer_->Start(std::min(kReceiveDelay - quiet, kReceiveMaxWait - waited));
    return;
  }
  // The timer is stopped before the callback, so datagrams arriving during it start a new wait.
  receive_timer_->Stop();
  if (on_message_) on_message_();
}

std::string XapTransport::GetMessage() {
  // Messages come out oldest first; an empty queue gives an empty string.
  if (receive_queue_.empty()) return {};
  std::string text = std::move(receive_queue_.front());
  receive_queue_.pop_front();
  return text;
}

void XapTransport::Shutdown() {
  receive_queue_.clear();
  if (receive_timer_) receive_timer_->Stop();
  if (heartbeat_timer_) heartbeat_timer_->Stop();
  // The datagram handler is removed before each socket is closed and released, so a released
  // socket keeps no callback into this object.
  for (auto* socket : {&loopback_socket_, &network_socket_}) {
    if (*socket) {
      (*socket)->on_datagram = nullptr;
      (*socket)->Close();
      socket->reset();
    }
  }
}

XapTransport& Xap() {
  auto& transport = GlobalTransport();
  // The first call creates the transport; XapTransportExists and DestroyXapTransport never create
  // one.
  if (!transport) transport = std::make_unique<XapTransport>();
  return *transport;
}

bool XapTransportExists() { return GlobalTransport() != nullptr; }

void DestroyXapTransport() { GlobalTransport().reset(); }

}  // namespace tessamon
