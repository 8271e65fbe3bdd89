/*
 * Implements the TCP client, the accepted connection and the listener with asio on the node's
 * io_context. A client resolves, connects and then reads in a loop, reporting through on_connect,
 * on_data, on_close and on_error; a generation counter that Close bumps makes handlers of an
 * earlier attempt return. A listener accepts in a loop, wraps each socket in a shared connection,
 * lets on_accept set its events and only then starts that connection's read loop. Connections keep
 * themselves alive through shared_from_this in their pending handlers and send through a queue,
 * while the client and listener rely on an alive flag cleared in their destructors.
 */
#include "core/tcp.h"

#include <array>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <deque>

#include "core/node.h"

namespace tessamon {

namespace {

using asio::ip::tcp;

class AsioTcpClient : public TcpClient {
 public:
  AsioTcpClient()
      : resolver_(IoContext()), socket_(IoContext()), alive_(std::make_shared<bool>(true)) {}
  // Clearing the flag first lets handlers cancelled by Close, which run later, return without
  // touching the destroyed client.
  ~AsioTcpClient() override {
    *alive_ = false;
    Close();
  }

  void Connect(const std::string& host, uint16_t port) override {
    // Close bumps the generation and then a fresh one is taken: with generation_ at 4, Close
    // leaves 5 and this attempt holds 6, so a late handler carrying 4 or 5 returns.
    Close();
    state_ = SocketState::kConnecting;
    const uint64_t generation = ++generation_;
    resolver_.async_resolve(
        host, std::to_string(port),
        [this, generation, alive = alive_](const std::error_code& error,
                                           tcp::resolver::results_type results) {
          // The alive flag is tested before generation_ because generation_ is only readable while
          // the object exists.
          if (!*alive || generation != generation_) return;
          if (error) return Fail(error);
          asio::async_connect(socket_, results,
                              [this, generation, alive](const std::error_code& connect_error,
                                                        const tcp::endpoint&) {
                                if (!*alive || generation != generation_) return;
                                if (connect_error) return Fail(connect_error);
                                // Reading is armed before on_connect; its handler cannot run until
                                // the io_context regains control, so on_connect may still set
                                // on_data.
                                state_ = SocketState::kConnected;
                                ReadSome(generation);
                                if (on_connect) on_connect();
                              });
        });
  }

  void Close() override {
    ++generation_;
    std::error_code ignored;
    // Cancelling aborts a resolve still in progress; its handler then fails the generation check.
    resolver_.cancel();
    if (socket_.is_open()) {
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
    }
    state_ = SocketState::kClosed;
  }

  std::error_code Send(std::string_view data) override {
    // Blocks until every byte is written or the write fails; a failure is only returned, and the
    // state stays kConnected.
    if (state_ != SocketState::kConnected) return std::make_error_code(std::errc::not_connected);
    std::error_code error;
    asio::write(socket_, asio::buffer(data.data(), data.size()), error);
    return error;
  }

  SocketState State() const override { return state_; }

 private:
  // Used for resolve, connect and read failures: the socket is closed and state becomes kError
  // before on_error gets the numeric code and its text.
  void Fail(const std::error_code& error) {
    std::error_code ignored;
    socket_.close(ignored);
    state_ = SocketState::kError;
    if (on_error) on_error(error.value(), error.message());
  }

  void ReadSome(uint64_t generation) {
    socket_.async_read_some(
        asio::buffer(buffer_),
        [this, generation, alive = alive_](const std::error_code& error, size_t n) {
          if (!*alive || generation != generation_) return;
          // End of stream and reset are taken as the peer closing: state kClosed and on_close, not
          // on_error.
          if (error == asio::error::eof || error == asio::error::connection_reset) {
            std::error_code ignored;
            socket_.close(ignored);
            state_ = SocketState::kClosed;
            if (on_close) on_close();
            return;
          }
          if (error) return Fail(error);
          const std::string data(buffer_.data(), n);
          if (on_data) on_data(data);
          // on_data may close, reconnect or destroy the client, so reading continues only for the
          // same live generation.
          if (*alive && generation == generation_) ReadSome(generation);
        });
  }

