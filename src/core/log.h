// The node's two log calls and the one log file, Data/Tessamon.txt below the install root.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace tessamon {

inline constexpr std::string_view kAppName = "Tessamon";
inline constexpr std::string_view kDebugAppName = "Tessamon Debug";

// A failure that the caller is handling when it logs: the number of the failing step within the
// caller (0 when the caller does not number its steps) and the failure's description.
struct Failure {
  int step = 0;
  std::string description;
};
// " Line <step> <description>", the failure text that log lines carry.
std::string FailureText(const Failure& failure);

// Appends one line to the log file, always. Never throws; a line that cannot be written is lost.
void WriteLogLine(std::string_view name, std::string_view message,
                  const Failure* failure = nullptr);
// The general log call. Debug entries go to the file only; normal entries go to the file while
// "DebugLog" is on, and always out as an xAP event-log message (with the failure text).
void LogEvent(std::string_view name, std::string_view message, const Failure* failure = nullptr);

// The node's convention in a catch block: LogEvent("Tessamon", operation) with the failure.
void LogFailure(std::string_view operation, const std::exception& error, int step = 0);
void LogFailure(std::string_view operation, std::string_view description, int step = 0);
// A debug entry, written only while "DebugLog" is on.
void LogDebug(std::string_view message);

// The "DebugLog" setting, kept here so the log calls can test it.
bool DebugLog();
void SetDebugLog(bool on);

// Observes every call of WriteLogLine and LogEvent (name, message, failure text), whatever reaches
// the file. Tests use it to fail on unexpected log lines.
using LogObserver = std::function<void(std::string_view name, std::string_view message,
                                       std::string_view failure_text)>;
void SetLogObserver(LogObserver observer);

}  // namespace tessamon
