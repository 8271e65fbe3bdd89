/*
 * Tests the main form: its message pump, the menu entries, start-up on a fresh install root, and
 * command-line parsing. The pump tests drive OnMessage through two hooks, get_message, which pulls
 * from a deque, and dispatch_message, which each test sets to record or fail messages.
 */
#include "core/tessamon_form.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "core/command_line.h"
#include "core/file_system.h"
#include "core/log.h"
#include "core/monitor.h"
#include "core/node.h"
#include "core/paths.h"
#include "core/xap_send.h"
#include "support/test_support.h"

namespace tessamon {
namespace {

class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty string tells the pump that nothing is left to take.
    form_.get_message = [this] {
      if (queue_.empty()) return std::string();
      std::string next = queue_.front();
      queue_.pop_front();
      return next;
    };
  }
  TessamonForm form_;
  std::deque<std::string> queue_;
  std::vector<std::string> dispatched_;
};

TEST_F(PumpTest, MessagesArrivingDuringADrainAreTakenByTheSameDrainInOrder) {
  queue_ = {"a", "b"};
  form_.dispatch_message = [this](const std::string& message) {
    dispatched_.push_back(message);
    if (message == "a") {
      queue_.push_back("c");
      form_.OnMessage();  // a nested arrival: returns at once, the running drain takes "c"
      // The nested call returns while the outer drain is still running, so the pump still reports
      // busy.
      EXPECT_TRUE(form_.PumpBusy());
    }
  };
  form_.OnMessage();
  EXPECT_EQ(dispatched_, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(form_.PumpBusy());
}

TEST_F(PumpTest, AFailingMessageIsLoggedAndLaterMessagesStillProcessed) {
  testing::LogRecorder log;
  queue_ = {"bad", "good1", "good2"};
  form_.dispatch_message = [this](const std::string& message) {
    // A thrown exception must be caught inside the drain rather than escape OnMessage.
    if (message == "bad") throw std::runtime_error("broken");
    dispatched_.push_back(message);
  };
  form_.OnMessage();
  // The failure gives exactly one log entry, named "Main OnMessage" and carrying the exception
  // text.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message, "Main OnMessage");
  EXPECT_NE(log.lines()[0].failure.find("broken"), std::string::npos);
  EXPECT_FALSE(form_.PumpBusy());
  form_.OnMessage();
  // By the end of a second OnMessage both later messages have been dispatched, in order.
  EXPECT_EQ(dispatched_, (std::vector<std::string>{"good1", "good2"}));
}

TEST(Menu, ItemsWithoutActionsDoNothingAndIoWindowShows) {
  TessamonForm form;
  bool exited = false;
  form.on_exit = [&] { exited = true; };
  // Entries 1, 2, 3 and 6 have no action, so neither on_exit nor the global exiting flag changes.
  for (int index : {1, 2, 3, 6}) form.MenuArray_Click(index);
  EXPECT_FALSE(exited);
  EXPECT_FALSE(Exiting());
  // Entry 4 shows the echo window; Unload hides it again for later tests.
  form.MenuArray_Click(4);
  EXPECT_TRUE(GetEchoWindow().Visible());
  GetEchoWindow().Unload();
  form.MenuArray_Click(7);
  EXPECT_TRUE(exited);
  EXPECT_TRUE(Exiting());
  // Entry 7 sets the global exiting flag, which is cleared here so later tests do not start out
  // exiting.
  SetExiting(false);
}

TEST(Startup, NewRootGetsItsDataFolderAndLogWithoutAnyStepFailing) {
  testing::TempInstallRoot root;
  const std::string fresh = root.path() + "/fresh";
  // Only the configuration a test needs: loopback xAP, no web server.
  CreateFolders(fresh + "/Config/x");
  WriteWholeFile(fresh + "/Config/vornikXap.ini", "[Interface]\r\nBroadcastAddress=127.0.0.1\r\n");
  WriteWholeFile(fresh + "/Config/Tessamon.ini", "[Sonar]\r\nServerPort=0\r\n");
  testing::LogRecorder log;
  TessamonForm form;
  // Load on a root without a Data folder must create that folder and the log file, and the log
  // must name no failed start-up step.
  form.Load(fresh);
  EXPECT_TRUE(FolderExists(fresh + "/Config"));
  EXPECT_FALSE(log.Contains("InitXap"));
  EXPECT_FALSE(log.Contains("App_Initialize"));
  EXPECT_FALSE(log.Contains(" InitHW: "));
  EXPECT_TRUE(FolderExists(fresh + "/Data"));
  EXPECT_TRUE(FileExists(fresh + "/Data/Tessamon.txt"));
  EXPECT_EQ(GetPaths().root, fresh);
  form.Unload();
  // The global send queue and readiness set by start-up are cleared for the tests that follow.
  ResetXapSend();
  SetXapReady(false);
}

TEST(CommandLine, Arguments) {
  EXPECT_EQ(ParseCommandLine({"--root", "/x", "--monitor"})->root, "/x");
  EXPECT_TRUE(ParseCommandLine({"--monitor"})->monitor);
  EXPECT_TRUE(ParseCommandLine({"--version"})->version);
  EXPECT_TRUE(ParseCommandLine({})->root.empty());
  // A --root with no value, an unknown option and a bare word each make the parse give an empty
  // optional.
  for (const auto& bad : std::vector<std::vector<std::string>>{{"--root"}, {"--bogus"}, {"x"}}) {
    EXPECT_FALSE(ParseCommandLine(bad).has_value());
  }
}

}  // namespace
}  // namespace tessamon
