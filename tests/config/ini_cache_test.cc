/*
 * Tests the INI cache functions against files in a fresh temporary install root, checking both
 * what reads return and the exact bytes that a flush leaves on disk. Each file gets one in-memory
 * store, whatever the case of its name. FlushIniCache writes back only files changed by a save:
 * sections upper-cased and sorted, CRLF line ends, comments dropped, and the previous file copied
 * to a name ending in "_bck". Reads reload a file that is newer on disk, but saves do not, and
 * failures to find or save a file are logged.
 */
#include "config/ini_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "config/ini_access.h"
#include "config_fixture.h"
#include "core/file_system.h"

namespace tessamon::testing {
namespace {

using namespace std::string_literals;

class IniCacheTest : public ConfigTest {
 protected:
  // Rewrites a configuration file and dates it later than anything recorded so far, so that no
  // test has to wait for the clock to pass a second.
  void EditOnDisk(std::string_view file, std::string_view content) {
    root_.WriteConfig(file, content);
    // Each edit is dated another 10 s ahead, so a second edit in the same test still counts as
    // newer than the first.
    bump_ += std::chrono::seconds(10);
    std::filesystem::last_write_time(root_.ConfigPath(file),
                                     std::filesystem::file_time_type::clock::now() + bump_);
  }

  std::chrono::seconds bump_{0};
};

// Reading a missing file creates it empty and returns the default; a read with no file name goes
// to settings.ini.
TEST_F(IniCacheTest, AMissingFileIsCreatedEmptyAndReadsDefaults) {
  EXPECT_EQ(GetIniSetting("Settings", "gWebPageTitle", "Title", "Brand New.ini"), "Title");
  EXPECT_EQ(ReadConfig("Brand New.ini"), "");
  EXPECT_EQ(GetIniSetting("Settings", "auto_refresh", "0"), "0");
  EXPECT_EQ(ReadConfig("settings.ini"), "");
  EXPECT_TRUE(log_.lines().empty()) << LoggedMessages();
}

// Section and key names match without regard to case, and a save changes only memory until the
// flush.
TEST_F(IniCacheTest, WritesStayInMemoryUntilFlushed) {
  const std::string original = "; mine\r\n[Sonar]\r\nMode=1\r\n";
  root_.WriteConfig("Tessamon.ini", original);
  SaveIniSetting("Sonar", "Mode", "2", "Tessamon.ini");
  SaveIniSetting("Received", "filter", "x", "Tessamon.ini");
  EXPECT_EQ(GetIniSetting("SONAR", "mode", "", "Tessamon.ini"), "2");
  EXPECT_EQ(ReadConfig("Tessamon.ini"), original);

  FlushIniCache();
  // The flush upper-cases and sorts the sections, drops the comment line, and keeps the earlier
  // text as the backup.
  EXPECT_EQ(ReadConfig("Tessamon.ini"), "[RECEIVED]\r\nfilter=x\r\n[SONAR]\r\nMode=2\r\n");
  EXPECT_EQ(ReadConfig("Tessamon.ini_bck"), original);

  // Nothing changed since: a second flush writes nothing, so the backup stays.
  FlushIniCache();
  EXPECT_EQ(ReadConfig("Tessamon.ini_bck"), original);
  EXPECT_EQ(GetIniSetting("Sonar", "Mode", "", "Tessamon.ini"), "2");
  EXPECT_TRUE(log_.lines().empty()) << LoggedMessages();
}

// Clearing a section empties it in memory but does not mark the file for writing. Only the later
// save does, and then a and b are gone from disk too.
TEST_F(IniCacheTest, ClearedSectionsReachTheDiskOnlyWithALaterWrite) {
  const std::string original = "[Devices]\r\na=1\r\nb=2\r\n[Sonar]\r\nMode=1\r\n";
  root_.WriteConfig("Tessamon.ini", original);
  ClearINISection("Devices", "Tessamon.ini");
  EXPECT_EQ(GetINISection("Devices", "Tessamon.ini"), "");
  FlushIniCache();
  EXPECT_EQ(ReadConfig("Tessamon.ini"), original);

  SaveIniSetting("Devices", "c", "3", "Tessamon.ini");
  FlushIniCache();
  EXPECT_EQ(ReadConfig("Tessamon.ini"), "[DEVICES]\r\nc=3\r\n[SONAR]\r\nMode=1\r\n");
}

// Pairs are separated by NUL, with none after the last. "=skip" is left out for its empty key,
// "b=" stays, and "c=x=y" splits at the first '='. The s suffix keeps the NULs in the expected
// string.
TEST_F(IniCacheTest, SectionsComeAsNulSeparatedPairs) {
  root_.WriteConfig("s.ini", "[Devices]\r\na=1\r\nb=\r\n=skip\r\nc=x=y\r\n[Empty]\r\n");
  EXPECT_EQ(GetINISection("devices", "s.ini"), "a=1\0b=\0c=x=y"s);
  EXPECT_EQ(GetINISection("Empty", "s.ini"), "");
  EXPECT_EQ(GetINISection("Missing", "s.ini"), "");
}

// All spellings of a file name share one entry, and the empty name shares one with "SETTINGS.INI".
TEST_F(IniCacheTest, FileNamesShareOneEntryWhateverTheirCase) {
  const size_t before = IniCacheSize();
  SaveIniSetting("Sonar", "UID", "FF.0001:00", "TESSAMON.INI");
  EXPECT_EQ(GetIniSetting("sonar", "uid", "", "tessamon.ini"), "FF.0001:00");
  EXPECT_EQ(FindIniFile("Tessamon.ini", false), FindIniFile("TESSAMON.ini", true));
  EXPECT_EQ(IniCacheSize(), before + 1);
  EXPECT_NE(FindIniFile("", false), 0u);
  EXPECT_EQ(FindIniFile("SETTINGS.INI", false), FindIniFile("", false));
}

// The read notices the newer file and reloads it, which loses the unflushed write. The file stays
// marked as changed, so the flush rewrites it in the saved form, with "[SONAR]".
TEST_F(IniCacheTest, ANewerFileOnDiskIsReloadedByReads) {
  root_.WriteConfig("Tessamon.ini", "[Sonar]\r\nMode=1\r\n");
  EXPECT_EQ(GetIniSetting("Sonar", "Mode", "", "Tessamon.ini"), "1");
  SaveIniSetting("Sonar", "Unflushed", "u", "Tessamon.ini");

  EditOnDisk("Tessamon.ini", "[Sonar]\r\nMode=5\r\n");
  EXPECT_EQ(GetIniSetting("Sonar", "Mode", "", "Tessamon.ini"), "5");
  // The reload replaced the store, so the unflushed write is gone, but the file stays marked.
  EXPECT_EQ(GetIniSetting("Sonar", "Unflushed", "gone", "Tessamon.ini"), "gone");
  FlushIniCache();
  EXPECT_EQ(ReadConfig("Tessamon.ini"), "[SONAR]\r\nMode=5\r\n");

  // After the flush the file just written is read back.
  EXPECT_EQ(GetIniSetting("Sonar", "Mode", "", "Tessamon.ini"), "5");
}

// The save records the file's newer time without reading it, so the edit never loads. The flush
// writes the store plus Metric over the edit, which survives only in the backup.
TEST_F(IniCacheTest, AWriteDoesNotReloadAndItsFlushOverwritesTheEdit) {
  root_.WriteConfig("Tessamon.ini", "[Sonar]\r\nMode=1\r\n");
  EXPECT_EQ(GetIniSetting("Sonar", "Mode", "", "Tessamon.ini"), "1");

  EditOnDisk("Tessamon.ini", "[Sonar]\r\nMode=5\r\nEdited=yes\r\n");
  SaveIniSetting("Sonar", "Metric", "1", "Tessamon.ini");
  // The write recorded the newer time, so the edit is not picked up by later reads either.
  EXPECT_EQ(GetIniSetting("Sonar", "Mode", "", "Tessamon.ini"), "1");
  FlushIniCache();
  EXPECT_EQ(ReadConfig("Tessamon.ini"), "[SONAR]\r\nMetric=1\r\nMode=1\r\n");
  EXPECT_EQ(ReadConfig("Tessamon.ini_bck"), "[Sonar]\r\nMode=5\r\nEdited=yes\r\n");
}

// With the Config folder gone, the lookup fails, logs one "FindIniFile <path>" line, and the read
// returns the default.
TEST_F(IniCacheTest, WithoutAConfigurationFolderReadsGiveDefaultsAndSavesFailLogged) {
  std::filesystem::remove_all(root_.path() + "/Config");
  EXPECT_EQ(GetIniSetting("Sonar", "Mode", "0", "Tessamon.ini"), "0");
  ASSERT_EQ(log_.lines().size(), 1u) << LoggedMessages();
  EXPECT_EQ(log_.lines()[0].name, "Tessamon");
  EXPECT_EQ(log_.lines()[0].message, "FindIniFile " + root_.path() + "/Config/Tessamon.ini");

  // Writes collect in the placeholder; its save fails at the flush and is logged there.
  log_.Clear();
  SaveIniSetting("Sonar", "Mode", "3", "Tessamon.ini");
  EXPECT_EQ(GetIniSetting("Sonar", "Mode", "0", "Tessamon.ini"), "3");
  log_.Clear();
  FlushIniCache();
  ASSERT_EQ(log_.lines().size(), 1u) << LoggedMessages();
  // The failed save is logged with nothing after "IniTool Save ".
  EXPECT_EQ(log_.lines()[0].message, "IniTool Save ");
  EXPECT_EQ(IniCacheSize(), 1u);
}

TEST_F(IniCacheTest, AReadOnlyFolderKeepsTheFileAndLogsTheFailedSave) {
  // Permission bits do not bind the superuser, so as root the save would not fail.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  const std::string original = "[Sonar]\r\nMode=1\r\n";
  root_.WriteConfig("Tessamon.ini", original);
  const std::string folder = root_.path() + "/Config";
  std::filesystem::permissions(folder, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  SaveIniSetting("Sonar", "Mode", "2", "Tessamon.ini");
  FlushIniCache();
  // Write permission is restored before the checks, so a failing ASSERT cannot return while the
  // folder is still unwritable.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(ReadConfig("Tessamon.ini"), original);
  ASSERT_EQ(log_.lines().size(), 1u) << LoggedMessages();
  EXPECT_EQ(log_.lines()[0].message, "IniTool Save " + root_.ConfigPath("Tessamon.ini"));
  // The failed flush kept the store as it was, so the written value still reads back.
  EXPECT_EQ(GetIniSetting("Sonar", "Mode", "", "Tessamon.ini"), "2");
}

// A line ending in LF alone still parses. A repeated header in another case, with spaces around
// it, merges into the first section, whose Mode=1 wins over mode=2. Spaces around '=' stay in both
// the key and the value.
TEST_F(IniCacheTest, AMessyFileSurvivesLoadChangeAndFlush) {
  const std::string messy =
      "; written by hand\r\n"
      "Orphan = before any section\r\n"
      "[Sonar]\r\n"
      "SerialPort=\"3\"\r\n"
      "Mode=1\n"
      "[Devices]\r\n"
      "dev1=a\r\n"
      "  [sonar]  \r\n"
      "mode=2\r\n"
      "Metric = 1\r\n";
  root_.WriteConfig("Tessamon.ini", messy);
  EXPECT_EQ(GetIniSetting("Sonar", "Mode", "", "Tessamon.ini"), "1");
  EXPECT_EQ(GetIniSetting("Sonar", "Metric ", "", "Tessamon.ini"), " 1");
  EXPECT_EQ(GetIniSetting("", "Orphan ", "", "Tessamon.ini"), " before any section");
  SaveIniSetting("SONAR", "Weight", "0.5", "Tessamon.ini");
  FlushIniCache();
  // Keys from before any section come first with no header. Keys sort without regard to case and
  // keep their spacing and quotes, and the comment is gone.
  EXPECT_EQ(ReadConfig("Tessamon.ini"),
            "Orphan = before any section\r\n"
            "[DEVICES]\r\n"
            "dev1=a\r\n"
            "[SONAR]\r\n"
            "Metric = 1\r\n"
            "Mode=1\r\n"
            "SerialPort=\"3\"\r\n"
            "Weight=0.5\r\n");
  EXPECT_EQ(ReadConfig("Tessamon.ini_bck"), messy);
  EXPECT_TRUE(log_.lines().empty()) << LoggedMessages();
}

}  // namespace
}  // namespace tessamon::testing
