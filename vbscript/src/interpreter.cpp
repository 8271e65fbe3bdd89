/*
 * Runs parsed VBScript programs by walking their statement and expression trees against a Frame
 * that holds a procedure's slots, dynamic locals, the current Me, With objects and the On Error
 * mode. Names are resolved through procedure slots, dynamic locals, class fields and members,
 * module globals and procedures, host objects, host members, builtin constants and builtins, in
 * that order, and the result is cached on the expression until generation_ changes. Host entry
 * points such as AddCode, RunProcedure, EvalText and ExecuteText build a frame and hand it to
 * ExecBlock. ExecBlock turns C++ exceptions into script errors, then either rethrows them or
 * records them in the Err object under On Error Resume Next. BeginCall and EndCall bracket host
 * entries so CheckTime and CheckStack work against that entry's deadline and stack base. A shared
 * alive flag lets FunctionRef and ClassInstance objects that outlive the interpreter refuse to
 * call back into it.
 */
#include "interpreter.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "internal.h"

namespace tessamon::vbscript {
namespace {

// Script calls nested deeper than this fail with Out of stack space even if the native stack
// budget is not yet spent; CallProc counts them through DepthCounter.
constexpr int kMaxCallDepth = 10000;
// Native stack a call into the engine may use before "Out of stack space".
constexpr uintptr_t kStackBudget = uintptr_t{3} << 20;
// Error-typed Value that marks an argument left out of a call, such as the middle one in f(1, ,
// 3); MissingArgument builds it and IsMissing tests for it.
constexpr int32_t kParamNotFound = static_cast<int32_t>(0x80020004);

// Address of this function's own frame, used as a cheap gauge of native stack depth; CheckStack
// treats lower addresses as deeper.
uintptr_t StackAddress() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

// Calls a procedure through GetRef.
class FunctionRef : public Dispatch {
 public:
  // Holding the module by shared_ptr keeps the program that owns proc alive as long as this
  // reference exists, since proc_ is a plain reference into it.
  FunctionRef(Interpreter& interp, std::shared_ptr<ModuleState> module, ProcDef& proc)
      : interp_(interp), alive_(interp.alive()), module_(std::move(module)), proc_(proc) {}
  std::string ClassName() const override { return "Object"; }
  // No name resolves, so the default member (calling the reference like a function) is the only
  // way in.
  int FindMember(std::string_view) override { return kNoMember; }
  Value Invoke(int id, int kind, Args args) override {
    // Named members, Let or Set on the reference, and calls made after the interpreter was
    // destroyed (alive flag false) are all rejected as No member.
    if (id != kDefaultMember || !*alive_ || (kind & (kInvokeLet | kInvokeSet)))
      ThrowError(err::kNoMember);
    // Runs without Me; CallProc checks the argument count against the procedure's parameters.
    return interp_.CallProc(*module_, proc_, nullptr, args);
  }

