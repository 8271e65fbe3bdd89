/*
 * Hosts the script engine: host objects expose named members through callbacks, and the engine
 * owns the named modules and one interpreter. Every module entry point runs through
 * Engine::Guarded. Guarded counts nested calls, turns script failures into the engine's error
 * record and returns success. Modules and interpreters replaced while a call is in progress are
 * parked in Retired. They are cleared only when the outermost call ends, so code still running on
 * them keeps valid objects.
 */
#include "vbscript/engine.h"

#include <new>
#include <stdexcept>

#include "internal.h"
#include "interpreter.h"

namespace tessamon::vbscript {

// ---- HostObject ----

void HostObject::AddMethod(std::string name, Getter call) {
  // A method has no setter, so assigning to it fails in Invoke with kWrongArgs.
  members_.push_back(Member{std::move(name), std::move(call), nullptr});
}

void HostObject::AddProperty(std::string name, Getter get, Setter let) {
  members_.push_back(Member{std::move(name), std::move(get), std::move(let)});
}

void HostObject::SetDefault(std::string_view name) { default_id_ = FindMember(name); }

// Member ids are 1-based positions in insertion order. With duplicate names, the first match wins.
int HostObject::FindMember(std::string_view name) {
  for (size_t i = 0; i < members_.size(); ++i) {
    if (EqualsNoCase(members_[i].name, name)) return static_cast<int>(i) + 1;
  }
  return kNoMember;
}

Value HostObject::Invoke(int id, int kind, Args args) {
  // kDefaultMember redirects to the id stored by SetDefault; an unset or unknown default fails the
  // range check below.
  if (id == kDefaultMember) id = default_id_;
  if (id < 1 || id > static_cast<int>(members_.size())) ThrowError(err::kNoMember);
  Member& m = members_[id - 1];
  // Let or Set calls go to the setter and return an empty Value; every other kind calls the
  // getter.
  if (kind & (kInvokeLet | kInvokeSet)) {
    if (!m.let) ThrowError(err::kWrongArgs);
    m.let(args);
    return {};
  }
  if (!m.get) ThrowError(err::kNoMember);
  return m.get(args);
}

std::vector<std::string> HostObject::MemberNames() const {
  std::vector<std::string> names;
  for (const Member& m : members_) names.push_back(m.name);
  return names;
}

// ---- Engine ----

struct Engine::Retired {
  // Holds replaced modules and interpreters alive until no Guarded call is running.
  std::vector<std::unique_ptr<Module>> modules;
  std::vector<std::unique_ptr<Interpreter>> interpreters;
};

Engine::Engine()
    : retired_(std::make_unique<Retired>()), interpreter_(std::make_unique<Interpreter>(*this)) {}

Engine::~Engine() {
  // Clears module state before dropping the modules. That state is shared and may be held by
  // copies taken in Module's entry points.
  for (auto& m : modules_) m->state_->Clear();
  modules_.clear();
  interpreter_.reset();
}

// Accepts only "VBScript", compared case-insensitively, and changes nothing.
bool Engine::SetLanguage(std::string_view language) { return EqualsNoCase(language, "VBScript"); }

void Engine::Retire(std::unique_ptr<Module> module) {
  // A module replaced during a call is parked; otherwise its state is cleared at once.
  if (active_calls_ > 0) {
    retired_->modules.push_back(std::move(module));
  } else {
    module->state_->Clear();
  }
}

void Engine::Reset() {
  error_.Clear();
  for (auto& m : modules_) Retire(std::move(m));
  modules_.clear();
  // The running interpreter is kept alive if a call is active, since Guarded still holds a
  // reference to it.
  if (active_calls_ > 0) {
    retired_->interpreters.push_back(std::move(interpreter_));
  } else {
    interpreter_.reset();
  }
  // Host objects were registered on the old interpreter, so they must be added again after Reset.
  interpreter_ = std::make_unique<Interpreter>(*this);
}

void Engine::AddObject(std::string_view name, std::shared_ptr<Dispatch> object, bool add_members) {
  interpreter_->AddHostObject(std::string(name), std::move(object), add_members);
}

Module& Engine::AddModule(std::string_view name) {
  for (auto it = modules_.begin(); it != modules_.end(); ++it) {
    // A same-named module, compared case-insensitively, is retired and replaced. The returned
    // reference stays valid until that module is itself replaced or the engine is reset.
    if (EqualsNoCase((*it)->name(), name)) {
      Retire(std::move(*it));
      modules_.erase(it);
      break;
    }
  }
  modules_.push_back(std::unique_ptr<Module>(new Module(*this, std::string(name))));
  return *modules_.back();
}

Module* Engine::FindModule(std::string_view name) {
  for (auto& m : modules_) {
    if (EqualsNoCase(m->name(), name)) return m.get();
  }
  return nullptr;
}

bool Engine::Guarded(const std::function<void(Interpreter&)>& call) {
  // Binds the interpreter before the call, so a Reset during the call still ends the call on the
  // interpreter that began it.
  Interpreter& interp = *interpreter_;
  ++active_calls_;
  interp.BeginCall();
  bool ok = false;
  ScriptError failure;
  try {
    call(interp);
    ok = true;
  } catch (const ScriptError& e) {
    failure = e;
  } catch (const TimeoutSignal&) {
    failure.number = err::kTimeout;
    failure.description = ErrorDescription(err::kTimeout);
  } catch (const std::bad_alloc&) {
    failure.number = err::kOutOfMemory;
    failure.description = ErrorDescription(err::kOutOfMemory);
  } catch (const std::length_error&) {
    failure.number = err::kOutOfMemory;
    failure.description = ErrorDescription(err::kOutOfMemory);
  } catch (const std::exception&) {
    failure.number = 440;
    failure.description = ErrorDescription(440);
  } catch (...) {
    // A host's own exception passes through the script to the host.
    interp.EndCall();
    --active_calls_;
    throw;
  }
  interp.EndCall();
  if (!ok) {
    error_.number = failure.number;
    error_.description = failure.description;
    // If the error has no source of its own, the source is chosen by whether it is a compile or
    // runtime error.
    error_.source = !failure.source.empty() ? failure.source
                    : failure.compile       ? "Microsoft VBScript compilation error"
                                            : "Microsoft VBScript runtime error";
    error_.line = failure.line;
    error_.column = failure.column;
    error_.compile = failure.compile;
  }
  // Only the outermost call empties Retired. Parked modules are cleared, and all parked objects
  // are destroyed when the local goes out of scope.
  if (--active_calls_ == 0) {
    Retired retired = std::move(*retired_);
    *retired_ = Retired{};
    for (auto& m : retired.modules) m->state_->Clear();
  }
  return ok;
}

// ---- Module ----

Module::Module(Engine& engine, std::string name)
    : engine_(engine), name_(std::move(name)), state_(std::make_shared<ModuleState>()) {
  state_->name = name_;
}

bool Module::AddCode(std::string_view text) {
  auto state = state_;  // the module may be replaced while its code runs
  return engine_.Guarded([&](Interpreter& interp) { interp.AddCode(*state, text); });
}

std::vector<ProcedureInfo> Module::Procedures() const {
  std::vector<ProcedureInfo> out;
  // Lists procedures in their recorded order with parameter count and whether each is a Function.
  for (const ProcDef* p : state_->proc_order) {
    out.push_back(ProcedureInfo{p->shown, static_cast<int>(p->params.size()),
                                p->kind == ProcKind::kFunction});
  }
  return out;
}

Value Module::Run(std::string_view procedure, std::vector<Value> arguments) {
  auto state = state_;
  Value result;
  bool ok = engine_.Guarded(
      [&](Interpreter& interp) { result = interp.RunProcedure(*state, procedure, arguments); });
  // On failure the caller gets an empty Value; the details are in the engine's error record.
  if (!ok) return {};
  return result;
}

Value Module::Eval(std::string_view expression) {
  auto state = state_;
  Value result;
  bool ok =
      engine_.Guarded([&](Interpreter& interp) { result = interp.EvalText(*state, expression); });
  if (!ok) return {};
  return result;
}

}  // namespace tessamon::vbscript
