/*
 * Converts between calendar dates and serial day numbers, formats serials as text and parses date
 * and time strings into serials. A serial's integer part counts days from 12/30/1899 (serial 0,
 * per the Saturday comment below), and its fraction is the time of day. For negative serials the
 * time is the fraction's magnitude, so -1.25 is 12/29/1899 06:00. ParseDate tokenizes the text,
 * extracts one time group, reads the remaining numbers and month name as a date, then builds the
 * serial with SerialFromDate and SerialFromTime. The formatters all decode through
 * PartsFromSerial.
 */
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "internal.h"

namespace tessamon::vbscript {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counts years from March so the leap day falls at the end of the year; 719468 shifts the origin
  // to 1970-01-01. Example 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, giving
  // 584388+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // Inverse of DaysFromCivil: re-bases to the March-based origin, splits into 400-year eras, then
  // recovers year, month and day, adding one to the year for January and February.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

constexpr int64_t kSerialEpoch = 25569;  // 1/1/1970 as a serial

const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};
const char* const kMonthsShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};
const char* const kDaysShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

}  // namespace

// Month is 1-based; anything outside 1..12 raises kInvalidCall.
const char* MonthName(int month, bool abbreviate) {
  if (month < 1 || month > 12) ThrowError(err::kInvalidCall);
  return abbreviate ? kMonthsShort[month - 1] : kMonths[month - 1];
}

const char* WeekdayName(int weekday, bool abbreviate) {
  if (weekday < 1 || weekday > 7) ThrowError(err::kInvalidCall);
  return abbreviate ? kDaysShort[weekday - 1] : kDays[weekday - 1];
}

double SerialFromDate(int year, int month, int day) {
  // Normalizes an out-of-range month into the year before building the date. Month 13 of 2020
  // gives m0=12, y=2021, m=1. Month 0 gives y=year-1, m=12. Day overflow is just added as days, so
  // January 32 lands on February 1.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  int64_t y = year + (m0 >= 0 ? m0 / 12 : (m0 - 11) / 12);
  int64_t m = ((m0 % 12) + 12) % 12 + 1;
  int64_t days = DaysFromCivil(y, m, 1) + kSerialEpoch + (static_cast<int64_t>(day) - 1);
  // Rejects results outside a fixed serial range with kInvalidCall, rather than returning them.
  if (days < -657434 || days > 2958465) ThrowError(err::kInvalidCall);
  return static_cast<double>(days);
}

double SerialFromTime(int hour, int minute, int second) {
  return (static_cast<double>(hour) * 3600 + static_cast<double>(minute) * 60 + second) / 86400.0;
}

DateParts PartsFromSerial(double serial) {
  DateParts p;
  // The bounds here are one day wider than SerialFromDate's, so a time on the last or first
  // allowed day still decodes.
  if (std::isnan(serial) || serial < -657435.0 || serial > 2958466.0) ThrowError(err::kOverflow);
  double day_part = std::trunc(serial);
  // Uses the magnitude of the fraction so negative serials carry their time the same way as
  // positive ones.
  double frac = std::fabs(serial - day_part);
  int64_t seconds = static_cast<int64_t>(std::llround(frac * 86400.0));
  int64_t days = static_cast<int64_t>(day_part);
  // Rounding to whole seconds can reach 86400. The time then rolls to 00:00:00 of the next day
  // away from zero, so 0.9999999 becomes 12/31/1899 midnight.
  if (seconds >= 86400) {
    seconds -= 86400;
    days += serial < 0 ? -1 : 1;
  }
  CivilFromDays(days - kSerialEpoch, p.year, p.month, p.day);
  p.hour = static_cast<int>(seconds / 3600);
  p.minute = static_cast<int>(seconds / 60 % 60);
  p.second = static_cast<int>(seconds % 60);
  return p;
}

int WeekdayOfSerial(double serial) {
  // Truncation drops the time. The double modulo keeps negative day counts in 0..6, so serial -1
  // gives w=5 (Friday) and returns 6.
  int64_t days = static_cast<int64_t>(std::trunc(serial));
  // 12/30/1899 was a Saturday.
  int64_t w = ((days + 6) % 7 + 7) % 7;  // 0 = Sunday
  return static_cast<int>(w) + 1;
}

std::string FormatShortDate(double serial) {
  DateParts p = PartsFromSerial(serial);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d/%d/%d", p.month, p.day, p.year);
  return buf;
}

std::string FormatLongTime(double serial) {
  DateParts p = PartsFromSerial(serial);
  // Maps 0 to 12 AM and 13 to 1 PM.
  int h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", h12, p.minute, p.second,
                p.hour < 12 ? "AM" : "PM");
  return buf;
}

