/*
 * Pins the server's answer texts byte for byte, then the helpers behind request handling: content
 * types chosen by file name, Base64 decoding, the local-network and Basic-credential access rules,
 * and case-insensitive lookup of files under the HTML folder. Every answer is built with one fixed
 * date string, so the expected texts can be literal.
 */
#include <gtest/gtest.h>

#include "web/auth.h"
#include "web/response.h"
#include "web_fixture.h"

namespace tessamon::testing {
namespace {

using namespace std::string_literals;

constexpr std::string_view kDate = "14-Dec-23";

// Each Content-Length counts body bytes: 8 for "<p>x</p>", 3 for "a{}", 40 for the not-found page
// and 12 for "Please Login".
TEST(AnswerTextTest, EveryHeaderLineByteForByte) {
  EXPECT_EQ(http::TextAnswer("<p>x</p>", kDate),
            "HTTP/1.1 200 OK\r\nServer: vornik\r\nDate: 14-Dec-23\r\n"
            "Expires: Tue, 04 Dec 1993 21:29:02 GMT\r\nAccept-Ranges: bytes\r\n"
            "Content-Type: text/html\r\nContent-Length: 8\r\nCache-Control: no-cache\r\n\r\n"
            "<p>x</p>");
  EXPECT_EQ(http::TextFileAnswer("a{}", kDate, "2023-12-14 10:11:12"),
            "HTTP/1.0 200 OK\r\nServer: vornik\r\nDate: 14-Dec-23\r\nAccept-Ranges: bytes\r\n"
            "Content-Type: text/html\r\nLast-Modified: 2023-12-14 10:11:12\r\n"
            "Content-Length: 3\r\n\r\na{}");
  EXPECT_EQ(http::NotFoundPageAnswer(kDate),
            "HTTP/1.1 200 Object Not Found\r\nServer: vornik\r\nDate: 14-Dec-23\r\n"
            "Connection: Close\r\nContent-Type: text/html\r\nContent-Length: 40\r\n\r\n"
            "<html><h1>404 File Not Found</h1></html>");
  EXPECT_EQ(http::ChallengeAnswer(kDate),
            "HTTP/1.1 401 Authenticate\r\nWWW-Authenticate: Basic realm=\"Maplorn\"\r\n"
            "Server: vornik\r\nDate: 14-Dec-23\r\nContent-Type: text/html\r\n"
            "Content-Length: 12\r\n\r\nPlease Login");
  EXPECT_EQ(http::BinaryHeader(2500, kDate, "2023-12-14 10:11:12", "image/gif"),
            "HTTP/1.1 200 OK\r\nServer: vornik\r\nDate:14-Dec-23\r\n"
            "Last-Modified: 2023-12-14 10:11:12\r\nAccept-Ranges: bytes\r\n"
            "Content-Length: 2500\r\nConnection: Close\r\nContent-Type: image/gif\r\n\r\n");
  EXPECT_EQ(http::BinaryNotFoundHeader(kDate),
            "HTTP/1.1 404 Not Found\r\nServer: vornik\r\nDate:14-Dec-23\r\n\r\n");
}

// A byte above 127 at index 10 must not change the count. The length stays 5000 bytes and the body
// is appended unchanged at the end.
TEST(AnswerTextTest, StatusPageOf5000CharactersCountsThem) {
  std::string page(5000, 'x');
  page[10] = '\xe9';
  std::string answer = http::TextAnswer(page, kDate);
  EXPECT_NE(answer.find("\r\nContent-Length: 5000\r\n"), std::string::npos);
  EXPECT_EQ(answer.substr(answer.size() - 5000), page);
}

TEST(AnswerTextTest, RedirectToAnotherServer) {
  Request post;
  post.ParsePage(
      "POST /status?a=1 HTTP/1.1\r\nUser-Agent: Mozilla\r\nContent-Length: 9\r\n\r\nx=2&y='>");
  post.FlushRequest();
  // A POST redirect repeats its form body after the Location header, with that body's own length
  // of 8. The GET below gets neither a body nor a Content-Length.
  EXPECT_EQ(http::RedirectAnswer("10.0.0.5:81", post, kDate),
            "HTTP/1.0 307 NoSupport\r\nServer: vornik\r\nDate: 14-Dec-23\r\n"
            "Connection: close\r\nContent-Type: text/html\r\n"
            "Location: http://10.0.0.5:81/status\r\nContent-Length: 8\r\n\r\nx=2&y='>");

  Request get;
  get.ParsePage("GET /status HTTP/1.1\r\nUser-Agent: Mozilla\r\n\r\n");
  EXPECT_EQ(http::RedirectAnswer("10.0.0.5:81", get, kDate),
            "HTTP/1.0 307 NoSupport\r\nServer: vornik\r\nDate: 14-Dec-23\r\n"
            "Connection: close\r\nContent-Type: text/html\r\n"
            "Location: http://10.0.0.5:81/status\r\n\r\n");

  Request audrey;
  audrey.ParsePage(
      "POST /status?a=1 HTTP/1.1\r\nUser-Agent: 3Com AUDREY\r\nContent-Length: 9\r\n\r\nx=2&y='>");
  audrey.FlushRequest();
  // For this user agent the redirect is a 200 page whose script resubmits a hidden form. Query and
  // body pairs both become hidden inputs, with their values HTML-escaped.
  std::string page =
      "<HTML><HEAD><SCRIPT LANGUAGE=\"JavaScript\">function initialize() "
      "{document.redo.submit();}</script></HEAD><body onLoad='initialize()'>"
      "<form name='redo' action='http://10.0.0.5:81/status' method='POST'>"
      "<input type='hidden' name='a' value='1'><input type='hidden' name='x' value='2'>"
      "<input type='hidden' name='y' value='&#39;&gt;'></form></HTML>";
  std::string answer = http::RedirectAnswer("10.0.0.5:81", audrey, kDate);
  EXPECT_EQ(answer,
            "HTTP/1.0 200 OK\r\nServer: vornik\r\nDate: 14-Dec-23\r\nConnection: close\r\n"
            "Content-Type: text/html\r\nLocation: http://10.0.0.5:81/status\r\n"
            "Content-Length: " +
                std::to_string(page.size()) + "\r\n\r\n" + page);
}

TEST(ContentTypeTest, FirstMatchAnywhereInTheName) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"\\a.html", "text/html"}, {"\\a.png", "unknown/binary"}, {"\\a.txt.gif", "text/plain"},
      {"\\a.jpg", "image/jpg"},  {"\\a.gif", "image/gif"},      {"\\a.bmp", "image/bmp"},
      {"\\a.php", "text/html"},  {"\\a.pdf", "unknown/binary"}, {"\\a.wmz", "unknown/binary"},
  };
  // Types are matched anywhere in the name and the first hit wins, so ".txt.gif" is plain text.
  // Names without a known type are unknown/binary.
  for (const Case& c : cases) EXPECT_EQ(ContentTypeFor(c.name), c.type) << c.name;
}

