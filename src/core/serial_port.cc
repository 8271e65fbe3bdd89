/*
 * Opens a serial device as a raw 9600-baud 8N1 line without flow control and hands its descriptor
 * to asio, so received bytes arrive as kCommEventReceive events on the node's io_context while
 * writes go straight to the descriptor. Open configures the terminal, assigns the descriptor to
 * the stream and starts a read loop that re-arms itself after each delivery until an error or
 * Close. A shared alive flag, cleared in the destructor, lets read handlers that complete after
 * destruction return without touching the object. SerialDeviceForPort maps a port number to a
 * device path.
 */
#include "core/serial_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "core/log.h"
#include "core/node.h"

namespace tessamon {

namespace {

class PosixSerialPort : public SerialPort {
 public:
  PosixSerialPort() : stream_(IoContext()), alive_(std::make_shared<bool>(true)) {}
  // The flag is cleared before Close, so the cancelled read, whose handler runs later from the
  // io_context, returns at once instead of using the destroyed object.
  ~PosixSerialPort() override {
    *alive_ = false;
    Close();
  }

  std::error_code Open(const std::string& device) override {
    // Opening again replaces whatever device was open, cancelling its pending read.
    Close();
    // O_NONBLOCK lets open return without waiting for carrier and suits asio's descriptor;
    // O_NOCTTY keeps the device from becoming the controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
      // errno is saved first because the following close may change it; the same holds at the
      // later failure point.
      const int error = errno;
      ::close(fd);
      return {error, std::generic_category()};
    }
    ::cfmakeraw(&tio);
    // Eight data bits, no parity, one stop bit and no hardware handshake; CLOCAL ignores the modem
    // status lines and CREAD enables the receiver.
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // A read completes as soon as one byte is there, with no inter-byte timer.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
      const int error = errno;
      ::close(fd);
      return {error, std::generic_category()};
    }
    std::error_code error;
    stream_.assign(fd, error);
    if (error) {
      ::close(fd);
      return error;
    }
    ReadSome();
    return {};
  }

  void Close() override {
    if (!stream_.is_open()) return;
    std::error_code ignored;
    stream_.cancel(ignored);
    stream_.close(ignored);
  }

  bool IsOpen() const override { return stream_.is_open(); }

  std::error_code Write(std::string_view data) override {
    if (!stream_.is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
    // A handful of bytes at 9600 baud: written at once, waiting only if the driver is full.
    size_t written = 0;
    while (written < data.size()) {
      const ssize_t n = ::write(stream_.native_handle(), data.data() + written, data.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The descriptor is non-blocking, so a full driver buffer gives EAGAIN; the loop sleeps 1
        // ms and retries until every byte is written or another error is returned.
        if (errno == EAGAIN) {
          ::usleep(1000);
          continue;
        }
        return {errno, std::generic_category()};
      }
      written += static_cast<size_t>(n);
    }
    return {};
  }

  void SetDtr(bool on) override {
    // The requested state is stored before the ioctl, so Dtr() and Rts() report it even when the
    // device refuses or the port is closed.
    dtr_ = on;
    SetModemLine(TIOCM_DTR, on, "DTR");
  }
  void SetRts(bool on) override {
    rts_ = on;
    SetModemLine(TIOCM_RTS, on, "RTS");
  }
  bool Dtr() const override { return dtr_; }
  bool Rts() const override { return rts_; }

 private:
  void SetModemLine(int line, bool on, const char* name) {
    if (!stream_.is_open()) return;
    // TIOCMBIS raises the given line and TIOCMBIC drops it; the other modem lines are untouched.
    if (::ioctl(stream_.native_handle(), on ? TIOCMBIS : TIOCMBIC, &line) != 0) {
      LogDebug(std::string("Serial ") + name + " not switched: " + std::strerror(errno));
    }
  }

  void ReadSome() {
    stream_.async_read_some(
        asio::buffer(buffer_), [this, alive = alive_](const std::error_code& error, size_t n) {
          if (!*alive) return;
          if (error) {
            // EIO: the far side of a pseudo-terminal or a USB adapter went away.
            if (error != asio::error::operation_aborted && stream_.is_open()) {
              LogDebug("Serial read ended: " + error.message());
            }
            return;
          }
          // Copied out so buffer_ can take the next read while the handler still uses the text.
          const std::string data(buffer_.data(), n);
          Deliver(kCommEventReceive, data);
          // Deliver runs outside code that may close or destroy the port, so both are checked
          // before the next read is armed; after an error no further read is armed.
          if (*alive && stream_.is_open()) ReadSome();
        });
  }

  asio::posix::stream_descriptor stream_;
  std::shared_ptr<bool> alive_;
  std::array<char, 4096> buffer_{};
  bool dtr_ = false;
  bool rts_ = false;
};

}  // namespace

std::unique_ptr<SerialPort> CreateSerialPort() { return std::make_unique<PosixSerialPort>(); }

std::string SerialDeviceForPort(int port_number, std::string_view configured_device) {
  if (!configured_device.empty()) return std::string(configured_device);
  // Port 1 gives /dev/ttyS0, port 2 /dev/ttyS1.
  return "/dev/ttyS" + std::to_string(port_number - 1);
}

}  // namespace tessamon
