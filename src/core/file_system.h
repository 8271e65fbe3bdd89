// File-system helpers. Paths are native ("/" separated). Every call is self-contained: files are
// opened for one operation and closed again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace tessamon {

bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
bool CreateFolder(const std::string& path);

std::optional<std::string> ReadWholeFile(const std::string& path);
// Lines without their LF or CR LF ends; nullopt when the file cannot be read.
std::optional<std::vector<std::string>> ReadLines(const std::string& path);
// Creates or replaces the file.
bool WriteWholeFile(const std::string& path, std::string_view content);
// Writes a temporary file in the same folder, flushes it and renames it over `path`, so the
// target is never left truncated.
bool ReplaceFileAtomically(const std::string& path, std::string_view content);
// Appends text (creating the file when missing).
bool AppendToFile(const std::string& path, std::string_view text);
bool CopyFileOver(const std::string& from, const std::string& to);
std::optional<uint64_t> FileLength(const std::string& path);
// Modification time, to the second.
std::optional<SystemTime> ModificationTime(const std::string& path);
// Up to `size` bytes from `offset`; nullopt when the file cannot be read.
std::optional<std::string> ReadChunk(const std::string& path, uint64_t offset, size_t size);

// Resolves `relative` ("/" or "\" separated) below `base`, taking for each component the exact
// spelling when it exists, else an entry that matches without regard to letter case, else the
// spelling given. The result is base + "/" + the resolved components.
std::string ResolvePath(const std::string& base, std::string_view relative);

}  // namespace tessamon
