// A ready-made Dispatch for host objects: members registered as C++ callables.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vbscript/value.h"

namespace tessamon::vbscript {

class HostObject : public Dispatch {
 public:
  // Called for a method call or a property read. Arguments may be written (ByRef).
  using Getter = std::function<Value(Args)>;
  // Called for a property assignment; the last argument is the value assigned.
  using Setter = std::function<void(Args)>;

  explicit HostObject(std::string class_name) : class_name_(std::move(class_name)) {}

  // A method or read-only property.
  void AddMethod(std::string name, Getter call);
  // A property; `let` handles both Let and Set assignments. An empty setter makes it read-only.
  void AddProperty(std::string name, Getter get, Setter let);
  // Makes a registered member the default one (what `obj` or `obj(args)` means).
  void SetDefault(std::string_view name);

  std::string ClassName() const override { return class_name_; }
  int FindMember(std::string_view name) override;
  Value Invoke(int id, int kind, Args args) override;
  std::vector<std::string> MemberNames() const override;

 private:
  struct Member {
    std::string name;
    Getter get;
    Setter let;
  };
  std::string class_name_;
  std::vector<Member> members_;  // id = index + 1
  int default_id_ = kNoMember;
};

// A built-in object as CreateObject makes it ("Scripting.Dictionary", "VBScript.RegExp"), for
// hosts that hand such objects to scripts; nullptr for other names.
std::shared_ptr<Dispatch> NewBuiltinObject(std::string_view progid);

// Argument helpers for host members: the value (object defaults resolved), or Empty when absent.
inline Value ArgValue(Args args, size_t index) {
  return index < args.size() ? args[index]->Deref() : Value();
}

}  // namespace tessamon::vbscript
