/*
 * POSIX file helpers, each opening, using and closing its file within one call and reporting
 * failure as false or nullopt. Every write goes through WriteAll, which loops over partial writes
 * and retries on EINTR. ReplaceFileAtomically writes a mkstemp sibling, fsyncs it, renames it over
 * the target and then fsyncs the folder. ResolvePath walks a relative path one component at a
 * time. When the exact name is missing, it matches the component against the folder's entries
 * without regard to case.
 */
#include "core/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tessamon {

bool FileExists(const std::string& path) {
  struct stat info;
  // stat follows symlinks. Folders and other non-regular entries count as absent.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateFolder(const std::string& path) {
  // Only the last level is created. EEXIST counts as success only when the existing entry is a
  // folder.
  return ::mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && FolderExists(path));
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  // Only a hard read error fails, so an empty file yields an empty string.
  if (in.bad()) return std::nullopt;
  return content.str();
}

std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
  auto content = ReadWholeFile(path);
  if (!content) return std::nullopt;
  std::vector<std::string> lines;
  size_t start = 0;
  // Example: "a\r\nb\n" gives "a" and "b". A final line feed adds no empty line, but "a\n\nb"
  // keeps the empty middle line. An empty file gives no lines.
  while (start < content->size()) {
    size_t end = content->find('\n', start);
    if (end == std::string::npos) end = content->size();
    size_t line_end = end;
    // Only one CR directly before the LF is stripped; a CR elsewhere stays in the line.
    if (line_end > start && (*content)[line_end - 1] == '\r') --line_end;
    lines.emplace_back(content->substr(start, line_end - start));
    start = end + 1;
  }
  return lines;
}

namespace {

bool WriteAll(int fd, std::string_view content) {
  size_t written = 0;
  // write may accept fewer bytes than asked, so the loop continues from the count already written.
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteWholeFile(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, content);
  // The result of close counts too, so an error reported at close fails the call even after every
  // write succeeded.
  return ::close(fd) == 0 && ok;
}

bool ReplaceFileAtomically(const std::string& path, std::string_view content) {
  // mkstemp replaces the six X's with a unique suffix. The temporary sits in the target's folder,
  // so the rename stays within one file system.
  std::string temp = path + ".tmpXXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  // The data is flushed before the rename so that the new name never refers to unflushed content.
  bool ok = WriteAll(fd, content) && ::fsync(fd) == 0;
  ::fchmod(fd, 0644);
  ok = (::close(fd) == 0) && ok;
  // On any failure the temporary is removed and the target is left as it was.
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  const size_t slash = path.rfind('/');
  // For "a/b.txt" the folder is "a/"; a bare name uses ".". A failed folder sync does not fail the
  // call, because the new file is already in place.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool AppendToFile(const std::string& path, std::string_view text) {
  // O_APPEND makes each write land at the file's current end.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, text);
  return ::close(fd) == 0 && ok;
}

bool CopyFileOver(const std::string& from, const std::string& to) {
  auto content = ReadWholeFile(from);
  if (!content) return false;
  // The whole file passes through memory. An existing target is truncated and keeps its
  // permissions.
  return WriteWholeFile(to, *content);
}

std::optional<uint64_t> FileLength(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

std::optional<SystemTime> ModificationTime(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Unlike FileLength, this also answers for folders. The nanosecond part is dropped.
  return std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
}

std::optional<std::string> ReadChunk(const std::string& path, uint64_t offset, size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string chunk(size, '\0');
  size_t got = 0;
  while (got < size) {
    // pread takes an explicit offset, and a short read continues from offset + got.
    const ssize_t n = ::pread(fd, chunk.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    // Zero means end of file, so a range past the end gives a shorter chunk rather than a failure.
    // For example, offset 90 and size 20 on a 100-byte file give 10 bytes.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  chunk.resize(got);
  return chunk;
}

namespace {

// The entry of `folder` that is spelled `name` without regard to case, or `name` itself.
std::string ResolveComponent(const std::string& folder, const std::string& name) {
  struct stat info;
  const std::string exact = folder + "/" + name;
  // lstat accepts an exactly spelled symlink even when its target is missing.
  if (::lstat(exact.c_str(), &info) == 0) return name;
  // An empty folder means the base was the root, so the entries of "/" are searched.
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) return name;
  std::string found = name;
  while (const dirent* entry = ::readdir(dir)) {
    // When several entries differ only by case, the first one in readdir order wins.
    if (IEquals(entry->d_name, name)) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::string ResolvePath(const std::string& base, std::string_view relative) {
  // Trailing slashes are trimmed so that "/opt/x/" and "/opt/x" give the same result.
  std::string result = base;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  std::string part;
  // Each component is resolved against the result so far, so a case-corrected folder name is used
  // to look up the next one. Empty components from doubled separators are skipped.
  auto flush = [&] {
    if (part.empty()) return;
    result = result + "/" + ResolveComponent(result, part);
    part.clear();
  };
  for (char c : relative) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      part.push_back(c);
    }
  }
  flush();
  return result;
}

}  // namespace tessamon
