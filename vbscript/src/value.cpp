/*
 * Provides the shared helpers of the VBScript engine: ASCII case handling and trimming, error
 * numbers mapped to messages and thrown as ScriptError, and parsing and rounding of numbers. Value
 * holds small scalars inline in i_ or d_, and keeps strings, objects and arrays in
 * reference-counted Heap blocks whose deletion goes through DestroyHeap. The To* conversions
 * switch on the variant type. An object is first reduced through Deref to its default member, and
 * numeric text is read by ParseNumber. Array::Offset flattens subscripts, and TypeNameOf gives the
 * names of the variant types.
 */
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "internal.h"

namespace tessamon::vbscript {

// ---- text ----

std::string Lower(std::string_view s) {
  // Only ASCII A-Z changes; other bytes, including those above 127, are copied unchanged. Upper
  // mirrors this.
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Strings of different lengths are never equal, and only ASCII letters compare without regard to
// case.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Only space, tab, CR and LF are trimmed. The result is a view into `s` and must not outlive it.
std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
    --e;
  return s.substr(b, e - b);
}

// ---- errors ----

std::string ErrorDescription(int32_t number) {
  // The table is built once on first use. Unknown numbers give an empty description.
  static const std::unordered_map<int32_t, const char*> kMessages = {
      {5, "Invalid procedure call or argument"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {9, "Subscript out of range"},
      {10, "This array is fixed or temporarily locked"},
      {11, "Division by zero"},
      {13, "Type mismatch"},
      {14, "Out of string space"},
      {17, "Can't perform requested operation"},
      {28, "Out of stack space"},
      {35, "Sub or Function not defined"},
      {48, "Error in loading DLL"},
      {51, "Internal error"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {54, "Bad file mode"},
      {55, "File already open"},
      {57, "Device I/O error"},
      {58, "File already exists"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {74, "Can't rename with different drive"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {91, "Object variable not set"},
      {92, "For loop not initialized"},
      {93, "Invalid pattern string"},
      {94, "Invalid use of Null"},
      {322, "Can't create necessary temporary file"},
      {424, "Object required"},
      {429, "ActiveX component can't create object"},
      {430, "Class doesn't support Automation"},
      {432, "File name or class name not found during Automation operation"},
      {438, "Object doesn't support this property or method"},
      {440, "Automation error"},
      {445, "Object doesn't support this action"},
      {446, "Object doesn't support named arguments"},
      {447, "Object doesn't support current locale setting"},
      {448, "Named argument not found"},
      {449, "Argument not optional"},
      {450, "Wrong number of arguments or invalid property assignment"},
      {451, "Object not a collection"},
      {453, "Specified DLL function not found"},
      {457, "This key is already associated with an element of this collection"},
      {458, "Variable uses an Automation type not supported in VBScript"},
      {462, "The remote server machine does not exist or is unavailable"},
      {481, "Invalid picture"},
      {500, "Variable is undefined"},
      {501, "Illegal assignment"},
      {502, "Object not safe for scripting"},
      {503, "Object not safe for initializing"},
      {504, "Object not safe for creating"},
      {505, "Invalid or unqualified reference"},
      {506, "Class not defined"},
      {507, "An exception occurred"},
      {1001, "Out of memory"},
      {1002, "Syntax error"},
      {1003, "Expected ':'"},
      {1005, "Expected '('"},
      {1006, "Expected ')'"},
      {1007, "Expected ']'"},
      {1010, "Expected identifier"},
      {1011, "Expected '='"},
      {1012, "Expected 'If'"},
      {1013, "Expected 'To'"},
      {1014, "Expected 'End'"},
      {1015, "Expected 'Function'"},
      {1016, "Expected 'Sub'"},
      {1017, "Expected 'Then'"},
      {1018, "Expected 'Wend'"},
      {1019, "Expected 'Loop'"},
      {1020, "Expected 'Next'"},
      {1021, "Expected 'Case'"},
      {1022, "Expected 'Select'"},
      {1023, "Expected expression"},
      {1024, "Expected statement"},
      {1025, "Expected end of statement"},
      {1026, "Expected integer constant"},
      {1027, "Expected 'While' or 'Until'"},
      {1028, "Expected 'While', 'Until' or end of statement"},
      {1029, "Expected 'With'"},
      {1030, "Identifier too long"},
      {1031, "Invalid number"},
      {1032, "Invalid character"},
      {1033, "Unterminated string constant"},
      {1034, "Unterminated comment"},
      {1037, "Invalid use of 'Me' keyword"},
      {1038, "'loop' without 'do'"},
      {1039, "Invalid 'exit' statement"},
      {1040, "Invalid 'for' loop control variable"},
      {1041, "Name redefined"},
      {1042, "Must be first statement on the line"},
      {1043, "Cannot assign to non-ByVal argument"},
      {1044, "Cannot use parentheses when calling a Sub"},
      {1045, "Expected literal constant"},
      {1046, "Expected 'In'"},
      {1047, "Expected 'Class'"},
      {1048, "Must be defined inside a Class"},
      {1049, "Expected Let or Set or Get in property declaration"},
      {1050, "Expected 'Property'"},
      {1051, "Number of arguments must be consistent across properties specification"},
      {1052, "Cannot have multiple default property/method in a Class"},
      {1053, "Class initialize or terminate do not have arguments"},
      {1054, "Property set or let must have at least one argument"},
      {1055, "Unexpected 'Next'"},
      {1056, "'Default' can be specified only on 'Property' or 'Function' or 'Sub'"},
      {1057, "'Default' specification must also specify 'Public'"},
      {1058, "'Default' specification can only be on Property Get"},
      {5016, "Regular Expression object expected"},
      {5017, "Syntax error in regular expression"},
      {5018, "Unexpected quantifier"},
      {5019, "Expected ']' in regular expression"},
      {5020, "Expected ')' in regular expression"},
      {5021, "Invalid range in character set"},
      {32811, "Element not found"},
      {err::kTimeout, "Script timed out"},
  };
  auto it = kMessages.find(number);
  return it == kMessages.end() ? std::string() : std::string(it->second);
}

void ThrowError(int32_t number) {
  ScriptError e;
  e.number = number;
  e.description = ErrorDescription(number);
  // Numbers 1001 through 1058 are marked as compile errors.
  e.compile = number >= 1001 && number <= 1058;
  throw e;
}

// The caller's description is used as given, instead of the one from the table.
void ThrowError(int32_t number, std::string description) {
  ScriptError e;
  e.number = number;
  e.description = std::move(description);
  throw e;
}

// ---- numbers in text ----

bool ParseNumber(std::string_view text, double& out) {
  // Accepts an optional sign, even with spaces after it ("- 5"), then either &H/&O integers or
  // decimal text. Commas after the first digit are skipped as group separators: "1,234.5" gives
  // 1234.5, but ",5" fails. "D" works as an exponent marker, so "1D3" gives 1000. Any trailing
  // text, or a result that is infinite, fails.
  std::string_view s = TrimBlanks(text);
  if (s.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
    while (i < s.size() && s[i] == ' ') ++i;
  }
  if (i + 1 < s.size() && s[i] == '&' &&
      (s[i + 1] == 'H' || s[i + 1] == 'h' || s[i + 1] == 'O' || s[i + 1] == 'o')) {
    bool hex = s[i + 1] == 'H' || s[i + 1] == 'h';
    i += 2;
    if (i >= s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return false;
      }
      // In octal, the digits 8 and 9 are rejected.
      if (!hex && d > 7) return false;
      v = v * (hex ? 16 : 8) + d;
      // Text above 32 bits is rejected, so at most FFFFFFFF is accepted before the sign conversion
      // below.
      if (v > 0xFFFFFFFFull) return false;
    }
    // Hex text is a 32-bit pattern: &HFFFFFFFF is -1.
    double value = v > 0x7FFFFFFF ? static_cast<double>(static_cast<int32_t>(v)) : v;
    out = negative ? -value : value;
    return true;
  }
  std::string digits;
  bool any_digit = false;
  for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ','); ++i) {
    if (s[i] == ',') {
      if (!any_digit) return false;
      continue;
    }
    any_digit = true;
    digits += s[i];
  }
  if (i < s.size() && s[i] == '.') {
    digits += '.';
    ++i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      any_digit = true;
      digits += s[i];
    }
  }
  // A lone "." or a bare sign has no digit and fails. "5." is accepted as 5.
  if (!any_digit) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
    digits += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) digits += s[i++];
    bool exp_digit = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      exp_digit = true;
      digits += s[i];
    }
    if (!exp_digit) return false;
  }
  if (i != s.size()) return false;
  double v = std::strtod(digits.c_str(), nullptr);
  if (std::isinf(v)) return false;
  out = negative ? -v : v;
  return true;
}

