/*
 * Manages the receiver link and the transmitter link, each a serial port or a TCP client. Which
 * one is used depends on whether the configured IP setting contains a dot. Opens report through an
 * OpenDone callback, either at once for serial or later from a connect timer or socket event for
 * TCP. Start-up steps are ordered by a shared counter of pending start-up opens and a queue of
 * steps waiting for it to reach zero. All state lives in function-local statics, created lazily
 * and wiped by UnloadCommAndTimer.
 */
#include "sensors/links.h"

#include <cmath>
#include <deque>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "config/ini_access.h"
#include "config/settings_record.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/monitor.h"
#include "core/node.h"
#include "core/text.h"
#include "sensors/links_internal.h"
#include "sensors/ranging.h"

namespace tessamon {
namespace {

// An empty factory means EnsureSerial falls back to CreateSerialPort.
SerialPortFactory& SerialFactory() {
  static SerialPortFactory factory;
  return factory;
}

TcpClientFactory& TcpFactory() {
  static TcpClientFactory factory;
  return factory;
}

// The texts that tell the two links apart in the log.
struct LinkTexts {
  const char* open_failure;  // a failure raised inside an open attempt
  const char* unreachable;   // the connect timer gave up
  const char* socket_error;  // a socket error event
  const char* closed;        // the peer closed the socket
};

// The open-failure text of each link is also used for failures inside settle and retry steps.
constexpr LinkTexts kReceiverTexts{"OpenCommPort ", "Unable to connect to W800 via TCP ",
                                   "W800 Winsock1_Error at State ",
                                   "Receiver IP Connection Closed "};
constexpr LinkTexts kTransmitterTexts{
    "OpenTxCommPort ", "Unable to connect to RFXCOM Xmitter via TCP ",
    "RFXCOM Winsock2_Error at State ", "Transmitter IP Connection Closed "};

// The remote port of a bridge: the port text read as a whole number.
uint16_t BridgePort(const std::string& port) {
  // "8080.6" rounds to 8081, "abc" throws invalid_argument, and "70000" throws out_of_range. The
  // negated range test also rejects NaN.
  if (!IsNumericText(port)) throw std::invalid_argument("Type mismatch");
  double value = RoundHalfEven(LeadingNumber(port));
  if (!(value >= 0 && value <= 65535)) throw std::out_of_range("Invalid port number");
  return static_cast<uint16_t>(value);
}

// One link: a serial port or a TCP client with its connect timer. Open attempts that wait for
// a connection are kept as a stack; a nested attempt (started by a close or error event while
// another waits) is answered before the one it interrupted, as a nested wait would be.
class CommLink {
 public:
  // The timer is only configured here; it starts when a TCP open begins waiting.
  CommLink(bool receiver)
      : receiver_(receiver), texts_(receiver ? kReceiverTexts : kTransmitterTexts) {
    connect_timer_ = GetClock().CreateTimer();
    connect_timer_->SetInterval(Milliseconds(kConnectTickMs));
    connect_timer_->SetHandler([this] { OnConnectTick(); });
  }

  // Handlers are cleared before closing because they capture this; an event raised by Close must
  // not call back into a half-destroyed link.
  ~CommLink() {
    if (socket_) {
      socket_->on_connect = nullptr;
      socket_->on_close = nullptr;
      socket_->on_error = nullptr;
      socket_->on_data = nullptr;
      socket_->Close();
    }
    if (serial_) {
      serial_->SetEventHandler(nullptr);
      serial_->Close();
    }
  }

