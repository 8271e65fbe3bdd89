// TCP client connections and a TCP listener with per-connection events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace tessamon {

enum class SocketState { kClosed, kConnecting, kConnected, kError };

// A client connection, as used for serial-to-network bridges.
class TcpClient {
 public:
  virtual ~TcpClient() = default;
  // Starts connecting; on_connect or on_error follows.
  virtual void Connect(const std::string& host, uint16_t port) = 0;
  // Closes without raising on_close.
  virtual void Close() = 0;
  virtual std::error_code Send(std::string_view data) = 0;
  virtual SocketState State() const = 0;

  std::function<void()> on_connect;
  // The peer closed the connection.
  std::function<void()> on_close;
  std::function<void(int code, const std::string& description)> on_error;
  std::function<void(const std::string& data)> on_data;
};

std::unique_ptr<TcpClient> CreateTcpClient();

// One accepted connection of a TcpListener.
class TcpConnection {
 public:
  virtual ~TcpConnection() = default;
  // Queues data; on_send_complete follows once everything queued has been written.
  virtual std::error_code Send(std::string_view data) = 0;
  // Closes without raising on_close; queued data not yet written is dropped.
  virtual void Close() = 0;
  virtual SocketState State() const = 0;
  virtual std::string RemoteAddress() const = 0;
  virtual uint16_t RemotePort() const = 0;
  virtual std::string LocalAddress() const = 0;

  std::function<void(const std::string& data)> on_data;
  std::function<void()> on_send_complete;
  std::function<void()> on_close;
  std::function<void(int code, const std::string& description)> on_error;
};

class TcpListener {
 public:
  virtual ~TcpListener() = default;
  virtual std::error_code Listen(uint16_t port, const std::string& address = "0.0.0.0") = 0;
  virtual void Close() = 0;
  virtual uint16_t LocalPort() const = 0;
  // A new connection; it starts reading once this handler has set its events.
  std::function<void(std::shared_ptr<TcpConnection>)> on_accept;
};

std::unique_ptr<TcpListener> CreateTcpListener();

}  // namespace tessamon