// Zero, including negative zero, is always "0". Otherwise precision is the number of significant
// digits: Value uses 7 for Single and 15 for Double.
std::string FormatDouble(double d, int precision) {
  if (d == 0) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*G", precision, d);
  std::string s(buf);
  // %G keeps at least two exponent digits as VBScript does, but may keep trailing zeros in the
  // mantissa of an exponent form ("1.50000E+20" does not occur with %G, which strips them).
  return s;
}

double RoundHalfEven(double d) {
  double r = std::nearbyint(d);  // the default rounding mode is to nearest, ties to even
  return r;
}

// NaN and any rounded value outside the 32-bit range throw overflow. Ties go to even, so 2.5 gives
// 2 and 3.5 gives 4.
int32_t RoundToLong(double d) {
  if (std::isnan(d)) ThrowError(err::kOverflow);
  double r = RoundHalfEven(d);
  if (r < -2147483648.0 || r > 2147483647.0) ThrowError(err::kOverflow);
  return static_cast<int32_t>(r);
}

// Currency is stored as a count of ten-thousandths, so 1.23456 scales to 12345.6 and rounds to
// 12346. NaN fails the negated range test and throws overflow, as do values just inside the int64
// limits or beyond.
int64_t CurrencyFromDouble(double d) {
  double scaled = RoundHalfEven(d * 10000.0);
  if (!(scaled >= -9.2233720368547e18 && scaled <= 9.2233720368547e18)) ThrowError(err::kOverflow);
  return static_cast<int64_t>(scaled);
}

