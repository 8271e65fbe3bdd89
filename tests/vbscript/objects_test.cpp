// Script classes and the built-in objects Scripting.Dictionary and RegExp.
#include <gtest/gtest.h>

#include "script_helpers.h"

namespace tessamon::vbscript::testing {
namespace {

// One script whose Echo output is compared verbatim, named for gtest through CaseName, in the same
// form as ScriptCase in the language tests.
struct ObjectCase {
  const char* name;
  const char* code;
  const char* expected;
};

// Fixture shared by the Classes, Dictionary and RegExp suites.
class ObjectTest : public ::testing::TestWithParam<ObjectCase> {};

// Fails first on any uncaught error, showing its description and line, and then on any difference
// in the output text.
TEST_P(ObjectTest, Output) {
  ScriptResult r = RunScript(GetParam().code);
  EXPECT_EQ(r.error, 0) << r.description << " at line " << r.line;
  EXPECT_EQ(r.output, GetParam().expected);
}

// Case names come from the name field, so they must be unique within each suite and use only
// letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<ObjectCase>& info) { return info.param.name; }

// Class_Initialize runs on New, so Bump 5 starts from 10 and gives 15. A default Property Get is
// used wherever the object appears as a value: t * 2 is 42, and a plain x = t copies the Integer
// 21. In Property Let Cell(i, v), the last parameter receives the assigned value. Echo arguments
// are evaluated left to right, so a.Init(5) changes the secret before a.Secret is read.
// Class_Terminate runs only when the last reference, y, is dropped. Private members reached from
// outside give 438.
INSTANTIATE_TEST_SUITE_P(
    Classes, ObjectTest,
    ::testing::Values(
        ObjectCase{"PropertiesAndMethods",
                   "Class Counter\n Private count_\n Public Label\n"
                   " Private Sub Class_Initialize : count_ = 10 : End Sub\n"
                   " Public Property Get Count : Count = count_ : End Property\n"
                   " Public Property Let Count(v) : count_ = v : End Property\n"
                   " Public Sub Bump(by) : count_ = count_ + by : End Sub\n"
                   " Public Function Twice : Twice = count_ * 2 : End Function\n"
                   "End Class\n"
                   "Set c = New Counter\nc.Bump 5\nWScript.Echo c.Count, c.Twice\n"
                   "c.Count = 1 : c.Label = \"L\" : WScript.Echo c.Count, c.Label, TypeName(c)",
                   "15 30\n1 L Counter\n"},
        ObjectCase{"PropertySetAndObjectIdentity",
                   "Class Holder\n Private obj_\n"
                   " Public Property Set Obj(o) : Set obj_ = o : End Property\n"
                   " Public Property Get Obj : Set Obj = obj_ : End Property\nEnd Class\n"
                   "Set h = New Holder\nSet d = CreateObject(\"Scripting.Dictionary\")\n"
                   "Set h.Obj = d\nWScript.Echo h.Obj Is d, h.Obj Is Nothing",
                   "True False\n"},
        ObjectCase{"DefaultMembers",
                   "Class Temp\n Public Default Property Get Value : Value = 21 : End Property\n"
                   "End Class\nClass Lookup\n Public Default Function Item(k) : Item = k & \"!\" : "
                   "End Function\n"
                   "End Class\nSet t = New Temp : Set l = New Lookup\n"
                   "WScript.Echo t * 2, l(\"x\"), t & \"\"\nx = t : WScript.Echo TypeName(x)",
                   "42 x! 21\nInteger\n"},
        ObjectCase{
            "IndexedPropertyAndArrayField",
            "Class Grid\n Private cells(3)\n"
            " Public Property Get Cell(i) : Cell = cells(i) : End Property\n"
            " Public Property Let Cell(i, v) : cells(i) = v : End Property\nEnd Class\n"
            "Set g = New Grid\ng.Cell(2) = \"z\"\nWScript.Echo g.Cell(2), IsEmpty(g.Cell(1))",
            "z True\n"},
        ObjectCase{"MeAndPrivateAccessFromInside",
                   "Class Node\n Private secret_\n Public NextNode\n"
                   " Public Function Init(v) : secret_ = v : Set Init = Me : End Function\n"
                   " Public Function Peek(other) : Peek = other.Secret : End Function\n"
                   " Public Property Get Secret : Secret = secret_ : End Property\nEnd Class\n"
                   "Set a = (New Node).Init(1)\nSet b = (New Node).Init(2)\nSet a.NextNode = b\n"
                   "WScript.Echo a.Peek(b), a.NextNode.Secret, a Is a.Init(5), a.Secret",
                   "2 2 True 5\n"},
        ObjectCase{"TerminateRunsWhenLastReferenceGoes",
                   "Class T\n Public Name\n Private Sub Class_Terminate : WScript.Echo \"bye \" & "
                   "Name : End Sub\n"
                   "End Class\nSet x = New T : x.Name = \"a\" : Set y = x\nSet x = Nothing\n"
                   "WScript.Echo \"still\"\nSet y = Nothing\nWScript.Echo \"gone\"",
                   "still\nbye a\ngone\n"},
        ObjectCase{
            "LongChainsAreFreedWithoutDeepRecursion",
            "Class Link : Public NextLink : End Class\nSet head = Nothing\n"
            "For i = 1 To 200000 : Set l = New Link : Set l.NextLink = head : Set head = l : Next\n"
            "Set l = Nothing : Set head = Nothing\na = Array()\n"
            "For i = 1 To 200000 : a = Array(a) : Next\na = 0\nWScript.Echo \"freed\"",
            "freed\n"},
        ObjectCase{
            "PrivateMembersAreHiddenOutside",
            "Class P\n Private hidden\n Private Sub Inner : End Sub\nEnd Class\nSet p = New P\n"
            "On Error Resume Next\nx = p.hidden : WScript.Echo Err.Number : Err.Clear\n"
            "p.Inner : WScript.Echo Err.Number",
            "438\n438\n"}),
    CaseName);

// Keys and Items come back in insertion order, and assigning d("c") adds a key. Merely reading a
// missing key adds it with an Empty item, which is why Count becomes 1. Keys 1 and "1" are
// distinct, yet Exists(1.0) finds the Integer key. With vbTextCompare, lookups, Key renaming and
// Remove all ignore case. Adding an existing key, removing an absent one, and changing CompareMode
// on a non-empty dictionary each raise a different error. The final RemoveAll drops the entry that
// refers back to d.
INSTANTIATE_TEST_SUITE_P(
    Dictionary, ObjectTest,
    ::testing::Values(
        ObjectCase{"AddItemKeysItemsCount",
                   "Set d = CreateObject(\"Scripting.Dictionary\")\n"
                   "d.Add \"a\", 1 : d.Add \"b\", 2 : d(\"c\") = 3\n"
                   "WScript.Echo d.Count, d(\"b\"), d.Item(\"c\"), Join(d.Keys, \",\"), "
                   "Join(d.Items, \",\")\n"
                   "For Each k In d : WScript.Echo k & \"=\" & d(k) : Next",
                   "3 2 3 a,b,c 1,2,3\na=1\nb=2\nc=3\n"},
        ObjectCase{"ReadingMissingKeyAddsIt",
                   "Set d = CreateObject(\"Scripting.Dictionary\")\nx = d(\"nope\")\n"
                   "WScript.Echo d.Count, d.Exists(\"nope\"), IsEmpty(x)",
                   "1 True True\n"},
        ObjectCase{"KeysKeepTheirSubtype",
                   "Set d = CreateObject(\"Scripting.Dictionary\")\nd.Add 1, \"int\"\nd.Add \"1\", "
                   "\"text\"\n"
                   "WScript.Echo d.Count, d(1), d(\"1\"), d.Exists(1.0)",
                   "2 int text True\n"},
        ObjectCase{"RemoveRenameAndCompareMode",
                   "Set d = CreateObject(\"Scripting.Dictionary\")\nd.CompareMode = vbTextCompare\n"
                   "d.Add \"Key\", 1 : d.Add \"other\", 2\nWScript.Echo d.Exists(\"KEY\")\n"
                   "d.Key(\"key\") = \"renamed\" : d.Remove \"OTHER\"\n"
                   "WScript.Echo Join(d.Keys, \",\"), d.Count\nd.RemoveAll : WScript.Echo d.Count",
                   "True\nrenamed 1\n0\n"},
        ObjectCase{"ObjectItemsAndErrors",
                   "Set d = CreateObject(\"Scripting.Dictionary\")\nSet d(\"self\") = d\n"
                   "WScript.Echo d(\"self\") Is d\nOn Error Resume Next\n"
                   "d.Add \"self\", 1 : WScript.Echo Err.Number : Err.Clear\n"
                   "d.Remove \"none\" : WScript.Echo Err.Number : Err.Clear\n"
                   "d.CompareMode = 1 : WScript.Echo Err.Number\nd.RemoveAll",
                   "True\n457\n32811\n5\n"}),
    CaseName);

// FirstIndex is zero-based, so bb in "a=1, bb=22" starts at 5. Without Global, Replace changes
// only the first match. In the replacement, $1 and $2 insert groups, $& inserts the whole match
// and $$ a dollar sign, while $3, with no third group, stays literal. ^ matches after vbLf only
// with MultiLine. Lazy a+? takes one a per match, and a* on "baa" yields an empty match, "aa",
// then another empty match. A group that took no part in the match reads as Empty. The
// 20000-character input must still match (a|b)*c.
INSTANTIATE_TEST_SUITE_P(
    RegExp, ObjectTest,
    ::testing::Values(
        ObjectCase{
            "TestExecuteAndSubMatches",
            "Set re = New RegExp\nre.Pattern = \"(\\w+)=(\\d+)\"\nre.Global = True\n"
            "WScript.Echo re.Test(\"x=1\"), re.Test(\"nothing\")\n"
            "Set ms = re.Execute(\"a=1, bb=22\")\nWScript.Echo ms.Count\n"
            "For Each m In ms\n WScript.Echo m.Value, m.FirstIndex, m.Length, m.SubMatches(0), "
            "m.SubMatches.Item(1), m.SubMatches.Count\nNext\nWScript.Echo ms(1).Value, ms.Item(0)",
            "True False\n2\na=1 0 3 a 1 2\nbb=22 5 5 bb 22 2\nbb=22 a=1\n"},
        ObjectCase{
            "ReplaceFirstOrAllAndIgnoreCase",
            "Set re = CreateObject(\"VBScript.RegExp\")\nre.Pattern = \"o\"\n"
            "WScript.Echo re.Replace(\"foo boo\", \"0\")\nre.Global = True\n"
            "WScript.Echo re.Replace(\"foo bOo\", \"0\")\nre.IgnoreCase = True\n"
            "WScript.Echo re.Replace(\"foo bOo\", \"0\")\n"
            "re.Pattern = \"(\\d+)-(\\d+)\" : WScript.Echo re.Replace(\"1-2 3-4\", \"$2-$1\")",
            "f0o boo\nf00 bO0\nf00 b00\n2-1 4-3\n"},
        ObjectCase{"MultiLineAnchors",
                   "Set re = New RegExp\nre.Pattern = \"^b\"\nre.Global = True\n"
                   "WScript.Echo re.Execute(\"a\" & vbLf & \"b\").Count\nre.MultiLine = True\n"
                   "WScript.Echo re.Execute(\"a\" & vbLf & \"b\").Count",
                   "0\n1\n"},
        ObjectCase{
            "BadPatterns",
            "Set re = New RegExp\nOn Error Resume Next\n"
            "For Each p In Array(\"(\", \"[a\", \"*a\", \"[z-a]\", \"a)\", \"a{2,1}\")\n"
            " re.Pattern = p : x = re.Test(\"a\") : WScript.Echo Err.Number : Err.Clear\nNext",
            "5020\n5019\n5018\n5021\n5017\n5017\n"},
        ObjectCase{
            "PatternFeatures",
            "Function T(p, s) : Set re = New RegExp : re.Pattern = p : re.Global = True\n"
            " For Each m In re.Execute(s) : T = T & \"[\" & m.Value & \"]\" : Next\nEnd Function\n"
            "WScript.Echo T(\"\\bc\\w+\", \"cat scat cow\"), T(\"a+?\", \"aaa\"), T(\"(a)\\1\", "
            "\"aaaa\")\n"
            "WScript.Echo T(\"x(?=y)\", \"xy xz\"), T(\"x(?!y)\", \"xy xz\"), T(\"[^0-9.]+\", "
            "\"ab1.5cd\")\n"
            "WScript.Echo T(\"a{2,3}\", \"aaaaaaa\"), T(\"\\d{2}:\\d{2}\", \"at 12:30 or 7:05\"), "
            "T(\"a*\", \"baa\")\n"
            "WScript.Echo T(\"colou?r|gr[ae]y\", \"color grey colour\"), "
            "T(\"\\x41\\u0042\\t\", \"AB\" & vbTab), T(\".\", \"a\" & vbLf)\n"
            "Set re = New RegExp : re.Pattern = \"(\\w+)@(\\w+)\"\n"
            "Set m = re.Execute(\"mail bob@home now\")(0)\n"
            "WScript.Echo m.SubMatches(1), re.Replace(\"bob@home\", \"$2 has $1 ($&) $$ $3\")\n"
            "re.Pattern = \"(a)|(b)\" : Set m = re.Execute(\"b\")(0)\n"
            "WScript.Echo IsEmpty(m.SubMatches(0)), m.SubMatches(1)\n"
            "re.Pattern = \"(a|b)*c\" : WScript.Echo re.Test(String(20000, \"a\") & \"c\")",
            "[cat][cow] [a][a][a] [aa][aa]\n[x] [x] [ab][cd]\n[aaa][aaa] [12:30] [][aa][]\n"
            "[color][grey][colour] [AB\t] [a]\nhome home has bob (bob@home) $ $3\nTrue b\nTrue\n"}),
    CaseName);

}  // namespace
}  // namespace tessamon::vbscript::testing
