// Variants, arrays, host objects and script errors of the VBScript engine.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessamon::vbscript {

// Subtype codes as VarType() reports them.
enum class VarType : uint16_t {
  kEmpty = 0,
  kNull = 1,
  kInteger = 2,
  kLong = 3,
  kSingle = 4,
  kDouble = 5,
  kCurrency = 6,
  kDate = 7,
  kString = 8,
  kObject = 9,
  kError = 10,
  kBoolean = 11,
  kVariant = 12,
  kByte = 17,
  kArray = 0x2000,
};

class Dispatch;
struct Array;

// A VBScript variant. Scalars live in the union; Currency is held as an integer scaled by 10000.
// Strings, objects and arrays live in a shared, reference-counted part, so copies are cheap;
// strings are copied on write. Arrays are values in VBScript: the interpreter clones them where
// the language copies (assignment, ByVal).
class Value {
 public:
  Value() : i_(0) {}
  Value(const Value& other) : type_(other.type_), i_(other.i_), heap_(other.heap_) {
    if (heap_) ++heap_->refs;
  }
  Value(Value&& other) noexcept : type_(other.type_), i_(other.i_), heap_(other.heap_) {
    other.heap_ = nullptr;
    other.type_ = VarType::kEmpty;
  }
  Value& operator=(const Value& other) {
    if (other.heap_) ++other.heap_->refs;
    Release();
    type_ = other.type_;
    i_ = other.i_;
    heap_ = other.heap_;
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      Release();
      type_ = other.type_;
      i_ = other.i_;
      heap_ = other.heap_;
      other.heap_ = nullptr;
      other.type_ = VarType::kEmpty;
    }
    return *this;
  }
  ~Value() { Release(); }

  static Value Null();
  static Value Boolean(bool b);
  static Value Byte(uint8_t b);
  static Value Integer(int16_t i);
  static Value Long(int32_t l);
  static Value Single(float f);
  static Value Double(double d);
  static Value CurrencyScaled(int64_t scaled);
  static Value Date(double serial);
  static Value String(std::string s);
  static Value Object(std::shared_ptr<Dispatch> obj);  // null pointer: Nothing
  static Value Nothing() { return Object(nullptr); }
  static Value ErrorCode(int32_t code);
  static Value FromArray(std::shared_ptr<Array> arr);
  // Whole numbers become Integer or Long when they fit, else Double.
  static Value Number(int64_t n);

  VarType type() const { return type_; }
  bool IsEmpty() const { return type_ == VarType::kEmpty; }
  bool IsNull() const { return type_ == VarType::kNull; }
  bool IsString() const { return type_ == VarType::kString; }
  bool IsObject() const { return type_ == VarType::kObject; }
  bool IsArray() const { return type_ == VarType::kArray; }
  bool IsNumeric() const;  // numeric subtype, Boolean, Date or Empty

  // Raw access for the matching subtype.
  int64_t int_value() const { return i_; }
  double double_value() const { return d_; }
  const std::string& string_value() const;
  // The string for changing in place (a String value only); unshared first.
  std::string& string_ref();
  const std::shared_ptr<Dispatch>& object() const;
  const std::shared_ptr<Array>& array() const;
  // Identifies the shared part: equal for copies of the same string, object or array.
  const void* identity() const { return heap_; }

  // Coercions with VBScript's rules; they throw ScriptError (13 Type mismatch, 6 Overflow, 94
  // Invalid use of Null) where VBScript does.
  std::string ToString() const;  // CStr
  double ToDouble() const;       // CDbl
  int32_t ToLong() const;        // CLng (rounds half to even)
  int16_t ToInteger() const;     // CInt
  bool ToBoolean() const;        // CBool
  double ToDate() const;         // CDate, as a serial
  // The value itself, or the default property of an object (Let semantics).
  Value Deref() const;

  struct Heap {
    virtual ~Heap() = default;
    int refs = 1;
  };

 private:
  void Release() {
    if (heap_ && --heap_->refs == 0) DestroyHeap(heap_);
    heap_ = nullptr;
  }
  // Frees a shared part. Parts freed while another is being freed wait in a list, so a long
  // chain of objects or nested arrays is freed in a loop rather than by deep recursion.
  static void DestroyHeap(Heap* heap);

  VarType type_ = VarType::kEmpty;
  union {
    int64_t i_;
    double d_;
  };
  Heap* heap_ = nullptr;
};

