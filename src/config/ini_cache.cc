#include "config/ini_cache.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config/ini_tool.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

namespace tessamon {
namespace {

struct CacheEntry {
  std::string name;  // file name in lower case, without the folder
  SystemTime time;   // modification time of the file as last recorded
  IniTool tool;
  bool changed = false;  // written since the last flush
};

// Entry 0 stands for no file: lookups that fail return it, so reads give their defaults and
// writes collect there until a flush tries (and fails) to save them.
CacheEntry Placeholder() {
  CacheEntry entry;
  entry.name = "xap_ini_file";
  entry.time = ParseDateTime("2000-01-01 00:00:00").value_or(SystemTime{});
  return entry;
}

std::vector<CacheEntry>& Cache() {
  static std::vector<CacheEntry> cache;
  if (cache.empty()) cache.push_back(Placeholder());
  return cache;
}

}  // namespace

void InitIniCache() {
  std::vector<CacheEntry>& cache = Cache();
  cache.clear();
  cache.push_back(Placeholder());
}

size_t IniCacheSize() { return Cache().size(); }

size_t FindIniFile(std::string_view file, bool keep_contents) {
  const std::string name(file.empty() ? kDefaultIniFile : file);
  std::string path = GetPaths().config + "/" + name;
  try {
    path = ConfigFile(name);
    if (!FileExists(path) && !WriteWholeFile(path, "")) {
      throw std::runtime_error("file could not be created");
    }
    const std::optional<SystemTime> time = ModificationTime(path);
    if (!time) throw std::runtime_error("modification time unknown");

    std::vector<CacheEntry>& cache = Cache();
    const std::string key = ToLower(name);
    for (size_t i = 0; i < cache.size(); ++i) {
      CacheEntry& entry = cache[i];
      if (entry.name != key) continue;
      if (*time > entry.time) {
        if (!keep_contents) {
          // Load into a fresh store so that a file that cannot be read keeps the old contents.
          IniTool fresh;
          if (!fresh.Load(path)) throw std::runtime_error("file could not be read");
          entry.tool = std::move(fresh);
        }
        entry.time = *time;
      }
      return i;
    }

    CacheEntry entry;
    entry.name = key;
    entry.time = *time;
    if (!entry.tool.Load(path)) throw std::runtime_error("file could not be read");
    cache.push_back(std::move(entry));
    return cache.size() - 1;
  } catch (const std::exception& error) {
    LogFailure("FindIniFile " + path, error);
    return 0;
  }
}

std::string GetIniSetting(std::string_view group, std::string_view key,
                          std::string_view default_value, std::string_view file) {
  try {
    const size_t index = FindIniFile(file, false);
    return Cache()[index].tool.Read(group, key, default_value);
  } catch (const std::exception& error) {
    LogFailure("GetIniSetting ", error);
    return {};
  }
}

void SaveIniSetting(std::string_view group, std::string_view key, std::string_view value,
                    std::string_view file) {
  try {
    CacheEntry& entry = Cache()[FindIniFile(file, true)];
    entry.tool.WriteKey(group, key, value);
    entry.changed = true;
  } catch (const std::exception& error) {
    LogFailure("SaveIniSetting ", error);
  }
}

std::string GetINISection(std::string_view group, std::string_view file) {
  try {
    const IniTool& tool = Cache()[FindIniFile(file, false)].tool;
    const std::vector<std::string> keys = tool.Keys(group);
    if (keys.size() == 1 && keys.front().empty()) return {};
    std::string section;
    for (const std::string& key : keys) {
      if (!section.empty()) section.push_back('\0');
      section.append(key).append("=").append(tool.Read(group, key, ""));
    }
    return section;
  } catch (const std::exception& error) {
    LogFailure("GetINISection " + std::string(group), error);
    return {};
  }
}

void ClearINISection(std::string_view group, std::string_view file) {
  try {
    Cache()[FindIniFile(file, false)].tool.RemoveSection(group);
  } catch (const std::exception& error) {
    LogFailure("ClearINISection ", error);
  }
}

void FlushIniCache() {
  try {
    for (CacheEntry& entry : Cache()) {
      if (!entry.changed) continue;
      // The flag clears even when the save fails: it is retried only after the next write.
      entry.tool.Save();
      entry.changed = false;
    }
  } catch (const std::exception& error) {
    LogFailure("FlushIniCache", error);
  }
}

}  // namespace tessamon
