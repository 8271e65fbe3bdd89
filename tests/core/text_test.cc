/*
 * Checks the text helpers: reading a leading number, testing whether a whole text is a number,
 * rounding halves to even, the shortest text of a float, date and time formats, ASCII-only case
 * rules, and the trim, split, replace and escape helpers. The table tests stream each input into
 * the failure message.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessamon {
namespace {

TEST(LeadingNumber, ReadsLikeVal) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"", 0},         {"abc", 0},       {"12", 12},          {"  12abc", 12},
      {"1 2 3", 123},  {"-0.5", -0.5},   {"+7", 7},           {"3.25.1", 3.25},
      {"1e3", 1000},   {"2D2", 200},     {"1e", 1},           {"&H10", 16},
      {"&HFFFF", -1},  {"&O17", 15},     {"\"5\"", 0},        {".5", 0.5},
      {"\t\r\n42", 42}, {"- 3", -3},     {"1000ms", 1000},    {"0.99", 0.99},
  };
  // Blanks inside a number are skipped ("1 2 3" is 123, "- 3" is -3); D works as an exponent mark
  // ("2D2" is 200); a bare exponent mark is ignored; &H and &O read hex and octal, and &HFFFF
  // gives -1; any other leading text gives 0.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(LeadingNumber(c.text), c.value) << c.text;
}

TEST(IsNumericText, WholeTextMustBeANumber) {
  // Spaces may surround the number, but every other character must belong to it; a blank text is
  // not numeric.
  for (const char* yes : {"0", " 90 ", "-1.5", "1e3", "&H1F"}) EXPECT_TRUE(IsNumericText(yes)) << yes;
  for (const char* no : {"", " ", "abc", "12abc", "1.2.3", "\"5\""}) EXPECT_FALSE(IsNumericText(no)) << no;
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  const struct {
    double in, out;
  } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
               {2.4999, 2}, {2.5001, 3}, {7, 7}};
  // Exact halves go to the even neighbour, so 0.5 and -0.5 give 0 and 2.5 gives 2, while values
  // just off a half round normally.
  for (const auto& c : cases) EXPECT_EQ(RoundHalfEven(c.in), c.out) << c.in;
  // 2147483647.4 rounds down to the largest 32-bit value and fits; 3e9 and NaN give an empty
  // optional.
  EXPECT_EQ(RoundToInt32(2147483647.4), 2147483647);
  EXPECT_FALSE(RoundToInt32(3e9).has_value());
  EXPECT_FALSE(RoundToInt32(NAN).has_value());
}

TEST(FloatText, ShortestTextOfASingle) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0"},           {1.0f, "1"},         {-2.5f, "-2.5"},      {0.1f, "0.1"},
      {12.34f, "12.34"},     {100.0f, "100"},     {1234567.0f, "1234567"},
      {12345678.0f, "1.234568E+07"}, {10000000.0f, "1E+07"}, {0.0001f, "0.0001"},
      {0.00001f, "1E-05"},   {1.0f / 3.0f, "0.3333333"}, {45296.5f, "45296.5"},
  };
  // At most seven significant digits are shown: 12345678 becomes 1.234568E+07, and values from
  // 1E+07 up or below 0.0001 use an exponent of at least two digits with trailing zeros dropped,
  // as in 1E-05.
  for (const auto& c : cases) EXPECT_EQ(FloatText(c.value), c.text) << c.value;
  EXPECT_EQ(DoubleText(0.1), "0.1");
  // Doubles show up to 15 significant digits, so 2/3 ends in ...667.
  EXPECT_EQ(DoubleText(2.0 / 3.0), "0.666666666666667");
}

TEST(DateTimeText, WrittenAndReadBack) {
  const auto when = ParseDateTime("2026-12-15 07:08:09");
  ASSERT_TRUE(when);
  EXPECT_EQ(FormatDateTime(*when), "2026-12-15 07:08:09");
  EXPECT_EQ(FormatTime12(*when), "7:08:09 AM");
  EXPECT_EQ(FormatTime24(*when), "07:08:09");
  EXPECT_EQ(FormatMediumDate(*when), "15-Dec-26");
  EXPECT_DOUBLE_EQ(SecondsSinceMidnight(*when), 7 * 3600 + 8 * 60 + 9);

  // The US general form of older installations reads as the same moment.
  EXPECT_EQ(ParseDateTime("12/15/2026 7:08:09 AM"), when);
  EXPECT_EQ(FormatTime12(*ParseDateTime("1/2/2026 12:00:00 PM")), "12:00:00 PM");
  // 12 AM is hour 0, so 12:30 AM gives 00:30, while 12:00 PM stays noon.
  EXPECT_EQ(FormatDateTime(*ParseDateTime("1/2/2026 12:30:00 AM")), "2026-01-02 00:30:00");
  EXPECT_EQ(FormatDateTime(*ParseDateTime("2000-01-01")), "2000-01-01 00:00:00");
  EXPECT_EQ(FormatDateTime(*ParseDateTime("1/1/2000")), "2000-01-01 00:00:00");
  // Month 13, 30 February, 13 PM and trailing text are all rejected, as is 13/1/2026, whose month
  // comes first.
  for (const char* bad : {"", "yesterday", "2026-13-01", "2026-02-30", "13/1/2026", "1/1/2026 13:00:00 PM",
                          "2026-12-15 07:08:09x"}) {
    EXPECT_FALSE(ParseDateTime(bad)) << bad;
  }
}

TEST(CaseRules, AsciiOnly) {
  EXPECT_TRUE(IEquals("Sonar", "SONAR"));
  EXPECT_FALSE(IEquals("\xe9", "\xc9"));  // letters beyond ASCII keep their case
  EXPECT_EQ(ToUpper("ab\xe9z"), "AB\xe9Z");
  EXPECT_TRUE(IStartsWith("/STATUS?x=1", "/statu"));
  EXPECT_EQ(IFind("xxSonAR", "sonar"), 2u);
  EXPECT_LT(ICompare("abc", "ABD"), 0);
  // IHash folds case the same way IEquals compares, so keys that differ only in case land together
  // in a hashed container.
  EXPECT_EQ(IHash{}("Sonar"), IHash{}("sONAR"));
}

TEST(TextHelpers, TrimSplitReplace) {
  // TrimSpaces removes spaces only and keeps the tab; TrimBlanks also removes tabs, CR and LF.
  EXPECT_EQ(TrimSpaces("  a b \t "), "a b \t");
  EXPECT_EQ(TrimBlanks(" \t a \r\n"), "a");
  // An empty text splits into one empty field, and adjacent separators give an empty field between
  // them.
  EXPECT_EQ(Split("", ','), std::vector<std::string>{""});
  EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Join({"a", "b"}, "--"), "a--b");
  EXPECT_EQ(ReplaceAll("a\\[b\\[", "\\[", "["), "a[b[");
  EXPECT_EQ(IReplaceAll("Tessamon_FILES/a tessamon_files", "tessamon_files", "x"), "x/a x");
  // An empty pattern leaves the text unchanged.
  EXPECT_EQ(IReplaceAll("abc", "", "x"), "abc");
  // Every double quote is removed, not just a surrounding pair.
  EXPECT_EQ(RemoveQuotes("\"x\"y"), "xy");
  EXPECT_EQ(HtmlEscape("<a href=\"x\">&'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
}

}  // namespace
}  // namespace tessamon
