/*
 * Tests the xAP BSC naming helpers and the node's message handling through XapNodeTest. AddSensor
 * puts sensors into SensorDictionary, StartAndSettle starts the node, Deliver feeds hub messages
 * and Replies reads what the node sent. The cases cover which sensors a query target selects,
 * commands that switch the receiver RTS line and set sensor Status, and echo, role and time
 * messages. They also cover events published on a change and the setup query. BscTest starts each
 * test with RTS off and the BSC endpoint installed, and its TearDown clears the change publisher
 * and unloads comm and timer before the base teardown.
 */
#include "xap/bsc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sensors/hooks.h"
#include "sensors/links.h"
#include "sensors/w800_device.h"
#include "xap_test_node.h"

namespace tessamon {
namespace {

using testing::HubMessage;
using testing::XapNodeTest;

std::shared_ptr<W800Device> AddSensor(const std::string& key, const std::string& location,
                                      const std::string& uid, float average = 40) {
  auto device = std::make_shared<W800Device>();
  device->SetDC(key);
  device->SetLocation(location);
  device->SetuID(uid);
  // A sensor counts as BSC only when it has a uid, so an empty uid leaves it out of queries.
  device->SetBSC(!uid.empty());
  // The average is what the replies report as Text.
  device->SetAverage(average);
  device->SetDeviceType("Distance");
  device->SetDeviceString("<b>" + key + "</b>");
  SensorDictionary().Add(key, device);
  return device;
}

TEST(BscNames, UnitNameLocationNameAndUids) {
  struct Case {
    const char* key;
    const char* unit;
  } cases[] = {
      {"", "Maxbotix________"},
      {"Sonar__1", "MaxbotixSonar__1"},
      {"Sonar__12", "MaxbotiSonar__12"},
      {"SONAR_1.2.3_4", "MaxSONAR_1.2.3_4"},
      {"Sonar_abcdefghij", "Sonar_abcdefghij"},
      // Longer keys (network links) keep the whole key, dots made "_".
      {"Sonar_192.168.1.20_4001", "Sonar_192_168_1_20_4001"},
  };
  // Keys up to 16 characters are left-padded with the start of "Maxbotix" to 16: "Sonar__1" has 8
  // and gets all of it, "Sonar__12" has 9 and gets 7, "SONAR_1.2.3_4" has 13 and gets 3.
  for (const Case& c : cases) EXPECT_EQ(xapUnitName(c.key), c.unit) << c.key;

  W800Device device;
  EXPECT_EQ(xapName(device), "Unknown");
  device.SetLocation("Back Yard");
  // A missing location reads "Unknown", and spaces become "_".
  EXPECT_EQ(xapName(device), "Back_Yard");

  SetNodeUid("FF.0067:00");
  // The sub-uid replaces what follows the ':' in the node UID, and an empty sub-uid keeps the node
  // UID unchanged.
  EXPECT_EQ(xapSubUID("0001"), "FF.0067:0001");
  EXPECT_EQ(xapSubUID(""), "FF.0067:00");
  EXPECT_EQ(AssignBscUID("anything"), "0001");
}

class BscTest : public XapNodeTest {
 protected:
  void SetUp() override {
    XapNodeTest::SetUp();
    // RTS is forced off before the endpoint is installed, so every test starts with the line off.
    SetReceiverRts(false);
    InstallBscEndpoint();
  }
  void TearDown() override {
    SetChangePublisher(nullptr);
    UnloadCommAndTimer();
    XapNodeTest::TearDown();
  }
  std::string Header(const std::string& msg_class, const std::string& sub_address,
                     const std::string& uid = "FF.0067:0001") {
    // The sub-address, when given, is joined to the node's source after a ':'.
    return "xap-header\n{\nv=13\nhop=1\nuid=" + uid + "\nclass=" + msg_class +
           "\nsource=" + Source() + (sub_address.empty() ? "" : ":" + sub_address) + "\n}\n";
  }
  std::string Query(const std::string& target) {
    return HubMessage("xAPBSC.query", target, "request\n{\n}\n");
  }
  std::string Command(const std::string& target, const std::string& block, const std::string& id,
                      const std::string& state) {
    return HubMessage("xAPBSC.cmd", target, block + "\n{\nID=" + id + "\nState=" + state + "\n}\n");
  }
};

TEST_F(BscTest, QueryGetsOneInfoPerBscSensor) {
  AddSensor("Sonar__1", "Garage", "0001", 40.125f);
  AddSensor("Sonar_192.168.1.20_4001", "Back Yard", "0001", 12.5f);
  AddSensor("Sonar__9", "Hall", "");  // no BSC UID: never answers
  StartAndSettle();
  SetReceiverRts(true);
  Deliver(Query(Source() + ":>"));
  auto replies = Replies();
  ASSERT_EQ(replies.size(), 2u);
  // 40.125 is reported as "40.12" and 12.5 as "12.5", so at most two decimals are shown and
  // trailing zeros are dropped.
  EXPECT_EQ(replies[0], Header("xAPBSC.info", "Garage.MaxbotixSonar__1.distance") +
                            "input.state\n{\nstate=ON\nText=40.12\n"
                            "DisplayText=<b>Sonar__1</b>\n}\n");
  EXPECT_EQ(replies[1], Header("xAPBSC.info", "Back_Yard.Sonar_192_168_1_20_4001.distance") +
                            "input.state\n{\nstate=ON\nText=12.5\n"
                            "DisplayText=<b>Sonar_192.168.1.20_4001</b>\n}\n");
}

TEST_F(BscTest, QuerySelection) {
  AddSensor("Sonar__1", "Garage", "0001");
  AddSensor("Sonar__2", "Hall", "0001");
  StartAndSettle();
  const std::string source = Source();
  struct Case {
    std::string target;
    size_t replies;
  } cases[] = {
      {source + ":>", 2},
      {source, 0},  // no subaddress part at all
      {source + ":", 2},
      {source + ":garage.>", 1},
      {source + ":GARAGE.*.distance", 1},
      {source + ":garage.maxbotixsonar__1", 1},
      {source + ":hall.>", 1},
      {source + ":cellar.>", 0},
      {source + ":*.*.*.anything", 2},
      {"vornik.Sonar.*:>", 2},
      {"vornik.>", 0},  // matches the node, but no ":" selects no sensor
      {"", 0},          // a query without target line is ignored
      {"*", 0},         // aimed at nobody in particular, but a query must name the node
      {"other.Sonar.host:>", 0},
  };
  for (const Case& c : cases) {
    Deliver(Query(c.target));
    // Cases run in order against the same two sensors, and each one expects its own reply count.
    EXPECT_EQ(Replies().size(), c.replies) << c.target;
  }
}

TEST_F(BscTest, CommandSwitchesTheReceiverRts) {
  auto garage = AddSensor("Sonar__1", "Garage", "0001");
  auto hall = AddSensor("Sonar__2", "Hall", "0001");
  StartAndSettle();
  const std::string garage_target = Source() + ":Garage.>";

  Deliver(Command(garage_target, "output.state", "1", "on"));
  EXPECT_TRUE(ReceiverRtsEnabled());
  // The selected garage sensor gets status 2 (on), while the hall sensor outside the target keeps
  // 0.
  EXPECT_EQ(garage->Status(), 2);
  EXPECT_EQ(hall->Status(), 0);

  struct Case {
    std::string block, id, state;
    bool rts;
    int status;
  } cases[] = {
      {"output.state", "1", "OFF", false, 3},
      {"output.state", "2", "ON", false, 3},  // only ID 1 or "*"
      {"output.state", "*", "On", true, 2},
      {"output.state", "01", "off", false, 3},
      {"output.state", "1", " ON", false, 3},  // a space after "=" is not ON
      {"output.state", "1", "TOGGLE", true, 2},
      {"output.state", "1", "toggle", false, 3},
      {"output.state.1", "1", "ON", true, 2},
      {"output.state", "1", "dim", true, 2},
  };
  // Each case starts from the line state the previous case left; "dim" leaves the line on and
  // status 2 as they were.
  for (const Case& c : cases) {
    Deliver(Command(garage_target, c.block, c.id, c.state));
    EXPECT_EQ(ReceiverRtsEnabled(), c.rts) << c.block << " " << c.id << " " << c.state;
    EXPECT_EQ(garage->Status(), c.status) << c.block << " " << c.id << " " << c.state;
  }
  EXPECT_TRUE(Replies().empty());  // commands are not answered

  // "output.state.1" wins over "output.state" when both carry an ID.
  Deliver(
      HubMessage("xAPBSC.cmd", garage_target,
                 "output.state\n{\nID=1\nState=ON\n}\noutput.state.1\n{\nID=1\nState=OFF\n}\n"));
  EXPECT_FALSE(ReceiverRtsEnabled());

  // TOGGLE selecting two sensors inverts the one line twice.
  Deliver(Command(Source() + ":>", "output.state", "*", "TOGGLE"));
  EXPECT_FALSE(ReceiverRtsEnabled());
  // Garage is handled first and turns the line on (status 2), then hall turns it off again (status
  // 3).
  EXPECT_EQ(garage->Status(), 2);
  EXPECT_EQ(hall->Status(), 3);

  // Without a target line a command does nothing.
  Deliver(Command("", "output.state", "1", "ON"));
  EXPECT_FALSE(ReceiverRtsEnabled());
}

TEST_F(BscTest, EchoRoleAndTime) {
  StartAndSettle();
  Deliver(
      HubMessage("WDT.Echo", Source(), "Echo.Query\n{\nQuery=Ping\n}\n", "acme.watch.dog:kennel"));
  Deliver(HubMessage("WDT.Echo", "", "Echo.Query\n{\nOther=Ping\n}\n"));
  Deliver(HubMessage("Homeseer.Role", "", "Role.Query\n{\nRole=ANY\n}\n"));
  Deliver(HubMessage("Homeseer.Role", "", "Role.Query\n{\nRole=device\n}\n"));
  Deliver(HubMessage("homeseer.role", ">", "role.query\n{\nrole=Application\n}\n"));
  Deliver(HubMessage("WDT.Echo", "someone.else.entirely", "Echo.Query\n{\nQuery=x\n}\n"));
  auto replies = Replies();
  // Only three messages are answered: the echo with Query=Ping, the role query for ANY, and the
  // lower-cased role query for Application.
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0],
            "xap-header\n{\nv=13\nhop=1\nuid=FF.0067:00\nclass=WDT.Echo\nsource=" + Source() +
                "\ntarget=acme.watch.dog:kennel\n}\n"
                "Echo.Response\n{\nResponse=ping\n}\n");
  const std::string role = Header("Homeseer.Role", "", "FF.0067:00") +
                           "Role.Notification\n{\nRole=Distance\nPath=" + GetPaths().executable +
                           "\nForm=EchoWindow\n}\n";
  EXPECT_EQ(replies[1], role);
  EXPECT_EQ(replies[2], role);

