// The engine interface the node relies on: host objects, modules, procedures, Run, the error
// object, the time limit and the UI switch.
#include "vbscript/engine.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vbscript/host_object.h"

namespace tessamon::vbscript {
namespace {

// Gives each test one engine with a host object registered as xap. The true flag makes the
// object's members callable without the xap prefix as well. The host methods write into log_ and
// level_, and message text goes to ui_, so tests can see what the script did.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_shared<HostObject>("Application");
    host_->AddMethod("Record", [this](Args args) {
      log_ += ArgValue(args, 0).ToString() + ";";
      return Value();
    });
    host_->AddMethod("Twice",
                     [](Args args) { return Value::Long(ArgValue(args, 0).ToLong() * 2); });
    host_->AddMethod("Swap", [](Args args) {
      // The arguments arrive as pointers to the caller's variables, so swapping them changes the
      // script's variables. Any call without exactly two arguments raises the wrong-arguments
      // error.
      if (args.size() != 2) ThrowError(err::kWrongArgs);
      std::swap(*args[0], *args[1]);
      return Value();
    });
    host_->AddProperty(
        "Level", [this](Args) { return Value::Long(level_); },
        [this](Args args) { level_ = args.back()->Deref().ToLong(); });
    host_->AddMethod("Fail", [](Args) -> Value { ThrowError(err::kPermissionDenied); });
    // Throws a plain C++ exception rather than a script error; the tests below expect the engine
    // to turn it into error 440.
    host_->AddMethod("Crash", [](Args) -> Value { throw std::runtime_error("host bug"); });
    host_->AddMethod("Name", [](Args) { return Value::String("node"); });
    // When the object itself is used as a value, as in "Record xap", the default member Name is
    // called and yields "node".
    host_->SetDefault("Name");
    engine_.SetAllowUI(true);
    engine_.SetLogSink([this](std::string_view text) { ui_ += std::string(text) + ";"; });
    engine_.AddObject("xap", host_, true);
  }

  Module& Load(std::string_view code, std::string_view name = "Main") {
    Module& m = engine_.AddModule(name);
    // A failed AddCode still returns the module; the expectation reports the engine's error text
    // and line.
    EXPECT_TRUE(m.AddCode(code)) << engine_.error().description << " line " << engine_.error().line;
    return m;
  }

  Engine engine_;
  std::shared_ptr<HostObject> host_;
  std::string log_;
  std::string ui_;
  int32_t level_ = 3;
};

TEST_F(EngineTest, HostMembersReachableByObjectAndAsGlobals) {
  Load(
      "xap.Record \"a\"\nRecord \"b\"\nxap.Level = Twice(xap.Level)\nLevel = Level + 1\n"
      "Record xap");
  EXPECT_EQ(log_, "a;b;node;");
  EXPECT_EQ(level_, 7);
}

TEST_F(EngineTest, HostArgumentsByReferenceAndHostErrors) {
  Module& m = Load(
      "Function T\n a = 1 : b = 2 : Swap a, b : T = a & b\nEnd Function\n"
      "Function F\n On Error Resume Next\n Fail\n F = Err.Number & \" \" & Err.Description\n"
      "End Function");
  // Swap exchanged a and b, so a & b gives "21".
  EXPECT_EQ(m.Run("T").ToString(), "21");
  EXPECT_EQ(m.Run("F").ToString(), "70 Permission denied");
  // A C++ exception of the host becomes a script error, not an unwinding through the caller.
  Module& c = Load(
      "Function G\n On Error Resume Next\n Crash\n G = Err.Number\nEnd Function\n"
      "Sub H : Crash : End Sub",
      "C");
  // The On Error handler sees the host's C++ exception as number 440. H has no handler, so Run
  // returns Empty and leaves 440 in the engine's error object.
  EXPECT_EQ(c.Run("G").ToLong(), 440);
  EXPECT_TRUE(c.Run("H").IsEmpty());
  EXPECT_EQ(engine_.error().number, 440);
}

