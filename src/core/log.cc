/*
 * Routes the node's log calls to an optional observer, the log file and an xAP Event.Log message.
 * WriteLogLine always writes to the file. LogEvent writes debug-named entries to the file only.
 * Other entries go to the file only while debug logging is on, and are always sent over xAP. The
 * debug flag and the observer are file-level globals set through their setters.
 */
#include "core/log.h"

#include "core/file_system.h"
#include "core/node.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/xap_send.h"

namespace tessamon {

namespace {

bool debug_log = false;
LogObserver observer;

}  // namespace

bool DebugLog() { return debug_log; }
void SetDebugLog(bool on) { debug_log = on; }
void SetLogObserver(LogObserver new_observer) { observer = std::move(new_observer); }

std::string FailureText(const Failure& failure) {
  return " Line " + std::to_string(failure.step) + " " + failure.description;
}

namespace {

void WriteLine(std::string_view name, std::string_view message, std::string_view failure_text) {
  try {
    const std::string& log_file = GetPaths().log_file;
    // The path is empty until SetInstallRoot has run, and then the line is dropped.
    if (log_file.empty()) return;
    const SystemTime now = GetClock().WallNow();
    std::string line = FormatDateTime(now);
    line += ' ';
    // The line is the formatted wall time, the seconds since midnight as a float, then " | name
    // message failure", ending in CR LF.
    line += FloatText(static_cast<float>(SecondsSinceMidnight(now)));
    line += " | ";
    line += name;
    line += ' ';
    line += message;
    line += ' ';
    line += failure_text;
    line += "\r\n";
    // Opened, appended and closed for every line; a line that cannot be written is lost.
    AppendToFile(log_file, line);
  } catch (...) {
  }
}

}  // namespace

void WriteLogLine(std::string_view name, std::string_view message, const Failure* failure) {
  const std::string failure_text = failure ? FailureText(*failure) : std::string();
  if (observer) observer(name, message, failure_text);
  WriteLine(name, message, failure_text);
}

void LogEvent(std::string_view name, std::string_view message, const Failure* failure) {
  // Any exception is swallowed, so a failed send or format loses the entry without reaching the
  // caller.
  try {
    // The failure goes out in the xAP message only; the file line carries none.
    const std::string failure_text = failure ? FailureText(*failure) : std::string();
    if (observer) observer(name, message, failure_text);
    // Debug entries stop here, written to the file whatever the debug flag, and never go out over
    // xAP.
    if (name == kDebugAppName) {
      WriteLine(name, message, "");
      return;
    }
    if (debug_log) WriteLine(name, message, "");
    std::string data(message);
    // The xAP Data item is the message followed by the failure text.
    data += failure_text;
    SendXap("", "Homeseer.Event", "Event.Log",
            XapItems({{"Time", FormatDateTime(GetClock().WallNow())}, {"Type", name}, {"Data", data}}));
  } catch (...) {
  }
}

void LogFailure(std::string_view operation, const std::exception& error, int step) {
  LogFailure(operation, std::string_view(error.what()), step);
}

void LogFailure(std::string_view operation, std::string_view description, int step) {
  const Failure failure{step, std::string(description)};
  LogEvent(kAppName, operation, &failure);
}

void LogDebug(std::string_view message) {
  // LogEvent writes debug-named entries unconditionally, so this test is what gates debug output.
  if (debug_log) LogEvent(kDebugAppName, message);
}

}  // namespace tessamon