  // connect_tries_ restarts at each open, so the echo status counts only this attempt. Any
  // exception is logged and answered with done(false) right away.
  void Open(const std::string& port, OpenDone done) {
    try {
      connect_tries_ = 0;
      const SettingsRecord& settings = Settings();
      const std::string& address = receiver_ ? settings.serial_ip : settings.tx_serial_ip;
      if (address.find('.') != std::string::npos) {
        is_tcp_ = true;
        EnsureSocket();
        // An already connected socket is reused without reconnecting.
        if (socket_->State() == SocketState::kConnected) {
          Finish(true, std::move(done));
          return;
        }
        socket_->Close();
        host_ = address;
        // A bad port text throws here, after the close but before the timer starts, so no waiter
        // is left behind.
        remote_port_ = BridgePort(port);
        socket_->Connect(host_, remote_port_);
        connect_timer_->Start(Milliseconds(kConnectTickMs));
        // done is not called here. Settle answers it once the socket connects or the timer gives
        // up.
        waiters_.push_back({port, std::move(done)});
        return;
      }
      is_tcp_ = false;
      double number = RoundHalfEven(LeadingNumber(port));
      // "3.0" opens port 3. Zero, negative or over 32767 throws before any device is touched.
      if (!(number >= 1 && number <= 32767)) throw std::out_of_range("Invalid port number");
      EnsureSerial();
      // An already open port is not reopened and simply reports success through Finish.
      if (!serial_->IsOpen()) {
        int port_number = static_cast<int>(number);
        std::string configured = GetIniSetting(
            "Serial Devices", "COM" + std::to_string(port_number), "", "Tessamon.ini");
        // Both lines are raised on opening; RTS is then the node's BSC output.
        rts_enabled_ = true;
        std::error_code error = serial_->Open(SerialDeviceForPort(port_number, configured));
        if (error) throw std::system_error(error);
        serial_->SetRts(true);
        serial_->SetDtr(true);
      }
      Finish(serial_->IsOpen(), std::move(done));
    } catch (const std::exception& error) {
      LogFailure(texts_.open_failure + port, error);
      if (done) done(false);
    }
  }

  // The flag, not is_tcp_, picks which transport closes, and any exception is swallowed.
  void Close(bool socket) {
    try {
      if (socket) {
        if (socket_) socket_->Close();
      } else if (serial_) {
        serial_->Close();
      }
    } catch (...) {
    }
  }

  // Throws system_error: not_connected when no socket exists, bad_file_descriptor when no serial
  // port exists.
  void Send(std::string_view text) {
    std::error_code error;
    if (is_tcp_) {
      error = socket_ ? socket_->Send(text) : std::make_error_code(std::errc::not_connected);
    } else {
      error = serial_ ? serial_->Write(text) : std::make_error_code(std::errc::bad_file_descriptor);
    }
    if (error) throw std::system_error(error);
  }

  bool IsTcp() const { return is_tcp_; }
  int ConnectTries() const { return connect_tries_; }
  bool RtsEnabled() const { return rts_enabled_; }
  // The value is recorded even while the port is closed, but the next serial open sets it true
  // again.
  void SetRts(bool on) {
    rts_enabled_ = on;
    if (serial_ && serial_->IsOpen()) serial_->SetRts(on);
  }
  void SetDtr(bool on) {
    if (serial_ && serial_->IsOpen()) serial_->SetDtr(on);
  }
  bool Dtr() const { return serial_ && serial_->IsOpen() && serial_->Dtr(); }
  bool Waiting() const { return !waiters_.empty(); }

 private:
  struct Waiter {
    std::string port;
    OpenDone done;
  };

  // The socket is created once and kept across opens; its handlers stay bound to this link.
  void EnsureSocket() {
    if (socket_) return;
    TcpClientFactory& factory = TcpFactory();
    socket_ = factory ? factory() : CreateTcpClient();
    socket_->on_connect = [this] { OnConnect(); };
    socket_->on_close = [this] { OnClose(); };
    socket_->on_error = [this](int code, const std::string& description) {
      OnError(code, description);
    };
    socket_->on_data = [this](const std::string& data) { OnSocketData(data); };
  }

  void EnsureSerial() {
    if (serial_) return;
    SerialPortFactory& factory = SerialFactory();
    serial_ = factory ? factory() : CreateSerialPort();
    serial_->SetEventHandler([this](int code, const std::string& data) {
      // Whatever arrives on the transmitter link is read and dropped.
      if (receiver_) ProcessCommData(data, code);
    });
  }

  // Only the receiver updates the echo window, for example "Port Open / 3 tries".
  void Finish(bool opened, OpenDone done) {
    if (receiver_) {
      GetEchoWindow().SetOpenStatus(opened
                                        ? "Port Open / " + std::to_string(connect_tries_) + " tries"
                                        : "Port Not Connected");
    }
    if (done) done(opened);
  }