std::string FormatShortTime(double serial) {
  DateParts p = PartsFromSerial(serial);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", p.hour, p.minute);
  return buf;
}

std::string FormatLongDate(double serial) {
  DateParts p = PartsFromSerial(serial);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %s %d, %d", kDays[WeekdayOfSerial(serial) - 1],
                kMonths[p.month - 1], p.day, p.year);
  return buf;
}

std::string FormatDate(double serial) {
  double day_part = std::trunc(serial);
  bool has_time = std::llround(std::fabs(serial - day_part) * 86400.0) != 0;
  // A zero day part prints only the time, a zero time prints only the date, and both parts print
  // date then time. Serial 0 therefore prints as "12:00:00 AM".
  if (day_part == 0) return FormatLongTime(serial);
  if (!has_time) return FormatShortDate(serial);
  return FormatShortDate(serial) + " " + FormatLongTime(serial);
}

double NowSerial() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Only whole seconds of local time are used; tv_nsec is ignored.
  time_t t = ts.tv_sec;
  struct tm tm;
  localtime_r(&t, &tm);
  return SerialFromDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
         SerialFromTime(tm.tm_hour, tm.tm_min, tm.tm_sec);
}

namespace {

struct DateToken {
  enum Kind { kNumber, kMonth, kAm, kPm, kColon, kSlash, kOther } kind;
  int value = 0;
  int digits = 0;
};

// Splits text into tokens, skipping spaces, commas and tabs, and treating '-' and '.' the same as
// '/'. Returns false on any character or word it cannot classify.
bool Tokenize(std::string_view s, std::vector<DateToken>& out) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == ',' || c == '\t') {
      ++i;
    } else if (c >= '0' && c <= '9') {
      DateToken t{DateToken::kNumber};
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Allows at most seven digits per number, so the value always fits in an int.
        if (t.digits > 6) return false;
        t.value = t.value * 10 + (s[i] - '0');
        ++t.digits;
        ++i;
      }
      out.push_back(t);
    } else if (c == ':') {
      out.push_back({DateToken::kColon});
      ++i;
    } else if (c == '/' || c == '-' || c == '.') {
      out.push_back({DateToken::kSlash});
      ++i;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      size_t b = i;
      while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
      std::string word = Lower(s.substr(b, i - b));
      // A single "a" or "p" is accepted as AM or PM.
      if (word == "am" || word == "a") {
        out.push_back({DateToken::kAm});
      } else if (word == "pm" || word == "p") {
        out.push_back({DateToken::kPm});
      } else {
        int month = 0;
        for (int m = 0; m < 12; ++m) {
          std::string full = Lower(kMonths[m]);
          // Any prefix of three or more letters names a month, for example "sept". Shorter words
          // never match.
          if (word.size() >= 3 && full.compare(0, word.size(), word) == 0) month = m + 1;
        }
        if (month) {
          out.push_back({DateToken::kMonth, month});
        } else {
          bool weekday = false;
          for (const char* d : kDays) {
            std::string full = Lower(d);
            if (word.size() >= 3 && full.compare(0, word.size(), word) == 0) weekday = true;
          }
          if (!weekday) return false;  // a weekday name is allowed and ignored
        }
      }
    } else {
      return false;
    }
  }
  return true;
}

int CurrentYear() { return PartsFromSerial(NowSerial()).year; }

int ExpandYear(const DateToken& t) {
  // Two-digit years use a window: 00-29 map to 2000-2029 and 30-99 map to 1930-1999. Longer
  // numbers are taken as written.
  if (t.digits <= 2) return t.value < 30 ? 2000 + t.value : 1900 + t.value;
  return t.value;
}

bool ValidDate(int y, int m, int d) {
  // Only years 100..9999 are accepted. February has 29 days in Gregorian leap years.
  if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static const int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int len = kLen[m - 1];
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) len = 29;
  return d <= len;
}

}  // namespace

