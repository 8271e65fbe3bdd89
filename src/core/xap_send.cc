/*
 * Collects every outgoing xAP message through SendXap and hands it to a transport function that
 * the transport installs with SetXapTransport. A uid is resolved against the node UID before the
 * message is stored. Until XapReady() reports true and a transport is installed, messages wait in
 * a bounded queue. The first send after that flushes the queue in order, then sends the new
 * message. Items are encoded as one string, with NUL between items and SOH between key and value.
 */
#include "core/xap_send.h"

#include <deque>

#include "core/log.h"
#include "core/node.h"

namespace tessamon {

namespace {

XapTransportSend transport;
std::string node_uid = "FF.0067:00";
std::deque<OutgoingXap> pre_start_queue;

}  // namespace

std::string XapItems(std::initializer_list<std::pair<std::string_view, std::string_view>> items) {
  std::string out;
  for (const auto& [key, value] : items) AppendXapItem(out, key, value);
  return out;
}

void AppendXapItem(std::string& items, std::string_view key, std::string_view value) {
  // The separator goes only between items: {("a","1"),("b","2")} gives a, SOH, 1, NUL, b, SOH, 2.
  if (!items.empty()) items.push_back(kXapItemSeparator);
  items.append(key);
  items.push_back(kXapKeySeparator);
  items.append(value);
}

void SetXapTransport(XapTransportSend send) { transport = std::move(send); }

void SetNodeUid(std::string uid) { node_uid = std::move(uid); }
const std::string& NodeUid() { return node_uid; }

// With node "FF.0067:00", uid "12" gives "FF.0067:12", an empty uid gives the node UID, and "A1B"
// stays "A1B". A node shorter than two characters leaves just the uid.
std::string ResolveUid(std::string_view uid, std::string_view node) {
  if (uid.empty()) return std::string(node);
  if (uid.size() == 2) {
    std::string resolved(node.substr(0, node.size() >= 2 ? node.size() - 2 : 0));
    return resolved + std::string(uid);
  }
  return std::string(uid);
}

void SendXap(std::string_view target, std::string_view msg_class, std::string_view section,
             std::string_view data, std::string_view sub_address, std::string_view uid,
             std::string_view target_sub_address) {
  try {
    OutgoingXap message{std::string(target),      std::string(msg_class),
                        std::string(section),     std::string(data),
                        ResolveUid(uid, node_uid), std::string(sub_address),
                        std::string(target_sub_address)};
    // At the limit, the oldest message is dropped before the new one is appended, so the queue
    // never exceeds kPreStartQueueLimit.
    if (!XapReady() || !transport) {
      // Held back until the transport is up; a node that never gets a port keeps only the newest.
      if (pre_start_queue.size() >= kPreStartQueueLimit) pre_start_queue.pop_front();
      pre_start_queue.push_back(std::move(message));
      return;
    }
    // Queued messages go out first, oldest first, so the order of SendXap calls is kept.
    while (!pre_start_queue.empty()) {
      const OutgoingXap queued = std::move(pre_start_queue.front());
      pre_start_queue.pop_front();
      transport(queued);
    }
    transport(message);
  } catch (const std::exception&) {
    // An exception from building or sending is logged with the message data and does not reach the
    // caller.
    WriteLogLine(kAppName, "SendXap  " + std::string(data));
  }
}

size_t PendingXapCount() { return pre_start_queue.size(); }

// The node UID is left as it was.
void ResetXapSend() {
  pre_start_queue.clear();
  transport = nullptr;
}

}  // namespace tessamon