// ---- Value ----

namespace {

// The three Heap payloads behind Value's string, object and array types. Accessors cast heap_
// according to type_.
struct StringHeap : Value::Heap {
  explicit StringHeap(std::string text) : s(std::move(text)) {}
  std::string s;
};
struct ObjectHeap : Value::Heap {
  explicit ObjectHeap(std::shared_ptr<Dispatch> o) : obj(std::move(o)) {}
  std::shared_ptr<Dispatch> obj;
};
struct ArrayHeap : Value::Heap {
  explicit ArrayHeap(std::shared_ptr<Array> a) : arr(std::move(a)) {}
  std::shared_ptr<Array> arr;
};

// These empty statics let the accessors return const references even when the type does not match.
const std::string kNoString;
const std::shared_ptr<Dispatch> kNoObject;
const std::shared_ptr<Array> kNoArray;

}  // namespace

// While a delete is in progress, any further DestroyHeap call on the same thread, such as one made
// by a nested value being released, only queues its heap. The outer call then deletes the queue in
// a loop, so deeply nested arrays are freed without recursion on the native stack.
void Value::DestroyHeap(Heap* heap) {
  static thread_local std::vector<Heap*>* pending = nullptr;
  if (pending) {
    pending->push_back(heap);
    return;
  }
  std::vector<Heap*> list;
  pending = &list;
  delete heap;
  while (!list.empty()) {
    Heap* next = list.back();
    list.pop_back();
    delete next;
  }
  pending = nullptr;
}

// A non-string value gives an empty string without converting.
const std::string& Value::string_value() const {
  return type_ == VarType::kString ? static_cast<StringHeap*>(heap_)->s : kNoString;
}

// A non-string value is first replaced by its string form, which can throw (for Null, for
// example). A string shared with other Values is copied before its mutable reference is returned,
// so writes through the reference do not change the others.
std::string& Value::string_ref() {
  if (type_ != VarType::kString) *this = String(ToString());
  if (heap_->refs > 1) {
    auto* copy = new StringHeap(static_cast<StringHeap*>(heap_)->s);
    Release();
    heap_ = copy;
  }
  return static_cast<StringHeap*>(heap_)->s;
}

const std::shared_ptr<Dispatch>& Value::object() const {
  // The Nothing object has no heap, so it also yields the empty pointer.
  return type_ == VarType::kObject && heap_ ? static_cast<ObjectHeap*>(heap_)->obj : kNoObject;
}

const std::shared_ptr<Array>& Value::array() const {
  return type_ == VarType::kArray ? static_cast<ArrayHeap*>(heap_)->arr : kNoArray;
}

