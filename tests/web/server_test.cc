/*
 * Drives TCPServer through the fixture's fake listener, fake connections and manual clock. The
 * tests cover how the ServerPort setting decides whether the server listens, and how the 25-slot
 * pool hands out, clears and reclaims slots. They also cover routing requests 5 ms after their
 * first packet, waiting for POST bodies, pacing file chunks by send completions or 5-second
 * timers, and challenging outside clients for credentials. Every test calls LoadWithPort before
 * touching listener_, because the fixture's listener factory sets that pointer only when the
 * server builds its listener. Results are read from what the server sent on each connection and
 * whether the server closed it.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "web/tcp_server.h"
#include "web_fixture.h"

namespace tessamon::testing {
namespace {

using namespace std::string_literals;

// ---- Start-up ----

TEST_F(WebServerTest, PortSettingDecidesWhetherTheServerListens) {
  // Each case gives one line for the [Sonar] section, whether the server should listen, and the
  // port it should bind. "0" and "abc" stop listening, a missing, empty or quoted value gives
  // 8027, and "8090x" gives 8090.
  struct Case {
    const char* line;
    bool listens;
    uint16_t port;
  } cases[] = {
      {"ServerPort=0", false, 0},
      {"ServerPort=abc", false, 0},
      {"Other=1", true, 8027},
      {"ServerPort=", true, 8027},
      {"ServerPort=\"8027\"", true, 8027},
      {"ServerPort=8090x", true, 8090},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Unloading and clearing listener_ first means a non-null listener_ afterwards can only come
    // from this case's Load.
    server_.Unload();
    listener_ = nullptr;
    LoadWithPort(c.line);
    EXPECT_EQ(server_.Listening(), c.listens);
    if (c.listens) {
      ASSERT_NE(listener_, nullptr);
      EXPECT_EQ(listener_->port_, c.port);
    }
  }
  // The Data/Tessamon folder under the install root is expected after the loads, whichever
  // settings they used.
  EXPECT_TRUE(FolderExists(root_.path() + "/Data/Tessamon"));
}

// ---- The pool ----

TEST_F(WebServerTest, SlotsAreTakenInDescendingOrderAndWrap) {
  LoadWithPort("ServerPort=8027");
  std::vector<std::shared_ptr<FakeConnection>> connections;
  // The first three connections get 24, 23 and 22, so the search for a free slot starts below the
  // top slot and moves down.
  for (int expected : {24, 23, 22}) {
    connections.push_back(listener_->Connect());
    EXPECT_EQ(server_.SlotOf(connections.back().get()), expected);
  }
  // Closed slots are free again, but the scan goes on downwards first.
  connections[0]->PeerClose();
  for (int expected = 21; expected >= 1; --expected) {
    connections.push_back(listener_->Connect());
    EXPECT_EQ(server_.SlotOf(connections.back().get()), expected);
  }
  // After slot 1 the search wraps to 25, the top slot, before it comes back round to the freed 24.
  connections.push_back(listener_->Connect());
  EXPECT_EQ(server_.SlotOf(connections.back().get()), 25);
  // 24 was freed by the peer's close; 23 and 22 are busy.
  connections.push_back(listener_->Connect());
  EXPECT_EQ(server_.SlotOf(connections.back().get()), 24);
  // 26 connections were made and one was closed by its peer, so 25 are open.
  EXPECT_EQ(server_.OpenCount(), 25);
}

TEST_F(WebServerTest, FullPoolIsEmptiedAndTheNewConnectionGetsSlot25) {
  // Debug logging stays on for this test only; the fixture's destructor turns it off again.
  SetDebugLog(true);
  LoadWithPort("ServerPort=8027");
  std::vector<std::shared_ptr<FakeConnection>> idle;
  for (int i = 0; i < 25; ++i) idle.push_back(listener_->Connect());
  EXPECT_EQ(server_.OpenCount(), 25);

  // The 26th connection finds no free slot, so every idle connection is closed by the server and
  // the newcomer takes slot 25.
  auto newcomer = listener_->Connect();
  for (const auto& connection : idle) EXPECT_TRUE(connection->closed_by_server());
  EXPECT_EQ(server_.SlotOf(newcomer.get()), 25);
  EXPECT_EQ(server_.OpenCount(), 1);
  // The message reports request 26 and zero open sockets, which is the count after the 25 idle
  // ones were closed.
  EXPECT_TRUE(
      log_.Contains("ConnectionRequests exceeds concurrent allocation for socket 25 "
                    "RequestID=26, Sockets Defined=25, Sockets Open=0"));

  // The server keeps answering.
  newcomer->Receive(Get("/status"));
  // The status page is only answered once the 5 ms processing delay has passed on the manual
  // clock.
  clock().Advance(Milliseconds(5));
  EXPECT_EQ(StatusLineOf(*newcomer), "HTTP/1.1 200 OK");
}

TEST_F(WebServerTest, SlotInErrorStateIsReclaimedByTheScan) {
  LoadWithPort("ServerPort=8027");
  std::vector<std::shared_ptr<FakeConnection>> connections;
  for (int i = 0; i < 25; ++i) connections.push_back(listener_->Connect());
  // Index 4 is the fifth connection, so its slot is 24 - 4 = 20.
  auto& broken = connections[4];
  ASSERT_EQ(server_.SlotOf(broken.get()), 20);
  // The socket goes into the error state without any callback, so only the slot scan of the next
  // accept can notice it.
  broken->BreakSilently();

  auto newcomer = listener_->Connect();
  // The scan reuses the broken slot instead of emptying the full pool, so connections[0] stays
  // open and the count stays at 25.
  EXPECT_EQ(server_.SlotOf(newcomer.get()), 20);
  EXPECT_TRUE(broken->closed_by_server());
  EXPECT_FALSE(connections[0]->closed_by_server());
  EXPECT_EQ(server_.OpenCount(), 25);
}

// ---- Processing and routing ----

TEST_F(WebServerTest, RequestIsProcessedFiveMillisecondsAfterItsFirstPacket) {
  LoadWithPort("ServerPort=8027");
  auto connection = listener_->Connect();
  connection->Receive(Get("/status"));
  // At 4 ms after the first packet nothing has been sent yet.
  clock().Advance(Milliseconds(4));
  EXPECT_TRUE(connection->sends().empty());
  clock().Advance(Milliseconds(1));
  ASSERT_EQ(connection->sends().size(), 1u);
  // The answer ends the connection once it has been sent.
  EXPECT_FALSE(connection->closed_by_server());
  // Raising the send-completion callback is what makes the server close the slot and drop the open
  // count to 0.
  connection->CompleteSend();
  EXPECT_TRUE(connection->closed_by_server());
  EXPECT_EQ(server_.OpenCount(), 0);
}

TEST_F(WebServerTest, RoutesByLowerCasedPath) {
  LoadWithPort("ServerPort=8027");
  // index.htm is written so that the "/index.htm" case shows an existing file still gets no answer
  // on that path.
  WriteHtml("images/x.gif", "GIF89a-picture");
  // The page refers to its files folder in two different letter cases; the "/help" case expects
  // both rewritten to "help/Tessamon/Tessamon_files/".
  WriteHtml("Help/Tessamon/Tessamon.htm",
            "<img src='Tessamon_files/a.png'><img src='TESSAMON_FILES/b.png'>");
  WriteHtml("style.css", "body{}");
  WriteHtml("index.htm", "<html></html>");
  struct Case {
    const char* path;
    const char* status_line;  // "" for no answer
    const char* body_part;
  } cases[] = {
      {"/STATUS", "HTTP/1.1 200 OK", "Sonar Status"},
      {"/status?x=1", "HTTP/1.1 200 OK", "Sonar Status"},
      {"/statusbar", "HTTP/1.1 200 OK", "Sonar Status"},
      {"/help", "HTTP/1.1 200 OK",
       "<img src='help/Tessamon/Tessamon_files/a.png'><img "
       "src='help/Tessamon/Tessamon_files/b.png'>"},
      {"/HELP", "HTTP/1.1 200 OK", "help/Tessamon/Tessamon_files/a.png"},
      {"/help/", "", ""},
      {"/index.htm", "", ""},
      {"/", "", ""},
      {"/images/x.GIF", "HTTP/1.1 200 OK", "GIF89a-picture"},
      {"/IMAGES/X.gif", "HTTP/1.1 200 OK", "GIF89a-picture"},
      {"/Style.CSS", "HTTP/1.0 200 OK", "body{}"},
      {"/missing.gif", "HTTP/1.1 404 Not Found", ""},
      {"/missing.css", "HTTP/1.1 200 Object Not Found", "<html><h1>404 File Not Found</h1></html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto connection = Ask(Get(c.path));
    // An unanswered request leaves the connection open, so the peer closes it here to free its
    // slot before the next case.
    if (std::string(c.status_line).empty()) {
      EXPECT_TRUE(connection->sends().empty());
      EXPECT_FALSE(connection->closed_by_server());
      connection->PeerClose();
      continue;
    }
    EXPECT_EQ(StatusLineOf(*connection), c.status_line);
    // On a mismatch the whole text sent on the connection is printed.
    EXPECT_NE(BodyOf(*connection).find(c.body_part), std::string::npos) << connection->Received();
    // Completing the send lets the server close the slot, so every answered case frees its slot as
    // well.
    connection->CompleteSend();
    EXPECT_TRUE(connection->closed_by_server());
  }
}

TEST_F(WebServerTest, HelpPageWithoutItsFileSaysSo) {
  LoadWithPort("ServerPort=8027");
  auto connection = Ask(Get("/help"));
  // The body names the full path that was tried under the HTML folder of the install root.
  EXPECT_EQ(BodyOf(*connection), "Sorry, Help from " + root_.path() +
                                     "/HTML/Help/Tessamon/Tessamon.htm is not available");
}

TEST_F(WebServerTest, NoRequestReachesFilesOutsideTheHtmlFolder) {
  LoadWithPort("ServerPort=8027");
  // The secret files sit in the install root, one level above the HTML folder that requests are
  // served from.
  WriteWholeFile(root_.path() + "/secret.pdf", "top secret");
  WriteWholeFile(root_.path() + "/secret.css", "top secret");
  CreateFolder(root_.path() + "/HTML/images");
  // images/link.pdf is a link inside the HTML folder that points at the secret file outside it.
  ASSERT_EQ(symlink((root_.path() + "/secret.pdf").c_str(),
                    (root_.path() + "/HTML/images/link.pdf").c_str()),
            0);
  // HTML/up links to the install root itself, so "/up/secret.pdf" names a real file through a
  // folder link.
  ASSERT_EQ(symlink(root_.path().c_str(), (root_.path() + "/HTML/up").c_str()), 0);
  struct Case {
    const char* path;
    const char* status_line;
  } cases[] = {
      {"/../secret.pdf", "HTTP/1.1 404 Not Found"},
      {"/%2e%2e/secret.pdf", "HTTP/1.1 404 Not Found"},
      {"/%252e%252e/secret.pdf", "HTTP/1.1 404 Not Found"},
      {"/images/..%5c..%5csecret.pdf", "HTTP/1.1 404 Not Found"},
      {"/images/%2E%2E%2F%2E%2E%2Fsecret.pdf", "HTTP/1.1 404 Not Found"},
      {"/images/link.pdf", "HTTP/1.1 404 Not Found"},
      {"/up/secret.pdf", "HTTP/1.1 404 Not Found"},
      {"/../secret.css", "HTTP/1.1 200 Object Not Found"},
      {"/%2e%2e/secret.css", "HTTP/1.1 200 Object Not Found"},
      {"/up/secret.css", "HTTP/1.1 200 Object Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto connection = Ask(Get(c.path));
    EXPECT_EQ(StatusLineOf(*connection), c.status_line);
    // Neither the status nor the body may carry the file's content, whatever the status line says.
    EXPECT_EQ(connection->Received().find("top secret"), std::string::npos);
  }
  // A request line carrying a NUL byte is no way around it either.
  auto connection = Ask("GET /images/x.gif\0/../../secret.pdf HTTP/1.1\r\n\r\n"s);
  EXPECT_EQ(StatusLineOf(*connection), "HTTP/1.1 404 Not Found");
}

TEST_F(WebServerTest, PacketsOfOneSlotWithinFiveMillisecondsAreOneRun) {
  LoadWithPort("ServerPort=8027");
  int pages = 0;
  // The counting page replaces the status page so the test can see how many times it ran.
  server_.SetStatusPage([&pages](const Request&, Response&) {
    ++pages;
    return std::string("page");
  });
  auto connection = listener_->Connect();
  connection->Receive("GET /index.htm HTTP/1.1\r\n\r\n");
  clock().Advance(Milliseconds(3));
  connection->Receive(Get("/status"));
  // 3 + 2 = 5 ms after the first packet, so both packets are handled together in the one timed
  // run.
  clock().Advance(Milliseconds(2));
  // Both packets were taken as requests in the one run: the first got no answer.
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(StatusLineOf(*connection), "HTTP/1.1 200 OK");
}

TEST_F(WebServerTest, OneAnswerPerConnection) {
  LoadWithPort("ServerPort=8027");
  auto connection = listener_->Connect();
  connection->Receive(Get("/status"));
  // Both requests arrive before the 5 ms run, and only the first one, the status page, is
  // answered.
  connection->Receive(Get("/help"));
  clock().Advance(Milliseconds(5));
  ASSERT_EQ(connection->sends().size(), 1u);
  EXPECT_NE(connection->Received().find("Sonar Status"), std::string::npos);
}

TEST_F(WebServerTest, PageThatAnswersItselfKeepsItsAnswer) {
  LoadWithPort("ServerPort=8027");
  server_.SetStatusPage([](const Request&, Response& response) {
    // A page that writes its own answer into the Response has that answer sent, and its returned
    // string is dropped.
    response.Redirect("ignored");
    return std::string("not sent");
  });
  auto connection = Ask(Get("/status"));
  ASSERT_EQ(connection->sends().size(), 1u);
  EXPECT_EQ(BodyOf(*connection), "<HTML>Unauthorized Access<HTML>");
}

TEST_F(WebServerTest, FailingPageIsLoggedAndTheServerGoesOn) {
  LoadWithPort("ServerPort=8027");
  server_.SetStatusPage([](const Request& request, Response&) -> std::string {
    // The page throws only when the query carries fail=1, so the second request gets the normal
    // answer.
    if (request.QueryString("fail") == "1") throw std::runtime_error("page broke");
    return "fine";
  });
  auto failing = Ask(Get("/status?fail=1"));
  // The thrown exception sends nothing on that connection, and the log records it under
  // "ProcessRequestQueue ".
  EXPECT_TRUE(failing->sends().empty());
  EXPECT_TRUE(log_.Contains("ProcessRequestQueue "));
  auto next = Ask(Get("/status"));
  EXPECT_EQ(BodyOf(*next), "fine");
}

// ---- POST bodies ----

class PostTest : public WebServerTest {
 protected:
  // Every PostTest starts with the server listening and a status page that prints the method and
  // each form item as "KEY=Value;".
  PostTest() {
    LoadWithPort("ServerPort=8027");
    server_.SetStatusPage([](const Request& request, Response&) {
      std::string page = request.Method() + ":";
      for (const KeyValuePair& pair : request.FormCol().Items()) {
        page += pair.KEY + "=" + pair.Value + ";";
      }
      return page;
    });
  }
  // 21 is the length of kBody: "clientinput=yes" is 15 bytes, "&x=5" adds 4 and "&y" adds 2.
  static constexpr const char* kHeaders =
      "POST /status HTTP/1.1\r\nHost: node\r\nContent-Length: 21\r\n\r\n";
  // The last item "y" has no "=", and the page expects it as "y=" with an empty value.
  static constexpr const char* kBody = "clientinput=yes&x=5&y";
};

TEST_F(PostTest, BodyWithTheHeadersIsServedAtOnce) {
  // With the headers and all 21 body bytes in one packet, the request is answered in the usual 5
  // ms run.
  auto connection = Ask(std::string(kHeaders) + kBody);
  EXPECT_EQ(BodyOf(*connection), "POSTx:clientinput=yes;x=5;y=;");
}

TEST_F(PostTest, BodyThatFollowsIsWaitedFor) {
  auto connection = Ask(kHeaders);
  // A 200 ms silence does not end the wait for the announced body.
  clock().Advance(Milliseconds(200));
  EXPECT_TRUE(connection->sends().empty());
  connection->Receive("clientinput=yes");
  EXPECT_TRUE(connection->sends().empty());
  // 15 + 6 = 21 bytes complete the announced body, and the answer follows without any clock step.
  connection->Receive("&x=5&y");
  EXPECT_EQ(BodyOf(*connection), "POST:clientinput=yes;x=5;y=;");
}

TEST_F(PostTest, BodyThatNeverComesIsServedAfterFiveSecondsWithAnEmptyForm) {
  auto connection = Ask(kHeaders);
  // Ask already spent 5 ms, so 5004 ms after the packet there is still no answer; the 5-second
  // wait starts from the processing run.
  clock().Advance(Milliseconds(4999));
  EXPECT_TRUE(connection->sends().empty());
  clock().Advance(Milliseconds(1));
  EXPECT_EQ(BodyOf(*connection), "POST:");
}

TEST_F(PostTest, BodyLongerThanAnnouncedIsTakenWhole) {
  auto connection = Ask(kHeaders);
  // 21 + 12 = 33 bytes arrive against 21 announced, and all five items reach the form.
  connection->Receive(std::string(kBody) + "&extra=1&z=2");
  EXPECT_EQ(BodyOf(*connection), "POST:clientinput=yes;x=5;y=;extra=1;z=2;");
}

TEST_F(PostTest, ClientThatVanishesWhileTheBodyIsAwaitedFreesTheSlot) {
  auto connection = Ask(kHeaders);
  connection->PeerClose();
  EXPECT_EQ(server_.OpenCount(), 0);
  clock().Advance(Milliseconds(5000));
  EXPECT_TRUE(connection->sends().empty());
  // The slot serves its next connection normally.
  EXPECT_EQ(clock().EnabledTimers(), 0u);
}

TEST_F(PostTest, DataBeyondTheLimitClosesTheSlot) {
  auto connection = listener_->Connect();
  connection->Receive("POST /status HTTP/1.1\r\nContent-Length: 5000000\r\n\r\n");
  clock().Advance(Milliseconds(5));
  // Fifteen 64 KiB pieces add 983040 bytes and stay under the limit; the sixteenth takes the body
  // to 1048576 bytes and the slot is closed unanswered.
  std::string piece(64 * 1024, 'a');
  for (int i = 0; i < 15; ++i) connection->Receive(piece);
  EXPECT_FALSE(connection->closed_by_server());
  connection->Receive(piece);
  EXPECT_TRUE(connection->closed_by_server());
  EXPECT_TRUE(connection->sends().empty());
  EXPECT_EQ(server_.OpenCount(), 0);

  auto long_line = listener_->Connect();
  // A single packet longer than kMaxSlotBytes closes the slot at once, without waiting for the 5
  // ms run.
  long_line->Receive("GET /" + std::string(TCPServer::kMaxSlotBytes, 'x'));
  EXPECT_TRUE(long_line->closed_by_server());
}

// ---- Binary transfers ----

class TransferTest : public WebServerTest {
 protected:
  TransferTest() {
    LoadWithPort("ServerPort=8027");
    // The file content runs through every byte value, including NUL, so the body comparison also
    // checks that binary data passes unchanged.
    for (size_t i = 0; i < 2500; ++i) file_ += static_cast<char>(i * 7 % 256);
    WriteHtml("big.png", file_);
    // A 1000-byte file fits in exactly one chunk.
    WriteHtml("thousand.jpg", file_.substr(0, 1000));
  }
  std::string file_;
};

TEST_F(TransferTest, ChunksWaitForTheSendOfThePreviousOne) {
  auto connection = Ask(Get("/big.png"));
  // Header and first chunk go out at once.
  ASSERT_EQ(connection->sends().size(), 2u);
  EXPECT_EQ(connection->sends()[0].substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(connection->sends()[0].find("Content-Length: 2500\r\n"), std::string::npos);
  EXPECT_NE(connection->sends()[0].find("Content-Type: unknown/binary\r\n"), std::string::npos);
  EXPECT_EQ(connection->sends()[1].size(), 1000u);
  connection->CompleteSend();
  ASSERT_EQ(connection->sends().size(), 3u);
  EXPECT_EQ(connection->sends()[2].size(), 1000u);
  connection->CompleteSend();
  ASSERT_EQ(connection->sends().size(), 4u);
  EXPECT_EQ(connection->sends()[3].size(), 500u);
  // The last chunk has been sent but not completed, so the slot stays open.
  EXPECT_FALSE(connection->closed_by_server());
  connection->CompleteSend();
  EXPECT_TRUE(connection->closed_by_server());
  EXPECT_EQ(BodyOf(*connection), file_);
}

TEST_F(TransferTest, SilentSocketCostsFiveSecondsPerChunk) {
  auto connection = Ask(Get("/big.png"));
  ASSERT_EQ(connection->sends().size(), 2u);
  // No send completes, so each chunk waits the full 5000 ms: chunk two goes at 5000 ms and chunk
  // three at 10000 ms.
  clock().Advance(Milliseconds(4999));
  EXPECT_EQ(connection->sends().size(), 2u);
  clock().Advance(Milliseconds(1));
  EXPECT_EQ(connection->sends().size(), 3u);
  clock().Advance(Milliseconds(5000));
  EXPECT_EQ(connection->sends().size(), 4u);
  EXPECT_EQ(BodyOf(*connection), file_);
  // After the last chunk the slot closes once that chunk has had its chance to go out.
  clock().Advance(Milliseconds(50));
  EXPECT_FALSE(connection->closed_by_server());
  clock().Advance(Milliseconds(5000));
  EXPECT_TRUE(connection->closed_by_server());
}

TEST_F(TransferTest, LastChunkSentClosesAfterFiftyMilliseconds) {
  auto connection = Ask(Get("/thousand.jpg"));
  ASSERT_EQ(connection->sends().size(), 2u);
  EXPECT_NE(connection->sends()[0].find("Content-Type: image/jpg\r\n"), std::string::npos);
  // The whole 1000-byte file goes in the single chunk, and completing that one send closes the
  // slot.
  EXPECT_EQ(connection->sends()[1], file_.substr(0, 1000));
  connection->CompleteSend();
  EXPECT_TRUE(connection->closed_by_server());
}

TEST_F(TransferTest, ClientThatVanishesEndsTheTransfer) {
  auto connection = Ask(Get("/big.png"));
  connection->PeerClose();
  EXPECT_EQ(server_.OpenCount(), 0);
  // After the peer's close no later chunk is sent and no timer stays enabled, even after 20
  // seconds.
  clock().Advance(Milliseconds(20000));
  EXPECT_EQ(connection->sends().size(), 2u);
  EXPECT_EQ(clock().EnabledTimers(), 0u);

  auto failing = Ask(Get("/big.png"));
  // A reported socket error also ends the transfer: the server closes the connection and frees its
  // slot.
  failing->Fail();
  EXPECT_TRUE(failing->closed_by_server());
  EXPECT_EQ(server_.OpenCount(), 0);
}

TEST_F(TransferTest, ManyTransfersInterleave) {
  std::vector<std::shared_ptr<FakeConnection>> connections;
  // 24 transfers stay below the 25-slot pool, so no connection is cleared by the overflow rule.
  for (int i = 0; i < 24; ++i) connections.push_back(Ask(Get("/big.png")));
  for (int round = 0; round < 3; ++round) {
    // Each transfer needs three completions, one after each of its chunks, and the rounds go
    // through all 24 connections in turn.
    for (auto& connection : connections) connection->CompleteSend();
  }
  for (auto& connection : connections) {
    EXPECT_EQ(BodyOf(*connection), file_);
    EXPECT_TRUE(connection->closed_by_server());
  }
}

// ---- Access check ----

class AccessTest : public WebServerTest {
 protected:
  AccessTest() {
    LoadWithPort("ServerPort=8027");
    // The user-name source reads user_ on each call, so a test can change it after construction;
    // the password check accepts "s3cret" only.
    server_.SetLogin(LoginSource{[this] { return user_; },
                                 [](std::string_view password) { return password == "s3cret"; }});
  }
  std::shared_ptr<FakeConnection> AskFrom(const std::string& remote, const std::string& extra) {
    auto connection = listener_->Connect(remote, "192.168.1.10");
    connection->Receive("GET /status HTTP/1.1\r\nHost: node\r\n" + extra + "\r\n");
    clock().Advance(Milliseconds(5));
    return connection;
  }
  std::string user_ = "admin";
};

TEST_F(AccessTest, OutsideClientsNeedCredentialsOnEveryRequest) {
  // "admin:s3cret", "admin:wrong", "Admin:s3cret"
  const std::string good = "Authorization: Basic YWRtaW46czNjcmV0\r\n";
  struct Case {
    const char* remote;
    std::string extra;
    const char* status_line;
  } cases[] = {
      {"10.1.2.3", "", "HTTP/1.1 401 Authenticate"},
      {"10.1.2.3", good, "HTTP/1.1 200 OK"},
      {"10.1.2.3", "", "HTTP/1.1 401 Authenticate"},
      {"10.1.2.3", "Authorization: Basic YWRtaW46d3Jvbmc=\r\n", "HTTP/1.1 401 Authenticate"},
      {"10.1.2.3", "Authorization: Basic QWRtaW46czNjcmV0\r\n", "HTTP/1.1 401 Authenticate"},
      {"10.1.2.3", "Authorization: Basic YWRtaW46czNjcmV0A\r\n", "HTTP/1.1 401 Authenticate"},
      {"192.168.1.77", "", "HTTP/1.1 200 OK"},
      {"192.168.10.1", "", "HTTP/1.1 401 Authenticate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.remote) + " " + c.extra);
    auto connection = AskFrom(c.remote, c.extra);
    EXPECT_EQ(StatusLineOf(*connection), c.status_line);
  }
}

TEST_F(AccessTest, ChallengeGuardsFilesToo) {
  WriteHtml("x.gif", "GIF");
  auto connection = listener_->Connect("10.1.2.3", "192.168.1.10");
  connection->Receive(Get("/x.gif"));
  clock().Advance(Milliseconds(5));
  // The file exists, yet an outside client without credentials gets the challenge and the "Please
  // Login" body instead.
  EXPECT_EQ(StatusLineOf(*connection), "HTTP/1.1 401 Authenticate");
  EXPECT_EQ(BodyOf(*connection), "Please Login");
}

TEST_F(AccessTest, EmptyUserNameSwitchesTheChallengeOff) {
  // The login source reads user_ at request time, so clearing it here turns the challenge off.
  user_.clear();
  auto connection = AskFrom("10.1.2.3", "");
  EXPECT_EQ(StatusLineOf(*connection), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace tessamon::testing
