/*
 * Provides the shared test helpers. TempInstallRoot makes a uniquely named install folder under
 * the system temporary directory, with Config and Data subfolders and a loopback-only broadcast
 * setting, and points the node at it before any test code runs. LogRecorder and ManualClockScope
 * each install a log observer or a manual clock for their own lifetime and clear it on
 * destruction. PollUntil drives the node's shared io_context in short slices until a condition
 * holds or a real-time deadline passes.
 */
#include "support/test_support.h"

#include <stdlib.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <filesystem>

#include "core/file_system.h"
#include "core/log.h"
#include "core/node.h"
#include "core/paths.h"

namespace tessamon::testing {

TempInstallRoot::TempInstallRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessamon-test-XXXXXX").string();
  // mkdtemp overwrites the trailing XXXXXX in place, so the buffer must be writable and end with
  // that suffix. If the constructor throws, the destructor never runs.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  std::filesystem::create_directories(path_ + "/Config");
  std::filesystem::create_directories(path_ + "/Data");
  // WriteConfig builds its path from path_ alone, so it works before SetInstallRoot is called.
  WriteConfig("vornikXap.ini", "[Interface]\r\nBroadcastAddress=127.0.0.1\r\n");
  SetInstallRoot(path_);
}

TempInstallRoot::~TempInstallRoot() {
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind without a report.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempInstallRoot::ConfigPath(std::string_view file) const {
  return path_ + "/Config/" + std::string(file);
}

std::string TempInstallRoot::DataPath(std::string_view file) const {
  return path_ + "/Data/" + std::string(file);
}

void TempInstallRoot::WriteConfig(std::string_view file, std::string_view content) const {
  WriteWholeFile(ConfigPath(file), content);
}

LogRecorder::LogRecorder() {
  // The observer captures this. Clearing it in the destructor keeps later log lines from reaching
  // a destroyed recorder.
  SetLogObserver([this](std::string_view name, std::string_view message, std::string_view failure) {
    lines_.push_back({std::string(name), std::string(message), std::string(failure)});
  });
}

LogRecorder::~LogRecorder() { SetLogObserver(nullptr); }

// Matches only the message text, not the name or failure. An empty part matches as soon as any
// line was recorded.
bool LogRecorder::Contains(std::string_view message_part) const {
  for (const auto& line : lines_) {
    if (line.message.find(message_part) != std::string::npos) return true;
  }
  return false;
}

ManualClockScope::ManualClockScope() { SetClock(&clock_); }
// The destructor sets nullptr rather than the earlier clock, so nested scopes do not restore the
// outer one.
ManualClockScope::~ManualClockScope() { SetClock(nullptr); }

bool PollUntil(const std::function<bool()>& done, int timeout_ms) {
  asio::io_context& io = IoContext();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // done is checked before each slice, so a condition that already holds returns true without
  // running any handlers.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // run_for leaves the context stopped once it runs out of work, and restart is needed before
    // the next run_for can process handlers.
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tessamon::testing