Value Value::Null() {
  Value v;
  v.type_ = VarType::kNull;
  return v;
}
Value Value::Boolean(bool b) {
  Value v;
  v.type_ = VarType::kBoolean;
  // True is stored as -1, the all-bits-set value that VBScript uses.
  v.i_ = b ? -1 : 0;
  return v;
}
Value Value::Byte(uint8_t b) {
  Value v;
  v.type_ = VarType::kByte;
  v.i_ = b;
  return v;
}
Value Value::Integer(int16_t i) {
  Value v;
  v.type_ = VarType::kInteger;
  v.i_ = i;
  return v;
}
Value Value::Long(int32_t l) {
  Value v;
  v.type_ = VarType::kLong;
  v.i_ = l;
  return v;
}
Value Value::Single(float f) {
  Value v;
  v.type_ = VarType::kSingle;
  v.d_ = f;
  return v;
}
Value Value::Double(double d) {
  Value v;
  v.type_ = VarType::kDouble;
  v.d_ = d;
  return v;
}
Value Value::CurrencyScaled(int64_t scaled) {
  Value v;
  v.type_ = VarType::kCurrency;
  v.i_ = scaled;
  return v;
}
Value Value::Date(double serial) {
  Value v;
  v.type_ = VarType::kDate;
  v.d_ = serial;
  return v;
}
Value Value::String(std::string s) {
  if (s.size() > kMaxStringLength) ThrowError(err::kOutOfMemory);
  Value v;
  v.type_ = VarType::kString;
  v.heap_ = new StringHeap(std::move(s));
  return v;
}
Value Value::Object(std::shared_ptr<Dispatch> obj) {
  Value v;
  v.type_ = VarType::kObject;
  if (obj) v.heap_ = new ObjectHeap(std::move(obj));
  return v;
}
Value Value::ErrorCode(int32_t code) {
  Value v;
  v.type_ = VarType::kError;
  v.i_ = code;
  return v;
}
Value Value::FromArray(std::shared_ptr<Array> arr) {
  Value v;
  v.type_ = VarType::kArray;
  v.heap_ = new ArrayHeap(std::move(arr));
  return v;
}
// Picks the narrowest type: 100 becomes Integer, 40000 becomes Long, and 5000000000 becomes
// Double.
Value Value::Number(int64_t n) {
  if (n >= -32768 && n <= 32767) return Integer(static_cast<int16_t>(n));
  if (n >= INT32_MIN && n <= INT32_MAX) return Long(static_cast<int32_t>(n));
  return Double(static_cast<double>(n));
}

// Empty counts as numeric. Strings never do, whatever their content.
bool Value::IsNumeric() const {
  switch (type_) {
    case VarType::kEmpty:
    case VarType::kBoolean:
    case VarType::kByte:
    case VarType::kInteger:
    case VarType::kLong:
    case VarType::kSingle:
    case VarType::kDouble:
    case VarType::kCurrency:
    case VarType::kDate:
      return true;
    default:
      return false;
  }
}

// Non-objects are returned as they are. Nothing throws object-not-set, and a default member that
// yields another object throws.
Value Value::Deref() const {
  if (type_ != VarType::kObject) return *this;
  if (!heap_) ThrowError(err::kObjectNotSet);
  Value v = object()->Invoke(kDefaultMember, kInvokeGet | kInvokeMethod, {});
  if (v.type() == VarType::kObject) ThrowError(err::kNoMember);
  return v;
}

// The magnitude is taken through unsigned negation, so even the most negative value converts. The
// fraction is padded to four digits and then stripped of trailing zeros: 15000 gives "1.5", 12345
// gives "1.2345", and -5 gives "-0.0005".
static std::string CurrencyText(int64_t scaled) {
  bool negative = scaled < 0;
  uint64_t mag = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string s = std::to_string(mag / 10000);
  uint64_t frac = mag % 10000;
  if (frac) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
    std::string f(buf);
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return negative ? "-" + s : s;
}

// Null throws invalid-use-of-Null, Single and Double use 7 and 15 significant digits, an Error
// value reads like "Error 5", and objects convert through their default member.
std::string Value::ToString() const {
  switch (type_) {
    case VarType::kEmpty:
      return "";
    case VarType::kNull:
      ThrowError(err::kInvalidNull);
    case VarType::kBoolean:
      return i_ ? "True" : "False";
    case VarType::kByte:
    case VarType::kInteger:
    case VarType::kLong:
      return std::to_string(i_);
    case VarType::kSingle:
      return FormatDouble(d_, 7);
    case VarType::kDouble:
      return FormatDouble(d_, 15);
    case VarType::kCurrency:
      return CurrencyText(i_);
    case VarType::kDate:
      return FormatDate(d_);
    case VarType::kString:
      return string_value();
    case VarType::kError:
      return "Error " + std::to_string(i_);
    case VarType::kObject:
      return Deref().ToString();
    default:
      ThrowError(err::kTypeMismatch);
  }
}