TEST_F(EngineTest, ProceduresListNamesArgumentCountsAndReturnValues) {
  Module& m = Load(
      "Sub Main : End Sub\nFunction Calc(a, b) : Calc = a * b : End Function\n"
      "Sub OnData(text) : End Sub\nClass Hidden : Sub Inner : End Sub : End Class");
  // Only module-level procedures are listed, in source order; the Sub inside the class is left
  // out.
  std::vector<ProcedureInfo> procs = m.Procedures();
  ASSERT_EQ(procs.size(), 3u);
  EXPECT_EQ(procs[0].name, "Main");
  EXPECT_EQ(procs[0].argument_count, 0);
  EXPECT_FALSE(procs[0].has_return_value);
  EXPECT_EQ(procs[1].name, "Calc");
  EXPECT_EQ(procs[1].argument_count, 2);
  EXPECT_TRUE(procs[1].has_return_value);
  EXPECT_EQ(procs[2].argument_count, 1);
}

TEST_F(EngineTest, RunCallsByNameWithArgumentsAndReportsErrors) {
  Module& m = Load(
      "Function Calc(a, b) : Calc = a * b : End Function\n"
      "Sub Store(text) : Record text : End Sub\n"
      "Sub Broken\n x = 1\n y = 1 / 0\nEnd Sub");
  // Procedure names match regardless of case, and a successful Run leaves the error number at 0.
  EXPECT_EQ(m.Run("CALC", {Value::Integer(6), Value::Integer(7)}).ToLong(), 42);
  EXPECT_EQ(engine_.error().number, 0);
  EXPECT_TRUE(m.Run("Store", {Value::String("param")}).IsEmpty());
  EXPECT_EQ(log_, "param;");

  // Too few arguments make Run return Empty with error 450.
  EXPECT_TRUE(m.Run("Calc", {Value::String("x")}).IsEmpty());
  EXPECT_EQ(engine_.error().number, 450);

  EXPECT_TRUE(m.Run("Broken").IsEmpty());
  EXPECT_EQ(engine_.error().number, 11);
  EXPECT_EQ(engine_.error().description, "Division by zero");
  EXPECT_EQ(engine_.error().line, 5);
  EXPECT_EQ(engine_.error().column, 2);
  EXPECT_FALSE(engine_.error().compile);
  engine_.ClearError();
  EXPECT_EQ(engine_.error().number, 0);
  EXPECT_TRUE(engine_.error().description.empty());

  m.Run("NoSuchProcedure");
  EXPECT_EQ(engine_.error().number, 35);
}

TEST_F(EngineTest, SyntaxErrorSetsErrorObjectWithPosition) {
  Module& m = engine_.AddModule("Main");
  EXPECT_FALSE(m.AddCode("x = 1\nIf x Then y = 2 3\n"));
  EXPECT_EQ(engine_.error().number, 1025);
  EXPECT_EQ(engine_.error().description, "Expected end of statement");
  EXPECT_EQ(engine_.error().line, 2);
  EXPECT_EQ(engine_.error().column, 17);
  EXPECT_TRUE(engine_.error().compile);
  // The module still takes later code.
  EXPECT_TRUE(m.AddCode("Function Ok : Ok = 1 : End Function"));
  EXPECT_EQ(m.Run("Ok").ToLong(), 1);
}

// Each module keeps its own counter, while both see the same xap. FindModule ignores case, and
// Eval runs in the module's global scope.
TEST_F(EngineTest, ModulesHaveTheirOwnGlobalsButShareHostObjects) {
  Module& a = Load("counter = 1\nFunction Get : Get = counter : End Function", "A");
  Module& b = Load("counter = 2\nFunction Get : Get = counter & xap : End Function", "B");
  EXPECT_EQ(a.Run("Get").ToString(), "1");
  EXPECT_EQ(b.Run("Get").ToString(), "2node");
  EXPECT_EQ(engine_.FindModule("a"), &a);
  EXPECT_EQ(engine_.FindModule("nope"), nullptr);
  EXPECT_EQ(b.Eval("counter * 10").ToLong(), 20);
}

