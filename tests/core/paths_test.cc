/*
 * Checks the path helpers: share names rewritten as drive paths, parent folders created for a file
 * path, the fixed folder layout under the install root, case-insensitive lookup of existing
 * entries, and the whole-file read, write, copy and replace helpers. Most tests work inside their
 * own testing::TempInstallRoot, so files they create never meet.
 */
#include "core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/file_system.h"
#include "support/test_support.h"

namespace tessamon {
namespace {

// Only the full server, share and rest form is rewritten: the server part is dropped and the share
// name becomes the drive, so \\server\d\apps\node.exe gives d:\apps\node.exe; every other form
// comes back as given.
TEST(ShareRewrite, ShareBecomesDrive) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\\\\server\\d\\apps\\node.exe", "d:\\apps\\node.exe"},
      {"\\\\server\\c\\Program Files\\node.exe", "c:\\Program Files\\node.exe"},
      {"d:\\apps\\node.exe", "d:\\apps\\node.exe"},
      {"\\\\server\\share", "\\\\server\\share"},  // incomplete: unchanged
      {"\\\\server", "\\\\server"},
      {"/opt/tessamon/tessamon", "/opt/tessamon/tessamon"},
  };
  // Streaming the input names the failing case, which the loop alone would not show.
  for (const auto& c : cases) EXPECT_EQ(ShareRewrite(c.in), c.out) << c.in;
}

TEST(CreateFolders, CreatesEveryFolderButTheLastPart) {
  testing::TempInstallRoot root;
  // The last part, x, is taken as a file name, so only a, b and c are made.
  CreateFolders(root.path() + "/a/b/c/x");
  EXPECT_TRUE(FolderExists(root.path() + "/a/b/c"));
  EXPECT_FALSE(std::filesystem::exists(root.path() + "/a/b/c/x"));
  // Backslash-separated paths name the same folders.
  CreateFolders(root.path() + "\\d\\e\\x");
  EXPECT_TRUE(FolderExists(root.path() + "/d/e"));
}

// A plain file stands where the first folder belongs, so creating blocked fails; blocked/inner
// must still be attempted and logged after that failure.
TEST(CreateFolders, AFailingFolderIsLoggedAndTheNextStillTried) {
  testing::TempInstallRoot root;
  testing::LogRecorder log;
  WriteWholeFile(root.path() + "/blocked", "a file, not a folder");
  CreateFolders(root.path() + "/blocked/inner/x");
  // Each failure is logged as " CreateFolders " followed by the folder that could not be made.
  EXPECT_TRUE(log.Contains(" CreateFolders " + root.path() + "/blocked"));
  EXPECT_TRUE(log.Contains(" CreateFolders " + root.path() + "/blocked/inner"));
}

TEST(Paths, InstallRootLayout) {
  // The trailing slash is dropped from the root, and each folder is the root plus a fixed name;
  // the log file lives in Data.
  SetInstallRoot("/srv/node/");
  EXPECT_EQ(GetPaths().root, "/srv/node");
  EXPECT_EQ(GetPaths().config, "/srv/node/Config");
  EXPECT_EQ(GetPaths().data, "/srv/node/Data");
  EXPECT_EQ(GetPaths().log_file, "/srv/node/Data/Tessamon.txt");
  EXPECT_EQ(GetPaths().html, "/srv/node/HTML");
  EXPECT_FALSE(ComputerName().empty());
  // The executable's real path must begin with its own folder.
  EXPECT_EQ(RealExecutablePath().substr(0, ExecutableFolder().size()), ExecutableFolder());
}

TEST(ResolvePath, FindsExistingEntriesWithoutRegardToCase) {
  testing::TempInstallRoot root;
  std::filesystem::create_directories(root.path() + "/HTML/javascript");
  WriteWholeFile(root.path() + "/HTML/javascript/Ticker.JS", "x");
  // Each part is matched against what exists without regard to case, backslashes count as
  // separators, and the result carries the spelling found on disk.
  EXPECT_EQ(ResolvePath(root.path(), "html\\JavaScript\\ticker.js"),
            root.path() + "/HTML/javascript/Ticker.JS");
  // A new file keeps the spelling given; existing folders are still found.
  EXPECT_EQ(ResolvePath(root.path(), "html/New.txt"), root.path() + "/HTML/New.txt");
  // The expected spelling differs from the one asked for, so ConfigFile resolves against the
  // temporary root's Config folder.
  EXPECT_EQ(ConfigFile("VORNIKXAP.INI"), root.path() + "/Config/vornikXap.ini");
}

TEST(FileSystem, Helpers) {
  testing::TempInstallRoot root;
  const std::string file = root.path() + "/f.txt";
  EXPECT_FALSE(FileExists(file));
  EXPECT_TRUE(WriteWholeFile(file, "one\r\ntwo\nthree"));
  EXPECT_TRUE(AppendToFile(file, "\n"));
  // 15 bytes: "one\r\n" is 5, "two\n" 4, "three" 5, and the appended newline 1.
  EXPECT_EQ(FileLength(file), 15u);
  // Both CRLF and LF end a line, and the final newline adds no empty line.
  EXPECT_EQ(ReadLines(file), (std::vector<std::string>{"one", "two", "three"}));
  // Offset 5 skips "one\r\n", so 3 bytes give "two".
  EXPECT_EQ(ReadChunk(file, 5, 3), "two");
  // A length past the end is cut at end of file: offset 14 leaves only the final newline.
  EXPECT_EQ(ReadChunk(file, 14, 1000), "\n");
  EXPECT_TRUE(CopyFileOver(file, file + "_bck"));
  EXPECT_TRUE(ReplaceFileAtomically(file, "new"));
  EXPECT_EQ(ReadWholeFile(file), "new");
  EXPECT_EQ(ReadWholeFile(file + "_bck")->size(), 15u);
  EXPECT_TRUE(ModificationTime(file).has_value());
  EXPECT_FALSE(ReadWholeFile(root.path() + "/none").has_value());
  // Replacing fails when the target's folder does not exist.
  EXPECT_FALSE(ReplaceFileAtomically(root.path() + "/no/such/folder/f", "x"));
  // Nothing but the two files is left behind.
  size_t entries = 0;
  // Only f.txt and f.txt_bck may be counted; a temporary file left by ReplaceFileAtomically would
  // show up here.
  for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
    entries += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace tessamon
