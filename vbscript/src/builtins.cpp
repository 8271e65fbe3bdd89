// The built-in functions and constants of VBScript.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "internal.h"
#include "interpreter.h"

namespace tessamon::vbscript {
namespace {

// ---- argument helpers ----

bool Has(Args a, size_t i) { return i < a.size() && !IsMissing(*a[i]); }
// Yields the argument after Deref, or Empty when the argument is absent or marked missing. Callers
// can therefore treat an omitted optional argument as Empty.
Value Arg(Args a, size_t i) { return Has(a, i) ? a[i]->Deref() : Value(); }
// Returns the fallback only when the argument is absent or missing. A Null that was passed
// explicitly raises invalid-null instead of being converted.
int32_t LongArg(Args a, size_t i, int32_t fallback) {
  if (!Has(a, i)) return fallback;
  Value v = a[i]->Deref();
  if (v.IsNull()) ThrowError(err::kInvalidNull);
  return v.ToLong();
}
std::string Str(Args a, size_t i) { return Arg(a, i).ToString(); }
// The compare argument must be 0, 1 or 2, and any nonzero value means case-insensitive comparison.
// Database compare (2) therefore behaves like text compare, and an omitted argument means binary
// compare.
bool TextCompare(Args a, size_t i) {
  int32_t c = LongArg(a, i, 0);
  if (c < 0 || c > 2) ThrowError(err::kInvalidCall);
  return c != 0;
}

// Builds a one-dimensional array with lower bound 0. Each bound is stored as {lower, count}, so an
// empty vector gives count 0, and UBound reports 0 + 0 - 1 = -1.
Value MakeArray(std::vector<Value> items) {
  auto arr = std::make_shared<Array>();
  arr->bounds.push_back({0, static_cast<int32_t>(items.size())});
  arr->data = std::move(items);
  return Value::FromArray(std::move(arr));
}

// In text mode both strings are lower-cased in full, and the position is taken from the lowered
// copies.
size_t Find(const std::string& s, const std::string& what, size_t from, bool text) {
  if (!text) return s.find(what, from);
  return Lower(s).find(Lower(what), from);
}

size_t RFind(const std::string& s, const std::string& what, size_t from, bool text) {
  if (!text) return s.rfind(what, from);
  return Lower(s).rfind(Lower(what), from);
}

// ---- strings ----

Value FnLen(Interpreter&, Frame&, Args a) {
  // Null gives Null, and the length is the byte count of the string form. LenB is mapped to this
  // same handler.
  Value v = Arg(a, 0);
  if (v.IsNull()) return Value::Null();
  return Value::Long(static_cast<int32_t>(v.ToString().size()));
}
Value FnLeft(Interpreter&, Frame&, Args a) {
  Value v = Arg(a, 0);
  int32_t n = LongArg(a, 1, 0);
  // The count is checked before Null, so Left(Null, -1) still raises invalid-call. substr clamps a
  // count that is longer than the string.
  if (n < 0) ThrowError(err::kInvalidCall);
  if (v.IsNull()) return Value::Null();
  std::string s = v.ToString();
  return Value::String(s.substr(0, static_cast<size_t>(n)));
}
Value FnRight(Interpreter&, Frame&, Args a) {
  Value v = Arg(a, 0);
  int32_t n = LongArg(a, 1, 0);
  if (n < 0) ThrowError(err::kInvalidCall);
  if (v.IsNull()) return Value::Null();
  std::string s = v.ToString();
  // Clamps the count to the string length, so Right("abc", 5) gives k = 3 and returns the whole
  // string.
  size_t k = std::min(s.size(), static_cast<size_t>(n));
  return Value::String(s.substr(s.size() - k));
}
Value FnMid(Interpreter&, Frame&, Args a) {
  Value v = Arg(a, 0);
  int32_t start = LongArg(a, 1, 1);
  if (start < 1) ThrowError(err::kInvalidCall);
  // An omitted length becomes INT32_MAX, meaning the rest of the string. For example, Mid("hello",
  // 2, 3) takes substr(1, 3) = "ell", and a start beyond the end returns "".
  int32_t len = Has(a, 2) ? LongArg(a, 2, 0) : INT32_MAX;
  if (len < 0) ThrowError(err::kInvalidCall);
  if (v.IsNull()) return Value::Null();
  std::string s = v.ToString();
  if (static_cast<size_t>(start) > s.size()) return Value::String("");
  return Value::String(s.substr(start - 1, static_cast<size_t>(len)));
}
Value FnInStr(Interpreter&, Frame&, Args a) {
  size_t base = 0;
  int32_t start = 1;
  // With three or more arguments the first one is the 1-based start, and base shifts the two
  // string arguments one place to the right. The compare mode is read only when a fourth argument
  // exists.
  if (a.size() >= 3) {
    Value s0 = Arg(a, 0);
    if (s0.IsNull()) ThrowError(err::kInvalidNull);
    start = s0.ToLong();
    base = 1;
    if (start < 1) ThrowError(err::kInvalidCall);
  }
  bool text = a.size() >= 4 ? TextCompare(a, 3) : false;
  Value v1 = Arg(a, base), v2 = Arg(a, base + 1);
  if (v1.IsNull() || v2.IsNull()) return Value::Null();
  std::string s1 = v1.ToString(), s2 = v2.ToString();
  // A start past the end gives 0, except when both strings are empty and start is 1, which gives
  // 1.
  if (static_cast<size_t>(start) > s1.size())
    return Value::Long(s2.empty() && s1.empty() && start == 1 ? 1 : 0);
  if (s2.empty()) return Value::Long(start);
  // The search begins at index start - 1. For example, InStr(3, "abcabc", "c") searches from index
  // 2, finds it there, and returns 3.
  size_t p = Find(s1, s2, start - 1, text);
  return Value::Long(p == std::string::npos ? 0 : static_cast<int32_t>(p + 1));
}
Value FnInStrRev(Interpreter&, Frame&, Args a) {
  Value v1 = Arg(a, 0), v2 = Arg(a, 1);
  // A start of -1 means the whole string. It is replaced by the length once the string is known,
  // and any other value below 1 is rejected.
  int32_t start = LongArg(a, 2, -1);
  bool text = TextCompare(a, 3);
  if (start == 0 || start < -1) ThrowError(err::kInvalidCall);
  if (v1.IsNull() || v2.IsNull()) return Value::Null();
  std::string s1 = v1.ToString(), s2 = v2.ToString();
  if (start == -1) start = static_cast<int32_t>(s1.size());
  if (static_cast<size_t>(start) > s1.size()) return Value::Long(0);
  if (s2.empty()) return Value::Long(start);
  if (s2.size() > static_cast<size_t>(start)) return Value::Long(0);
  // Searches only for matches that end at or before start. InStrRev("abcabc", "bc", 4) looks at
  // most from index 4 - 2 = 2, finds "bc" at index 1, and returns 2.
  size_t p = RFind(s1, s2, start - s2.size(), text);
  return Value::Long(p == std::string::npos ? 0 : static_cast<int32_t>(p + 1));
}
Value FnLCase(Interpreter&, Frame&, Args a) {
  Value v = Arg(a, 0);
  if (v.IsNull()) return v;
  return Value::String(Lower(v.ToString()));
}
Value FnUCase(Interpreter&, Frame&, Args a) {
  Value v = Arg(a, 0);
  if (v.IsNull()) return v;
  return Value::String(Upper(v.ToString()));
}
// Only the space character is removed, so tabs and line breaks stay. Null is returned unchanged.
Value Trimmed(Args a, bool left, bool right) {
  Value v = Arg(a, 0);
  if (v.IsNull()) return v;
  std::string s = v.ToString();
  size_t b = 0, e = s.size();
  if (left)
    while (b < e && s[b] == ' ') ++b;
  if (right)
    while (e > b && s[e - 1] == ' ') --e;
  return Value::String(s.substr(b, e - b));
}
Value FnTrim(Interpreter&, Frame&, Args a) { return Trimmed(a, true, true); }
Value FnLTrim(Interpreter&, Frame&, Args a) { return Trimmed(a, true, false); }
Value FnRTrim(Interpreter&, Frame&, Args a) { return Trimmed(a, false, true); }
Value FnSpace(Interpreter&, Frame&, Args a) {
  int32_t n = LongArg(a, 0, 0);
  if (n < 0) ThrowError(err::kInvalidCall);
  // Counts above kMaxStringLength raise out-of-memory before anything is allocated.
  if (static_cast<size_t>(n) > kMaxStringLength) ThrowError(err::kOutOfMemory);
  return Value::String(std::string(n, ' '));
}
Value FnString(Interpreter&, Frame&, Args a) {
  int32_t n = LongArg(a, 0, 0);
  if (n < 0) ThrowError(err::kInvalidCall);
  if (static_cast<size_t>(n) > kMaxStringLength) ThrowError(err::kOutOfMemory);
  Value c = Arg(a, 1);
  if (c.IsNull()) return Value::Null();
  char ch;
  // A string argument contributes its first byte and an empty string is rejected. A number
  // contributes its low eight bits, so String(3, 321) repeats the byte 321 & 0xFF = 65.
  if (c.IsString()) {
    if (c.string_value().empty()) ThrowError(err::kInvalidCall);
    ch = c.string_value()[0];
  } else {
    ch = static_cast<char>(c.ToLong() & 0xFF);
  }
  return Value::String(std::string(n, ch));
}
Value FnStrReverse(Interpreter&, Frame&, Args a) {
  Value v = Arg(a, 0);
  // Unlike most string functions here, a Null argument raises invalid-null instead of returning
  // Null.
  if (v.IsNull()) ThrowError(err::kInvalidNull);
  std::string s = v.ToString();
  std::reverse(s.begin(), s.end());
  return Value::String(std::move(s));
}
Value FnStrComp(Interpreter&, Frame&, Args a) {
  Value v1 = Arg(a, 0), v2 = Arg(a, 1);
  bool text = TextCompare(a, 2);
  if (v1.IsNull() || v2.IsNull()) return Value::Null();
  std::string s1 = v1.ToString(), s2 = v2.ToString();
  if (text) {
    s1 = Lower(s1);
    s2 = Lower(s2);
  }
  // The byte-wise result of compare is folded to an Integer of -1, 0 or 1. In text mode the
  // comparison is made on lowered copies.
  int c = s1.compare(s2);
  return Value::Integer(c < 0 ? -1 : c > 0 ? 1 : 0);
}
Value FnReplace(Interpreter&, Frame&, Args a) {
  Value ve = Arg(a, 0), vf = Arg(a, 1), vr = Arg(a, 2);
  int32_t start = LongArg(a, 3, 1);
  int32_t count = LongArg(a, 4, -1);
  bool text = TextCompare(a, 5);
  if (start < 1 || count < -1) ThrowError(err::kInvalidCall);
  if (ve.IsNull() || vf.IsNull() || vr.IsNull()) return Value::Null();
  std::string s = ve.ToString(), find = vf.ToString(), with = vr.ToString();
  // The result starts at start, and the text before it is dropped. Replace("abcabc", "a", "x", 3)
  // works on "cabc" and returns "cxbc".
  if (static_cast<size_t>(start) > s.size()) return Value::String("");
  s = s.substr(start - 1);
  if (find.empty() || count == 0) return Value::String(s);
  std::string out;
  // Matches are located in the lowered copy, but the pieces are copied from the original s.
  // Replaced text therefore keeps its case outside the matches.
  std::string hay = text ? Lower(s) : s;
  std::string needle = text ? Lower(find) : find;
  size_t pos = 0;
  int32_t done = 0;
  while (count < 0 || done < count) {
    size_t p = hay.find(needle, pos);
    if (p == std::string::npos) break;
    out.append(s, pos, p - pos);
    out += with;
    if (out.size() > kMaxStringLength) ThrowError(err::kOutOfMemory);
    // The scan resumes after the whole match, so matches never overlap. A count of -1 means no
    // limit, and the length check stops runaway growth.
    pos = p + find.size();
    ++done;
  }
  out.append(s, pos, std::string::npos);
  return Value::String(std::move(out));
}
Value FnSplit(Interpreter&, Frame&, Args a) {
  Value ve = Arg(a, 0);
  std::string delim = Has(a, 1) ? Str(a, 1) : " ";
  int32_t count = LongArg(a, 2, -1);
  bool text = TextCompare(a, 3);
  if (count < -1) ThrowError(err::kInvalidCall);
  if (ve.IsNull()) ThrowError(err::kInvalidNull);
  std::string s = ve.ToString();
  std::vector<Value> parts;
  // An empty source string or a count of 0 gives an empty array with UBound -1. An empty delimiter
  // gives a single element holding the whole string.
  if (s.empty() || count == 0) return MakeArray({});
  if (delim.empty()) return MakeArray({Value::String(s)});
  std::string hay = text ? Lower(s) : s;
  std::string needle = text ? Lower(delim) : delim;
  size_t pos = 0;
  // The loop stops once count - 1 pieces are taken so that the last piece keeps the remainder.
  // Split("a,b,c", ",", 2) gives "a" and "b,c".
  while (count < 0 || static_cast<int32_t>(parts.size()) < count - 1) {
    size_t p = hay.find(needle, pos);
    if (p == std::string::npos) break;
    parts.push_back(Value::String(s.substr(pos, p - pos)));
    pos = p + delim.size();
  }
  parts.push_back(Value::String(s.substr(pos)));
  return MakeArray(std::move(parts));
}
const Array& OneDimensional(const Value& v) {
  // A non-array argument is a type mismatch, and an array with more than one dimension is a
  // subscript error.
  if (!v.IsArray()) ThrowError(err::kTypeMismatch);
  const Array& arr = *v.array();
  if (arr.bounds.size() > 1) ThrowError(err::kSubscript);
  return arr;
}
Value FnJoin(Interpreter&, Frame&, Args a) {
  Value v = Arg(a, 0);
  const Array& arr = OneDimensional(v);
  std::string delim = Has(a, 1) ? Str(a, 1) : " ";
  std::string out;
  for (size_t i = 0; i < arr.data.size(); ++i) {
    // The delimiter is added before every element after the first, so Null elements add nothing of
    // their own but still sit between delimiters.
    if (i) out += delim;
    const Value& x = arr.data[i];
    if (!x.IsNull()) out += x.ToString();
    if (out.size() > kMaxStringLength) ThrowError(err::kOutOfMemory);
  }
  return Value::String(std::move(out));
}
Value FnFilter(Interpreter&, Frame&, Args a) {
  Value v = Arg(a, 0);
  const Array& arr = OneDimensional(v);
  Value match = Arg(a, 1);
  if (match.IsNull()) ThrowError(err::kInvalidNull);
  std::string what = match.ToString();
  // Keeps the elements whose string form contains the match when include is True, and keeps the
  // others when include is False. Any Null element raises invalid-null.
  bool include = Has(a, 2) ? Arg(a, 2).ToBoolean() : true;
  bool text = TextCompare(a, 3);
  std::vector<Value> out;
  for (const Value& x : arr.data) {
    if (x.IsNull()) ThrowError(err::kInvalidNull);
    std::string s = x.ToString();
    bool found = Find(s, what, 0, text) != std::string::npos;
    if (found == include) out.push_back(Value::String(s));
  }
  return MakeArray(std::move(out));
}
Value FnAsc(Interpreter&, Frame&, Args a) {
  Value v = Arg(a, 0);
  if (v.IsNull()) ThrowError(err::kInvalidNull);
  std::string s = v.ToString();
  if (s.empty()) ThrowError(err::kInvalidCall);
  // Returns the first byte read as unsigned, 0 to 255. Asc, AscB and AscW all share this handler.
  return Value::Integer(static_cast<unsigned char>(s[0]));
}
Value FnChr(Interpreter&, Frame&, Args a) {
  int32_t n = LongArg(a, 0, 0);
  if (n < 0 || n > 255) ThrowError(err::kInvalidCall);
  return Value::String(std::string(1, static_cast<char>(n)));
}
Value FnChrW(Interpreter&, Frame&, Args a) {
  int32_t n = LongArg(a, 0, 0);
  if (n < -32768 || n > 65535) ThrowError(err::kInvalidCall);
  // Negative codes are taken as 16-bit unsigned values, so -1 becomes 65535. Any code above 255
  // then becomes '?'.
  if (n < 0) n += 65536;
  // Text is 8-bit: characters beyond it have no byte of their own.
  return Value::String(std::string(1, n <= 255 ? static_cast<char>(n) : '?'));
}
Value Radix(Args a, bool hex) {
  Value v = Arg(a, 0);
  if (v.IsNull()) return Value::Null();
  Value n = ToNumber(v);
  uint32_t bits;
  // Integer, Byte, Empty and Boolean are formatted as 16 bits, so Hex(-1) gives FFFF. Every other
  // subtype is formatted as a 32-bit Long, so Hex(CLng(-1)) gives FFFFFFFF. Sixteen bytes hold the
  // eleven octal digits of any 32-bit value.
  if (n.type() == VarType::kInteger || n.type() == VarType::kByte || n.type() == VarType::kEmpty ||
      n.type() == VarType::kBoolean)
    bits = static_cast<uint16_t>(n.int_value());
  else
    bits = static_cast<uint32_t>(n.ToLong());
  char buf[16];
  std::snprintf(buf, sizeof buf, hex ? "%X" : "%o", bits);
  return Value::String(buf);
}
Value FnHex(Interpreter&, Frame&, Args a) { return Radix(a, true); }
Value FnOct(Interpreter&, Frame&, Args a) { return Radix(a, false); }

// ---- conversions ----

Value NotNull(Args a) {
  // The conversion functions reject Null with invalid-null instead of passing it through.
  Value v = Arg(a, 0);
  if (v.IsNull()) ThrowError(err::kInvalidNull);
  return v;
}
Value FnCBool(Interpreter&, Frame&, Args a) { return Value::Boolean(NotNull(a).ToBoolean()); }
Value FnCByte(Interpreter&, Frame&, Args a) {
  int32_t l = NotNull(a).ToLong();
  // The range is checked on the Long value, so CByte(256) raises overflow rather than wrapping.
  if (l < 0 || l > 255) ThrowError(err::kOverflow);
  return Value::Byte(static_cast<uint8_t>(l));
}
Value FnCCur(Interpreter&, Frame&, Args a) {
  return Value::CurrencyScaled(CurrencyFromDouble(NotNull(a).ToDouble()));
}
Value FnCDate(Interpreter&, Frame&, Args a) { return Value::Date(NotNull(a).ToDate()); }
Value FnCDbl(Interpreter&, Frame&, Args a) { return Value::Double(NotNull(a).ToDouble()); }
Value FnCInt(Interpreter&, Frame&, Args a) { return Value::Integer(NotNull(a).ToInteger()); }
Value FnCLng(Interpreter&, Frame&, Args a) { return Value::Long(NotNull(a).ToLong()); }
Value FnCSng(Interpreter&, Frame&, Args a) {
  double d = NotNull(a).ToDouble();
  // The magnitude is checked against the largest float before narrowing, so an out-of-range value
  // raises overflow instead of turning into infinity.
  if (std::fabs(d) > 3.402823466e38) ThrowError(err::kOverflow);
  return Value::Single(static_cast<float>(d));
}
Value FnCStr(Interpreter&, Frame&, Args a) { return Value::String(NotNull(a).ToString()); }

// Int and Fix keep the subtype of their argument.
Value Whole(Args a, bool floor) {
  Value v = Arg(a, 0);
  // Null is returned as Null. Empty and Boolean become Integer, and the integer subtypes come back
  // unchanged.
  if (v.IsNull()) return v;
  Value n = ToNumber(v);
  switch (n.type()) {
    case VarType::kEmpty:
      return Value::Integer(0);
    case VarType::kBoolean:
      return Value::Integer(static_cast<int16_t>(n.int_value()));
    case VarType::kByte:
    case VarType::kInteger:
    case VarType::kLong:
      return n;
    case VarType::kCurrency: {
      // Currency is held scaled by 10000, and C++ division truncates toward zero. For -1.5 (scaled
      // -15000) q = -1 and r = -5000, so Fix gives -1 and Int lowers q to give -2.
      int64_t q = n.int_value() / 10000, r = n.int_value() % 10000;
      if (floor && r < 0) --q;
      return Value::CurrencyScaled(q * 10000);
    }
    case VarType::kSingle:
      return Value::Single(
          static_cast<float>(floor ? std::floor(n.double_value()) : std::trunc(n.double_value())));
    case VarType::kDate:
      return Value::Date(floor ? std::floor(n.double_value()) : std::trunc(n.double_value()));
    default:
      return Value::Double(floor ? std::floor(n.ToDouble()) : std::trunc(n.ToDouble()));
  }
}
Value FnInt(Interpreter&, Frame&, Args a) { return Whole(a, true); }
Value FnFix(Interpreter&, Frame&, Args a) { return Whole(a, false); }
Value FnAbs(Interpreter&, Frame&, Args a) {
  Value v = Arg(a, 0);
  if (v.IsNull()) return v;
  Value n = ToNumber(v);
  // Negation goes through OpNeg so that the numeric subtype is handled the same way as unary
  // minus. Empty and Boolean are turned into Integer.
  if (Compare(n, Value::Integer(0)) < 0) return OpNeg(n);
  if (n.IsEmpty()) return Value::Integer(0);
  if (n.type() == VarType::kBoolean) return Value::Integer(static_cast<int16_t>(n.int_value()));
  return n;
}
Value FnSgn(Interpreter&, Frame&, Args a) {
  Value v = Arg(a, 0);
  if (v.IsNull()) return v;
  double d = ToNumber(v).ToDouble();
  // The sign is read from the Double value and returned as an Integer of -1, 0 or 1.
  return Value::Integer(d < 0 ? -1 : d > 0 ? 1 : 0);
}
double NumArg(Args a) {
  Value v = Arg(a, 0);
  if (v.IsNull()) ThrowError(err::kInvalidNull);
  return ToNumber(v).ToDouble();
}
// Null passes through. A NaN result raises invalid-call and an infinite result raises overflow, so
// Exp(1000) raises overflow.
Value Math(Args a, double (*fn)(double)) {
  Value v = Arg(a, 0);
  if (v.IsNull()) return v;
  double r = fn(ToNumber(v).ToDouble());
  if (std::isnan(r)) ThrowError(err::kInvalidCall);
  if (std::isinf(r)) ThrowError(err::kOverflow);
  return Value::Double(r);
}
Value FnSqr(Interpreter&, Frame&, Args a) {
  // Negative input is rejected before Math, which only sees the result and has the Null case of
  // its own.
  if (!Arg(a, 0).IsNull() && NumArg(a) < 0) ThrowError(err::kInvalidCall);
  return Math(a, [](double x) { return std::sqrt(x); });
}
Value FnExp(Interpreter&, Frame&, Args a) {
  return Math(a, [](double x) { return std::exp(x); });
}
Value FnLog(Interpreter&, Frame&, Args a) {
  // Zero and negatives are rejected here. Otherwise log(0) would give minus infinity and be
  // reported as overflow instead of invalid-call.
  if (!Arg(a, 0).IsNull() && NumArg(a) <= 0) ThrowError(err::kInvalidCall);
  return Math(a, [](double x) { return std::log(x); });
}
Value FnSin(Interpreter&, Frame&, Args a) {
  return Math(a, [](double x) { return std::sin(x); });
}
Value FnCos(Interpreter&, Frame&, Args a) {
  return Math(a, [](double x) { return std::cos(x); });
}
Value FnTan(Interpreter&, Frame&, Args a) {
  return Math(a, [](double x) { return std::tan(x); });
}
Value FnAtn(Interpreter&, Frame&, Args a) {
  return Math(a, [](double x) { return std::atan(x); });
}
Value FnRound(Interpreter&, Frame&, Args a) {
  Value v = Arg(a, 0);
  int32_t digits = LongArg(a, 1, 0);
  if (digits < 0) ThrowError(err::kInvalidCall);
  if (v.IsNull()) return v;
  Value n = ToNumber(v);
  // Integer subtypes need no rounding and come back unchanged. For more than 15 digits the value
  // is kept as it is.
  switch (n.type()) {
    case VarType::kEmpty:
      return Value::Integer(0);
    case VarType::kBoolean:
      return Value::Integer(static_cast<int16_t>(n.int_value()));
    case VarType::kByte:
    case VarType::kInteger:
    case VarType::kLong:
      return n;
    default:
      break;
  }
  double d = n.ToDouble();
  double r;
  if (digits > 15) {
    r = d;
  } else {
    double scale = std::pow(10.0, digits);
    double x = d * scale;
    // Correct values like 2.675 * 100 = 267.49999... that are halves in decimal.
    double nearest_half = std::floor(x) + 0.5;
    // Snaps products that land within a relative 1e-9 of a half onto that half, and then rounds
    // half to even. Round(2.675, 2) gives x = 267.4999…, which snaps to 267.5, rounds to 268, and
    // returns 2.68. Round(2.5) gives 2.
    if (std::fabs(x - nearest_half) < 1e-9 * std::max(1.0, std::fabs(x))) x = nearest_half;
    r = RoundHalfEven(x) / scale;
  }
  // Currency, Single and Date keep their subtype, and every other type comes back as Double.
  if (n.type() == VarType::kCurrency) return Value::CurrencyScaled(CurrencyFromDouble(r));
  if (n.type() == VarType::kSingle) return Value::Single(static_cast<float>(r));
  if (n.type() == VarType::kDate) return Value::Date(r);
  return Value::Double(r);
}

// The generator of VBScript's Rnd: a 24-bit linear congruential sequence.
uint32_t g_rnd_state = 0x50000;
// Rnd(0) repeats the last value without advancing. A negative argument reseeds from the float's
// bit pattern and then advances, so the same negative value always gives the same result. The
// state is one global shared by every interpreter, and results are state / 2^24, in [0, 1).
Value FnRnd(Interpreter&, Frame&, Args a) {
  if (Has(a, 0)) {
    float x = static_cast<float>(NumArg(a));
    if (x == 0) return Value::Single(static_cast<float>(g_rnd_state / 16777216.0));
    if (x < 0) {
      uint32_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      g_rnd_state = (bits + (bits >> 24)) & 0xFFFFFF;
    }
  }
  g_rnd_state = (g_rnd_state * 0x43FD43FDu + 0xC39EC3u) & 0xFFFFFF;
  return Value::Single(static_cast<float>(g_rnd_state / 16777216.0));
}
double SecondsSinceMidnight() {
  // Local wall-clock time, with the nanoseconds kept as a fraction of a second.
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  time_t t = ts.tv_sec;
  localtime_r(&t, &tm);
  return tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + ts.tv_nsec / 1e9;
}
Value FnRandomize(Interpreter&, Frame&, Args a) {
  // Folds the high 32 bits of the double's bit pattern to 16 bits and places them in bits 8 to 23
  // of the state. The low eight bits are kept, so Randomize with the same seed does not always
  // restore the same sequence.
  double seed = Has(a, 0) ? NumArg(a) : SecondsSinceMidnight();
  uint64_t bits;
  std::memcpy(&bits, &seed, sizeof bits);
  uint32_t hi = static_cast<uint32_t>(bits >> 32);
  uint32_t mix = (hi ^ (hi >> 16)) & 0xFFFF;
  g_rnd_state = (g_rnd_state & 0xFF) | (mix << 8);
  return {};
}

// ---- dates ----

// Seconds on a continuous time line; serials before 1899 count their time forward.
int64_t TimelineSeconds(double serial) {
  // A serial before day 0 has a negative day but a positive time fraction. -1.25 gives day -1 and
  // a quarter day, so -86400 + 21600 = -64800 seconds. Times are rounded to whole seconds.
  double day = std::trunc(serial);
  int64_t secs = std::llround(std::fabs(serial - day) * 86400.0);
  return static_cast<int64_t>(day) * 86400 + secs;
}
double SerialFromTimeline(int64_t total) {
  // Floor division keeps the remainder non-negative, so the mapping inverts TimelineSeconds. For
  // -64800, day = -1 and rem = 21600, and the serial is -1 - 0.25 = -1.25.
  int64_t day = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
  int64_t rem = total - day * 86400;
  double frac = rem / 86400.0;
  if (day < 0) return static_cast<double>(day) - frac;
  return static_cast<double>(day) + frac;
}
Value DatePartValue(Args a, int which) {
  // The which value selects year, month, day, hour, minute or second. A Null date returns Null.
  Value v = Arg(a, 0);
  if (v.IsNull()) return v;
  DateParts p = PartsFromSerial(v.ToDate());
  int r = 0;
  switch (which) {
    case 0:
      r = p.year;
      break;
    case 1:
      r = p.month;
      break;
    case 2:
      r = p.day;
      break;
    case 3:
      r = p.hour;
      break;
    case 4:
      r = p.minute;
      break;
    case 5:
      r = p.second;
      break;
  }
  return Value::Integer(static_cast<int16_t>(r));
}
Value FnYear(Interpreter&, Frame&, Args a) { return DatePartValue(a, 0); }
Value FnMonth(Interpreter&, Frame&, Args a) { return DatePartValue(a, 1); }
Value FnDay(Interpreter&, Frame&, Args a) { return DatePartValue(a, 2); }
Value FnHour(Interpreter&, Frame&, Args a) { return DatePartValue(a, 3); }
Value FnMinute(Interpreter&, Frame&, Args a) { return DatePartValue(a, 4); }
Value FnSecond(Interpreter&, Frame&, Args a) { return DatePartValue(a, 5); }
int FirstDay(Args a, size_t i) {
  // The first-day argument may be 0 to 7. Zero (the system setting) and an omitted argument both
  // mean 1.
  int32_t f = LongArg(a, i, 1);
  if (f < 0 || f > 7) ThrowError(err::kInvalidCall);
  return f == 0 ? 1 : f;
}
int WeekdayFrom(double serial, int first_day) {
  // Rotates the weekday so that first_day counts as 1. A weekday of 1 with first_day 2 gives (1 -
  // 2 + 7) % 7 + 1 = 7.
  return (WeekdayOfSerial(serial) - first_day + 7) % 7 + 1;
}
Value FnWeekday(Interpreter&, Frame&, Args a) {
  Value v = Arg(a, 0);
  int first = FirstDay(a, 1);
  if (v.IsNull()) return v;
  return Value::Integer(static_cast<int16_t>(WeekdayFrom(v.ToDate(), first)));
}
Value FnWeekdayName(Interpreter&, Frame&, Args a) {
  int32_t w = LongArg(a, 0, 0);
  bool abbreviate = Has(a, 1) && Arg(a, 1).ToBoolean();
  int first = FirstDay(a, 2);
  if (w < 1 || w > 7) ThrowError(err::kInvalidCall);
  // Converts the position relative to the first day back to an absolute weekday. Position 1 with
  // first day 2 gives (0 + 1) % 7 + 1 = 2.
  return Value::String(WeekdayName((w - 1 + first - 1) % 7 + 1, abbreviate));
}
Value FnMonthName(Interpreter&, Frame&, Args a) {
  int32_t m = LongArg(a, 0, 0);
  bool abbreviate = Has(a, 1) && Arg(a, 1).ToBoolean();
  return Value::String(MonthName(m, abbreviate));
}
Value FnNow(Interpreter&, Frame&, Args) { return Value::Date(NowSerial()); }
// Date drops the time fraction of now, Time keeps only the fraction, and Timer truncates seconds
// since midnight to hundredths.
Value FnDate(Interpreter&, Frame&, Args) { return Value::Date(std::floor(NowSerial())); }
Value FnTime(Interpreter&, Frame&, Args) {
  double n = NowSerial();
  return Value::Date(n - std::floor(n));
}
Value FnTimer(Interpreter&, Frame&, Args) {
  double s = SecondsSinceMidnight();
  return Value::Single(static_cast<float>(std::floor(s * 100) / 100));
}
int32_t WholeArg(Args a, size_t i) {
  Value v = Arg(a, i);
  if (v.IsNull()) ThrowError(err::kInvalidNull);
  return v.ToLong();
}
Value FnDateSerial(Interpreter&, Frame&, Args a) {
  int32_t y = WholeArg(a, 0), m = WholeArg(a, 1), d = WholeArg(a, 2);
  // Years 0 to 99 are read as 1900 to 1999. Months and days outside their usual ranges go to
  // SerialFromDate unchanged.
  if (y >= 0 && y <= 99) y += 1900;
  double serial = SerialFromDate(y, m, d);
  return Value::Date(serial);
}
Value FnTimeSerial(Interpreter&, Frame&, Args a) {
  // The parts are summed as 64-bit seconds, so overflowing or negative parts carry into days.
  // TimeSerial(25, 0, 0) gives 90000 seconds, one day and one hour.
  int64_t total = static_cast<int64_t>(WholeArg(a, 0)) * 3600 +
                  static_cast<int64_t>(WholeArg(a, 1)) * 60 + WholeArg(a, 2);
  return Value::Date(SerialFromTimeline(total));
}
Value FnDateValue(Interpreter&, Frame&, Args a) {
  Value v = Arg(a, 0);
  if (v.IsNull()) return v;
  return Value::Date(std::trunc(v.ToDate()));
}
Value FnTimeValue(Interpreter&, Frame&, Args a) {
  Value v = Arg(a, 0);
  if (v.IsNull()) return v;
  double d = v.ToDate();
  // The magnitude of the fraction is used, so a negative serial still gives a positive time of
  // day.
  return Value::Date(std::fabs(d - std::trunc(d)));
}
double AddMonths(double serial, int64_t months) {
  DateParts p = PartsFromSerial(serial);
  // Works in months counted from year 0, and divides with floor so that negative totals land in
  // the right year. Results outside years 100 to 9999 are rejected.
  int64_t m = static_cast<int64_t>(p.year) * 12 + (p.month - 1) + months;
  int y = static_cast<int>(m >= 0 ? m / 12 : (m - 11) / 12);
  int mo = static_cast<int>(m - static_cast<int64_t>(y) * 12) + 1;
  if (y < 100 || y > 9999) ThrowError(err::kInvalidCall);
  // The day is kept unless the month is shorter.
  int last = static_cast<int>(SerialFromDate(y, mo + 1, 1) - SerialFromDate(y, mo, 1));
  // The day is clamped to the length of the target month, found as the difference of two
  // first-of-month serials. January 31 plus one month in a non-leap year gives February 28. The
  // time is then reattached with the sign of the day.
  double day = SerialFromDate(y, mo, std::min(p.day, last));
  double time = std::fabs(serial - std::trunc(serial));
  return day < 0 ? day - time : day + time;
}
std::string Interval(Args a) {
  Value v = Arg(a, 0);
  if (v.IsNull()) ThrowError(err::kInvalidNull);
  return Lower(v.ToString());
}
Value FnDateAdd(Interpreter&, Frame&, Args a) {
  std::string interval = Interval(a);
  Value nv = Arg(a, 1);
  if (nv.IsNull()) ThrowError(err::kInvalidNull);
  // The amount is truncated toward zero and limited to 1e9, so the 64-bit products below cannot
  // overflow. The intervals y, d and w all add whole days.
  double number = std::trunc(ToNumber(nv).ToDouble());
  if (std::fabs(number) > 1e9) ThrowError(err::kInvalidCall);
  int64_t n = static_cast<int64_t>(number);
  Value dv = Arg(a, 2);
  if (dv.IsNull()) return dv;
  double d = dv.ToDate();
  double r;
  if (interval == "yyyy") {
    r = AddMonths(d, n * 12);
  } else if (interval == "q") {
    r = AddMonths(d, n * 3);
  } else if (interval == "m") {
    r = AddMonths(d, n);
  } else if (interval == "y" || interval == "d" || interval == "w") {
    r = SerialFromTimeline(TimelineSeconds(d) + n * 86400);
  } else if (interval == "ww") {
    r = SerialFromTimeline(TimelineSeconds(d) + n * 7 * 86400);
  } else if (interval == "h") {
    r = SerialFromTimeline(TimelineSeconds(d) + n * 3600);
  } else if (interval == "n") {
    r = SerialFromTimeline(TimelineSeconds(d) + n * 60);
  } else if (interval == "s") {
    r = SerialFromTimeline(TimelineSeconds(d) + n);
  } else {
    ThrowError(err::kInvalidCall);
  }
  // A result outside the accepted serial range raises invalid-call instead of producing an
  // unrepresentable date.
  if (r < -657434.0 || r >= 2958466.0) ThrowError(err::kInvalidCall);
  return Value::Date(r);
}
// Rounds toward minus infinity for a positive divisor, so FloorDiv(-1, 7) = -1 where plain
// division would give 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t DayNumber(double serial) { return FloorDiv(TimelineSeconds(serial), 86400); }
Value FnDateDiff(Interpreter&, Frame&, Args a) {
  std::string interval = Interval(a);
  Value v1 = Arg(a, 1), v2 = Arg(a, 2);
  int first = FirstDay(a, 3);
  if (v1.IsNull() || v2.IsNull()) return Value::Null();
  double d1 = v1.ToDate(), d2 = v2.ToDate();
  DateParts p1 = PartsFromSerial(d1), p2 = PartsFromSerial(d2);
  int64_t r;
  // Year, quarter and month count calendar boundaries crossed, so December 31 to January 1 gives 1
  // for yyyy. The interval w counts whole seven-day spans truncated toward zero, and h, n and s
  // count boundaries on the seconds time line.
  if (interval == "yyyy") {
    r = p2.year - p1.year;
  } else if (interval == "q") {
    r = (p2.year * 4 + (p2.month - 1) / 3) - (p1.year * 4 + (p1.month - 1) / 3);
  } else if (interval == "m") {
    r = (p2.year * 12 + p2.month) - (p1.year * 12 + p1.month);
  } else if (interval == "y" || interval == "d") {
    r = DayNumber(d2) - DayNumber(d1);
  } else if (interval == "w") {
    r = (DayNumber(d2) - DayNumber(d1)) / 7;
  } else if (interval == "ww") {
    // Counts the first days of week passed.
    int64_t shift = (first - 1);
    // Day number 0 (12/30/1899) is a Saturday: weekday 7.
    int64_t w1 = FloorDiv(DayNumber(d1) + 6 - shift, 7);
    // With Sunday first (shift 0), day 0 falls in week FloorDiv(6, 7) = 0 and day 1 in week
    // FloorDiv(7, 7) = 1. Moving from that Saturday to that Sunday therefore counts one week.
    int64_t w2 = FloorDiv(DayNumber(d2) + 6 - shift, 7);
    r = w2 - w1;
  } else if (interval == "h") {
    r = FloorDiv(TimelineSeconds(d2), 3600) - FloorDiv(TimelineSeconds(d1), 3600);
  } else if (interval == "n") {
    r = FloorDiv(TimelineSeconds(d2), 60) - FloorDiv(TimelineSeconds(d1), 60);
  } else if (interval == "s") {
    r = TimelineSeconds(d2) - TimelineSeconds(d1);
  } else {
    ThrowError(err::kInvalidCall);
  }
  // The difference is computed in 64 bits and must fit a Long, otherwise overflow is raised.
  if (r < INT32_MIN || r > INT32_MAX) ThrowError(err::kOverflow);
  return Value::Long(static_cast<int32_t>(r));
}
Value FnDatePart(Interpreter&, Frame&, Args a) {
  std::string interval = Interval(a);
  Value v = Arg(a, 1);
  int first = FirstDay(a, 2);
  int32_t first_week = LongArg(a, 3, 1);
  // The first-week argument may be 0 to 3, and 0 means the same as 1, the week containing January
  // 1.
  if (first_week < 0 || first_week > 3) ThrowError(err::kInvalidCall);
  if (first_week == 0) first_week = 1;
  if (v.IsNull()) return v;
  double d = v.ToDate();
  DateParts p = PartsFromSerial(d);
  int r;
  if (interval == "yyyy") {
    r = p.year;
  } else if (interval == "q") {
    r = (p.month - 1) / 3 + 1;
  } else if (interval == "m") {
    r = p.month;
  } else if (interval == "y") {
    r = static_cast<int>(DayNumber(d) - DayNumber(SerialFromDate(p.year, 1, 1))) + 1;
  } else if (interval == "d") {
    r = p.day;
  } else if (interval == "w") {
    r = WeekdayFrom(d, first);
  } else if (interval == "ww") {
    int64_t day_of_year = DayNumber(d) - DayNumber(SerialFromDate(p.year, 1, 1));
    int jan1 = WeekdayFrom(SerialFromDate(p.year, 1, 1), first);  // 1..7
    // Numbers weeks from January 1 using its weekday. If January 1 is weekday 7, January 2 (day 1)
    // gives (1 + 6) / 7 + 1 = 2. Rule 2 takes one off when the first week has fewer than four
    // days, and rule 3 takes one off unless January 1 starts a week.
    int64_t week = (day_of_year + jan1 - 1) / 7 + 1;
    if (first_week == 2 && jan1 > 4) --week;  // first week with four days
    if (first_week == 3 && jan1 > 1) --week;  // first full week
    // A week that falls to 0 is reported as 52, whatever the length of the previous year.
    if (week < 1) week = 52;                  // belongs to the last week of the year before
    r = static_cast<int>(week);
  } else if (interval == "h") {
    r = p.hour;
  } else if (interval == "n") {
    r = p.minute;
  } else if (interval == "s") {
    r = p.second;
  } else {
    ThrowError(err::kInvalidCall);
  }
  return Value::Integer(static_cast<int16_t>(r));
}
Value FnFormatDateTime(Interpreter&, Frame&, Args a) {
  Value v = Arg(a, 0);
  int32_t format = LongArg(a, 1, 0);
  // A Null date raises type-mismatch here, not invalid-null. Named formats run from 0 to 4, and
  // any other value is invalid-call.
  if (v.IsNull()) ThrowError(err::kTypeMismatch);
  double d = v.ToDate();
  switch (format) {
    case 0:
      return Value::String(FormatDate(d));
    case 1:
      return Value::String(FormatLongDate(d));
    case 2:
      return Value::String(FormatShortDate(d));
    case 3:
      return Value::String(FormatLongTime(d));
    case 4:
      return Value::String(FormatShortTime(d));
    default:
      ThrowError(err::kInvalidCall);
  }
}

// ---- number formatting ----

std::string FormatFixed(double value, int digits, int leading, int parens, int group,
                        bool& negative) {
  // A digits value of -1 means two places. Rounding is half away from zero on the magnitude with a
  // small tolerance, so 1.005 at two places gives 1.01.
  if (digits < 0) digits = 2;
  if (digits > 99) ThrowError(err::kInvalidCall);
  double scale = std::pow(10.0, digits);
  double mag = std::fabs(value) * scale;
  double rounded = std::floor(mag + 0.5 + 1e-9 * std::max(1.0, mag));
  if (!std::isfinite(rounded) || rounded / scale > 1e300) ThrowError(err::kOverflow);
  // The sign counts only when the rounded value is nonzero, so -0.001 prints as 0.00 and not
  // -0.00.
  negative = value < 0 && rounded != 0;
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", digits, rounded / scale);
  std::string s(buf);
  size_t dot = s.find('.');
  std::string int_part = s.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : s.substr(dot);
  if (group != 0) {
    std::string g;
    int n = 0;
    // Walks from the last integer digit backwards and adds a comma after every third digit except
    // at the front, so 1234567 becomes 1,234,567. Any nonzero group value, including the default
    // -2, groups.
    for (size_t i = int_part.size(); i-- > 0;) {
      g.insert(g.begin(), int_part[i]);
      if (++n % 3 == 0 && i > 0) g.insert(g.begin(), ',');
    }
    int_part = g;
  }
  // A leading value of 0 drops the lone zero before the fraction, so 0.5 prints as .50.
  if (leading == 0 && int_part == "0" && !frac.empty()) int_part.clear();
  (void)parens;
  return int_part + frac;
}
// Holds the value and the raw option numbers. -2 marks an option that was not given, and the
// digits option uses -1 instead.
struct FormatOptions {
  Value value;
  int digits, leading, parens, group;
};
FormatOptions ReadFormatArgs(Args a) {
  FormatOptions o;
  o.value = Arg(a, 0);
  // Null raises type-mismatch before any option is read.
  if (o.value.IsNull()) ThrowError(err::kTypeMismatch);
  o.digits = LongArg(a, 1, -1);
  o.leading = LongArg(a, 2, -2);
  o.parens = LongArg(a, 3, -2);
  o.group = LongArg(a, 4, -2);
  return o;
}
Value FnFormatNumber(Interpreter&, Frame&, Args a) {
  FormatOptions o = ReadFormatArgs(a);
  bool negative;
  std::string s =
      FormatFixed(ToNumber(o.value).ToDouble(), o.digits, o.leading, o.parens, o.group, negative);
  // FormatNumber uses parentheses only when the option is -1 (True). The default and 0 both use a
  // minus sign.
  if (negative) s = o.parens == -1 ? "(" + s + ")" : "-" + s;
  return Value::String(s);
}
Value FnFormatCurrency(Interpreter&, Frame&, Args a) {
  FormatOptions o = ReadFormatArgs(a);
  bool negative;
  std::string s =
      FormatFixed(ToNumber(o.value).ToDouble(), o.digits, o.leading, o.parens, o.group, negative);
  s = "$" + s;
  // The symbol goes on first. Parentheses are then used unless the option is exactly 0, so a
  // negative currency amount gets parentheses by default.
  if (negative) s = o.parens == 0 ? "-" + s : "(" + s + ")";
  return Value::String(s);
}
Value FnFormatPercent(Interpreter&, Frame&, Args a) {
  FormatOptions o = ReadFormatArgs(a);
  bool negative;
  // Scaled by 100 before rounding, so the digits count applies to the percentage.
  // FormatPercent(0.1234, 1) gives 12.3%.
  std::string s = FormatFixed(ToNumber(o.value).ToDouble() * 100, o.digits, o.leading, o.parens,
                              o.group, negative);
  s += "%";
  if (negative) s = o.parens == -1 ? "(" + s + ")" : "-" + s;
  return Value::String(s);
}

// ---- inspection ----

Value Raw(Args a) { return a.empty() ? Value() : *a[0]; }
// These checks look at the argument as passed, without Deref. An object therefore stays an object,
// and an absent argument reads as Empty.
Value FnIsArray(Interpreter&, Frame&, Args a) { return Value::Boolean(Raw(a).IsArray()); }
Value FnIsEmpty(Interpreter&, Frame&, Args a) { return Value::Boolean(Raw(a).IsEmpty()); }
Value FnIsNull(Interpreter&, Frame&, Args a) { return Value::Boolean(Raw(a).IsNull()); }
Value FnIsObject(Interpreter&, Frame&, Args a) { return Value::Boolean(Raw(a).IsObject()); }
Value FnIsNumeric(Interpreter&, Frame&, Args a) {
  Value v = Raw(a);
  if (v.IsObject()) {
    // An object reference with no object, or one whose Deref raises a script error, is reported as
    // not numeric instead of raising that error.
    if (!v.object()) return Value::Boolean(false);
    try {
      v = v.Deref();
    } catch (const ScriptError&) {
      return Value::Boolean(false);
    }
  }
  return Value::Boolean(IsNumericValue(v));
}
Value FnIsDate(Interpreter&, Frame&, Args a) {
  Value v = Raw(a);
  // The Date subtype is always a date, strings are tested by parsing, and every other subtype
  // gives False.
  if (v.type() == VarType::kDate) return Value::Boolean(true);
  if (!v.IsString()) return Value::Boolean(false);
  double d;
  return Value::Boolean(ParseDate(v.string_value(), d));
}
Value FnTypeName(Interpreter&, Frame&, Args a) { return Value::String(TypeNameOf(Raw(a))); }
Value FnVarType(Interpreter&, Frame&, Args a) {
  Value v = Raw(a);
  // Arrays report 8204, which is vbArray (8192) plus vbVariant (12) from the constants table
  // below.
  if (v.IsArray()) return Value::Integer(8204);
  return Value::Integer(static_cast<int16_t>(v.type()));
}
Value Bound(Args a, bool upper) {
  Value v = Raw(a);
  if (!v.IsArray()) ThrowError(err::kTypeMismatch);
  int32_t dim = LongArg(a, 1, 1);
  const Array& arr = *v.array();
  // The dimension is 1-based and must name an existing bound. The upper bound is lower + count -
  // 1, so an empty array gives -1.
  if (dim < 1 || dim > static_cast<int32_t>(arr.bounds.size())) ThrowError(err::kSubscript);
  const ArrayBound& b = arr.bounds[dim - 1];
  return Value::Long(upper ? b.lower + b.count - 1 : b.lower);
}
Value FnLBound(Interpreter&, Frame&, Args a) { return Bound(a, false); }
Value FnUBound(Interpreter&, Frame&, Args a) { return Bound(a, true); }

// ---- everything else ----

Value FnArray(Interpreter&, Frame&, Args a) {
  std::vector<Value> items;
  // A nested array is cloned, so changes to the new element do not show through the variable it
  // came from.
  for (Value* v : a) items.push_back(v->IsArray() ? Value::FromArray(v->array()->Clone()) : *v);
  return MakeArray(std::move(items));
}
Value FnCreateObject(Interpreter&, Frame&, Args a) {
  // The identifier is lower-cased before lookup, and an unknown identifier raises cannot-create.
  std::string progid = Lower(Str(a, 0));
  auto obj = CreateBuiltinObject(progid);
  if (!obj) ThrowError(err::kCannotCreate);
  return Value::Object(std::move(obj));
}
Value FnGetObject(Interpreter&, Frame&, Args) { ThrowError(err::kCannotCreate); }
Value FnGetRef(Interpreter& in, Frame& f, Args a) {
  // Resolves the name in the calling frame's context through the interpreter, and wraps the result
  // as an object.
  return Value::Object(in.MakeFunctionRef(f, Str(a, 0)));
}
// Errors in text run by Eval and Execute are reported at the statement that ran it: positions
// within the text would point at the wrong line of the script.
template <typename Fn>
Value AtCaller(Fn&& fn) {
  // Rethrows the same error object after clearing only its position, so its number and text reach
  // the caller unchanged.
  try {
    return fn();
  } catch (ScriptError& e) {
    e.line = 0;
    e.column = 0;
    throw;
  }
}
Value FnEval(Interpreter& in, Frame& f, Args a) {
  return AtCaller([&] { return in.EvalInFrame(f, Str(a, 0)); });
}
Value FnExecute(Interpreter& in, Frame& f, Args a) {
  return AtCaller([&] {
    // Execute and ExecuteGlobal differ only in the flag passed to ExecuteText. Both return Empty.
    in.ExecuteText(f, Str(a, 0), false);
    return Value();
  });
}
Value FnExecuteGlobal(Interpreter& in, Frame& f, Args a) {
  return AtCaller([&] {
    in.ExecuteText(f, Str(a, 0), true);
    return Value();
  });
}
Value FnMsgBox(Interpreter& in, Frame&, Args a) {
  // Needs the engine to allow UI. The prompt is logged instead of shown, and the return value
  // stands for a button press.
  if (!in.engine().allow_ui()) ThrowError(err::kPermissionDenied);
  Value prompt = Arg(a, 0);
  int32_t buttons = LongArg(a, 1, 0);
  in.Log(prompt.IsNull() ? std::string() : prompt.ToString());
  static const int kFirst[] = {1, 1, 3, 6, 6, 4};
  static const int kSecond[] = {1, 2, 4, 7, 7, 2};
  static const int kThird[] = {1, 2, 5, 2, 7, 2};
  // Bits 0 to 2 select the button set (above 5 falls back to set 0), and bits 8 and 9 select the
  // default button. Buttons 4 + 256 gives set 4 and kSecond[4] = 7. A selector of 3 uses the first
  // table.
  int set = buttons & 7;
  if (set > 5) set = 0;
  int which = (buttons >> 8) & 3;
  if (which == 1) return Value::Integer(static_cast<int16_t>(kSecond[set]));
  if (which == 2) return Value::Integer(static_cast<int16_t>(kThird[set]));
  return Value::Integer(static_cast<int16_t>(kFirst[set]));
}
Value FnInputBox(Interpreter& in, Frame&, Args a) {
  if (!in.engine().allow_ui()) ThrowError(err::kPermissionDenied);
  Value prompt = Arg(a, 0);
  // Logs the prompt and returns the default text, the third argument, or "" when it is absent.
  in.Log(prompt.IsNull() ? std::string() : prompt.ToString());
  return Value::String(Has(a, 2) ? Str(a, 2) : std::string());
}
Value FnRGB(Interpreter&, Frame&, Args a) {
  auto part = [&](size_t i) {
    int32_t v = LongArg(a, i, 0);
    if (v < 0) ThrowError(err::kInvalidCall);
    // Negative parts are rejected and large ones are clamped to 255. Red sits in the low byte, so
    // RGB(1, 2, 3) = 1 + 512 + 196608 = 197121.
    return std::min(v, 255);
  };
  return Value::Long(part(0) + part(1) * 256 + part(2) * 65536);
}
Value FnScriptEngine(Interpreter&, Frame&, Args) { return Value::String("VBScript"); }
Value FnMajor(Interpreter&, Frame&, Args) { return Value::Long(5); }
Value FnMinor(Interpreter&, Frame&, Args) { return Value::Long(8); }
Value FnBuild(Interpreter&, Frame&, Args) { return Value::Long(16384); }
Value FnGetLocale(Interpreter&, Frame&, Args) { return Value::Long(1033); }
Value FnSetLocale(Interpreter&, Frame&, Args) { return Value::Long(1033); }
// Every call hands back the interpreter's own Err object rather than a new one.
Value FnErr(Interpreter& in, Frame&, Args) { return Value::Object(in.err_ptr()); }

// Serves as the argument limit for Array, far above any real call.
constexpr int kMany = 1 << 20;

// Each entry pairs a lower-case name with two argument-count bounds and a handler. The B and W
// variants share the plain handlers because text is held as 8-bit bytes.
const Builtin kBuiltins[] = {
    {"len", 1, 1, FnLen},
    {"lenb", 1, 1, FnLen},
    {"left", 2, 2, FnLeft},
    {"leftb", 2, 2, FnLeft},
    {"right", 2, 2, FnRight},
    {"rightb", 2, 2, FnRight},
    {"mid", 2, 3, FnMid},
    {"midb", 2, 3, FnMid},
    {"instr", 2, 4, FnInStr},
    {"instrb", 2, 4, FnInStr},
    {"instrrev", 2, 4, FnInStrRev},
    {"lcase", 1, 1, FnLCase},
    {"ucase", 1, 1, FnUCase},
    {"trim", 1, 1, FnTrim},
    {"ltrim", 1, 1, FnLTrim},
    {"rtrim", 1, 1, FnRTrim},
    {"space", 1, 1, FnSpace},
    {"string", 2, 2, FnString},
    {"strreverse", 1, 1, FnStrReverse},
    {"strcomp", 2, 3, FnStrComp},
    {"replace", 3, 6, FnReplace},
    {"split", 1, 4, FnSplit},
    {"join", 1, 2, FnJoin},
    {"filter", 2, 4, FnFilter},
    {"asc", 1, 1, FnAsc},
    {"ascb", 1, 1, FnAsc},
    {"ascw", 1, 1, FnAsc},
    {"chr", 1, 1, FnChr},
    {"chrb", 1, 1, FnChr},
    {"chrw", 1, 1, FnChrW},
    {"hex", 1, 1, FnHex},
    {"oct", 1, 1, FnOct},
    {"cbool", 1, 1, FnCBool},
    {"cbyte", 1, 1, FnCByte},
    {"ccur", 1, 1, FnCCur},
    {"cdate", 1, 1, FnCDate},
    {"cdbl", 1, 1, FnCDbl},
    {"cint", 1, 1, FnCInt},
    {"clng", 1, 1, FnCLng},
    {"csng", 1, 1, FnCSng},
    {"cstr", 1, 1, FnCStr},
    {"int", 1, 1, FnInt},
    {"fix", 1, 1, FnFix},
    {"abs", 1, 1, FnAbs},
    {"sgn", 1, 1, FnSgn},
    {"sqr", 1, 1, FnSqr},
    {"exp", 1, 1, FnExp},
    {"log", 1, 1, FnLog},
    {"sin", 1, 1, FnSin},
    {"cos", 1, 1, FnCos},
    {"tan", 1, 1, FnTan},
    {"atn", 1, 1, FnAtn},
    {"round", 1, 2, FnRound},
    {"rnd", 0, 1, FnRnd},
    {"randomize", 0, 1, FnRandomize},
    {"year", 1, 1, FnYear},
    {"month", 1, 1, FnMonth},
    {"day", 1, 1, FnDay},
    {"hour", 1, 1, FnHour},
    {"minute", 1, 1, FnMinute},
    {"second", 1, 1, FnSecond},
    {"weekday", 1, 2, FnWeekday},
    {"weekdayname", 1, 3, FnWeekdayName},
    {"monthname", 1, 2, FnMonthName},
    {"now", 0, 0, FnNow},
    {"date", 0, 0, FnDate},
    {"time", 0, 0, FnTime},
    {"timer", 0, 0, FnTimer},
    {"dateserial", 3, 3, FnDateSerial},
    {"timeserial", 3, 3, FnTimeSerial},
    {"datevalue", 1, 1, FnDateValue},
    {"timevalue", 1, 1, FnTimeValue},
    {"dateadd", 3, 3, FnDateAdd},
    {"datediff", 3, 5, FnDateDiff},
    {"datepart", 2, 4, FnDatePart},
    {"formatdatetime", 1, 2, FnFormatDateTime},
    {"formatnumber", 1, 5, FnFormatNumber},
    {"formatcurrency", 1, 5, FnFormatCurrency},
    {"formatpercent", 1, 5, FnFormatPercent},
    {"isarray", 1, 1, FnIsArray},
    {"isdate", 1, 1, FnIsDate},
    {"isempty", 1, 1, FnIsEmpty},
    {"isnull", 1, 1, FnIsNull},
    {"isnumeric", 1, 1, FnIsNumeric},
    {"isobject", 1, 1, FnIsObject},
    {"typename", 1, 1, FnTypeName},
    {"vartype", 1, 1, FnVarType},
    {"lbound", 1, 2, FnLBound},
    {"ubound", 1, 2, FnUBound},
    {"array", 0, kMany, FnArray},
    {"createobject", 1, 2, FnCreateObject},
    {"getobject", 0, 2, FnGetObject},
    {"getref", 1, 1, FnGetRef},
    {"eval", 1, 1, FnEval},
    {"execute", 1, 1, FnExecute},
    {"executeglobal", 1, 1, FnExecuteGlobal},
    {"msgbox", 1, 5, FnMsgBox},
    {"inputbox", 1, 7, FnInputBox},
    {"rgb", 3, 3, FnRGB},
    {"scriptengine", 0, 0, FnScriptEngine},
    {"scriptenginemajorversion", 0, 0, FnMajor},
    {"scriptengineminorversion", 0, 0, FnMinor},
    {"scriptenginebuildversion", 0, 0, FnBuild},
    {"getlocale", 0, 0, FnGetLocale},
    {"setlocale", 0, 1, FnSetLocale},
    {"err", 0, 0, FnErr},
};

}  // namespace

const Builtin* FindBuiltin(const std::string& lower) {
  // The index is built once, on first use, as a function-local static. Lookups must pass
  // lower-case names and get nullptr when nothing matches.
  static const std::unordered_map<std::string, const Builtin*> kIndex = [] {
    std::unordered_map<std::string, const Builtin*> m;
    for (const Builtin& b : kBuiltins) m[b.name] = &b;
    return m;
  }();
  auto it = kIndex.find(lower);
  return it == kIndex.end() ? nullptr : it->second;
}

Variable* FindBuiltinConstant(const std::string& lower) {
  // The constants live in one static map filled on first use. The returned pointer refers into
  // that map and stays valid because nothing is inserted afterwards.
  static std::unordered_map<std::string, Variable> constants = [] {
    std::unordered_map<std::string, Variable> m;
    // Names are lower-cased on insert, so lookups by the lower-cased identifier match whatever
    // case the script uses.
    auto add = [&](const char* name, Value v) { m[Lower(name)] = Variable{std::move(v), true}; };
    add("vbCr", Value::String("\r"));
    add("vbLf", Value::String("\n"));
    add("vbCrLf", Value::String("\r\n"));
    add("vbNewLine", Value::String("\r\n"));
    add("vbTab", Value::String("\t"));
    add("vbNullChar", Value::String(std::string(1, '\0')));
    add("vbNullString", Value::String(""));
    add("vbFormFeed", Value::String("\f"));
    add("vbVerticalTab", Value::String("\v"));
    struct Num {
      const char* name;
      int32_t value;
    };
    // vbTrue is -1, matching the Boolean True that conversions and FormatNumber's parens option
    // rely on. Color values put red in the low byte, like RGB.
    static const Num kNumbers[] = {
        {"vbTrue", -1},
        {"vbFalse", 0},
        {"vbUseDefault", -2},
        {"vbEmpty", 0},
        {"vbNull", 1},
        {"vbInteger", 2},
        {"vbLong", 3},
        {"vbSingle", 4},
        {"vbDouble", 5},
        {"vbCurrency", 6},
        {"vbDate", 7},
        {"vbString", 8},
        {"vbObject", 9},
        {"vbError", 10},
        {"vbBoolean", 11},
        {"vbVariant", 12},
        {"vbDataObject", 13},
        {"vbDecimal", 14},
        {"vbByte", 17},
        {"vbArray", 8192},
        {"vbBinaryCompare", 0},
        {"vbTextCompare", 1},
        {"vbDatabaseCompare", 2},
        {"vbUseSystemDayOfWeek", 0},
        {"vbSunday", 1},
        {"vbMonday", 2},
        {"vbTuesday", 3},
        {"vbWednesday", 4},
        {"vbThursday", 5},
        {"vbFriday", 6},
        {"vbSaturday", 7},
        {"vbUseSystem", 0},
        {"vbFirstJan1", 1},
        {"vbFirstFourDays", 2},
        {"vbFirstFullWeek", 3},
        {"vbGeneralDate", 0},
        {"vbLongDate", 1},
        {"vbShortDate", 2},
        {"vbLongTime", 3},
        {"vbShortTime", 4},
        {"vbOKOnly", 0},
        {"vbOKCancel", 1},
        {"vbAbortRetryIgnore", 2},
        {"vbYesNoCancel", 3},
        {"vbYesNo", 4},
        {"vbRetryCancel", 5},
        {"vbCritical", 16},
        {"vbQuestion", 32},
        {"vbExclamation", 48},
        {"vbInformation", 64},
        {"vbDefaultButton1", 0},
        {"vbDefaultButton2", 256},
        {"vbDefaultButton3", 512},
        {"vbDefaultButton4", 768},
        {"vbApplicationModal", 0},
        {"vbSystemModal", 4096},
        {"vbMsgBoxHelpButton", 16384},
        {"vbMsgBoxSetForeground", 65536},
        {"vbMsgBoxRight", 524288},
        {"vbMsgBoxRtlReading", 1048576},
        {"vbOK", 1},
        {"vbCancel", 2},
        {"vbAbort", 3},
        {"vbRetry", 4},
        {"vbIgnore", 5},
        {"vbYes", 6},
        {"vbNo", 7},
        {"vbBlack", 0},
        {"vbRed", 255},
        {"vbGreen", 65280},
        {"vbYellow", 65535},
        {"vbBlue", 16711680},
        {"vbMagenta", 16711935},
        {"vbCyan", 16776960},
        {"vbWhite", 16777215},
        {"vbObjectError", INT32_MIN + 0x40000},
    };
    for (const Num& n : kNumbers) add(n.name, Value::Number(n.value));
    return m;
  }();
  auto it = constants.find(lower);
  // Returns a mutable pointer to the shared entry, or nullptr for an unknown name.
  return it == constants.end() ? nullptr : &it->second;
}

}  // namespace tessamon::vbscript
