/*
 * Tests IniTool on its own: how Load reads a file line by line, the exact text Save writes, the
 * case-insensitive lookups of Read, Keys and Headers, and how WriteKey, RemoveKey and
 * RemoveSection change the store. A messy file covers the grammar, and saving and reloading it
 * shows that the saved form saves to itself. Failed saves must leave the file untouched, and a
 * long random run compares the store with a plain list model.
 */
#include "config/ini_tool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "core/file_system.h"
#include "core/text.h"

namespace tessamon::testing {
namespace {

using ::testing::ElementsAre;

class IniToolTest : public ConfigTest {
 protected:
  std::string Path(std::string_view file) const { return root_.ConfigPath(file); }
};

// Comments, repeated sections in mixed case, duplicate keys, keys before the first section,
// spacing around "=", and both line ends.
constexpr std::string_view kMessyFile =
    "; leading comment\r\n"
    "top=1\n"
    "  ; indented comment\r\n"
    "Zeta = z value \r\n"
    "[Sonar]\r\n"
    "SerialPort=3\n"
    "a = b\r\n"
    "x=1=2\r\n"
    "empty=\r\n"
    "=nameless\r\n"
    "\t;tab comment=yes\r\n"
    "no equal sign here\r\n"
    "\r\n"
    "   \r\n"
    "[Other] ; trailing comment\r\n"
    "after=comment line\r\n"
    "[SONAR]\r\n"
    "serialport=ignored\r\n"
    "Late=yes\r\n"
    "[]\r\n"
    "unnamed2=u\r\n"
    "[a.b]\r\n"
    "k=ab\r\n"
    "[axb]\n"
    "k=axb";

// The unnamed section comes first with no header, then the sections upper-cased and sorted, '.'
// before 'x'. Keys sort without regard to case, so the nameless key and the tab key lead. "Other"
// has no keys and is not written, and the trailing space after "z value" is gone.
constexpr std::string_view kMessySaved =
    "top=1\r\n"
    "unnamed2=u\r\n"
    "Zeta = z value\r\n"
    "[A.B]\r\n"
    "k=ab\r\n"
    "[AXB]\r\n"
    "k=axb\r\n"
    "[SONAR]\r\n"
    "=nameless\r\n"
    "\t;tab comment=yes\r\n"
    "a = b\r\n"
    "after=comment line\r\n"
    "empty=\r\n"
    "Late=yes\r\n"
    "SerialPort=3\r\n"
    "x=1=2\r\n";

TEST_F(IniToolTest, LoadFollowsTheGrammar) {
  root_.WriteConfig("messy.ini", kMessyFile);
  IniTool ini;
  ASSERT_TRUE(ini.Load(Path("messy.ini")));

  // A repeated header merges into the first and keeps its spelling. Keys before any section belong
  // to the section "", but only the "[]" line puts "" into Headers, at its place among the
  // headers.
  EXPECT_THAT(ini.Headers(), ElementsAre("Sonar", "", "a.b", "axb"));
  // Lines are trimmed of spaces at both ends, but key and value are not trimmed again, so "Zeta =
  // z value " gives the key "Zeta ". The "[]" line adds "unnamed2" to that same section.
  EXPECT_THAT(ini.Keys(""), ElementsAre("top", "Zeta ", "unnamed2"));
  // A tab is not trimmed, so "\t;tab comment=yes" is a key rather than a comment. "after" lands in
  // Sonar because "[Other] ; trailing comment" is not taken as a header. The nameless key can be
  // read but is not listed.
  EXPECT_THAT(ini.Keys("sonar"),
              ElementsAre("SerialPort", "a ", "x", "empty", "\t;tab comment", "after", "Late"));
  EXPECT_THAT(ini.Keys("a.b"), ElementsAre("k"));
  // A section without keys lists a single empty string.
  EXPECT_THAT(ini.Keys("Other"), ElementsAre(""));

  struct Case {
    std::string_view section, key, expected;
  } cases[] = {
      {"Sonar", "SerialPort", "3"},  // the first occurrence wins
      {"SONAR", "serialport", "3"},
      {"Sonar", "a ", " b"},  // neither side trimmed again
      {"Sonar", "a", "default"},
      {"Sonar", "x", "1=2"},
      {"Sonar", "empty", "default"},  // an empty value reads as the default
      {"Sonar", "", "nameless"},
      {"Sonar", "\t;tab comment", "yes"},
      {"Sonar", "after", "comment line"},
      {"Sonar", "Late", "yes"},
      {"", "Zeta ", " z value"},
      {"", "top", "1"},
      {"a.b", "k", "ab"},
      {"axb", "k", "axb"},
      {"Other", "after", "default"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.Read(c.section, c.key, "default"), c.expected) << c.section << "/" << c.key;
  }

  // Only lines with no '=' that are neither comments, headers nor blank get logged, in file order,
  // each with the file path.
  const std::string file = ", file " + Path("messy.ini");
  ASSERT_EQ(log_.lines().size(), 2u) << LoggedMessages();
  EXPECT_EQ(log_.lines()[0].name, "IniTool");
  EXPECT_EQ(log_.lines()[0].message, " Equal sign not found on line no equal sign here" + file);
  EXPECT_EQ(log_.lines()[1].message,
            " Equal sign not found on line [Other] ; trailing comment" + file);
}

TEST_F(IniToolTest, BadLinesAreSkippedSilentlyBeforeReportingIsOn) {
  SetIniReportingEnabled(false);
  root_.WriteConfig("bad.ini", "[s]\r\nno equals\r\nk=v\r\n");
  IniTool ini;
  ASSERT_TRUE(ini.Load(Path("bad.ini")));
  EXPECT_EQ(ini.Read("s", "k", ""), "v");
  EXPECT_TRUE(log_.lines().empty()) << LoggedMessages();
}

TEST_F(IniToolTest, SaveSortsUpperCasesAndKeepsABackup) {
  root_.WriteConfig("messy.ini", kMessyFile);
  IniTool ini;
  ASSERT_TRUE(ini.Load(Path("messy.ini")));
  log_.Clear();
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(ReadConfig("messy.ini"), kMessySaved);
  // The backup holds the file exactly as it was before this save.
  EXPECT_EQ(ReadConfig("messy.ini_bck"), kMessyFile);

  // What was saved loads back to the same store, and saves to the same text.
  IniTool again;
  ASSERT_TRUE(again.Load(Path("messy.ini")));
  EXPECT_THAT(again.Keys("SONAR"),
              ElementsAre("\t;tab comment", "a ", "after", "empty", "Late", "SerialPort", "x"));
  EXPECT_EQ(again.Read("sonar", "", ""), "nameless");
  ASSERT_TRUE(again.Save());
  EXPECT_EQ(ReadConfig("messy.ini"), kMessySaved);
  // Saving the saved text again changes nothing, so the backup now equals the saved form.
  EXPECT_EQ(ReadConfig("messy.ini_bck"), kMessySaved);
  EXPECT_TRUE(log_.lines().empty()) << LoggedMessages();
}

TEST_F(IniToolTest, MissingFileLoadsEmptyAndSaveCreatesItWithoutBackup) {
  IniTool ini;
  // Loading a missing file succeeds without creating it; with no earlier file, the first save
  // makes no backup.
  ASSERT_TRUE(ini.Load(Path("new.ini")));
  EXPECT_TRUE(ini.Headers().empty());
  EXPECT_THAT(ini.Keys("any"), ElementsAre(""));
  EXPECT_FALSE(FileExists(Path("new.ini")));

  ini.WriteKey("Devices", "one", "1");
  ini.WriteKey("", "root", "r");
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(ReadConfig("new.ini"), "root=r\r\n[DEVICES]\r\none=1\r\n");
  EXPECT_FALSE(FileExists(Path("new.ini_bck")));
}

TEST_F(IniToolTest, WriteKeyKeepsPlaceAndFirstLetterCase) {
  root_.WriteConfig("w.ini", "[Sonar]\r\nMode=1\r\nMetric=0\r\n");
  IniTool ini;
  ASSERT_TRUE(ini.Load(Path("w.ini")));
  // Writing to an existing key keeps that key's first spelling and its place in the list; a new
  // section keeps the spelling of its first write.
  ini.WriteKey("sonar", "MODE", "2");
  ini.WriteKey("sonar", "Weight", "0.5");
  ini.WriteKey("NewSection", "k", "v");
  ini.WriteKey("NEWSECTION", "k", "w");
  EXPECT_THAT(ini.Headers(), ElementsAre("Sonar", "NewSection"));
  EXPECT_THAT(ini.Keys("SONAR"), ElementsAre("Mode", "Metric", "Weight"));
  EXPECT_EQ(ini.Read("Sonar", "mode", ""), "2");
  EXPECT_EQ(ini.Read("newsection", "K", ""), "w");
  ASSERT_TRUE(ini.Save());
  // Save upper-cases section names but keeps the keys as spelled.
  EXPECT_EQ(ReadConfig("w.ini"),
            "[NEWSECTION]\r\nk=w\r\n[SONAR]\r\nMetric=0\r\nMode=2\r\nWeight=0.5\r\n");
}

TEST_F(IniToolTest, RemoveSectionKeepsTheSectionAndNamelessKeys) {
  root_.WriteConfig("r.ini", "[Devices]\r\na=1\r\n=keep\r\n b=2\r\n[Other]\r\nc=3\r\n");
  IniTool ini;
  ASSERT_TRUE(ini.Load(Path("r.ini")));
  // The leading space of " b=2" is trimmed away with the line.
  EXPECT_THAT(ini.Keys("Devices"), ElementsAre("a", "b"));
  // RemoveSection drops the listed keys but keeps the header and the nameless key. Once RemoveKey
  // takes that key too, Save leaves the empty section out, and removing from an unknown section
  // does nothing.
  ini.RemoveSection("devices");
  EXPECT_THAT(ini.Keys("Devices"), ElementsAre(""));
  EXPECT_THAT(ini.Headers(), ElementsAre("Devices", "Other"));
  EXPECT_EQ(ini.Read("Devices", "", ""), "keep");
  ini.RemoveKey("Devices", "");
  ini.RemoveKey("Nowhere", "x");
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(ReadConfig("r.ini"), "[OTHER]\r\nc=3\r\n");

  // Clear empties the store but keeps the path for a later save.
  ini.Clear();
  EXPECT_TRUE(ini.Headers().empty());
  EXPECT_EQ(ini.Path(), Path("r.ini"));
}

TEST_F(IniToolTest, OverLongNamesFailBeforeTheFileIsTouched) {
  const std::string original = "[S]\r\nk=v\r\n";
  // Section names of up to 100 characters and keys of up to 255 save; one character more makes the
  // save fail.
  struct Case {
    std::string section, key;
    bool saves;
  } cases[] = {
      {std::string(100, 's'), "k", true},
      {std::string(101, 's'), "k", false},
      {"S", std::string(255, 'k'), true},
      {"S", std::string(256, 'k'), false},
  };
  for (const Case& c : cases) {
    root_.WriteConfig("long.ini", original);
    // The backup from the previous case is removed, so the check below sees only what this case
    // made.
    std::remove(Path("long.ini_bck").c_str());
    log_.Clear();
    IniTool ini;
    ASSERT_TRUE(ini.Load(Path("long.ini")));
    ini.WriteKey(c.section, c.key, "x");
    EXPECT_EQ(ini.Save(), c.saves) << c.section.size() << "/" << c.key.size();
    if (c.saves) {
      EXPECT_TRUE(log_.lines().empty()) << LoggedMessages();
      continue;
    }
    // A failed save leaves the file unchanged, makes no backup, and logs the file's path under
    // "Tessamon".
    EXPECT_EQ(ReadConfig("long.ini"), original);
    EXPECT_FALSE(FileExists(Path("long.ini_bck")));
    EXPECT_EQ(ini.Read(c.section, c.key, ""), "x");  // the store is unchanged
    ASSERT_EQ(log_.lines().size(), 1u) << LoggedMessages();
    EXPECT_EQ(log_.lines()[0].name, "Tessamon");
    EXPECT_EQ(log_.lines()[0].message, "IniTool Save " + Path("long.ini"));
  }
}

TEST_F(IniToolTest, SaveIntoAMissingFolderFailsAndIsLogged) {
  IniTool ini;
  const std::string path = root_.path() + "/NoSuchFolder/x.ini";
  ASSERT_TRUE(ini.Load(path));
  ini.WriteKey("s", "k", "v");
  EXPECT_FALSE(ini.Save());
  ASSERT_EQ(log_.lines().size(), 1u) << LoggedMessages();
  EXPECT_EQ(log_.lines()[0].message, "IniTool Save " + path);

  // A tool that was never loaded fails to save as well.
  IniTool never_loaded;
  never_loaded.WriteKey("s", "k", "v");
  EXPECT_FALSE(never_loaded.Save());
}

// The store against a plain list model, through enough writes and removals to move entries
// around in the index and to compact it.
TEST_F(IniToolTest, BehavesLikeAnOrderedCaseInsensitiveList) {
  // The model keeps sections in first-write order with their first spelling, and never drops them,
  // just as RemoveSection keeps headers. Keys stay in first-write order and hold their latest
  // value.
  struct ModelKey {
    std::string section, key, value;
  };
  std::vector<std::string> model_sections;
  std::vector<ModelKey> model;
  auto find_key = [&](std::string_view section, std::string_view key) {
    return std::find_if(model.begin(), model.end(), [&](const ModelKey& entry) {
      return IEquals(entry.section, section) && IEquals(entry.key, key);
    });
  };
  auto model_keys = [&](std::string_view section) {
    std::vector<std::string> keys;
    for (const ModelKey& entry : model) {
      if (IEquals(entry.section, section)) keys.push_back(entry.key);
    }
    // An empty list becomes one empty string, as Keys returns for a section without keys.
    if (keys.empty()) keys.emplace_back();
    return keys;
  };

  // A fixed seed makes every run perform the same steps, so a failing step number can be
  // reproduced.
  std::mt19937 random(12345);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Random letter case checks that every lookup ignores case while stored spellings stay those of
  // the first write.
  auto vary_case = [&](std::string text) {
    for (char& c : text) {
      if (pick(2) == 0) c = ToUpperAscii(c);
    }
    return text;
  };
  const std::vector<std::string> sections = {"sonar", "devices", "received", "a.b", "axb"};

  IniTool ini;
  ASSERT_TRUE(ini.Load(Path("model.ini")));
  for (int step = 0; step < 20000; ++step) {
    const std::string section = vary_case(sections[pick(5)]);
    const std::string key = vary_case("key" + std::to_string(pick(300)));
    // About 60% writes, 38% key removals and 2% section removals. With 300 keys in each of 5
    // sections, entries are removed and rewritten often.
    const int action = pick(100);
    if (action < 60) {
      const std::string value = "v" + std::to_string(step);
      ini.WriteKey(section, key, value);
      if (std::none_of(model_sections.begin(), model_sections.end(),
                       [&](const std::string& s) { return IEquals(s, section); })) {
        model_sections.push_back(section);
      }
      if (auto found = find_key(section, key); found != model.end()) {
        found->value = value;
      } else {
        model.push_back({section, key, value});
      }
    } else if (action < 98) {
      ini.RemoveKey(section, key);
      if (auto found = find_key(section, key); found != model.end()) model.erase(found);
    } else {
      ini.RemoveSection(section);
      std::erase_if(model, [&](const ModelKey& entry) { return IEquals(entry.section, section); });
    }
    // The full comparison runs at steps 0, 500 and so on up to 19500, 40 times in all.
    if (step % 500 != 0) continue;
    ASSERT_EQ(ini.Headers(), model_sections) << "step " << step;
    for (const std::string& s : sections) ASSERT_EQ(ini.Keys(s), model_keys(s)) << "step " << step;
    for (const ModelKey& entry : model) {
      ASSERT_EQ(ini.Read(vary_case(entry.section), vary_case(entry.key), "-"), entry.value);
    }
  }
  // Every key that the model lacks reads as the default.
  for (const std::string& s : sections) {
    for (int k = 0; k < 300; ++k) {
      const std::string key = "key" + std::to_string(k);
      const auto found = find_key(s, key);
      EXPECT_EQ(ini.Read(s, key, "-"), found == model.end() ? "-" : found->value);
    }
  }
}

}  // namespace
}  // namespace tessamon::testing
