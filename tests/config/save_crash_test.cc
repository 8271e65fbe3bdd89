// A save interrupted by the death of the process leaves the previous file or the new one, never a
// truncated one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>

#include "config/ini_tool.h"
#include "config_fixture.h"

namespace tessamon::testing {
namespace {

constexpr int kKeys = 200;

// Runs in the child: saves the file over and over, each round with values of one round number
// and of a different length, and reports each finished save through `done_fd`.
[[noreturn]] void SaveForever(const std::string& path, int done_fd) {
  IniTool ini;
  ini.Load(path);
  for (int round = 0;; ++round) {
    const std::string value =
        "round-" + std::to_string(round) + "-" + std::string(static_cast<size_t>(round % 97), 'x');
    for (int k = 0; k < kKeys; ++k) {
      ini.WriteKey("Section" + std::to_string(k % 5), "key" + std::to_string(k), value);
    }
    if (!ini.Save()) _exit(2);
    const char done = 1;
    if (write(done_fd, &done, 1) != 1) _exit(3);
  }
}

using IniSaveCrashTest = ConfigTest;

TEST_F(IniSaveCrashTest, KillingASaveLoopNeverLeavesATruncatedFile) {
  const std::string path = root_.ConfigPath("crash.ini");
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 8; ++attempt) {
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(done[0]);
      SaveForever(path, done[1]);
    }
    close(done[1]);
    // Whatever fails below, the child does not outlive this round.
    struct Reaper {
      pid_t pid;
      ~Reaper() {
        if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
      }
    } reaper{child};

    // Let a random number of saves finish, then kill the child at a random point of the next.
    const int saves = 1 + static_cast<int>(random() % 20);
    char byte;
    for (int i = 0; i < saves; ++i) ASSERT_EQ(read(done[0], &byte, 1), 1);
    for (unsigned spin = random() % 2000000; spin > 0; --spin) asm volatile("");
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    reaper.pid = 0;
    close(done[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save loop ended by itself: " << status;

    IniTool saved;
    ASSERT_TRUE(saved.Load(path));
    std::set<std::string> values;
    int keys = 0;
    for (int s = 0; s < 5; ++s) {
      for (const std::string& key : saved.Keys("Section" + std::to_string(s))) {
        ++keys;
        values.insert(saved.Read("Section" + std::to_string(s), key, ""));
      }
    }
    EXPECT_EQ(keys, kKeys) << "attempt " << attempt;
    ASSERT_EQ(values.size(), 1u) << "attempt " << attempt;
    const std::string& value = *values.begin();
    const int round = std::stoi(value.substr(6));
    EXPECT_EQ(value, "round-" + std::to_string(round) + "-" +
                         std::string(static_cast<size_t>(round % 97), 'x'));
  }
  EXPECT_TRUE(log_.lines().empty()) << LoggedMessages();
}

}  // namespace
}  // namespace tessamon::testing
