/*
 * Runs a small HTTP server on a fixed pool of connection slots, each slot driven by its own clock
 * timers. The listener hands each accepted connection to ConnectionRequest, which picks a slot by
 * scanning downward and routes the connection's events through a generation check. Arriving data
 * is queued per slot, and a short server timer drains the queue in ProcessRequestQueue: it parses
 * each packet, waits for POST bodies, checks access and dispatches by path to Response. Each
 * connection gets one answer, sent through HandOver or in chunks through BeginBinaryTransfer and
 * PumpTransfer; a completed send with no transfer running closes the connection.
 */
#include "web/tcp_server.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "config/ini_access.h"
#include "config/settings.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/node.h"
#include "core/paths.h"
#include "web/debug_log.h"
#include "web/status_page.h"

namespace tessamon {

namespace {

// Delay between the first packet and the processing run; packets arriving within it are already
// queued when the run starts.
constexpr Milliseconds kServerDelay{5};
// Longest wait for a POST body; when it passes, the request is served with whatever body arrived.
constexpr Milliseconds kPostWait{5000};
// How long a chunk waits for its send-complete event before the binary timer sends the next chunk
// anyway.
constexpr Milliseconds kChunkWait{5000};
// Delay after the last chunk or a not-found header before the binary timer closes the connection.
constexpr Milliseconds kAfterLastChunk{50};

// Gets the last four characters of the path, so ".jpeg" arrives as "jpeg" and is not matched.
bool IsBinaryExtension(std::string_view extension) {
  return extension == ".jpg" || extension == ".gif" || extension == ".png" || extension == ".wmz" ||
         extension == ".pdf";
}

}  // namespace

// Per-connection state; a slot is reused for many connections, and ConnectionRequest resets every
// field except the timers and the generation.
struct TCPServer::Slot {
  std::shared_ptr<TcpConnection> connection;
  // Counts the connections the slot has held, so that late events of an old one are ignored.
  uint64_t generation = 0;
  // Raw packets in arrival order, not yet parsed or fed to a body.
  std::deque<std::string> pending;
  // Bytes received over the whole connection, checked against kMaxSlotBytes.
  uint64_t received = 0;
  std::unique_ptr<Timer> server_timer;
  std::unique_ptr<Timer> post_timer;
  std::unique_ptr<Timer> binary_timer;
  bool transfer_mark = false;  // "1" while a binary transfer runs
  // Set by a send-complete event or the binary timer; PumpTransfer sends the next chunk only while
  // it is set.
  bool send_done = false;
  // The connection has had its answer; it carries no second one.
  bool answered = false;
  // Guards against re-entry, since HandOver, EndTransfer and EndBodyWait can lead back into
  // ProcessRequestQueue during a run.
  bool in_queue_run = false;
  Phase phase = Phase::kIdle;
  std::unique_ptr<Request> body_request;   // awaiting the rest of its body
  std::unique_ptr<Request> ready_request;  // body wait over, to be served next
  std::string transfer_path;
  uint64_t transfer_length = 0;
  // Bytes already handed to the connection; the transfer ends when this reaches transfer_length.
  uint64_t transfer_offset = 0;
  std::string chunk;
  // True when chunk has been read but not yet sent.
  bool chunk_ready = false;
  // The 50 ms close after a transfer found data still unsent and granted one chunk wait.
  bool lingering = false;
};

// alive_ points back at this server; connection handlers keep weak copies, which expire when the
// server is destroyed.
TCPServer::TCPServer(ListenerFactory listener_factory)
    : listener_factory_(std::move(listener_factory)),
      login_(ConfiguredLogin()),
      alive_(std::make_shared<TCPServer*>(this)) {}

TCPServer::~TCPServer() { Unload(); }

// Index 0 holds a null placeholder so slots are numbered 1 to kSlots; any other number, and every
// number before Load or after Unload, gives nullptr.
TCPServer::Slot* TCPServer::SlotAt(int slot) {
  if (slot < 1 || slot >= static_cast<int>(slots_.size())) return nullptr;
  return slots_[slot].get();
}

const TCPServer::Slot* TCPServer::SlotAt(int slot) const {
  if (slot < 1 || slot >= static_cast<int>(slots_.size())) return nullptr;
  return slots_[slot].get();
}

uint16_t TCPServer::LocalPort() const { return listener_ ? listener_->LocalPort() : 0; }

// Returns 0, never a valid slot, when no slot holds the connection.
int TCPServer::SlotOf(const TcpConnection* connection) const {
  for (int i = 1; i < static_cast<int>(slots_.size()); ++i) {
    if (slots_[i]->connection.get() == connection) return i;
  }
  return 0;
}

bool TCPServer::SlotConnected(int slot) const {
  const Slot* s = SlotAt(slot);
  return s && s->connection && s->connection->State() == SocketState::kConnected;
}

void TCPServer::Load(std::string_view address) {
  // A second load starts from scratch rather than leaking the first pool's connections.
  if (!slots_.empty() || listener_) Unload();
  listen_address_ = address;
  port_ = 0;
  try {
    // Missing setting falls back to "8027"; surrounding quotes are removed before the number is
    // read.
    port_text_ = RemoveQuotes(GetIniSetting(kSettingsSection, "ServerPort", "8027", kSettingsFile));
    double port = LeadingNumber(port_text_);
    // An empty or below-1 port leaves port_ at 0, with no pool and no listener; above 65535 throws
    // and is only logged.
    if (!port_text_.empty() && port >= 1) {
      if (port > 65535) throw std::out_of_range("port number out of range");
      port_ = static_cast<uint16_t>(port);
      CreatePool();
      if (!listening_) StartListening();
      open_count_ = 0;
      // TakeSlot decrements before looking, so the first connection lands in slot kSlots - 1 when
      // kSlots is above 1.
      scan_position_ = kSlots;
    }
  } catch (const std::exception& error) {
    LogWebDebug("Server Form_Load on Port " + port_text_, &error);
  }
  // The data folder is created even when port setup failed.
  CreateFolders(GetPaths().data + "/Tessamon/");
}

void TCPServer::CreatePool() {
  slots_.clear();
  slots_.push_back(nullptr);
  for (int i = 1; i <= kSlots; ++i) {
    auto slot = std::make_unique<Slot>();
    slot->server_timer = GetClock().CreateTimer();
    slot->post_timer = GetClock().CreateTimer();
    slot->binary_timer = GetClock().CreateTimer();
    // Handlers capture the slot number, not the slot, and look it up again, so a timer firing
    // after Unload finds nothing and returns.
    slot->server_timer->SetHandler([this, i] { ServerTimer(i); });
    slot->post_timer->SetHandler([this, i] { PostTimer(i); });
    slot->binary_timer->SetHandler([this, i] { TCPBinarySendTimer(i); });
    slots_.push_back(std::move(slot));
  }
}

void TCPServer::StartListening() {
  if (port_ == 0) return;
  // The listener is created once and reused; a later call only listens again.
  if (!listener_) {
    listener_ = listener_factory_ ? listener_factory_() : CreateTcpListener();
    listener_->on_accept = [this](std::shared_ptr<TcpConnection> connection) {
      ConnectionRequest(std::move(connection));
    };
  }
  std::error_code error = listener_->Listen(port_, listen_address_);
  listening_ = !error;
  // listening_ stays false after a failure, so socket_Close retries StartListening on each later
  // close.
  if (error) throw std::runtime_error(error.message());
}

void TCPServer::Unload() {
  for (auto& slot : slots_) {
    if (!slot) continue;
    // A failing Close is ignored so that every slot is still released.
    try {
      if (slot->connection && slot->connection->State() != SocketState::kClosed) {
        slot->connection->Close();
      }
    } catch (...) {
    }
    slot->connection.reset();
  }
  slots_.clear();
  try {
    if (listener_) listener_->Close();
  } catch (...) {
  }
  listener_.reset();
  listening_ = false;
  open_count_ = 0;
  scan_position_ = kSlots;
}

// ---- Accepting ----

void TCPServer::ConnectionRequest(std::shared_ptr<TcpConnection> connection) {
  // Only numbers connections for the overflow log line.
  ++request_id_;
  try {
    // Before Load or after Unload, a connection is closed at once.
    if (slots_.empty()) {
      connection->Close();
      return;
    }
    int number = TakeSlot(request_id_);
    Slot& slot = *slots_[number];
    // Whatever the slot's last connection left behind belongs to that connection.
    slot.pending.clear();
    slot.server_timer->Stop();
    slot.post_timer->Stop();
    slot.binary_timer->Stop();
    slot.received = 0;
    slot.transfer_mark = false;
    slot.send_done = false;
    slot.answered = false;
    slot.lingering = false;
    slot.phase = Phase::kIdle;
    slot.body_request.reset();
    slot.ready_request.reset();
    slot.chunk.clear();
    slot.chunk_ready = false;

    slot.connection = connection;
    // Incremented before the handlers are installed; each handler keeps this value, and a later
    // connection in the slot makes it stale.
    uint64_t generation = ++slot.generation;
    ++open_count_;

    std::weak_ptr<TCPServer*> alive = alive_;
    // Runs `event` on the server only while this connection still holds the slot.
    auto current = [alive, number, generation](auto&& event) {
      std::shared_ptr<TCPServer*> server = alive.lock();
      if (!server) return;
      Slot* s = (*server)->SlotAt(number);
      if (!s || !s->connection || s->generation != generation) return;
      event(**server);
    };
    // Each event is dropped if the server is gone, the slot has no connection or the generation no
    // longer matches.
    connection->on_data = [current, number](const std::string& data) {
      current([&](TCPServer& server) { server.DataArrival(number, data); });
    };
    connection->on_send_complete = [current, number] {
      current([&](TCPServer& server) { server.SendComplete(number); });
    };
    connection->on_close = [current, number] {
      current([&](TCPServer& server) { server.socket_Close(number); });
    };
    connection->on_error = [current, number](int, const std::string&) {
      current([&](TCPServer& server) { server.SocketError(number); });
    };
  } catch (const std::exception& error) {
    LogWebDebug("socket_ConnectionRequest ", &error);
  }
}

// Scans downward, wrapping from 1 to kSlots, and takes the first slot with no connection or with a
// connection in error or closed state, which is closed first.
int TCPServer::TakeSlot(uint64_t request_id) {
  if (--scan_position_ < 1) scan_position_ = kSlots;
  int wraps = 0;
  for (;;) {
    Slot& slot = *slots_[scan_position_];
    if (!slot.connection) return scan_position_;
    SocketState state = slot.connection->State();
    if (state == SocketState::kError || state == SocketState::kClosed) {
      socket_Close(scan_position_);
      return scan_position_;
    }
    if (--scan_position_ >= 1) continue;
    scan_position_ = kSlots;
    // After two full rounds, every slot is closed; the loop then goes on and finds slot kSlots
    // empty on its next look.
    if (++wraps < 2) continue;
    // No slot came free in two rounds: the whole pool is emptied at once.
    for (int i = 1; i <= kSlots; ++i) socket_Close(i);
    LogWebDebug("ConnectionRequests exceeds concurrent allocation for socket " +
                std::to_string(scan_position_) + " RequestID=" + std::to_string(request_id) +
                ", Sockets Defined=" + std::to_string(kSlots) +
                ", Sockets Open=" + std::to_string(open_count_));
  }
}

// ---- Receiving and processing ----

void TCPServer::DataArrival(int number, std::string data) {
  try {
    Slot* slot = SlotAt(number);
    if (!slot) return;
    slot->received += data.size();
    // Counted across all packets of the connection; past the limit, the connection is closed and
    // every queued packet is dropped.
    if (slot->received > kMaxSlotBytes) {
      socket_Close(number);
      slot->pending.clear();
      return;
    }
    slot->pending.push_back(std::move(data));
    if (slot->phase == Phase::kAwaitingBody) {
      // The waiting POST takes every packet; no second processing run starts.
      if (FeedPostBody(*slot)) EndBodyWait(number);
      return;
    }
    // Started only when idle, so later packets within the delay join the same run instead of
    // restarting it.
    if (!slot->server_timer->Enabled()) slot->server_timer->Start(kServerDelay);
  } catch (const std::exception& error) {
    LogWebDebug("socket_DataArrival ", &error);
  }
}

void TCPServer::ServerTimer(int number) {
  Slot* slot = SlotAt(number);
  if (!slot) return;
  slot->server_timer->Stop();
  ProcessRequestQueue(number);
}

void TCPServer::ProcessRequestQueue(int number) {
  Slot* slot = SlotAt(number);
  // A nested call made from inside a run returns at once, and the outer loop goes on.
  if (!slot || slot->in_queue_run) return;
  slot->in_queue_run = true;
  // Waiting steps (POST body, binary transfer) leave the loop and resume it when they end.
  while (slot->phase == Phase::kIdle) {
    try {
      // A request whose body wait has ended is served before any new packet is parsed.
      std::unique_ptr<Request> request = std::move(slot->ready_request);
      if (!request) {
        if (slot->pending.empty()) break;
        std::string packet = std::move(slot->pending.front());
        slot->pending.pop_front();
        request = std::make_unique<Request>();
        request->set_remoteip(slot->connection ? slot->connection->RemoteAddress() : "");
        request->ParsePage(packet);
        // Any method beginning with "POS" waits for its body before it is served.
        if (request->Method().starts_with("POS")) {
          slot->body_request = std::move(request);
          slot->phase = Phase::kAwaitingBody;
          slot->post_timer->Start(kPostWait);
          // With the body incomplete, the phase now ends the loop; DataArrival feeds later packets
          // and EndBodyWait resumes processing.
          if (!FeedPostBody(*slot)) continue;
          slot->post_timer->Stop();
          slot->phase = Phase::kIdle;
          request = std::move(slot->body_request);
        }
      }
      Serve(number, *request);
    } catch (const std::exception& error) {
      LogFailure("ProcessRequestQueue ", error);
    }
  }
  slot->in_queue_run = false;
}

// Returns true at once if the body is complete; otherwise appends every queued packet to the body.
bool TCPServer::FeedPostBody(Slot& slot) {
  Request& request = *slot.body_request;
  if (request.PostDataComplete()) return true;
  while (!slot.pending.empty()) {
    request.AddPostData(slot.pending.front());
    slot.pending.pop_front();
  }
  return request.PostDataComplete();
}

// Reached both when the body completes and when kPostWait passes; the phase check turns a second
// call into a no-op.
void TCPServer::EndBodyWait(int number) {
  Slot* slot = SlotAt(number);
  if (!slot || slot->phase != Phase::kAwaitingBody) return;
  slot->post_timer->Stop();
  slot->ready_request = std::move(slot->body_request);
  slot->phase = Phase::kIdle;
  ProcessRequestQueue(number);
}

void TCPServer::PostTimer(int number) {
  Slot* slot = SlotAt(number);
  if (!slot) return;
  slot->post_timer->Stop();
  EndBodyWait(number);
}

void TCPServer::Serve(int number, Request& request) {
  request.FlushRequest();
  Response response(*this);
  response.set_Index(number);

  // Lowercased with slashes turned to backslashes: "/Help" becomes "\help", which is what the
  // comparisons below expect.
  std::string path = ReplaceAll(ToLower(request.page()), "/", "\\");
  // "/a.gif" gives ".gif"; a path of four characters or fewer is compared whole.
  std::string extension = path.size() > 4 ? path.substr(path.size() - 4) : path;

  Slot* slot = SlotAt(number);
  std::string remote = slot && slot->connection ? slot->connection->RemoteAddress() : "";
  std::string local = slot && slot->connection ? slot->connection->LocalAddress() : "";
  // A refused request gets the login challenge, and the connection's one answer is used up by it.
  if (!AccessAllowed(remote, local, request.ServerVariables("Authorization"), login_)) {
    response.Authenticate(number);
    return;
  }

  if (IsBinaryExtension(extension)) {
    response.SendBinaryFile(path, number);
  } else if (extension == ".css") {
    response.SendTextFile(path, number);
  } else if (path.starts_with("\\statu")) {
    std::string page =
        status_page_ ? status_page_(request, response) : StatusPage(request, response);
    response.SendTextString(page, number);
  } else if (path == "\\help") {
    response.SendTextString(HelpPage(), number);
  }
  // Anything else gets no answer: the connection stays open until the client closes it or the
  // pool reclaims it.
}

std::string TCPServer::HelpPage() const {
  std::string name(kAppName);
  // File named after kAppName inside Help below the HTML folder.
  std::string path = ResolvePath(GetPaths().html, "Help/" + name + "/" + name + ".htm");
  std::optional<std::string> text = FileExists(path) ? ReadWholeFile(path) : std::nullopt;
  // A missing or unreadable file gives a short text that names the path looked for.
  if (!text) return "Sorry, Help from " + path + " is not available";
  // The page's pictures then resolve below /help/ and are served as binary files.
  return IReplaceAll(*text, name + "_files", "help/" + name + "/" + name + "_files");
}

// ---- Answers ----

void TCPServer::HandOver(int number, std::string answer) {
  Slot* slot = SlotAt(number);
  if (!slot) return;
  // With the mark cleared, the send-complete event of this answer closes the connection.
  slot->transfer_mark = false;
  // An answer for a slot that is no longer connected is dropped, and the slot is released.
  if (!SlotConnected(number)) {
    socket_Close(number);
    return;
  }
  // Only the first answer of a connection is sent; later ones are dropped.
  if (slot->answered) return;
  slot->answered = true;
  slot->connection->Send(answer);
}

void TCPServer::BeginBinaryTransfer(int number, std::string header, std::string path,
                                    uint64_t length) {
  Slot* slot = SlotAt(number);
  if (!slot) return;
  if (!SlotConnected(number)) {
    socket_Close(number);
    return;
  }
  if (slot->answered) return;
  slot->answered = true;
  // Header only, as for the not-found case; the binary timer then closes the connection after
  // kAfterLastChunk.
  if (path.empty()) {
    slot->transfer_mark = false;
    slot->connection->Send(header);
    slot->binary_timer->Start(kAfterLastChunk);
    return;
  }
  // The transferring phase stops the queue loop until EndTransfer resumes it.
  slot->phase = Phase::kTransferring;
  slot->transfer_mark = true;
  slot->connection->Send(header);
  slot->transfer_path = std::move(path);
  slot->transfer_length = length;
  slot->transfer_offset = 0;
  slot->chunk.clear();
  slot->chunk_ready = false;
  // The first chunk goes out without waiting for the header.
  slot->send_done = true;
  PumpTransfer(number);
}

// Each round reads one chunk of at most kChunkSize bytes and sends it once send_done is set; 2.5 ×
// kChunkSize bytes go out as three chunks, the last of half size.
void TCPServer::PumpTransfer(int number) {
  Slot* slot = SlotAt(number);
  if (!slot) return;
  try {
    while (slot->phase == Phase::kTransferring) {
      if (!SlotConnected(number)) {
        EndTransfer(number, true);
        return;
      }
      // A zero-length file ends here on the first round, right after the header.
      if (slot->transfer_offset >= slot->transfer_length) {
        EndTransfer(number, false);
        return;
      }
      if (!slot->chunk_ready) {
        size_t size = static_cast<size_t>(
            std::min<uint64_t>(kChunkSize, slot->transfer_length - slot->transfer_offset));
        std::optional<std::string> chunk =
            ReadChunk(slot->transfer_path, slot->transfer_offset, size);
        // A read that fails or returns nothing before the announced length throws, which ends with
        // the connection closed.
        if (!chunk || chunk->empty()) throw std::runtime_error("file shorter than announced");
        slot->chunk = std::move(*chunk);
        slot->chunk_ready = true;
        // Restarted for every chunk; if no send-complete event arrives within kChunkWait, the
        // timer sends it anyway.
        slot->binary_timer->Start(kChunkWait);
      }
      // The send-complete event of the previous chunk, or the timer, resumes the transfer.
      if (!slot->send_done) return;
      slot->send_done = false;
      slot->chunk_ready = false;
      slot->transfer_offset += slot->chunk.size();
      slot->connection->Send(slot->chunk);
    }
  } catch (const std::exception& error) {
    LogWebDebug("TCPServer_SendBinaryFile " + slot->transfer_path, &error);
    // The client was promised more bytes than it can get: the connection cannot be completed.
    socket_Close(number);
  }
}

// A normal end starts the close delay, while a lost connection closes at once; either way the
// queue loop left at the transfer's start resumes.
void TCPServer::EndTransfer(int number, bool connection_gone) {
  Slot* slot = SlotAt(number);
  if (!slot) return;
  slot->phase = Phase::kIdle;
  slot->transfer_mark = false;
  slot->chunk.clear();
  slot->chunk_ready = false;
  if (connection_gone) {
    slot->binary_timer->Stop();
    // A socket in its error state is still held: close it now.
    if (slot->connection) socket_Close(number);
  } else {
    slot->binary_timer->Start(kAfterLastChunk);
  }
  ProcessRequestQueue(number);
}

// ---- Completion, errors and closing ----

void TCPServer::SendComplete(int number) {
  try {
    Slot* slot = SlotAt(number);
    if (!slot) return;
    slot->binary_timer->Stop();
    slot->send_done = true;
    // Outside a transfer, a completed send means the single answer is out, so the connection is
    // closed.
    if (!slot->transfer_mark) {
      SocketCloseInternal(number);
    } else {
      PumpTransfer(number);
    }
  } catch (const std::exception& error) {
    LogWebDebug("Socket_SendComplete", &error);
  }
}

// An error is handled like a completed send: it closes outside a transfer, or lets PumpTransfer
// find the connection gone.
void TCPServer::SocketError(int number) { SendComplete(number); }

// Fires after the last chunk or a header-only answer, or when a chunk's send-complete event is
// late.
void TCPServer::TCPBinarySendTimer(int number) {
  try {
    Slot* slot = SlotAt(number);
    if (!slot) return;
    if (!slot->transfer_mark) {
      // Closing drops data not yet written: give the last chunk one more wait to go out.
      if (!slot->send_done && !slot->lingering && SlotConnected(number)) {
        slot->lingering = true;
        slot->binary_timer->Start(kChunkWait);
        return;
      }
      // The second firing, or a completed or lost send, closes through SendComplete.
      SendComplete(number);
      return;
    }
    // During a transfer the timer stands in for the missing send-complete event.
    slot->binary_timer->Stop();
    slot->send_done = true;
    PumpTransfer(number);
  } catch (const std::exception& error) {
    LogWebDebug("TCPBinarySendTimer_Timer", &error);
  }
}

void TCPServer::socket_Close(int number) {
  try {
    Slot* slot = SlotAt(number);
    if (!slot) return;
    if (slot->connection) {
      // Clamped so that closing an already closed count never goes below 0.
      open_count_ = std::max(0, open_count_ - 1);
      // The slot no longer holds the connection, so the generation check drops every event that
      // Close itself raises.
      std::shared_ptr<TcpConnection> connection = std::move(slot->connection);
      connection->Close();
    }
    // Drops only the oldest queued packet; any others stay and restart the server timer below.
    if (!slot->pending.empty()) slot->pending.pop_front();
    // A body or a transfer for a connection that is gone can never complete.
    if (slot->phase == Phase::kAwaitingBody) {
      slot->post_timer->Stop();
      slot->body_request.reset();
      slot->phase = Phase::kIdle;
    } else if (slot->phase == Phase::kTransferring) {
      slot->binary_timer->Stop();
      slot->transfer_mark = false;
      slot->chunk.clear();
      slot->chunk_ready = false;
      slot->phase = Phase::kIdle;
    }
    if (!slot->pending.empty() && !slot->in_queue_run && !slot->server_timer->Enabled()) {
      slot->server_timer->Start(kServerDelay);
    }
    // Retries listening if an earlier Listen failed; a new failure is logged.
    if (!listening_) StartListening();
  } catch (const std::exception& error) {
    LogWebDebug("socket_Close ", &error);
  }
}

TCPServer& GetTCPServer() {
  // One server for the process, built on the first call.
  static TCPServer server;
  return server;
}

}  // namespace tessamon
