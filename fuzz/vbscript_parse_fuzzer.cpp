// libFuzzer target: any text compiles to a program or a syntax error with a position.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    tessamon::vbscript::Parse(text);
  } catch (const tessamon::vbscript::ScriptError& e) {
    if (e.line < 1 || e.column < 1) __builtin_trap();
  }
  try {
    tessamon::vbscript::Parse(text, tessamon::vbscript::ParseMode::kExpression);
  } catch (const tessamon::vbscript::ScriptError&) {
  }
  return 0;
}
