// Messages of interest: xAP messages of other devices that the user chose to follow. A filter
// names a source and a class; a message matching one replaces the values kept under the filter's
// tag, and may hand the tag to the script queue. Filters and values live in "Tessamon.ini".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/text.h"

namespace tessamon {

class W800Device;
class XapMessage;

inline constexpr std::string_view kInterestFile = "Tessamon.ini";
inline constexpr std::string_view kFilterSection = "Received";
inline constexpr std::string_view kDevicesSection = "Devices";
inline constexpr std::string_view kDeviceMessagesSection = "Device Messages";

// Text keys compared without regard to ASCII case, iterated in insertion order; a key keeps the
// spelling it was first added with. Entries are only added, or all removed at once. Small maps
// (a message's items) are searched in place; larger ones get a hash index.
template <typename Value>
class OrderedIMap {
 public:
  using Entry = std::pair<std::string, Value>;
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  // The value under `key`; valid until the next Add or Clear.
  Value* Find(std::string_view key) {
    size_t i = IndexOf(key);
    return i == kNone ? nullptr : &entries_[i].second;
  }
  const Value* Find(std::string_view key) const {
    size_t i = IndexOf(key);
    return i == kNone ? nullptr : &entries_[i].second;
  }
  bool Contains(std::string_view key) const { return IndexOf(key) != kNone; }
  // False (and nothing changes) when the key is present.
  bool Add(std::string_view key, Value value) {
    if (Contains(key)) return false;
    entries_.emplace_back(std::string(key), std::move(value));
    if (!index_.empty()) {
      index_.emplace(entries_.back().first, entries_.size() - 1);
    } else if (entries_.size() > kScanLimit) {
      for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    }
    return true;
  }
  void Clear() {
    index_.clear();
    entries_.clear();
  }
  void Reserve(size_t count) { entries_.reserve(count); }
  size_t Size() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static constexpr size_t kScanLimit = 16;
  size_t IndexOf(std::string_view key) const {
    if (!index_.empty()) {
      auto it = index_.find(key);
      return it == index_.end() ? kNone : it->second;
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (IEquals(entries_[i].first, key)) return i;
    }
    return kNone;
  }

  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t, IHash, IEqual> index_;
};

// One followed device.
struct DeviceClass {
  std::string Tag;
  // Set when the entry stands for one of the node's own sensors; not owned.
  W800Device* Link = nullptr;
  SystemTime LastChange{};
  int64_t Sequence = 0;
  // The item values of the last message under their full keys (block + "." + key), and the same
  // keys in the same order: the i-th key belongs to the i-th value.
  OrderedIMap<std::string> MessageList;
  std::vector<std::string> MessageKeyList;
};

// source + "~" + class -> tag + ";" + event ("1" or empty).
OrderedIMap<std::string>& FilterDictionary();
// tag -> the device followed under it.
OrderedIMap<std::shared_ptr<DeviceClass>>& DeviceDictionary();

// 2000-01-01 00:00:00: the last change of an entry that never received a message.
SystemTime NeverChanged();
// 1899-12-30 00:00:00: the last change of an entry made for one of the node's own sensors.
SystemTime ZeroDate();

// The number given to the latest update; 0 at start, never stored.
int64_t InterestSequence();
// Empties both dictionaries and restarts the sequence (tests).
void ResetInterest();

void InitFilterDictionary();
void InitDeviceDictionary();
// Updates the entry that the message's source and class select, if any.
void UpdateMessageOfInterest(const XapMessage& message);
// Rebuilds the filters from a submitted setup page: rows 0..n of fields "Source", "Class",
// "FilterTag", "FilterEvent" followed by the row number. `field` gives a submitted value.
void SaveFilterSettings(const std::function<std::string(std::string_view name)>& field);
// Stores every entry in "Devices" and "Device Messages" and flushes the INI cache.
void SaveDeviceDictionary();

}  // namespace tessamon
