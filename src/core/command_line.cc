/*
 * Walks the arguments left to right, filling a CommandLine. An unknown argument, or --root without
 * a non-empty value, makes the whole parse return nullopt.
 */
#include "core/command_line.h"

namespace tessamon {

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--root") {
      // "--root" consumes the next argument as its folder and fails when that argument is missing
      // or empty.
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) return std::nullopt;
      line.root = arguments[++i];
    } else if (argument.rfind("--root=", 0) == 0 && argument.size() > 7) {
      // rfind at position 0 is a prefix test. A bare "--root=" falls through to the unknown
      // branch. When --root is repeated, the last value wins.
      line.root = argument.substr(7);
    } else if (argument == "--monitor") {
      line.monitor = true;
    } else if (argument == "--version") {
      line.version = true;
    } else if (argument == "--help" || argument == "-h") {
      line.help = true;
    } else {
      return std::nullopt;
    }
  }
  return line;
}

std::string UsageText() {
  return "usage: tessamon [--root DIR] [--monitor] [--version] [--help]\n"
         "  --root DIR   install root (default: the folder of the executable)\n"
         "  --monitor    mirror the monitor window's text to standard output\n"
         "  --version    print the version and exit\n"
         "  --help       print this text and exit\n";
}

}  // namespace tessamon
