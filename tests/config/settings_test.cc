/*
 * Tests how [Sonar] keys in Tessamon.ini are read into the process-wide SettingsRecord, how the
 * interval settings arm their timers, when the receiver link opens, and how login passwords and
 * the old cipher behave. The fixture resets the global record and hooks around each test, and
 * records every split handed to the two timer hooks so tests can compare them. Each test first
 * writes the file through WriteSonar, which also reloads the ini cache, and then calls
 * SetIniValue, InitIniKeys or InitINIVariables. Tests that inspect the raw file call FlushIniCache
 * first, so cached writes are on disk.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/ini_access.h"
#include "config_fixture.h"
#include "core/log.h"

namespace tessamon {

// These printers let gtest show RangingSplit and PeriodicSplit values when a vector comparison
// fails; they sit in the library's namespace so argument-dependent lookup finds them.
std::ostream& operator<<(std::ostream& out, const RangingSplit& s) {
  return out << "{" << s.first_interval_ms << ", " << s.skip_count << "}";
}
std::ostream& operator<<(std::ostream& out, const PeriodicSplit& s) {
  return out << "{" << s.first_interval_ms << ", " << s.minute_count << "}";
}

namespace testing {
namespace {

class SettingsTest : public ConfigTest {
 protected:
  SettingsTest() {
    // The record and the hooks are globals, so without this reset a value or hook from an earlier
    // test would leak into this one.
    Settings() = SettingsRecord{};
    SettingsHooks& hooks = GetSettingsHooks();
    hooks = SettingsHooks{};
    // The lambdas capture this, so the destructor must reset the hooks before the vectors they
    // append to are destroyed.
    hooks.arm_ranging_timer = [this](const RangingSplit& split) { ranging_.push_back(split); };
    hooks.arm_periodic_script = [this](const std::optional<PeriodicSplit>& split) {
      periodic_.push_back(split);
    };
    SetPasswordHashingForTests(true);
  }
  ~SettingsTest() override {
    GetSettingsHooks() = SettingsHooks{};
    Settings() = SettingsRecord{};
    // The DebugLog cases switch on the global debug flag as well as the record field, so it is
    // switched off here.
    SetDebugLog(false);
  }

  void WriteSonar(std::string_view lines) {
    // The given lines follow a [Sonar] header with CRLF line ends, and the cache is reloaded so
    // the next read sees this file and not earlier content.
    root_.WriteConfig("Tessamon.ini", "[Sonar]\r\n" + std::string(lines));
    InitIniCache();
  }

  std::vector<RangingSplit> ranging_;
  std::vector<std::optional<PeriodicSplit>> periodic_;
};

// With no file, initialization still arms each timer once: the ranging timer with the default 1000
// ms and no skips, and the periodic script with nullopt, meaning none. It opens no link and writes
// nothing, even after a flush.
TEST_F(SettingsTest, AMissingFileGivesEveryDefault) {
  int opened = 0;
  GetSettingsHooks().open_receiver_link = [&](const std::string&) { ++opened; };
  InitINIVariables();

  const SettingsRecord& s = Settings();
  EXPECT_EQ(s.serial_port, "");
  EXPECT_EQ(s.serial_ip, "");
  EXPECT_EQ(s.server_port, "8027");
  EXPECT_FALSE(s.debug_log);
  EXPECT_EQ(s.background, "Black");
  EXPECT_EQ(s.style_sheet, "StyleNoBody.css");
  EXPECT_EQ(s.uid, "FF.0067:00");
  EXPECT_FALSE(s.show_setup || s.show_only_used || s.show_receive_messages ||
               s.show_receive_detail || s.ir_schema || s.hide_removed || s.accept_visonic ||
               s.disable_discovery);
  EXPECT_EQ(s.periodic_script_interval, "");
  EXPECT_EQ(s.ranging_interval, 1000);
  EXPECT_EQ(s.ranging_skip_count, 0);
  EXPECT_EQ(s.mode, 0);
  EXPECT_EQ(s.metric, 0);
  EXPECT_EQ(s.hysteresis, 0);
  EXPECT_EQ(s.tx_serial_ip, "");
  EXPECT_EQ(s.tx_serial_port, "");
  EXPECT_EQ(s.weight, 0);
  EXPECT_EQ(s.min_distance, 0);
  EXPECT_EQ(s.max_distance, 100);
  EXPECT_EQ(s.reading_selection, 0);

  EXPECT_EQ(ranging_, (std::vector<RangingSplit>{{1000, 0}}));
  EXPECT_EQ(periodic_, (std::vector<std::optional<PeriodicSplit>>{std::nullopt}));
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(ReadConfig("Tessamon.ini"), "");
  FlushIniCache();
  EXPECT_EQ(ReadConfig("Tessamon.ini"), "");
  EXPECT_TRUE(log_.lines().empty()) << LoggedMessages();
}

// Each case loads one key alone into a fresh record, so its check sees only that key's effect.
TEST_F(SettingsTest, ValuesAreReadByTheirRules) {
  struct Case {
    std::string key, value;
    std::function<void(const SettingsRecord&)> check;
  };
  const float kMaxWeight = 0.99f;
  // The cases show that rules differ per key. RangingInterval is raised to 600 and falls back to
  // 600 on text. Weight is clamped to 0..0.99 and does not strip quotes, whereas Mode,
  // RangingInterval, ServerPort and SerialIP do. Mode 2.5 gives 2 but 3.5 gives 4, so halves round
  // to even, which also explains 1000.5 giving 1000. Mode also rejects a quoted "1" that
  // ReadingSelection accepts. DebugLog is true only for TRUE, True, 1 or -1. Background and
  // PeriodicScriptInterval keep the raw text, quotes included, and an empty MaxDistance keeps 100.
  const std::vector<Case> cases = {
      {"RangingInterval", "100", [](auto& s) { EXPECT_EQ(s.ranging_interval, 600); }},
      {"RangingInterval", "\"2000\"", [](auto& s) { EXPECT_EQ(s.ranging_interval, 2000); }},
      {"RangingInterval", "abc", [](auto& s) { EXPECT_EQ(s.ranging_interval, 600); }},
      {"RangingInterval", "1000.5", [](auto& s) { EXPECT_EQ(s.ranging_interval, 1000); }},
      {"Weight", "1.5", [&](auto& s) { EXPECT_EQ(s.weight, kMaxWeight); }},
      {"Weight", "-0.2", [](auto& s) { EXPECT_EQ(s.weight, 0); }},
      {"Weight", "\"0.5\"", [](auto& s) { EXPECT_EQ(s.weight, 0); }},
      {"Weight", "0.25", [](auto& s) { EXPECT_EQ(s.weight, 0.25); }},
      {"DebugLog", "TRUE", [](auto& s) { EXPECT_TRUE(s.debug_log && DebugLog()); }},
      {"DebugLog", "1", [](auto& s) { EXPECT_TRUE(s.debug_log && DebugLog()); }},
      {"DebugLog", "-1", [](auto& s) { EXPECT_TRUE(s.debug_log && DebugLog()); }},
      {"DebugLog", "\"True\"", [](auto& s) { EXPECT_TRUE(s.debug_log && DebugLog()); }},
      {"DebugLog", "yes", [](auto& s) { EXPECT_FALSE(s.debug_log || DebugLog()); }},
      {"DebugLog", "false", [](auto& s) { EXPECT_FALSE(s.debug_log || DebugLog()); }},
      {"DebugLog", "0", [](auto& s) { EXPECT_FALSE(s.debug_log || DebugLog()); }},
      {"UID", "FF006700", [](auto& s) { EXPECT_EQ(s.uid, "FF.0067:00"); }},
      {"UID", "\"FF123400\"", [](auto& s) { EXPECT_EQ(s.uid, "FF.1234:00"); }},
      {"UID", "FF.1234:05", [](auto& s) { EXPECT_EQ(s.uid, "FF.1234:05"); }},
      {"Mode", "2.5", [](auto& s) { EXPECT_EQ(s.mode, 2); }},
      {"Mode", "3.5", [](auto& s) { EXPECT_EQ(s.mode, 4); }},
      {"Mode", "\"1\"", [](auto& s) { EXPECT_EQ(s.mode, 0); }},
      {"Metric", " 1 ", [](auto& s) { EXPECT_EQ(s.metric, 1); }},
      {"Hysteresis", "1.5cm", [](auto& s) { EXPECT_EQ(s.hysteresis, 1.5); }},
      {"MinDistance", "0.1", [](auto& s) { EXPECT_EQ(s.min_distance, 0.1f); }},
      {"MaxDistance", "", [](auto& s) { EXPECT_EQ(s.max_distance, 100); }},
      {"ReadingSelection", "\"2\"", [](auto& s) { EXPECT_EQ(s.reading_selection, 2); }},
      {"Background", "\"Navy\"", [](auto& s) { EXPECT_EQ(s.background, "\"Navy\""); }},
      {"ServerPort", "\"8080\"", [](auto& s) { EXPECT_EQ(s.server_port, "8080"); }},
      {"SerialIP", "\"10.0.0.5\"", [](auto& s) { EXPECT_EQ(s.serial_ip, "10.0.0.5"); }},
      {"ShowSetup", "True", [](auto& s) { EXPECT_TRUE(s.show_setup); }},
      {"DisableDiscovery", "2", [](auto& s) { EXPECT_TRUE(s.disable_discovery); }},
      {"PeriodicScriptInterval", "\"90\"",
       [](auto& s) { EXPECT_EQ(s.periodic_script_interval, "\"90\""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value);
    WriteSonar(c.key + "=" + c.value + "\r\n");
    Settings() = SettingsRecord{};
    SetIniValue(c.key);
    // The check reads the global record that SetIniValue just filled.
    c.check(Settings());
  }
  EXPECT_TRUE(log_.lines().empty()) << LoggedMessages();
}

// The ranging splits fit a 30000 ms step. Values up to 30000 arm directly with no skips, and
// larger values become a first interval plus skipped 30000 ms ticks. For example, 90000 is 30000
// plus 2 skips, and 30001 is 1 plus 1 skip.
TEST_F(SettingsTest, TheIntervalsArmTheirTimers) {
  struct RangingCase {
    std::string value;
    RangingSplit split;
  } ranging_cases[] = {
      {"100", {600, 0}},     {"1000", {1000, 0}},   {"30000", {30000, 0}}, {"30001", {1, 1}},
      {"45000", {15000, 1}}, {"60000", {30000, 1}}, {"90000", {30000, 2}},
  };
  for (const RangingCase& c : ranging_cases) {
    WriteSonar("RangingInterval=" + c.value + "\r\n");
    ranging_.clear();
    // The mixed-case name shows that setting names match without regard to case.
    SetIniValue("rangingINTERVAL");
    EXPECT_EQ(ranging_, (std::vector<RangingSplit>{c.split})) << c.value;
    // The skip count is also stored back into the record.
    EXPECT_EQ(Settings().ranging_skip_count, c.split.skip_count) << c.value;
  }

  // The periodic values are read as seconds and split into a first interval in milliseconds plus
  // whole minutes. For example, 150 is 30000 ms plus 2 minutes. 120 is 60000 ms plus 1 minute
  // rather than 0 ms plus 2, and 119.6 rounds to the same split. Empty, non-numeric and negative
  // values disarm the script with nullopt.
  struct PeriodicCase {
    std::string value;
    std::optional<PeriodicSplit> split;
  } periodic_cases[] = {
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"0", PeriodicSplit{60000, -1}},
      {"90", PeriodicSplit{30000, 1}},
      {"150", PeriodicSplit{30000, 2}},
      {"120", PeriodicSplit{60000, 1}},
      {"119.6", PeriodicSplit{60000, 1}},
      {"-90", std::nullopt},
  };
  for (const PeriodicCase& c : periodic_cases) {
    WriteSonar("PeriodicScriptInterval=" + c.value + "\r\n");
    periodic_.clear();
    SetIniValue("PeriodicScriptInterval");
    EXPECT_EQ(periodic_, (std::vector<std::optional<PeriodicSplit>>{c.split})) << c.value;
    // Whatever the split, the record keeps the text exactly as written.
    EXPECT_EQ(Settings().periodic_script_interval, c.value);
  }
}

// Three keys here fail: 1e20, 99999 for Mode, and "two". Each failure logs one SetIniValue line
// under the Tessamon name and leaves the field's earlier value. The keys after a failure are still
// applied.
TEST_F(SettingsTest, AKeyThatFailsKeepsItsValueAndLaterKeysAreStillRead) {
  WriteSonar(
      "RangingInterval=1e20\r\n"
      "Mode=99999\r\n"
      "Metric=1\r\n"
      "MaxDistance=250\r\n"
      "ReadingSelection=two\r\n");
  // These preset values differ from the defaults, so the test can tell "kept" apart from "reset".
  Settings().ranging_interval = 5000;
  Settings().mode = 1;
  Settings().reading_selection = 2;
  InitIniKeys();

  const SettingsRecord& s = Settings();
  EXPECT_EQ(s.ranging_interval, 5000);
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.reading_selection, 2);
  EXPECT_EQ(s.metric, 1);
  EXPECT_EQ(s.max_distance, 250);
  // Because RangingInterval failed, its timer is not armed.
  EXPECT_TRUE(ranging_.empty());
  ASSERT_EQ(log_.lines().size(), 3u) << LoggedMessages();
  for (const LoggedLine& line : log_.lines()) {
    EXPECT_EQ(line.name, "Tessamon");
    EXPECT_EQ(line.message, "SetIniValue");
  }
}

// An unknown or empty name changes nothing, arms nothing and logs nothing.
TEST_F(SettingsTest, UnknownNamesDoNothing) {
  WriteSonar("Mode=1\r\n");
  SetIniValue("NoSuchSetting");
  SetIniValue("");
  EXPECT_EQ(Settings().mode, 0);
  EXPECT_TRUE(ranging_.empty());
  EXPECT_TRUE(log_.lines().empty()) << LoggedMessages();
}

// The link opens only when SerialPort is set and the hook reports it closed. The quoted "3"
// reaches the opener unquoted, and SerialIP alone opens nothing.
TEST_F(SettingsTest, TheReceiverLinkOpensWhenAPortIsSetAndItIsClosed) {
  struct Case {
    std::string file;
    bool already_open;
    std::vector<std::string> opened;
  } cases[] = {
      {"SerialPort=\"3\"\r\n", false, {"3"}},
      {"SerialPort=3\r\n", true, {}},
      {"SerialIP=10.0.0.5\r\n", false, {}},
  };
  for (const Case& c : cases) {
    WriteSonar(c.file);
    std::vector<std::string> opened;
    GetSettingsHooks().receiver_link_open = [&] { return c.already_open; };
    GetSettingsHooks().open_receiver_link = [&](const std::string& port) {
      opened.push_back(port);
    };
    InitINIVariables();
    EXPECT_EQ(opened, c.opened) << c.file;
  }
}

// The UID is cut into two, four and two characters as AA.BBBB:CC. Characters past the eighth are
// dropped, a value already in that form is kept, and a short value gets empty parts with 00 as the
// last part.
TEST(SettingsSplit, NormalizeUID) {
  EXPECT_EQ(NormalizeUID("FF006700"), "FF.0067:00");
  EXPECT_EQ(NormalizeUID("FF0067001234"), "FF.0067:00");
  EXPECT_EQ(NormalizeUID("FF.0067:12"), "FF.0067:12");
  EXPECT_EQ(NormalizeUID("AB"), "AB.:00");
}

TEST_F(SettingsTest, TheOldCipherWorksAsBefore) {
  // The cipher writes one decimal number per input byte, joined by dots.
  EXPECT_EQ(EnCryptVBS("ab", "Sonar"), "14.12");
  // The key is used cyclically from its second character.
  EXPECT_EQ(EnCryptVBS("aaaaaa", "Sonar"), "14.15.0.19.50.14");
  EXPECT_EQ(EnCryptVBS("", "Sonar"), "");
  EXPECT_EQ(DeCryptVBS("", "Sonar"), "");
  EXPECT_EQ(DeCryptVBS("14", "Sonar"), "a");

  std::string every_byte;
  // The round trip covers every byte value from 1 to 255, with both a plain key and one holding
  // non-ASCII bytes.
  for (int c = 1; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
  for (std::string_view key : {"Sonar", "k\xe9y!\x80"}) {
    EXPECT_EQ(DeCryptVBS(EnCryptVBS(every_byte, key), key), every_byte);
  }
  EXPECT_TRUE(log_.lines().empty()) << LoggedMessages();

  // Any malformed number list gives an empty string and logs one DeCryptVBS line: a non-digit, an
  // empty field, a value above a byte, or a negative value.
  for (std::string_view bad : {"14.x", "14..12", "300", "14.-1"}) {
    log_.Clear();
    EXPECT_EQ(DeCryptVBS(bad, "Sonar"), "") << bad;
    ASSERT_EQ(log_.lines().size(), 1u) << bad;
    EXPECT_EQ(log_.lines()[0].message, "DeCryptVBS");
  }
}

TEST_F(SettingsTest, LoginPasswordsAreStoredHashed) {
  // While the stored value is empty, only an empty password matches.
  EXPECT_TRUE(CheckLoginPassword(""));  // nothing stored yet
  EXPECT_FALSE(CheckLoginPassword("x"));

  SaveLoginPassword("s3cret pass");
  const std::string stored = GetIniSetting("Sonar", "LoginPassword", "", "Tessamon.ini");
  EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
  EXPECT_TRUE(CheckLoginPassword("s3cret pass"));
  EXPECT_FALSE(CheckLoginPassword("S3cret pass"));
  EXPECT_FALSE(CheckLoginPassword(""));
  // It returns false because the stored value is already a hash.
  EXPECT_FALSE(UpgradeLoginPasswordIfLegacy());

  SaveLoginPassword("");  // an empty field keeps the stored password
  EXPECT_TRUE(CheckLoginPassword("s3cret pass"));

  // A new password replaces the old one at once, also for a client that logged in before.
  SaveLoginPassword("other");
  EXPECT_FALSE(CheckLoginPassword("s3cret pass"));
  EXPECT_TRUE(CheckLoginPassword("other"));
  EXPECT_TRUE(CheckLoginPassword("other"));
  EXPECT_FALSE(CheckLoginPassword("other "));

  // The flush puts the cached values on disk, so the search checks the real file for any plain
  // password.
  FlushIniCache();
  EXPECT_EQ(ReadConfig("Tessamon.ini").find("s3cret"), std::string::npos);
  EXPECT_EQ(ReadConfig("Tessamon.ini").find("other"), std::string::npos);
  EXPECT_TRUE(log_.lines().empty()) << LoggedMessages();
}

TEST_F(SettingsTest, OldEncipheredPasswordsAreAcceptedAndUpgraded) {
  // The old form was enciphered with the key "Sonar" when the file has no PasswordKey.
  WriteSonar("LoginPassword=" + EnCryptVBS("pa55", "Sonar") + "\r\n");
  EXPECT_TRUE(CheckLoginPassword("pa55"));
  EXPECT_FALSE(CheckLoginPassword("pa56"));
  EXPECT_FALSE(CheckLoginPassword("pa5"));

  InitINIVariables();  // start-up replaces the old form
  FlushIniCache();
  const std::string on_disk = ReadConfig("Tessamon.ini");
  EXPECT_NE(on_disk.find("LoginPassword=$argon2id$"), std::string::npos) << on_disk;
  EXPECT_TRUE(CheckLoginPassword("pa55"));
  EXPECT_FALSE(CheckLoginPassword("pa56"));

  // The installation's own key deciphers its old value.
  WriteSonar("PasswordKey=Abcde\r\nLoginPassword=" + EnCryptVBS("pw", "Abcde") + "\r\n");
  EXPECT_TRUE(CheckLoginPassword("pw"));
  // It returns true because it found an old value and replaced it.
  EXPECT_TRUE(UpgradeLoginPasswordIfLegacy());
  EXPECT_TRUE(CheckLoginPassword("pw"));

  // A value in neither form lets nobody in.
  WriteSonar("LoginPassword=plain\r\n");
  EXPECT_FALSE(CheckLoginPassword("plain"));
  EXPECT_FALSE(CheckLoginPassword(""));
  EXPECT_TRUE(log_.lines().empty()) << LoggedMessages();
}

}  // namespace
}  // namespace testing
}  // namespace tessamon
