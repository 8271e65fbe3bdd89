/*
 * Checks XapMessage, which parses xAP text into header fields and lower-cased blocks of name=value
 * lines, compares addresses and classes, and builds outgoing text. Parsing is tried on a sample
 * event, table cases, repeated names, a large block, copies and random text, with LogRecorder
 * catching the failures the parser logs. Address matching is tested directly and through the
 * CompareTarget, CompareSource and CompareClass wrappers. Writing goes through the setters,
 * AddHeader, AddSection and AddItem, then ToXap.
 */
#include "xap/xap_message.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/test_support.h"

namespace tessamon {
namespace {

using testing::LogRecorder;

// Input.State repeats its ID key in another case, which the parser treats as a duplicate, and the
// source carries a subaddress after the colon.
constexpr char kBscEvent[] =
    "xap-header\n{\nv=13\nhop=1\nuid=FF.1234:0001\nclass=xAPBSC.event\n"
    "source=acme.meter.house:garage.door\ntarget=vornik.Sonar.host\n}\n"
    "Input.State\n{\nState= ON\nText=a=b\nEmpty=\nID=1\nid=2\n}\n"
    "extra\n{\nLevel=5\n}\n";

TEST(XapMessageParse, ReadsHeaderBlocksAndItems) {
  LogRecorder log;
  XapMessage m;
  m.FromXap(kBscEvent);
  EXPECT_EQ(m.MsgUID(), "FF.1234:0001");
  EXPECT_EQ(m.MsgClass(), "xAPBSC.event");
  EXPECT_EQ(m.MsgSource(), "acme.meter.house:garage.door");
  EXPECT_EQ(m.MsgTarget(), "vornik.Sonar.host");
  // Block names are lower-cased and listed in message order.
  EXPECT_EQ(m.MsgSection(), (std::vector<std::string>{"input.state", "extra"}));

  // Values keep what follows "=", spaces included; names are found in any case.
  EXPECT_EQ(m.GetItem("input.state", "State"), " ON");
  EXPECT_EQ(m.GetItem("INPUT.STATE", "text"), "a=b");
  EXPECT_EQ(m.GetItem("Input.State", "Empty"), "");
  EXPECT_EQ(m.GetItem("input.state", "id"), "1");  // the first of two equal keys
  EXPECT_EQ(m.GetItem("extra", "level"), "5");
  // A missing block or item reads as the word "Unknown", not as an empty string.
  EXPECT_EQ(m.GetItem("missing", "level"), "Unknown");
  EXPECT_EQ(m.GetItem("extra", "missing"), "Unknown");

  ASSERT_TRUE(m.msgCollection(0).has_value());
  // msgCollection gives a block's stored lines by index, and the rejected id=2 is absent.
  EXPECT_EQ(*m.msgCollection(0),
            (std::vector<std::string_view>{"State= ON", "Text=a=b", "Empty=", "ID=1"}));
  EXPECT_FALSE(m.msgCollection(5).has_value());

  // The repeated key is the one failure, logged with the whole text made single-line.
  ASSERT_EQ(log.lines().size(), 1u);
  // Line feeds in the logged text appear as "~".
  EXPECT_EQ(log.lines()[0].message.rfind("From XAP Key=id, Value=2,Message=xap-header~{~v=13~", 0),
            0u)
      << log.lines()[0].message;
}

// One table row: the text to parse, the class, target and block names expected, and how many log
// lines the parse writes.
struct ParseCase {
  const char* name;
  std::string text;
  std::string msg_class;
  std::string target;
  std::vector<std::string> blocks;
  size_t failures;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class XapMessageParseCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(XapMessageParseCases, Parses) {
  const ParseCase& c = GetParam();
  LogRecorder log;
  XapMessage m;
  m.FromXap(c.text);
  EXPECT_EQ(m.MsgClass(), c.msg_class);
  EXPECT_EQ(m.MsgTarget(), c.target);
  EXPECT_EQ(m.MsgSection(), c.blocks);
  EXPECT_EQ(log.lines().size(), c.failures);
}

// Text not opening with xap-header, in any case, parses to nothing. Header keys and values are
// trimmed and matched in any case, blank lines are skipped, and a truncated header keeps the lines
// it finished. Each case's name field becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Inputs, XapMessageParseCases,
    ::testing::Values(
        ParseCase{"Empty", "", "Unknown", "Unknown", {}, 0},
        ParseCase{"Heartbeat",
                  "xap-hbeat\n{\nv=13\nhop=1\nuid=FF.1:00\nclass=xap-hbeat.alive\n"
                  "source=a.b.c\ninterval=60\nport=4000\n}\n",
                  "Unknown",
                  "Unknown",
                  {},
                  0},
        ParseCase{"NotXap", "GET / HTTP/1.0\r\n\r\n", "Unknown", "Unknown", {}, 0},
        ParseCase{
            "HeaderOnly", "xap-header\n{\nclass=a.b\nsource=x.y.z\n}\n", "a.b", "Unknown", {}, 0},
        ParseCase{"UpperCaseFirstLine",
                  "XAP-HEADER\n{\nclass=a.b\n}\nBLOCK\n{\nk=v\n}\n",
                  "a.b",
                  "Unknown",
                  {"block"},
                  0},
        // CR-LF: no line is exactly "}", so there are no blocks and the values keep the CR.
        ParseCase{"CrLf",
                  "xap-header\r\n{\r\nclass=a.b\r\n}\r\nblock\r\n{\r\nk=v\r\n}\r\n",
                  "a.b\r",
                  "Unknown",
                  {},
                  0},
        ParseCase{"TrimmedHeaderValues",
                  "xap-header\n{\n  Class =  a.b  \n TARGET= t.u.v \n}\nb\n{\n}\n",
                  "a.b",
                  "t.u.v",
                  {"b"},
                  0},
        ParseCase{"BlankLines",
                  "xap-header\n{\n\nclass=a.b\n\n}\nb\n{\n\nk=v\n\n}\n\n",
                  "a.b",
                  "Unknown",
                  {"b"},
                  0},
        // A repeated block is neither listed nor reachable.
        ParseCase{"RepeatedBlock",
                  "xap-header\n{\nclass=a.b\n}\nb\n{\nk=1\n}\nB\n{\nk=2\n}\n",
                  "a.b",
                  "Unknown",
                  {"b"},
                  1},
        ParseCase{"NoFinalLineFeed",
                  "xap-header\n{\nclass=a.b\n}\nb\n{\nk=1\n}",
                  "a.b",
                  "Unknown",
                  {"b"},
                  1},
        ParseCase{"TruncatedInHeader", "xap-header\n{\nclass=a.b\nsour", "a.b", "Unknown", {}, 0},
        ParseCase{"FirstLineOnly", "xap-header", "Unknown", "Unknown", {}, 0},
        // Empty keys are keys like any other: the second one repeats the first.
        ParseCase{"EmptyKeys",
                  "xap-header\n{\n=x\nclass=a.b\n}\nb\n{\n=v\n  =w\nk=1\n}\n",
                  "a.b",
                  "Unknown",
                  {"b"},
                  1}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// The second b block is dropped whole, so even its new key cannot be reached.
TEST(XapMessageParse, RepeatedBlockItemsCannotBeReached) {
  LogRecorder log;
  XapMessage m;
  m.FromXap("xap-header\n{\nclass=a.b\n}\nb\n{\nk=1\n}\nb\n{\nk=2\nnew=3\n}\n");
  EXPECT_EQ(m.GetItem("b", "k"), "1");
  EXPECT_EQ(m.GetItem("b", "new"), "Unknown");
}

// 5000 items in one block: all are stored, and both the first and the last are reachable.
TEST(XapMessageParse, HugeMessageParsesEveryItem) {
  std::string text = "xap-header\n{\nclass=a.b\n}\nbig\n{\n";
  for (int i = 0; i < 5000; ++i) text += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  text += "}\n";
  XapMessage m;
  m.FromXap(text);
  EXPECT_EQ(m.GetItem("big", "KEY4999"), "4999");
  EXPECT_EQ(m.GetItem("big", "key0"), "0");
  EXPECT_EQ(m.msgCollection(0)->size(), 5000u);
}

// The copy keeps its own data after the original is reparsed. Each FromXap starts from nothing, so
// a heartbeat text leaves class Unknown and no blocks.
TEST(XapMessageParse, CopiesStayValidAndReuseForgets) {
  XapMessage m;
  m.FromXap(kBscEvent);
  XapMessage copy = m;
  m.FromXap("xap-header\n{\nclass=x.y\n}\ninput.state\n{\nState=other\n}\n");
  EXPECT_EQ(copy.GetItem("input.state", "State"), " ON");
  EXPECT_EQ(copy.SectionName(1), "extra");
  EXPECT_EQ(m.GetItem("input.state", "State"), "other");
  m.FromXap("xap-hbeat\n{\n}\n");
  EXPECT_EQ(m.MsgClass(), "Unknown");
  EXPECT_TRUE(m.MsgSection().empty());
}

struct AddressCase {
  const char* pattern;
  const char* address;
  bool match;
};

TEST(XapMessageAddress, CompareAddress) {
  // Matching ignores case and any subaddress after ":" on the address. "*" matches one dotted part
  // and ">" the rest, in either argument; otherwise the part counts must agree, so a bare "*"
  // fails against three parts. An empty string never matches, and "Unknown" is an ordinary
  // one-part address.
  const AddressCase cases[] = {
      {"vornik.Sonar.HOST", "vornik.sonar.host", true},
      {"vornik.Sonar.HOST", "VORNIK.Sonar.Host:garage.any.thing", true},
      {"vornik.Sonar.HOST", "vornik.Sonar.*", true},
      {"vornik.Sonar.HOST", "vornik.>", true},
      {"vornik.Sonar.HOST", ">", true},
      {"vornik.Sonar.HOST", "*", false},
      {"vornik.Sonar.HOST", "vornik.Sonar", false},
      {"vornik.Sonar.HOST", "vornik.Sonar.HOST.extra", false},
      {"vornik.Sonar.HOST", "other.Sonar.HOST", false},
      {"vornik.Sonar.HOST", "", false},
      {"", "vornik.Sonar.HOST", false},
      {"vornik.>", "vornik.Sonar.HOST", true},
      {"*.Sonar.*", "vornik.sonar.host:x", true},
      {"Unknown", "Unknown", true},
      {"Unknown", "*", true},
      {"Unknown", ">", true},
      {"Unknown", "a.b", false},
      {"Unknown", ">.b", true},
  };
  for (const AddressCase& c : cases) {
    EXPECT_EQ(XapMessage::CompareAddress(c.pattern, c.address), c.match)
        << c.pattern << " vs " << c.address;
  }
}

TEST(XapMessageAddress, TargetSourceAndClass) {
  XapMessage m;
  m.FromXap("xap-header\n{\nclass=WDT.Echo\nsource=a.b.c:d\n}\nEcho.Query\n{\nQuery=x\n}\n");
  EXPECT_TRUE(m.CompareTarget("Unknown"));  // no target line
  EXPECT_FALSE(m.CompareTarget("vornik.Sonar.host"));
  EXPECT_TRUE(m.CompareSource("A.B.*"));
  // Class comparison ignores case but takes no wildcards.
  EXPECT_TRUE(m.CompareClass("wdt.echo"));
  EXPECT_FALSE(m.CompareClass("wdt.*"));

  XapMessage crlf;
  crlf.FromXap("xap-header\r\n{\r\nclass=WDT.Echo\r\n}\r\n");
  // The CR stays in the parsed class, so the plain name no longer matches.
  EXPECT_FALSE(crlf.CompareClass("WDT.Echo"));
}

TEST(XapMessageWrite, BuildsTheWireText) {
  XapMessage m;
  m.SetMsgUID("FF.0067:00");
  m.SetMsgClass("xAPBSC.info");
  m.SetMsgSource("vornik.Sonar.host:Garage");
  m.SetMsgTarget("acme.hub.box:x");
  m.AddHeader();
  m.AddSection("input.state");
  // AddItem writes into the last section added, and the block name passed is not used.
  m.AddItem("ignored", "state", "ON");
  m.AddItem("input.state", "Empty", "");
  m.AddSection("second");
  m.AddItem("", "k", "v");
  const std::string expected =
      "xap-header\n{\nv=13\nhop=1\nuid=FF.0067:00\nclass=xAPBSC.info\n"
      "source=vornik.Sonar.host:Garage\ntarget=acme.hub.box:x\n}\n"
      "input.state\n{\nstate=ON\nEmpty=\n}\nsecond\n{\nk=v\n}\n";
  EXPECT_EQ(m.ToXap(), expected);
  // Calling ToXap a second time gives the same text.
  EXPECT_EQ(m.ToXap(), expected);  // taking the text changes nothing

  XapMessage parsed;
  parsed.FromXap(expected);
  EXPECT_EQ(parsed.GetItem("second", "k"), "v");
  EXPECT_EQ(parsed.MsgSection().size(), 2u);
}

TEST(XapMessageWrite, EmptyTargetWritesNoTargetLine) {
  XapMessage m;
  m.SetMsgUID("U");
  m.SetMsgClass("c.d");
  m.SetMsgSource("s.t.u");
  m.SetMsgTarget("");
  m.AddHeader();
  m.AddSection("b");
  EXPECT_EQ(m.ToXap(), "xap-header\n{\nv=13\nhop=1\nuid=U\nclass=c.d\nsource=s.t.u\n}\nb\n{\n}\n");
  // After Init, none of the earlier header or block appears in the output.
  m.Init();
  EXPECT_EQ(m.ToXap(), "}\n");
}

}  // namespace
}  // namespace tessamon

namespace tessamon {
namespace {

// Texts made of the characters the parser cares about, after a valid first line.
TEST(XapMessageParse, ArbitraryTextNeverBreaksTheParser) {
  testing::LogRecorder log;  // repeated names are logged; nothing else may happen
  // Three line feeds among fifteen characters keep lines short and frequent, with braces, "=",
  // address signs, a space and a CR mixed in.
  const std::string alphabet = "\n\n\n}}{=:.>*aB \r";
  // A fixed seed and a linear congruential step make every run see the same 3000 texts.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text = "xap-header\n{\n";
    const size_t length = next() % 120;
    for (size_t i = 0; i < length; ++i) text += alphabet[next() % alphabet.size()];
    XapMessage m;
    m.FromXap(text);
    // Walks every block index up to and including SectionCount, reading each block's name and
    // lines through the public accessors.
    for (size_t b = 0; b <= m.SectionCount(); ++b) {
      const std::string name = m.SectionName(b);
      if (auto lines = m.msgCollection(b)) {
        for (std::string_view line : *lines) {
          ASSERT_NE(line.find('='), std::string_view::npos);
          // Every stored line is reachable under its trimmed key.
          EXPECT_NE(m.GetItem(name, TrimSpaces(line.substr(0, line.find('=')))), "Unknown") << text;
        }
      }
    }
    // Comparing an arbitrary parsed source as a target must not break either.
    m.CompareTarget(m.MsgSource());
  }
}

}  // namespace
}  // namespace tessamon
