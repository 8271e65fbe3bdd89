// A map from text keys compared without regard to ASCII case, iterated in insertion order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/text.h"

namespace tessamon {

// Text keys compared without regard to ASCII case, iterated in insertion order; a key keeps the
// spelling it was first added with. Small maps (a message's items) are searched in place; larger
// ones get a hash index.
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
  // Replaces the value of a present key in place, else adds at the end.
  void Set(std::string_view key, Value value) {
    if (Value* present = Find(key)) {
      *present = std::move(value);
    } else {
      Add(key, std::move(value));
    }
  }
  // False when the key was absent. Later entries move up one place.
  bool Remove(std::string_view key) {
    const size_t i = IndexOf(key);
    if (i == kNone) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    if (!index_.empty()) {
      index_.clear();
      for (size_t j = 0; j < entries_.size(); ++j) index_.emplace(entries_[j].first, j);
    }
    return true;
  }
  void Clear() {
    index_.clear();
    entries_.clear();
  }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    keys.reserve(entries_.size());
    for (const auto& entry : entries_) keys.push_back(entry.first);
    return keys;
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

}  // namespace tessamon
