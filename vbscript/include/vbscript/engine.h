// The VBScript engine as the node uses it: named modules sharing host objects, compiled from
// text, with procedures that can be listed and run, and one error object.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vbscript/host_object.h"
#include "vbscript/value.h"

namespace tessamon::vbscript {

class Interpreter;
class ModuleState;

struct ProcedureInfo {
  std::string name;
  int argument_count = 0;
  bool has_return_value = false;  // Function rather than Sub
};

// The last error of AddCode or Run.
struct ErrorInfo {
  int32_t number = 0;
  std::string description;
  std::string source;
  int line = 0;
  int column = 0;
  bool compile = false;  // a syntax error rather than a run-time error
  void Clear() { *this = ErrorInfo{}; }
};

class Engine;

// One named module: its own global variables and procedures; the host objects are shared.
class Module {
 public:
  const std::string& name() const { return name_; }
  // Compiles the text into the module and runs its top-level statements. False, with the
  // engine's error object set, on a syntax or run-time error.
  bool AddCode(std::string_view text);
  // The module's Sub and Function procedures in order of definition.
  std::vector<ProcedureInfo> Procedures() const;
  // Calls a procedure by name (case-insensitive) and returns its result (Empty for a Sub). On an
  // error the engine's error object is set and the result is Empty.
  Value Run(std::string_view procedure, std::vector<Value> arguments = {});
  // Evaluates an expression in the module's global scope; errors as Run.
  Value Eval(std::string_view expression);

 private:
  friend class Engine;
  Module(Engine& engine, std::string name);
  Engine& engine_;
  std::string name_;
  std::shared_ptr<ModuleState> state_;
};

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Discards all modules, code and added objects.
  void Reset();
  // Only "VBScript" is accepted; false otherwise.
  bool SetLanguage(std::string_view language);
  // Without UI, MsgBox and InputBox fail with "Permission denied"; with it they write to the
  // log sink and return the default button.
  void SetAllowUI(bool allow) { allow_ui_ = allow; }
  bool allow_ui() const { return allow_ui_; }
  // A call into the engine (AddCode, Run, Eval) running longer than this is stopped with an
  // error. Zero or negative: no limit.
  void SetTimeout(int milliseconds) { timeout_ms_ = milliseconds; }
  int timeout() const { return timeout_ms_; }
  // Makes the object visible to every module under the name; with add_members, its members
  // (Dispatch::MemberNames) are also reachable as plain global names.
  void AddObject(std::string_view name, std::shared_ptr<Dispatch> object, bool add_members);
  // A new empty module. Adding a name that exists replaces that module by an empty one.
  Module& AddModule(std::string_view name);
  // The module of that name, or nullptr.
  Module* FindModule(std::string_view name);

  // The error object: the last error of AddCode, Run or Eval.
  const ErrorInfo& error() const { return error_; }
  void ClearError() { error_.Clear(); }

  // Where MsgBox and InputBox write their text (by default: nowhere).
  void SetLogSink(std::function<void(std::string_view)> sink) { log_sink_ = std::move(sink); }

 private:
  friend class Module;
  friend class Interpreter;
  struct Retired;
  // Runs one call into the engine: sets the error object on failure, and keeps modules that a
  // script discarded (Reset, AddModule of a running module) alive until the outermost call ends.
  bool Guarded(const std::function<void(Interpreter&)>& call);
  void Retire(std::unique_ptr<Module> module);
  bool allow_ui_ = false;
  int active_calls_ = 0;
  std::unique_ptr<Retired> retired_;
  int timeout_ms_ = 0;
  ErrorInfo error_;
  std::function<void(std::string_view)> log_sink_;
  std::unique_ptr<Interpreter> interpreter_;
  std::vector<std::unique_ptr<Module>> modules_;
};

}  // namespace tessamon::vbscript
