/*
 * Text helpers for the node: ASCII-only case-insensitive comparison, search, hashing and
 * replacement, splitting and trimming, BASIC-style number reading and number-to-text conversion,
 * half-even rounding, local-time formatting and parsing, and HTML escaping. Every case-insensitive
 * function goes through ToUpperAscii, so they agree with one another and ignore the locale.
 * ScanNumber is shared by LeadingNumber and IsNumericText, ShortestText by FloatText and
 * DoubleText, LocalTm by the formatters and MakeLocal by ParseDateTime.
 */
#include "core/text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace tessamon {

// Only a to z change; other bytes, including those above 127, pass through unchanged.
char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

bool IEquals(std::string_view a, std::string_view b) {
  // Strings of different length never match, since each byte is compared one to one.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
  }
  return true;
}

bool IStartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && IEquals(text.substr(0, prefix.size()), prefix);
}

size_t IFind(std::string_view text, std::string_view needle, size_t from) {
  // An empty needle matches at `from` itself when `from` lies within or just past the text.
  if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
  if (needle.size() > text.size()) return std::string_view::npos;
  // Plain left-to-right scan: IFind("Hello", "LL", 0) tries positions 0 and 1, then matches at 2.
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (IEquals(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

int ICompare(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Bytes are compared unsigned after upper-casing, so bytes above 127 sort after ASCII and '_'
    // sorts after letters; when one string is a prefix, the shorter sorts first, as "ab" before
    // "ABC".
    const auto ca = static_cast<unsigned char>(ToUpperAscii(a[i]));
    const auto cb = static_cast<unsigned char>(ToUpperAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Hashes upper-cased bytes, so strings that IEquals calls equal always hash alike and the two can
// key one unordered container.
size_t IHash::operator()(std::string_view text) const {
  // FNV-1a over the upper-cased bytes.
  size_t hash = 1469598103934665603ull;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(ToUpperAscii(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

// Only ' ' is removed; the result views the caller's text, which must outlive it, and an all-space
// text gives an empty view.
std::string_view TrimSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Removes spaces, tabs, CR and LF from both ends; like TrimSpaces, the result is a view into the
// input.
std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  // An empty separator cannot be searched for, so the whole text becomes the only part.
  if (separator.empty()) {
    parts.emplace_back(text);
    return parts;
  }
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    // Adjacent separators give empty parts: Split("a,,b,", ",") gives "a", "", "b" and "".
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

std::vector<std::string> Split(std::string_view text, char separator) {
  return Split(text, std::string_view(&separator, 1));
}

// Inverse of Split for the same separator: no separator before the first part or after the last.
std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would match everywhere without advancing, so the text is returned unchanged.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (true) {
    const size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    // The search resumes after the replaced text and never rescans it: ReplaceAll("aaa", "aa",
    // "b") gives "ba".
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string IReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  size_t start = 0;
  // Same as ReplaceAll but the pattern matches in any case: IReplaceAll("Foo foo", "FOO", "x")
  // gives "x x".
  for (size_t at = IFind(text, from); at != std::string_view::npos; at = IFind(text, from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// Every double quote is dropped, not only those at the ends.
std::string RemoveQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '"') out.push_back(c);
  }
  return out;
}

namespace {

bool IsValBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the characters of a number as Val() does, skipping blanks anywhere; returns the number
// and how far the reading got (the index after the last character used).
struct NumberScan {
  double value = 0;
  size_t end = 0;       // index after the last character that belonged to the number
  bool has_digits = false;
};

// Blanks are skipped anywhere inside the number, as in BASIC's Val: " 1 2 3" reads 123; reading
// stops at the first character that cannot continue the number.
NumberScan ScanNumber(std::string_view text) {
  NumberScan scan;
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && IsValBlank(text[i])) ++i;
  };
  skip();
  // "&H" starts a hex literal and "&O" an octal one; any other letter after '&' falls through to
  // the decimal path, where '&' stops the scan at once and gives 0.
  if (i + 1 < text.size() && text[i] == '&') {
    const char kind = ToUpperAscii(text[i + 1]);
    const int base = kind == 'H' ? 16 : kind == 'O' ? 8 : 0;
    if (base != 0) {
      i += 2;
      uint64_t value = 0;
      size_t digits = 0;
      while (i < text.size()) {
        const char c = ToUpperAscii(text[i]);
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        // A digit outside the base ends the literal: "&O9" has no digits, so value 0 and
        // has_digits false.
        if (d < 0 || d >= base) break;
        value = value * base + d;
        ++digits;
        ++i;
        scan.end = i;
      }
      if (digits > 0) {
        scan.has_digits = true;
        // Hex and octal literals of up to 16 bits are Integers, up to 32 bits Longs: signed.
        if (value <= 0xFFFF && digits <= (base == 16 ? 4u : 6u)) {
          scan.value = static_cast<int16_t>(value);
        } else {
          scan.value = static_cast<int32_t>(static_cast<uint32_t>(value));
        }
      }
      return scan;
    }
  }
  std::string digits;
  // A sign may be followed by blanks; only '-' is kept for strtod.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') digits.push_back('-');
    ++i;
    skip();
  }
  bool seen_point = false;
  while (i < text.size()) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      scan.has_digits = true;
      ++i;
      scan.end = i;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
      digits.push_back(c);
      ++i;
      // A point advances end only after a digit, so "5." ends at 2, while ".5" ends at 2 only once
      // its digit is read.
      if (scan.has_digits) scan.end = i;
    } else if (IsValBlank(c)) {
      ++i;
    } else {
      break;
    }
  }
  if (scan.has_digits && i < text.size()) {
    const char e = ToUpperAscii(text[i]);
    // 'D' is taken as an exponent mark like 'E': "1.5D2" reads 150.
    if (e == 'E' || e == 'D') {
      size_t j = i + 1;
      std::string exponent = "e";
      while (j < text.size() && IsValBlank(text[j])) ++j;
      if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent.push_back(text[j++]);
      bool exponent_digits = false;
      while (j < text.size()) {
        if (text[j] >= '0' && text[j] <= '9') {
          exponent.push_back(text[j]);
          exponent_digits = true;
          scan.end = j + 1;
        } else if (!IsValBlank(text[j])) {
          break;
        }
        ++j;
      }
      // An exponent without digits is ignored and end stays before the 'E': "1E" reads 1 with end
      // 1, so IsNumericText("1E") is false.
      if (exponent_digits) digits += exponent;
    }
  }
  // The collected text, such as "-12.5e3", is converted once; without digits the value stays 0.
  if (scan.has_digits) scan.value = std::strtod(digits.c_str(), nullptr);
  return scan;
}

}  // namespace

// Text without a leading number gives 0; "12abc" gives 12.
double LeadingNumber(std::string_view text) { return ScanNumber(text).value; }

bool IsNumericText(std::string_view text) {
  const std::string_view trimmed = TrimBlanks(text);
  if (trimmed.empty()) return false;
  const NumberScan scan = ScanNumber(trimmed);
  if (!scan.has_digits) return false;
  // Everything after the number may only be blanks.
  return TrimBlanks(trimmed.substr(scan.end)).empty();
}

// Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 has floor -3, which is odd, so
// gives -2; NaN and infinities come back unchanged.
double RoundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  const double floor_value = std::floor(value);
  const double diff = value - floor_value;
  if (diff < 0.5) return floor_value;
  if (diff > 0.5) return floor_value + 1;
  return std::fmod(floor_value, 2.0) == 0 ? floor_value : floor_value + 1;
}

std::optional<int32_t> RoundToInt32(double value) {
  const double rounded = RoundHalfEven(value);
  // Written as a negated range test so NaN, which fails every comparison, also gives nullopt;
  // 2147483647.5 rounds to 2147483648 and is out of range.
  if (!(rounded >= std::numeric_limits<int32_t>::min() &&
        rounded <= std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<int32_t>(rounded);
}

namespace {

// Writes the shortest digits (at most max_digits significant) that read back as `value` through
// `same`, in the BASIC display form: plain between 1E-5 and 1E+(max_digits), else exponent form.
template <typename Same>
std::string ShortestText(double value, int max_digits, Same same) {
  // Negative zero also compares equal to 0 and prints "0".
  if (value == 0) return "0";
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  char buffer[64];
  int precision = 1;
  // Tries 1, 2, ... significant digits and keeps the first count whose text reads back as the same
  // value; if none does below max_digits, max_digits is used.
  for (; precision < max_digits; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, value);
    if (same(std::strtod(buffer, nullptr))) break;
  }
  std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, value);
  // buffer: [-]d.ddde[+-]xx
  std::string text(buffer);
  const size_t e = text.find('e');
  const int exponent = std::atoi(text.c_str() + e + 1);
  std::string mantissa = text.substr(0, e);
  const bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digit_string;
  for (char c : mantissa) {
    if (c != '.') digit_string.push_back(c);
  }
  while (digit_string.size() > 1 && digit_string.back() == '0') digit_string.pop_back();

  std::string out = negative ? "-" : "";
  // Plain form for exponents -4 through max_digits-1: for a double 0.1 gives "0.1", 123.45 gives
  // "123.45" and 1200 gives "1200", while 1e15 gives "1E+15" and 1e-5 gives "1E-05".
  if (exponent >= -4 && exponent < max_digits) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digit_string;
    } else if (static_cast<size_t>(exponent) + 1 >= digit_string.size()) {
      out += digit_string;
      out.append(static_cast<size_t>(exponent) + 1 - digit_string.size(), '0');
    } else {
      out += digit_string.substr(0, exponent + 1);
      out += ".";
      out += digit_string.substr(exponent + 1);
    }
    return out;
  }
  out += digit_string.substr(0, 1);
  if (digit_string.size() > 1) {
    out += ".";
    out += digit_string.substr(1);
  }
  char exponent_text[16];
  std::snprintf(exponent_text, sizeof exponent_text, "E%c%02d", exponent < 0 ? '-' : '+',
                exponent < 0 ? -exponent : exponent);
  return out + exponent_text;
}

}  // namespace

