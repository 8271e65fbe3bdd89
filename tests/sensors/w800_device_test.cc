/*
 * Tests W800Device's tilde-separated stored form and the helpers around it. SetProperties reads up
 * to eighteen fields in a fixed order, corrects weight and distance limits, falls back to defaults
 * or to the fixture clock's time for missing or unreadable fields, and rebuilds the HTML display
 * text from the average. Properties writes the fields back in the same order. Other cases cover
 * the named setters' normalising, the moving average that SetDistance keeps with the weight from
 * Settings(), tilde replacement in text fields, FormatHTML and RoundedAverageText.
 */
#include "sensors/w800_device.h"

#include <gtest/gtest.h>

#include <chrono>

#include "sensor_fixture.h"

namespace tessamon::testing {
namespace {

using DeviceTest = SensorTest;

// Joins the fields with '~' and puts no separator before the first, so Fields({"K", "3"}) gives
// "K~3" and an empty list gives an empty string.
std::string Fields(std::initializer_list<std::string_view> fields) {
  std::string text;
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) text += '~';
    text += field;
    first = false;
  }
  return text;
}

// Every field is missing here. Numbers read as 0 and flags as false, and the missing date is
// replaced by the fixture clock's current time.
TEST_F(DeviceTest, EmptyTextGivesEmptyRecordWithCorrectedLimitsAndCurrentTime) {
  W800Device device;
  device.SetProperties("");
  EXPECT_EQ(device.DC(), "");
  EXPECT_EQ(device.Status(), 0);
  EXPECT_EQ(device.Tag(), "");
  EXPECT_FALSE(device.EventNotification());
  EXPECT_FALSE(device.Remove());
  EXPECT_EQ(device.Average(), 0.0f);
  EXPECT_EQ(device.MinDistance(), 0.0f);
  // A maximum of 0 that does not exceed the minimum of 0 is raised to 100, the same correction the
  // parser cases below show.
  EXPECT_EQ(device.MaxDistance(), 100.0f);
  EXPECT_EQ(device.DeviceLastChange(), clock().WallNow());
  // The display text is rebuilt from the average.
  EXPECT_NE(device.DeviceString().find("0&nbsp;in"), std::string::npos);
}

TEST_F(DeviceTest, FullRecordRoundTrips) {
  W800Device device;
  // SetDC upper-cases its argument, so the stored form begins with "SONAR__3".
  device.SetDC("sonar__3");
  device.SetStatus(2);
  device.SetTag("Door");
  device.SetEventNotification(true);
  device.SetDeviceLastChange(*ParseDateTime("2026-03-04 05:06:07"));
  device.SetLocation("Back Yard");
  device.SetuID("0001");
  device.SetMaxDistance(250);
  device.SetHysteresis(1.5f);
  device.SetLastReportedAverage(42.25f);
  device.SetAverage(43.125f);
  device.SetMap("plan");
  device.SetDeviceType("Range");
  device.SetRemove(true);
  device.SetWeight(0.5f);
  device.SetIcon("door");
  device.SetMinDistance(6);

  const std::string stored = device.Properties();
  // Field order is DC, Status, Tag, EventNotification, an unset fifth field, date, Location, uID,
  // MaxDistance, Hysteresis, LastReportedAverage, Average, Map, type, Remove, Weight, Icon and
  // MinDistance. Flags are written as True, and floats in their shortest form, such as 1.5.
  EXPECT_EQ(stored,
            "SONAR__3~2~Door~True~~2026-03-04 05:06:07~Back Yard~0001~250~1.5~42.25~43.125~plan~"
            "Range~True~0.5~door~6");

  W800Device copy;
  copy.SetProperties(stored);
  EXPECT_EQ(copy.DC(), "SONAR__3");
  EXPECT_EQ(copy.Status(), 2);
  EXPECT_EQ(copy.Tag(), "Door");
  EXPECT_TRUE(copy.EventNotification());
  EXPECT_EQ(copy.DeviceLastChange(), device.DeviceLastChange());
  EXPECT_EQ(copy.Location(), "Back Yard");
  EXPECT_EQ(copy.uID(), "0001");
  EXPECT_EQ(copy.MaxDistance(), 250.0f);
  EXPECT_EQ(copy.Hysteresis(), 1.5f);
  EXPECT_EQ(copy.LastReportedAverage(), 42.25f);
  EXPECT_EQ(copy.Average(), 43.125f);
  EXPECT_EQ(copy.Map(), "plan");
  // StoredDeviceType reads back the stored type; DeviceType itself answers "Distance" whatever was
  // stored, as the named-property test shows.
  EXPECT_EQ(copy.StoredDeviceType(), "Range");
  EXPECT_TRUE(copy.Remove());
  EXPECT_EQ(copy.Weight(), 0.5f);
  EXPECT_EQ(copy.Icon(), "door");
  EXPECT_EQ(copy.MinDistance(), 6.0f);
  // 43.125 rounds to 43.12 (half to even); the picture is the record's icon.
  EXPECT_EQ(copy.DeviceString(), FormatHTML("43.12", "Range", "door"));
  // Parsing again what was parsed gives the same text, rebuilt display text included.
  W800Device again;
  again.SetProperties(copy.Properties());
  EXPECT_EQ(again.Properties(), copy.Properties());
}