bool ParseDate(std::string_view text, double& out) {
  std::vector<DateToken> tokens;
  if (!Tokenize(text, tokens) || tokens.empty()) return false;
  // The time: numbers joined by colons, or a number followed by AM/PM.
  bool has_time = false;
  int hour = 0, minute = 0, second = 0;
  std::vector<DateToken> date_tokens;
  // A time starts at a number followed by a colon or AM/PM and takes up to three colon-joined
  // numbers. In "12/25/2020 3:04 PM" it takes 3 and 4 and then PM, giving 15:04:00.
  for (size_t i = 0; i < tokens.size(); ++i) {
    const DateToken& t = tokens[i];
    bool time_start =
        t.kind == DateToken::kNumber && i + 1 < tokens.size() &&
        (tokens[i + 1].kind == DateToken::kColon || tokens[i + 1].kind == DateToken::kAm ||
         tokens[i + 1].kind == DateToken::kPm);
    // Only the first time group is read. Any later one falls into the date tokens, where its colon
    // or AM/PM token makes the parse fail.
    if (!time_start || has_time) {
      date_tokens.push_back(t);
      continue;
    }
    has_time = true;
    int parts[3] = {t.value, 0, 0};
    int count = 1;
    size_t j = i + 1;
    while (j + 1 < tokens.size() && tokens[j].kind == DateToken::kColon &&
           tokens[j + 1].kind == DateToken::kNumber && count < 3) {
      parts[count++] = tokens[j + 1].value;
      j += 2;
    }
    // A colon left over after three parts, or one not followed by a number, invalidates the time.
    if (j < tokens.size() && tokens[j].kind == DateToken::kColon) return false;
    hour = parts[0];
    minute = parts[1];
    second = parts[2];
    if (j < tokens.size() &&
        (tokens[j].kind == DateToken::kAm || tokens[j].kind == DateToken::kPm)) {
      // With AM or PM, hours 0..12 are allowed. "0 PM" becomes 12, and "12 AM" becomes 0.
      if (hour < 1 || hour > 12) {
        if (hour != 0) return false;
      }
      if (tokens[j].kind == DateToken::kPm && hour < 12) hour += 12;
      if (tokens[j].kind == DateToken::kAm && hour == 12) hour = 0;
      ++j;
    }
    if (hour > 23 || minute > 59 || second > 59) return false;
    // Resumes the outer loop at the first token after the time group.
    i = j - 1;
  }
  std::vector<DateToken> nums;
  int month_name = 0;
  // Apart from numbers and at most one month name, only separators may remain.
  for (const DateToken& t : date_tokens) {
    if (t.kind == DateToken::kNumber) {
      nums.push_back(t);
    } else if (t.kind == DateToken::kMonth) {
      if (month_name) return false;
      month_name = t.value;
    } else if (t.kind != DateToken::kSlash) {
      return false;
    }
  }
  bool has_date = !nums.empty() || month_name;
  if (!has_date && !has_time) return false;
  double serial = 0;
  if (has_date) {
    int y = 0, m = 0, d = 0;
    if (month_name) {
      m = month_name;
      if (nums.size() == 2) {
        // With a month name, a number with more than two digits or greater than 31 is the year.
        // "March 5, 2021" gives day 5, year 2021. A lone small number is a day in the current
        // year, and a lone year gives the 1st.
        if (nums[0].digits > 2 || nums[0].value > 31) {
          y = ExpandYear(nums[0]);
          d = nums[1].value;
        } else {
          d = nums[0].value;
          y = ExpandYear(nums[1]);
        }
      } else if (nums.size() == 1) {
        if (nums[0].value <= 31 && nums[0].digits <= 2) {
          d = nums[0].value;
          y = CurrentYear();
        } else {
          y = ExpandYear(nums[0]);
          d = 1;
        }
      } else {
        return false;
      }
    } else if (nums.size() == 3) {
      // A leading number of three or more digits means year/month/day; otherwise the order is
      // month/day/year.
      if (nums[0].digits > 2) {
        y = nums[0].value;
        m = nums[1].value;
        d = nums[2].value;
      } else {
        m = nums[0].value;
        d = nums[1].value;
        y = ExpandYear(nums[2]);
        // Swaps when the first number cannot be a month but the second can, so 25/12/2020 reads as
        // December 25.
        if (m > 12 && d <= 12) std::swap(m, d);
      }
    } else if (nums.size() == 2) {
      // If the second number looks like a year, the input is month and year and the day is 1;
      // otherwise it is month and day in the current year.
      if (nums[1].digits > 2 || nums[1].value > 31) {
        m = nums[0].value;
        y = ExpandYear(nums[1]);
        d = 1;
      } else {
        m = nums[0].value;
        d = nums[1].value;
        y = CurrentYear();
        if (m > 12 && d <= 12) std::swap(m, d);
      }
    } else {
      return false;
    }
    if (!ValidDate(y, m, d)) return false;
    serial = SerialFromDate(y, m, d);
  }
  if (has_time) {
    double t = SerialFromTime(hour, minute, second);
    // Subtracts the time for negative dates so the time is stored as the fraction's magnitude,
    // matching how PartsFromSerial reads it.
    serial = serial < 0 ? serial - t : serial + t;
  }
  out = serial;
  return true;
}

}  // namespace tessamon::vbscript
