/*
 * Runs test scripts on a fresh engine that has a WScript host object whose Echo appends to the
 * result's output string. When AddCode fails, the engine's error number, description, position and
 * compile flag are copied into the result. EvalWithType builds on RunScript by wrapping an
 * expression in a short script that echoes its text and type.
 */
#include "script_helpers.h"

#include "vbscript/host_object.h"

namespace tessamon::vbscript::testing {

namespace {

std::shared_ptr<HostObject> MakeEcho(std::string& output) {
  auto ws = std::make_shared<HostObject>("WScript");
  // Arguments are joined by single spaces and each call ends with a newline. A Null argument
  // prints as "Null" instead of going through ToString.
  ws->AddMethod("Echo", [&output](Args args) {
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) output += ' ';
      Value v = ArgValue(args, i);
      output += v.IsNull() ? "Null" : v.ToString();
    }
    output += '\n';
    return Value();
  });
  return ws;
}

}  // namespace

ScriptResult RunScript(std::string_view code) {
  ScriptResult result;
  // result is declared before engine, so the echo lambda's reference to result.output stays valid
  // for as long as the engine lives.
  Engine engine;
  engine.SetAllowUI(true);
  engine.AddObject("WScript", MakeEcho(result.output), false);
  Module& module = engine.AddModule("Test");
  if (!module.AddCode(code)) {
    result.error = engine.error().number;
    result.description = engine.error().description;
    result.line = engine.error().line;
    result.column = engine.error().column;
    result.compile = engine.error().compile;
  }
  return result;
}

std::string EvalWithType(std::string_view expression) {
  std::string code = "x = " + std::string(expression) +
                     "\nIf IsNull(x) Then\n WScript.Echo \"Null : Null\"\nElse\n"
                     " WScript.Echo CStr(x) & \" : \" & TypeName(x)\nEnd If\n";
  ScriptResult r = RunScript(code);
  if (r.error) return "#" + std::to_string(r.error);
  // Only the newline added by the single Echo is removed, which leaves "text : type" or "Null :
  // Null".
  if (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
  return r.output;
}

}  // namespace tessamon::vbscript::testing
