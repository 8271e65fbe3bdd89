/*
 * Checks the reduction of a window of readings: SelectReading picks one reading by the configured
 * method, ConvertReading applies the metric setting, and ProcessReadings feeds the result into the
 * sensor's moving average, publishes when the average moves past the hysteresis from the last
 * published value, queues the tag's script and blinks the tray. ProcessReadingsTest records each
 * publication, queued tag and blink through the hooks.
 */
#include "sensors/reduction.h"

#include <gtest/gtest.h>

#include "core/xap_send.h"
#include "sensor_fixture.h"

namespace tessamon::testing {
namespace {

TEST(SelectReadingTest, EachMethodPicksItsReading) {
  // kMaxReading gives nothing unless a reading is above zero; kModalReading accepts 0 and settles
  // the ties here on 30 and on 7; kCentralReading depends on order, as 40,50,60 gives nothing
  // while 60,50,40 gives 50; 3 and -1 are no method and give nothing.
  struct Case {
    int32_t selection;
    std::vector<int16_t> readings;
    std::optional<int16_t> want;
  } cases[] = {
      {kMaxReading, {}, std::nullopt},
      {kMaxReading, {0, 0}, std::nullopt},
      {kMaxReading, {12, 40, 33}, 40},
      {kMaxReading, {-5, -2}, std::nullopt},
      {kModalReading, {}, std::nullopt},
      {kModalReading, {30, 31, 31, 30}, 30},
      {kModalReading, {30, 31, 31}, 31},
      {kModalReading, {0}, 0},
      {kModalReading, {5, 7, 7, 9, 9, 9, 7}, 7},
      {kCentralReading, {}, std::nullopt},
      {kCentralReading, {40, 50, 60}, std::nullopt},
      {kCentralReading, {60, 50, 40}, 50},
      {kCentralReading, {50, 50}, 50},
      {kCentralReading, {10, 999, 5}, 5},
      {kCentralReading, {1000, 999}, std::nullopt},
      {kCentralReading, {1000, 998}, 998},
      {kCentralReading, {30, 0}, std::nullopt},
      {3, {12, 40}, std::nullopt},
      {-1, {12, 40}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "selection " << c.selection << ", " << ::testing::PrintToString(c.readings));
    EXPECT_EQ(SelectReading(c.readings, c.selection), c.want);
  }
}

TEST(ConvertReadingTest, MetricRoundsHalvesToEven) {
  // The results fit a factor of 2.54 rounded half to even: 10 gives 25.4, hence 25, and 25 gives
  // 63.5, hence 64. Both 1 and -1 convert; 20000 would give 50800, past int16_t, and throws.
  EXPECT_EQ(ConvertReading(10, 0), 10);
  EXPECT_EQ(ConvertReading(10, 1), 25);
  EXPECT_EQ(ConvertReading(25, 1), 64);  // 63.5
  EXPECT_EQ(ConvertReading(25, -1), 64);
  EXPECT_EQ(ConvertReading(0, 1), 0);
  EXPECT_THROW(ConvertReading(20000, 1), std::overflow_error);
}

class ProcessReadingsTest : public SensorTest {
 protected:
  ProcessReadingsTest() {
    Settings().serial_port = "3";
    // Port 3 makes the sensor key Sonar__3.
    SetChangePublisher([this](W800Device& device) {
      published_.push_back(device.Properties());
      items_.push_back(SensorEventItems(device));
    });
    SetScriptQueueHook([this](const std::string& tag) { queued_.push_back(tag); });
    SetTrayBlinkHook([this] { ++blinks_; });
  }

  void Window(std::vector<int16_t> readings) {
    // Replaces the window and reduces it as a window end would.
    RangingReadings() = std::move(readings);
    ProcessReadings();
  }

  std::shared_ptr<W800Device> Sensor() { return SensorDictionary().Find("Sonar__3"); }