 private:
  Interpreter& interp_;
  // Shared with the interpreter, whose destructor sets it to false.
  std::shared_ptr<bool> alive_;
  std::shared_ptr<ModuleState> module_;
  ProcDef& proc_;
};

// The interpreter inside the outermost active host call, so the free function CheckScriptTime can
// reach it; BeginCall saves the previous value and EndCall restores it, so interpreters can nest.
Interpreter* g_running = nullptr;

// RAII counter, so call_depth_ drops again whether the procedure returns or throws.
struct DepthCounter {
  explicit DepthCounter(int& d) : d_(d) { ++d_; }
  ~DepthCounter() { --d_; }
  int& d_;
};

}  // namespace

// Lets builtins with long loops honour the script timeout; does nothing when no interpreter is
// running.
void CheckScriptTime() {
  if (g_running) g_running->CheckTime();
}

Value MissingArgument() { return Value::ErrorCode(kParamNotFound); }
bool IsMissing(const Value& v) {
  return v.type() == VarType::kError && v.int_value() == kParamNotFound;
}

// The map is moved out first so that globals is already empty while the old variables are
// destroyed; destroying a value can run Class_Terminate script code, which then finds an empty map
// rather than one partway through being cleared.
void ModuleState::Clear() {
  auto globals_to_drop = std::move(globals);
  globals.clear();
  globals_to_drop.clear();
}

// ---- Err ----

int ErrObject::FindMember(std::string_view name) {
  // Case-insensitive lookup: number is the default member and the others get their index plus one,
  // so description is 2, source 3, raise 4, clear 5, helpfile 6 and helpcontext 7, matching the
  // cases in Invoke.
  static const char* const kNames[] = {"number", "description", "source",     "raise",
                                       "clear",  "helpfile",    "helpcontext"};
  std::string lower = Lower(name);
  for (int i = 0; i < 7; ++i) {
    if (lower == kNames[i]) return i == 0 ? kDefaultMember : i + 1;
  }
  return kNoMember;
}

Value ErrObject::Invoke(int id, int kind, Args args) {
  // For Let and Set the new value is the last argument; reads, and assignments with no arguments,
  // see Empty.
  bool set = kind & (kInvokeLet | kInvokeSet);
  Value v = set && !args.empty() ? args.back()->Deref() : Value();
  switch (id) {
    case kDefaultMember:
      if (set) {
        number = v.ToLong();
        return {};
      }
      return Value::Long(number);
    case 2:
      if (set) {
        description = v.ToString();
        return {};
      }
      return Value::String(description);
    case 3:
      if (set) {
        source = v.ToString();
        return {};
      }
      return Value::String(source);
    // Raise(number[, source[, description]]): an omitted source becomes the runtime-error source,
    // and an omitted description is looked up from the number, falling back to a generic text. The
    // ScriptError is thrown directly, so the enclosing ExecBlock fills in the line and column like
    // for any runtime error.
    case 4: {
      if (args.empty()) ThrowError(err::kArgNotOptional);
      ScriptError e;
      e.number = args[0]->Deref().ToLong();
      // Raising error 0 is an Invalid procedure call.
      if (e.number == 0) ThrowError(err::kInvalidCall);
      e.source = args.size() > 1 && !IsMissing(*args[1])
                     ? args[1]->Deref().ToString()
                     : std::string("Microsoft VBScript runtime error");
      if (args.size() > 2 && !IsMissing(*args[2])) {
        e.description = args[2]->Deref().ToString();
      } else {
        e.description = ErrorDescription(e.number);
        if (e.description.empty()) e.description = "Unknown runtime error";
      }
      throw e;
    }
    case 5:
      Clear();
      return {};
    case 6:
      if (set) {
        help_file = v.ToString();
        return {};
      }
      return Value::String(help_file);
    case 7:
      if (set) {
        help_context = v.ToLong();
        return {};
      }
      return Value::Long(help_context);
    default:
      ThrowError(err::kNoMember);
  }
}

// An empty source is filled with the compilation or runtime error text according to e.compile;
// help_file and help_context keep their previous values.
void ErrObject::Set(const ScriptError& e) {
  number = e.number;
  description = e.description;
  source = e.source.empty() ? (e.compile ? "Microsoft VBScript compilation error"
                                         : "Microsoft VBScript runtime error")
                            : e.source;
}

void ErrObject::Clear() {
  number = 0;
  description.clear();
  source.clear();
  help_file.clear();
  help_context = 0;
}

// ---- class instances ----

ClassInstance::ClassInstance(Interpreter& interp, std::shared_ptr<ModuleState> module,
                             ClassDef& cls)
    : interp_(interp), alive_(interp.alive()), module_(std::move(module)), cls_(cls) {
  // Every field starts as Empty except array fields, which are built here; their bounds are read
  // from literals or module globals instead of being evaluated in a frame. Each bound u gives u +
  // 1 elements starting at 0, so Dim a(2, 3) gives bounds {0,3} and {0,4} and 12 elements, a bound
  // of -1 gives an empty dimension, and Dim a() gives an empty resizable array.
  fields_.resize(cls.fields.size());
  for (size_t i = 0; i < cls.fields.size(); ++i) {
    const DimItem& d = cls.fields[i].dim;
    if (!d.is_array) continue;
    auto arr = std::make_shared<Array>();
    size_t total = 1;
    for (const auto& b : d.bounds) {
      // Bounds of fields are literals or constants of the module.
      Value bound = b->kind == ExprKind::kLiteral ? b->literal : Value();
      if (b->kind == ExprKind::kIdent) {
        auto it = module_->globals.find(b->name);
        if (it != module_->globals.end()) bound = it->second->value;
      }
      int32_t u = bound.ToLong();
      if (u < -1) ThrowError(err::kSubscript);
      // Checked before computing u + 1, so that sum cannot overflow int32_t.
      if (u >= static_cast<int32_t>(kMaxArrayElements)) ThrowError(err::kOutOfMemory);
      arr->bounds.push_back({0, u + 1});
      total *= static_cast<size_t>(u + 1);
      // The running product is checked after every dimension, so before each multiply it is at
      // most kMaxArrayElements and the product stays far below the size_t limit.
      if (total > kMaxArrayElements) ThrowError(err::kOutOfMemory);
    }
    arr->data.resize(d.bounds.empty() ? 0 : total);
    // Fixed arrays reject ReDim and whole-array Let assignment; Erase only resets their elements.
    arr->fixed = !d.bounds.empty();
    fields_[i] = Value::FromArray(std::move(arr));
  }
}

void ClassInstance::Initialize() {
  // Set before Class_Initialize runs, so an instance whose Class_Initialize throws still gets
  // Class_Terminate when it is destroyed.
  initialized_ = true;
  if (cls_.initialize) interp_.CallProc(*module_, *cls_.initialize, this, {});
}

ClassInstance::~ClassInstance() {
  // Skipped once the interpreter is gone, when Initialize never ran, or when the class has no
  // Class_Terminate.
  if (!*alive_ || !initialized_ || !cls_.terminate) return;
  try {
    interp_.CallProc(*module_, *cls_.terminate, this, {});
  } catch (...) {
    // An error in Class_Terminate has nowhere to go.
  }
}

// Ids without visibility checks: fields are 1..F and members follow from F + 1, so with 2 fields,
// member index 0 has id 3. Code inside the class (bare names and Me.x) uses this directly and so
// reaches private members.
int ClassInstance::FindMemberInternal(const std::string& lower) const {
  auto f = cls_.field_index.find(lower);
  if (f != cls_.field_index.end()) return f->second + 1;
  auto m = cls_.member_index.find(lower);
  if (m != cls_.member_index.end()) return static_cast<int>(fields_.size()) + 1 + m->second;
  return kNoMember;
}

// The id is public only if the field is public, or, for a property or method, if any of its Get,
// Let, Set or method procedures is public.
int ClassInstance::FindMember(std::string_view name) {
  std::string lower = Lower(name);
  int id = FindMemberInternal(lower);
  if (id == kNoMember) return id;
  if (id <= static_cast<int>(fields_.size())) return cls_.fields[id - 1].is_public ? id : kNoMember;
  const ClassDef::Member& m = cls_.members[id - fields_.size() - 1];
  for (ProcDef* p : {m.get, m.let, m.set, m.method}) {
    if (p && p->is_public) return id;
  }
  return kNoMember;
}

Value ClassInstance::Invoke(int id, int kind, Args args) {
  if (!*alive_) ThrowError(err::kObjectRequired);
  // The default member is stored as a name and mapped to a real id before dispatch.
  if (id == kDefaultMember) {
    if (cls_.default_member.empty()) ThrowError(err::kNoMember);
    id = FindMemberInternal(cls_.default_member);
  }
  if (id < 1) ThrowError(err::kNoMember);
  bool assign = kind & (kInvokeLet | kInvokeSet);
  // Field access: an assignment with extra arguments writes one element of an array field, and a
  // read with arguments applies them to the field's value as an element index or default-member
  // call.
  if (id <= static_cast<int>(fields_.size())) {
    Value& field = fields_[id - 1];
    if (assign) {
      if (args.empty()) ThrowError(err::kWrongArgs);
      Value value = *args.back();
      // All arguments except the last are subscripts.
      Args subscripts = args.first(args.size() - 1);
      if (subscripts.empty()) {
        interp_.AssignTo(field, std::move(value), kind & kInvokeSet);
      } else if (field.IsArray()) {
        interp_.AssignTo(interp_.Element(*field.array(), subscripts), std::move(value),
                         kind & kInvokeSet);
      } else {
        ThrowError(err::kTypeMismatch);
      }
      return {};
    }
    if (args.empty()) return field;
    return interp_.ApplyArgs(field, args);
  }
  const ClassDef::Member& m = cls_.members[id - fields_.size() - 1];
  ProcDef* p;
  // Property Set falls back to Property Let; Let uses only Let; reads use Get or else the method.
  if (kind & kInvokeSet) {
    p = m.set ? m.set : m.let;
  } else if (kind & kInvokeLet) {
    p = m.let;
  } else {
    p = m.get ? m.get : m.method;
  }
  if (!p) ThrowError(err::kNoMember);
  auto self = shared_from_this();  // keeps the instance alive while its code runs
  // A parameterless property or function called with arguments runs without them, and the
  // arguments are then applied to its result; for example, obj.Items(2), where Items returns an
  // array, reads element 2.
  if (!assign && p->params.empty() && !args.empty()) {
    Value r = interp_.CallProc(*module_, *p, this, {});
    return interp_.ApplyArgs(r, args);
  }
  return interp_.CallProc(*module_, *p, this, args);
}

// ---- interpreter ----

Interpreter::Interpreter(Engine& engine)
    : engine_(engine), err_(std::make_shared<ErrObject>()), alive_(std::make_shared<bool>(true)) {}

// Outstanding FunctionRef and ClassInstance objects see this flag and stop calling into the
// destroyed interpreter.
Interpreter::~Interpreter() { *alive_ = false; }

// With add_members, each member of the object becomes reachable as a bare name, and a later object
// overwrites a member of the same name. The generation bump makes cached lookups run again, since
// a cached builtin ranks below host names in Resolve.
void Interpreter::AddHostObject(const std::string& name, std::shared_ptr<Dispatch> object,
                                bool add_members) {
  std::string lower = Lower(name);
  if (add_members && object) {
    for (const std::string& member : object->MemberNames()) {
      int id = object->FindMember(member);
      if (id != kNoMember) host_members_[Lower(member)] = HostMember{object, id};
    }
  }
  host_objects_[lower] = Value::Object(std::move(object));
  ++generation_;
}

void Interpreter::ClearHostObjects() {
  host_objects_.clear();
  host_members_.clear();
  // The Err object is reset along with the host objects.
  err_->Clear();
  ++generation_;
}

void Interpreter::BeginCall() {
  // Only the outermost entry sets up; nested entries, such as a host calling back into the script,
  // share its deadline, tick count and stack base. The timeout is in milliseconds, and zero or
  // less means no deadline.
  if (entry_depth_++ == 0) {
    outer_running_ = g_running;
    g_running = this;
    stack_base_ = StackAddress();
    ticks_ = 0;
    int timeout = engine_.timeout();
    has_deadline_ = timeout > 0;
    if (has_deadline_)
      deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  }
}

void Interpreter::EndCall() {
  if (--entry_depth_ == 0) g_running = outer_running_;
}

void Interpreter::CheckTime() {
  // The clock is read only once every 1024 ticks to keep the check cheap, so a timeout is noticed
  // up to 1023 checks late.
  if (has_deadline_ && (++ticks_ & 1023) == 0 && std::chrono::steady_clock::now() > deadline_)
    throw TimeoutSignal{};
}

void Interpreter::CheckStack() {
  // A zero base (no BeginCall yet) skips the check, and so does a current frame above the base.
  if (stack_base_ && stack_base_ > StackAddress() && stack_base_ - StackAddress() > kStackBudget)
    ThrowError(err::kOutOfStack);
}

void Interpreter::Log(std::string_view text) {
  if (engine_.log_sink_) engine_.log_sink_(text);
}

// Procedures are kept both by name and in definition order; redefining a name replaces its old
// entry in proc_order in place, so the order follows first definition. Classes of the same name
// are simply overwritten, and Option Explicit, once on, stays on.
void Interpreter::DefineProgram(ModuleState& module, Program& program) {
  if (program.option_explicit) module.option_explicit = true;
  for (auto& p : program.procs) {
    auto it = module.procs.find(p->name);
    if (it == module.procs.end()) {
      module.proc_order.push_back(p.get());
    } else {
      std::replace(module.proc_order.begin(), module.proc_order.end(), it->second, p.get());
    }
    module.procs[p->name] = p.get();
  }
  for (auto& c : program.classes) module.classes[c->name] = c.get();
  ++generation_;
}

// Creates the variables of a scope's Dim list and evaluates its Consts in order, so a constant can
// use earlier ones. Globals go into the module map; a local name gets a variable only when its
// procedure has no precompiled slot for it, and then it goes into the frame's dynamic map.
void Interpreter::Declare(Frame& frame, const Scope& scope, bool global) {
  for (const DimItem& d : scope.dims) {
    if (global) {
      auto& slot = frame.module->globals[d.name];
      // An existing global keeps its value when code declaring it runs again; only a new one bumps
      // the generation, since it may shadow a cached builtin or builtin constant.
      if (!slot) {
        slot = std::make_unique<Variable>();
        ++generation_;
      }
    } else if (!frame.proc || !frame.proc->slots.count(d.name)) {
      if (!frame.dynamic)
        frame.dynamic =
            std::make_unique<std::unordered_map<std::string, std::unique_ptr<Variable>>>();
      auto& slot = (*frame.dynamic)[d.name];
      if (!slot) slot = std::make_unique<Variable>();
    }
  }
  for (const ConstDef& c : scope.consts) {
    Value v = Eval(frame, *c.value);
    // Constants may hold only plain values, not objects or arrays.
    if (v.IsObject() || v.IsArray()) ThrowError(err::kIllegalAssign);
    if (global) {
      auto& slot = frame.module->globals[c.name];
      if (!slot) slot = std::make_unique<Variable>();
      slot->value = std::move(v);
      slot->is_const = true;
      ++generation_;
    } else if (frame.proc && frame.proc->slots.count(c.name)) {
      int index = frame.proc->slots.at(c.name);
      *frame.slots[index] = std::move(v);
      // Marks the slot read-only; Resolve reports it through is_const.
      frame.const_slot[index] = 1;
    } else {
      if (!frame.dynamic)
        frame.dynamic =
            std::make_unique<std::unordered_map<std::string, std::unique_ptr<Variable>>>();
      auto& slot = (*frame.dynamic)[c.name];
      if (!slot) slot = std::make_unique<Variable>();
      slot->value = std::move(v);
      slot->is_const = true;
    }
  }
}

void Interpreter::AddCode(ModuleState& module, std::string_view text) {
  // The program is stored in the module before anything runs, because procedures and classes are
  // referenced by pointer. It is defined before the body runs, so top-level code can call
  // procedures written below it.
  auto program = Parse(text);
  Program& p = *program;
  module.programs.push_back(std::move(program));
  DefineProgram(module, p);
  Frame f;
  f.module = &module;
  Declare(f, p.scope, true);
  ExecBlock(f, p.body);
}

Value Interpreter::RunProcedure(ModuleState& module, std::string_view name,
                                std::vector<Value>& args) {
  auto it = module.procs.find(Lower(name));
  if (it == module.procs.end()) ThrowError(err::kUndefinedProc);
  // Arguments pass by reference into the caller's vector, so ByRef parameters write back into
  // args.
  std::vector<Value*> pointers;
  for (Value& v : args) pointers.push_back(&v);
  return CallProc(module, *it->second, nullptr, pointers);
}

Value Interpreter::EvalText(ModuleState& module, std::string_view text) {
  Frame f;
  f.module = &module;
  return EvalInFrame(f, text);
}

Value Interpreter::EvalInFrame(Frame& frame, std::string_view text) {
  auto program = Parse(text, ParseMode::kExpression);
  // Expression mode yields one statement whose a child holds the expression.
  Value v = Eval(frame, *program->body[0]->a);
  return v;
}

void Interpreter::ExecuteText(Frame& frame, std::string_view text, bool global) {
  auto program = Parse(text);
  Program& p = *program;
  DefineProgram(*frame.module, p);
  // ExecuteGlobal, or Execute at module level, runs in a fresh module-level frame; a non-global
  // Execute still sees the caller's With objects, and both keep the caller's error mode. Inside a
  // procedure the code runs in the caller's frame, and new names go into its dynamic map.
  if (global || !frame.proc) {
    Frame g;
    g.module = frame.module;
    if (!global) g.with_stack = frame.with_stack;
    g.resume_next = frame.resume_next;
    Declare(g, p.scope, true);
    ExecBlock(g, p.body);
  } else {
    Declare(frame, p.scope, false);
    ExecBlock(frame, p.body);
  }
  // Kept only when it defines procedures or classes, which stay referenced by pointer; a plain
  // body is freed on return.
  if (!p.procs.empty() || !p.classes.empty()) frame.module->programs.push_back(std::move(program));
}

std::shared_ptr<Dispatch> Interpreter::MakeFunctionRef(Frame& frame, const std::string& name) {
  auto it = frame.module->procs.find(Lower(name));
  // GetRef of an unknown name is an Invalid procedure call.
  if (it == frame.module->procs.end()) ThrowError(err::kInvalidCall);
  return std::make_shared<FunctionRef>(*this, frame.module->shared_from_this(), *it->second);
}

Value Interpreter::CallProc(ModuleState& module, ProcDef& proc, ClassInstance* me, Args args) {
  // Stack space, timeout and nesting depth are checked before the frame is built; the argument
  // count must match the parameter count exactly.
  CheckStack();
  CheckTime();
  DepthCounter depth(call_depth_);
  if (call_depth_ > kMaxCallDepth) ThrowError(err::kOutOfStack);
  if (args.size() != proc.params.size()) ThrowError(err::kWrongArgs);
  Frame f;
  f.module = &module;
  f.proc = &proc;
  f.me = me;
  // Parameter i lives in slot i, with the other locals after it. slots holds pointers into
  // storage, so storage is sized once and must not grow afterwards.
  f.storage.resize(proc.slot_count);
  f.slots.resize(proc.slot_count);
  f.const_slot.resize(proc.slot_count);
  for (int i = 0; i < proc.slot_count; ++i) f.slots[i] = &f.storage[i];
  for (size_t i = 0; i < proc.params.size(); ++i) {
    if (proc.params[i].by_val) {
      const Value& a = *args[i];
      // ByVal copies the argument, cloning arrays so the callee's changes stay local; ByRef points
      // the slot at the caller's Value, so writes reach it.
      f.storage[i] = a.IsArray() ? Value::FromArray(a.array()->Clone()) : a;
    } else {
      f.slots[i] = args[i];
    }
  }
  // Constants are evaluated afresh on each call; Declare is skipped when there are none.
  if (!proc.scope.consts.empty()) Declare(f, proc.scope, false);
  ExecBlock(f, proc.body);
  // A function's result is whatever its result slot holds after the body ends, including after
  // Exit Function; Subs return Empty.
  if (proc.result_slot >= 0) return std::move(f.storage[proc.result_slot]);
  return {};
}

// ---- statements ----

Interpreter::Flow Interpreter::ExecBlock(Frame& frame, const Block& block) {
  // Each statement has its own try, so under On Error Resume Next a failing statement is skipped
  // and the next one in the same block runs. Any flow other than normal, such as an Exit or a loop
  // exit, returns at once to the enclosing statement.
  for (const auto& sp : block) {
    const Stmt& s = *sp;
    try {
      Flow flow = ExecStmt(frame, s);
      if (flow != Flow::kNormal) return flow;
    } catch (ScriptError& e) {
      // Only the innermost statement that sees the error sets its position; outer blocks keep it.
      if (e.line == 0) {
        e.line = s.line;
        e.column = s.column;
      }
      if (!frame.resume_next) throw;
      err_->Set(e);
    } catch (const std::bad_alloc&) {
      if (!frame.resume_next) {
        ScriptError e;
        e.number = err::kOutOfMemory;
        e.description = ErrorDescription(e.number);
        e.line = s.line;
        e.column = s.column;
        throw e;
      }
      ScriptError e;
      e.number = err::kOutOfMemory;
      e.description = ErrorDescription(e.number);
      err_->Set(e);
    } catch (const std::length_error&) {
      ScriptError e;
      e.number = err::kOutOfMemory;
      e.description = ErrorDescription(e.number);
      e.line = s.line;
      e.column = s.column;
      if (!frame.resume_next) throw e;
      err_->Set(e);
    } catch (const std::exception&) {
      // A host object failed in C++: the script sees an automation error.
      ScriptError e;
      // Error 440 with its stored description, for any other C++ exception.
      e.number = 440;
      e.description = ErrorDescription(440);
      e.line = s.line;
      e.column = s.column;
      if (!frame.resume_next) throw e;
      err_->Set(e);
    }
  }
  return Flow::kNormal;
}

bool Interpreter::Truth(const Value& v) {
  if (v.IsNull()) return false;
  // Null counts as false here rather than raising an error.
  if (v.type() == VarType::kBoolean) return v.int_value() != 0;
  return v.ToBoolean();
}

Interpreter::Flow Interpreter::ExecStmt(Frame& frame, const Stmt& s) {
  switch (s.kind) {
    case StmtKind::kCall:
      // A call statement such as f x or Call f(x) is evaluated as a statement, which lets an
      // object name alone run its default method.
      if (s.a->kind == ExprKind::kCall) {
        EvalCall(frame, *s.a, true);
      } else {
        Eval(frame, *s.a);
      }
      return Flow::kNormal;
    case StmtKind::kAssign: {
      // AppendAssign declines before evaluating anything, so falling through to the general path
      // does not evaluate operands twice.
      if (s.flag == 1 && AppendAssign(frame, s)) return Flow::kNormal;
      Value v = Eval(frame, *s.b);
      Assign(frame, *s.a, std::move(v), false);
      return Flow::kNormal;
    }
    case StmtKind::kSet: {
      Value v = Eval(frame, *s.b);
      // Set requires an object value on the right.
      if (!v.IsObject()) ThrowError(err::kObjectRequired);
      Assign(frame, *s.a, std::move(v), true);
      return Flow::kNormal;
    }
    case StmtKind::kDim:
      ExecDim(frame, s);
      return Flow::kNormal;
    case StmtKind::kReDim:
      ExecReDim(frame, s);
      return Flow::kNormal;
    case StmtKind::kErase:
      for (const auto& e : s.exprs) {
        Value* v = Reference(frame, *e);
        if (!v || !v->IsArray()) ThrowError(err::kTypeMismatch);
        Array& a = *v->array();
        if (a.locks) ThrowError(err::kArrayLocked);
        // Fixed arrays keep their shape with every element reset to Empty; dynamic arrays become
        // empty. A locked array cannot be erased.
        if (a.fixed) {
          for (Value& x : a.data) x = Value();
        } else {
          *v = Value::FromArray(std::make_shared<Array>());
        }
      }
      return Flow::kNormal;
    case StmtKind::kIf:
      for (size_t i = 0; i < s.conds.size(); ++i) {
        // A missing condition marks the Else branch, which always runs when reached.
        if (!s.conds[i] || Truth(Eval(frame, *s.conds[i]).Deref()))
          return ExecBlock(frame, s.blocks[i]);
      }
      return Flow::kNormal;
    case StmtKind::kSelect: {
      // The selector is evaluated once, and cases are tried in order. A clause's tests are
      // evaluated lazily and stop at the first match; an empty test list is Case Else. A
      // comparison with Null (Compare returns 2) never matches, and a range x To y matches when x
      // <= v <= y.
      Value v = Eval(frame, *s.a).Deref();
      for (size_t i = 0; i < s.cases.size(); ++i) {
        const CaseClause& c = s.cases[i];
        bool match = c.tests.empty();
        for (const auto& t : c.tests) {
          if (match) break;
          Value x = Eval(frame, *t.from).Deref();
          if (t.to) {
            Value y = Eval(frame, *t.to).Deref();
            int lo = Compare(v, x), hi = Compare(v, y);
            match = lo != 2 && hi != 2 && lo >= 0 && hi <= 0;
          } else {
            int c2 = Compare(v, x);
            if (c2 == 2) continue;
            // Plain values and Is comparisons both use the operator in is_op; any other operator
            // leaves the test unmatched.
            switch (t.is_op) {
              case Op::kEq:
                match = c2 == 0;
                break;
              case Op::kNe:
                match = c2 != 0;
                break;
              case Op::kLt:
                match = c2 < 0;
                break;
              case Op::kGt:
                match = c2 > 0;
                break;
              case Op::kLe:
                match = c2 <= 0;
                break;
              case Op::kGe:
                match = c2 >= 0;
                break;
              default:
                break;
            }
          }
        }
        if (match) return ExecBlock(frame, s.blocks[i]);
      }
      return Flow::kNormal;
    }
    case StmtKind::kFor:
      return ExecFor(frame, s);
    case StmtKind::kForEach:
      return ExecForEach(frame, s);
    case StmtKind::kDo:
      return ExecDo(frame, s);
    case StmtKind::kExit:
      switch (s.flag) {
        case kExitDo:
          return Flow::kExitDo;
        case kExitFor:
          return Flow::kExitFor;
        default:
          return Flow::kExitProc;
      }
    case StmtKind::kOnError:
      // Flag 1 is Resume Next; either form clears Err. The mode lives in the frame, so it ends
      // with the procedure.
      frame.resume_next = s.flag == 1;
      err_->Clear();
      return Flow::kNormal;
    case StmtKind::kWith: {
      // The With object is evaluated once and popped on both normal exit and exceptions, so
      // enclosing handlers see a balanced stack.
      frame.with_stack.push_back(Eval(frame, *s.a));
      Flow flow;
      try {
        flow = ExecBlock(frame, s.body);
      } catch (...) {
        frame.with_stack.pop_back();
        throw;
      }
      frame.with_stack.pop_back();
      return flow;
    }
    case StmtKind::kNop:
      return Flow::kNormal;
  }
  return Flow::kNormal;
}

// `s = s & a & b`: appends to the string in place instead of copying it for every step.
bool Interpreter::AppendAssign(Frame& frame, const Stmt& s) {
  // Only a plain, writable string variable qualifies. The walk follows the left spine of the &
  // chain, taking each right operand; the leftmost operand is not evaluated here and is taken to
  // be the target itself.
  Resolved r = Resolve(frame, *s.a);
  if (r.kind != Resolved::kVar || r.is_const || !r.var->IsString()) return false;
  // Collected right to left; the loop below reverses them, so s = s & a & b gives operands {b, a},
  // evaluated as a then b.
  Expr* operands[16];
  int count = 0;
  Expr* e = s.b.get();
  while (e->kind == ExprKind::kBinary && e->op == Op::kConcat) {
    // Chains longer than 16 operands take the general path.
    if (count == 16) return false;
    operands[count++] = e->children[1].get();
    e = e->children[0].get();
  }
  Value before = *r.var;
  Value parts[16];
  for (int i = 0; i < count; ++i) {
    Value v = Eval(frame, *operands[count - 1 - i]);
    parts[i] = v.IsObject() ? v.Deref() : std::move(v);
  }
  Value* var = r.var;
  // identity() shows whether evaluating the operands replaced the variable's value.
  if (var->identity() != before.identity()) {
    // The operands changed the variable: concatenate what was read first.
    Value acc = std::move(before);
    for (int i = 0; i < count; ++i) acc = OpConcat(acc, parts[i]);
    AssignTo(*var, std::move(acc), false);
    return true;
  }
  before = Value();
  std::string& text = var->string_ref();
  for (int i = 0; i < count; ++i) {
    const Value& p = parts[i];
    // Null parts add nothing, as & treats them.
    if (p.IsNull()) continue;
    if (p.IsString()) {
      if (text.size() + p.string_value().size() > kMaxStringLength) ThrowError(err::kOutOfMemory);
      text += p.string_value();
    } else {
      text += p.ToString();
    }
  }
  return true;
}

void Interpreter::ExecDim(Frame& frame, const Stmt& s) {
  // Scalar names are already created by Declare or by procedure slots; only arrays are built here.
  // A name that is not a writable variable is skipped, and a fixed array, or a Dim x() on an
  // existing array, is left untouched, so running a Dim again does not wipe a fixed array.
  for (const DimItem& d : s.dims) {
    if (!d.is_array) continue;
    Value* v = LookupVariable(frame, d.name);
    if (!v) continue;
    if (v->IsArray() && (v->array()->fixed || d.bounds.empty())) continue;
    auto arr = std::make_shared<Array>();
    size_t total = 1;
    for (const auto& b : d.bounds) {
      int32_t upper = Eval(frame, *b).Deref().ToLong();
      if (upper < -1) ThrowError(err::kSubscript);
      if (upper >= static_cast<int32_t>(kMaxArrayElements)) ThrowError(err::kOutOfMemory);
      arr->bounds.push_back({0, upper + 1});
      total *= static_cast<size_t>(upper + 1);
      if (total > kMaxArrayElements) ThrowError(err::kOutOfMemory);
    }
    arr->data.resize(d.bounds.empty() ? 0 : total);
    arr->fixed = !d.bounds.empty();
    *v = Value::FromArray(std::move(arr));
  }
}

void Interpreter::ExecReDim(Frame& frame, const Stmt& s) {
  for (const DimItem& d : s.dims) {
    Value* v = LookupVariable(frame, d.name);
    // Under Option Explicit, ReDim may still declare a new name, because CreateVariable is called
    // with declaring set.
    if (!v) {
      Expr e;
      e.kind = ExprKind::kIdent;
      e.name = d.name;
      v = CreateVariable(frame, e, true);  // ReDim declares an unknown name
    }
    std::vector<ArrayBound> bounds;
    size_t total = 1;
    // The bounds follow the same rules as in Dim: an upper bound u gives u + 1 elements from 0,
    // with the same range and size limits.
    for (const auto& b : d.bounds) {
      int32_t upper = Eval(frame, *b).Deref().ToLong();
      if (upper < -1) ThrowError(err::kSubscript);
      if (upper >= static_cast<int32_t>(kMaxArrayElements)) ThrowError(err::kOutOfMemory);
      bounds.push_back({0, upper + 1});
      total *= static_cast<size_t>(upper + 1);
      if (total > kMaxArrayElements) ThrowError(err::kOutOfMemory);
    }
    if (v->IsArray() && (v->array()->fixed || v->array()->locks)) ThrowError(err::kArrayLocked);
    auto arr = std::make_shared<Array>();
    arr->bounds = bounds;
    arr->data.resize(total);
    // With Preserve, the rank must match and every dimension except the last must keep its count.
    // For example, a(1, 2), with counts 2 and 3 and 6 elements, becomes a(1, 4) with 10 elements,
    // and the first 6 are copied. Preserve on Empty or on an empty array just creates the new
    // array.
    if (s.flag && v->IsArray() && !v->array()->bounds.empty()) {
      const Array& old = *v->array();
      if (old.bounds.size() != bounds.size()) ThrowError(err::kSubscript);
      for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        if (old.bounds[i].count != bounds[i].count) ThrowError(err::kSubscript);
      }
      // The last subscript varies slowest, so the kept elements are a prefix.
      size_t keep = std::min(old.data.size(), arr->data.size());
      for (size_t i = 0; i < keep; ++i) arr->data[i] = old.data[i];
    }
    *v = Value::FromArray(std::move(arr));
  }
}

