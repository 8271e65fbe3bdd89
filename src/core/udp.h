// UDP sockets and the host's IPv4 addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tessamon {

class UdpSocket {
 public:
  virtual ~UdpSocket() = default;
  // Fails visibly (an error) when the address and port are taken.
  virtual std::error_code Bind(const std::string& address, uint16_t port) = 0;
  // One datagram; broadcast destinations are allowed.
  virtual std::error_code SendTo(const std::string& host, uint16_t port,
                                 std::string_view datagram) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual uint16_t LocalPort() const = 0;
  // Each received datagram, whole.
  std::function<void(const std::string& datagram)> on_datagram;
};

std::unique_ptr<UdpSocket> CreateUdpSocket();

// The host name, or empty.
std::string HostName();
// The IPv4 addresses, dotted, in the order the address search walks them: the non-loopback
// addresses the host name resolves to, then the other non-loopback interface addresses, then
// loopback addresses.
std::vector<std::string> HostIPv4Addresses();

}  // namespace tessamon
