// The tree-walking interpreter behind Engine and Module.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ast.h"
#include "vbscript/engine.h"

namespace tessamon::vbscript {

struct Variable {
  Value value;
  bool is_const = false;
};

class ClassInstance;
class Interpreter;

// A module's compiled programs and global names.
class ModuleState : public std::enable_shared_from_this<ModuleState> {
 public:
  // Drops variables first: objects in them may refer back to the module.
  void Clear();
  std::string name;
  std::vector<std::unique_ptr<Program>> programs;
  std::unordered_map<std::string, std::unique_ptr<Variable>> globals;
  std::unordered_map<std::string, ProcDef*> procs;
  std::vector<ProcDef*> proc_order;
  std::unordered_map<std::string, ClassDef*> classes;
  bool option_explicit = false;
};

// A vector that keeps its first N elements inline: calls are frequent and mostly small.
template <typename T, size_t N>
class SmallVec {
 public:
  SmallVec() = default;
  SmallVec(const SmallVec&) = delete;
  SmallVec& operator=(const SmallVec&) = delete;
  // Grows only: frames and argument lists are sized once.
  void resize(size_t n) {
    if (n <= N && data_ == inline_) {
      size_ = n;
      return;
    }
    if (data_ == inline_) {
      heap_.resize(n);
      for (size_t i = 0; i < size_; ++i) heap_[i] = std::move(inline_[i]);
    } else {
      heap_.resize(n);
    }
    data_ = heap_.data();
    size_ = n;
  }
  void push_back(T v) {
    resize(size_ + 1);
    data_[size_ - 1] = std::move(v);
  }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }

 private:
  T inline_[N] = {};
  std::vector<T> heap_;
  T* data_ = inline_;
  size_t size_ = 0;
};

// One activation: a procedure call, or the top level of a module.
struct Frame {
  Frame() = default;
  Frame(const Frame&) = delete;
  ModuleState* module = nullptr;
  ProcDef* proc = nullptr;
  ClassInstance* me = nullptr;
  SmallVec<Value, 8> storage;
  SmallVec<Value*, 8> slots;
  SmallVec<char, 8> const_slot;
  std::unique_ptr<std::unordered_map<std::string, std::unique_ptr<Variable>>> dynamic;
  std::vector<Value> with_stack;
  bool resume_next = false;
};

// Thrown past On Error Resume Next: the host's time limit ends the whole call.
struct TimeoutSignal {};
// Lets long-running built-ins (regular expressions) honour the time limit of the running call.
void CheckScriptTime();

using BuiltinFn = Value (*)(Interpreter&, Frame&, Args);
struct Builtin {
  const char* name;
  int min_args;
  int max_args;
  BuiltinFn fn;
};
// The built-in function of that lower-case name, or nullptr.
const Builtin* FindBuiltin(const std::string& lower);
// The built-in constant of that lower-case name, or nullptr.
Variable* FindBuiltinConstant(const std::string& lower);
// Marks an argument that the caller left out.
Value MissingArgument();
bool IsMissing(const Value& v);
// Objects of CreateObject and New: nullptr when the name is unknown.
std::shared_ptr<Dispatch> CreateBuiltinObject(const std::string& lower_progid);

// The "Err" object.
class ErrObject : public Dispatch {
 public:
  std::string ClassName() const override { return "ErrObject"; }
  int FindMember(std::string_view name) override;
  Value Invoke(int id, int kind, Args args) override;
  void Set(const ScriptError& e);
  void Clear();
  int32_t number = 0;
  std::string description;
  std::string source;
  std::string help_file;
  int32_t help_context = 0;
};

class Interpreter {
 public:
  explicit Interpreter(Engine& engine);
  ~Interpreter();

  Engine& engine() { return engine_; }
  ErrObject& err() { return *err_; }
  const std::shared_ptr<ErrObject>& err_ptr() { return err_; }

  // Compiles and runs top-level code in the module's global scope.
  void AddCode(ModuleState& module, std::string_view text);
  Value RunProcedure(ModuleState& module, std::string_view name, std::vector<Value>& args);
  Value EvalText(ModuleState& module, std::string_view text);

  void AddHostObject(const std::string& name, std::shared_ptr<Dispatch> object, bool add_members);
  void ClearHostObjects();

  // Limits a call into the engine in time and native stack depth.
  void BeginCall();
  void EndCall();