Interpreter::Flow Interpreter::ExecFor(Frame& frame, const Stmt& s) {
  // Start, end and step are evaluated once, before the loop variable is looked up; a missing Step
  // is Integer 1. A negative step counts down, and zero counts as upward.
  Value start = ToNumber(Eval(frame, *s.b).Deref());
  Value end = ToNumber(Eval(frame, *s.c).Deref());
  Value step = s.d ? ToNumber(Eval(frame, *s.d).Deref()) : Value::Integer(1);
  if (start.IsNull() || end.IsNull() || step.IsNull()) ThrowError(err::kInvalidNull);
  Value* var = Reference(frame, *s.a);
  if (!var) ThrowError(err::kIllegalAssign);
  bool up = step.ToDouble() >= 0;
  // The counter takes the widest type of start, end and step.
  Value counter = OpAdd(start, OpMul(Value::Integer(0), OpAdd(end, step)));
  *var = counter;
  // When the counter, end and step are all Integer or Long, the fast path compares and adds int64
  // values directly while the variable keeps its type.
  bool whole = (counter.type() == VarType::kInteger || counter.type() == VarType::kLong) &&
               (step.type() == VarType::kInteger || step.type() == VarType::kLong) &&
               (end.type() == VarType::kInteger || end.type() == VarType::kLong);
  while (true) {
    if (whole && (var->type() == VarType::kInteger || var->type() == VarType::kLong)) {
      int64_t v = var->int_value(), limit = end.int_value();
      // The end test comes before the body, so For i = 5 To 1 runs zero times.
      if (up ? v > limit : v < limit) break;
    } else {
      int c = Compare(*var, end);
      if (up ? c > 0 : c < 0) break;
    }
    Flow flow = ExecBlock(frame, s.body);
    if (flow == Flow::kExitFor) break;
    if (flow != Flow::kNormal) return flow;
    CheckTime();
    // The variable is resolved again after the body rather than reusing the pointer taken before
    // it ran.
    var = Reference(frame, *s.a);
    if (whole && var->type() == counter.type()) {
      int64_t next = var->int_value() + step.int_value();
      // If the next value leaves the counter type's range, it falls through to OpAdd, which widens
      // it or raises an error according to its own rules.
      if (counter.type() == VarType::kInteger && next >= -32768 && next <= 32767) {
        *var = Value::Integer(static_cast<int16_t>(next));
        continue;
      }
      if (counter.type() == VarType::kLong && next >= INT32_MIN && next <= INT32_MAX) {
        *var = Value::Long(static_cast<int32_t>(next));
        continue;
      }
    }
    *var = OpAdd(*var, step);
  }
  return Flow::kNormal;
}