std::string FloatText(float value) {
  // The read-back is compared as a float, so 0.1f prints "0.1" rather than the longer digits of
  // its double value; 1e7f prints "1E+07".
  return ShortestText(value, 7, [value](double read) { return static_cast<float>(read) == value; });
}

std::string DoubleText(double value) {
  return ShortestText(value, 15, [value](double read) { return read == value; });
}

namespace {

// localtime_r fills a caller-owned tm, so concurrent calls do not share a static result.
std::tm LocalTm(SystemTime when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string FormatDateTime(SystemTime when) {
  const std::tm tm = LocalTm(when);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

// Day, English month abbreviation from kMonths whatever the locale, and the last two digits of the
// year.
std::string FormatMediumDate(SystemTime when) {
  const std::tm tm = LocalTm(when);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02d-%s-%02d", tm.tm_mday, kMonths[tm.tm_mon],
                tm.tm_year % 100);
  return buffer;
}

// Hour 0 shows as 12 AM, 12 as 12 PM and 13 as 1 PM; the hour is not zero-padded.
std::string FormatTime12(SystemTime when) {
  const std::tm tm = LocalTm(when);
  int hour = tm.tm_hour % 12;
  if (hour == 0) hour = 12;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d %s", hour, tm.tm_min, tm.tm_sec,
                tm.tm_hour < 12 ? "AM" : "PM");
  return buffer;
}

std::string FormatTime24(SystemTime when) {
  const std::tm tm = LocalTm(when);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

namespace {

std::optional<SystemTime> MakeLocal(int year, int month, int day, int hour, int minute,
                                    int second) {
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime normalizes an overflowing day, so day 31 of month 4 becomes day 1 of month 5; the
  // changed day marks it invalid.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != day) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace

std::optional<SystemTime> ParseDateTime(std::string_view text) {
  const std::string trimmed(TrimBlanks(text));
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  // Each form must consume the whole trimmed text, checked through %n, which does not count toward
  // sscanf's result; forms are tried from year-first with time down to month-first date only.
  if (std::sscanf(trimmed.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour,
                  &minute, &second, &used) == 6 &&
      static_cast<size_t>(used) == trimmed.size()) {
    return MakeLocal(year, month, day, hour, minute, second);
  }
  if (std::sscanf(trimmed.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) == 3 &&
      static_cast<size_t>(used) == trimmed.size()) {
    return MakeLocal(year, month, day, 0, 0, 0);
  }
  char meridiem[3] = {0, 0, 0};
  if (std::sscanf(trimmed.c_str(), "%2d/%2d/%4d %2d:%2d:%2d %2c%n", &month, &day, &year, &hour,
                  &minute, &second, meridiem, &used) == 7 &&
      static_cast<size_t>(used) == trimmed.size()) {
    const std::string m = ToUpper(std::string_view(meridiem, 2));
    if ((m != "AM" && m != "PM") || hour < 1 || hour > 12) return std::nullopt;
    // Twelve-hour to 24-hour: 12 AM gives 0, 12 PM stays 12, 1 PM gives 13; seconds are required
    // in this form.
    hour = hour % 12 + (m == "PM" ? 12 : 0);
    return MakeLocal(year, month, day, hour, minute, second);
  }
  if (std::sscanf(trimmed.c_str(), "%2d/%2d/%4d%n", &month, &day, &year, &used) == 3 &&
      static_cast<size_t>(used) == trimmed.size()) {
    return MakeLocal(year, month, day, 0, 0, 0);
  }
  return std::nullopt;
}

double SecondsSinceMidnight(SystemTime when) {
  const std::tm tm = LocalTm(when);
  const auto since_epoch = when.time_since_epoch();
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  // Sub-second part of the time point, added to the local clock fields: 01:00:02.25 gives 3602.25.
  const double fraction = std::chrono::duration<double>(since_epoch - whole).count();
  return tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + fraction;
}

// Each character is handled once, so an '&' already in the input becomes "&amp;" and nothing
// produced here is escaped again.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace tessamon
