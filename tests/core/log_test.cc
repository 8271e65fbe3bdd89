/*
 * Tests event logging. LogEvent sends each normal entry as an xAP Homeseer.Event message and
 * writes it to the log file only when debug logging is on, while debug entries go only to the
 * file. WriteLogLine writes a file line directly. The fixture marks xAP ready and captures every
 * outgoing message instead of sending it. TearDown restores the xAP sender and the debug flag,
 * which are process-wide.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/file_system.h"
#include "core/node.h"
#include "core/paths.h"
#include "core/xap_send.h"
#include "support/test_support.h"

namespace tessamon {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetXapReady(true);
    SetXapTransport([this](const OutgoingXap& message) { sent_.push_back(message); });
  }
  void TearDown() override {
    ResetXapSend();
    SetXapReady(false);
    SetDebugLog(false);
  }
  // A missing log file reads as empty.
  std::string LogFile() const { return ReadWholeFile(GetPaths().log_file).value_or(""); }
  // The Data item of the one event-log message sent.
  std::string SentData() const {
    EXPECT_EQ(sent_.size(), 1u);
    if (sent_.empty()) return {};
    const auto items = Split(sent_[0].data, kXapItemSeparator);
    // Any other item count gives an empty string, so the caller's comparison fails visibly.
    return items.size() == 3 ? items[2] : "";
  }

  testing::TempInstallRoot root_;
  std::vector<OutgoingXap> sent_;
};

// Whether or not debug logging is on, the message has Time, Type and Data items and an empty
// target; only the file write depends on the flag.
TEST_F(LogTest, NormalEntryGoesToTheFileOnlyWithDebugLog) {
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    sent_.clear();
    std::filesystem::remove(GetPaths().log_file);
    SetDebugLog(debug);
    LogEvent(kAppName, "ProcessReadings");
    EXPECT_EQ(LogFile().find("| Tessamon ProcessReadings") != std::string::npos, debug);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].msg_class, "Homeseer.Event");
    EXPECT_EQ(sent_[0].section, "Event.Log");
    EXPECT_EQ(sent_[0].target, "");
    const auto items = Split(sent_[0].data, kXapItemSeparator);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0].starts_with(std::string("Time") + kXapKeySeparator));
    EXPECT_EQ(items[1], std::string("Type") + kXapKeySeparator + "Tessamon");
    EXPECT_EQ(items[2], std::string("Data") + kXapKeySeparator + "ProcessReadings");
  }
}

TEST_F(LogTest, DebugEntryAlwaysWrittenNeverSent) {
  SetDebugLog(false);
  LogEvent(kDebugAppName, "raw line");
  EXPECT_NE(LogFile().find("| Tessamon Debug raw line"), std::string::npos);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(LogTest, FailureTextGoesToTheXapDataButNotTheFileLine) {
  SetDebugLog(true);
  const Failure failure{3, "Division by zero"};
  LogEvent(kAppName, "SetIniValue", &failure);
  // A failure adds its line number and text to the xAP Data item, but LogEvent leaves them out of
  // the file line.
  EXPECT_EQ(SentData(), std::string("Data") + kXapKeySeparator + "SetIniValue Line 3 Division by zero");
  EXPECT_EQ(LogFile().find("Division by zero"), std::string::npos);

  WriteLogLine(kAppName, "Main OnMessage", &failure);
  // WriteLogLine does write the failure, after two spaces.
  EXPECT_NE(LogFile().find("| Tessamon Main OnMessage  Line 3 Division by zero"), std::string::npos);
}

TEST_F(LogTest, LineFormatAndRecreatedFile) {
  testing::ManualClockScope clock;
  clock.clock().SetWallTime(*ParseDateTime("2026-12-15 01:02:03"));
  WriteLogLine(kAppName, "hello");
  // The line holds the date and time, then 3723, which is 01:02:03 counted in seconds (3600 + 120
  // + 3). A bar, the app name and the message follow, ending with a space and CRLF.
  EXPECT_EQ(LogFile(), "2026-12-15 01:02:03 3723 | Tessamon hello \r\n");
  std::filesystem::remove(GetPaths().log_file);
  WriteLogLine(kAppName, "again");
  // A removed file is created again holding just the new line.
  EXPECT_EQ(LogFile(), "2026-12-15 01:02:03 3723 | Tessamon again \r\n");
}

TEST_F(LogTest, UnwritableLogLosesTheLineSilently) {
  // Under a folder that does not exist, both writes fail without error and create no file; the
  // root is restored for later tests.
  SetInstallRoot(root_.path() + "/missing/folder");
  WriteLogLine(kAppName, "lost");
  LogEvent(kDebugAppName, "lost too");
  EXPECT_FALSE(FileExists(GetPaths().log_file));
  SetInstallRoot(root_.path());
}

}  // namespace
}  // namespace tessamon
