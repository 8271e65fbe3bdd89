// vbscript-run FILE...: compiles the files into one module and runs them, as cscript would.
#include <time.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "vbscript/engine.h"
#include "vbscript/host_object.h"

namespace {

using tessamon::vbscript::Args;
using tessamon::vbscript::ArgValue;
using tessamon::vbscript::Engine;
using tessamon::vbscript::HostObject;
using tessamon::vbscript::Value;

// Thrown by WScript.Quit through the engine to end the run.
struct QuitSignal {
  // Exit status that main returns when the script calls WScript.Quit.
  int code;
};

// Null values print as the word Null; every other value uses its own string conversion.
std::string Text(const Value& v) {
  if (v.IsNull()) return "Null";
  return v.ToString();
}

std::shared_ptr<HostObject> MakeWScript(const std::string& script_path) {
  auto ws = std::make_shared<HostObject>("Object");
  ws->AddMethod("Echo", [](Args args) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) line += ' ';
      line += Text(ArgValue(args, i));
    }
    std::cout << line << '\n';
    return Value();
  });
  // Flushes stdout before throwing so echoed output is written before main returns; with no
  // argument the exit code is 0.
  ws->AddMethod("Quit", [](Args args) -> Value {
    std::cout.flush();
    throw QuitSignal{args.empty() ? 0 : ArgValue(args, 0).ToLong()};
  });
  ws->AddMethod("Sleep", [](Args args) {
    int32_t ms = ArgValue(args, 0).ToLong();
    // Zero or negative delays return at once; otherwise the milliseconds are split, e.g. 1500
    // becomes 1 second and 500000000 nanoseconds.
    if (ms > 0) {
      struct timespec ts {
        ms / 1000, (ms % 1000) * 1000000L
      };
      nanosleep(&ts, nullptr);
    }
    return Value();
  });
  // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole path is kept;
  // "dir/a.vbs" gives "a.vbs".
  std::string name = script_path.substr(script_path.find_last_of('/') + 1);
  ws->AddMethod("ScriptName", [name](Args) { return Value::String(name); });
  ws->AddMethod("ScriptFullName", [script_path](Args) { return Value::String(script_path); });
  ws->AddMethod("Version", [](Args) { return Value::String("5.8"); });
  ws->AddMethod("Name", [](Args) { return Value::String("Windows Script Host"); });
  ws->SetDefault("Name");
  return ws;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: vbscript-run FILE...\n";
    return 2;
  }
  Engine engine;
  engine.SetLanguage("VBScript");
  engine.SetAllowUI(true);
  engine.SetLogSink([](std::string_view text) { std::cout << text << '\n'; });
  // The WScript object takes its script paths from the first argument only.
  engine.AddObject("WScript", MakeWScript(argv[1]), false);
  // All files are added to this single module, in command-line order.
  tessamon::vbscript::Module& module = engine.AddModule("Global");
  for (int i = 1; i < argc; ++i) {
    // cscript options such as //nologo are accepted and ignored.
    if (std::string_view(argv[i]).substr(0, 2) == "//") continue;
    // Binary mode reads the file bytes without line-ending translation.
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::cerr << argv[i] << ": cannot open file\n";
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
      // A false result means the code failed; the error is reported as file(line, column) and the
      // run stops with status 1.
      if (!module.AddCode(text.str())) {
        const auto& e = engine.error();
        std::cout.flush();
        std::cerr << argv[i] << '(' << e.line << ", " << e.column << ") " << e.source << ": "
                  << e.description << '\n';
        return 1;
      }
    } catch (const QuitSignal& quit) {
      std::cout.flush();
      return quit.code;
    }
  }
  return 0;
}