  std::vector<std::string> published_;
  std::vector<std::string> items_;
  std::vector<std::string> queued_;
  int blinks_ = 0;
};

TEST_F(ProcessReadingsTest, EmptyWindowDoesNothing) {
  // Nothing can be selected, so no record is created and the tray does not blink.
  Window({});
  EXPECT_TRUE(published_.empty());
  EXPECT_EQ(blinks_, 0);
  EXPECT_TRUE(SensorDictionary().Empty());
}

TEST_F(ProcessReadingsTest, InvalidSelectionStillEmptiesTheWindow) {
  Settings().reading_selection = 3;
  Window({40, 41});
  EXPECT_TRUE(RangingReadings().empty());
  EXPECT_TRUE(published_.empty());
  EXPECT_EQ(blinks_, 0);
}

TEST_F(ProcessReadingsTest, ChangePastTheHysteresisIsPublished) {
  // Weight 0.5 moves the average halfway from its start of 0 towards the reading 40, giving 20,
  // which is published and becomes LastReportedAverage.
  Settings().weight = 0.5;
  Window({40});
  ASSERT_NE(Sensor(), nullptr);
  EXPECT_EQ(Sensor()->Average(), 20.0f);
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(Sensor()->LastReportedAverage(), 20.0f);
  EXPECT_EQ(Sensor()->DeviceStatus(), 2);
  EXPECT_EQ(Sensor()->StoredDeviceType(), "Distance");
  EXPECT_EQ(Sensor()->DeviceString(), FormatHTML("20", "Distance", ""));
  EXPECT_EQ(items_[0], XapItems({{"State", "ON"},
                                 {"DisplayText", FormatHTML("20", "Distance", "")},
                                 {"Text", "20"}}));
  EXPECT_EQ(blinks_, 1);
  EXPECT_TRUE(queued_.empty());  // no tag, no script

  // A reading equal to the average moves nothing and publishes nothing, but still blinks.
  Sensor()->SetAverage(40);
  Sensor()->SetLastReportedAverage(40);
  Window({40});
  EXPECT_EQ(published_.size(), 1u);
  EXPECT_EQ(blinks_, 2);
}

TEST_F(ProcessReadingsTest, HysteresisIsComparedStrictlyInSinglePrecision) {
  // Publication needs the difference to exceed the hysteresis; exactly 2 is held back.
  Settings().hysteresis = 2;
  AddW800Unit("Sonar__3");
  Sensor()->SetLastReportedAverage(50);
  Sensor()->SetAverage(52);
  Window({52});  // Average stays 52: |52 - 50| is not more than 2
  EXPECT_TRUE(published_.empty());

  Settings().weight = 0.5;
  Window({53});  // Average 52.5
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(Sensor()->LastReportedAverage(), 52.5f);
  // The published text item carries the fractional average.
  EXPECT_NE(items_[0].find(std::string("Text\x01") + "52.5"), std::string::npos);
}

TEST_F(ProcessReadingsTest, MetricConvertsBeforeTheFilter) {
  // The reading 25 becomes 64 before averaging, so the record and its display are in centimetres.
  Settings().metric = 1;
  Window({25});
  EXPECT_EQ(Sensor()->Distance(), 64);
  EXPECT_NE(Sensor()->DeviceString().find("64&nbsp;cm"), std::string::npos);
}

TEST_F(ProcessReadingsTest, TaggedSensorQueuesItsTag) {
  AddW800Unit("Sonar__3");
  Sensor()->SetTag("Tank");
  Window({70});
  EXPECT_EQ(queued_, std::vector<std::string>{"Tank"});
}

TEST_F(ProcessReadingsTest, DisabledDiscoveryOnlyBlinks) {
  // No record is created, so nothing is published, yet the tray still blinks.
  Settings().disable_discovery = true;
  Window({70});
  EXPECT_TRUE(SensorDictionary().Empty());
  EXPECT_TRUE(published_.empty());
  EXPECT_EQ(blinks_, 1);
}

TEST_F(ProcessReadingsTest, BridgeSensorWithALongKeyPublishesToo) {
  // With a network bridge the key is built from the address and port.
  Settings().serial_ip = "192.168.100.200";
  Settings().serial_port = "4001";
  Window({70});
  auto device = SensorDictionary().Find("Sonar_192.168.100.200_4001");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(published_.size(), 1u);
  EXPECT_EQ(blinks_, 1);
}

TEST_F(ProcessReadingsTest, FailingPublicationIsLoggedAfterTheRecordWasUpdated) {
  // LastReportedAverage is already 70 when the publisher throws; the tag script and blink that
  // follow publication are skipped and the failure is logged as ProcessReadings.
  SetChangePublisher([](W800Device&) { throw std::runtime_error("no unit name"); });
  AddW800Unit("Sonar__3");
  Sensor()->SetTag("Tank");
  Window({70});
  EXPECT_EQ(Sensor()->LastReportedAverage(), 70.0f);
  EXPECT_TRUE(queued_.empty());
  EXPECT_EQ(blinks_, 0);
  EXPECT_EQ(NodeLog(), std::vector<std::string>{"ProcessReadings"});
}

}  // namespace
}  // namespace tessamon::testing