Interpreter::Flow Interpreter::ExecForEach(Frame& frame, const Stmt& s) {
  // The elements of an array are copied up front, so changes to the array inside the loop do not
  // change what is iterated. Objects fill items through Enumerate, and returning false means Not a
  // collection.
  Value coll = Eval(frame, *s.b);
  std::vector<Value> items;
  std::shared_ptr<Array> locked;
  if (coll.IsArray()) {
    items = coll.array()->data;
  } else if (coll.IsObject()) {
    if (!coll.object()) ThrowError(err::kObjectNotSet);
    if (!coll.object()->Enumerate(items)) ThrowError(err::kNotCollection);
  } else {
    ThrowError(err::kNotCollection);
  }
  for (Value& item : items) {
    // The variable is assigned each item in turn; a constant or non-variable target is an Illegal
    // assignment.
    Value* var = Reference(frame, *s.a);
    if (!var) ThrowError(err::kIllegalAssign);
    *var = std::move(item);
    Flow flow = ExecBlock(frame, s.body);
    if (flow == Flow::kExitFor) break;
    if (flow != Flow::kNormal) return flow;
    CheckTime();
  }
  return Flow::kNormal;
}

Interpreter::Flow Interpreter::ExecDo(Frame& frame, const Stmt& s) {
  while (true) {
    // The top forms test before the first pass and the bottom forms after each pass; any other
    // flag loops until Exit Do or another flow ends it.
    if (s.flag == kDoWhileTop && !Truth(Eval(frame, *s.a).Deref())) break;
    if (s.flag == kDoUntilTop && Truth(Eval(frame, *s.a).Deref())) break;
    Flow flow = ExecBlock(frame, s.body);
    if (flow == Flow::kExitDo) break;
    if (flow != Flow::kNormal) return flow;
    CheckTime();
    if (s.flag == kDoWhileBottom && !Truth(Eval(frame, *s.a).Deref())) break;
    if (s.flag == kDoUntilBottom && Truth(Eval(frame, *s.a).Deref())) break;
  }
  return Flow::kNormal;
}

