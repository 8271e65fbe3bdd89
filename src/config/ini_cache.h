// The INI cache behind the calls of config/ini_access.h: one IniTool per INI file, loaded on first
// use, reloaded when the file on disk is newer, written back only by FlushIniCache.
#pragma once

#include <cstddef>
#include <string_view>

#include "config/ini_access.h"

namespace tessamon {

// The file the settings calls use when the caller names none.
inline constexpr std::string_view kDefaultIniFile = "settings.ini";

// Looks a file up in the configuration folder (creating it empty when missing) and returns its
// cache entry; 0, the placeholder, when that fails. `keep_contents` keeps the contents held in
// memory even when the file on disk is newer (used by writes). Exposed for tests.
size_t FindIniFile(std::string_view file, bool keep_contents);
// Number of cache entries, the placeholder included.
size_t IniCacheSize();

}  // namespace tessamon
