// Tokens and the syntax tree the interpreter walks.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vbscript/value.h"

namespace tessamon::vbscript {

struct Token {
  enum Kind { kIdent, kNumber, kString, kDate, kOp, kNewline, kEnd } kind = kEnd;
  std::string text;   // identifier as written, operator text, string contents
  std::string lower;  // identifier lower-cased
  Value value;        // literals
  int line = 1;
  int column = 1;
  bool space_before = false;
  bool after_dot = false;  // an identifier right after "." is a member name, never a keyword
};

// Splits source text into tokens. Throws ScriptError (compile) with a position.
std::vector<Token> Tokenize(std::string_view text);

struct ProcDef;
struct ClassDef;

enum class ExprKind {
  kLiteral,
  kIdent,       // name
  kMember,      // children[0].name
  kWithMember,  // .name inside With
  kCall,        // children[0](children[1..]); a null argument is a missing one
  kUnary,       // op children[0]
  kBinary,      // children[0] op children[1]
  kNew,         // New name
  kMe,
  kParen,  // (children[0]): forces ByVal
};

enum class Op {
  kNeg,
  kNot,
  kPow,
  kMul,
  kDiv,
  kIntDiv,
  kMod,
  kAdd,
  kSub,
  kConcat,
  kEq,
  kNe,
  kLt,
  kGt,
  kLe,
  kGe,
  kIs,
  kAnd,
  kOr,
  kXor,
  kEqv,
  kImp,
};

// How a name was found the last time; reused while the module's generation holds.
struct NameCache {
  enum Kind { kNone, kLocal, kField, kGlobal, kGlobalProc, kBuiltin } kind = kNone;
  int index = -1;
  uint64_t generation = 0;
  void* pointer = nullptr;
};

struct Expr {
  ExprKind kind;
  Op op = Op::kAdd;
  int line = 0, column = 0;
  Value literal;
  std::string name;   // lower-cased
  std::string shown;  // as written
  std::vector<std::unique_ptr<Expr>> children;
  bool parens = false;  // a call written with parentheses
  int depth = 1;        // height of the tree below, bounded so evaluation cannot overflow the stack
  NameCache cache;
};
using ExprPtr = std::unique_ptr<Expr>;

struct Stmt;
using Block = std::vector<std::unique_ptr<Stmt>>;

enum class StmtKind {
  kCall,     // a: the call expression
  kAssign,   // a = b
  kSet,      // Set a = b
  kDim,      // declarations (allocation happens at scope entry) - a no-op unless dims are dynamic
  kReDim,    // dims, flag = preserve
  kErase,    // exprs
  kIf,       // conds[i] -> blocks[i]; a null cond is Else
  kSelect,   // a, cases -> blocks
  kFor,      // a = var, b = from, c = to, d = step, body
  kForEach,  // a = var, b = collection, body
  kDo,       // a = cond, flag = DoKind, body
  kExit,     // flag = ExitKind
  kOnError,  // flag = 1 Resume Next, 0 GoTo 0
  kWith,     // a, body
  kNop,
};

enum DoKind { kDoForever, kDoWhileTop, kDoUntilTop, kDoWhileBottom, kDoUntilBottom };
enum ExitKind { kExitDo, kExitFor, kExitSub, kExitFunction, kExitProperty };

struct DimItem {
  std::string name;  // lower-cased
  std::string shown;
  std::vector<ExprPtr> bounds;  // upper bounds
  bool is_array = false;        // a() or a(n)
  int line = 0, column = 0;
};

struct CaseClause {
  struct Test {
    ExprPtr from, to;  // to: a range
    Op is_op = Op::kEq;
    bool is_relational = false;
  };
  std::vector<Test> tests;  // empty: Case Else
};

struct Stmt {
  StmtKind kind;
  int line = 0, column = 0;
  ExprPtr a, b, c, d;
  std::vector<ExprPtr> conds;
  std::vector<Block> blocks;
  std::vector<CaseClause> cases;
  std::vector<DimItem> dims;
  std::vector<ExprPtr> exprs;
  Block body;
  int flag = 0;
};

struct ConstDef {
  std::string name;
  std::string shown;
  ExprPtr value;
  bool is_public = true;
};

enum class ProcKind { kSub, kFunction, kPropertyGet, kPropertyLet, kPropertySet };

struct Param {
  std::string name;
  std::string shown;
  bool by_val = false;
};

// A scope's declarations: variables, fixed arrays and constants.
struct Scope {
  std::vector<DimItem> dims;
  std::vector<ConstDef> consts;
};

struct ProcDef {
  std::string name;  // lower-cased
  std::string shown;
  ProcKind kind = ProcKind::kSub;
  bool is_public = true;
  bool is_default = false;
  std::vector<Param> params;
  Block body;
  Scope scope;
  // Local slots: parameters first, then the result, then declared variables.
  std::unordered_map<std::string, int> slots;
  int slot_count = 0;
  int result_slot = -1;
  ClassDef* owner = nullptr;
  int line = 0;
};

struct ClassDef {
  std::string name;
  std::string shown;
  struct Field {
    DimItem dim;
    bool is_public = true;
  };
  std::vector<Field> fields;
  std::unordered_map<std::string, int> field_index;
  struct Member {
    ProcDef* get = nullptr;
    ProcDef* let = nullptr;
    ProcDef* set = nullptr;
    ProcDef* method = nullptr;  // Sub or Function
  };
  std::vector<std::string> member_names;  // dispatch ids after the fields
  std::unordered_map<std::string, int> member_index;
  std::vector<Member> members;
  std::vector<std::unique_ptr<ProcDef>> procs;
  std::string default_member;  // lower-cased, empty when none
  ProcDef* initialize = nullptr;
  ProcDef* terminate = nullptr;
};

// One compiled piece of text: top-level code, procedures and classes.
struct Program {
  Block body;
  Scope scope;
  std::vector<std::unique_ptr<ProcDef>> procs;
  std::vector<std::unique_ptr<ClassDef>> classes;
  bool option_explicit = false;
};

enum class ParseMode { kProgram, kExpression };
// Compiles text. In expression mode body holds one kCall statement whose `a` is the expression.
// Throws ScriptError (compile) with a position.
std::unique_ptr<Program> Parse(std::string_view text, ParseMode mode = ParseMode::kProgram);

}  // namespace tessamon::vbscript
