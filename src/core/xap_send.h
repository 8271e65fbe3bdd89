// The general send routine: every part of the node sends its xAP messages through SendXap. It
// fills in the node's UID and holds messages back until the transport is ready.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tessamon {

// Items of an outgoing message travel as one text: items separated by NUL, key and value
// separated by the first SOH of an item.
inline constexpr char kXapItemSeparator = '\0';
inline constexpr char kXapKeySeparator = '\x01';

// Builds an item list from key/value pairs.
std::string XapItems(std::initializer_list<std::pair<std::string_view, std::string_view>> items);
void AppendXapItem(std::string& items, std::string_view key, std::string_view value);

// The arguments of one send, the UID already resolved.
struct OutgoingXap {
  std::string target;
  std::string msg_class;
  std::string section;
  std::string data;
  std::string uid;
  std::string sub_address;
  std::string target_sub_address;
};

// The transport's send, installed by the xAP transport once it exists.
using XapTransportSend = std::function<void(const OutgoingXap&)>;
void SetXapTransport(XapTransportSend send);

// The node UID that resolves empty and two-character uids ("FF.0067:00" until set).
void SetNodeUid(std::string uid);
const std::string& NodeUid();
// An empty uid gives the node UID; two characters replace its last two; anything else stays.
std::string ResolveUid(std::string_view uid, std::string_view node_uid);

void SendXap(std::string_view target, std::string_view msg_class, std::string_view section,
             std::string_view data, std::string_view sub_address = {}, std::string_view uid = {},
             std::string_view target_sub_address = {});

// The pre-start queue holds at most this many messages; beyond it the oldest go first.
inline constexpr size_t kPreStartQueueLimit = 1000;
size_t PendingXapCount();
// Empties the queue and removes the transport (shutdown and tests).
void ResetXapSend();

}  // namespace tessamon
