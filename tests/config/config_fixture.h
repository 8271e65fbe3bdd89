// A fresh install root with an empty INI cache, and a recorder of the log lines written meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/ini_access.h"
#include "config/ini_tool.h"
#include "core/file_system.h"
#include "support/test_support.h"

namespace tessamon::testing {

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() {
    InitIniCache();
    SetIniReportingEnabled(true);
  }
  ~ConfigTest() override {
    SetIniReportingEnabled(false);
    InitIniCache();
  }

  std::string ReadConfig(std::string_view file) const {
    return ReadWholeFile(root_.ConfigPath(file)).value_or("<missing>");
  }
  // Every logged message, one per line, so that a failing expectation shows them all.
  std::string LoggedMessages() const {
    std::string all;
    for (const LoggedLine& line : log_.lines()) all += line.name + ": " + line.message + "\n";
    return all;
  }

  TempInstallRoot root_;
  LogRecorder log_;
};

}  // namespace tessamon::testing