// ---- names ----

Interpreter::Resolved Interpreter::Resolve(Frame& frame, Expr& e) {
  // The cache is tried first. Local and field entries are indexes, checked against the current
  // frame. Global, procedure and builtin entries are pointers, valid only while generation_
  // matches and skipped when the frame has dynamic locals, which could shadow them. Host objects,
  // host members, class members and dynamic locals are not cached. A kNone result means the name
  // is unknown.
  Resolved r;
  NameCache& c = e.cache;
  switch (c.kind) {
    case NameCache::kLocal:
      if (frame.proc && c.index < static_cast<int>(frame.slots.size())) {
        r.kind = Resolved::kVar;
        r.var = frame.slots[c.index];
        r.is_const = frame.const_slot[c.index];
        return r;
      }
      break;
    case NameCache::kField:
      if (frame.me && c.index < static_cast<int>(frame.me->fields().size())) {
        r.kind = Resolved::kVar;
        r.var = &frame.me->fields()[c.index];
        return r;
      }
      break;
    case NameCache::kGlobal:
      if (c.generation == generation_ && !frame.dynamic) {
        auto* v = static_cast<Variable*>(c.pointer);
        r.kind = Resolved::kVar;
        r.var = &v->value;
        r.is_const = v->is_const;
        return r;
      }
      break;
    case NameCache::kGlobalProc:
      if (c.generation == generation_ && !frame.dynamic) {
        r.kind = Resolved::kProc;
        r.proc = static_cast<ProcDef*>(c.pointer);
        return r;
      }
      break;
    case NameCache::kBuiltin:
      if (c.generation == generation_ && !frame.dynamic) {
        r.kind = Resolved::kBuiltin;
        r.builtin = static_cast<const Builtin*>(c.pointer);
        return r;
      }
      break;
    case NameCache::kNone:
      break;
  }
  if (frame.proc) {
    auto it = frame.proc->slots.find(e.name);
    if (it != frame.proc->slots.end()) {
      c.kind = NameCache::kLocal;
      c.index = it->second;
      r.kind = Resolved::kVar;
      r.var = frame.slots[it->second];
      r.is_const = frame.const_slot[it->second];
      return r;
    }
  }
  if (frame.dynamic) {
    auto it = frame.dynamic->find(e.name);
    if (it != frame.dynamic->end()) {
      r.kind = Resolved::kVar;
      r.var = &it->second->value;
      r.is_const = it->second->is_const;
      return r;
    }
  }
  if (frame.me) {
    ClassDef& cls = frame.me->cls();
    auto f = cls.field_index.find(e.name);
    if (f != cls.field_index.end()) {
      c.kind = NameCache::kField;
      c.index = f->second;
      r.kind = Resolved::kVar;
      r.var = &frame.me->fields()[f->second];
      return r;
    }
    // Properties and methods of Me can be named without Me., private ones included.
    int id = frame.me->FindMemberInternal(e.name);
    if (id != kNoMember) {
      r.kind = Resolved::kClassMember;
      r.member = id;
      return r;
    }
  }
  ModuleState& m = *frame.module;
  auto g = m.globals.find(e.name);
  if (g != m.globals.end()) {
    c.kind = NameCache::kGlobal;
    c.pointer = g->second.get();
    c.generation = generation_;
    r.kind = Resolved::kVar;
    r.var = &g->second->value;
    r.is_const = g->second->is_const;
    return r;
  }
  auto p = m.procs.find(e.name);
  if (p != m.procs.end()) {
    c.kind = NameCache::kGlobalProc;
    c.pointer = p->second;
    c.generation = generation_;
    r.kind = Resolved::kProc;
    r.proc = p->second;
    return r;
  }
  auto h = host_objects_.find(e.name);
  if (h != host_objects_.end()) {
    r.kind = Resolved::kVar;
    r.var = &h->second;
    // Host objects are read-only names; assignment to them fails as a constant would.
    r.is_const = true;
    return r;
  }
  auto hm = host_members_.find(e.name);
  if (hm != host_members_.end()) {
    r.kind = Resolved::kHostMember;
    r.host = hm->second.object.get();
    r.member = hm->second.id;
    return r;
  }
  // Builtin constants are Variables, so they are cached like globals.
  if (Variable* k = FindBuiltinConstant(e.name)) {
    c.kind = NameCache::kGlobal;
    c.pointer = k;
    c.generation = generation_;
    r.kind = Resolved::kVar;
    r.var = &k->value;
    r.is_const = true;
    return r;
  }
  if (const Builtin* b = FindBuiltin(e.name)) {
    c.kind = NameCache::kBuiltin;
    c.pointer = const_cast<Builtin*>(b);
    c.generation = generation_;
    r.kind = Resolved::kBuiltin;
    r.builtin = b;
    return r;
  }
  return r;
}