  // Answers the waiting attempts once the socket connected or the timer gave up; the latest
  // attempt first.
  void Settle() {
    // A done callback can start another open whose events call Settle again. The guard keeps that
    // inner call from running its own loop, and the outer loop then answers the new waiter too.
    if (settling_) return;
    settling_ = true;
    while (!waiters_.empty()) {
      bool connected = socket_ && socket_->State() == SocketState::kConnected;
      // While the timer still runs and no connection exists, waiters are left for a later tick.
      if (!connected && connect_timer_->Enabled()) break;
      // Back first: the latest attempt is answered before the one it interrupted.
      Waiter waiter = std::move(waiters_.back());
      waiters_.pop_back();
      // Runs inside a socket or timer handler: nothing may escape into the event loop.
      try {
        if (!connected) LogEvent(kAppName, texts_.unreachable + waiter.port);
        Finish(connected, std::move(waiter.done));
      } catch (const std::exception& error) {
        LogFailure(texts_.open_failure + waiter.port, error);
      }
    }
    settling_ = false;
  }

  // Each tick counts a try. The tick that finds the socket connected, or the count past
  // kMaxConnectTries, stops the timer, and Settle then answers the waiters true or false. Any
  // other tick closes the socket and starts a fresh connect.
  void OnConnectTick() {
    ++connect_tries_;
    if ((socket_ && socket_->State() == SocketState::kConnected) ||
        connect_tries_ > kMaxConnectTries) {
      connect_timer_->Stop();
    } else if (socket_) {
      try {
        socket_->Close();
        socket_->Connect(host_, remote_port_);
      } catch (const std::exception& error) {
        LogFailure(texts_.open_failure + std::to_string(remote_port_), error);
      }
    }
    Settle();
  }

  // Stopping the timer first lets Settle answer every waiter with success.
  void OnConnect() {
    connect_timer_->Stop();
    Settle();
  }

  // The port the link reopens with after a close or an error.
  std::string ReopenPort() const {
    // The raw setting text is used, not the number form that start-up passes.
    return receiver_ ? Settings().serial_port : Settings().tx_serial_port;
  }

  // No done is passed, so a reopen result shows only in the echo status and the log.
  void Reopen() {
    if (receiver_) {
      OpenCommPort(ReopenPort());
    } else {
      OpenTxCommPort(ReopenPort());
    }
  }

  // No reopen during exit, since closing sockets at shutdown raises this event too.
  void OnClose() {
    if (Exiting()) return;
    LogEvent(kAppName, texts_.closed + std::to_string(SocketStateNumber(socket_->State())));
    Reopen();
  }

  void OnError(int code, const std::string& description) {
    if (Exiting()) return;
    LogEvent(kAppName, texts_.socket_error + std::to_string(SocketStateNumber(socket_->State())) +
                           ", " + std::to_string(code) + " " + description);
    // A failed connection attempt while an open waits is retried by the connect timer; reopening
    // here would restart the count at every refusal and never give up.
    if (Waiting()) {
      Settle();
      return;
    }
    Reopen();
  }

  // Exceptions from parsing are logged here, so none escapes into the socket handler.
  void OnSocketData(const std::string& data) {
    if (!receiver_) return;
    try {
      ProcessCommData(data, kCommEventReceive);
    } catch (const std::exception& error) {
      LogFailure("Winsock1_DataArrival ", error);
    }
  }

