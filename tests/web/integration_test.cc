// The server on real loopback sockets: byte-exact answers read by a raw client, and curl for
// downloads, posts and Basic credentials. A client bound to 127.0.1.1 stands for a client outside
// the node's local network (the node sees itself at 127.0.0.1).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "config/ini_access.h"
#include "config/settings.h"
#include "core/file_system.h"
#include "core/paths.h"
#include "support/test_support.h"
#include "web/status_page.h"
#include "web/tcp_server.h"

// Passed to posix_spawnp so curl runs with the test process's environment.
extern char** environ;

namespace tessamon::testing {
namespace {

constexpr const char* kOutside = "127.0.1.1";

// Binds port 0 on loopback so the kernel picks a free port, reads it back with getsockname, and
// closes the socket so the server can bind that port.
uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A plain socket client; reads without blocking so that the node's loop runs in between.
class RawClient {
 public:
  // Binding the local address before connect sets the source address the server sees, which lets a
  // test pose as an outside client. The socket becomes non-blocking only after connect returns, so
  // the connect itself waits.
  RawClient(uint16_t port, const char* from = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0;
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }
  void Send(std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE, and
      // the loop stops at the first failed send.
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  // True once the server has closed the connection.
  bool Closed() {
    char buffer[65536];
    // Drains everything available into received_. A zero return means the peer closed, EAGAIN or
    // EWOULDBLOCK mean no data yet, and any other error also counts as closed. Once set, closed_
    // stays true.
    for (;;) {
      ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
      if (n > 0) {
        received_.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed_ = true;
      return closed_;
    }
  }
  // Closes at once, possibly with data unread. fd_ becomes -1 so the destructor does not close it
  // a second time.
  void Abort() {
    close(fd_);
    fd_ = -1;
  }
  const std::string& received() { return received_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

class LiveServerTest : public ::testing::Test {
 protected:
  LiveServerTest() {
    CreateFolders(root_.path() + "/HTML/images/");
    port_ = FreePort();
    // Writes the free port into the ini file and reloads the ini cache so that Start picks it up.
    root_.WriteConfig("Tessamon.ini", "[Sonar]\r\nServerPort=" + std::to_string(port_) + "\r\n");
    InitIniCache();
  }
  ~LiveServerTest() override {
    // Unloads the server and reloads the ini cache, so settings written by this test do not carry
    // into the next one.
    if (server_) server_->Unload();
    InitIniCache();
  }
  void Start() {
    server_ = std::make_unique<TCPServer>();
    server_->Load("127.0.0.1");
    ASSERT_TRUE(server_->Listening());
  }
  void WriteHtml(const std::string& relative, std::string_view content) {
    std::string path = root_.path() + "/HTML/" + relative;
    CreateFolders(path);
    WriteWholeFile(path, content);
  }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // The whole answer to one request, read until the server closes.
  std::string Exchange(std::string_view request, const char* from = "127.0.0.1") {
    // Each request uses a fresh connection and waits, up to 10000, for the server to close it.
    // received() then holds the whole answer.
    RawClient client(port_, from);
    client.Send(request);
    EXPECT_TRUE(PollUntil([&] { return client.Closed(); }, 10000)) << request;
    return client.received();
  }

  static bool HaveCurl() { return system("command -v curl >/dev/null 2>&1") == 0; }

  struct CurlResult {
    int exit_code = -1;
    std::string output;
  };
  // Runs curl while the node's loop keeps running; its standard output is returned.
  CurlResult Curl(std::vector<std::string> arguments) {
    std::string out_file = root_.path() + "/curl.out";
    std::vector<std::string> argv = {"curl", "--silent", "--show-error", "--max-time", "20"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    for (std::string& argument : argv) raw.push_back(argument.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to a file instead of a pipe, so the test thread never blocks on a read
    // and keeps polling while curl talks to the server.
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    CurlResult result;
    if (posix_spawnp(&pid, "curl", &actions, nullptr, raw.data(), environ) != 0) return result;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // waitpid with WNOHANG is polled, up to 30000, so the server loop keeps running until curl
    // exits.
    PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = ReadWholeFile(out_file).value_or("");
    return result;
  }

  TempInstallRoot root_;
  uint16_t port_ = 0;
  std::unique_ptr<TCPServer> server_;
};

TEST_F(LiveServerTest, AnswersByteForByteAndClosesAfterEach) {
  Start();
  std::string picture;
  // 2500 bytes cycle through the values 0 to 250, NUL included, so any text handling of the body
  // would show.
  for (int i = 0; i < 2500; ++i) picture += static_cast<char>(i % 251);
  WriteHtml("images/x.gif", picture);
  std::string modified = FormatDateTime(*ModificationTime(root_.path() + "/HTML/images/x.gif"));

  Request request;
  Response response(*server_);
  // The status page is rendered once from an empty request and compared with both status answers,
  // so its text must not depend on the request.
  std::string status = StatusPage(request, response);
  // Path matching ignores case, and a query string or the HTTP/1.0 protocol still gets the status
  // page.
  EXPECT_EQ(Exchange("GET /STATUS HTTP/1.1\r\nHost: x\r\n\r\n"),
            http::TextAnswer(status, http::DateStamp()));
  EXPECT_EQ(Exchange("GET /status?x=1 HTTP/1.0\r\n\r\n"),
            http::TextAnswer(status, http::DateStamp()));
  EXPECT_EQ(Exchange("GET /images/x.GIF HTTP/1.1\r\n\r\n"),
            http::BinaryHeader(2500, http::DateStamp(), modified, "image/gif") + picture);
  WriteHtml("Style.css", "body { color: black; }");
  std::string css_modified = FormatDateTime(*ModificationTime(root_.path() + "/HTML/Style.css"));
  EXPECT_EQ(Exchange("GET /style.CSS HTTP/1.1\r\n\r\n"),
            http::TextFileAnswer("body { color: black; }", http::DateStamp(), css_modified));
  WriteHtml("Help/Tessamon/Tessamon.htm", "<img src='Tessamon_files/a.gif'>");
  // The help file's relative image links are rewritten to start with the help folder's path.
  EXPECT_EQ(Exchange("GET /help HTTP/1.1\r\n\r\n"),
            http::TextAnswer("<img src='help/Tessamon/Tessamon_files/a.gif'>", http::DateStamp()));
  // A missing binary file gets the bare 404 header and a missing text file gets the not-found
  // page. A ".." in the path, plain or percent-encoded, is treated as missing.
  EXPECT_EQ(Exchange("GET /missing.gif HTTP/1.1\r\n\r\n"),
            http::BinaryNotFoundHeader(http::DateStamp()));
  EXPECT_EQ(Exchange("GET /missing.css HTTP/1.1\r\n\r\n"),
            http::NotFoundPageAnswer(http::DateStamp()));
  EXPECT_EQ(Exchange("GET /../secret.pdf HTTP/1.1\r\n\r\n"),
            http::BinaryNotFoundHeader(http::DateStamp()));
  EXPECT_EQ(Exchange("GET /%2E%2E/secret.pdf HTTP/1.1\r\n\r\n"),
            http::BinaryNotFoundHeader(http::DateStamp()));
  EXPECT_EQ(server_->OpenCount(), 0);
}

TEST_F(LiveServerTest, UnroutedAndMalformedRequestsGetNoAnswer) {
  Start();
  WriteHtml("index.htm", "<html></html>");
  // A file outside the routed paths, a trailing slash, a line without CR LF, binary junk and a
  // cut-off escape each get no answer, and their connections stay open.
  std::vector<std::string> requests = {"GET /index.htm HTTP/1.1\r\n\r\n",
                                       "GET /help/ HTTP/1.1\r\n\r\n", "no line end",
                                       "\x01\x02\xff\xfe garbage\r\n\r\n", "GET /%"};
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const std::string& text : requests) {
    clients.push_back(std::make_unique<RawClient>(port_));
    clients.back()->Send(text);
  }
  // Polls for 200 with a condition that never holds, just to let the server loop run.
  PollUntil([] { return false; }, 200);
  for (auto& client : clients) {
    EXPECT_FALSE(client->Closed());
    EXPECT_EQ(client->received(), "");
  }
  // The server goes on answering.
  EXPECT_NE(Exchange("GET /help HTTP/1.1\r\n\r\n").find("is not available"), std::string::npos);
}

TEST_F(LiveServerTest, TwentySixIdleConnectionsRecycleThePool) {
  Start();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 25; ++i) idle.push_back(std::make_unique<RawClient>(port_));
  // Once 25 idle connections are open, the 26th makes the server close all 25 and keep only the
  // newcomer, which is still served.
  ASSERT_TRUE(PollUntil([&] { return server_->OpenCount() == 25; }));
  RawClient newcomer(port_);
  ASSERT_TRUE(PollUntil([&] {
    for (auto& client : idle) {
      if (!client->Closed()) return false;
    }
    return true;
  }));
  EXPECT_EQ(server_->OpenCount(), 1);
  newcomer.Send("GET /status HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(PollUntil([&] { return newcomer.Closed(); }));
  // "HTTP/1.1 200 OK\r\n" is 17 bytes, so the prefix compare checks the full status line.
  EXPECT_EQ(newcomer.received().substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

TEST_F(LiveServerTest, ClientThatVanishesMidTransferLeavesTheServerWorking) {
  Start();
  // The 3 MiB (3145728-byte) download is aborted after more than 10000 bytes arrive. The server
  // must drop the dead connection and still serve the whole file afterwards, measured from the end
  // of the headers.
  WriteHtml("big.pdf", std::string(3 * 1024 * 1024, 'p'));
  {
    RawClient client(port_);
    client.Send("GET /big.pdf HTTP/1.1\r\n\r\n");
    PollUntil([&] { return client.Closed() || client.received().size() > 10000; });
    client.Abort();
  }
  PollUntil([&] { return server_->OpenCount() == 0; }, 3000);
  EXPECT_EQ(server_->OpenCount(), 0);
  std::string answer = Exchange("GET /big.pdf HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer.size() - answer.find("\r\n\r\n") - 4, 3u * 1024 * 1024);
}

TEST_F(LiveServerTest, CurlDownloadsAndPosts) {
  if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
  Start();
  server_->SetStatusPage([](const Request& request, Response&) {
    std::string page = request.Method() + ":";
    for (const KeyValuePair& pair : request.FormCol().Items())
      page += pair.KEY + "=" + pair.Value + ";";
    return page;
  });
  std::string picture;
  // Since 13 is odd, (i * 13) % 256 reaches every byte value within 256 steps.
  for (int i = 0; i < 2500; ++i) picture += static_cast<char>((i * 13) % 256);
  WriteHtml("images/x.gif", picture);
  WriteHtml("manual.PDF", picture + picture);

  CurlResult gif = Curl({Url("/images/x.GIF")});
  EXPECT_EQ(gif.exit_code, 0);
  EXPECT_EQ(gif.output, picture);
  // The requested name differs in case from manual.PDF on disk and still finds it.
  CurlResult pdf = Curl({Url("/Manual.pdf")});
  EXPECT_EQ(pdf.output, picture + picture);

  CurlResult post = Curl({"--data", "clientinput=yes&x=5&name=a%20b", Url("/status")});
  EXPECT_EQ(post.exit_code, 0);
  // The body came with the headers, hence "POSTx", and the %20 in a value is decoded to a space.
  EXPECT_EQ(post.output, "POSTx:clientinput=yes;x=5;name=a b;");

  // A body that follows the headers: curl waits for "100 Continue" for a moment, then sends it.
  CurlResult split = Curl({"--data", "clientinput=yes", "-H", "Expect: 100-continue",
                           "--expect100-timeout", "0.2", Url("/status")});
  EXPECT_EQ(split.output, "POST:clientinput=yes;");

  CurlResult get = Curl({"--write-out", "%{http_code}", "--output", "/dev/null", Url("/status")});
  EXPECT_EQ(get.output, "200");
}

TEST_F(LiveServerTest, CurlFromOutsideNeedsTheLogin) {
  if (!HaveCurl()) GTEST_SKIP() << "curl is not installed";
  // Turns password hashing on for the stored login and off again at the end. The outside interface
  // makes the client fail the local-network match.
  SetPasswordHashingForTests(true);
  SaveIniSetting("Sonar", "LoginUserName", "admin", "Tessamon.ini");
  SaveLoginPassword("s3cret");
  Start();
  auto code = [&](std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"--write-out", "%{http_code}", "--output", "/dev/null"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(Url("/status"));
    return Curl(arguments).output;
  };
  EXPECT_EQ(code({"--interface", kOutside}), "401");
  EXPECT_EQ(code({"--interface", kOutside, "--user", "admin:s3cret"}), "200");
  // A bare request after a good login still gets 401, so access is checked per request. A wrong
  // password or a differently cased name also fails, while a local client needs no login.
  EXPECT_EQ(code({"--interface", kOutside}), "401");
  EXPECT_EQ(code({"--interface", kOutside, "--user", "admin:wrong"}), "401");
  EXPECT_EQ(code({"--interface", kOutside, "--user", "Admin:s3cret"}), "401");
  EXPECT_EQ(code({}), "200");

  // A raw outside request gets the exact challenge answer built with the current date stamp.
  std::string challenge = Exchange("GET /status HTTP/1.1\r\n\r\n", kOutside);
  EXPECT_EQ(challenge, http::ChallengeAnswer(http::DateStamp()));
  SetPasswordHashingForTests(false);
}

class LivePostTest : public LiveServerTest {
 protected:
  LivePostTest() {
    Start();
    server_->SetStatusPage([](const Request& request, Response&) {
      std::string page = request.Method() + ":";
      for (const KeyValuePair& pair : request.FormCol().Items())
        page += pair.KEY + "=" + pair.Value + ";";
      return page;
    });
  }
  // Resets server_ in the derived destructor, so the server is gone before clock_, which is
  // destroyed before the base destructor runs.
  ~LivePostTest() override { server_.reset(); }
  static std::string BodyOf(const std::string& answer) {
    size_t blank = answer.find("\r\n\r\n");
    return blank == std::string::npos ? "<none>" : answer.substr(blank + 4);
  }
  ManualClockScope clock_;
};

TEST_F(LivePostTest, BodyArrivingLaterIsServedWithIt) {
  server_->SetStatusPage(
      [](const Request& request, Response&) { return request.Method() + ":" + request.Form("x"); });
  ManualClock& clock = clock_.clock();
  RawClient client(port_);
  client.Send("POST /status HTTP/1.1\r\nContent-Length: 3\r\n\r\n");
  // An enabled timer shows the server is waiting for the declared 3-byte body; 200 ms pass on the
  // manual clock before the body is sent.
  ASSERT_TRUE(PollUntil([&] { return clock.EnabledTimers() > 0; }));
  clock.Advance(Milliseconds(200));
  client.Send("x=7");
  ASSERT_TRUE(PollUntil([&] { return client.Closed(); }));
  EXPECT_EQ(BodyOf(client.received()), "POST:7");

  RawClient silent(port_);
  silent.Send("POST /status HTTP/1.1\r\nContent-Length: 3\r\n\r\n");
  ASSERT_TRUE(PollUntil([&] { return clock.EnabledTimers() > 0; }));
  clock.Advance(Milliseconds(5));
  // After 5 + 4999 = 5004 ms there is still no answer. The next 1 ms, 5005 ms in all, makes the
  // server answer the POST with an empty form.
  clock.Advance(Milliseconds(4999));
  PollUntil([] { return false; }, 50);
  EXPECT_FALSE(silent.Closed());
  EXPECT_EQ(silent.received(), "");
  clock.Advance(Milliseconds(1));
  ASSERT_TRUE(PollUntil([&] { return silent.Closed(); }));
  EXPECT_EQ(BodyOf(silent.received()), "POST:");
}

}  // namespace
}  // namespace tessamon::testing