  Deliver(HubMessage("Time.Today", "", "Time.Today\n{\nSunrise= 06:01\n}\n"));
  // The leading space of the sunrise value is kept, and a sunset that was never given stays
  // "Unknown".
  EXPECT_EQ(Sunrise(), " 06:01");
  EXPECT_EQ(Sunset(), "Unknown");
}

TEST_F(BscTest, PublishedChangeIsTheBscEvent) {
  StartAndSettle();
  auto serial = AddSensor("Sonar__3", "Garage", "0001", 52.5f);
  auto bridge = AddSensor("Sonar_192.168.1.20_4001", "", "0001", 7.125f);
  PublishChange(*serial);
  PublishChange(*bridge);
  auto replies = Replies();
  ASSERT_EQ(replies.size(), 2u);
  // Events use the class "xapbsc.event", a lower-case "State", "Distance" in the sub-address and
  // "SONAR" upper-cased in the unit name, unlike the query replies.
  EXPECT_EQ(replies[0], Header("xapbsc.event", "Garage.MaxbotixSONAR__3.Distance") +
                            "input.state\n{\nState=ON\nDisplayText=<b>Sonar__3</b>\n"
                            "Text=52.5\n}\n");
  // The empty location shows as "Unknown", and 7.125 is reported as "7.12".
  EXPECT_EQ(replies[1], Header("xapbsc.event", "Unknown.SONAR_192_168_1_20_4001.Distance") +
                            "input.state\n{\nState=ON\nDisplayText=<b>Sonar_192.168.1.20_4001</b>\n"
                            "Text=7.12\n}\n");
}

TEST_F(BscTest, SetupQueryWithoutSensorsSendsNothing) {
  StartAndSettle();
  // With no BSC sensor the setup query sends nothing; once one exists it sends exactly one info.
  BSCQuery(">:>");
  EXPECT_TRUE(Replies().empty());
  AddSensor("Sonar__1", "Garage", "0001");
  BSCQuery(">:>");
  EXPECT_EQ(Replies().size(), 1u);
}

}  // namespace
}  // namespace tessamon