  tcp::resolver resolver_;
  tcp::socket socket_;
  std::shared_ptr<bool> alive_;
  std::array<char, 4096> buffer_{};
  SocketState state_ = SocketState::kClosed;
  // Bumped by every Close; each pending handler carries the value current when its attempt began.
  uint64_t generation_ = 0;
};

class AsioTcpConnection : public TcpConnection,
                          public std::enable_shared_from_this<AsioTcpConnection> {
 public:
  // Endpoint queries that fail are not reported; the connection is still marked connected.
  explicit AsioTcpConnection(tcp::socket socket) : socket_(std::move(socket)) {
    std::error_code error;
    remote_ = socket_.remote_endpoint(error);
    local_ = socket_.local_endpoint(error);
    state_ = SocketState::kConnected;
  }

  // Separate from the constructor because shared_from_this needs an owning shared_ptr, which
  // exists only after construction.
  void Start() { ReadSome(); }

  std::error_code Send(std::string_view data) override {
    if (state_ != SocketState::kConnected) return std::make_error_code(std::errc::not_connected);
    // Only one async_write may run on a socket at a time: a write starts only when the queue was
    // empty, and the running write's handler picks up whatever was queued behind it.
    const bool idle = outbox_.empty();
    outbox_.emplace_back(data);
    if (idle) WriteNext();
    return {};
  }

  void Close() override {
    outbox_.clear();
    std::error_code ignored;
    if (socket_.is_open()) {
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
    }
    state_ = SocketState::kClosed;
  }

  SocketState State() const override { return state_; }
  std::string RemoteAddress() const override { return remote_.address().to_string(); }
  uint16_t RemotePort() const override { return remote_.port(); }
  std::string LocalAddress() const override { return local_.address().to_string(); }

 private:
  void WriteNext() {
    // The buffer points into the queued string, which stays in place while written: the front is
    // popped only in the handler, and appending to a deque does not move existing elements.
    asio::async_write(socket_, asio::buffer(outbox_.front()),
                      [self = shared_from_this()](const std::error_code& error, size_t) {
                        // After Close or Fail the queue is already cleared, so the chain stops
                        // here.
                        if (self->state_ != SocketState::kConnected) return;
                        if (error) return self->Fail(error);
                        self->outbox_.pop_front();
                        if (!self->outbox_.empty()) return self->WriteNext();
                        // Raised only when the queue has drained, so several Sends made while a
                        // write runs give a single on_send_complete.
                        if (self->on_send_complete) self->on_send_complete();
                      });
  }

  void ReadSome() {
    socket_.async_read_some(
        asio::buffer(buffer_), [self = shared_from_this()](const std::error_code& error, size_t n) {
          // The captured self keeps the connection alive while a read is pending, even if no one
          // else holds it.
          if (self->state_ != SocketState::kConnected) return;
          if (error == asio::error::eof || error == asio::error::connection_reset) {
            self->Close();
            if (self->on_close) self->on_close();
            return;
          }
          if (error) return self->Fail(error);
          const std::string data(self->buffer_.data(), n);
          if (self->on_data) self->on_data(data);
          // on_data may close the connection, so reading resumes only while still connected.
          if (self->state_ == SocketState::kConnected) self->ReadSome();
        });
  }

  void Fail(const std::error_code& error) {
    outbox_.clear();
    std::error_code ignored;
    socket_.close(ignored);
    state_ = SocketState::kError;
    if (on_error) on_error(error.value(), error.message());
  }

  tcp::socket socket_;
  tcp::endpoint remote_;
  tcp::endpoint local_;
  std::array<char, 4096> buffer_{};
  // The front element is the string being written; later ones wait their turn.
  std::deque<std::string> outbox_;
  SocketState state_ = SocketState::kClosed;
};

class AsioTcpListener : public TcpListener {
 public:
  AsioTcpListener() : acceptor_(IoContext()), alive_(std::make_shared<bool>(true)) {}
  ~AsioTcpListener() override {
    *alive_ = false;
    Close();
  }

  std::error_code Listen(uint16_t port, const std::string& address) override {
    // Listening again replaces the previous acceptor and its pending accept.
    Close();
    std::error_code error;
    // Only a numeric address is accepted; a host name gives an error here.
    const auto ip = asio::ip::make_address(address, error);
    if (error) return error;
    const tcp::endpoint endpoint(ip, port);
    acceptor_.open(endpoint.protocol(), error);
    if (error) return error;
    // Set before bind so a restarted node can bind a port that still has connections in TIME_WAIT.
    acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      std::error_code ignored;
      acceptor_.close(ignored);
      return error;
    }
    Accept();
    return {};
  }

  void Close() override {
    std::error_code ignored;
    if (acceptor_.is_open()) acceptor_.close(ignored);
  }

  // Zero when not listening; after listening on port 0 it reports the port the system chose.
  uint16_t LocalPort() const override {
    std::error_code error;
    const auto endpoint = acceptor_.local_endpoint(error);
    return error ? 0 : endpoint.port();
  }

 private:
  void Accept() {
    acceptor_.async_accept([this, alive = alive_](const std::error_code& error, tcp::socket socket) {
      // Close cancels the pending accept; the handler then finds the acceptor closed and ends the
      // loop.
      if (!*alive || !acceptor_.is_open()) return;
      if (!error) {
        // Small writes are sent at once rather than held back by Nagle's algorithm.
        socket.set_option(tcp::no_delay(true));
        auto connection = std::make_shared<AsioTcpConnection>(std::move(socket));
        // on_accept runs before Start, so events it sets apply from the first read; a failed
        // accept is skipped and the loop continues.
        if (on_accept) on_accept(connection);
        connection->Start();
      }
      if (*alive && acceptor_.is_open()) Accept();
    });
  }

  tcp::acceptor acceptor_;
  std::shared_ptr<bool> alive_;
};

}  // namespace

std::unique_ptr<TcpClient> CreateTcpClient() { return std::make_unique<AsioTcpClient>(); }
std::unique_ptr<TcpListener> CreateTcpListener() { return std::make_unique<AsioTcpListener>(); }

}  // namespace tessamon
