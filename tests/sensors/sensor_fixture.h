// A clean sensor subsystem for each test: a fresh install root, a manual clock, default settings,
// empty dictionaries and buffers, fake or real link devices as the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/ini_access.h"
#include "config/settings_record.h"
#include "core/log.h"
#include "core/monitor.h"
#include "core/node.h"
#include "core/serial_port.h"
#include "core/tcp.h"
#include "sensors/sensors.h"
#include "support/test_support.h"

namespace tessamon::testing {

// A serial port that records what the node does with it; the test plays the sensor side.
class FakeSerialPort : public SerialPort {
 public:
  std::error_code Open(const std::string& device) override {
    device_ = device;
    ++opens_;
    if (fail_open_) return std::make_error_code(std::errc::no_such_file_or_directory);
    open_ = true;
    return {};
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  std::error_code Write(std::string_view data) override {
    if (!open_) return std::make_error_code(std::errc::bad_file_descriptor);
    written_ += data;
    return {};
  }
  void SetDtr(bool on) override {
    dtr_ = on;
    dtr_changes_.push_back(on);
  }
  void SetRts(bool on) override { rts_ = on; }
  bool Dtr() const override { return dtr_; }
  bool Rts() const override { return rts_; }

  void Receive(std::string_view data, int code = kCommEventReceive) {
    Deliver(code, std::string(data));
  }

  bool fail_open_ = false;
  bool open_ = false;
  bool dtr_ = false;
  bool rts_ = false;
  int opens_ = 0;
  std::string device_;
  std::string written_;
  std::vector<bool> dtr_changes_;
};

// A TCP client whose peer the test plays: it accepts, refuses, drops and sends at will.
class FakeTcpClient : public TcpClient {
 public:
  void Connect(const std::string& host, uint16_t port) override {
    host_ = host;
    port_ = port;
    ++connects_;
    state_ = SocketState::kConnecting;
  }
  void Close() override { state_ = SocketState::kClosed; }
  std::error_code Send(std::string_view data) override {
    if (state_ != SocketState::kConnected) return std::make_error_code(std::errc::not_connected);
    sent_ += data;
    return {};
  }
  SocketState State() const override { return state_; }

  void Accept() {
    state_ = SocketState::kConnected;
    if (on_connect) on_connect();
  }
  void Refuse() {
    state_ = SocketState::kError;
    if (on_error) on_error(111, "Connection refused");
  }
  void Drop() {
    state_ = SocketState::kClosed;
    if (on_close) on_close();
  }
  void Data(const std::string& data) {
    if (on_data) on_data(data);
  }

  SocketState state_ = SocketState::kClosed;
  std::string host_;
  uint16_t port_ = 0;
  int connects_ = 0;
  std::string sent_;
};

class SensorTest : public ::testing::Test {
 protected:
  SensorTest() {
    SetDebugLog(true);  // the debug lines are part of what the tests check
    InitIniCache();
    Settings() = SettingsRecord{};
    Settings().max_distance = 100;
    Settings().ranging_interval = 1000;
    SetExiting(false);
    GetEchoWindow().Unload();
    GetEchoWindow().SetOpenStatus("");
    InitSensors();
  }

  ~SensorTest() override {
    UnloadCommAndTimer();
    SetSerialPortFactory(nullptr);
    SetTcpClientFactory(nullptr);
    SetChangePublisher(nullptr);
    SetScriptQueueHook(nullptr);
    SetTrayBlinkHook(nullptr);
    GetSettingsHooks() = SettingsHooks{};
    ResetSensorDictionaries();
    ResetRangingReadings();
    ResetCommBuffer();
    SetExiting(false);
    SetDebugLog(false);
    InitIniCache();
  }

  // Every serial port the node creates, in creation order (receiver first).
  void UseFakeSerialPorts() {
    SetSerialPortFactory([this] {
      auto port = std::make_unique<FakeSerialPort>();
      serial_ports_.push_back(port.get());
      return port;
    });
  }
  void UseFakeSockets() {
    SetTcpClientFactory([this] {
      auto socket = std::make_unique<FakeTcpClient>();
      sockets_.push_back(socket.get());
      return socket;
    });
  }

  // The normal (not debug) log lines, in order.
  std::vector<std::string> NodeLog() const {
    std::vector<std::string> lines;
    for (const LoggedLine& line : log_.lines()) {
      if (line.name == kAppName) lines.push_back(line.message);
    }
    return lines;
  }

  ManualClock& clock() { return clock_scope_.clock(); }
  void Advance(int ms) { clock().Advance(Milliseconds(ms)); }

  TempInstallRoot root_;
  ManualClockScope clock_scope_;
  LogRecorder log_;
  std::vector<FakeSerialPort*> serial_ports_;
  std::vector<FakeTcpClient*> sockets_;
};

}  // namespace tessamon::testing
