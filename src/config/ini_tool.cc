/*
 * Keeps an INI file in memory as a case-insensitive map of sections and section-qualified keys,
 * and writes it back sorted. Each section or key is an Entry in entries_, kept in the order added,
 * whose text holds the key followed by the value. slots_ is an open-addressing table with linear
 * probing; each slot holds an entry index plus one, and 0 marks an empty slot. Its size is a power
 * of two, kept at least twice the live entries. Erased entries stay in entries_ as dead until
 * Compact drops them and rebuilds slots_; Load fills the store, Read and WriteKey work on it, and
 * Save needs the path that Load sets.
 */
#include "config/ini_tool.h"

#include <algorithm>
#include <bit>
#include <string>
#include <utility>

#include "core/file_system.h"
#include "core/log.h"
#include "core/text.h"

namespace tessamon {
namespace {

// Process-wide and off by default; gates the log of lines without '=' in Load and of each failure
// in Save.
bool reporting_enabled = false;

// Limits checked by Save only; a longer section or key name fails the whole save before any file
// is touched.
constexpr size_t kMaxSectionName = 100;
constexpr size_t kMaxKeyName = 255;

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// FNV-1a over the ASCII lower-cased bytes, so that names differing only in case collide.
uint64_t HashBytes(uint64_t hash, std::string_view text) {
  for (unsigned char c : text) {
    // Only ASCII capitals are folded: "Key" and "KEY" hash alike, while other bytes hash as they
    // are.
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + ('a' - 'A'));
    hash = (hash ^ c) * kFnvPrime;
  }
  return hash;
}

// Hash of `first` alone, or of `first` + separator + `second` without building that text.
uint64_t HashKey(std::string_view first, std::string_view second, bool composite) {
  uint64_t hash = HashBytes(kFnvOffset, first);
  if (composite) {
    hash = (hash ^ static_cast<unsigned char>(kIniSeparator)) * kFnvPrime;
    hash = HashBytes(hash, second);
  }
  return hash;
}

size_t SlotOf(uint64_t hash, size_t mask) {
  // The xor-shift folds bits 29 and up into the low bits that the mask keeps; the mask is capacity
  // minus one, so capacity must be a power of two.
  return static_cast<size_t>(hash ^ (hash >> 29)) & mask;
}

}  // namespace

void SetIniReportingEnabled(bool enabled) { reporting_enabled = enabled; }
bool IniReportingEnabled() { return reporting_enabled; }

IniTool::IniTool() = default;
IniTool::~IniTool() = default;
IniTool::IniTool(IniTool&&) noexcept = default;
IniTool& IniTool::operator=(IniTool&&) noexcept = default;

// Returns the index in entries_ or -1. Probing from the home slot ends at an empty slot, which
// exists because Append keeps the table at most half full; hash and key length are compared before
// the case-insensitive text.
int64_t IniTool::Find(std::string_view first, std::string_view second, bool composite,
                      uint64_t hash) const {
  if (slots_.empty()) return -1;
  const size_t mask = slots_.size() - 1;
  const size_t key_length = composite ? first.size() + 1 + second.size() : first.size();
  for (size_t slot = SlotOf(hash, mask);; slot = (slot + 1) & mask) {
    const uint32_t occupant = slots_[slot];
    if (occupant == 0) return -1;
    const Entry& entry = entries_[occupant - 1];
    if (entry.hash != hash || entry.key_length != key_length) continue;
    const std::string_view key = entry.Key();
    if (!composite) {
      if (IEquals(key, first)) return occupant - 1;
      continue;
    }
    // Checking the separator position tells section "ab" with key "c" from section "a" with key
    // "bc": same length, but only one has the separator at index 2.
    if (key[first.size()] == kIniSeparator && IEquals(key.substr(0, first.size()), first) &&
        IEquals(key.substr(first.size() + 1), second)) {
      return occupant - 1;
    }
  }
}

void IniTool::Append(std::string_view first, std::string_view second, bool composite, uint64_t hash,
                     std::string_view value, bool section) {
  // Grows before adding so live entries stay at most half the slots: with 8 live in 16 slots, (8 +
  // 1) * 2 = 18 > 16 doubles the table to 32.
  if ((live_count_ + 1) * 2 > slots_.size()) Rehash(std::max<size_t>(16, slots_.size() * 2));
  Entry entry;
  const size_t key_length = composite ? first.size() + 1 + second.size() : first.size();
  entry.text.reserve(key_length + value.size());
  entry.text.append(first);
  if (composite) {
    entry.text.push_back(kIniSeparator);
    entry.text.append(second);
  }
  entry.text.append(value);
  entry.key_length = static_cast<uint32_t>(key_length);
  const size_t separator = entry.Key().find(kIniSeparator);
  // Save splits section from key name at this position and skips entries with none.
  entry.separator =
      separator == std::string_view::npos ? kNoSeparator : static_cast<uint32_t>(separator);
  entry.hash = hash;
  entry.section = section;
  entry.live = true;
  entries_.push_back(std::move(entry));
  ++live_count_;

  const size_t mask = slots_.size() - 1;
  size_t slot = SlotOf(hash, mask);
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<uint32_t>(entries_.size());
}

