// A serial port at 9600 8N1, raw, without flow control.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace tessamon {

// The event code of received data, as the serial control reports it.
inline constexpr int kCommEventReceive = 2;

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  virtual std::error_code Open(const std::string& device) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual std::error_code Write(std::string_view data) = 0;
  // Modem lines. Devices that refuse these calls (pseudo-terminals, some adapters) are tolerated:
  // the refusal only gives a debug line, and Rts() reads the state last set.
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool on) = 0;
  virtual bool Dtr() const = 0;
  virtual bool Rts() const = 0;

  // Every read delivers everything available as one event (code, text).
  using EventHandler = std::function<void(int code, const std::string& data)>;
  void SetEventHandler(EventHandler handler) { on_event_ = std::move(handler); }

 protected:
  void Deliver(int code, const std::string& data) {
    if (on_event_) on_event_(code, data);
  }

 private:
  EventHandler on_event_;
};

// A serial port on the node's io_context.
std::unique_ptr<SerialPort> CreateSerialPort();

// The device for port number n: the configured device when one is given (key "COM<n>" of
// section "Serial Devices" of "Tessamon.ini"), else /dev/ttyS<n-1>.
std::string SerialDeviceForPort(int port_number, std::string_view configured_device);

}  // namespace tessamon