TEST_F(DeviceTest, ShortTextKeepsItsFieldsAndLongTextDropsTheRest) {
  W800Device device;
  // Ten fields only. "true" in lower case counts as a set flag and "bad date" falls back to the
  // clock's time, while the fields past the tenth keep their defaults.
  device.SetProperties(Fields({"K", "3", "T", "true", "x", "bad date", "L", "U", "50", "2"}));
  EXPECT_EQ(device.DC(), "K");
  EXPECT_EQ(device.Status(), 3);
  EXPECT_EQ(device.Location(), "L");
  EXPECT_EQ(device.Hysteresis(), 2.0f);
  EXPECT_EQ(device.LastReportedAverage(), 0.0f);
  EXPECT_EQ(device.Icon(), "");
  EXPECT_EQ(device.DeviceLastChange(), clock().WallNow());

  // Twenty fields. Position 16 is the icon and 17 the minimum distance, and the two extra fields
  // are dropped so Properties never writes them back.
  std::string long_text = Fields({"K", "", "", "", "", "", "",     "",  "",      "",
                                  "",  "", "", "", "", "", "icon", "5", "extra", "more"});
  device.SetProperties(long_text);
  EXPECT_EQ(device.Icon(), "icon");
  EXPECT_EQ(device.MinDistance(), 5.0f);
  EXPECT_EQ(device.Properties().find("extra"), std::string::npos);
}

// The cases show the corrections. A weight of 1 or more becomes 0.9, and a negative or unreadable
// one becomes 0. A number is read from the leading part of the text, so "0.5abc" gives 0.5 and "
// 2.5e-1" gives 0.25. A minimum below 0 becomes 0, and a maximum not above the minimum becomes
// 100.
TEST_F(DeviceTest, ParserCorrectsWeightAndLimits) {
  struct Case {
    const char* weight;
    const char* max;
    const char* min;
    float want_weight;
    float want_max;
    float want_min;
  } cases[] = {
      {"5", "200", "0", 0.9f, 200, 0},       {"-1", "200", "0", 0, 200, 0},
      {"0.999", "200", "0", 0.999f, 200, 0}, {"1", "200", "0", 0.9f, 200, 0},
      {"0.5abc", "50", "60", 0.5f, 100, 60}, {"", "-10", "-5", 0, 100, 0},
      {"x", "60", "60", 0, 100, 60},         {" 2.5e-1", "1e2", "0", 0.25f, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.weight) + " " + c.max + " " + c.min);
    W800Device device;
    // The maximum sits at position 8, the weight at 15 and the minimum at 17; every other field is
    // left empty.
    device.SetProperties(Fields(
        {"K", "", "", "", "", "", "", "", c.max, "", "", "", "", "", "", c.weight, "", c.min}));
    EXPECT_EQ(device.Weight(), c.want_weight);
    EXPECT_EQ(device.MaxDistance(), c.want_max);
    EXPECT_EQ(device.MinDistance(), c.want_min);
  }
}

// Only the spellings TRUE, True and true set a flag. "yes", "1", an empty field and " true" with a
// leading space all read as false.
TEST_F(DeviceTest, FlagsAndStatusFollowTheirReadingRules) {
  struct Case {
    const char* flag;
    bool want;
  } flags[] = {{"TRUE", true}, {"True", true}, {"true", true},  {"yes", false},
               {"1", false},   {"", false},    {" true", false}};
  for (const Case& c : flags) {
    SCOPED_TRACE(c.flag);
    W800Device device;
    device.SetProperties(
        Fields({"K", "", "", c.flag, "", "", "", "", "", "", "", "", "", "", c.flag}));
    EXPECT_EQ(device.EventNotification(), c.want);
    EXPECT_EQ(device.Remove(), c.want);
  }
  struct StatusCase {
    const char* text;
    int16_t want;
  } statuses[] = {{"2", 2}, {"2.5", 2}, {"3.5", 4}, {"-1", -1}, {"abc", 0}, {"99999", 32767}};
  for (const StatusCase& c : statuses) {
    SCOPED_TRACE(c.text);
    W800Device device;
    device.SetProperties(Fields({"K", c.text}));
    EXPECT_EQ(device.Status(), c.want);
  }
}

