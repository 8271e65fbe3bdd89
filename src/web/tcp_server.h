// The node's HTTP server: a listening socket, a fixed pool of 25 connection slots, per-slot queues
// of received packets, and the timers that drive processing, the POST body wait and paced binary
// transfers. Every connection carries one request and one answer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/tcp.h"
#include "web/auth.h"
#include "web/request.h"
#include "web/response.h"

namespace tessamon {

class TCPServer {
 public:
  static constexpr int kSlots = 25;
  // Data one connection may send, and a POST body may hold; beyond it the slot is closed.
  static constexpr uint64_t kMaxSlotBytes = 1024 * 1024;
  static constexpr size_t kChunkSize = 1000;

  using ListenerFactory = std::function<std::unique_ptr<TcpListener>()>;
  using PageFunction = std::function<std::string(const Request&, Response&)>;

  // `listener_factory` empty: real sockets on the node's io_context.
  explicit TCPServer(ListenerFactory listener_factory = {});
  ~TCPServer();
  TCPServer(const TCPServer&) = delete;
  TCPServer& operator=(const TCPServer&) = delete;

  // Start-up: reads "ServerPort" (quotes removed; empty text or 0 means no server) and listens on
  // `address`.
  void Load(std::string_view address = "0.0.0.0");
  // Shutdown: closes every socket and drops the pool.
  void Unload();

  bool Listening() const { return listening_; }
  uint16_t LocalPort() const;
  const std::string& PortText() const { return port_text_; }
  int OpenCount() const { return open_count_; }
  int ScanPosition() const { return scan_position_; }
  // The slot a connection was given, 0 when it holds none.
  int SlotOf(const TcpConnection* connection) const;

  // The page answered for paths beginning with "/statu".
  void SetStatusPage(PageFunction page) { status_page_ = std::move(page); }
  // Where the access check finds the login.
  void SetLogin(LoginSource login) { login_ = std::move(login); }

  std::string HelpPage() const;

  // ---- Used by Response ----
  // Hands a complete text answer to the slot; the slot closes once it has been sent.
  void HandOver(int slot, std::string answer);
  // Sends `header`, then the file at `path` (empty: no body) in paced chunks of kChunkSize.
  void BeginBinaryTransfer(int slot, std::string header, std::string path, uint64_t length);
  bool SlotConnected(int slot) const;

 private:
  struct Slot;
  enum class Phase { kIdle, kAwaitingBody, kTransferring };

  Slot* SlotAt(int slot);
  const Slot* SlotAt(int slot) const;
  void CreatePool();
  void StartListening();

  // Socket events.
  void ConnectionRequest(std::shared_ptr<TcpConnection> connection);
  int TakeSlot(uint64_t request_id);
  void DataArrival(int slot, std::string data);
  void SendComplete(int slot);
  void SocketError(int slot);
  void socket_Close(int slot);
  void SocketCloseInternal(int slot) { socket_Close(slot); }

  // Timer events.
  void ServerTimer(int slot);
  void PostTimer(int slot);
  void TCPBinarySendTimer(int slot);

  void ProcessRequestQueue(int slot);
  // Moves queued packets into the awaited POST body; true once the body is complete.
  bool FeedPostBody(Slot& slot);
  void EndBodyWait(int slot);
  void Serve(int slot, Request& request);
  void PumpTransfer(int slot);
  void EndTransfer(int slot, bool connection_gone);
  void ResumeQueue(int slot);

  ListenerFactory listener_factory_;
  std::unique_ptr<TcpListener> listener_;
  std::string listen_address_ = "0.0.0.0";
  uint16_t port_ = 0;
  std::string port_text_;
  bool listening_ = false;
  // slots_[0] stands for the listening socket and stays unused.
  std::vector<std::unique_ptr<Slot>> slots_;
  int scan_position_ = kSlots;
  int open_count_ = 0;
  uint64_t request_id_ = 0;
  PageFunction status_page_;
  LoginSource login_;
  // Lets socket callbacks that outlive the server find out that it is gone.
  std::shared_ptr<TCPServer*> alive_;
};

// The server of the process.
TCPServer& GetTCPServer();

}  // namespace tessamon