TEST_F(EngineTest, AddingAModuleAgainGivesAFreshOne) {
  Load("Function F : F = \"old\" : End Function", "M1");
  // Adding a module under an existing name replaces it, so the old F is no longer listed.
  Module& fresh = Load("Function G : G = \"new\" : End Function", "M1");
  EXPECT_EQ(engine_.FindModule("M1"), &fresh);
  EXPECT_EQ(fresh.Procedures().size(), 1u);
  EXPECT_EQ(fresh.Run("G").ToString(), "new");
}

TEST_F(EngineTest, ScriptsMayReplaceTheirOwnModuleOrResetTheEngineWhileRunning) {
  host_->AddMethod("Reload", [this](Args) {
    Module& m = engine_.AddModule("M1");
    m.AddCode("Function Main : Main = \"second\" : End Function");
    return m.Run("Main");
  });
  host_->AddMethod("ResetAll", [this](Args) {
    engine_.Reset();
    return Value();
  });
  // Reset drops objects as well as modules, so xap must be registered again before loading.
  engine_.Reset();
  engine_.AddObject("xap", host_, true);
  Module& m1 =
      Load("Function Main\n r = xap.Reload()\n Main = \"first then \" & r\nEnd Function", "M1");
  // M1's running Main finishes with its own code even though Reload replaced M1 while it ran;
  // afterwards FindModule returns the new M1.
  EXPECT_EQ(m1.Run("Main").ToString(), "first then second");
  EXPECT_EQ(engine_.FindModule("M1")->Run("Main").ToString(), "second");

  Module& main = Load("Function Main\n xap.ResetAll\n x = 5\n Main = x * 2\nEnd Function");
  // Main keeps running after ResetAll and still returns 10, but the reset has removed its module.
  EXPECT_EQ(main.Run("Main").ToLong(), 10);
  EXPECT_EQ(engine_.FindModule("Main"), nullptr);
}

TEST_F(EngineTest, ResetDropsModulesAndObjects) {
  Load("x = 1");
  engine_.Reset();
  EXPECT_EQ(engine_.FindModule("Main"), nullptr);
  Module& m = engine_.AddModule("Main");
  // AddCode runs the top-level statements, so under Option Explicit the now unknown xap makes it
  // fail with 500.
  EXPECT_FALSE(m.AddCode("Option Explicit\nxap.Record 1"));
  EXPECT_EQ(engine_.error().number, 500);
}

TEST_F(EngineTest, TimeoutStopsRunawayScriptsEvenWithResumeNext) {
  engine_.SetTimeout(50);
  Module& m = Load(
      "Sub Spin\n On Error Resume Next\n Do : x = x + 1 : Loop\nEnd Sub\n"
      "Function Quick : Quick = 1 : End Function");
  // The time limit stops the endless loop even though On Error Resume Next would skip ordinary
  // errors. After ClearError the same module runs normally.
  EXPECT_TRUE(m.Run("Spin").IsEmpty());
  EXPECT_EQ(engine_.error().number, err::kTimeout);
  engine_.ClearError();
  EXPECT_EQ(m.Run("Quick").ToLong(), 1);
  EXPECT_EQ(engine_.error().number, 0);
}

TEST_F(EngineTest, TimeoutStopsARegularExpressionThatBacktracksForEver) {
  engine_.SetTimeout(50);
  Module& m = Load(
      "Function Slow\n Set re = New RegExp : re.Pattern = \"^(a+)+$\"\n"
      " Slow = re.Test(String(40, \"a\") & \"b\")\nEnd Function");
  EXPECT_TRUE(m.Run("Slow").IsEmpty());
  EXPECT_EQ(engine_.error().number, err::kTimeout);
}

