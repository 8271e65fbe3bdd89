// Shared test helpers: a temporary install root laid out as the node expects it, and a log
// recorder so tests can assert on the lines the node writes (and fail on unexpected ones).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <functional>

#include "core/clock.h"

namespace tessamon::testing {

// A fresh install root below the system's temporary folder with Config/ and Data/, and
// Config/vornikXap.ini holding BroadcastAddress=127.0.0.1 so nothing is ever broadcast beyond
// loopback. SetInstallRoot points the node at it; the folder is removed on destruction.
class TempInstallRoot {
 public:
  TempInstallRoot();
  ~TempInstallRoot();
  TempInstallRoot(const TempInstallRoot&) = delete;
  TempInstallRoot& operator=(const TempInstallRoot&) = delete;

  const std::string& path() const { return path_; }
  std::string ConfigPath(std::string_view file) const;
  std::string DataPath(std::string_view file) const;
  void WriteConfig(std::string_view file, std::string_view content) const;

 private:
  std::string path_;
};

struct LoggedLine {
  std::string name;
  std::string message;
  std::string failure;
};

// Records every log line while alive.
class LogRecorder {
 public:
  LogRecorder();
  ~LogRecorder();
  const std::vector<LoggedLine>& lines() const { return lines_; }
  bool Contains(std::string_view message_part) const;
  void Clear() { lines_.clear(); }

 private:
  std::vector<LoggedLine> lines_;
};

// Installs a ManualClock as the node's clock while alive.
class ManualClockScope {
 public:
  ManualClockScope();
  ~ManualClockScope();
  ManualClock& clock() { return clock_; }

 private:
  ManualClock clock_;
};

// Runs ready handlers of the node's io_context until `done` holds or `timeout_ms` of real time
// passed (for tests that cross a real socket or pseudo-terminal). Returns done().
bool PollUntil(const std::function<bool()>& done, int timeout_ms = 2000);

}  // namespace tessamon::testing
