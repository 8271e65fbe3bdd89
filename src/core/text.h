// Text rules shared by every subsystem: one implementation of each.
//
// Text is bytes (8-bit, Windows-1252 on the wire and in files); letter case is ASCII only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessamon {

// ---- Letter case (ASCII) ----
char ToUpperAscii(char c);
char ToLowerAscii(char c);
std::string ToUpper(std::string_view text);
std::string ToLower(std::string_view text);
bool IEquals(std::string_view a, std::string_view b);
bool IStartsWith(std::string_view text, std::string_view prefix);
// Position of `needle` in `text` compared without regard to case, or npos.
size_t IFind(std::string_view text, std::string_view needle, size_t from = 0);
// Three-way comparison of the upper-cased forms.
int ICompare(std::string_view a, std::string_view b);

struct ILess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return ICompare(a, b) < 0; }
};
struct IHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const;
};
struct IEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return IEquals(a, b); }
};

// ---- Trimming and splitting ----
// Removes leading and trailing spaces only (tabs stay).
std::string_view TrimSpaces(std::string_view text);
// Removes leading and trailing blanks: spaces, tabs, CR and LF.
std::string_view TrimBlanks(std::string_view text);
// Splits at every occurrence of `separator`; an empty text gives one empty element.
std::vector<std::string> Split(std::string_view text, std::string_view separator);
std::vector<std::string> Split(std::string_view text, char separator);
std::string Join(const std::vector<std::string>& parts, std::string_view separator);
// Replaces every occurrence of `from` (not empty) by `to`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
// The same, with `from` found without regard to letter case.
std::string IReplaceAll(std::string_view text, std::string_view from, std::string_view to);
// Removes every double quote.
std::string RemoveQuotes(std::string_view text);

// ---- Numbers ----
// The numeric value read from the start of `text`, as the classic BASIC Val(): blanks
// (space, tab, CR, LF) are skipped anywhere, an optional sign, digits with one "." as decimal
// point and an optional exponent (E or D), or &H / &O prefixed whole numbers. Reading stops at the
// first character that does not fit; a text that does not start with a number reads as 0.
double LeadingNumber(std::string_view text);
// True when the whole text (blanks around allowed) is a number as the BASIC IsNumeric() sees it.
bool IsNumericText(std::string_view text);
// Rounds to the nearest whole number, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
double RoundHalfEven(double value);
// RoundHalfEven clamped into the 32-bit range; nullopt when the value does not fit.
std::optional<int32_t> RoundToInt32(double value);
// Shortest decimal text that reads back as the same 32-bit float, at most 7 significant digits,
// "." as decimal point, no trailing zeros; exponent form ("1E+07", "1E-05") below 0.0001 and
// from 1E+7 on.
std::string FloatText(float value);
// The same for a 64-bit double with at most 15 significant digits.
std::string DoubleText(double value);

// ---- Dates and times (local time) ----
using SystemTime = std::chrono::system_clock::time_point;
// "YYYY-MM-DD HH:MM:SS"
std::string FormatDateTime(SystemTime when);
// "DD-Mon-YY" with English month abbreviations.
std::string FormatMediumDate(SystemTime when);
// "h:mm:ss AM" / "h:mm:ss PM"
std::string FormatTime12(SystemTime when);
// "hh:mm:ss" (24 hours)
std::string FormatTime24(SystemTime when);
// Reads "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD", "M/D/YYYY h:mm:ss AM|PM" and "M/D/YYYY".
std::optional<SystemTime> ParseDateTime(std::string_view text);
// Seconds since local midnight, with fractions.
double SecondsSinceMidnight(SystemTime when);

// ---- HTML ----
// Escapes & < > " ' for use in page text and attribute values.
std::string HtmlEscape(std::string_view text);

}  // namespace tessamon
