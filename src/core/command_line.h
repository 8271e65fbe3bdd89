// The node's command line: tessamon [--root DIR] [--monitor] [--version] [--help]
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessamon {

struct CommandLine {
  std::string root;  // empty: the folder of the executable
  bool monitor = false;
  bool version = false;
  bool help = false;
};

// nullopt when the arguments are not understood.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments);
std::string UsageText();

}  // namespace tessamon
