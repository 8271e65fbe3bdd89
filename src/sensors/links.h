// The receiver link (the sensor's serial port, or a TCP connection to a serial-to-network bridge
// when "SerialIP" contains a ".") and the transmitter link, with their connect timers: the links
// half of CommAndTimer.
//
// Waiting for a TCP connection is an explicit state: an open attempt that has to wait returns at
// once and reports its result through `done` when the socket connects or the connect timer gives
// up, while every other handler keeps running.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/serial_port.h"
#include "core/tcp.h"

namespace tessamon {

inline constexpr int kConnectTickMs = 2000;
inline constexpr int kMaxConnectTries = 5;

// Factories for the link devices, replaceable in tests; nullptr restores the platform's.
using SerialPortFactory = std::function<std::unique_ptr<SerialPort>()>;
using TcpClientFactory = std::function<std::unique_ptr<TcpClient>()>;
void SetSerialPortFactory(SerialPortFactory factory);
void SetTcpClientFactory(TcpClientFactory factory);

// The number a socket state is logged with: 0 closed, 6 connecting, 7 connected, 9 error.
int SocketStateNumber(SocketState state);

using OpenDone = std::function<void(bool opened)>;

// One attempt to open the receiver link. Serial ports and an already connected socket report at
// once; a TCP connection reports when it connects or after at most 5 fresh attempts.
void OpenCommPort(const std::string& port, OpenDone done = {});
// One attempt to open the transmitter link ("TxSerialIP", "TxSerialPort").
void OpenTxCommPort(const std::string& port, OpenDone done = {});
// Opens the receiver link with up to two attempts (start-up).
void InitCommPort(const std::string& port, OpenDone done = {});
// Closes the receiver serial port (a port text with ":" names the socket instead).
void CloseCommPort(const std::string& port);
// Opens whichever configured link did not open at start-up; `done` runs when both are settled.
void InitW800(std::function<void()> done = {});
// Runs `next` once no InitCommPort of the receiver is in progress (at once when none is).
void WhenReceiverLinkSettled(std::function<void()> next);

// Writes text on the receiver link (socket or serial port).
void SendCommData(std::string_view text);
// The two mode bytes of start-up: 240 and 44 when "Mode" is 1, else 240 and 41; sent only when
// the receiver link opened.
void SendModeBytes();

// The receiver link's state as set at start-up.
bool ReceiverOpen();
bool TransmitterOpen();
bool ReceiverIsTcp();
int ConnectTries();
int ConnectTries2();

// The receiver serial port's RTS line: the node's BSC output. Reads the state last set (the
// line is raised when the port is configured), so it stays consistent on devices that refuse
// modem-line calls.
bool ReceiverRtsEnabled();
void SetReceiverRts(bool on);
// The receiver serial port's DTR line, driven by the ranging cycle.
void SetReceiverDtr(bool on);
bool ReceiverDtr();

// Releases the links and connect timers (shutdown); no close event is raised.
void UnloadCommAndTimer();

}  // namespace tessamon
