// A server on fake sockets and a manual clock: connections are opened, fed and completed by the
// test, and the 5 ms / 50 ms / 5000 ms timers move only when the test advances the clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/ini_access.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/tcp.h"
#include "support/test_support.h"
#include "web/tcp_server.h"

namespace tessamon::testing {

// Stands in for a socket. The server's calls record what was sent and mark server closes, while
// the test-side methods raise the callbacks the server installed on the connection.
class FakeConnection : public TcpConnection {
 public:
  FakeConnection(std::string remote, std::string local)
      : remote_(std::move(remote)), local_(std::move(local)) {}

  std::error_code Send(std::string_view data) override {
    // Once the connection is closed or in error, Send fails with not_connected and records
    // nothing, so sends() only holds what went out while connected.
    if (state_ != SocketState::kConnected) return std::make_error_code(std::errc::not_connected);
    sends_.emplace_back(data);
    return {};
  }
  // Only the server calls Close, so closed_by_server_ tells a server close apart from PeerClose,
  // which changes the state alone.
  void Close() override {
    state_ = SocketState::kClosed;
    closed_by_server_ = true;
  }
  SocketState State() const override { return state_; }
  std::string RemoteAddress() const override { return remote_; }
  uint16_t RemotePort() const override { return 40000; }
  std::string LocalAddress() const override { return local_; }

  // ---- The client's side ----
  void Receive(const std::string& data) {
    // Data is dropped when no handler is installed.
    if (on_data) on_data(data);
  }
  void CompleteSend() {
    if (on_send_complete) on_send_complete();
  }
  void PeerClose() {
    state_ = SocketState::kClosed;
    if (on_close) on_close();
  }
  // The socket went bad without an event reaching the server.
  void BreakSilently() { state_ = SocketState::kError; }
  void Fail() {
    state_ = SocketState::kError;
    if (on_error) on_error(104, "Connection reset by peer");
  }

  const std::vector<std::string>& sends() const { return sends_; }
  // Concatenates every sent piece in order, header included.
  std::string Received() const {
    std::string all;
    for (const std::string& piece : sends_) all += piece;
    return all;
  }
  bool closed_by_server() const { return closed_by_server_; }

 private:
  std::string remote_;
  std::string local_;
  SocketState state_ = SocketState::kConnected;
  std::vector<std::string> sends_;
  bool closed_by_server_ = false;
};

class FakeListener : public TcpListener {
 public:
  std::error_code Listen(uint16_t port, const std::string& address) override {
    // The port and address are kept so tests can check what Load asked for; Close resets the port
    // to 0.
    port_ = port;
    address_ = address;
    ++listen_calls_;
    return {};
  }
  void Close() override { port_ = 0; }
  uint16_t LocalPort() const override { return port_; }

  // Mimics an incoming connection by handing it to the server's accept handler, then returns it so
  // the test holds the client end.
  std::shared_ptr<FakeConnection> Connect(std::string remote = "192.168.1.20",
                                          std::string local = "192.168.1.10") {
    auto connection = std::make_shared<FakeConnection>(std::move(remote), std::move(local));
    if (on_accept) on_accept(connection);
    return connection;
  }

  uint16_t port_ = 0;
  std::string address_;
  int listen_calls_ = 0;
};

class WebServerTest : public ::testing::Test {
 protected:
  WebServerTest()
      : server_([this] {
          auto listener = std::make_unique<FakeListener>();
          listener_ = listener.get();
          return listener;
        }) {
    // The ini cache is reset here and in the destructor so that one test's settings are not read
    // by the next.
    InitIniCache();
    CreateFolder(root_.path() + "/HTML");
  }
  ~WebServerTest() override {
    server_.Unload();
    SetDebugLog(false);
    InitIniCache();
  }

  void LoadWithPort(std::string_view port_line) {
    // Writes a [Sonar] section holding just the given line, then reloads the cache before Load so
    // the server reads this file.
    root_.WriteConfig("Tessamon.ini", "[Sonar]\r\n" + std::string(port_line) + "\r\n");
    InitIniCache();
    server_.Load();
  }

  void WriteHtml(const std::string& relative, std::string_view content) {
    std::string path = root_.path() + "/HTML/" + relative;
    CreateFolders(path);
    WriteWholeFile(path, content);
  }

  // Sends one request and lets the 5 ms processing delay pass.
  std::shared_ptr<FakeConnection> Ask(std::string_view request,
                                      std::string remote = "192.168.1.20") {
    auto connection = listener_->Connect(std::move(remote));
    connection->Receive(std::string(request));
    clock().Advance(Milliseconds(5));
    return connection;
  }

  static std::string Get(std::string_view path) {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: node\r\n\r\n";
  }

  // The body after the header block of everything sent on a connection.
  static std::string BodyOf(const FakeConnection& connection) {
    std::string all = connection.Received();
    size_t blank = all.find("\r\n\r\n");
    // The body starts after the first blank line. For example, "HTTP/1.1 200 OK\r\n\r\nfine" gives
    // "fine", and text with no blank line gives "".
    return blank == std::string::npos ? std::string() : all.substr(blank + 4);
  }
  static std::string StatusLineOf(const FakeConnection& connection) {
    std::string all = connection.Received();
    // With no "\r\n", find returns npos and substr keeps the whole text; a connection with nothing
    // sent gives "".
    return all.substr(0, all.find("\r\n"));
  }

  ManualClock& clock() { return clock_.clock(); }

  TempInstallRoot root_;
  ManualClockScope clock_;
  LogRecorder log_;
  FakeListener* listener_ = nullptr;
  // Members are built in declaration order, so listener_ is already null and root_, clock_ and
  // log_ exist when server_ is constructed; server_ is also destroyed first.
  TCPServer server_;
};

}  // namespace tessamon::testing