Value* Interpreter::LookupVariable(Frame& frame, const std::string& name) {
  // The temporary Expr means nothing is cached. Non-variables give nullptr, and constants throw
  // Illegal assignment.
  Expr e;
  e.kind = ExprKind::kIdent;
  e.name = name;
  Resolved r = Resolve(frame, e);
  if (r.kind != Resolved::kVar) return nullptr;
  if (r.is_const) ThrowError(err::kIllegalAssign);
  return r.var;
}

Value* Interpreter::CreateVariable(Frame& frame, Expr& e, bool declaring) {
  // Implicit declaration is forbidden under Option Explicit unless declaring is set. Inside a
  // procedure the new variable goes to the dynamic map; at module level it becomes a global and
  // bumps the generation.
  if (frame.module->option_explicit && !declaring) ThrowError(err::kUndefinedVar);
  if (frame.proc) {
    if (!frame.dynamic)
      frame.dynamic =
          std::make_unique<std::unordered_map<std::string, std::unique_ptr<Variable>>>();
    auto& slot = (*frame.dynamic)[e.name];
    if (!slot) slot = std::make_unique<Variable>();
    return &slot->value;
  }
  auto& slot = frame.module->globals[e.name];
  if (!slot) slot = std::make_unique<Variable>();
  ++generation_;
  return &slot->value;
}

Value* Interpreter::Reference(Frame& frame, Expr& e) {
  // A writable target for ByRef arguments and loop variables: only plain names qualify, and
  // constants give nullptr so callers pass a copy. Unknown names are created on the spot.
  if (e.kind != ExprKind::kIdent) return nullptr;
  Resolved r = Resolve(frame, e);
  if (r.kind == Resolved::kVar) return r.is_const ? nullptr : r.var;
  if (r.kind == Resolved::kNone) return CreateVariable(frame, e);
  return nullptr;
}

// ---- expressions ----

Dispatch& Interpreter::ObjectOf(const Value& v) {
  // A non-object is Object required; Nothing is Object variable not set.
  if (!v.IsObject()) ThrowError(err::kObjectRequired);
  if (!v.object()) ThrowError(err::kObjectNotSet);
  return *v.object();
}

Value& Interpreter::Element(Array& array, Args subscripts) {
  // Up to 8 subscripts use the stack buffer; Integer and Long subscripts are read directly, and
  // others are dereferenced and converted with ToLong.
  int32_t small[8];
  std::vector<int32_t> big;
  int32_t* subs = small;
  if (subscripts.size() > 8) {
    big.resize(subscripts.size());
    subs = big.data();
  }
  for (size_t i = 0; i < subscripts.size(); ++i) {
    const Value& s = *subscripts[i];
    subs[i] = (s.type() == VarType::kInteger || s.type() == VarType::kLong)
                  ? static_cast<int32_t>(s.int_value())
                  : s.Deref().ToLong();
  }
  return array.data[array.Offset(std::span<const int32_t>(subs, subscripts.size()))];
}

Value Interpreter::ApplyArgs(const Value& target, Args args) {
  // Without arguments the target is returned as is; with them, arrays are indexed, objects get
  // their default member called, and anything else is a Type mismatch.
  if (args.empty()) return target;
  if (target.IsArray()) return Element(*target.array(), args);
  if (target.IsObject())
    return ObjectOf(target).Invoke(kDefaultMember, kInvokeGet | kInvokeMethod, args);
  ThrowError(err::kTypeMismatch);
}

void Interpreter::CollectArgs(Frame& frame, Expr& call, CallArgs& out) {
  // children[0] is the callee, and a null argument child is an omitted argument, passed as the
  // missing marker. temps is sized before any pointer to it is taken, so those pointers stay
  // valid.
  size_t n = call.children.size() - 1;
  out.temps.resize(n);
  out.ptrs.resize(n);
  for (size_t i = 0; i < n; ++i) {
    Expr* a = call.children[i + 1].get();
    if (!a) {
      out.temps[i] = MissingArgument();
      out.ptrs[i] = &out.temps[i];
      continue;
    }
    // Writable names pass by reference, and an element a(i) of an array variable does too, with
    // its own subscripts collected recursively; everything else is evaluated into a temporary.
    Value* ref = Reference(frame, *a);
    if (!ref && a->kind == ExprKind::kCall && a->children[0]->kind == ExprKind::kIdent) {
      // An array element passes by reference too; the array is kept alive in case the callee
      // re-dimensions it.
      Resolved r = Resolve(frame, *a->children[0]);
      if (r.kind == Resolved::kVar && r.var->IsArray()) {
        CallArgs sub;
        CollectArgs(frame, *a, sub);
        std::shared_ptr<Array> arr = r.var->array();
        ref = &Element(*arr, sub.span());
        out.keep.push_back(std::move(arr));
      }
    }
    if (ref) {
      out.ptrs[i] = ref;
    } else {
      out.temps[i] = Eval(frame, *a);
      out.ptrs[i] = &out.temps[i];
    }
  }
}

