/*
 * Checks the sensor registry: DeviceMap holds shared records under keys that ignore case and keep
 * insertion order; AddW800Unit creates a record on a sensor's first reading and writes it to the
 * ini file at once; loading the sensor section rebuilds records in stored order;
 * BuildTagDictionary indexes them by tag; SaveLastChange stores every record for the next start.
 */
#include "sensors/registry.h"

#include <gtest/gtest.h>

#include "config/ini_access.h"
#include "core/file_system.h"
#include "sensor_fixture.h"

namespace tessamon::testing {
namespace {

using RegistryTest = SensorTest;

// A record with only its tag set, for the map and tag tests.
std::shared_ptr<W800Device> MakeDevice(std::string_view tag) {
  auto device = std::make_shared<W800Device>();
  device->SetTag(tag);
  return device;
}

TEST(DeviceMapTest, KeysIgnoreCaseAndKeepInsertionOrder) {
  DeviceMap map;
  auto a = MakeDevice("a");
  auto b = MakeDevice("b");
  auto c = MakeDevice("c");
  map.Add("Zeta", a);
  map.Add("alpha", b);
  map.Add("Mid", c);
  EXPECT_EQ(map.Keys(), (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
  EXPECT_EQ(map.Find("ZETA"), a);
  EXPECT_TRUE(map.Contains("ALPHA"));
  EXPECT_EQ(map.Find("none"), nullptr);
  // A key differing only in case is a duplicate, so Add throws; Set replaces instead.
  EXPECT_THROW(map.Add("zeta", c), std::invalid_argument);

  map.Set("ALPHA", c);  // replaced in place, first spelling kept
  EXPECT_EQ(map.Keys(), (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
  EXPECT_EQ(map.Find("alpha"), c);

  // Remove reports whether the key was found; adding it again puts it at the end under the new
  // spelling.
  EXPECT_TRUE(map.Remove("zeta"));
  EXPECT_FALSE(map.Remove("zeta"));
  map.Add("zeta", a);
  EXPECT_EQ(map.Keys(), (std::vector<std::string>{"alpha", "Mid", "zeta"}));
  EXPECT_EQ(map.Size(), 3u);
  map.Clear();
  EXPECT_TRUE(map.Empty());
  EXPECT_FALSE(map.Contains("alpha"));
}

TEST_F(RegistryTest, FirstReadingOfANewSensorIsStoredOnDiskAtOnce) {
  Settings().serial_port = "3";
  // The key is Sonar_, the IP address (empty here), _ and the port.
  ASSERT_EQ(SensorKey(), "Sonar__3");
  EXPECT_TRUE(AddW800Unit("Sonar__3"));

  auto device = SensorDictionary().Find("Sonar__3");
  ASSERT_NE(device, nullptr);
  // The DC is the key in upper case; this key gets uID 0001 and BSC, unlike the short S_3 below.
  EXPECT_EQ(device->DC(), "SONAR__3");
  EXPECT_EQ(device->uID(), "0001");
  EXPECT_TRUE(device->BSC());
  EXPECT_EQ(device->Version(), "W800");
  EXPECT_EQ(device->DeviceStatus(), 3);  // no serial port has raised RTS
  EXPECT_EQ(device->DeviceLastChange(), clock().WallNow());

  std::string file = ReadWholeFile(root_.ConfigPath("Tessamon.ini")).value_or("");
  EXPECT_NE(file.find("SONARUNITS"), std::string::npos);
  // The record is on disk at once, its fields joined by ~, starting with DC and status.
  EXPECT_NE(file.find("Sonar__3=SONAR__3~3~"), std::string::npos);

  // A second call finds it and creates nothing new.
  EXPECT_TRUE(AddW800Unit("SONAR__3"));
  EXPECT_EQ(SensorDictionary().Size(), 1u);
  EXPECT_TRUE(log_.Contains("AddW800Unit Existing Device at SONAR__3 on DC SONAR__3"));
}

TEST_F(RegistryTest, ShortKeysGetNoBscAndDisabledDiscoveryCreatesNothing) {
  EXPECT_TRUE(AddW800Unit("S_3"));
  EXPECT_EQ(SensorDictionary().Find("S_3")->uID(), "");
  EXPECT_FALSE(SensorDictionary().Find("S_3")->BSC());

  Settings().disable_discovery = true;
  // With discovery disabled the call returns false and neither the dictionary nor the file gains
  // the record.
  EXPECT_FALSE(AddW800Unit("Sonar__4"));
  EXPECT_FALSE(SensorDictionary().Contains("Sonar__4"));
  EXPECT_EQ(ReadWholeFile(root_.ConfigPath("Tessamon.ini")).value_or("").find("Sonar__4"),
            std::string::npos);
}

TEST_F(RegistryTest, NewRecordTakesItsStatusFromTheReceiverRtsLine) {
  UseFakeSerialPorts();
  Settings().serial_port = "3";
  OpenCommPort("3");
  // Opening the port raised RTS, so the new record gets status 2; with RTS cleared the next one
  // gets 3.
  ASSERT_TRUE(ReceiverRtsEnabled());
  AddW800Unit("Sonar__3");
  EXPECT_EQ(SensorDictionary().Find("Sonar__3")->DeviceStatus(), 2);
  SetReceiverRts(false);
  AddW800Unit("Sonar__4");
  EXPECT_EQ(SensorDictionary().Find("Sonar__4")->DeviceStatus(), 3);
}

TEST_F(RegistryTest, SharedTagStaysWithTheFirstRecordAndIsReportedAtEveryRebuild) {
  SensorDictionary().Add("k1", MakeDevice("Door"));
  SensorDictionary().Add("k2", MakeDevice("DOOR"));
  SensorDictionary().Add("k3", MakeDevice("Gate"));
  SensorDictionary().Add("k4", MakeDevice(""));
  // Tags ignore case, so Door and DOOR collide; the first record keeps the tag, the empty tag is
  // not indexed, and each rebuild logs the collision again.
  BuildTagDictionary();
  EXPECT_EQ(TagDictionary().Find("door"), SensorDictionary().Find("k1"));
  EXPECT_EQ(TagDictionary().Keys(), (std::vector<std::string>{"Door", "Gate"}));
  BuildTagDictionary();
  std::vector<std::string> expected = {"BuildTagDictionary Tag DOOR is used more than once",
                                       "BuildTagDictionary Tag DOOR is used more than once"};
  EXPECT_EQ(NodeLog(), expected);
}

TEST_F(RegistryTest, SensorListLoadsInStoredOrderAndSkipsBlankCodes) {
  root_.WriteConfig(
      "Tessamon.ini",
      "[SonarUnits]\r\n"
      "Sonar__2=x~2~Door~True~~2026-01-02 03:04:05~Hall~~90~0~41.5~42~~Distance~False~0~~0\r\n"
      "Sonar__1=\"y\"~3~Door~False~~~Garage~~90~0~10~11~\\[m]~~False~0~~0\r\n"
      " =orphan\r\n");
  InitIniSection(kSensorSection, kSensorFile);
  // Fields split on ~; the blank key is skipped and the stored order kept.
  EXPECT_EQ(SensorDictionary().Keys(), (std::vector<std::string>{"Sonar__2", "Sonar__1"}));

  auto first = SensorDictionary().Find("Sonar__2");
  // The DC comes from the key, not from the first field x; the status loads as 3 though the stored
  // field is 2; field 11 loads as Average and field 10 as LastReportedAverage.
  EXPECT_EQ(first->DC(), "SONAR__2");
  EXPECT_EQ(first->Version(), "Sonar");
  EXPECT_EQ(first->uID(), "0001");
  EXPECT_TRUE(first->BSC());
  EXPECT_EQ(first->DeviceStatus(), 3);
  EXPECT_EQ(first->Average(), 42.0f);
  EXPECT_EQ(first->LastReportedAverage(), 41.5f);
  EXPECT_EQ(first->Location(), "Hall");

  auto second = SensorDictionary().Find("Sonar__1");
  // The backslash before [m] is dropped on loading.
  EXPECT_EQ(second->Map(), "[m]");
  // Loading lets the later record take a shared tag; the rebuild gives it back to the first.
  EXPECT_EQ(TagDictionary().Find("Door"), second);
  BuildTagDictionary();
  EXPECT_EQ(TagDictionary().Find("Door"), first);

  // Loading again refreshes the records in place of duplicating them.
  InitIniSection(kSensorSection, kSensorFile);
  EXPECT_EQ(SensorDictionary().Size(), 2u);
}

TEST_F(RegistryTest, SaveLastChangeStoresEveryRecordForTheNextStart) {
  AddW800Unit("Sonar__3");
  auto device = SensorDictionary().Find("Sonar__3");
  device->SetAverage(57.5f);
  device->SetLastReportedAverage(56.25f);
  device->SetTag("Tank");
  SaveLastChange();
  // Flushing before the reset makes the reload read what SaveLastChange stored, as a fresh start
  // would.
  FlushIniCache();

  ResetSensorDictionaries();
  InitIniCache();
  InitIniSection(kSensorSection, kSensorFile);
  BuildTagDictionary();
  auto loaded = SensorDictionary().Find("Sonar__3");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Average(), 57.5f);
  EXPECT_EQ(loaded->LastReportedAverage(), 56.25f);
  EXPECT_EQ(TagDictionary().Find("tank"), loaded);
}

}  // namespace
}  // namespace tessamon::testing
