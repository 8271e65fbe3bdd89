// Runs small scripts on a fresh engine and collects what they echo.
#pragma once

#include <string>
#include <string_view>

#include "vbscript/engine.h"

namespace tessamon::vbscript::testing {

struct ScriptResult {
  std::string output;  // each WScript.Echo line followed by "\n"
  int32_t error = 0;
  std::string description;
  int line = 0;
  int column = 0;
  bool compile = false;
};

// Compiles and runs the code as a module's top-level code.
ScriptResult RunScript(std::string_view code);
// The text of an expression's value as CStr gives it, or "Null"/"#<error>" for Null and errors,
// followed by " : " and its TypeName.
std::string EvalWithType(std::string_view expression);

}  // namespace tessamon::vbscript::testing
