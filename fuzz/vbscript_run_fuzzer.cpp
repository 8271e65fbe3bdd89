// libFuzzer target: compiles and runs any text, with the host objects the node offers, under a
// short time limit. Errors are fine; crashes, leaks and undefined behaviour are not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vbscript/engine.h"
#include "vbscript/host_object.h"

using tessamon::vbscript::Args;
using tessamon::vbscript::ArgValue;
using tessamon::vbscript::Value;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tessamon::vbscript::Engine engine;
  engine.SetTimeout(100);
  engine.SetAllowUI(true);
  auto host = std::make_shared<tessamon::vbscript::HostObject>("Application");
  host->AddMethod("Echo", [](Args args) {
    for (size_t i = 0; i < args.size(); ++i) (void)ArgValue(args, i);
    return Value();
  });
  host->AddMethod("Swap", [](Args args) {
    if (args.size() == 2) std::swap(*args[0], *args[1]);
    return Value();
  });
  host->AddMethod("Reset", [&engine](Args) {
    engine.Reset();
    return Value();
  });
  engine.AddObject("xap", host, true);
  // A script may reset the engine, which discards the module: look it up again afterwards.
  if (engine.AddModule("Main").AddCode(text) && engine.FindModule("Main")) {
    for (const auto& proc : engine.FindModule("Main")->Procedures()) {
      if (proc.argument_count <= 1) {
        std::vector<Value> args(proc.argument_count, Value::String("p"));
        if (auto* m = engine.FindModule("Main")) m->Run(proc.name, args);
      }
    }
  }
  return 0;
}
