// Built-in functions: strings, conversions, math, dates, formatting and inspection.
#include <gtest/gtest.h>

#include "script_helpers.h"

namespace tessamon::vbscript::testing {
namespace {

// One row per check: a VBScript expression and the exact text EvalWithType must produce for it.
struct Case {
  const char* expression;
  const char* expected;  // CStr(value) : TypeName(value), or #number for an error
};

class BuiltinTest : public ::testing::TestWithParam<Case> {};

// The expression is streamed into the failure message because parameterised test names carry only
// an index.
TEST_P(BuiltinTest, Result) {
  EXPECT_EQ(EvalWithType(GetParam().expression), GetParam().expected) << GetParam().expression;
}

// Null passes through Len, InStr and Hex. Len counts the text of a number, so 123 gives 3. Left
// past the end returns the whole string, while a negative length, or Mid starting at 0, gives
// error 5. InStr with an empty search returns the start position. A compare argument of 1 ignores
// case: binary StrComp puts "a" after "B", but text compare puts it before. Replace with a start
// of 3 returns only the text from position 3 on, so "abcabc" becomes "cac". Hex shows an Integer
// −1 in 16 bits and a Long −1& in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Strings, BuiltinTest,
    ::testing::Values(
        Case{"Len(\"hello\")", "5 : Long"}, Case{"Len(Null)", "Null : Null"},
        Case{"Len(123)", "3 : Long"}, Case{"Left(\"hello\", 2)", "he : String"},
        Case{"Left(\"hi\", 10)", "hi : String"}, Case{"Left(\"hi\", -1)", "#5"},
        Case{"Right(\"hello\", 3)", "llo : String"}, Case{"Mid(\"hello\", 2, 2)", "el : String"},
        Case{"Mid(\"hello\", 3)", "llo : String"}, Case{"Mid(\"hello\", 9)", " : String"},
        Case{"Mid(\"hello\", 0)", "#5"}, Case{"InStr(\"hello\", \"l\")", "3 : Long"},
        Case{"InStr(4, \"hello\", \"l\")", "4 : Long"}, Case{"InStr(\"hello\", \"z\")", "0 : Long"},
        Case{"InStr(\"hello\", \"\")", "1 : Long"},
        Case{"InStr(1, \"HeLLo\", \"ll\", 1)", "3 : Long"},
        Case{"InStr(Null, \"a\")", "Null : Null"}, Case{"InStrRev(\"hello\", \"l\")", "4 : Long"},
        Case{"InStrRev(\"hello\", \"l\", 3)", "3 : Long"}, Case{"UCase(\"abC1\")", "ABC1 : String"},
        Case{"LCase(\"ABc\")", "abc : String"},
        Case{"\"[\" & Trim(\"  a b  \") & \"]\"", "[a b] : String"},
        Case{"\"[\" & LTrim(\"  a \") & \"]\"", "[a ] : String"},
        Case{"\"[\" & RTrim(\" a  \") & \"]\"", "[ a] : String"},
        Case{"Space(3) & \"|\"", "   | : String"}, Case{"String(3, \"xy\")", "xxx : String"},
        Case{"String(2, 65)", "AA : String"}, Case{"StrReverse(\"abc\")", "cba : String"},
        Case{"StrComp(\"a\", \"B\")", "1 : Integer"},
        Case{"StrComp(\"a\", \"B\", 1)", "-1 : Integer"},
        Case{"StrComp(\"a\", \"A\", vbTextCompare)", "0 : Integer"},
        Case{"Replace(\"aXbXc\", \"X\", \"-\")", "a-b-c : String"},
        Case{"Replace(\"aXbXc\", \"x\", \"-\", 1, -1, 1)", "a-b-c : String"},
        Case{"Replace(\"abcabc\", \"b\", \"\", 3)", "cac : String"},
        Case{"Replace(\"aaa\", \"a\", \"b\", 1, 2)", "bba : String"},
        Case{"Replace(\"abc\", \"\", \"x\")", "abc : String"},
        Case{"Join(Split(\"a,b,,c\", \",\"), \"|\")", "a|b||c : String"},
        Case{"UBound(Split(\"\"))", "-1 : Long"}, Case{"UBound(Split(\"a b c\"))", "2 : Long"},
        Case{"Join(Split(\"a,b,c\", \",\", 2), \"|\")", "a|b,c : String"},
        Case{"Join(Split(\"aXbxc\", \"x\", -1, 1), \"|\")", "a|b|c : String"},
        Case{"Join(Array(1, 2, 3))", "1 2 3 : String"},
        Case{"Join(Filter(Array(\"apple\", \"banana\", \"cherry\"), \"an\"), \",\")",
             "banana : String"},
        Case{"Join(Filter(Array(\"apple\", \"banana\"), \"AN\", False, 1), \",\")",
             "apple : String"},
        Case{"Asc(\"A\")", "65 : Integer"}, Case{"Asc(\"\")", "#5"}, Case{"Chr(66)", "B : String"},
        Case{"Chr(256)", "#5"}, Case{"Hex(255)", "FF : String"}, Case{"Hex(-1)", "FFFF : String"},
        Case{"Hex(-1&)", "FFFFFFFF : String"}, Case{"Hex(65536)", "10000 : String"},
        Case{"Oct(8)", "10 : String"}, Case{"Hex(Null)", "Null : Null"}));

// CInt rounds halves to even (2.5 to 2, 3.5 to 4, −2.5 to −2), trims spaces, and raises 6 past
// 32767, 13 for text that is not a number and 94 for Null. CByte accepts only 0 to 255. CDbl reads
// thousands separators, CSng keeps seven significant digits and CCur four decimals, and dividing a
// Currency yields a Double. Dates are day counts from 12/30/1899, so 43831 is 1/1/2020. A zero day
// part prints only the time, and −1.5 means the day before that base date at noon.
INSTANTIATE_TEST_SUITE_P(
    Conversions, BuiltinTest,
    ::testing::Values(
        Case{"CInt(2.5)", "2 : Integer"}, Case{"CInt(3.5)", "4 : Integer"},
        Case{"CInt(-2.5)", "-2 : Integer"}, Case{"CInt(\"12\")", "12 : Integer"},
        Case{"CInt(\" 12 \")", "12 : Integer"}, Case{"CInt(32768)", "#6"},
        Case{"CInt(\"x\")", "#13"}, Case{"CInt(Null)", "#94"}, Case{"CInt(True)", "-1 : Integer"},
        Case{"CLng(\"&HFF\")", "255 : Long"}, Case{"CLng(2147483648)", "#6"},
        Case{"CByte(255)", "255 : Byte"}, Case{"CByte(256)", "#6"}, Case{"CByte(-1)", "#6"},
        Case{"CDbl(\"1.5E2\")", "150 : Double"}, Case{"CDbl(\"1,000.5\")", "1000.5 : Double"},
        Case{"CSng(1 / 3)", "0.3333333 : Single"}, Case{"CCur(1.23456)", "1.2346 : Currency"},
        Case{"CCur(10) / 4", "2.5 : Double"}, Case{"CBool(\"true\")", "True : Boolean"},
        Case{"CBool(\"False\")", "False : Boolean"}, Case{"CBool(2)", "True : Boolean"},
        Case{"CBool(\"yes\")", "#13"}, Case{"CStr(True)", "True : String"},
        Case{"CStr(1.5)", "1.5 : String"}, Case{"CStr(Empty)", " : String"},
        Case{"CDate(\"2020-05-06\")", "5/6/2020 : Date"},
        Case{"CDate(\"May 6, 2020\")", "5/6/2020 : Date"},
        Case{"CDate(\"6 May 2020 14:30\")", "5/6/2020 2:30:00 PM : Date"},
        Case{"CDate(\"13:45\")", "1:45:00 PM : Date"},
        Case{"CDate(\"12/25/2020 11:59:59 PM\")", "12/25/2020 11:59:59 PM : Date"},
        Case{"CDate(\"bogus\")", "#13"}, Case{"CDate(43831)", "1/1/2020 : Date"},
        Case{"CDbl(#1/1/2000#)", "36526 : Double"}, Case{"CDate(0.5)", "12:00:00 PM : Date"},
        Case{"CDate(-1.5)", "12/29/1899 12:00:00 PM : Date"}));

// Round rounds halves to even and keeps an Integer argument an Integer. A negative digit count
// raises 5, and a numeric string is rounded as a Double. Int floors and Fix truncates toward zero,
// so −2.5 gives −3 and −2. Abs(−32768) no longer fits an Integer and becomes a Long. RGB packs red
// + green × 256 + blue × 65536, so RGB(255, 0, 1) = 255 + 65536 = 65791. Rnd(−1) repeats the same
// value.
INSTANTIATE_TEST_SUITE_P(
    Math, BuiltinTest,
    ::testing::Values(Case{"Round(2.5)", "2 : Double"}, Case{"Round(3.5)", "4 : Double"},
                      Case{"Round(-2.5)", "-2 : Double"}, Case{"Round(2.675, 2)", "2.68 : Double"},
                      Case{"Round(1.2345, 3)", "1.234 : Double"}, Case{"Round(12)", "12 : Integer"},
                      Case{"Round(1.5, -1)", "#5"}, Case{"Round(\"2.5\")", "2 : Double"},
                      Case{"Int(-2.5)", "-3 : Double"}, Case{"Fix(-2.5)", "-2 : Double"},
                      Case{"Int(2.7)", "2 : Double"}, Case{"Int(7)", "7 : Integer"},
                      Case{"Int(Null)", "Null : Null"}, Case{"Abs(-3)", "3 : Integer"},
                      Case{"Abs(-32768)", "32768 : Long"}, Case{"Abs(-1.5)", "1.5 : Double"},
                      Case{"Sgn(-4)", "-1 : Integer"}, Case{"Sgn(0)", "0 : Integer"},
                      Case{"Sqr(16)", "4 : Double"}, Case{"Sqr(-1)", "#5"}, Case{"Log(0)", "#5"},
                      Case{"Exp(0)", "1 : Double"}, Case{"Atn(1) * 4", "3.14159265358979 : Double"},
                      Case{"Cos(0)", "1 : Double"},
                      Case{"Rnd() >= 0 And Rnd() < 1", "True : Boolean"},
                      Case{"Rnd(-1) = Rnd(-1)", "True : Boolean"},
                      Case{"TypeName(Rnd)", "Single : String"},
                      Case{"RGB(255, 0, 1)", "65791 : Long"}));

// Weekday counts from Sunday as 1, so Thursday 3/4/2021 gives 5, or 4 when weeks start on Monday.
// DateSerial carries month 13 into the next year, and day 0 or a negative day moves back into the
// previous month. DateAdd clamps to the month's last day, so 1/31/2020 plus a month is 2/29/2020.
// DateDiff counts boundaries crossed, not time elapsed: 10:59 to 11:00 is 1 hour, and Saturday
// 1/4/2020 to Sunday 1/5 is 1 for "ww". "w" counts whole seven-day spans, so 14 days gives 2. An
// unknown interval raises 5.
INSTANTIATE_TEST_SUITE_P(
    Dates, BuiltinTest,
    ::testing::Values(
        Case{"Year(#3/4/2021#)", "2021 : Integer"}, Case{"Month(#3/4/2021#)", "3 : Integer"},
        Case{"Day(#3/4/2021#)", "4 : Integer"}, Case{"Hour(#3:04:05 PM#)", "15 : Integer"},
        Case{"Minute(#3:04:05 PM#)", "4 : Integer"}, Case{"Second(#3:04:05 PM#)", "5 : Integer"},
        Case{"Weekday(#3/4/2021#)", "5 : Integer"},
        Case{"Weekday(#3/4/2021#, vbMonday)", "4 : Integer"},
        Case{"WeekdayName(1)", "Sunday : String"},
        Case{"WeekdayName(1, True, vbMonday)", "Mon : String"},
        Case{"MonthName(12)", "December : String"}, Case{"MonthName(2, True)", "Feb : String"},
        Case{"MonthName(13)", "#5"}, Case{"DateSerial(2020, 13, 1)", "1/1/2021 : Date"},
        Case{"DateSerial(2020, 3, 0)", "2/29/2020 : Date"},
        Case{"DateSerial(2021, 1, -1)", "12/30/2020 : Date"},
        Case{"DateSerial(99, 1, 1)", "1/1/1999 : Date"},
        Case{"TimeSerial(13, 30, 0)", "1:30:00 PM : Date"},
        Case{"TimeSerial(25, 0, 0)", "12/31/1899 1:00:00 AM : Date"},
        Case{"DateValue(\"1/2/2020 3:00 PM\")", "1/2/2020 : Date"},
        Case{"TimeValue(\"1/2/2020 3:00 PM\")", "3:00:00 PM : Date"},
        Case{"DateAdd(\"m\", 1, #1/31/2020#)", "2/29/2020 : Date"},
        Case{"DateAdd(\"yyyy\", 1, #2/29/2020#)", "2/28/2021 : Date"},
        Case{"DateAdd(\"q\", -1, #5/15/2020#)", "2/15/2020 : Date"},
        Case{"DateAdd(\"d\", -1, #3/1/2020#)", "2/29/2020 : Date"},
        Case{"DateAdd(\"ww\", 2, #1/1/2020#)", "1/15/2020 : Date"},
        Case{"DateAdd(\"h\", 5, #1/1/2020 10:00:00 PM#)", "1/2/2020 3:00:00 AM : Date"},
        Case{"DateAdd(\"n\", 90, #1/1/2020#)", "1/1/2020 1:30:00 AM : Date"},
        Case{"DateAdd(\"s\", -1, #1/1/2020#)", "12/31/2019 11:59:59 PM : Date"},
        Case{"DateAdd(\"x\", 1, #1/1/2020#)", "#5"},
        Case{"DateDiff(\"d\", #1/1/2020#, #3/1/2020#)", "60 : Long"},
        Case{"DateDiff(\"d\", #3/1/2020#, #1/1/2020#)", "-60 : Long"},
        Case{"DateDiff(\"m\", #1/31/2020#, #2/1/2020#)", "1 : Long"},
        Case{"DateDiff(\"yyyy\", #12/31/2019#, #1/1/2020#)", "1 : Long"},
        Case{"DateDiff(\"q\", #3/31/2020#, #4/1/2020#)", "1 : Long"},
        Case{"DateDiff(\"h\", #1/1/2020 10:59:00 AM#, #1/1/2020 11:00:00 AM#)", "1 : Long"},
        Case{"DateDiff(\"n\", #1/1/2020#, #1/2/2020#)", "1440 : Long"},
        Case{"DateDiff(\"s\", #1/1/2020#, #1/1/2020 12:01:01 AM#)", "61 : Long"},
        Case{"DateDiff(\"w\", #1/1/2020#, #1/15/2020#)", "2 : Long"},
        Case{"DateDiff(\"ww\", #1/4/2020#, #1/5/2020#)", "1 : Long"},
        Case{"DatePart(\"q\", #5/5/2020#)", "2 : Integer"},
        Case{"DatePart(\"y\", #2/1/2020#)", "32 : Integer"},
        Case{"DatePart(\"ww\", #1/5/2020#)", "2 : Integer"},
        Case{"DatePart(\"w\", #1/5/2020#)", "1 : Integer"},
        Case{"DatePart(\"h\", #1/5/2020 7:08:09 PM#)", "19 : Integer"},
        Case{"FormatDateTime(#1/2/2020 1:04:05 PM#)", "1/2/2020 1:04:05 PM : String"},
        Case{"FormatDateTime(#1/2/2020 1:04:05 PM#, vbLongDate)",
             "Thursday, January 2, 2020 : String"},
        Case{"FormatDateTime(#1/2/2020 1:04:05 PM#, vbShortDate)", "1/2/2020 : String"},
        Case{"FormatDateTime(#1/2/2020 1:04:05 PM#, vbLongTime)", "1:04:05 PM : String"},
        Case{"FormatDateTime(#1/2/2020 1:04:05 PM#, vbShortTime)", "13:04 : String"},
        Case{"IsDate(\"2/29/2020\")", "True : Boolean"},
        Case{"IsDate(\"2/30/2020\")", "False : Boolean"},
        Case{"IsDate(\"hello\")", "False : Boolean"}, Case{"IsDate(5)", "False : Boolean"},
        Case{"TypeName(Now)", "Date : String"}, Case{"Int(Now) = Date", "True : Boolean"},
        Case{"Timer >= 0 And Timer < 86400", "True : Boolean"}));

// FormatNumber defaults to two decimals with digit grouping. Its third argument False drops the
// leading zero (.50), the fourth True puts negatives in parentheses, and the fifth False turns
// grouping off. −0.001 rounds to 0.00 without a sign. FormatCurrency puts negatives in parentheses
// by default, and FormatPercent multiplies by 100 with two decimals.
INSTANTIATE_TEST_SUITE_P(
    Formatting, BuiltinTest,
    ::testing::Values(Case{"FormatNumber(1234.5678)", "1,234.57 : String"},
                      Case{"FormatNumber(1234.5678, 0)", "1,235 : String"},
                      Case{"FormatNumber(0.5, 2, False)", ".50 : String"},
                      Case{"FormatNumber(-1234.5, 1, , True)", "(1,234.5) : String"},
                      Case{"FormatNumber(1234567, 2, , , False)", "1234567.00 : String"},
                      Case{"FormatNumber(-0.001, 2)", "0.00 : String"},
                      Case{"FormatCurrency(1234.5)", "$1,234.50 : String"},
                      Case{"FormatCurrency(-3.5)", "($3.50) : String"},
                      Case{"FormatPercent(0.256)", "25.60% : String"},
                      Case{"FormatPercent(0.5, 0)", "50% : String"},
                      Case{"FormatNumber(\"x\")", "#13"}));

// IsNumeric accepts Empty, &H hex text, surrounding spaces and an exponent, but rejects an empty
// string, Null and a date. The literal 100000 is too large for an Integer and is typed Long.
// VarType of an array is 8204, vbArray 8192 plus vbVariant 12. Asking UBound of a non-array raises
// 13, and asking for a dimension an array lacks raises 9. vbCrLf and vbTab together are 2 + 1 = 3
// characters.
INSTANTIATE_TEST_SUITE_P(
    Inspection, BuiltinTest,
    ::testing::Values(
        Case{"IsNumeric(\"12.5\")", "True : Boolean"},
        Case{"IsNumeric(\"abc\")", "False : Boolean"}, Case{"IsNumeric(\"\")", "False : Boolean"},
        Case{"IsNumeric(Empty)", "True : Boolean"}, Case{"IsNumeric(Null)", "False : Boolean"},
        Case{"IsNumeric(\"&H1F\")", "True : Boolean"},
        Case{"IsNumeric(\" -1e3 \")", "True : Boolean"},
        Case{"IsNumeric(#1/1/2020#)", "False : Boolean"}, Case{"IsEmpty(Empty)", "True : Boolean"},
        Case{"IsEmpty(\"\")", "False : Boolean"}, Case{"IsNull(Null)", "True : Boolean"},
        Case{"IsObject(Nothing)", "True : Boolean"}, Case{"IsArray(Array())", "True : Boolean"},
        Case{"UBound(Array())", "-1 : Long"}, Case{"TypeName(1)", "Integer : String"},
        Case{"TypeName(100000)", "Long : String"}, Case{"TypeName(1.5)", "Double : String"},
        Case{"TypeName(\"s\")", "String : String"}, Case{"TypeName(CByte(1))", "Byte : String"},
        Case{"TypeName(CCur(1))", "Currency : String"},
        Case{"TypeName(#1/1/2000#)", "Date : String"}, Case{"TypeName(True)", "Boolean : String"},
        Case{"TypeName(Empty)", "Empty : String"}, Case{"TypeName(Null)", "Null : String"},
        Case{"TypeName(Nothing)", "Nothing : String"},
        Case{"TypeName(Array())", "Variant() : String"},
        Case{"TypeName(CreateObject(\"Scripting.Dictionary\"))", "Dictionary : String"},
        Case{"TypeName(New RegExp)", "IRegExp2 : String"}, Case{"VarType(1)", "2 : Integer"},
        Case{"VarType(\"a\")", "8 : Integer"}, Case{"VarType(Array())", "8204 : Integer"},
        Case{"VarType(Null)", "1 : Integer"}, Case{"VarType(CCur(1))", "6 : Integer"},
        Case{"UBound(1)", "#13"}, Case{"UBound(Array(1), 2)", "#9"},
        Case{"ScriptEngine", "VBScript : String"}, Case{"Len(vbCrLf) + Len(vbTab)", "3 : Long"},
        Case{"vbObjectError", "-2147221504 : Long"}, Case{"vbLongTime", "3 : Integer"},
        Case{"Eval(\"1 + 2 * 3\")", "7 : Integer"}, Case{"GetObject(\"x\")", "#429"}));

}  // namespace
}  // namespace tessamon::vbscript::testing
