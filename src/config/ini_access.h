// Every read and write of an INI file goes through these calls. Files live in the configuration
// folder; writes stay in the cache until FlushIniCache. `file` empty means "settings.ini".
#pragma once

#include <string>
#include <string_view>

namespace tessamon {

std::string GetIniSetting(std::string_view group, std::string_view key,
                          std::string_view default_value, std::string_view file = {});
void SaveIniSetting(std::string_view group, std::string_view key, std::string_view value,
                    std::string_view file = {});
// key=value entries separated by NUL; empty when the section has no keys.
std::string GetINISection(std::string_view group, std::string_view file = {});
void ClearINISection(std::string_view group, std::string_view file = {});
void FlushIniCache();

// Prepares the cache with its placeholder entry 0 (start-up) and empties it (tests).
void InitIniCache();

}  // namespace tessamon