// Currency is divided back out of its ten-thousandths. Strings must pass ParseNumber, or a type
// mismatch is thrown.
double Value::ToDouble() const {
  switch (type_) {
    case VarType::kEmpty:
      return 0;
    case VarType::kNull:
      ThrowError(err::kInvalidNull);
    case VarType::kBoolean:
    case VarType::kByte:
    case VarType::kInteger:
    case VarType::kLong:
      return static_cast<double>(i_);
    case VarType::kCurrency:
      return static_cast<double>(i_) / 10000.0;
    case VarType::kSingle:
    case VarType::kDouble:
    case VarType::kDate:
      return d_;
    case VarType::kString: {
      double d;
      if (ParseNumber(string_value(), d)) return d;
      ThrowError(err::kTypeMismatch);
    }
    case VarType::kObject:
      return Deref().ToDouble();
    default:
      ThrowError(err::kTypeMismatch);
  }
}

int32_t Value::ToLong() const {
  switch (type_) {
    case VarType::kBoolean:
    case VarType::kByte:
    case VarType::kInteger:
    case VarType::kLong:
      return static_cast<int32_t>(i_);
    default:
      return RoundToLong(ToDouble());
  }
}

// A value outside -32768..32767 throws overflow after the Long conversion.
int16_t Value::ToInteger() const {
  int32_t l = ToLong();
  if (l < -32768 || l > 32767) ThrowError(err::kOverflow);
  return static_cast<int16_t>(l);
}

bool Value::ToBoolean() const {
  switch (type_) {
    case VarType::kString: {
      std::string_view t = TrimBlanks(string_value());
      if (EqualsNoCase(t, "true")) return true;
      if (EqualsNoCase(t, "false")) return false;
      double d;
      if (ParseNumber(string_value(), d)) return d != 0;
      ThrowError(err::kTypeMismatch);
    }
    case VarType::kObject:
      return Deref().ToBoolean();
    default:
      return ToDouble() != 0;
  }
}

// A string is tried as a date first and then as a plain number.
double Value::ToDate() const {
  switch (type_) {
    case VarType::kString: {
      double d;
      if (ParseDate(string_value(), d)) return d;
      if (ParseNumber(string_value(), d)) return d;
      ThrowError(err::kTypeMismatch);
    }
    case VarType::kObject:
      return Deref().ToDate();
    default: {
      double d = ToDouble();
      // Valid dates run from 1/1/100 to 12/31/9999.
      if (d < -657434.0 || d >= 2958466.0) ThrowError(err::kOverflow);
      return d;
    }
  }
}

// The first subscript varies fastest. With bounds counting 3 and 4 and subscripts (1, 2), the
// offset is 1 + 2 * 3 = 7. A wrong number of subscripts, or any subscript outside its bounds,
// throws subscript out of range.
size_t Array::Offset(std::span<const int32_t> subscripts) const {
  if (subscripts.size() != bounds.size()) ThrowError(err::kSubscript);
  size_t offset = 0, stride = 1;
  for (size_t i = 0; i < bounds.size(); ++i) {
    int64_t k = static_cast<int64_t>(subscripts[i]) - bounds[i].lower;
    if (k < 0 || k >= bounds[i].count) ThrowError(err::kSubscript);
    offset += static_cast<size_t>(k) * stride;
    stride *= static_cast<size_t>(bounds[i].count);
  }
  return offset;
}

std::string TypeNameOf(const Value& v) {
  switch (v.type()) {
    case VarType::kEmpty:
      return "Empty";
    case VarType::kNull:
      return "Null";
    case VarType::kBoolean:
      return "Boolean";
    case VarType::kByte:
      return "Byte";
    case VarType::kInteger:
      return "Integer";
    case VarType::kLong:
      return "Long";
    case VarType::kSingle:
      return "Single";
    case VarType::kDouble:
      return "Double";
    case VarType::kCurrency:
      return "Currency";
    case VarType::kDate:
      return "Date";
    case VarType::kString:
      return "String";
    case VarType::kError:
      return "Error";
    case VarType::kObject:
      // Set objects report their own class name, and an empty object reports "Nothing". Arrays are
      // always "Variant()".
      return v.object() ? v.object()->ClassName() : "Nothing";
    case VarType::kArray:
      return "Variant()";
    default:
      return "Unknown";
  }
}

}  // namespace tessamon::vbscript
