/*
 * Checks the interest tracker, where filters in the "Received" section map a source and class to a
 * device tag and an event flag, and each matching message rewrites that device's stored values.
 * Each test writes Tessamon.ini through Load and rebuilds the ini cache and both dictionaries from
 * it. It then feeds parsed xAP messages to UpdateMessageOfInterest, or saves with
 * SaveDeviceDictionary or SaveFilterSettings. Finally it inspects the dictionaries, the shared
 * update counter, the file text and the tags queued through the script hook.
 */
#include "xap/interest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sensors/hooks.h"
#include "xap/xap_message.h"
#include "xap_test_node.h"

namespace tessamon {
namespace {

using testing::HubMessage;
using testing::XapNodeTest;

// Builds a message from raw xAP text so tests can call UpdateMessageOfInterest directly, with no
// node in between.
XapMessage Parse(const std::string& text) {
  XapMessage message;
  message.FromXap(text);
  return message;
}

// Reads the whole file in binary mode, so the CRLF line ends written by the save survive for the
// searches below.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class InterestTest : public XapNodeTest {
 protected:
  // The hook records, in order, each tag whose filter has its event flag set, instead of running a
  // script; TearDown removes it so no later test writes into this fixture's vector.
  void SetUp() override {
    XapNodeTest::SetUp();
    SetScriptQueueHook([this](const std::string& tag) { queued_.push_back(tag); });
  }
  void TearDown() override {
    SetScriptQueueHook(nullptr);
    XapNodeTest::TearDown();
  }
  // Writes the file, then fills the ini cache from it before building filters and devices; the
  // reload in SavedAtShutdownAndLoadedAgain repeats the same order.
  void Load(const std::string& ini) {
    root_.WriteConfig("Tessamon.ini", ini);
    InitIniCache();
    InitFilterDictionary();
    InitDeviceDictionary();
  }
  // Tag lookup ignores case, as Device("meter") finding Meter shows; a missing tag fails the test
  // with its name.
  DeviceClass& Device(const std::string& tag) {
    auto* entry = DeviceDictionary().Find(tag);
    EXPECT_NE(entry, nullptr) << tag;
    return **entry;
  }
  std::vector<std::string> queued_;
};

// Filter keys are source~class and values tag;event. The quoted Door key loses its quotes, and its
// value stops before the second "=", so it reads "Door;". Lost has no [Devices] line, Door's date
// does not parse, Star's has no time, and the lower-case message key still belongs to Meter.
const char kStored[] =
    "[Received]\r\n"
    "acme.meter.house~xAPBSC.event=Meter;1\r\n"
    "\"acme.door.front:bell\"~xAPBSC.event=Door;=ignored\r\n"
    "acme.*.house~xAPBSC.event=Star;\r\n"
    "acme.lost.house~xAPBSC.event=Lost;1\r\n"
    "[Devices]\r\n"
    "Meter=2024-05-01 10:00:00;input.state.State;input.state.Text\r\n"
    "Door=not a date\r\n"
    "Star=2024-05-01\r\n"
    "[Device Messages]\r\n"
    "Meter.input.state.State=ON\r\n"
    "meter.INPUT.STATE.TEXT=42\r\n";

TEST_F(InterestTest, LoadsFiltersAndDevices) {
  Load(kStored);
  // Filter lookup ignores case in both the source and the class part.
  ASSERT_EQ(FilterDictionary().Size(), 4u);
  EXPECT_EQ(*FilterDictionary().Find("ACME.METER.HOUSE~xapbsc.event"), "Meter;1");
  EXPECT_EQ(*FilterDictionary().Find("acme.door.front:bell~xAPBSC.event"), "Door;");

  // Three devices, not four: Lost has a filter but no entry.
  ASSERT_EQ(DeviceDictionary().Size(), 3u);
  DeviceClass& meter = Device("meter");
  EXPECT_EQ(FormatDateTime(meter.LastChange), "2024-05-01 10:00:00");
  EXPECT_EQ(meter.Sequence, 0);
  // Keys listed after the date come back lower-cased, and stored values are found under any case.
  EXPECT_EQ(meter.MessageKeyList,
            (std::vector<std::string>{"input.state.state", "input.state.text"}));
  EXPECT_EQ(*meter.MessageList.Find("input.state.State"), "ON");
  EXPECT_EQ(*meter.MessageList.Find("input.state.text"), "42");
  // An unparseable date falls back to the fixed NeverChanged time, while a date alone means
  // midnight.
  EXPECT_EQ(Device("Door").LastChange, NeverChanged());
  EXPECT_EQ(FormatDateTime(NeverChanged()), "2000-01-01 00:00:00");
  EXPECT_TRUE(Device("Door").MessageKeyList.empty());
  EXPECT_EQ(FormatDateTime(Device("Star").LastChange), "2024-05-01 00:00:00");
}

TEST_F(InterestTest, MatchingMessageReplacesValuesAndCountsUpdates) {
  Load(kStored);
  const std::string body = "input.state\n{\nState=OFF\nText= 17\n}\nExtra\n{\nA=b=c\n}\n";
  // Class and source match the filter whatever their case. Each item becomes a block.item key in
  // message order, with the block lower-cased by the parser and the item as sent; values keep
  // leading spaces and everything after the first "=", so A=b=c stores b=c.
  UpdateMessageOfInterest(Parse(HubMessage("xapbsc.EVENT", "", body, "Acme.Meter.House")));
  DeviceClass& meter = Device("Meter");
  // Sequence takes the next value of a counter shared by all devices, so this first update gets 1.
  EXPECT_EQ(meter.Sequence, 1);
  EXPECT_EQ(meter.MessageKeyList,
            (std::vector<std::string>{"input.state.State", "input.state.Text", "extra.A"}));
  EXPECT_EQ(*meter.MessageList.Find("INPUT.STATE.STATE"), "OFF");
  EXPECT_EQ(*meter.MessageList.Find("input.state.Text"), " 17");
  EXPECT_EQ(*meter.MessageList.Find("extra.a"), "b=c");
  EXPECT_EQ(queued_, (std::vector<std::string>{"Meter"}));

  // Another device's update takes the next number; the filter without event starts no script.
  UpdateMessageOfInterest(Parse(HubMessage("xAPBSC.event", "", body, "acme.door.front:bell")));
  EXPECT_EQ(Device("Door").Sequence, 2);
  EXPECT_EQ(queued_.size(), 1u);

  // A message without blocks empties the values and still counts.
  UpdateMessageOfInterest(Parse(HubMessage("xAPBSC.event", "", "", "acme.meter.house")));
  EXPECT_EQ(meter.Sequence, 3);
  EXPECT_TRUE(meter.MessageKeyList.empty());
  EXPECT_EQ(meter.MessageList.Size(), 0u);
  // Meter's filter has its event flag, so the empty update still queues its tag a second time.
  EXPECT_EQ(queued_.size(), 2u);
}

TEST_F(InterestTest, NonMatchingMessagesChangeNothing) {
  Load(kStored);
  const std::string body = "input.state\n{\nState=OFF\n}\n";
  const char* sources[] = {
      "acme.door.front",        // the filter names a subaddress
      "acme.door.front:other",  // a different one
      "acme.meter.house:sub",   // the filter has none
      "acme.anything.house",    // "*" is an ordinary character here
      "acme.lost.house",        // the tag has no entry
  };
  for (const char* source : sources) {
    UpdateMessageOfInterest(Parse(HubMessage("xAPBSC.event", "", body, source)));
  }
  // Right source but class xAPBSC.info: the class must match as well.
  UpdateMessageOfInterest(Parse(HubMessage("xAPBSC.info", "", body, "acme.meter.house")));
  // The shared counter is still zero, so none of the six messages counted.
  EXPECT_EQ(InterestSequence(), 0);
  EXPECT_TRUE(queued_.empty());
  EXPECT_EQ(Device("Meter").MessageKeyList.size(), 2u);

  // The literal source "acme.*.house" equals the Star filter's source exactly.
  UpdateMessageOfInterest(Parse(HubMessage("xAPBSC.event", "", body, "acme.*.house")));
  EXPECT_EQ(Device("Star").Sequence, 1);
}

TEST_F(InterestTest, TrackedWhateverTheTargetThroughTheNode) {
  Load(kStored);
  // This time the message takes the running node's receive path instead of a direct call, and its
  // target names another node.
  StartAndSettle();
  Deliver(HubMessage("xAPBSC.event", "some.other.node", "input.state\n{\nState=ON\n}\n",
                     "acme.meter.house"));
  EXPECT_EQ(Device("Meter").Sequence, 1);
  EXPECT_EQ(*Device("Meter").MessageList.Find("input.state.state"), "ON");
}

TEST_F(InterestTest, SavedAtShutdownAndLoadedAgain) {
  Load(kStored);
  // A fixed wall time makes the LastChange written by the save predictable.
  auto clock_time = ParseDateTime("2025-02-03 04:05:06");
  ASSERT_TRUE(clock_time);
  clock_.clock().SetWallTime(*clock_time);
  UpdateMessageOfInterest(Parse(HubMessage(
      "xAPBSC.event", "", "input.state\n{\nState=ON\nText=42.5\n}\n", "acme.meter.house")));
  SaveDeviceDictionary();

  const std::string file = ReadFile(root_.ConfigPath("Tessamon.ini"));
  // The save writes CRLF lines, and the key list keeps the case of the last update.
  EXPECT_NE(file.find("Meter=2025-02-03 04:05:06;input.state.State;input.state.Text\r\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("Meter.input.state.State=ON\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("Meter.input.state.Text=42.5\r\n"), std::string::npos) << file;
  // Door was never updated and is written with the NeverChanged time.
  EXPECT_NE(file.find("Door=2000-01-01 00:00:00\r\n"), std::string::npos) << file;
  // The old lower-case key of the previous load is gone with the cleared section.
  EXPECT_EQ(file.find("meter.INPUT.STATE.TEXT"), std::string::npos) << file;

  InitIniCache();
  InitFilterDictionary();
  InitDeviceDictionary();
  DeviceClass& meter = Device("Meter");
  EXPECT_EQ(FormatDateTime(meter.LastChange), "2025-02-03 04:05:06");
  EXPECT_EQ(*meter.MessageList.Find("input.state.Text"), "42.5");
  // The update counter is not saved, so every device starts again at zero after a reload.
  EXPECT_EQ(meter.Sequence, 0);
}

TEST_F(InterestTest, SaveFilterSettingsRebuildsTheFilters) {
  Load(kStored);
  // Fields are named by column and row number. Rows are read in order, and the first row holding a
  // given source~class key keeps it.
  std::map<std::string, std::string> form = {
      // Row 0 adds a filter, and wins over row 1 with the same key.
      {"Source0", "acme.meter.house"},
      {"Class0", "xAPBSC.event"},
      {"FilterTag0", "Front Door"},
      {"FilterEvent0", "1"},
      {"Source1", "acme.meter.house"},
      {"Class1", "xAPBSC.event"},
      {"FilterTag1", "Meter"},
      {"FilterEvent1", "1"},
      // Row 2 is deleted (source and class emptied); rows 3 and 4 stay.
      {"Source3", "acme.*.house"},
      {"Class3", "xAPBSC.event"},
      {"FilterTag3", "Star"},
      {"FilterEvent3", ""},
      {"Source4", "new.source"},
      {"Class4", ""},
      {"FilterTag4", "Fresh"},
      {"FilterEvent4", ""},
      // Beyond the rows the page had: ignored.
      {"Source5", "too.far"},
      {"Class5", "x"},
  };
  // Absent fields read as empty strings, which is how row 2 counts as deleted.
  SaveFilterSettings([&](std::string_view name) {
    auto it = form.find(std::string(name));
    return it == form.end() ? std::string() : it->second;
  });
  ASSERT_EQ(FilterDictionary().Size(), 3u);
  // The space in the tag becomes an underscore, and the event value "1" follows the semicolon.
  EXPECT_EQ(*FilterDictionary().Find("acme.meter.house~xAPBSC.event"), "Front_Door;1");
  EXPECT_EQ(*FilterDictionary().Find("acme.*.house~xAPBSC.event"), "Star;");
  // An empty class still gives a key that ends in "~".
  EXPECT_EQ(*FilterDictionary().Find("new.source~"), "Fresh;");
  // A new tag gets a device entry with the NeverChanged time.
  EXPECT_EQ(Device("Front_Door").LastChange, NeverChanged());
  EXPECT_TRUE(DeviceDictionary().Contains("Fresh"));
  EXPECT_TRUE(DeviceDictionary().Contains("Door"));  // entries outlive their filters

  // Flushing writes the cache to disk, so the reload that follows reads the rebuilt filters.
  FlushIniCache();
  InitIniCache();
  InitFilterDictionary();
  EXPECT_EQ(FilterDictionary().Size(), 3u);
  EXPECT_EQ(*FilterDictionary().Find("acme.meter.house~xAPBSC.event"), "Front_Door;1");

  // Deleting every row leaves "Received" empty; the disk follows with the next save to the file
  // (here the one at shutdown).
  SaveFilterSettings([](std::string_view) { return std::string(); });
  EXPECT_TRUE(FilterDictionary().Empty());
  // The cache's section is empty at once, before anything reaches the disk.
  EXPECT_EQ(GetINISection(kFilterSection, kInterestFile), "");
  SaveDeviceDictionary();
  InitIniCache();
  InitFilterDictionary();
  EXPECT_TRUE(FilterDictionary().Empty());
  // Devices stay even when every filter is gone.
  EXPECT_FALSE(DeviceDictionary().Empty());
}

}  // namespace
}  // namespace tessamon
