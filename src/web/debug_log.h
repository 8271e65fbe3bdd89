// Debug lines of the web server: written to the log file only while "DebugLog" is on.
#pragma once

#include <exception>
#include <string_view>

#include "core/log.h"

namespace tessamon {

inline void LogWebDebug(std::string_view message, const std::exception* error = nullptr) {
  if (!DebugLog()) return;
  if (error == nullptr) {
    LogEvent(kDebugAppName, message);
    return;
  }
  Failure failure{0, error->what()};
  LogEvent(kDebugAppName, message, &failure);
}

}  // namespace tessamon