struct ArrayBound {
  int32_t lower = 0;
  int32_t count = 0;
};

// A SAFEARRAY-like array: the first subscript varies fastest.
struct Array {
  std::vector<ArrayBound> bounds;
  std::vector<Value> data;
  bool fixed = false;  // declared with Dim a(n): cannot be ReDim'ed or erased
  int locks = 0;       // held while For Each walks it

  // Index of an element, or throws 9 "Subscript out of range".
  size_t Offset(std::span<const int32_t> subscripts) const;
  std::shared_ptr<Array> Clone() const { return std::make_shared<Array>(*this); }
};

// The calling convention for object members. Arguments point at the caller's variables when
// passed by reference, or at temporaries; a member may write through them.
using Args = std::span<Value* const>;

enum InvokeKind : int {
  kInvokeMethod = 1,
  kInvokeGet = 2,
  kInvokeLet = 4,
  kInvokeSet = 8,
};

inline constexpr int kNoMember = -1;
inline constexpr int kDefaultMember = 0;

// The one dispatch interface for objects seen by scripts: script classes, built-in objects and
// the host's objects. For kInvokeLet/kInvokeSet the assigned value is the last argument.
class Dispatch : public std::enable_shared_from_this<Dispatch> {
 public:
  virtual ~Dispatch() = default;
  // What TypeName() reports.
  virtual std::string ClassName() const = 0;
  // The id of a member (case-insensitive), or kNoMember. Id 0 is the default member.
  virtual int FindMember(std::string_view name) = 0;
  // Calls or reads (kInvokeMethod | kInvokeGet), or assigns a member. Throws ScriptError.
  virtual Value Invoke(int id, int kind, Args args) = 0;
  // The items For Each walks; false when the object is not a collection.
  virtual bool Enumerate(std::vector<Value>& items) {
    (void)items;
    return false;
  }
  // Names of members made visible as globals by Engine::AddObject(..., add_members = true).
  virtual std::vector<std::string> MemberNames() const { return {}; }
};

// A VBScript error, run-time or compile-time.
struct ScriptError {
  int32_t number = 0;
  std::string description;
  std::string source;
  int line = 0;    // 1-based, 0 when unknown
  int column = 0;  // 1-based, 0 when unknown
  bool compile = false;
};

// Throws ScriptError with VBScript's description for the number.
[[noreturn]] void ThrowError(int32_t number);
[[noreturn]] void ThrowError(int32_t number, std::string description);
// VBScript's description of an error number, empty when unknown.
std::string ErrorDescription(int32_t number);

// Frequently used error numbers.
namespace err {
inline constexpr int32_t kInvalidCall = 5;
inline constexpr int32_t kOverflow = 6;
inline constexpr int32_t kOutOfMemory = 7;
inline constexpr int32_t kSubscript = 9;
inline constexpr int32_t kArrayLocked = 10;
inline constexpr int32_t kDivisionByZero = 11;
inline constexpr int32_t kTypeMismatch = 13;
inline constexpr int32_t kOutOfStack = 28;
inline constexpr int32_t kUndefinedProc = 35;
inline constexpr int32_t kPermissionDenied = 70;
inline constexpr int32_t kObjectNotSet = 91;
inline constexpr int32_t kInvalidNull = 94;
inline constexpr int32_t kObjectRequired = 424;
inline constexpr int32_t kCannotCreate = 429;
inline constexpr int32_t kNoMember = 438;
inline constexpr int32_t kArgNotOptional = 449;
inline constexpr int32_t kWrongArgs = 450;
inline constexpr int32_t kNotCollection = 451;
inline constexpr int32_t kKeyExists = 457;
inline constexpr int32_t kUndefinedVar = 500;
inline constexpr int32_t kIllegalAssign = 501;
inline constexpr int32_t kClassNotDefined = 506;
inline constexpr int32_t kRegexSyntax = 5017;
inline constexpr int32_t kElementNotFound = 32811;
inline constexpr int32_t kSyntax = 1002;
// Not a VBScript number: the host's limit on a call's running time.
inline constexpr int32_t kTimeout = 0x7A00;
}  // namespace err

}  // namespace tessamon::vbscript
