// Where the node keeps its files. Resolved once at start-up.
#pragma once

#include <string>
#include <string_view>

namespace tessamon {

struct Paths {
  std::string root;        // install root, without a trailing separator
  std::string executable;  // real absolute path of the running executable
  std::string config;      // root + "/Config"
  std::string data;        // root + "/Data"
  std::string scripts;     // root + "/Scripts"
  std::string html;        // root + "/HTML"
  std::string log_file;    // data + "/Tessamon.txt"
};

const Paths& GetPaths();
// Fixes the install root and everything below it; the executable path is kept.
void SetInstallRoot(std::string_view root);
void SetExecutablePath(std::string_view executable);

// The folder holding the running executable.
std::string ExecutableFolder();
std::string RealExecutablePath();

// A file in the configuration folder, found without regard to letter case when the exact spelling
// does not exist (a new file keeps the given spelling).
std::string ConfigFile(std::string_view name);

// "\\server\share\rest" becomes "share:\rest"; any other path stays as it is.
std::string ShareRewrite(std::string_view path);

// Creates every folder along `path` except its last component; a folder that cannot be created
// is logged (" CreateFolders " + folder) and the next one is still tried.
void CreateFolders(std::string_view path);

// The computer name, asked once (at most 128 characters) and remembered; empty on failure.
const std::string& ComputerName();

}  // namespace tessamon
