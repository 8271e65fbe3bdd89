// A stand-in for a MaxSonar range sensor: writes "R" + three digits + CR lines with a chosen
// pattern, either on a pseudo-terminal (the node opens its path as a serial port) or as a TCP
// server (the node connects to it as to a serial-to-network bridge).
//
//   sonar_sim --pty [options]            prints the pseudo-terminal's path
//   sonar_sim --tcp PORT [options]       prints ADDRESS:PORT (PORT 0 picks a free port)
//
// Options:
//   --pattern steady|ramp|noise|bursts   (steady)
//   --value N       reading of steady, centre of noise and bursts (60)
//   --min N --max N range of ramp (20, 120); --step N step of ramp (5)
//   --noise N       largest deviation of noise and bursts (5)
//   --burst N       lines per piece for bursts (4)
//   --interval MS   time between pieces (100)
//   --count N       pieces to send, 0 = until stopped (0)
//   --bind ADDRESS  address the TCP server listens on (127.0.0.1)
//   --seed N        seed of the noise (1)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t stop_requested = 0;
void OnSignal(int) { stop_requested = 1; }

struct Options {
  bool pty = false;
  bool tcp = false;
  int tcp_port = 0;
  std::string bind_address = "127.0.0.1";
  std::string pattern = "steady";
  int value = 60;
  int min = 20;
  int max = 120;
  int step = 5;
  int noise = 5;
  int burst = 4;
  int interval_ms = 100;
  long count = 0;
  unsigned seed = 1;
};

[[noreturn]] void Usage(const char* message) {
  std::fprintf(stderr, "sonar_sim: %s\n", message);
  std::fprintf(stderr,
               "usage: sonar_sim (--pty | --tcp PORT) [--pattern steady|ramp|noise|bursts]\n"
               "       [--value N] [--min N] [--max N] [--step N] [--noise N] [--burst N]\n"
               "       [--interval MS] [--count N] [--bind ADDRESS] [--seed N]\n");
  std::exit(2);
}

int IntArgument(int argc, char** argv, int& i) {
  if (i + 1 >= argc) Usage("missing value");
  char* end = nullptr;
  long value = std::strtol(argv[++i], &end, 10);
  if (*end != '\0') Usage("not a number");
  return static_cast<int>(value);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--pty") {
      options.pty = true;
    } else if (arg == "--tcp") {
      options.tcp = true;
      options.tcp_port = IntArgument(argc, argv, i);
    } else if (arg == "--bind" && i + 1 < argc) {
      options.bind_address = argv[++i];
    } else if (arg == "--pattern" && i + 1 < argc) {
      options.pattern = argv[++i];
    } else if (arg == "--value") {
      options.value = IntArgument(argc, argv, i);
    } else if (arg == "--min") {
      options.min = IntArgument(argc, argv, i);
    } else if (arg == "--max") {
      options.max = IntArgument(argc, argv, i);
    } else if (arg == "--step") {
      options.step = IntArgument(argc, argv, i);
    } else if (arg == "--noise") {
      options.noise = IntArgument(argc, argv, i);
    } else if (arg == "--burst") {
      options.burst = IntArgument(argc, argv, i);
    } else if (arg == "--interval") {
      options.interval_ms = IntArgument(argc, argv, i);
    } else if (arg == "--count") {
      options.count = IntArgument(argc, argv, i);
    } else if (arg == "--seed") {
      options.seed = static_cast<unsigned>(IntArgument(argc, argv, i));
    } else {
      Usage(("unknown option " + arg).c_str());
    }
  }
  if (options.pty == options.tcp) Usage("choose one of --pty and --tcp");
  if (options.pattern != "steady" && options.pattern != "ramp" && options.pattern != "noise" &&
      options.pattern != "bursts") {
    Usage("unknown pattern");
  }
  if (options.min > options.max) Usage("--min is above --max");
  options.step = std::max(1, options.step);
  options.burst = std::max(1, options.burst);
  options.interval_ms = std::max(1, options.interval_ms);
  options.noise = std::max(0, options.noise);
  return options;
}

// The readings of successive pieces.
class Pattern {
 public:
  explicit Pattern(const Options& options)
      : options_(options), rng_(options.seed), ramp_(options.min) {}

  std::string NextPiece() {
    std::string piece;
    int lines = options_.pattern == "bursts" ? options_.burst : 1;
    for (int i = 0; i < lines; ++i) piece += Line(NextValue());
    return piece;
  }

 private:
  static std::string Line(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "R%03d\r", std::clamp(value, 0, 999));
    return text;
  }

  int NextValue() {
    if (options_.pattern == "steady") return options_.value;
    if (options_.pattern == "ramp") {
      int value = ramp_;
      ramp_ += direction_ * options_.step;
      if (ramp_ >= options_.max) {
        ramp_ = options_.max;
        direction_ = -1;
      } else if (ramp_ <= options_.min) {
        ramp_ = options_.min;
        direction_ = 1;
      }
      return value;
    }
    std::uniform_int_distribution<int> jitter(-options_.noise, options_.noise);
    return options_.value + jitter(rng_);
  }

  const Options& options_;
  std::mt19937 rng_;
  int ramp_;
  int direction_ = 1;
};

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes what the peer can take now; a peer that does not read loses pieces instead of stalling
// the simulator. False when the peer is gone.
bool WritePiece(int fd, const std::string& piece) {
  ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = ::write(fd, piece.data(), piece.size());
  if (n >= 0) return true;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

int OpenPty() {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    std::perror("sonar_sim: openpty");
    std::exit(1);
  }
  // Raw, so the carriage returns reach the node as they are.
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  SetNonBlocking(master);
  std::printf("%s\n", ttyname(slave));
  std::fflush(stdout);
  // The slave stays open here as well, so writes before the node opens it do not fail.
  return master;
}

int Listen(const Options& options) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("sonar_sim: socket");
    std::exit(1);
  }
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options.tcp_port));
  if (inet_pton(AF_INET, options.bind_address.c_str(), &address.sin_addr) != 1) {
    Usage("--bind needs an IPv4 address");
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0) {
    std::perror("sonar_sim: bind");
    std::exit(1);
  }
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  SetNonBlocking(fd);
  std::printf("%s:%d\n", options.bind_address.c_str(), ntohs(address.sin_port));
  std::fflush(stdout);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGPIPE, SIG_IGN);

  int listener = -1;
  std::vector<int> peers;
  if (options.pty) {
    peers.push_back(OpenPty());
  } else {
    listener = Listen(options);
  }

  Pattern pattern(options);
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now() + std::chrono::milliseconds(options.interval_ms);
  long sent = 0;
  while (!stop_requested && (options.count == 0 || sent < options.count)) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
    pollfd fds[1] = {{listener, POLLIN, 0}};
    int timeout = static_cast<int>(std::max<long long>(0, wait.count()));
    if (listener >= 0) {
      if (poll(fds, 1, timeout) > 0) {
        int peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (peer >= 0) peers.push_back(peer);
      }
    } else {
      poll(nullptr, 0, timeout);
    }
    if (Clock::now() < next) continue;
    next += std::chrono::milliseconds(options.interval_ms);

    std::string piece = pattern.NextPiece();
    for (auto it = peers.begin(); it != peers.end();) {
      if (WritePiece(*it, piece)) {
        ++it;
      } else {
        ::close(*it);
        it = peers.erase(it);
      }
    }
    ++sent;
  }
  for (int peer : peers) ::close(peer);
  if (listener >= 0) ::close(listener);
  return 0;
}