void IniTool::Erase(size_t index) {
  const size_t mask = slots_.size() - 1;
  // The index must name a live entry; its slot is found by probing from its home.
  size_t hole = SlotOf(entries_[index].hash, mask);
  while (slots_[hole] != index + 1) hole = (hole + 1) & mask;
  // Backward-shift deletion keeps every probe chain unbroken without tombstones.
  for (size_t next = (hole + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
    const size_t home = SlotOf(entries_[slots_[next] - 1].hash, mask);
    // The entry at next may stay only if its home lies cyclically within (hole, next]; otherwise
    // it moves back into the hole. With mask 15, hole 14 and next 1, a home of 15 stays while a
    // home of 13 moves.
    const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (stays) continue;
    slots_[hole] = slots_[next];
    hole = next;
  }
  slots_[hole] = 0;

  Entry& entry = entries_[index];
  entry.live = false;
  // The entry stays in entries_ so the indices held in slots_ remain valid; swapping with an empty
  // string frees its text.
  std::string().swap(entry.text);
  entry.key_length = 0;
  --live_count_;
  const size_t dead = entries_.size() - live_count_;
  // Compacts only when dead entries exceed both 64 and the live count, e.g. 101 dead beside 100
  // live.
  if (dead > 64 && dead > live_count_) Compact();
}

void IniTool::Reserve(size_t entries) {
  entries_.reserve(entries);
  // At least twice the entries, at least 16, rounded up to a power of two: 10,001 entries ask for
  // 32,768 slots. The table never shrinks here.
  const size_t wanted = std::bit_ceil(std::max<size_t>(16, entries * 2));
  if (wanted > slots_.size()) Rehash(wanted);
}

void IniTool::Rehash(size_t capacity) {
  slots_.assign(capacity, 0);
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].live) continue;
    size_t slot = SlotOf(entries_[i].hash, mask);
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<uint32_t>(i + 1);
  }
}

void IniTool::Compact() {
  // erase_if keeps the live entries in their order, so Headers and Keys still list them as first
  // added.
  std::erase_if(entries_, [](const Entry& entry) { return !entry.live; });
  Rehash(std::bit_ceil(std::max<size_t>(16, live_count_ * 2)));
}

bool IniTool::Load(const std::string& path) {
  // Cleared first, so a read failure leaves the tool empty; a missing file gives an empty store,
  // true, and keeps the path for Save.
  Clear();
  path_ = path;
  if (!FileExists(path)) return true;
  const std::optional<std::string> content = ReadWholeFile(path);
  if (!content) return false;
  const std::string_view text(*content);
  Reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);

  std::string_view section;  // the unnamed section until the first section line
  size_t position = 0;
  while (position < text.size()) {
    const size_t end = text.find('\n', position);
    std::string_view line = text.substr(
        position, end == std::string_view::npos ? std::string_view::npos : end - position);
    position = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimSpaces(line);
    if (line.empty() || line.front() == ';') continue;

    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // The name inside the brackets is not trimmed: "[ A ]" gives section " A ".
      section = line.substr(1, line.size() - 2);
      const uint64_t hash = HashKey(section, {}, false);
      // A repeated header adds no entry but makes the keys after it go under that section again.
      if (Find(section, {}, false, hash) < 0) Append(section, {}, false, hash, section, true);
      continue;
    }

    // Split at the first '=', with no trimming around it: "a = b=c" gives name "a " and value "
    // b=c".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      if (reporting_enabled) {
        std::string message = " Equal sign not found on line ";
        message.append(line).append(", file ").append(path);
        LogEvent("IniTool", message);
      }
      continue;
    }
    const std::string_view name = line.substr(0, equals);
    const uint64_t hash = HashKey(section, name, true);
    // The first occurrence of a key wins; later duplicates in the file are dropped.
    if (Find(section, name, true, hash) < 0) {
      Append(section, name, true, hash, line.substr(equals + 1), false);
    }
  }
  return true;
}

std::string IniTool::Read(std::string_view header, std::string_view key,
                          std::string_view default_value) const {
  const int64_t index = Find(header, key, true, HashKey(header, key, true));
  if (index < 0) return std::string(default_value);
  const std::string_view value = entries_[index].Value();
  // An empty stored value also yields the default.
  return std::string(value.empty() ? default_value : value);
}