Value Interpreter::EvalMember(Frame& frame, Expr& e, Args args) {
  Expr& object_expr = *e.children[0];
  Value object = Eval(frame, object_expr);
  Dispatch& d = ObjectOf(object);
  // Me.x uses the internal lookup with e.name, so private members are reachable; other objects are
  // asked through FindMember with e.shown.
  int id = object_expr.kind == ExprKind::kMe ? frame.me->FindMemberInternal(e.name)
                                             : d.FindMember(e.shown);
  if (id == kNoMember) ThrowError(err::kNoMember);
  return d.Invoke(id, kInvokeGet | kInvokeMethod, args);
}

Value Interpreter::EvalCall(Frame& frame, Expr& e, bool statement) {
  Expr& t = *e.children[0];
  CallArgs args;
  auto& ptrs = args.ptrs;
  // A call statement invokes as a method only; an expression also allows a property get.
  int kind = statement ? kInvokeMethod : (kInvokeMethod | kInvokeGet);
  switch (t.kind) {
    case ExprKind::kIdent: {
      // Inside a function, its own name refers to the result variable, unless it has arguments,
      // parentheses or is used as a statement; then it recurses, through Me for class members. So
      // in Function F, x = F reads the result and x = F(1) calls F.
      if (frame.proc && frame.proc->result_slot >= 0 && t.name == frame.proc->name &&
          (e.children.size() > 1 || e.parens || statement)) {
        // A function calling itself by name.
        CollectArgs(frame, e, args);
        if (frame.me) {
          return frame.me->Invoke(frame.me->FindMemberInternal(t.name), kind, args.span());
        }
        auto it = frame.module->procs.find(t.name);
        if (it == frame.module->procs.end()) ThrowError(err::kUndefinedProc);
        return CallProc(*frame.module, *it->second, nullptr, args.span());
      }
      Resolved r = Resolve(frame, t);
      switch (r.kind) {
        case Resolved::kVar: {
          if (e.children.size() == 1) {
            // An object name alone as a statement runs its default method; a non-object in
            // parentheses is a Type mismatch.
            if (r.var->IsObject() && statement && r.var->object())
              return r.var->object()->Invoke(kDefaultMember, kInvokeMethod, {});
            if (e.parens && !r.var->IsObject()) ThrowError(err::kTypeMismatch);
            return *r.var;
          }
          CollectArgs(frame, e, args);
          Value* v = r.var;
          if (v->IsArray()) return Element(*v->array(), args.span());
          return ApplyArgs(*v, args.span());
        }
        case Resolved::kProc:
          CollectArgs(frame, e, args);
          return CallProc(*frame.module, *r.proc, nullptr, args.span());
        case Resolved::kClassMember:
          CollectArgs(frame, e, args);
          return frame.me->Invoke(r.member, kind, args.span());
        case Resolved::kHostMember: {
          CollectArgs(frame, e, args);
          return r.host->Invoke(r.member, kind, args.span());
        }
        case Resolved::kBuiltin: {
          CollectArgs(frame, e, args);
          int n = static_cast<int>(ptrs.size());
          // The argument count must be within the builtin's minimum and maximum.
          if (n < r.builtin->min_args || n > r.builtin->max_args) ThrowError(err::kWrongArgs);
          return r.builtin->fn(*this, frame, args.span());
        }
        case Resolved::kNone:
          // Calling an unknown name is Undefined variable under Option Explicit, otherwise a Type
          // mismatch.
          if (frame.module->option_explicit) ThrowError(err::kUndefinedVar);
          ThrowError(err::kTypeMismatch);
      }
      break;
    }
    case ExprKind::kMember: {
      Expr& object_expr = *t.children[0];
      Value object = Eval(frame, object_expr);
      Dispatch& d = ObjectOf(object);
      int id = object_expr.kind == ExprKind::kMe ? frame.me->FindMemberInternal(t.name)
                                                 : d.FindMember(t.shown);
      if (id == kNoMember) ThrowError(err::kNoMember);
      CollectArgs(frame, e, args);
      return d.Invoke(id, kind, args.span());
    }
    case ExprKind::kWithMember: {
      // A .member used outside any With raises error 505.
      if (frame.with_stack.empty()) ThrowError(505);
      Value object = frame.with_stack.back();
      Dispatch& d = ObjectOf(object);
      int id = d.FindMember(t.shown);
      if (id == kNoMember) ThrowError(err::kNoMember);
      CollectArgs(frame, e, args);
      return d.Invoke(id, kind, args.span());
    }
    default:
      break;
  }
  // Other callee forms are evaluated first and then given the arguments; as a statement without
  // arguments, an object runs its default method.
  Value target = Eval(frame, t);
  CollectArgs(frame, e, args);
  if (statement && ptrs.empty() && target.IsObject())
    return ObjectOf(target).Invoke(kDefaultMember, kInvokeMethod, {});
  return ApplyArgs(target, args.span());
}

Value Interpreter::NewObject(Frame& frame, const std::string& name) {
  // Script classes are searched first, so a class of the same name shadows the built-in RegExp.
  // The instance holds the module, and Initialize runs Class_Initialize before the object is
  // returned.
  auto it = frame.module->classes.find(name);
  if (it != frame.module->classes.end()) {
    auto inst =
        std::make_shared<ClassInstance>(*this, frame.module->shared_from_this(), *it->second);
    inst->Initialize();
    return Value::Object(std::move(inst));
  }
  if (name == "regexp") return Value::Object(CreateBuiltinObject("vbscript.regexp"));
  ThrowError(err::kClassNotDefined);
}

Value Interpreter::Eval(Frame& frame, Expr& e) {
  switch (e.kind) {
    case ExprKind::kLiteral:
      return e.literal;
    case ExprKind::kIdent: {
      Resolved r = Resolve(frame, e);
      // A procedure name alone calls it with no arguments; a builtin alone is allowed only if it
      // needs none; an unknown name reads as Empty unless Option Explicit is on.
      switch (r.kind) {
        case Resolved::kVar:
          return *r.var;
        case Resolved::kProc: {
          return CallProc(*frame.module, *r.proc, nullptr, {});
        }
        case Resolved::kClassMember:
          return frame.me->Invoke(r.member, kInvokeGet | kInvokeMethod, {});
        case Resolved::kHostMember:
          return r.host->Invoke(r.member, kInvokeGet | kInvokeMethod, {});
        case Resolved::kBuiltin:
          if (r.builtin->min_args > 0) ThrowError(err::kWrongArgs);
          return r.builtin->fn(*this, frame, {});
        case Resolved::kNone:
          if (frame.module->option_explicit) ThrowError(err::kUndefinedVar);
          return Value();
      }
      return Value();
    }
    case ExprKind::kMember:
      return EvalMember(frame, e, {});
    case ExprKind::kWithMember: {
      if (frame.with_stack.empty()) ThrowError(505);
      Value object = frame.with_stack.back();
      Dispatch& d = ObjectOf(object);
      int id = d.FindMember(e.shown);
      if (id == kNoMember) ThrowError(err::kNoMember);
      return d.Invoke(id, kInvokeGet | kInvokeMethod, {});
    }
    case ExprKind::kCall:
      return EvalCall(frame, e, false);
    case ExprKind::kUnary: {
      Value v = Eval(frame, *e.children[0]);
      // Negation works on an object's default value; Not is passed the value unchanged.
      if (e.op == Op::kNeg) return OpNeg(v.IsObject() ? v.Deref() : v);
      return OpNot(v);
    }
    case ExprKind::kBinary:
      return EvalBinary(frame, e);
    case ExprKind::kNew:
      return NewObject(frame, e.name);
    case ExprKind::kMe:
      if (!frame.me) ThrowError(505);
      // Needs the instance to be owned by a shared_ptr, as NewObject makes it.
      return Value::Object(frame.me->shared_from_this());
    case ExprKind::kParen: {
      Value v = Eval(frame, *e.children[0]);
      return v;
    }
  }
  return Value();
}

