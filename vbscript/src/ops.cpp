// Arithmetic, comparison and logical operators with VBScript's coercions.
#include <cmath>
#include <limits>

#include "internal.h"

namespace tessamon::vbscript {
namespace {

// Rank of a numeric subtype for choosing the result type of arithmetic.
enum Rank {
  // The order matters: std::max of two ranks picks the result type. Currency and Date rank above
  // Double.
  kRankEmpty,
  kRankByte,
  kRankInteger,
  kRankLong,
  kRankSingle,
  kRankDouble,
  kRankCurrency,
  kRankDate
};

Rank RankOf(const Value& v) {
  switch (v.type()) {
    case VarType::kEmpty:
      return kRankEmpty;
    case VarType::kByte:
      return kRankByte;
    // Boolean ranks as Integer, so True + True gives an Integer.
    case VarType::kBoolean:
    case VarType::kInteger:
      return kRankInteger;
    case VarType::kLong:
      return kRankLong;
    case VarType::kSingle:
      return kRankSingle;
    case VarType::kCurrency:
      return kRankCurrency;
    case VarType::kDate:
      return kRankDate;
    // Null, Double and any other type not listed rank as Double.
    default:
      return kRankDouble;
  }
}

// Builds the narrowest type at or above `rank` that holds an integer result.
Value IntegerResult(int64_t r, Rank rank) {
  // The result never gets narrower than `rank`, but it widens when the value does not fit. Byte
  // 200 + Byte 100 = 300 fails the Byte range and becomes an Integer. A Long result outside 32
  // bits becomes a Double.
  if (rank <= kRankByte && r >= 0 && r <= 255) return Value::Byte(static_cast<uint8_t>(r));
  if (rank <= kRankInteger && r >= -32768 && r <= 32767)
    return Value::Integer(static_cast<int16_t>(r));
  if (rank <= kRankLong && r >= INT32_MIN && r <= INT32_MAX)
    return Value::Long(static_cast<int32_t>(r));
  return Value::Double(static_cast<double>(r));
}

Value DoubleResult(double d) {
  // An infinite or NaN result raises kOverflow instead of being stored.
  if (std::isinf(d) || std::isnan(d)) ThrowError(err::kOverflow);
  return Value::Double(d);
}

Value FloatResult(double d, Rank rank) {
  // A Single is produced only when the magnitude fits a float; anything larger falls back to
  // Double.
  if (rank == kRankSingle && std::fabs(d) <= std::numeric_limits<float>::max())
    return Value::Single(static_cast<float>(d));
  return DoubleResult(d);
}

Value DateResult(double d) {
  // Dates outside [-657434, 2958466) raise kOverflow, and so does NaN.
  if (std::isnan(d) || d < -657434.0 || d >= 2958466.0) ThrowError(err::kOverflow);
  return Value::Date(d);
}

enum class Arith { kAdd, kSub, kMul };

bool NeedsConversion(const Value& v) {
  // Strings, objects, arrays and Error values must go through ToNumber first. ToNumber rejects
  // arrays and Errors with kTypeMismatch.
  return v.IsString() || v.IsObject() || v.IsArray() || v.type() == VarType::kError;
}

Value Arithmetic(Arith op, const Value& a0, const Value& b0) {
  if (a0.IsNull() || b0.IsNull()) return Value::Null();
  // This recurses at most once per conversion: ToNumber turns strings into Doubles and
  // dereferences objects.
  if (NeedsConversion(a0) || NeedsConversion(b0)) return Arithmetic(op, ToNumber(a0), ToNumber(b0));
  const Value& a = a0;
  const Value& b = b0;
  // Needed again because an object's dereferenced value can be Null.
  if (a.IsNull() || b.IsNull()) return Value::Null();
  Rank ra = RankOf(a), rb = RankOf(b);
  Rank rank = std::max(ra, rb);
  if (rank <= kRankLong) {
    // The 64-bit arithmetic cannot overflow here: the largest operands are 32-bit, so even Long *
    // Long fits before IntegerResult checks the range. Empty + Empty has rank Empty, which maps to
    // Integer 0.
    int64_t x = a.int_value(), y = b.int_value();
    int64_t r = op == Arith::kAdd ? x + y : op == Arith::kSub ? x - y : x * y;
    return IntegerResult(r, rank == kRankEmpty ? kRankInteger : rank);
  }
  // The exact Currency path is taken only when neither side is Single or Double. Multiplication
  // goes through double and CurrencyFromDouble.
  if (rank == kRankCurrency && ra != kRankDouble && rb != kRankDouble && ra != kRankSingle &&
      rb != kRankSingle) {
    if (op == Arith::kMul)
      return Value::CurrencyScaled(CurrencyFromDouble(a.ToDouble() * b.ToDouble()));
    __int128 x = a.type() == VarType::kCurrency ? a.int_value()
                                                : static_cast<__int128>(a.int_value()) * 10000;
    __int128 y = b.type() == VarType::kCurrency ? b.int_value()
                                                : static_cast<__int128>(b.int_value()) * 10000;
    __int128 r = op == Arith::kAdd ? x + y : x - y;
    if (r > std::numeric_limits<int64_t>::max() || r < std::numeric_limits<int64_t>::min())
      ThrowError(err::kOverflow);
    return Value::CurrencyScaled(static_cast<int64_t>(r));
  }
  double x = a.ToDouble(), y = b.ToDouble();
  if (rank == kRankDate) {
    // Date - Date gives a Double count of days. Date ± number stays a range-checked Date, and
    // multiplying a Date gives a Double.
    if (op == Arith::kSub && ra == kRankDate && rb == kRankDate) return DoubleResult(x - y);
    if (op == Arith::kAdd) return DateResult(x + y);
    if (op == Arith::kSub) return DateResult(x - y);
    return DoubleResult(x * y);
  }
  double r = op == Arith::kAdd ? x + y : op == Arith::kSub ? x - y : x * y;
  // Currency mixed with Single or Double is computed, and returned, as a Double.
  if (rank == kRankCurrency) return DoubleResult(r);
  return FloatResult(r, rank);
}

// Operands of \, Mod and the logical operators are rounded to whole numbers.
Rank IntegralRank(const Value& a, const Value& b) {
  // Empty maps to Integer, and anything above Long (Single, Double, Currency, Date) maps to Long.
  Rank r = std::max(RankOf(a), RankOf(b));
  if (r == kRankEmpty) return kRankInteger;
  if (r > kRankLong) return kRankLong;
  return r;
}

}  // namespace

Value ToNumber(const Value& v) {
  switch (v.type()) {
    case VarType::kString:
      // Strings become Doubles, so "2" + 3 is a Double 5.
      return Value::Double(v.ToDouble());
    case VarType::kObject:
      // Objects are dereferenced and converted again. Null, Empty and the numeric types fall to
      // the default case and are returned unchanged.
      return ToNumber(v.Deref());
    case VarType::kArray:
    case VarType::kError:
      ThrowError(err::kTypeMismatch);
    default:
      return v;
  }
}

bool IsNumericValue(const Value& v) {
  switch (v.type()) {
    case VarType::kString: {
      double d;
      // A string counts as numeric only when ParseNumber accepts it.
      return ParseNumber(v.string_value(), d);
    }
    case VarType::kEmpty:
    case VarType::kBoolean:
    case VarType::kByte:
    case VarType::kInteger:
    case VarType::kLong:
    case VarType::kSingle:
    case VarType::kDouble:
    case VarType::kCurrency:
      return true;
    // Date, Null, objects and arrays are not numeric here; objects are not dereferenced first.
    default:
      return false;
  }
}

Value OpAdd(const Value& a, const Value& b) {
  // + concatenates only when both sides are strings, and string + Empty returns the string. Any
  // other mix is numeric, so "1" + 2 is 3.
  if (a.IsString() && b.IsString()) return Value::String(a.string_value() + b.string_value());
  if (a.IsString() && b.IsEmpty()) return a;
  if (b.IsString() && a.IsEmpty()) return b;
  return Arithmetic(Arith::kAdd, a, b);
}

Value OpSub(const Value& a, const Value& b) { return Arithmetic(Arith::kSub, a, b); }
Value OpMul(const Value& a, const Value& b) { return Arithmetic(Arith::kMul, a, b); }

Value OpDiv(const Value& a0, const Value& b0) {
  if (a0.IsNull() || b0.IsNull()) return Value::Null();
  Value a = ToNumber(a0), b = ToNumber(b0);
  if (a.IsNull() || b.IsNull()) return Value::Null();
  double x = a.ToDouble(), y = b.ToDouble();
  // 0 / 0 raises kOverflow, while any other value divided by 0 raises kDivisionByZero.
  if (y == 0) ThrowError(x == 0 ? err::kOverflow : err::kDivisionByZero);
  // Single only when neither side needs more precision; everything else divides as Double.
  Rank ra = RankOf(a), rb = RankOf(b);
  // Single / Integer gives a Single, but Integer / Integer gives a Double, because only a highest
  // rank of exactly Single keeps Single.
  bool single = std::max(ra, rb) == kRankSingle;
  return FloatResult(x / y, single ? kRankSingle : kRankDouble);
}

Value OpIntDiv(const Value& a0, const Value& b0) {
  if (a0.IsNull() || b0.IsNull()) return Value::Null();
  Value a = ToNumber(a0), b = ToNumber(b0);
  if (a.IsNull() || b.IsNull()) return Value::Null();
  int64_t x = a.ToLong(), y = b.ToLong();
  if (y == 0) ThrowError(err::kDivisionByZero);
  return IntegerResult(x / y, IntegralRank(a, b));
}

Value OpMod(const Value& a0, const Value& b0) {
  if (a0.IsNull() || b0.IsNull()) return Value::Null();
  Value a = ToNumber(a0), b = ToNumber(b0);
  if (a.IsNull() || b.IsNull()) return Value::Null();
  // The C++ % operator gives the remainder the sign of the dividend, so -7 Mod 2 is -1.
  int64_t x = a.ToLong(), y = b.ToLong();
  if (y == 0) ThrowError(err::kDivisionByZero);
  return IntegerResult(x % y, IntegralRank(a, b));
}

Value OpPow(const Value& a0, const Value& b0) {
  if (a0.IsNull() || b0.IsNull()) return Value::Null();
  double x = ToNumber(a0).ToDouble(), y = ToNumber(b0).ToDouble();
  double r = std::pow(x, y);
  // NaN, for example from a negative base with a fractional exponent, raises kInvalidCall; an
  // infinite result raises kOverflow in DoubleResult.
  if (std::isnan(r)) ThrowError(err::kInvalidCall);
  return DoubleResult(r);
}

Value OpNeg(const Value& a0) {
  if (a0.IsNull()) return Value::Null();
  Value a = ToNumber(a0);
  switch (a.type()) {
    case VarType::kEmpty:
      // -Empty gives Integer 0.
      return Value::Integer(0);
    case VarType::kBoolean:
    case VarType::kByte:
    case VarType::kInteger:
      // Negating Integer -32768 gives 32768, which does not fit, so IntegerResult returns a Long.
      return IntegerResult(-a.int_value(), kRankInteger);
    case VarType::kLong:
      return IntegerResult(-a.int_value(), kRankLong);
    case VarType::kSingle:
      return Value::Single(static_cast<float>(-a.double_value()));
    case VarType::kCurrency:
      // The most negative Currency has no positive counterpart, so negating it overflows.
      if (a.int_value() == INT64_MIN) ThrowError(err::kOverflow);
      return Value::CurrencyScaled(-a.int_value());
    case VarType::kDate:
      return DateResult(-a.double_value());
    default:
      return Value::Double(-a.ToDouble());
  }
}

Value OpConcat(const Value& a, const Value& b) {
  // Only Null & Null is Null; a single Null side counts as an empty string.
  if (a.IsNull() && b.IsNull()) return Value::Null();
  std::string s = a.IsNull() ? std::string() : a.ToString();
  if (!b.IsNull()) {
    if (b.IsString()) {
      if (s.size() + b.string_value().size() > kMaxStringLength) ThrowError(err::kOutOfMemory);
      s += b.string_value();
    } else {
      s += b.ToString();
    }
  }
  return Value::String(std::move(s));
}

int Compare(const Value& a, const Value& b, bool text_compare) {
  if (a.IsObject() || b.IsObject()) {
    // Objects are compared by their dereferenced values.
    return Compare(a.IsObject() ? a.Deref() : a, b.IsObject() ? b.Deref() : b, text_compare);
  }
  // 2 means that one side was Null and the result is neither less, equal nor greater.
  if (a.IsNull() || b.IsNull()) return 2;
  if (a.IsArray() || b.IsArray() || a.type() == VarType::kError || b.type() == VarType::kError)
    ThrowError(err::kTypeMismatch);
  bool sa = a.IsString(), sb = b.IsString();
  if (sa || sb) {
    if (sa && sb) {
      const std::string& x = a.string_value();
      const std::string& y = b.string_value();
      int c;
      if (text_compare) {
        // Text compare lowercases both strings and then compares bytes.
        std::string lx = Lower(x), ly = Lower(y);
        c = lx.compare(ly);
      } else {
        c = x.compare(y);
      }
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    // Empty compares as the empty string; any other number is less than any string.
    if (a.IsEmpty()) return b.string_value().empty() ? 0 : -1;
    if (b.IsEmpty()) return a.string_value().empty() ? 0 : 1;
    return sa ? 1 : -1;
  }
  // Two Currency values are compared as scaled integers, which avoids rounding through double.
  if (a.type() == VarType::kCurrency && b.type() == VarType::kCurrency) {
    return a.int_value() < b.int_value() ? -1 : a.int_value() > b.int_value() ? 1 : 0;
  }
  double x = a.ToDouble(), y = b.ToDouble();
  return x < y ? -1 : x > y ? 1 : 0;
}

// ---- logical operators ----

namespace {

bool BothBoolean(const Value& a, const Value& b) {
  return a.type() == VarType::kBoolean && b.type() == VarType::kBoolean;
}

Value LogicalResult(int64_t r, const Value& a, const Value& b) {
  // Two Booleans give a Boolean. Otherwise the type comes from IntegralRank and the bits are
  // truncated to its width, so Byte 5 And Integer 3 gives Integer 1.
  if (BothBoolean(a, b)) return Value::Boolean(r != 0);
  Rank rank = IntegralRank(a, b);
  if (rank == kRankByte) return Value::Byte(static_cast<uint8_t>(r));
  if (rank <= kRankInteger) return Value::Integer(static_cast<int16_t>(r));
  return Value::Long(static_cast<int32_t>(r));
}

// Values are converted to numbers and then rounded to whole integers before bitwise use.
int64_t Bits(const Value& v) { return ToNumber(v).ToLong(); }

Value Operand(const Value& v) { return v.IsObject() ? v.Deref() : v; }

}  // namespace

Value OpNot(const Value& a0) {
  Value a = Operand(a0);
  if (a.IsNull()) return Value::Null();
  // Not flips a Boolean. Not Byte 0 gives Byte 255, Not Empty or Not Integer 0 gives Integer -1,
  // and every other type gives a Long.
  if (a.type() == VarType::kBoolean) return Value::Boolean(a.int_value() == 0);
  Value n = ToNumber(a);
  if (n.type() == VarType::kByte) return Value::Byte(static_cast<uint8_t>(~n.int_value()));
  if (n.type() == VarType::kEmpty || n.type() == VarType::kInteger)
    return Value::Integer(static_cast<int16_t>(~n.int_value()));
  return Value::Long(~n.ToLong());
}

Value OpAnd(const Value& a0, const Value& b0) {
  Value a = Operand(a0), b = Operand(b0);
  // With exactly one Null, And gives 0 when the other side is 0 (False And Null is False), typed
  // like that side; otherwise it gives Null.
  if (a.IsNull() && b.IsNull()) return Value::Null();
  if (a.IsNull() || b.IsNull()) {
    const Value& other = a.IsNull() ? b : a;
    if (Bits(other) == 0) return LogicalResult(0, other, other);
    return Value::Null();
  }
  return LogicalResult(Bits(a) & Bits(b), a, b);
}

Value OpOr(const Value& a0, const Value& b0) {
  Value a = Operand(a0), b = Operand(b0);
  if (a.IsNull() && b.IsNull()) return Value::Null();
  if (a.IsNull() || b.IsNull()) {
    const Value& other = a.IsNull() ? b : a;
    int64_t bits = Bits(other);
    // With exactly one Null, Or gives -1 only when the other side is all ones, such as True;
    // otherwise it gives Null.
    if (bits == -1) return LogicalResult(bits, other, other);
    return Value::Null();
  }
  return LogicalResult(Bits(a) | Bits(b), a, b);
}

Value OpXor(const Value& a0, const Value& b0) {
  Value a = Operand(a0), b = Operand(b0);
  // Xor and Eqv have no side that decides the result, so any Null gives Null.
  if (a.IsNull() || b.IsNull()) return Value::Null();
  return LogicalResult(Bits(a) ^ Bits(b), a, b);
}

Value OpEqv(const Value& a0, const Value& b0) {
  Value a = Operand(a0), b = Operand(b0);
  if (a.IsNull() || b.IsNull()) return Value::Null();
  // Eqv is the bitwise complement of Xor: a bit is set where both sides agree.
  return LogicalResult(~(Bits(a) ^ Bits(b)), a, b);
}

Value OpImp(const Value& a0, const Value& b0) {
  Value a = Operand(a0), b = Operand(b0);
  if (a.IsNull() && b.IsNull()) return Value::Null();
  // Null Imp b is -1 when b is all ones; a Imp Null is -1 when a is 0; every other mix with Null
  // gives Null. Without Null the result is ~a | b.
  if (a.IsNull()) {
    if (Bits(b) == -1) return LogicalResult(-1, b, b);
    return Value::Null();
  }
  if (b.IsNull()) {
    if (Bits(a) == 0) return LogicalResult(-1, a, a);
    return Value::Null();
  }
  return LogicalResult(~Bits(a) | Bits(b), a, b);
}

}  // namespace tessamon::vbscript
