/*
 * Wraps an asio UDP socket behind the UdpSocket interface and lists the host's IPv4 addresses.
 * CreateUdpSocket hands out an AsioUdpSocket that runs on the shared IoContext. Once Bind
 * succeeds, a chain of asynchronous reads delivers each datagram to on_datagram, and each
 * completion starts the next read. Destruction clears a shared flag so that completion handlers
 * still queued on the loop return without touching the object. HostIPv4Addresses merges the
 * addresses the host name resolves to with the interface addresses, non-loopback ones first.
 */
#include "core/udp.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <asio/ip/udp.hpp>

#include "core/node.h"

namespace tessamon {

namespace {

using asio::ip::udp;

class AsioUdpSocket : public UdpSocket {
 public:
  // alive_ is shared with every pending read handler, so the flag outlives this object while a
  // handler is still queued.
  AsioUdpSocket() : socket_(IoContext()), alive_(std::make_shared<bool>(true)) {}
  // The flag is cleared before Close because closing aborts the pending read, and its handler may
  // run after this object is gone.
  ~AsioUdpSocket() override {
    *alive_ = false;
    Close();
  }

  // Any earlier socket is closed first. The address must be a dotted IPv4 literal, or
  // make_address_v4 fails before anything opens. Broadcast is enabled before binding. On a failure
  // after open the socket is closed again, so IsOpen reports false. Reading starts only after a
  // successful bind.
  std::error_code Bind(const std::string& address, uint16_t port) override {
    Close();
    std::error_code error;
    const auto ip = asio::ip::make_address_v4(address, error);
    if (error) return error;
    socket_.open(udp::v4(), error);
    if (error) return error;
    socket_.set_option(asio::socket_base::broadcast(true), error);
    if (!error) socket_.bind(udp::endpoint(ip, port), error);
    if (error) {
      std::error_code ignored;
      socket_.close(ignored);
      return error;
    }
    Receive();
    return {};
  }

  // A socket that was never bound is opened on demand, and the system picks its local port at the
  // first send. No read is started on this path, so such a socket only sends.
  std::error_code SendTo(const std::string& host, uint16_t port, std::string_view datagram) override {
    std::error_code error;
    const auto ip = asio::ip::make_address_v4(host, error);
    if (error) return error;
    if (!socket_.is_open()) {
      socket_.open(udp::v4(), error);
      if (error) return error;
      socket_.set_option(asio::socket_base::broadcast(true), error);
      if (error) return error;
    }
    // A synchronous send of the whole datagram; the error, if any, is returned to the caller
    // unchanged.
    socket_.send_to(asio::buffer(datagram.data(), datagram.size()), udp::endpoint(ip, port), 0,
                    error);
    return error;
  }

  void Close() override {
    std::error_code ignored;
    if (socket_.is_open()) socket_.close(ignored);
  }

  bool IsOpen() const override { return socket_.is_open(); }

  // Returns 0 when the socket is closed or the endpoint cannot be read.
  uint16_t LocalPort() const override {
    std::error_code error;
    const auto endpoint = socket_.local_endpoint(error);
    return error ? 0 : endpoint.port();
  }

 private:
  // Only one read is outstanding at a time. The 65536-byte buffer is large enough for any IPv4 UDP
  // payload, and only the n bytes received are copied out.
  void Receive() {
    socket_.async_receive_from(
        asio::buffer(buffer_), sender_,
        [this, alive = alive_](const std::error_code& error, size_t n) {
          // Checks the flag first, so a handler running after destruction reads no member.
          if (!*alive || !socket_.is_open()) return;
          if (error == asio::error::operation_aborted) return;
          // A truncated datagram or a refused earlier send is not the end of the socket.
          if (!error || error == asio::error::message_size) {
            const std::string datagram(buffer_.data(), n);
            if (on_datagram) on_datagram(datagram);
          }
          // The read is re-armed after any error other than an abort, so one bad datagram does not
          // end reception.
          if (*alive && socket_.is_open()) Receive();
        });
  }

  udp::socket socket_;
  std::shared_ptr<bool> alive_;
  std::array<char, 65536> buffer_{};
  udp::endpoint sender_;
};

bool IsLoopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

// The first occurrence keeps its place, and later duplicates are dropped.
void AddUnique(std::vector<std::string>& list, const std::string& address) {
  for (const auto& known : list) {
    if (known == address) return;
  }
  list.push_back(address);
}

}  // namespace

std::unique_ptr<UdpSocket> CreateUdpSocket() { return std::make_unique<AsioUdpSocket>(); }

std::string HostName() {
  // gethostname gets 256 bytes of the zeroed 257, so the result is always NUL-terminated.
  char buffer[257] = {};
  if (gethostname(buffer, 256) != 0) return {};
  return buffer;
}

std::vector<std::string> HostIPv4Addresses() {
  std::vector<std::string> resolved;
  const std::string host = HostName();
  if (!host.empty()) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) == 0) {
      for (addrinfo* item = results; item; item = item->ai_next) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(item->ai_addr);
        // s_addr is in network byte order, while address_v4 takes a host-order integer; hence
        // ntohl.
        AddUnique(resolved, asio::ip::address_v4(ntohl(in->sin_addr.s_addr)).to_string());
      }
      freeaddrinfo(results);
    }
  }
  std::vector<std::string> interfaces;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* item = list; item; item = item->ifa_next) {
      if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
      AddUnique(interfaces, asio::ip::address_v4(ntohl(in->sin_addr.s_addr)).to_string());
    }
    freeifaddrs(list);
  }
  std::vector<std::string> ordered;
  for (const auto& address : resolved) {
    if (!IsLoopback(address)) AddUnique(ordered, address);
  }
  for (const auto& address : interfaces) {
    if (!IsLoopback(address)) AddUnique(ordered, address);
  }
  for (const auto& address : resolved) {
    if (IsLoopback(address)) AddUnique(ordered, address);
  }
  for (const auto& address : interfaces) {
    if (IsLoopback(address)) AddUnique(ordered, address);
  }
  return ordered;
}

}  // namespace tessamon