void IniTool::WriteKey(std::string_view header, std::string_view key, std::string_view new_value) {
  const uint64_t section_hash = HashKey(header, {}, false);
  if (Find(header, {}, false, section_hash) < 0) {
    Append(header, {}, false, section_hash, header, true);
  }
  const uint64_t hash = HashKey(header, key, true);
  const int64_t index = Find(header, key, true, hash);
  if (index >= 0) {
    Entry& entry = entries_[index];
    // The value is replaced after the existing key text, so the key keeps the case it was first
    // stored with.
    entry.text.resize(entry.key_length);
    entry.text.append(new_value);
    return;
  }
  Append(header, key, true, hash, new_value, false);
}

void IniTool::RemoveKey(std::string_view header, std::string_view key) {
  const int64_t index = Find(header, key, true, HashKey(header, key, true));
  if (index >= 0) Erase(static_cast<size_t>(index));
}

void IniTool::RemoveSection(std::string_view header) {
  // Keys returns a separate vector, so erasing, even with a Compact, does not disturb the loop;
  // its empty placeholder name is skipped. The section entry itself stays, and Headers still lists
  // it.
  for (const std::string& key : Keys(header)) {
    if (!key.empty()) RemoveKey(header, key);
  }
}

std::vector<std::string> IniTool::Headers() const {
  std::vector<std::string> headers;
  for (const Entry& entry : entries_) {
    if (entry.live && entry.section) headers.emplace_back(entry.Key());
  }
  return headers;
}

std::vector<std::string> IniTool::Keys(std::string_view header) const {
  std::vector<std::string> keys;
  for (const Entry& entry : entries_) {
    if (!entry.live || entry.section) continue;
    const std::string_view key = entry.Key();
    // Matches the section case-insensitively and needs the separator right after its name.
    if (key.size() <= header.size() || key[header.size()] != kIniSeparator ||
        !IEquals(key.substr(0, header.size()), header)) {
      continue;
    }
    const std::string_view name = key.substr(header.size() + 1);
    if (TrimSpaces(name).empty()) continue;
    keys.emplace_back(name);
  }
  // With no keys the result is one empty string, not an empty vector.
  if (keys.empty()) keys.emplace_back();
  return keys;
}

void IniTool::Clear() {
  entries_.clear();
  slots_.clear();
  live_count_ = 0;
}

bool IniTool::Save() const {
  auto fail = [this](std::string_view reason) {
    if (reporting_enabled) LogFailure("IniTool Save " + path_, reason);
    return false;
  };
  if (path_.empty()) return fail("no file loaded");

  struct Row {
    std::string upper_section;
    std::string_view key;
    const Entry* entry;
  };
  std::vector<Row> rows;
  rows.reserve(live_count_);
  std::string_view previous_section;
  std::string previous_upper;
  for (const Entry& entry : entries_) {
    // Section entries and entries without a separator are not written, so a section with no keys
    // gets no header.
    if (!entry.live || entry.section || entry.separator == kNoSeparator) continue;
    const std::string_view key = entry.Key();
    const std::string_view section = key.substr(0, entry.separator);
    const std::string_view name = key.substr(entry.separator + 1);
    if (section.size() > kMaxSectionName) return fail("section name too long");
    if (name.size() > kMaxKeyName) return fail("key name too long");
    // The upper-case name is recomputed only when the section text differs from the previous
    // entry's, as between runs of keys loaded from one section.
    if (rows.empty() || section != previous_section) {
      previous_section = section;
      previous_upper = ToUpper(section);
    }
    rows.push_back(Row{previous_upper, name, &entry});
  }
  // Sections compare by their upper-case bytes, keys case-insensitively, and keys equal but for
  // case by their exact bytes, so the order is total; "[Group1]" and "[GROUP1]" merge under one
  // "[GROUP1]" header.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (const int order = a.upper_section.compare(b.upper_section); order != 0) return order < 0;
    if (const int order = ICompare(a.key, b.key); order != 0) return order < 0;
    return a.key < b.key;
  });

  std::string content;
  size_t size = 0;
  // Estimate: key and value text, section name, and 8 bytes for brackets, '=' and line ends.
  for (const Row& row : rows) size += row.entry->text.size() + row.upper_section.size() + 8;
  content.reserve(size);
  std::string_view current;
  for (const Row& row : rows) {
    // Keys of the unnamed section sort first and are written with no header, because their empty
    // section name equals the initial current.
    if (row.upper_section != current) {
      current = row.upper_section;
      content.append("[").append(current).append("]\r\n");
    }
    content.append(row.key).append("=").append(row.entry->Value()).append("\r\n");
  }

  // A failed backup aborts before the file is written.
  if (FileExists(path_) && !CopyFileOver(path_, path_ + "_bck")) {
    return fail("backup copy failed");
  }
  if (!ReplaceFileAtomically(path_, content)) return fail("file could not be written");
  return true;
}

}  // namespace tessamon
