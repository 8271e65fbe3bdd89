// A program of the test (the sensor simulator, the node) started as a child process.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tessamon::testing {

// Started with an argument vector; the first line it prints is kept (where the simulator can be
// reached). Stopped with SIGTERM by its process id.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, std::vector<std::string> args, bool read_first_line) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (read_first_line) first_line_ = ReadLine(out[0]);
    close(out[0]);
  }
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // SIGTERM, then the exit status (-1 when it did not exit normally).
  int Stop() {
    if (pid_ <= 0) return exit_code_;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }

  bool Started() const { return pid_ > 0; }
  const std::string& first_line() const { return first_line_; }

 private:
  static std::string ReadLine(int fd) {
    std::string line;
    pollfd pfd{fd, POLLIN, 0};
    char c = 0;
    while (poll(&pfd, 1, 5000) > 0 && read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  pid_t pid_ = -1;
  int exit_code_ = -1;
  std::string first_line_;
};

// The sensor simulator; its first line is its pseudo-terminal path or ADDRESS:PORT.
class Simulator : public ChildProcess {
 public:
  explicit Simulator(std::vector<std::string> args)
      : ChildProcess(SONAR_SIM_PATH, std::move(args), true) {}
  const std::string& address() const { return first_line(); }
};

}  // namespace tessamon::testing
