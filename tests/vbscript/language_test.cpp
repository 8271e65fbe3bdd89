// The language: operators and coercions, statements, procedures, error handling and errors.
#include <gtest/gtest.h>

#include "script_helpers.h"

namespace tessamon::vbscript::testing {
namespace {

// One expression paired with the text it must evaluate to. Because the expected text includes the
// subtype after the colon, these cases pin down the coercion and widening rules as well as the
// values.
struct ExprCase {
  const char* expression;
  const char* expected;  // CStr(value) : TypeName(value), or #number for an error
};

// A value-parameterized fixture with no state of its own. Every instantiated case runs the single
// ValueAndSubtype check.
class OperatorTest : public ::testing::TestWithParam<ExprCase> {};

// Compares the helper's formatted result with the expected text as whole strings, so a right value
// with the wrong subtype fails just as a wrong value does. The expression is streamed into the
// failure message to identify the case.
TEST_P(OperatorTest, ValueAndSubtype) {
  EXPECT_EQ(EvalWithType(GetParam().expression), GetParam().expected) << GetParam().expression;
}

INSTANTIATE_TEST_SUITE_P(
    Arithmetic, OperatorTest,
    ::testing::Values(
        ExprCase{"1 + 2", "3 : Integer"}, ExprCase{"32767 + 1", "32768 : Long"},
        ExprCase{"2147483647 + 1", "2147483648 : Double"},
        ExprCase{"CByte(200) + CByte(100)", "300 : Integer"},
        ExprCase{"CByte(2) * CByte(3)", "6 : Byte"}, ExprCase{"True + True", "-2 : Integer"},
        ExprCase{"Empty + Empty", "0 : Integer"}, ExprCase{"\"1\" + 1", "2 : Double"},
        ExprCase{"\"1\" + \"1\"", "11 : String"}, ExprCase{"\"a\" + 1", "#13"},
        ExprCase{"Empty + \"a\"", "a : String"}, ExprCase{"1.5 + 1", "2.5 : Double"},
        ExprCase{"CSng(1.5) + 1", "2.5 : Single"}, ExprCase{"CCur(1.5) + 1", "2.5 : Currency"},
        ExprCase{"#1/1/2020# + 1", "1/2/2020 : Date"},
        ExprCase{"#1/3/2020# - #1/1/2020#", "2 : Double"}, ExprCase{"10 / 4", "2.5 : Double"},
        ExprCase{"1 / 0", "#11"}, ExprCase{"0 / 0", "#6"}, ExprCase{"10 \\ 4", "2 : Integer"},
        ExprCase{"-7 \\ 2", "-3 : Integer"}, ExprCase{"7.5 \\ 2", "4 : Long"},
        ExprCase{"6.5 \\ 2", "3 : Long"}, ExprCase{"-7 Mod 3", "-1 : Integer"},
        ExprCase{"5.5 Mod 2", "0 : Long"}, ExprCase{"100000 Mod 7", "5 : Long"},
        ExprCase{"5 Mod 0", "#11"}, ExprCase{"2 ^ 10", "1024 : Double"},
        ExprCase{"-2 ^ 2", "-4 : Double"}, ExprCase{"2 ^ 3 ^ 2", "64 : Double"},
        ExprCase{"2 ^ -1", "0.5 : Double"}, ExprCase{"1 + 2 * 3 - 4 / 2", "5 : Double"},
        ExprCase{"10 - 2 - 3", "5 : Integer"}, ExprCase{"7 \\ 2 * 2", "1 : Integer"},
        ExprCase{"5 Mod 3 * 2", "5 : Integer"}, ExprCase{"-32768 - 1", "-32769 : Long"},
        ExprCase{"-(-32768)", "32768 : Long"}, ExprCase{"1 & 2 + 3", "15 : String"},
        ExprCase{"100000 * 100000", "10000000000 : Double"}, ExprCase{"Null + 1", "Null : Null"},
        ExprCase{"Null & \"a\"", "a : String"}, ExprCase{"Null & Null", "Null : Null"},
        ExprCase{"-Null", "Null : Null"}, ExprCase{"1E308 * 10", "#6"}));

// String comparison goes by character code, so "B" < "a" and "10" < "9" are both true. When a
// number meets a string here, the number sorts below the string in both orders, which makes 10 <
// "9" and "9" > 10 both true. Any comparison with Null yields Null rather than False, and Is
// applied to a non-object raises an error instead of returning False.
INSTANTIATE_TEST_SUITE_P(
    Comparison, OperatorTest,
    ::testing::Values(
        ExprCase{"1 < 2", "True : Boolean"}, ExprCase{"\"a\" < \"b\"", "True : Boolean"},
        ExprCase{"\"B\" < \"a\"", "True : Boolean"}, ExprCase{"\"10\" < \"9\"", "True : Boolean"},
        ExprCase{"10 < \"9\"", "True : Boolean"}, ExprCase{"\"9\" > 10", "True : Boolean"},
        ExprCase{"Empty = 0", "True : Boolean"}, ExprCase{"Empty = \"\"", "True : Boolean"},
        ExprCase{"Null = Null", "Null : Null"}, ExprCase{"1 <> Null", "Null : Null"},
        ExprCase{"#1/1/2020# < #1/2/2020#", "True : Boolean"},
        ExprCase{"1 = 1.0", "True : Boolean"}, ExprCase{"True = -1", "True : Boolean"},
        ExprCase{"1 < 2 = True", "True : Boolean"},
        ExprCase{"Nothing Is Nothing", "True : Boolean"}, ExprCase{"1 Is Nothing", "#424"}));

// And, Or, Xor, Not and Eqv work bitwise on integers. For example, 3 Eqv 5 is Not (3 Xor 5) = Not
// 6 = -7, and 100000 And 65535 keeps the low 16 bits, 34464, as a Long. Null follows three-valued
// logic: Null And False and Null Or True have definite results, while the other Null cases stay
// Null. Comparisons bind tighter than Not, so Not 1 = 2 is Not False.
INSTANTIATE_TEST_SUITE_P(
    Logical, OperatorTest,
    ::testing::Values(
        ExprCase{"True And False", "False : Boolean"}, ExprCase{"5 And 3", "1 : Integer"},
        ExprCase{"5 Or 3", "7 : Integer"}, ExprCase{"5 Xor 3", "6 : Integer"},
        ExprCase{"Not 5", "-6 : Integer"}, ExprCase{"Not True", "False : Boolean"},
        ExprCase{"3 Eqv 5", "-7 : Integer"}, ExprCase{"True Imp False", "False : Boolean"},
        ExprCase{"False Imp Null", "True : Boolean"}, ExprCase{"Null And False", "False : Boolean"},
        ExprCase{"Null And True", "Null : Null"}, ExprCase{"Null Or True", "True : Boolean"},
        ExprCase{"Null Or False", "Null : Null"}, ExprCase{"Null Xor True", "Null : Null"},
        ExprCase{"Not Null", "Null : Null"}, ExprCase{"100000 And 65535", "34464 : Long"},
        ExprCase{"Not 1 = 2", "True : Boolean"},
        ExprCase{"1 = 1 And 2 = 2 Or False", "True : Boolean"},
        ExprCase{"True Or True And False", "True : Boolean"}, ExprCase{"\"a\" And 1", "#13"}));

// Hex and octal literals that fit in 16 bits are Integer and are read as signed, so &HFFFF is -1.
// &H10000 needs a Long, and &HFFFFFFFF wraps to Long -1. Decimal literals take the smallest of
// Integer, Long and Double that holds them, as 32768 and 2147483648 show. Doubles print with at
// most 15 significant digits and switch to exponent form when needed: 1234567890123456 rounds to
// 1.23456789012346E+15, and 0.00001 prints as 1E-05.
INSTANTIATE_TEST_SUITE_P(
    Literals, OperatorTest,
    ::testing::Values(ExprCase{"&HFF", "255 : Integer"}, ExprCase{"&HFFFF", "-1 : Integer"},
                      ExprCase{"&H10000", "65536 : Long"}, ExprCase{"&HFFFFFFFF", "-1 : Long"},
                      ExprCase{"&O17", "15 : Integer"}, ExprCase{"1.5E3", "1500 : Double"},
                      ExprCase{".5", "0.5 : Double"}, ExprCase{"32768", "32768 : Long"},
                      ExprCase{"2147483648", "2147483648 : Double"},
                      ExprCase{"#2020-05-06 13:14:15#", "5/6/2020 1:14:15 PM : Date"},
                      ExprCase{"#12:00:00 AM#", "12:00:00 AM : Date"},
                      ExprCase{"\"say \"\"hi\"\"\"", "say \"hi\" : String"},
                      ExprCase{"1E+20", "1E+20 : Double"}, ExprCase{"0.00001", "1E-05 : Double"},
                      ExprCase{"1 / 3", "0.333333333333333 : Double"},
                      ExprCase{"123456789012345", "123456789012345 : Double"},
                      ExprCase{"1234567890123456", "1.23456789012346E+15 : Double"}));

// A named script, its source, and the exact text its WScript.Echo calls must produce. The name
// becomes the gtest case name through CaseName.
struct ScriptCase {
  const char* name;
  const char* code;
  // Each Echo ends in a newline, and several values in one Echo are joined by single spaces, as in
  // "2 2\n".
  const char* expected;
};

// Shared by the Statements and ErrorHandling suites; the cases differ only in their parameters.
class ScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptTest, Output) {
  ScriptResult r = RunScript(GetParam().code);
  // Fails if any error escaped the script, reporting the description and line carried by the
  // result.
  EXPECT_EQ(r.error, 0) << r.description << " at line " << r.line;
  // The whole captured output must match, so statement order and every trailing newline count.
  EXPECT_EQ(r.output, GetParam().expected);
}

// Supplies gtest case names from the name field, so each name must be unique within its suite and
// use only letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<ScriptCase>& info) { return info.param.name; }

// A For counter ends one step past its limit (10, 6, 2 leaves -2), and a loop whose body never
// runs leaves the counter at its start (5). The limit is read once, so setting n to 10 inside the
// loop still stops at 3 and leaves 4. The While loop goes 8, 5, 2, -1. Wrapping a lone argument in
// parentheses, as in Inc (n), or passing an expression like x + 0, hands over a copy, so the ByRef
// change is lost. For Each over g(2, 3) walks the first index fastest. In t & Grow(), t is read
// before Grow changes it, and the assignment then overwrites Grow's change.
INSTANTIATE_TEST_SUITE_P(
    Statements, ScriptTest,
    ::testing::Values(
        ScriptCase{"ForStepAndCounterAfterLoop",
                   "For i = 10 To 1 Step -4 : WScript.Echo i : Next : WScript.Echo i\n"
                   "For j = 1 To 2 Step 0.5 : WScript.Echo j : Next\n"
                   "For k = 5 To 1 : WScript.Echo \"never\" : Next : WScript.Echo k",
                   "10\n6\n2\n-2\n1\n1.5\n2\n5\n"},
        ScriptCase{"ForBoundsEvaluatedOnce",
                   "n = 3 : For i = 1 To n : n = 10 : Next : WScript.Echo i", "4\n"},
        ScriptCase{"DoLoopForms",
                   "i = 0 : Do While i < 3 : i = i + 1 : Loop : WScript.Echo i\n"
                   "Do Until i = 0 : i = i - 1 : Loop : WScript.Echo i\n"
                   "Do : i = i + 1 : Loop While i < 0 : WScript.Echo i\n"
                   "Do : i = i + 1 : Loop Until i >= 5 : WScript.Echo i\n"
                   "Do : i = i + 1 : If i = 8 Then Exit Do\nLoop : WScript.Echo i\n"
                   "While i > 0 : i = i - 3 : Wend : WScript.Echo i",
                   "3\n0\n1\n5\n8\n-1\n"},
        ScriptCase{"NestedExits",
                   "For i = 1 To 3\n For j = 1 To 3\n  If j = 2 Then Exit For\n Next\n"
                   " If i = 2 Then Exit For\nNext\nWScript.Echo i, j\n"
                   "Do\n For k = 1 To 5\n  If k = 3 Then Exit Do\n Next\nLoop\nWScript.Echo k",
                   "2 2\n3\n"},
        ScriptCase{"IfForms",
                   "x = 5\nIf x > 3 Then WScript.Echo \"a\" Else WScript.Echo \"b\"\n"
                   "If x = 1 Then\n WScript.Echo 1\nElseIf x = 5 Then\n WScript.Echo 5\nElse\n"
                   " WScript.Echo 0\nEnd If\n"
                   "If x Then WScript.Echo \"t1\" : WScript.Echo \"t2\"\n"
                   "If Null Then WScript.Echo \"null\" Else WScript.Echo \"not null\"",
                   "a\n5\nt1\nt2\nnot null\n"},
        ScriptCase{"SelectCase",
                   "Function Kind(v)\n Select Case v\n  Case 1, 2 : Kind = \"small\"\n"
                   "  Case 3 To 6 : Kind = \"mid\"\n  Case Is > 100 : Kind = \"huge\"\n"
                   "  Case \"x\" : Kind = \"text\"\n  Case Else : Kind = \"other\"\n End Select\n"
                   "End Function\n"
                   "WScript.Echo Kind(2), Kind(4), Kind(500), Kind(50), Kind(Null)\n"
                   "' a string is greater than any number, so \"x\" is caught by Is > 100\n"
                   "WScript.Echo Kind(\"x\")",
                   "small mid huge other other\nhuge\n"},
        ScriptCase{"ByRefAndByVal",
                   "Sub Inc(a) : a = a + 1 : End Sub\nSub IncV(ByVal a) : a = a + 1 : End Sub\n"
                   "n = 1 : Inc n : IncV n : WScript.Echo n\n"
                   "Inc (n) : WScript.Echo n\nCall Inc(n) : WScript.Echo n\n"
                   "Dim arr(2) : arr(1) = 5 : Inc arr(1) : WScript.Echo arr(1)\n"
                   "x = 1 : Inc x + 0 : WScript.Echo x",
                   "2\n2\n3\n6\n1\n"},
        ScriptCase{"FunctionsAndRecursion",
                   "Function Fib(n)\n If n < 2 Then Fib = n Else Fib = Fib(n - 1) + Fib(n - 2)\n"
                   "End Function\nFunction NoResult() : End Function\n"
                   "WScript.Echo Fib(20), IsEmpty(NoResult())\n"
                   "Function Early(v)\n Early = 1\n If v Then Exit Function\n Early = 2\n"
                   "End Function\nWScript.Echo Early(True), Early(False)",
                   "6765 True\n1 2\n"},
        ScriptCase{"ArraysAreCopiedOnAssignment",
                   "Dim a(2) : a(0) = 1 : b = a : b(0) = 2 : WScript.Echo a(0), b(0)\n"
                   "Sub Change(ByVal x) : x(0) = 9 : End Sub\nChange a : WScript.Echo a(0)\n"
                   "Sub ChangeRef(x) : x(0) = 9 : End Sub\nChangeRef a : WScript.Echo a(0)",
                   "1 2\n1\n9\n"},
        ScriptCase{"ReDimPreserveAndErase",
                   "Dim a() : ReDim a(2) : a(2) = \"k\" : ReDim Preserve a(4)\n"
                   "WScript.Echo UBound(a), a(2), IsEmpty(a(4))\n"
                   "ReDim Preserve a(1) : WScript.Echo UBound(a)\n"
                   "ReDim m(1, 2) : m(1, 2) = 7 : ReDim Preserve m(1, 5) : WScript.Echo m(1, 2), "
                   "UBound(m, 2)\n"
                   "Erase a : On Error Resume Next : x = UBound(a) : WScript.Echo Err.Number\n"
                   "Dim f(3) : f(1) = 4 : Erase f : WScript.Echo UBound(f), IsEmpty(f(1))\n"
                   "ReDim e(-1) : WScript.Echo UBound(e)",
                   "4 k True\n1\n7 5\n9\n3 True\n-1\n"},
        ScriptCase{
            "MultiDimensionalArrays",
            "Dim g(2, 3)\nFor i = 0 To 2 : For j = 0 To 3 : g(i, j) = i * 10 + j : Next : Next\n"
            "WScript.Echo g(2, 3), UBound(g, 1), UBound(g, 2), LBound(g, 2)\n"
            "s = \"\" : For Each v In g : s = s & v & \",\" : Next : WScript.Echo s",
            "23 2 3 0\n0,10,20,1,11,21,2,12,22,3,13,23,\n"},
        ScriptCase{"ByteOrderMarkAndLineEndings",
                   "\xEF\xBB\xBFx = 1\r\nIf x Then\r\n WScript.Echo \"crlf\"\r\nEnd If\r\n"
                   ": : WScript.Echo \"colons\" :\n",
                   "crlf\ncolons\n"},
        ScriptCase{"ConstAndComments",
                   "Const A = 5, B = \"x\" ' trailing\nRem whole line\nWScript.Echo A, B : Rem "
                   "after colon\n"
                   "WScript.Echo \"a\" & _\n  \"b\"",
                   "5 x\nab\n"},
        ScriptCase{"WithBlocks",
                   "Class P : Public Name, Age : End Class\nSet p = New P\n"
                   "With p\n .Name = \"ann\"\n .Age = 30\n WScript.Echo .Name, .Age\nEnd With",
                   "ann 30\n"},
        ScriptCase{"ImplicitVariablesAndScopes",
                   "g = 1\nSub S1 : g = g + 1 : h = 5 : End Sub\nS1 : WScript.Echo g, IsEmpty(h)\n"
                   "Sub S2 : Dim g : g = 100 : End Sub\nS2 : WScript.Echo g",
                   "2 True\n2\n"},
        ScriptCase{"ExecuteAndEval",
                   "x = 2\nWScript.Echo Eval(\"x * 3\"), Eval(\"x = 2\")\nExecute \"x = 7\"\n"
                   "WScript.Echo x\nSub Local\n Dim y : y = 1\n Execute \"y = y + 41\"\n"
                   " WScript.Echo y\nEnd Sub\nLocal\n"
                   "ExecuteGlobal \"Function Twice(v) : Twice = v * 2 : End Function\"\n"
                   "WScript.Echo Twice(21)",
                   "6 True\n7\n42\n42\n"},
        ScriptCase{"AppendingToAStringVariable",
                   "s = \"ab\" : s = s & s & 1 : WScript.Echo s\n"
                   "Function Grow : t = t & \"!\" : Grow = \"?\" : End Function\n"
                   "t = \"x\" : t = t & Grow() & Null : WScript.Echo t\n"
                   "n = 5 : n = n & \"5\" : WScript.Echo n, TypeName(n)",
                   "abab1\nx?\n55 String\n"},
        ScriptCase{"GetRef",
                   "Function Add(a, b) : Add = a + b : End Function\nSet f = GetRef(\"Add\")\n"
                   "WScript.Echo f(2, 3)",
                   "5\n"},
        ScriptCase{"CallWithoutParenthesesAndParenthesizedFirstArgument",
                   "Sub Show(a, b) : WScript.Echo a & \"/\" & b : End Sub\nShow 1, 2\n"
                   "Show (1 + 2) * 3, 4\nCall Show(5, 6)",
                   "1/2\n9/4\n5/6\n"}),
    CaseName);

// An error inside F ends F at once, and with the handler in the caller the assignment r = F() is
// skipped as well. So r stays Empty even though F had been set to 1. A handler set inside F lets F
// read Err.Number itself and return normally. Err.Raise with only a number fills in the standard
// description and source, and vbObjectError + 1 gets a generic description. On Error GoTo 0 also
// resets Err.Number. Resume Next continues inside the loop body instead of leaving it.
INSTANTIATE_TEST_SUITE_P(
    ErrorHandling, ScriptTest,
    ::testing::Values(
        ScriptCase{"ResumeNextSkipsFailingStatement",
                   "On Error Resume Next\nx = 1 / 0\nWScript.Echo Err.Number, Err.Description\n"
                   "Err.Clear : WScript.Echo Err.Number, \"[\" & Err.Description & \"]\"",
                   "11 Division by zero\n0 []\n"},
        ScriptCase{"ErrorInCalleePropagatesToCallerHandler",
                   "Function F : F = 1 : x = 1 / 0 : F = 2 : End Function\n"
                   "On Error Resume Next\nr = F()\nWScript.Echo IsEmpty(r), Err.Number",
                   "True 11\n"},
        ScriptCase{"HandlerInCallee",
                   "Function F : On Error Resume Next : x = 1 / 0 : F = Err.Number : End Function\n"
                   "WScript.Echo F()",
                   "11\n"},
        ScriptCase{"RaiseWithSourceAndDescription",
                   "On Error Resume Next\nErr.Raise 1000, \"src\", \"text\"\n"
                   "WScript.Echo Err.Number, Err.Source, Err.Description\n"
                   "Err.Raise 9\nWScript.Echo Err.Number, Err.Description, Err.Source\n"
                   "Err.Raise vbObjectError + 1\nWScript.Echo Err.Number, Err.Description",
                   "1000 src text\n9 Subscript out of range Microsoft VBScript runtime error\n"
                   "-2147221503 Unknown runtime error\n"},
        ScriptCase{
            "GotoZeroClears",
            "On Error Resume Next\nx = CInt(\"z\")\nOn Error GoTo 0\nWScript.Echo Err.Number",
            "0\n"},
        ScriptCase{"ResumeNextInsideBlocks",
                   "On Error Resume Next\nFor i = 1 To 2\n x = 1 / 0\n WScript.Echo i, Err.Number\n"
                   " Err.Clear\nNext",
                   "1 11\n2 11\n"}),
    CaseName);

// The expected outcome of a failing script. line is 1-based and counts blank lines. compile marks
// syntax errors, including those in text passed to Execute, as opposed to runtime errors.
struct ErrorCase {
  const char* code;
  int32_t number;
  int line;
  bool compile;
};

class ErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Every failing case must also produce a non-empty description, and each mismatch message names
// the script source.
TEST_P(ErrorTest, NumberAndLine) {
  ScriptResult r = RunScript(GetParam().code);
  EXPECT_EQ(r.error, GetParam().number) << GetParam().code << " -> " << r.description;
  EXPECT_EQ(r.line, GetParam().line) << GetParam().code;
  EXPECT_EQ(r.compile, GetParam().compile) << GetParam().code;
  EXPECT_FALSE(r.description.empty());
}

INSTANTIATE_TEST_SUITE_P(
    RunTime, ErrorTest,
    ::testing::Values(
        ErrorCase{"x = 1\nx = CInt(\"abc\")", 13, 2, false},
        ErrorCase{"x = CInt(40000)", 6, 1, false}, ErrorCase{"Dim a(1)\n\nx = a(2)", 9, 3, false},
        ErrorCase{"Dim o\no.Foo", 424, 2, false},
        ErrorCase{"Set o = Nothing\nx = o.Foo", 91, 2, false},
        ErrorCase{"Set d = CreateObject(\"Scripting.Dictionary\")\nd.Nope", 438, 2, false},
        ErrorCase{"Option Explicit\nDim a\nb = 1", 500, 3, false},
        ErrorCase{"Sub S(a, b) : End Sub\nS 1", 450, 2, false},
        ErrorCase{"x = Mid(\"a\", 0)", 5, 1, false}, ErrorCase{"x = CStr(Null)", 94, 1, false},
        ErrorCase{"Set x = 1", 424, 1, false},
        ErrorCase{"x = CreateObject(\"Nope.Nope\")", 429, 1, false},
        ErrorCase{"Set x = New Nope", 506, 1, false},
        ErrorCase{"Dim a(2)\nReDim a(3)", 10, 2, false},
        ErrorCase{"Const C = 1\nC = 2", 501, 2, false},
        ErrorCase{"Sub F\n  x = 1 / 0\nEnd Sub\nF", 11, 2, false},
        ErrorCase{"Function R(n) : R = R(n + 1) : End Function\nx = R(1)", 28, 1, false},
        ErrorCase{"x = 1\nFor Each v In x : Next", 451, 2, false},
        ErrorCase{"x = Nope(1)", 13, 1, false},
        ErrorCase{"x = 1\nExecute \"y = 1 / 0\"", 11, 2, false},
        ErrorCase{"x = 1\n\nExecute \"y = (\"", 1023, 3, true},
        ErrorCase{"x = String(300000000, \"a\")", 7, 1, false},
        ErrorCase{"ReDim a(100000, 1000)", 7, 1, false}));

INSTANTIATE_TEST_SUITE_P(
    Compile, ErrorTest,
    ::testing::Values(
        ErrorCase{"x = 1\nx = (1 + \n", 1023, 2, true}, ErrorCase{"x = \"abc", 1033, 1, true},
        ErrorCase{"For i = 1 To 2\nx = 1", 1020, 2, true},
        ErrorCase{"If x Then\nx = 1\n", 1014, 3, true}, ErrorCase{"Foo(1, 2)", 1044, 1, true},
        ErrorCase{"x = 1 2", 1025, 1, true}, ErrorCase{"Do\nx = 1\nNext", 1019, 3, true},
        ErrorCase{"Exit Do", 1039, 1, true}, ErrorCase{"x = 5 @ 3", 1032, 1, true},
        ErrorCase{"Sub A\nEnd Function", 1016, 2, true},
        ErrorCase{"Sub A : End Sub\nSub A : End Sub", 1041, 2, true},
        ErrorCase{
            "Class C\nPublic Default Sub X : End Sub\nPublic Default Sub Y : End Sub\nEnd Class",
            1052, 3, true},
        ErrorCase{"x = 1\nOption Explicit", 1042, 2, true}, ErrorCase{"Loop", 1038, 1, true},
        ErrorCase{"Dim a\nDim b, a", 1041, 2, true},
        ErrorCase{"Sub S(p)\n Dim p\nEnd Sub", 1041, 2, true},
        ErrorCase{"Const C = 1\nConst C = 2", 1041, 2, true},
        ErrorCase{"Select x\nEnd Select", 1021, 1, true}));

// The column is 1-based and points at the failing statement, not the start of the line. In "x = 1
// : y = 1 / 0" the y is the ninth character.
TEST(ErrorPosition, ColumnOfStatementAfterSeparator) {
  ScriptResult r = RunScript("x = 1 : y = 1 / 0");
  EXPECT_EQ(r.error, 11);
  EXPECT_EQ(r.line, 1);
  EXPECT_EQ(r.column, 9);
}

TEST(MalformedInput, NeverCrashes) {
  // Deep nesting and long operator chains give errors, not a blown stack.
  EXPECT_NE(RunScript("x = " + std::string(5000, '(') + "1" + std::string(5000, ')')).error, 0);
  // Builds a 50000-term addition. The test requires only a nonzero error here, so rejecting the
  // chain passes as well.
  std::string chain = "x = 1";
  for (int i = 0; i < 50000; ++i) chain += " + 1";
  EXPECT_NE(RunScript(chain).error, 0);
  // Truncated statements and stray tokens, including one-character inputs. Each must be rejected
  // as a compile error with a line of at least 1.
  for (const char* text : {"\"",   "#",        "#1/1",  "&H",          "Class",  "If",
                           "x = ", "Sub (",    ")",     "..",          "End",    "Next",
                           "Wend", "x(",       "With",  "Select Case", "Case 1", "Property Get X",
                           "[",    "On Error", "ReDim", "Dim a(1"}) {
    ScriptResult r = RunScript(text);
    EXPECT_TRUE(r.compile) << text;
    EXPECT_GE(r.line, 1) << text;
  }
}

}  // namespace
}  // namespace tessamon::vbscript::testing