TEST_F(DeviceTest, NamedPropertiesBehaveAsTheRecordPromises) {
  W800Device device;
  device.SetDC("sonar_10.0.0.5_4001");
  // The setter upper-cases the DC, but SetProperties takes the stored text as it stands.
  EXPECT_EQ(device.DC(), "SONAR_10.0.0.5_4001");
  device.SetProperties("sonar__3");
  EXPECT_EQ(device.DC(), "sonar__3");  // the stored form is taken as it stands

  device.SetDeviceType("Temperature");
  // The stored type stays "Temperature" in the written form even though DeviceType reports
  // "Distance".
  EXPECT_EQ(device.DeviceType(), "Distance");
  EXPECT_NE(device.Properties().find("~Temperature~"), std::string::npos);

  // Only the low 16 bits reach Status: 0x10002 leaves 2.
  device.SetDeviceStatus(0x10002);
  EXPECT_EQ(device.Status(), 2);
  device.SetStatus(3);
  EXPECT_EQ(device.DeviceStatus(), 3);
}

// The average is updated as weight × old average + (1 − weight) × distance. With weight 0.5, old
// 40 and distance 60 this gives 20 + 30 = 50, and with weight 0 the average becomes the distance
// itself.
TEST_F(DeviceTest, DistanceMovesTheAverageByTheNodeWeight) {
  W800Device device;
  Settings().weight = 0.5;
  device.SetAverage(40);
  device.SetDistance(60);
  EXPECT_EQ(device.Distance(), 60);
  EXPECT_EQ(device.Average(), 50.0f);

  Settings().weight = 0;
  device.SetDistance(33);
  EXPECT_EQ(device.Average(), 33.0f);

  // A new sensor's average starts from 0 and is pulled up by each distance, in 32-bit floats.
  Settings().weight = 0.9;
  W800Device fresh;
  fresh.SetDistance(100);
  float w = static_cast<float>(0.9);
  // A fresh sensor starts from 0, so the result is only (1 − 0.9) × 100. The expected value is
  // built in the same float arithmetic to match it bit for bit.
  EXPECT_EQ(fresh.Average(), (1.0f - w) * 100.0f);
}

TEST_F(DeviceTest, TildeTypedIntoATextFieldCannotSplitTheStoredForm) {
  W800Device device;
  device.SetTag("a~b");
  device.SetLocation("Hall~Way");
  device.SetMap("~");
  device.SetIcon("door~1");
  device.SetAverage(12);
  const std::string stored = device.Properties();
  // Each '~' typed into a text field is stored as '-', so the eighteen fields still have exactly
  // 17 separators.
  EXPECT_EQ(std::count(stored.begin(), stored.end(), '~'), 17);

  W800Device copy;
  copy.SetProperties(stored);
  EXPECT_EQ(copy.Tag(), "a-b");
  EXPECT_EQ(copy.Location(), "Hall-Way");
  EXPECT_EQ(copy.Map(), "-");
  EXPECT_EQ(copy.Icon(), "door-1");
  EXPECT_EQ(copy.Average(), 12.0f);
}

TEST_F(DeviceTest, FormatHtmlShowsValueUnitAndPicture) {
  // For the Distance type with no icon the picture is motion-on.gif and the unit is "in"; a blank
  // spacer image sits between the picture and the value.
  EXPECT_EQ(FormatHTML("12.5", "Distance", ""),
            "<table><td><img alt='12.5' height='16' src='/Tessamon/images/sensors/motion-on.gif'>"
            "<img alt = ' ' src='/Tessamon/images/sensors/blank1.gif'>12.5&nbsp;in</td></table>");
  // With the metric setting at 1 the unit becomes "cm", even for the type "Other".
  Settings().metric = 1;
  std::string html = FormatHTML("1&nbsp;2", "Other", "door");
  // The alt attribute shows "&nbsp;" as a plain space, while the cell text keeps it.
  EXPECT_NE(html.find("alt='1 2'"), std::string::npos);
  EXPECT_NE(html.find("/images/sensors/door.gif'"), std::string::npos);
  EXPECT_NE(html.find("1&nbsp;2&nbsp;cm</td>"), std::string::npos);
  // An icon name typed by a user cannot leave the attribute.
  html = FormatHTML("1", "Distance", "x' onerror='y");
  // The quote in the icon name must not appear as typed, so it cannot close the src attribute.
  EXPECT_EQ(html.find("x' "), std::string::npos);
}

TEST_F(DeviceTest, RoundedAverageTextRoundsHalvesToEven) {
  struct Case {
    float value;
    const char* want;
  } cases[] = {{0, "0"},         {100, "100"},    {0.9f, "0.9"},     {43.125f, "43.12"},
               {2.375f, "2.38"}, {-1.5f, "-1.5"}, {33.333f, "33.33"}};
  for (const Case& c : cases) {
    EXPECT_EQ(RoundedAverageText(c.value), c.want) << c.value;
  }
}

}  // namespace
}  // namespace tessamon::testing
