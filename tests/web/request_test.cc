/*
 * Checks how Request turns raw packet text into its fields: percent decoding, form-pair parsing,
 * the request line, query string and headers, malformed input, and POST bodies that arrive with or
 * after the headers. The last pair of a query or body is checked only after FlushRequest, because
 * ParsePairs returns it as an unstored tail.
 */
#include "web/request.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tessamon::testing {
namespace {

Request Parse(std::string_view packet) {
  Request request;
  // The remote address is set before parsing so that REMOTE_ADDR can be read back.
  request.set_remoteip("10.0.0.9");
  request.ParsePage(packet);
  return request;
}

TEST(RequestDecodeTest, PercentEscapesAndPlus) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"a%20b", "a b"},         {"%41", "A"},     {"%4a", "J"},     {"%zz", " "},
      {"100%", "100 "},         {"%0D%0A", "  "}, {"a+b+", "a b "}, {"%4", "@"},
      {"%e9t%E9", "\xe9t\xe9"}, {"%2541", "%41"}, {"", ""},         {"%%41", " 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Request::Decode(c.in), c.out) << c.in;
  }
}

TEST(RequestParsePairsTest, FirstNameWinsAndTheTailStays) {
  PairCollection pairs;
  // A duplicate name keeps its first value regardless of case, and a bare name gets an empty
  // value. Empty segments are skipped and a value ends at a second "=". The final pair, lacking a
  // trailing "&", is returned as the tail, which leaves four stored pairs: a, b, c and the empty
  // name.
  EXPECT_EQ(Request::ParsePairs("a=1&A=2&b&&c=x=y&=v&last=9", pairs), "last=9");
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs.Find("a")->Value, "1");
  EXPECT_EQ(pairs.Find("B")->Value, "");
  EXPECT_EQ(pairs.Find("c")->Value, "x");
  EXPECT_EQ(pairs.Find("")->Value, "v");
  EXPECT_EQ(pairs.Items()[0].KEY, "a");
}

TEST(RequestParsePageTest, RequestLineQueryAndHeaders) {
  Request request = Parse(
      "GET /status?sort=Location&dir=a&a=1&a=2 HTTP/1.1\r\nHost: 10.0.0.2:8027\r\n"
      "X-Test:1\r\nUser-Agent: Mozilla/5.0\r\nX-Odd: a: b\r\nhost: second\r\n\r\n");
  EXPECT_EQ(request.Method(), "GET");
  EXPECT_EQ(request.page(), "/status");
  EXPECT_EQ(request.QueryString("SORT"), "Location");
  EXPECT_EQ(request.QueryString("dir"), "a");
  // Flushing stores the tail "a=2", but "a" already holds "1", so the count stays at three: sort,
  // dir and a.
  request.FlushRequest();
  EXPECT_EQ(request.QueryString("a"), "1");
  EXPECT_EQ(request.QueryStringCol().size(), 3u);
  // Lookup returns the first of duplicate headers. It ignores a header with no space after its
  // colon or with a second colon, and maps HTTP_USER_AGENT to User-Agent.
  EXPECT_EQ(request.ServerVariables("Host"), "10.0.0.2:8027");
  EXPECT_EQ(request.ServerVariables("X-Test"), "");
  EXPECT_EQ(request.ServerVariables("X-Odd"), "");
  EXPECT_EQ(request.ServerVariables("HTTP_USER_AGENT"), "Mozilla/5.0");
  EXPECT_EQ(request.ServerVariables("REMOTE_ADDR"), "10.0.0.9");
  EXPECT_EQ(request.ServerVariables("Missing"), "");
  EXPECT_EQ(request.Payload(), "");
}

TEST(RequestParsePageTest, PathIsDecodedTwice) {
  Request request = Parse("GET /a%2520b%252e HTTP/1.0\r\n\r\n");
  // "%2520" becomes "%20" and then a space; "%252e" becomes a dot.
  EXPECT_EQ(request.page(), "/a b.");
}