  // For built-ins.
  void ExecuteText(Frame& frame, std::string_view text, bool global);
  Value EvalInFrame(Frame& frame, std::string_view text);
  std::shared_ptr<Dispatch> MakeFunctionRef(Frame& frame, const std::string& name);
  Value CallProc(ModuleState& module, ProcDef& proc, ClassInstance* me, Args args);
  void Log(std::string_view text);
  void CheckTime();
  void CheckStack();
  std::shared_ptr<bool> alive() const { return alive_; }
  // Indexes an array or calls an object's default member.
  Value ApplyArgs(const Value& target, Args args);
  // Let or Set into a variable with VBScript's copy rules.
  void AssignTo(Value& slot, Value value, bool is_set);
  // The element of an array for the subscripts.
  Value& Element(Array& array, Args subscripts);

 private:
  friend class ClassInstance;
  enum class Flow { kNormal, kExitDo, kExitFor, kExitProc };

  struct Resolved {
    enum Kind { kNone, kVar, kProc, kClassMember, kHostMember, kBuiltin } kind = kNone;
    Value* var = nullptr;
    bool is_const = false;
    ProcDef* proc = nullptr;
    int member = -1;
    Dispatch* host = nullptr;
    const Builtin* builtin = nullptr;
  };

  void Declare(Frame& frame, const Scope& scope, bool global);
  void DefineProgram(ModuleState& module, Program& program);
  Flow ExecBlock(Frame& frame, const Block& block);
  Flow ExecStmt(Frame& frame, const Stmt& stmt);
  Flow ExecFor(Frame& frame, const Stmt& stmt);
  Flow ExecForEach(Frame& frame, const Stmt& stmt);
  Flow ExecDo(Frame& frame, const Stmt& stmt);
  void ExecReDim(Frame& frame, const Stmt& stmt);
  void ExecDim(Frame& frame, const Stmt& stmt);

  Value Eval(Frame& frame, Expr& e);
  Value EvalCall(Frame& frame, Expr& e, bool statement);
  Value EvalBinary(Frame& frame, Expr& e);
  bool AppendAssign(Frame& frame, const Stmt& s);
  Value EvalMember(Frame& frame, Expr& e, Args args);
  bool Truth(const Value& v);

  Resolved Resolve(Frame& frame, Expr& e);
  Value* LookupVariable(Frame& frame, const std::string& name);
  Value* CreateVariable(Frame& frame, Expr& e, bool declaring = false);
  // The storage behind an expression that can be passed ByRef, or nullptr.
  Value* Reference(Frame& frame, Expr& e);
  void Assign(Frame& frame, Expr& target, Value value, bool is_set);
  struct CallArgs {
    SmallVec<Value, 6> temps;
    SmallVec<Value*, 6> ptrs;
    Args span() { return Args(ptrs.data(), ptrs.size()); }
    std::vector<std::shared_ptr<Array>> keep;  // arrays whose elements are passed ByRef
  };
  void CollectArgs(Frame& frame, Expr& call, CallArgs& out);
  Dispatch& ObjectOf(const Value& v);
  Value NewObject(Frame& frame, const std::string& name);

  Engine& engine_;
  Interpreter* outer_running_ = nullptr;  // the interpreter running before this call began
  std::shared_ptr<ErrObject> err_;
  std::shared_ptr<bool> alive_;
  std::unordered_map<std::string, Value> host_objects_;
  struct HostMember {
    std::shared_ptr<Dispatch> object;
    int id;
  };
  std::unordered_map<std::string, HostMember> host_members_;
  uint64_t generation_ = 1;
  int call_depth_ = 0;
  int entry_depth_ = 0;
  uintptr_t stack_base_ = 0;
  uint32_t ticks_ = 0;
  bool has_deadline_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

// An instance of a script class.
class ClassInstance : public Dispatch {
 public:
  ClassInstance(Interpreter& interp, std::shared_ptr<ModuleState> module, ClassDef& cls);
  ~ClassInstance() override;
  std::string ClassName() const override { return cls_.shown; }
  int FindMember(std::string_view name) override;
  Value Invoke(int id, int kind, Args args) override;
  // Ids include private members: for code inside the class.
  int FindMemberInternal(const std::string& lower) const;
  ClassDef& cls() { return cls_; }
  std::vector<Value>& fields() { return fields_; }
  void Initialize();

 private:
  Interpreter& interp_;
  std::shared_ptr<bool> alive_;
  std::shared_ptr<ModuleState> module_;
  ClassDef& cls_;
  std::vector<Value> fields_;
  bool initialized_ = false;
};

}  // namespace tessamon::vbscript