// Line breaks inside the input are skipped. One character beyond whole groups of four makes the
// result empty. Characters outside the alphabet count as zero bits, so four of them give three
// zero bytes.
TEST(Base64Test, DecodesStandardText) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"YWRtaW46czNjcmV0", "admin:s3cret"},
      {"YWRtaW46d3Jvbmc=", "admin:wrong"},
      {"dXNlcjpwYTpzcw==", "user:pa:ss"},
      {"YWRt\r\naW46czNjcmV0", "admin:s3cret"},
      {"YWRtaW46czNjcmV0A", ""},
      {"", ""},
      {"/w==", "\xff"},
      {"!!!!", std::string(3, '\0')},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeBase64(c.in), c.out) << c.in;
}

// Two addresses share a local network when their first three dot-separated parts match; a text
// without dots matches nothing.
TEST(AccessRuleTest, LocalNetworkIsTheFirstThreeParts) {
  EXPECT_TRUE(SameLocalNetwork("192.168.1.20", "192.168.1.10"));
  EXPECT_TRUE(SameLocalNetwork("127.0.0.1", "127.0.0.1"));
  EXPECT_FALSE(SameLocalNetwork("127.0.1.1", "127.0.0.1"));
  EXPECT_FALSE(SameLocalNetwork("192.168.10.2", "192.168.1.10"));
  EXPECT_FALSE(SameLocalNetwork("10.0.0.1", "nodots"));
}