TEST(RequestParsePageTest, MalformedRequestsStayEmpty) {
  struct Case {
    const char* packet;
    const char* method;
    const char* page;
  } cases[] = {
      {"GET /status HTTP/1.1", "", ""},    // no CR LF
      {"GET/status\r\n\r\n", "", ""},      // no space
      {"GET /status\r\n\r\n", "GET", ""},  // no protocol
      {"GET HTTP/1.1\r\n\r\n", "GET", ""},
      {"\r\n", "", ""},
      {"\x01\xff\x80 %% ++\r\n\r\n", "\x01\xff\x80", ""},
  };
  for (const Case& c : cases) {
    Request request = Parse(c.packet);
    EXPECT_EQ(request.Method(), c.method) << c.packet;
    EXPECT_EQ(request.page(), c.page) << c.packet;
  }
}

TEST(RequestBodyTest, BodyInTheFirstPacket) {
  Request request = Parse("POST /status HTTP/1.1\r\nContent-Length: 19\r\n\r\nclientinput=yes&x=5");
  // The method reads "POSTx" when the whole body came in the first packet; a body that comes later
  // leaves it as "POST".
  EXPECT_EQ(request.Method(), "POSTx");
  EXPECT_TRUE(request.PostDataComplete());
  EXPECT_EQ(request.Payload(), "clientinput=yes&x=5");
  EXPECT_EQ(request.Form("CLIENTINPUT"), "yes");
  request.FlushRequest();
  EXPECT_EQ(request.Form("x"), "5");
}

TEST(RequestBodyTest, BodyInLaterPackets) {
  // The 31 declared bytes arrive as 21 + 6 + 4, so only the third AddPostData completes the body.
  Request request = Parse("POST /status HTTP/1.1\r\nContent-Length: 31\r\n\r\n");
  EXPECT_EQ(request.Method(), "POST");
  EXPECT_FALSE(request.PostDataComplete());
  request.AddPostData("clientinput=yes&Login");
  EXPECT_FALSE(request.PostDataComplete());
  request.AddPostData("Name=a");
  EXPECT_FALSE(request.PostDataComplete());
  request.AddPostData("%26b");
  EXPECT_TRUE(request.PostDataComplete());
  EXPECT_EQ(request.Form("clientinput"), "yes");
  EXPECT_EQ(request.Form("LoginName"), "a");  // the decoded "&" split the value
  request.FlushRequest();
  EXPECT_EQ(request.Form("b"), "");
  EXPECT_EQ(request.FormCol().size(), 3u);
}

TEST(RequestBodyTest, ShortBodiesAndMissingLength) {
  Request crlf = Parse("POST /status HTTP/1.1\r\n\r\n\r\n");
  EXPECT_EQ(crlf.Method(), "POST");
  // With no Content-Length, or a non-numeric one, the body counts as complete. Line breaks in the
  // body are dropped from Payload but still counted: 3 + 2 + 4 + 2 = 11.
  EXPECT_EQ(crlf.BodyCount(), 0u);
  EXPECT_TRUE(crlf.PostDataComplete());

  Request bogus_length = Parse("POST /status HTTP/1.1\r\nContent-Length: abc\r\n\r\n");
  EXPECT_TRUE(bogus_length.PostDataComplete());

  Request body_lines = Parse("POST /s HTTP/1.1\r\n\r\na=1\r\n&b=2\r\n");
  EXPECT_EQ(body_lines.Payload(), "a=1&b=2");
  EXPECT_EQ(body_lines.BodyCount(), 11u);
}

TEST(RequestContentTest, GetContent) {
  // Content is everything after the first blank line, and empty when there is none.
  EXPECT_EQ(Request::GetContent("H\r\nA: b\r\n\r\nbody\r\n\r\nmore"), "body\r\n\r\nmore");
  EXPECT_EQ(Request::GetContent("H\r\nA: b\r\n"), "");
}

}  // namespace
}  // namespace tessamon::testing