Value Interpreter::EvalBinary(Frame& frame, Expr& e) {
  // Deeply nested expressions recurse on the native stack, so the stack is checked for them.
  if (e.depth > 64) CheckStack();
  // Both operands are always evaluated; And and Or do not short-circuit.
  Value a = Eval(frame, *e.children[0]);
  Value b = Eval(frame, *e.children[1]);
  // Is compares object identity without reading default values.
  if (e.op == Op::kIs) {
    if (!a.IsObject() || !b.IsObject()) ThrowError(err::kObjectRequired);
    return Value::Boolean(a.object() == b.object());
  }
  if (a.IsObject()) a = a.Deref();
  if (b.IsObject()) b = b.Deref();
  // Whole numbers of the common subtypes skip the general coercion rules.
  VarType ta = a.type(), tb = b.type();
  // For two Integer or Long operands, int64_t arithmetic cannot overflow (a product is below
  // 2^62). The result is an Integer when both operands are Integer and it fits, then a Long if it
  // fits, else a Double: 30000 + 30000 as Integers gives the Long 60000.
  if ((ta == VarType::kInteger || ta == VarType::kLong) &&
      (tb == VarType::kInteger || tb == VarType::kLong)) {
    int64_t x = a.int_value(), y = b.int_value();
    bool narrow = ta == VarType::kInteger && tb == VarType::kInteger;
    auto whole = [narrow](int64_t r) {
      if (narrow && r >= -32768 && r <= 32767) return Value::Integer(static_cast<int16_t>(r));
      if (r >= INT32_MIN && r <= INT32_MAX) return Value::Long(static_cast<int32_t>(r));
      return Value::Double(static_cast<double>(r));
    };
    switch (e.op) {
      case Op::kAdd:
        return whole(x + y);
      case Op::kSub:
        return whole(x - y);
      case Op::kMul:
        return whole(x * y);
      case Op::kMod:
        if (y != 0) return whole(x % y);
        break;
      case Op::kIntDiv:
        if (y != 0) return whole(x / y);
        break;
      case Op::kEq:
        return Value::Boolean(x == y);
      case Op::kNe:
        return Value::Boolean(x != y);
      case Op::kLt:
        return Value::Boolean(x < y);
      case Op::kGt:
        return Value::Boolean(x > y);
      case Op::kLe:
        return Value::Boolean(x <= y);
      case Op::kGe:
        return Value::Boolean(x >= y);
      default:
        break;
    }
  }
  switch (e.op) {
    case Op::kAdd:
      return OpAdd(a, b);
    case Op::kSub:
      return OpSub(a, b);
    case Op::kMul:
      return OpMul(a, b);
    case Op::kDiv:
      return OpDiv(a, b);
    case Op::kIntDiv:
      return OpIntDiv(a, b);
    case Op::kMod:
      return OpMod(a, b);
    case Op::kPow:
      return OpPow(a, b);
    case Op::kConcat:
      return OpConcat(a, b);
    case Op::kAnd:
      return OpAnd(a, b);
    case Op::kOr:
      return OpOr(a, b);
    case Op::kXor:
      return OpXor(a, b);
    case Op::kEqv:
      return OpEqv(a, b);
    case Op::kImp:
      return OpImp(a, b);
    default: {
      int c = Compare(a, b);
      // A comparison involving Null gives Null, which If treats as false.
      if (c == 2) return Value::Null();
      switch (e.op) {
        case Op::kEq:
          return Value::Boolean(c == 0);
        case Op::kNe:
          return Value::Boolean(c != 0);
        case Op::kLt:
          return Value::Boolean(c < 0);
        case Op::kGt:
          return Value::Boolean(c > 0);
        case Op::kLe:
          return Value::Boolean(c <= 0);
        case Op::kGe:
          return Value::Boolean(c >= 0);
        default:
          break;
      }
    }
  }
  return Value();
}

// ---- assignment ----

void Interpreter::AssignTo(Value& slot, Value value, bool is_set) {
  // Let replaces an object with its default value and clones arrays, so two variables never share
  // one array; assigning over a fixed or locked array fails. Set stores the value as is.
  if (!is_set) {
    if (value.IsObject()) value = value.Deref();
    if (value.IsArray()) value = Value::FromArray(value.array()->Clone());
    if (slot.IsArray() && (slot.array()->fixed || slot.array()->locks))
      ThrowError(err::kArrayLocked);
  }
  slot = std::move(value);
}

void Interpreter::Assign(Frame& frame, Expr& target, Value value, bool is_set) {
  // The value is passed as the last argument of a property Let or Set, matching Invoke's use of
  // args.back().
  int kind = is_set ? kInvokeSet : kInvokeLet;
  switch (target.kind) {
    case ExprKind::kIdent: {
      Resolved r = Resolve(frame, target);
      switch (r.kind) {
        case Resolved::kVar:
          if (r.is_const) ThrowError(err::kIllegalAssign);
          AssignTo(*r.var, std::move(value), is_set);
          return;
        case Resolved::kClassMember: {
          Value* args[] = {&value};
          frame.me->Invoke(r.member, kind, args);
          return;
        }
        case Resolved::kHostMember: {
          Value* args[] = {&value};
          r.host->Invoke(r.member, kind, args);
          return;
        }
        case Resolved::kNone:
          // An unknown name is declared implicitly; CreateVariable enforces Option Explicit.
          AssignTo(*CreateVariable(frame, target), std::move(value), is_set);
          return;
        default:
          // Procedures and builtins cannot be assigned to.
          ThrowError(err::kIllegalAssign);
      }
    }
    case ExprKind::kMember:
    case ExprKind::kWithMember: {
      Value object;
      bool internal = false;
      if (target.kind == ExprKind::kMember) {
        object = Eval(frame, *target.children[0]);
        internal = target.children[0]->kind == ExprKind::kMe;
      } else {
        if (frame.with_stack.empty()) ThrowError(505);
        object = frame.with_stack.back();
      }
      Dispatch& d = ObjectOf(object);
      int id = internal ? frame.me->FindMemberInternal(target.name) : d.FindMember(target.shown);
      if (id == kNoMember) ThrowError(err::kNoMember);
      Value* args[] = {&value};
      d.Invoke(id, kind, args);
      return;
    }
    // name(args) = v writes an array element, calls an object's default member with the index
    // arguments, or sets a class or host property that takes arguments.
    case ExprKind::kCall: {
      Expr& t = *target.children[0];
      CallArgs args;
      auto& ptrs = args.ptrs;
      if (t.kind == ExprKind::kIdent) {
        Resolved r = Resolve(frame, t);
        if (r.kind == Resolved::kVar) {
          CollectArgs(frame, target, args);
          if (r.var->IsArray()) {
            AssignTo(Element(*r.var->array(), args.span()), std::move(value), is_set);
            return;
          }
          if (r.var->IsObject()) {
            ptrs.push_back(&value);
            ObjectOf(*r.var).Invoke(kDefaultMember, kind, args.span());
            return;
          }
          ThrowError(err::kTypeMismatch);
        }
        if (r.kind == Resolved::kClassMember || r.kind == Resolved::kHostMember) {
          CollectArgs(frame, target, args);
          ptrs.push_back(&value);
          if (r.kind == Resolved::kClassMember) {
            frame.me->Invoke(r.member, kind, args.span());
          } else {
            r.host->Invoke(r.member, kind, args.span());
          }
          return;
        }
        if (r.kind == Resolved::kNone && frame.module->option_explicit)
          ThrowError(err::kUndefinedVar);
        ThrowError(r.kind == Resolved::kNone ? err::kTypeMismatch : err::kIllegalAssign);
      }
      if (t.kind == ExprKind::kMember || t.kind == ExprKind::kWithMember) {
        Value object;
        bool internal = false;
        if (t.kind == ExprKind::kMember) {
          object = Eval(frame, *t.children[0]);
          internal = t.children[0]->kind == ExprKind::kMe;
        } else {
          if (frame.with_stack.empty()) ThrowError(505);
          object = frame.with_stack.back();
        }
        Dispatch& d = ObjectOf(object);
        int id = internal ? frame.me->FindMemberInternal(t.name) : d.FindMember(t.shown);
        if (id == kNoMember) ThrowError(err::kNoMember);
        CollectArgs(frame, target, args);
        ptrs.push_back(&value);
        d.Invoke(id, kind, args.span());
        return;
      }
      // Any other callee form is evaluated and its default member is assigned with the arguments.
      Value object = Eval(frame, t);
      CollectArgs(frame, target, args);
      ptrs.push_back(&value);
      ObjectOf(object).Invoke(kDefaultMember, kind, args.span());
      return;
    }
    default:
      ThrowError(err::kIllegalAssign);
  }
}

}  // namespace tessamon::vbscript
