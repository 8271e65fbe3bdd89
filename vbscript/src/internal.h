// Helpers shared by the engine's sources: text, numbers, dates and operators.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vbscript/value.h"

namespace tessamon::vbscript {

// ASCII letter case; text is bytes.
std::string Lower(std::string_view s);
std::string Upper(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string_view TrimBlanks(std::string_view s);

// Limits that keep runaway scripts from taking the machine down.
inline constexpr size_t kMaxStringLength = size_t{1} << 28;
inline constexpr size_t kMaxArrayElements = size_t{1} << 25;

// Numbers in text, as VBScript reads them: blanks around, sign, &H/&O, thousands commas,
// decimal point and exponent. False when the text is not a number.
bool ParseNumber(std::string_view text, double& out);
// CStr of a Double (15 significant digits) and a Single (7).
std::string FormatDouble(double d, int precision = 15);
// Rounds half to even; throws Overflow outside the range of a Long.
int32_t RoundToLong(double d);
double RoundHalfEven(double d);

// Dates are serials: days since 12/30/1899, the time as the fraction.
struct DateParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0;
};
double SerialFromDate(int year, int month, int day);  // month and day may overflow
double SerialFromTime(int hour, int minute, int second);
DateParts PartsFromSerial(double serial);
int WeekdayOfSerial(double serial);  // 1 = Sunday
// "M/D/YYYY h:mm:ss AM", without the part that is zero.
std::string FormatDate(double serial);
std::string FormatShortDate(double serial);
std::string FormatLongDate(double serial);
std::string FormatLongTime(double serial);
std::string FormatShortTime(double serial);
// Dates and times in text as accepted by CDate and IsDate.
bool ParseDate(std::string_view text, double& out);
double NowSerial();
const char* MonthName(int month, bool abbreviate);
const char* WeekdayName(int weekday, bool abbreviate);  // 1 = Sunday

// Operators with VBScript's coercion rules.
Value OpAdd(const Value& a, const Value& b);
Value OpSub(const Value& a, const Value& b);
Value OpMul(const Value& a, const Value& b);
Value OpDiv(const Value& a, const Value& b);
Value OpIntDiv(const Value& a, const Value& b);
Value OpMod(const Value& a, const Value& b);
Value OpPow(const Value& a, const Value& b);
Value OpNeg(const Value& a);
Value OpConcat(const Value& a, const Value& b);
Value OpNot(const Value& a);
Value OpAnd(const Value& a, const Value& b);
Value OpOr(const Value& a, const Value& b);
Value OpXor(const Value& a, const Value& b);
Value OpEqv(const Value& a, const Value& b);
Value OpImp(const Value& a, const Value& b);
// -1, 0, 1, or 2 when either side is Null. text_compare ignores letter case of strings.
int Compare(const Value& a, const Value& b, bool text_compare = false);
// True when the Value is a number (or a text that reads as one): IsNumeric.
bool IsNumericValue(const Value& v);
// The value as a number for arithmetic (strings parsed, Empty as Integer 0).
Value ToNumber(const Value& v);
// Currency scaled by 10000 from a double, with range check.
int64_t CurrencyFromDouble(double d);
std::string TypeNameOf(const Value& v);

}  // namespace tessamon::vbscript
