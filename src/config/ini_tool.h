// One INI file in memory, and the INI file format of the node.
//
// The store is an ordered map that keeps insertion order and compares keys without regard to
// letter case. It holds section entries (key = value = the section name as first seen) and key
// entries (key = section + kIniSeparator + key name, value = the value text). Keys written before
// the first section line belong to the unnamed section, which has no section entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessamon {

inline constexpr char kIniSeparator = '\x03';

// Load and Save report bad lines and failed saves only once the script host object exists;
// start-up switches this on when it creates that object. Off until then.
void SetIniReportingEnabled(bool enabled);
bool IniReportingEnabled();

class IniTool {
 public:
  IniTool();
  ~IniTool();
  IniTool(IniTool&&) noexcept;
  IniTool& operator=(IniTool&&) noexcept;
  IniTool(const IniTool&) = delete;
  IniTool& operator=(const IniTool&) = delete;

  // Empties the store, remembers `path` for Save and reads the file. A missing file leaves the
  // store empty. False when the file exists but cannot be read (the store is then empty).
  bool Load(const std::string& path);
  // The value of `key` in section `header`; `default_value` when missing or empty.
  std::string Read(std::string_view header, std::string_view key,
                   std::string_view default_value) const;
  void WriteKey(std::string_view header, std::string_view key, std::string_view new_value);
  void RemoveKey(std::string_view header, std::string_view key);
  // Removes the keys that Keys lists; the section entry itself stays.
  void RemoveSection(std::string_view header);
  // Section names in order of creation; empty when there is none.
  std::vector<std::string> Headers() const;
  // Key names of the section in order of creation, blank names left out. A section without
  // listable keys (or no such section) gives exactly one empty element.
  std::vector<std::string> Keys(std::string_view header) const;
  // Empties the store; the remembered path stays.
  void Clear();
  // Writes the store, sorted, to the remembered path after copying the old file to path + "_bck".
  // False (and logged) on failure; the file on disk is then as it was.
  bool Save() const;

  const std::string& Path() const { return path_; }

 private:
  struct Entry {
    std::string text;     // the entry's key followed by its value
    uint32_t key_length;  // length of the key part of `text`
    uint32_t separator;   // position of the first separator in the key, kNoSeparator if none
    uint64_t hash;        // case-insensitive hash of the key
    bool section;         // a section entry
    bool live;            // false once removed
    std::string_view Key() const { return std::string_view(text).substr(0, key_length); }
    std::string_view Value() const { return std::string_view(text).substr(key_length); }
  };
  static constexpr uint32_t kNoSeparator = UINT32_MAX;

  // Index of the live entry whose key equals `first` (+ separator + `second` when `composite`).
  int64_t Find(std::string_view first, std::string_view second, bool composite,
               uint64_t hash) const;
  void Append(std::string_view first, std::string_view second, bool composite, uint64_t hash,
              std::string_view value, bool section);
  void Erase(size_t index);
  void Reserve(size_t entries);
  void Rehash(size_t capacity);
  void Compact();

  std::string path_;
  std::vector<Entry> entries_;
  // Open-addressing index (linear probing): entry index + 1, 0 for a free slot.
  std::vector<uint32_t> slots_;
  size_t live_count_ = 0;
};

}  // namespace tessamon
