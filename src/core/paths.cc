#include "core/paths.h"

#include <unistd.h>

#include <climits>

#include "core/file_system.h"
#include "core/log.h"

namespace tessamon {

namespace {

Paths paths;

}  // namespace

const Paths& GetPaths() { return paths; }

void SetInstallRoot(std::string_view root) {
  std::string trimmed(root);
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  paths.root = trimmed;
  paths.config = trimmed + "/Config";
  paths.data = trimmed + "/Data";
  paths.scripts = trimmed + "/Scripts";
  paths.html = trimmed + "/HTML";
  paths.log_file = paths.data + "/Tessamon.txt";
}

void SetExecutablePath(std::string_view executable) { paths.executable = executable; }

std::string RealExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

std::string ExecutableFolder() {
  const std::string executable = RealExecutablePath();
  const size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : executable.substr(0, slash);
}

std::string ConfigFile(std::string_view name) { return ResolvePath(paths.config, name); }

namespace {

// The end of "\\server\share" in `path`: the index of the backslash after the share name, or
// npos when the path does not hold a complete share prefix. `start` receives the index of "\\".
size_t ShareEnd(std::string_view path, size_t& start) {
  start = path.find("\\\\");
  if (start == std::string_view::npos) return std::string_view::npos;
  const size_t server_end = path.find('\\', start + 2);
  if (server_end == std::string_view::npos) return std::string_view::npos;
  return path.find('\\', server_end + 1);
}

}  // namespace

std::string ShareRewrite(std::string_view path) {
  size_t start = 0;
  const size_t share_end = ShareEnd(path, start);
  if (share_end == std::string_view::npos) return std::string(path);
  const size_t server_end = path.find('\\', start + 2);
  std::string out(path.substr(server_end + 1, share_end - server_end - 1));
  out += ':';
  out += path.substr(share_end);
  return out;
}

void CreateFolders(std::string_view path) {
  // The base is a drive ("c:"), a share prefix ("\\server\share") or, on this platform, the
  // root "/" of an absolute path; a relative path starts from the current folder.
  std::string base;
  std::string_view rest;
  const size_t colon = path.find(':');
  size_t share_start = 0;
  if (colon != std::string_view::npos) {
    base = std::string(path.substr(0, colon + 1));
    rest = path.substr(colon + 1);
  } else if (path.starts_with("\\\\")) {
    const size_t share_end = ShareEnd(path, share_start);
    if (share_end == std::string_view::npos) return;
    base = std::string(path.substr(0, share_end));
    rest = path.substr(share_end);
  } else {
    rest = path;
  }
  std::vector<std::string> parts;
  std::string part;
  for (char c : rest) {
    if (c == '\\' || c == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  parts.push_back(part);
  // The first part is what precedes the first separator, the last the file or dummy name.
  std::string folder = base;
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    folder += '/';
    folder += parts[i];
    try {
      if (!FolderExists(folder) && !CreateFolder(folder)) {
        LogEvent(kAppName, " CreateFolders " + folder);
      }
    } catch (...) {
      LogEvent(kAppName, " CreateFolders " + folder);
    }
  }
}

const std::string& ComputerName() {
  static const std::string name = [] {
    char buffer[129] = {};
    if (gethostname(buffer, 128) != 0) return std::string();
    return std::string(buffer);
  }();
  return name;
}

}  // namespace tessamon