TEST(AccessRuleTest, CredentialsComparedExactly) {
  LoginSource login{[] { return std::string("admin"); },
                    [](std::string_view password) { return password == "pa:ss"; }};
  // The "Basic " prefix is optional, name and password split at the first colon, and the name
  // compare is case-sensitive.
  EXPECT_TRUE(CredentialsMatch("Basic YWTqgI60nQD1m7B=", login));  // admin:pa:ss
  EXPECT_TRUE(CredentialsMatch("YWTqgI60nQD1m7B=", login));
  EXPECT_FALSE(CredentialsMatch("Basic QURNSU46cGE6c3M=", login));  // ADMIN:pa:ss
  EXPECT_FALSE(CredentialsMatch("Basic YWRtaW4=", login));          // no colon
  EXPECT_FALSE(CredentialsMatch("Basic YWRtaW46cGE6c3", login));    // bad length
  // A client on the server's local network gets in without credentials; one outside needs a
  // matching login.
  EXPECT_TRUE(AccessAllowed("10.0.0.1", "192.168.1.10", "Basic YWTqgI60nQD1m7B=", login));
  EXPECT_FALSE(AccessAllowed("10.0.0.1", "192.168.1.10", "", login));
  EXPECT_TRUE(AccessAllowed("192.168.1.99", "192.168.1.10", "", login));

  // An empty configured user name lets the outside client in without credentials, yet
  // CredentialsMatch still rejects a login with an empty name.
  LoginSource none{[] { return std::string(); }, [](std::string_view) { return true; }};
  EXPECT_TRUE(AccessAllowed("10.0.0.1", "192.168.1.10", "", none));
  EXPECT_FALSE(CredentialsMatch("Basic OmFueQ==", none));  // ":any"
}

// Both length and letter case count, and two empty strings are equal.
TEST(AccessRuleTest, ConstantTimeEqualsIsEquality) {
  EXPECT_TRUE(ConstantTimeEquals("admin", "admin"));
  EXPECT_FALSE(ConstantTimeEquals("admin", "admin "));
  EXPECT_FALSE(ConstantTimeEquals("admin", "Admin"));
  EXPECT_TRUE(ConstantTimeEquals("", ""));
}

class HtmlFileTest : public ::testing::Test {
 protected:
  // Creates HTML/Images/Logo.GIF with mixed-case names, so the lookups below must ignore case to
  // find it.
  HtmlFileTest() {
    CreateFolders(root_.path() + "/HTML/Images/");
    WriteWholeFile(root_.path() + "/HTML/Images/Logo.GIF", "gif");
  }
  TempInstallRoot root_;
};

TEST_F(HtmlFileTest, FoundWithoutRegardToLetterCase) {
  // Both slash kinds separate parts. A folder, a ".." part and an embedded NUL byte each resolve
  // to nothing; the last uses a std::string literal so the NUL and the "x" after it survive.
  EXPECT_EQ(ResolveHtmlFile("\\images\\logo.gif"), root_.path() + "/HTML/Images/Logo.GIF");
  EXPECT_EQ(ResolveHtmlFile("/IMAGES/LOGO.gif"), root_.path() + "/HTML/Images/Logo.GIF");
  EXPECT_EQ(ResolveHtmlFile("\\images"), std::nullopt);  // a folder is no file
  EXPECT_EQ(ResolveHtmlFile("\\images\\..\\images\\logo.gif"), std::nullopt);
  EXPECT_EQ(ResolveHtmlFile("\\images\\logo.gif\0x"s), std::nullopt);
}

}  // namespace
}  // namespace tessamon::testing