TEST_F(EngineTest, MessageBoxesGoToTheLogAndReturnTheDefaultButton) {
  Module& m = Load(
      "Function Ask : Ask = MsgBox(\"hello\") & \",\" & MsgBox(\"q\", vbYesNo) & \",\" & "
      "MsgBox(\"q\", vbYesNo + vbDefaultButton2) & \",\" & InputBox(\"name?\", \"t\", \"def\")\n"
      "End Function");
  // With UI allowed, each box returns its default button: OK is 1, Yes is 6, and vbDefaultButton2
  // makes No, 7, the default. InputBox returns its default text. Every prompt reaches the log sink
  // in order, and once UI is switched off the first MsgBox raises 70.
  EXPECT_EQ(m.Run("Ask").ToString(), "1,6,7,def");
  EXPECT_EQ(ui_, "hello;q;q;name?;");
  engine_.SetAllowUI(false);
  EXPECT_TRUE(m.Run("Ask").IsEmpty());
  EXPECT_EQ(engine_.error().number, 70);
}

TEST_F(EngineTest, HostsCanHandOutBuiltInObjects) {
  host_->AddMethod("Request", [](Args) {
    auto list = NewBuiltinObject("Scripting.Dictionary");
    Value key = Value::String("value"), item = Value::String("12.35");
    Value* add[] = {&key, &item};
    // The Dictionary's Add is called through its member id, the same way the script reaches it.
    // The script then reads r("value") through the default member.
    list->Invoke(list->FindMember("Add"), kInvokeMethod, add);
    return Value::Object(list);
  });
  Module& m = Load(
      "Function F : Set r = xap.Request(\"tag\") : F = r(\"value\") & \"/\" & r.Count : End Function");
  EXPECT_EQ(m.Run("F").ToString(), "12.35/1");
  // An unknown class name gives nullptr rather than an error.
  EXPECT_EQ(NewBuiltinObject("Nope.Nope"), nullptr);
}

TEST_F(EngineTest, OnlyVBScriptIsAccepted) {
  // The language name is matched without regard to case; any other language is refused.
  EXPECT_TRUE(engine_.SetLanguage("VBScript"));
  EXPECT_TRUE(engine_.SetLanguage("vbscript"));
  EXPECT_FALSE(engine_.SetLanguage("JScript"));
}

// A host collection: For Each walks it, its default member indexes it.
class Readings : public Dispatch {
 public:
  std::string ClassName() const override { return "Readings"; }
  // Only these exact spellings are recognised. Item maps to kDefaultMember, so readings(2) reaches
  // Invoke without naming it.
  int FindMember(std::string_view name) override {
    if (name == "Count" || name == "count") return 1;
    if (name == "Item" || name == "item") return kDefaultMember;
    return kNoMember;
  }
  // The call kind is ignored; any id other than 1 returns ten times the first argument.
  Value Invoke(int id, int, Args args) override {
    if (id == 1) return Value::Long(3);
    return Value::Long(ArgValue(args, 0).ToLong() * 10);
  }
  bool Enumerate(std::vector<Value>& items) override {
    for (int i = 1; i <= 3; ++i) items.push_back(Value::Integer(static_cast<int16_t>(i)));
    return true;
  }
};

TEST_F(EngineTest, HostCollectionsEnumerateAndIndex) {
  // false keeps the members from becoming globals, so the script must go through readings.
  engine_.AddObject("readings", std::make_shared<Readings>(), false);
  Module& m = Load(
      "Function Sum\n For Each r In readings : Sum = Sum + r : Next\n"
      " Sum = Sum & \"/\" & readings(2) & \"/\" & readings.Count & \"/\" & TypeName(readings)\n"
      "End Function");
  // For Each adds 1 + 2 + 3 to a Sum that starts Empty, giving 6. readings(2) gives 20 and Count
  // gives 3, and TypeName reports ClassName.
  EXPECT_EQ(m.Run("Sum").ToString(), "6/20/3/Readings");
}

}  // namespace
}  // namespace tessamon::vbscript