  const bool receiver_;
  const LinkTexts texts_;
  std::unique_ptr<SerialPort> serial_;
  std::unique_ptr<TcpClient> socket_;
  std::unique_ptr<Timer> connect_timer_;
  // A stack of opens waiting for a TCP connection, latest at the back.
  std::vector<Waiter> waiters_;
  std::string host_;
  uint16_t remote_port_ = 0;
  int connect_tries_ = 0;
  bool is_tcp_ = false;
  bool rts_enabled_ = false;
  // True while Settle's loop runs; see Settle.
  bool settling_ = false;
};

// The shared link state. receiver_open and transmitter_open hold the result of the start-up opens,
// not the live port state.
struct CommAndTimer {
  std::unique_ptr<CommLink> receiver;
  std::unique_ptr<CommLink> transmitter;
  bool loaded = false;
  bool receiver_open = false;
  bool transmitter_open = false;
  // Start-up steps that must wait for the link openers of start-up to settle.
  int startup_opens = 0;
  std::deque<std::function<void()>> after_opens;
};

CommAndTimer& Comm() {
  static CommAndTimer comm;
  return comm;
}

// Creates the link on first use; the accessors below that only read leave a missing link
// uncreated.
CommLink& Receiver() {
  LoadCommAndTimer();
  if (!Comm().receiver) Comm().receiver = std::make_unique<CommLink>(true);
  return *Comm().receiver;
}

CommLink& Transmitter() {
  LoadCommAndTimer();
  if (!Comm().transmitter) Comm().transmitter = std::make_unique<CommLink>(false);
  return *Comm().transmitter;
}

void BeginStartupOpen() { ++Comm().startup_opens; }

// Draining stops as soon as a step begins a new start-up open. The remaining steps stay queued
// until that open ends, and the count never drops below zero.
void EndStartupOpen() {
  CommAndTimer& comm = Comm();
  if (comm.startup_opens > 0) --comm.startup_opens;
  while (comm.startup_opens == 0 && !comm.after_opens.empty()) {
    std::function<void()> next = std::move(comm.after_opens.front());
    comm.after_opens.pop_front();
    next();
  }
}

// Runs `step` now when no start-up open waits, else after the last one settles.
void AfterStartupOpens(std::function<void()> step) {
  // A step runs at once only when the queue is also empty, so a new step never overtakes queued
  // ones.
  CommAndTimer& comm = Comm();
  if (comm.startup_opens == 0 && comm.after_opens.empty()) {
    step();
  } else {
    comm.after_opens.push_back(std::move(step));
  }
}

// "SerialPort" as a number written back as text ("3.0" opens port 3 as "3").
std::string PortNumberText(const std::string& setting) {
  // "3.0" becomes "3", and "3" stays "3".
  return DoubleText(LeadingNumber(setting));
}

}  // namespace

// Idempotent until UnloadCommAndTimer clears loaded; the debug line appears once per load.
void LoadCommAndTimer() {
  CommAndTimer& comm = Comm();
  if (comm.loaded) return;
  comm.loaded = true;
  LogDebug("Internal Timer Started");
}

void SetSerialPortFactory(SerialPortFactory factory) { SerialFactory() = std::move(factory); }
void SetTcpClientFactory(TcpClientFactory factory) { TcpFactory() = std::move(factory); }

// Fixed codes for the log lines: 0, 6, 7 and 9, with any unlisted state also giving 9.
int SocketStateNumber(SocketState state) {
  switch (state) {
    case SocketState::kClosed:
      return 0;
    case SocketState::kConnecting:
      return 6;
    case SocketState::kConnected:
      return 7;
    case SocketState::kError:
      return 9;
  }
  return 9;
}

void OpenCommPort(const std::string& port, OpenDone done) {
  Receiver().Open(port, std::move(done));
}

void OpenTxCommPort(const std::string& port, OpenDone done) {
  Transmitter().Open(port, std::move(done));
}

namespace {

// Two tries in all: a failed first attempt closes the port and tries again, and a failed second
// reports done(false). Close picks the socket when the port text contains ':'.
void InitCommAttempt(const std::string& port, int attempt, OpenDone done) {
  try {
    OpenCommPort(port, [port, attempt, done](bool opened) {
      try {
        if (opened) {
          LogEvent(kAppName, "Sonar Comm Port " + port + " Opened");
          if (done) done(true);
          return;
        }
        LogEvent(kAppName, "Error Opening Sonar Comm Port number  " + port);
        CloseCommPort(port);
        if (attempt < 2) {
          InitCommAttempt(port, attempt + 1, done);
        } else if (done) {
          done(false);
        }
      } catch (const std::exception& error) {
        LogFailure(" InitCommPort: ", error);
        if (done) done(false);
      }
    });
  } catch (const std::exception& error) {
    LogFailure(" InitCommPort: ", error);
    if (done) done(false);
  }
}

}  // namespace

void InitCommPort(const std::string& port, OpenDone done) {
  InitCommAttempt(port, 1, std::move(done));
}

void CloseCommPort(const std::string& port) {
  if (!Comm().receiver) return;
  // Does nothing when the receiver was never created.
  Comm().receiver->Close(port.find(':') != std::string::npos);
}

// Counted as a start-up open, so queued steps wait until its result is stored in receiver_open.
void OpenReceiverAtStartup(const std::string& port) {
  BeginStartupOpen();
  InitCommPort(port, [](bool opened) {
    Comm().receiver_open = opened;
    EndStartupOpen();
  });
}

void WhenReceiverLinkSettled(std::function<void()> next) { AfterStartupOpens(std::move(next)); }

namespace {

// Returns without counting an open when no transmitter port is set or the transmitter is already
// open.
void OpenTransmitterAtStartup() {
  try {
    const std::string tx_port = Settings().tx_serial_port;
    if (tx_port.empty()) return;
    GetEchoWindow().Load();
    if (Comm().transmitter_open) return;
    BeginStartupOpen();
    OpenTxCommPort(PortNumberText(tx_port), [tx_port](bool opened) {
      Comm().transmitter_open = opened;
      if (opened) LogEvent(kAppName, "Port " + tx_port + " opened for RFXCOM Xmitter");
      EndStartupOpen();
    });
  } catch (const std::exception& error) {
    LogFailure("InitW800 ", error);
  }
}

}  // namespace

// The whole body waits behind pending start-up opens, and the receiver opens before the
// transmitter. Inside the receiver's callback, OpenTransmitterAtStartup begins its open before
// EndStartupOpen ends the receiver's. The count therefore never reaches zero in between, and done
// runs after both. An exception while handling the receiver skips the transmitter.
void InitW800(std::function<void()> done) {
  AfterStartupOpens([] {
    try {
      const std::string port = Settings().serial_port;
      if (!port.empty()) {
        GetEchoWindow().Load();
        if (!Comm().receiver_open) {
          BeginStartupOpen();
          // The transmitter is opened once the receiver's attempt has settled.
          OpenCommPort(PortNumberText(port), [port](bool opened) {
            Comm().receiver_open = opened;
            if (opened) LogEvent(kAppName, "Port " + port + " opened for W800");
            OpenTransmitterAtStartup();
            EndStartupOpen();
          });
          return;
        }
      }
    } catch (const std::exception& error) {
      LogFailure("InitW800 ", error);
      return;
    }
    OpenTransmitterAtStartup();
  });
  // Queued behind the step above, so done sees both open results.
  if (done) AfterStartupOpens(std::move(done));
}

// Send errors are logged, not thrown; calling this creates the receiver link if it is missing.
void SendCommData(std::string_view text) {
  try {
    Receiver().Send(text);
  } catch (const std::exception& error) {
    LogFailure("SendCommData", error);
  }
}

// Deferred until start-up opens settle, and skipped when the receiver failed to open. The second
// byte depends on whether mode is 1.
void SendModeBytes() {
  AfterStartupOpens([] {
    if (!Comm().receiver_open) return;
    std::string bytes = {static_cast<char>(0xF0), Settings().mode == 1 ? ',' : ')'};
    SendCommData(bytes);
  });
}

bool ReceiverOpen() { return Comm().receiver_open; }
bool TransmitterOpen() { return Comm().transmitter_open; }
bool ReceiverIsTcp() { return Comm().receiver && Comm().receiver->IsTcp(); }
int ConnectTries() { return Comm().receiver ? Comm().receiver->ConnectTries() : 0; }
int ConnectTries2() { return Comm().transmitter ? Comm().transmitter->ConnectTries() : 0; }

bool ReceiverRtsEnabled() { return Comm().receiver && Comm().receiver->RtsEnabled(); }
// Unlike the reads beside it, this creates the receiver link if it is missing.
void SetReceiverRts(bool on) { Receiver().SetRts(on); }
void SetReceiverDtr(bool on) {
  if (Comm().receiver) Comm().receiver->SetDtr(on);
}
bool ReceiverDtr() { return Comm().receiver && Comm().receiver->Dtr(); }

// Destroying the links clears their handlers and closes them. Queued start-up steps are dropped
// without running, and the next link access loads again.
void UnloadCommAndTimer() {
  CommAndTimer& comm = Comm();
  comm.receiver.reset();
  comm.transmitter.reset();
  comm.receiver_open = false;
  comm.transmitter_open = false;
  comm.startup_opens = 0;
  comm.after_opens.clear();
  comm.loaded = false;
  StopRangingTimers();
}

}  // namespace tessamon
