// Recursive-descent parser from tokens to the syntax tree.
#include <algorithm>
#include <unordered_set>

#include "ast.h"
#include "internal.h"

namespace tessamon::vbscript {
namespace {

// DepthGuard counts the parser's own recursion against kMaxNesting and raises kOutOfStack at
// compile time when the count passes it.
constexpr int kMaxNesting = 200;      // parentheses, blocks
// The left-associative loops build deep trees without deepening the recursion, so tree height is
// tracked separately in Expr::depth.
constexpr int kMaxTreeHeight = 2000;  // operator chains like 1+1+1+...

// All entries are lowercase because they are compared with Token::lower. Words such as explicit,
// property, default, let, get, step, stop, error, resume and goto are absent, so they remain
// usable as names and are matched as keywords only where the grammar expects them.
const char* const kReserved[] = {
    "and",     "byref",    "byval",  "call",    "case", "class", "const",  "dim",  "do",
    "each",    "else",     "elseif", "empty",   "end",  "eqv",   "erase",  "exit", "false",
    "for",     "function", "if",     "imp",     "in",   "is",    "loop",   "me",   "mod",
    "new",     "next",     "not",    "nothing", "null", "on",    "option", "or",   "preserve",
    "private", "public",   "redim",  "select",  "set",  "sub",   "then",   "to",   "true",
    "until",   "wend",     "while",  "with",    "xor",
};

bool IsReserved(const std::string& lower) {
  for (const char* k : kReserved) {
    if (lower == k) return true;
  }
  return false;
}

class Parser {
 public:
  Parser(std::vector<Token> tokens, Program& program) : t_(std::move(tokens)), prog_(program) {}

  // `first` is cleared only by a non-Option item, so several Option Explicit lines at the top are
  // accepted. An Option Explicit after any other item fails with 1042.
  void ParseProgram() {
    bool first = true;
    while (true) {
      SkipNewlines();
      if (Peek().kind == Token::kEnd) break;
      if (IsKw("option")) {
        if (!first) Fail(1042);
        Next();
        if (!IsKw("explicit")) Fail(1002);  // "explicit" is not reserved
        Next();
        prog_.option_explicit = true;
        EndOfStatement();
        continue;
      }
      first = false;
      ParseGlobalItem(prog_.body);
    }
  }

  ExprPtr ParseSingleExpression() {
    SkipNewlines();
    ExprPtr e = ParseExpr();
    SkipNewlines();
    // The whole input must be one expression; any trailing token fails with 1025.
    if (Peek().kind != Token::kEnd) Fail(1025);
    return e;
  }

 private:
  // ---- tokens ----
  const Token& Peek(size_t k = 0) const {
    // Clamps to the last token, so lookahead past the end returns the final token. This needs t_
    // to be non-empty.
    size_t i = std::min(p_ + k, t_.size() - 1);
    return t_[i];
  }
  const Token& Next() {
    const Token& t = t_[p_];
    // Never advances past the last token, so repeated calls at the end keep returning it.
    if (p_ + 1 < t_.size()) ++p_;
    return t;
  }
  bool IsKwAt(const Token& t, const char* kw) const {
    // An identifier written after a dot is never a keyword, so obj.End is an ordinary member name.
    return t.kind == Token::kIdent && !t.after_dot && t.lower == kw;
  }
  bool IsKw(const char* kw, size_t k = 0) const { return IsKwAt(Peek(k), kw); }
  bool AcceptKw(const char* kw) {
    if (!IsKw(kw)) return false;
    Next();
    return true;
  }
  void ExpectKw(const char* kw, int32_t error) {
    if (!AcceptKw(kw)) Fail(error);
  }
  bool IsOp(const char* op, size_t k = 0) const {
    const Token& t = Peek(k);
    return t.kind == Token::kOp && t.text == op;
  }
  bool AcceptOp(const char* op) {
    if (!IsOp(op)) return false;
    Next();
    return true;
  }
  void ExpectOp(const char* op, int32_t error) {
    if (!AcceptOp(op)) Fail(error);
  }
  bool AtEos() const {
    const Token& t = Peek();
    if (t.kind == Token::kNewline || t.kind == Token::kEnd) return true;
    // Inside a single-line If, Else also ends the current statement.
    return single_line_ > 0 && IsKwAt(t, "else");
  }
  void EndOfStatement() {
    if (!AtEos()) Fail(1025);
    // The single-line If leaves the newline for ParseIf to consume.
    if (single_line_ > 0) return;  // the single-line If consumes its own separators
    if (Peek().kind == Token::kNewline) Next();
  }
  void SkipNewlines() {
    while (Peek().kind == Token::kNewline) Next();
  }

  [[noreturn]] void Fail(int32_t number) const { FailAt(number, Peek()); }
  // The error is marked as a compile error and carries the line and column of the offending token.
  [[noreturn]] static void FailAt(int32_t number, const Token& t) {
    ScriptError e;
    e.number = number;
    e.description = ErrorDescription(number);
    e.line = t.line;
    e.column = t.column;
    e.compile = true;
    throw e;
  }

  std::string ExpectIdentifier(std::string* shown = nullptr) {
    const Token& t = Peek();
    // Reserved words are rejected unless they follow a dot. The lowercase spelling is returned,
    // and the spelling as written goes to `shown`.
    if (t.kind != Token::kIdent || (!t.after_dot && IsReserved(t.lower))) Fail(1010);
    Next();
    if (shown) *shown = t.text;
    return t.lower;
  }

  struct DepthGuard {
    explicit DepthGuard(Parser& p) : p_(p) {
      // The counter goes up on construction and down in the destructor, so it stays balanced when
      // Fail throws.
      if (++p_.depth_ > kMaxNesting) p_.Fail(err::kOutOfStack);
    }
    ~DepthGuard() { --p_.depth_; }
    Parser& p_;
  };

  ExprPtr MakeExpr(ExprKind kind, const Token& at) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->line = at.line;
    e->column = at.column;
    return e;
  }

  ExprPtr MakeBinary(Op op, ExprPtr l, ExprPtr r, const Token& at) {
    ExprPtr e = MakeExpr(ExprKind::kBinary, at);
    e->op = op;
    // The node is one level above its taller child, so every further `+` in a chain like 1+1+1
    // adds one level.
    e->depth = std::max(l->depth, r->depth) + 1;
    if (e->depth > kMaxTreeHeight) FailAt(err::kOutOfStack, at);
    e->children.push_back(std::move(l));
    e->children.push_back(std::move(r));
    return e;
  }

  ExprPtr MakeUnary(Op op, ExprPtr operand, const Token& at) {
    ExprPtr e = MakeExpr(ExprKind::kUnary, at);
    e->op = op;
    e->depth = operand->depth + 1;
    if (e->depth > kMaxTreeHeight) FailAt(err::kOutOfStack, at);
    e->children.push_back(std::move(operand));
    return e;
  }

  // ---- expressions ----
  ExprPtr ParseExpr() {
    // Precedence climbs from Imp (loosest) through Eqv, Xor, Or, And, Not, the comparisons, &, +
    // and -, Mod, \, * and /, unary sign, up to ^ (tightest).
    DepthGuard guard(*this);
    return ParseImp();
  }

  ExprPtr ParseImp() {
    ExprPtr l = ParseEqv();
    while (IsKw("imp")) {
      const Token& at = Next();
      // The loop makes Imp left-associative: a Imp b Imp c becomes (a Imp b) Imp c. The other
      // binary levels follow the same pattern.
      l = MakeBinary(Op::kImp, std::move(l), ParseEqv(), at);
    }
    return l;
  }
  ExprPtr ParseEqv() {
    ExprPtr l = ParseXor();
    while (IsKw("eqv")) {
      const Token& at = Next();
      l = MakeBinary(Op::kEqv, std::move(l), ParseXor(), at);
    }
    return l;
  }
  ExprPtr ParseXor() {
    ExprPtr l = ParseOr();
    while (IsKw("xor")) {
      const Token& at = Next();
      l = MakeBinary(Op::kXor, std::move(l), ParseOr(), at);
    }
    return l;
  }
  ExprPtr ParseOr() {
    ExprPtr l = ParseAnd();
    while (IsKw("or")) {
      const Token& at = Next();
      l = MakeBinary(Op::kOr, std::move(l), ParseAnd(), at);
    }
    return l;
  }
  ExprPtr ParseAnd() {
    ExprPtr l = ParseNot();
    while (IsKw("and")) {
      const Token& at = Next();
      l = MakeBinary(Op::kAnd, std::move(l), ParseNot(), at);
    }
    return l;
  }
  ExprPtr ParseNot() {
    if (IsKw("not")) {
      DepthGuard guard(*this);
      const Token& at = Next();
      // Not calls itself, so Not Not x works. The guard bounds how deeply such chains can go.
      return MakeUnary(Op::kNot, ParseNot(), at);
    }
    return ParseCompare();
  }
  ExprPtr ParseCompare() {
    ExprPtr l = ParseConcat();
    while (true) {
      Op op;
      const Token& t = Peek();
      if (t.kind == Token::kOp && t.text == "=") {
        op = Op::kEq;
      } else if (t.kind == Token::kOp && t.text == "<>") {
        op = Op::kNe;
      } else if (t.kind == Token::kOp && t.text == "<") {
        op = Op::kLt;
      } else if (t.kind == Token::kOp && t.text == ">") {
        op = Op::kGt;
      } else if (t.kind == Token::kOp && t.text == "<=") {
        op = Op::kLe;
      } else if (t.kind == Token::kOp && t.text == ">=") {
        op = Op::kGe;
      } else if (IsKwAt(t, "is")) {
        op = Op::kIs;
      } else {
        break;
      }
      const Token& at = Next();
      // A right operand may begin with Not, as in a = Not b, which ParseConcat would reject.
      // Comparisons chain left to right: a < b < c is (a < b) < c.
      ExprPtr r = IsKw("not") ? ParseNot() : ParseConcat();
      l = MakeBinary(op, std::move(l), std::move(r), at);
    }
    return l;
  }
  ExprPtr ParseConcat() {
    ExprPtr l = ParseAdd();
    while (IsOp("&")) {
      const Token& at = Next();
      l = MakeBinary(Op::kConcat, std::move(l), ParseAdd(), at);
    }
    return l;
  }
  ExprPtr ParseAdd() {
    ExprPtr l = ParseMod();
    while (IsOp("+") || IsOp("-")) {
      const Token& at = Next();
      Op op = at.text == "+" ? Op::kAdd : Op::kSub;
      l = MakeBinary(op, std::move(l), ParseMod(), at);
    }
    return l;
  }
  ExprPtr ParseMod() {
    ExprPtr l = ParseIntDiv();
    while (IsKw("mod")) {
      const Token& at = Next();
      l = MakeBinary(Op::kMod, std::move(l), ParseIntDiv(), at);
    }
    return l;
  }
  ExprPtr ParseIntDiv() {
    ExprPtr l = ParseMul();
    while (IsOp("\\")) {
      const Token& at = Next();
      l = MakeBinary(Op::kIntDiv, std::move(l), ParseMul(), at);
    }
    return l;
  }
  ExprPtr ParseMul() {
    ExprPtr l = ParseUnary();
    while (IsOp("*") || IsOp("/")) {
      const Token& at = Next();
      Op op = at.text == "*" ? Op::kMul : Op::kDiv;
      l = MakeBinary(op, std::move(l), ParseUnary(), at);
    }
    return l;
  }
  ExprPtr ParseUnary() {
    if (IsOp("-") || IsOp("+")) {
      DepthGuard guard(*this);
      const Token& at = Next();
      ExprPtr operand = ParseUnary();
      // Unary plus adds no node. Because ParseUnary calls ParsePow, -2^2 parses as -(2^2), which
      // is -4.
      if (at.text == "+") return operand;
      return MakeUnary(Op::kNeg, std::move(operand), at);
    }
    if (IsKw("not")) return ParseNot();
    return ParsePow();
  }
  ExprPtr ParsePow() {
    ExprPtr l = ParsePostfix();
    while (IsOp("^")) {
      const Token& at = Next();
      ExprPtr r;
      // The exponent may carry one sign, so 2^-1 becomes Pow(2, Neg(1)). The exponent itself is
      // only a postfix term, so 2^-3^2 is (2^-3)^2.
      if (IsOp("-") || IsOp("+")) {
        DepthGuard guard(*this);
        const Token& sign = Next();
        r = ParsePostfix();
        if (sign.text == "-") r = MakeUnary(Op::kNeg, std::move(r), sign);
      } else {
        r = ParsePostfix();
      }
      l = MakeBinary(Op::kPow, std::move(l), std::move(r), at);
    }
    return l;
  }

  void ParseArgsInParens(Expr& call) {
    // '(' already consumed
    if (AcceptOp(")")) return;
    while (true) {
      if (IsOp(",")) {
        call.children.push_back(nullptr);
      } else {
        call.children.push_back(ParseExpr());
      }
      if (AcceptOp(",")) {
        if (IsOp(")")) call.children.push_back(nullptr);
        continue;
      }
      ExpectOp(")", 1006);
      return;
    }
  }

  // Postfix chain: member access and calls. `stop_at` ends the chain before that token.
  ExprPtr ParsePostfix(size_t stop_at = SIZE_MAX, size_t* last_paren = nullptr) {
    ExprPtr e = ParsePrimary();
    while (p_ != stop_at) {
      // A member access needs no space before the dot and none between the dot and the name, so `a
      // .b` does not continue the chain.
      if (IsOp(".") && !Peek().space_before && Peek(1).kind == Token::kIdent &&
          !Peek(1).space_before) {
        const Token& dot = Next();
        const Token& name = Next();
        ExprPtr m = MakeExpr(ExprKind::kMember, dot);
        m->name = name.lower;
        m->shown = name.text;
        m->depth = e->depth + 1;
        m->children.push_back(std::move(e));
        e = std::move(m);
      } else if (IsOp("(") && e->kind != ExprKind::kLiteral && e->kind != ExprKind::kParen &&
                 e->kind != ExprKind::kNew) {
        // Records where the latest '(' began, so ParseCallOrAssign can parse again and stop before
        // it.
        if (last_paren) *last_paren = p_;
        const Token& at = Next();
        DepthGuard guard(*this);
        ExprPtr c = MakeExpr(ExprKind::kCall, at);
        c->parens = true;
        // The call node takes the callee's position, not the position of the parenthesis.
        c->line = e->line;
        c->column = e->column;
        c->depth = e->depth + 1;
        c->children.push_back(std::move(e));
        ParseArgsInParens(*c);
        for (auto& a : c->children) {
          if (a) c->depth = std::max(c->depth, a->depth + 1);
        }
        if (c->depth > kMaxTreeHeight) Fail(err::kOutOfStack);
        e = std::move(c);
      } else {
        break;
      }
    }
    return e;
  }

  ExprPtr ParsePrimary() {
    const Token& t = Peek();
    switch (t.kind) {
      case Token::kNumber:
      case Token::kString:
      case Token::kDate: {
        Next();
        ExprPtr e = MakeExpr(ExprKind::kLiteral, t);
        e->literal = t.value;
        return e;
      }
      case Token::kOp:
        if (t.text == "(") {
          DepthGuard guard(*this);
          Next();
          ExprPtr inner = ParseExpr();
          ExpectOp(")", 1006);
          ExprPtr e = MakeExpr(ExprKind::kParen, t);
          e->depth = inner->depth + 1;
          e->children.push_back(std::move(inner));
          return e;
        }
        // A leading-dot member is allowed only inside a With block; elsewhere it fails with 505.
        if (t.text == "." && Peek(1).kind == Token::kIdent) {
          if (with_depth_ == 0) Fail(505);
          Next();
          const Token& name = Next();
          ExprPtr e = MakeExpr(ExprKind::kWithMember, t);
          e->name = name.lower;
          e->shown = name.text;
          return e;
        }
        Fail(1023);
      case Token::kIdent: {
        // An identifier that follows a dot cannot start an expression.
        if (t.after_dot) Fail(1023);
        const std::string& w = t.lower;
        if (w == "true" || w == "false") {
          Next();
          ExprPtr e = MakeExpr(ExprKind::kLiteral, t);
          e->literal = Value::Boolean(w == "true");
          return e;
        }
        // For Empty the literal keeps its default value.
        if (w == "empty" || w == "null" || w == "nothing") {
          Next();
          ExprPtr e = MakeExpr(ExprKind::kLiteral, t);
          if (w == "null") e->literal = Value::Null();
          if (w == "nothing") e->literal = Value::Nothing();
          return e;
        }
        if (w == "me") {
          // Me is accepted only while a class body is being parsed.
          if (!class_) Fail(1037);
          Next();
          return MakeExpr(ExprKind::kMe, t);
        }
        if (w == "new") {
          Next();
          std::string shown;
          std::string name = ExpectIdentifier(&shown);
          ExprPtr e = MakeExpr(ExprKind::kNew, t);
          e->name = name;
          e->shown = shown;
          return e;
        }
        // Reserved words not handled above cannot begin an expression.
        if (IsReserved(w)) Fail(1023);
        Next();
        ExprPtr e = MakeExpr(ExprKind::kIdent, t);
        e->name = w;
        e->shown = t.text;
        return e;
      }
      default:
        Fail(1023);
    }
  }

  // ---- declarations ----
  Scope& CurrentScope() { return proc_ ? proc_->scope : prog_.scope; }

  void DeclareLocal(const std::string& name) {
    if (!proc_) return;
    // Slots are numbered in the order names are first declared in a procedure; a name declared
    // again keeps its number. Globals get no slot.
    if (!proc_->slots.count(name)) proc_->slots[name] = proc_->slot_count++;
  }

  // Dim and Const may name a variable once per scope ("Name redefined").
  void CheckNewName(const std::string& name, const Token& at) {
    if (proc_) {
      // Inside a procedure the check covers parameters and the function's own name as well, since
      // those already hold slots. Globals are checked against global_names_ instead.
      if (proc_->slots.count(name)) FailAt(1041, at);
      return;
    }
    if (!global_names_.insert(name).second) FailAt(1041, at);
  }

  // Every caller passes false. Each bound must then be a literal, a sign applied to a literal such
  // as -1, or a plain identifier; anything else fails with 1026 at the bound's position. `Dim a()`
  // records an array with no bounds.
  DimItem ParseDimItem(bool allow_bounds_exprs) {
    DimItem d;
    d.line = Peek().line;
    d.column = Peek().column;
    d.name = ExpectIdentifier(&d.shown);
    if (AcceptOp("(")) {
      d.is_array = true;
      if (!AcceptOp(")")) {
        while (true) {
          d.bounds.push_back(ParseExpr());
          if (AcceptOp(",")) continue;
          ExpectOp(")", 1006);
          break;
        }
      }
      if (!allow_bounds_exprs) {
        for (const auto& b : d.bounds) {
          if (b->kind != ExprKind::kLiteral &&
              !(b->kind == ExprKind::kUnary && b->children[0]->kind == ExprKind::kLiteral) &&
              b->kind != ExprKind::kIdent)
            FailAt(1026, Token{Token::kEnd, "", "", {}, b->line, b->column});
        }
      }
    }
    return d;
  }

  std::unique_ptr<Stmt> MakeStmt(StmtKind kind, const Token& at) {
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    s->line = at.line;
    s->column = at.column;
    return s;
  }

  std::unique_ptr<Stmt> ParseDim(const Token& at) {
    auto s = MakeStmt(StmtKind::kDim, at);
    while (true) {
      const Token& name_at = Peek();
      DimItem d = ParseDimItem(false);
      CheckNewName(d.name, name_at);
      DeclareLocal(d.name);
      // The scope gets a copy without the bound expressions, which stay with the statement because
      // each expression has one owner.
      DimItem copy;
      copy.name = d.name;
      copy.shown = d.shown;
      copy.is_array = d.is_array;
      CurrentScope().dims.push_back(std::move(copy));
      s->dims.push_back(std::move(d));
      if (!AcceptOp(",")) break;
    }
    EndOfStatement();
    return s;
  }

  std::unique_ptr<Stmt> ParseConst(const Token& at, bool is_public) {
    // Const emits a no-op statement. The definitions themselves go to the scope's consts, and
    // global ones are marked public.
    auto s = MakeStmt(StmtKind::kNop, at);
    while (true) {
      ConstDef c;
      const Token& name_at = Peek();
      c.name = ExpectIdentifier(&c.shown);
      CheckNewName(c.name, name_at);
      c.is_public = is_public;
      ExpectOp("=", 1011);
      c.value = ParseExpr();
      DeclareLocal(c.name);
      CurrentScope().consts.push_back(std::move(c));
      if (!AcceptOp(",")) break;
    }
    EndOfStatement();
    return s;
  }

  // ---- statements ----
  void ParseGlobalItem(Block& out) {
    const Token& at = Peek();
    bool is_public = false, is_private = false;
    if (IsKw("public") || IsKw("private")) {
      is_private = IsKw("private");
      is_public = !is_private;
      Next();
      // Default is accepted only inside a class; at the top level it fails with 1048, and so does
      // Property.
      if (IsKw("default")) Fail(1048);
    }
    if (IsKw("sub") || IsKw("function")) {
      // Any procedure not marked Private is public.
      ParseProcedure(nullptr, !is_private, false);
      return;
    }
    if (IsKw("property")) Fail(1048);
    if (IsKw("class")) {
      // A class cannot carry Public or Private.
      if (is_public || is_private) Fail(1002);
      ParseClass();
      return;
    }
    if (IsKw("const")) {
      Next();
      out.push_back(ParseConst(at, true));
      return;
    }
    // `Public x` or `Private x` at the top level declares variables, just as Dim does.
    if (is_public || is_private) {
      out.push_back(ParseDim(at));
      return;
    }
    out.push_back(ParseStatement());
  }

  bool AtBlockEnd() const {
    const Token& t = Peek();
    if (t.kind == Token::kEnd) return true;
    // "end" closes any block; the caller's ExpectEnd then checks the word that follows.
    static const char* const kEnds[] = {"end", "else", "elseif", "case", "loop", "next", "wend"};
    for (const char* k : kEnds) {
      if (IsKwAt(t, k)) return true;
    }
    return false;
  }

  Block ParseBlock() {
    DepthGuard guard(*this);
    Block b;
    while (true) {
      SkipNewlines();
      if (AtBlockEnd()) break;
      b.push_back(ParseStatement());
    }
    return b;
  }

  void ExpectEnd(const char* what, int32_t error) {
    // A missing End fails with 1014; the wrong word after it fails with the caller's error.
    if (!AcceptKw("end")) Fail(1014);
    if (!AcceptKw(what)) Fail(error);
    EndOfStatement();
  }

  std::unique_ptr<Stmt> ParseStatement() {
    const Token& at = Peek();
    if (at.kind == Token::kIdent && !at.after_dot) {
      const std::string& w = at.lower;
      if (w == "dim") {
        Next();
        return ParseDim(at);
      }
      if (w == "const") {
        Next();
        return ParseConst(at, false);
      }
      if (w == "redim") return ParseReDim();
      if (w == "set") {
        Next();
        auto s = MakeStmt(StmtKind::kSet, at);
        // The Set target is parsed only as a postfix chain, so the `=` that follows is not read as
        // a comparison.
        s->a = ParsePostfix();
        CheckAssignable(*s->a);
        ExpectOp("=", 1011);
        s->b = ParseExpr();
        EndOfStatement();
        return s;
      }
      if (w == "let") {
        Next();
        return ParseCallOrAssign();
      }
      if (w == "if") return ParseIf();
      if (w == "select") return ParseSelect();
      if (w == "for") return ParseFor();
      if (w == "do") return ParseDo();
      if (w == "while") return ParseWhile();
      if (w == "exit") return ParseExit();
      if (w == "on") return ParseOnError();
      if (w == "with") return ParseWith();
      if (w == "call") {
        Next();
        auto s = MakeStmt(StmtKind::kCall, at);
        ExprPtr e = ParsePostfix();
        // `Call x` without parentheses is wrapped into a call with no arguments.
        if (e->kind != ExprKind::kCall) e = WrapCall(std::move(e));
        s->a = std::move(e);
        EndOfStatement();
        return s;
      }
      if (w == "erase") {
        Next();
        auto s = MakeStmt(StmtKind::kErase, at);
        while (true) {
          s->exprs.push_back(ParsePostfix());
          if (!AcceptOp(",")) break;
        }
        EndOfStatement();
        return s;
      }
      if (w == "stop") {
        // A breakpoint for a debugger; there is none.
        Next();
        // Stop does nothing; only its end of statement is checked.
        auto s = MakeStmt(StmtKind::kNop, at);
        EndOfStatement();
        return s;
      }
      if (w == "option") Fail(1042);
      if (w == "sub" || w == "function" || w == "class" || w == "property" || w == "public" ||
          w == "private")
        Fail(1024);
      if (w == "loop") Fail(1038);
      if (w == "next") Fail(1055);
      // Me or any non-reserved name begins a call or an assignment.
      if (w == "me" || !IsReserved(w)) return ParseCallOrAssign();
      Fail(1024);
    }
    // A statement may begin with a dot inside a With block.
    if (at.kind == Token::kOp && at.text == ".") return ParseCallOrAssign();
    Fail(1024);
  }

  // `x = x & ...`: the interpreter appends in place.
  static bool IsAppend(const Expr& target, const Expr& value) {
    if (target.kind != ExprKind::kIdent) return false;
    const Expr* e = &value;
    if (e->kind != ExprKind::kBinary || e->op != Op::kConcat) return false;
    while (e->kind == ExprKind::kBinary && e->op == Op::kConcat) e = e->children[0].get();
    return e->kind == ExprKind::kIdent && e->name == target.name;
  }

  // Builds a call node with no arguments around a bare target, one level taller than it.
  ExprPtr WrapCall(ExprPtr target) {
    auto c = std::make_unique<Expr>();
    c->kind = ExprKind::kCall;
    c->line = target->line;
    c->column = target->column;
    c->depth = target->depth + 1;
    c->children.push_back(std::move(target));
    return c;
  }

  void CheckAssignable(const Expr& e) {
    if (e.kind == ExprKind::kIdent || e.kind == ExprKind::kMember ||
        e.kind == ExprKind::kWithMember || e.kind == ExprKind::kCall)
      return;
    // Anything else, Me included, fails with 501 at the expression's position.
    FailAt(501, Token{Token::kEnd, "", "", {}, e.line, e.column});
  }

  std::unique_ptr<Stmt> ParseCallOrAssign() {
    const Token& at = Peek();
    // Saved so the statement can be parsed again when the first parenthesis turns out to belong to
    // the arguments.
    size_t start = p_;
    size_t last_paren = SIZE_MAX;
    ExprPtr lhs = ParsePostfix(SIZE_MAX, &last_paren);
    // A `=` right after the target makes the statement an assignment; on the right-hand side
    // ParseExpr treats `=` as a comparison.
    if (IsOp("=")) {
      Next();
      CheckAssignable(*lhs);
      if (lhs->kind == ExprKind::kMe) Fail(501);
      auto s = MakeStmt(StmtKind::kAssign, at);
      s->a = std::move(lhs);
      s->b = ParseExpr();
      s->flag = IsAppend(*s->a, *s->b) ? 1 : 0;
      EndOfStatement();
      return s;
    }
    auto s = MakeStmt(StmtKind::kCall, at);
    if (AtEos()) {
      // A parenthesized call used as a statement may have at most one argument: Foo(a, b) fails
      // with 1044, and Foo() keeps no arguments.
      if (lhs->kind == ExprKind::kCall && lhs->parens) {
        size_t args = lhs->children.size() - 1;
        if (args > 1) FailAt(1044, at);
        // `Foo (x)` passes x by value: the parentheses belong to the argument.
        if (args == 1 && lhs->children[1]) {
          ExprPtr arg = std::move(lhs->children[1]);
          ExprPtr paren = std::make_unique<Expr>();
          paren->kind = ExprKind::kParen;
          paren->line = arg->line;
          paren->column = arg->column;
          paren->depth = arg->depth + 1;
          paren->children.push_back(std::move(arg));
          lhs->children[1] = std::move(paren);
        }
        lhs->parens = false;
      } else if (lhs->kind != ExprKind::kCall || lhs->parens) {
        lhs = WrapCall(std::move(lhs));
      }
      s->a = std::move(lhs);
      EndOfStatement();
      return s;
    }
    // A call without parentheses around its arguments.
    if (lhs->kind == ExprKind::kCall && lhs->parens && last_paren != SIZE_MAX) {
      // In `Foo (1) + 2, 3` the first pass read `Foo (1)` as a call. Parsing again up to the saved
      // '(' leaves just `Foo`, so `(1) + 2` becomes the first argument.
      p_ = start;
      lhs = ParsePostfix(last_paren);
    }
    // A statement cannot start with a literal or a parenthesized expression.
    if (lhs->kind == ExprKind::kLiteral || lhs->kind == ExprKind::kParen) Fail(1024);
    ExprPtr call = WrapCall(std::move(lhs));
    while (true) {
      if (IsOp(",")) {
        call->children.push_back(nullptr);
      } else {
        call->children.push_back(ParseExpr());
      }
      if (AcceptOp(",")) {
        // A trailing comma adds an empty slot: `Foo a,` gives [a, nullptr].
        if (AtEos()) call->children.push_back(nullptr);
        continue;
      }
      break;
    }
    s->a = std::move(call);
    EndOfStatement();
    return s;
  }

  std::unique_ptr<Stmt> ParseReDim() {
    const Token& at = Next();
    auto s = MakeStmt(StmtKind::kReDim, at);
    // Preserve sets flag to 1. Unlike Dim, each name needs parentheses (1005) holding at least one
    // bound, and any expression is accepted as a bound.
    if (AcceptKw("preserve")) s->flag = 1;
    while (true) {
      DimItem d;
      d.line = Peek().line;
      d.column = Peek().column;
      d.name = ExpectIdentifier(&d.shown);
      d.is_array = true;
      ExpectOp("(", 1005);
      while (true) {
        d.bounds.push_back(ParseExpr());
        if (AcceptOp(",")) continue;
        ExpectOp(")", 1006);
        break;
      }
      s->dims.push_back(std::move(d));
      if (!AcceptOp(",")) break;
    }
    EndOfStatement();
    return s;
  }

  std::unique_ptr<Stmt> ParseIf() {
    const Token& at = Next();
    auto s = MakeStmt(StmtKind::kIf, at);
    s->conds.push_back(ParseExpr());
    ExpectKw("then", 1017);
    // Anything after Then on the same line makes this a single-line If. single_line_ is a counter,
    // so in nested single-line Ifs each Else is taken by the innermost If.
    if (Peek().kind != Token::kNewline && Peek().kind != Token::kEnd) {
      // Single-line form: statements up to the end of the line, with an optional Else part.
      ++single_line_;
      s->blocks.push_back(ParseLineStatements());
      if (AcceptKw("else")) {
        // A nullptr condition marks the Else branch.
        s->conds.push_back(nullptr);
        s->blocks.push_back(ParseLineStatements());
      }
      --single_line_;
      // Only the outermost single-line If consumes the newline. Anything else left over, such as a
      // second Else, fails with 1025.
      if (Peek().kind == Token::kNewline && single_line_ == 0)
        Next();
      else if (Peek().kind != Token::kEnd && single_line_ == 0)
        Fail(1025);
      return s;
    }
    s->blocks.push_back(ParseBlock());
    while (true) {
      if (AcceptKw("elseif")) {
        s->conds.push_back(ParseExpr());
        ExpectKw("then", 1017);
        if (Peek().kind != Token::kNewline) {
          // ElseIf x Then stmt on the same line
          ++single_line_;
          // ElseIf c Then stmt keeps the statements on that line and then continues with a normal
          // block until the next ElseIf, Else or End.
          Block b = ParseLineStatements();
          --single_line_;
          Block rest = ParseBlock();
          for (auto& r : rest) b.push_back(std::move(r));
          s->blocks.push_back(std::move(b));
        } else {
          s->blocks.push_back(ParseBlock());
        }
        continue;
      }
      if (AcceptKw("else")) {
        s->conds.push_back(nullptr);
        s->blocks.push_back(ParseBlock());
        ExpectEnd("if", 1012);
        return s;
      }
      ExpectEnd("if", 1012);
      return s;
    }
  }

  // Statements separated by ':' up to the end of the line or an Else of a single-line If.
  Block ParseLineStatements() {
    DepthGuard guard(*this);
    Block b;
    while (true) {
      while (Peek().kind == Token::kNewline && Peek().text == ":") Next();
      if (Peek().kind == Token::kNewline || Peek().kind == Token::kEnd || IsKw("else")) break;
      if (IsKw("end") && IsKw("if", 1)) {
        // tolerate "If c Then x End If" written on one line
        Next();
        Next();
        break;
      }
      b.push_back(ParseStatement());
    }
    return b;
  }

  std::unique_ptr<Stmt> ParseSelect() {
    const Token& at = Next();
    // Select must be followed by Case, otherwise it fails with 1021.
    ExpectKw("case", 1021);
    auto s = MakeStmt(StmtKind::kSelect, at);
    s->a = ParseExpr();
    EndOfStatement();
    SkipNewlines();
    while (AcceptKw("case")) {
      CaseClause clause;
      if (!AcceptKw("else")) {
        while (true) {
          CaseClause::Test test;
          if (AcceptKw("is")) {
            const Token& op = Peek();
            if (op.kind != Token::kOp) Fail(1002);
            static const std::pair<const char*, Op> kOps[] = {{"=", Op::kEq},  {"<>", Op::kNe},
                                                              {"<", Op::kLt},  {">", Op::kGt},
                                                              {"<=", Op::kLe}, {">=", Op::kGe}};
            bool found = false;
            for (const auto& [text, o] : kOps) {
              if (op.text == text) {
                test.is_op = o;
                found = true;
              }
            }
            if (!found) Fail(1002);
            Next();
            test.is_relational = true;
            // The operand of Case Is is parsed with ParseConcat, so it does not take in another
            // comparison.
            test.from = ParseConcat();
          } else {
            test.from = ParseExpr();
            // `a To b` gives a range test.
            if (AcceptKw("to")) test.to = ParseExpr();
          }
          clause.tests.push_back(std::move(test));
          if (!AcceptOp(",")) break;
        }
      }
      if (Peek().kind == Token::kNewline)
        Next();
      else if (Peek().kind != Token::kEnd)
        Fail(1025);
      s->cases.push_back(std::move(clause));
      s->blocks.push_back(ParseBlock());
      // Case Else has no tests and must come last. A Case after it reaches ExpectEnd and fails
      // with 1014.
      if (s->cases.back().tests.empty()) break;
    }
    ExpectEnd("select", 1022);
    return s;
  }

  std::unique_ptr<Stmt> ParseFor() {
    const Token& at = Next();
    if (AcceptKw("each")) {
      auto s = MakeStmt(StmtKind::kForEach, at);
      s->a = MakeVarRef();
      ExpectKw("in", 1046);
      s->b = ParseExpr();
      EndOfStatement();
      // for_depth_ lets Exit For check that a For loop encloses it.
      ++for_depth_;
      s->body = ParseBlock();
      --for_depth_;
      ExpectNext();
      return s;
    }
    auto s = MakeStmt(StmtKind::kFor, at);
    s->a = MakeVarRef();
    ExpectOp("=", 1011);
    s->b = ParseExpr();
    ExpectKw("to", 1013);
    s->c = ParseExpr();
    if (AcceptKw("step")) s->d = ParseExpr();
    EndOfStatement();
    ++for_depth_;
    s->body = ParseBlock();
    --for_depth_;
    ExpectNext();
    return s;
  }

  ExprPtr MakeVarRef() {
    const Token& t = Peek();
    ExprPtr e = MakeExpr(ExprKind::kIdent, t);
    // A loop variable must be a plain name; 1040 is raised here before ExpectIdentifier could
    // raise 1010.
    if (t.kind != Token::kIdent || IsReserved(t.lower)) Fail(1040);
    e->name = ExpectIdentifier(&e->shown);
    return e;
  }

  void ExpectNext() {
    if (!AcceptKw("next")) Fail(1020);
    // The name after Next is read and thrown away; it is not compared with the loop variable. The
    // Else check lets `Next` end a branch of a single-line If.
    if (Peek().kind == Token::kIdent && !IsKw("else")) {
      ExpectIdentifier();
      // "Next j, i" closes nested loops in other dialects; VBScript accepts one name.
    }
    EndOfStatement();
  }

  std::unique_ptr<Stmt> ParseDo() {
    const Token& at = Next();
    auto s = MakeStmt(StmtKind::kDo, at);
    s->flag = kDoForever;
    if (AcceptKw("while")) {
      s->flag = kDoWhileTop;
      s->a = ParseExpr();
    } else if (AcceptKw("until")) {
      s->flag = kDoUntilTop;
      s->a = ParseExpr();
    }
    // Anything after the Do line's condition fails with 1028.
    if (!AtEos()) Fail(1028);
    EndOfStatement();
    ++do_depth_;
    s->body = ParseBlock();
    --do_depth_;
    if (!AcceptKw("loop")) Fail(1019);
    // A bottom condition is parsed only when there was none at the top. `Do While a ... Loop Until
    // b` therefore fails with 1025 at Until.
    if (s->flag == kDoForever) {
      if (AcceptKw("while")) {
        s->flag = kDoWhileBottom;
        s->a = ParseExpr();
      } else if (AcceptKw("until")) {
        s->flag = kDoUntilBottom;
        s->a = ParseExpr();
      }
    }
    EndOfStatement();
    return s;
  }

  std::unique_ptr<Stmt> ParseWhile() {
    const Token& at = Next();
    // While...Wend becomes a Do with the test at the top. do_depth_ is not raised, so Exit Do
    // inside it needs an enclosing Do.
    auto s = MakeStmt(StmtKind::kDo, at);
    s->flag = kDoWhileTop;
    s->a = ParseExpr();
    EndOfStatement();
    s->body = ParseBlock();
    if (!AcceptKw("wend")) Fail(1018);
    EndOfStatement();
    return s;
  }

  std::unique_ptr<Stmt> ParseExit() {
    const Token& at = Next();
    auto s = MakeStmt(StmtKind::kExit, at);
    if (AcceptKw("do")) {
      if (!do_depth_) FailAt(1039, at);
      s->flag = kExitDo;
    } else if (AcceptKw("for")) {
      if (!for_depth_) FailAt(1039, at);
      s->flag = kExitFor;
    } else if (AcceptKw("sub")) {
      if (!proc_ || proc_->kind != ProcKind::kSub) FailAt(1039, at);
      s->flag = kExitSub;
    } else if (AcceptKw("function")) {
      if (!proc_ || proc_->kind != ProcKind::kFunction) FailAt(1039, at);
      s->flag = kExitFunction;
    } else if (AcceptKw("property")) {
      if (!proc_ ||
          (proc_->kind != ProcKind::kPropertyGet && proc_->kind != ProcKind::kPropertyLet &&
           proc_->kind != ProcKind::kPropertySet))
        FailAt(1039, at);
      s->flag = kExitProperty;
    } else {
      Fail(1039);
    }
    EndOfStatement();
    return s;
  }

  std::unique_ptr<Stmt> ParseOnError() {
    const Token& at = Next();
    auto s = MakeStmt(StmtKind::kOnError, at);
    if (!IsKw("error")) Fail(1002);
    Next();
    if (IsKw("resume")) {
      Next();
      if (!AcceptKw("next")) Fail(1002);
      // On Error Resume Next sets flag 1, and On Error GoTo 0 sets flag 0. Only the literal 0 is
      // accepted after GoTo.
      s->flag = 1;
    } else if (IsKw("goto")) {
      Next();
      const Token& z = Peek();
      if (z.kind != Token::kNumber || z.value.int_value() != 0) Fail(1002);
      Next();
      s->flag = 0;
    } else {
      Fail(1002);
    }
    EndOfStatement();
    return s;
  }

  std::unique_ptr<Stmt> ParseWith() {
    const Token& at = Next();
    auto s = MakeStmt(StmtKind::kWith, at);
    s->a = ParseExpr();
    EndOfStatement();
    // with_depth_ counts nested With blocks; leading-dot members are allowed while it is non-zero.
    ++with_depth_;
    s->body = ParseBlock();
    --with_depth_;
    ExpectEnd("with", 1029);
    return s;
  }

  // ---- procedures and classes ----
  ProcDef* ParseProcedure(ClassDef* cls, bool is_public, bool is_default) {
    const Token& at = Peek();
    auto proc = std::make_unique<ProcDef>();
    proc->is_public = is_public;
    proc->is_default = is_default;
    proc->line = at.line;
    proc->owner = cls;
    const char* end_word;
    int32_t end_error;
    if (AcceptKw("sub")) {
      proc->kind = ProcKind::kSub;
      end_word = "sub";
      end_error = 1016;
    } else if (AcceptKw("function")) {
      proc->kind = ProcKind::kFunction;
      end_word = "function";
      end_error = 1015;
    } else {
      ExpectKw("property", 1002);
      if (AcceptKw("get")) {
        proc->kind = ProcKind::kPropertyGet;
      } else if (AcceptKw("let")) {
        proc->kind = ProcKind::kPropertyLet;
      } else if (AcceptKw("set")) {
        proc->kind = ProcKind::kPropertySet;
      } else {
        Fail(1049);
      }
      end_word = "property";
      end_error = 1050;
    }
    proc->name = ExpectIdentifier(&proc->shown);
    if (AcceptOp("(")) {
      if (!AcceptOp(")")) {
        while (true) {
          Param param;
          if (AcceptKw("byval")) {
            param.by_val = true;
          } else {
            AcceptKw("byref");
          }
          param.name = ExpectIdentifier(&param.shown);
          // An array parameter may be written with `()`; nothing is recorded about it.
          if (AcceptOp("(")) ExpectOp(")", 1006);
          for (const Param& other : proc->params) {
            if (other.name == param.name) Fail(1041);
          }
          proc->params.push_back(std::move(param));
          if (AcceptOp(",")) continue;
          ExpectOp(")", 1006);
          break;
        }
      }
    }
    // Property Let and Property Set need at least one parameter, otherwise they fail with 1054.
    if ((proc->kind == ProcKind::kPropertyLet || proc->kind == ProcKind::kPropertySet) &&
        proc->params.empty())
      FailAt(1054, at);
    // Default is allowed only on Property Get, Function or Sub; on Property Let or Set it fails
    // with 1058.
    if (is_default && proc->kind != ProcKind::kPropertyGet && proc->kind != ProcKind::kFunction &&
        proc->kind != ProcKind::kSub)
      FailAt(1058, at);
    EndOfStatement();
    // Parameters take the first slots in order, then Function and Property Get take a result slot
    // under their own name, unless a parameter already has that name. For Function F(a, b), a is
    // 0, b is 1 and f is 2.
    for (const Param& param : proc->params) proc->slots[param.name] = proc->slot_count++;
    if (proc->kind == ProcKind::kFunction || proc->kind == ProcKind::kPropertyGet) {
      if (!proc->slots.count(proc->name)) {
        proc->result_slot = proc->slot_count++;
        proc->slots[proc->name] = proc->result_slot;
      }
    }
    ProcDef* saved = proc_;
    proc_ = proc.get();
    int saved_do = do_depth_, saved_for = for_depth_;
    // Loop counts start at zero inside the body, so Exit Do or Exit For there needs a loop within
    // the same procedure.
    do_depth_ = for_depth_ = 0;
    proc->body = ParseBlock();
    do_depth_ = saved_do;
    for_depth_ = saved_for;
    proc_ = saved;
    ExpectEnd(end_word, end_error);
    ProcDef* raw = proc.get();
    if (cls) {
      cls->procs.push_back(std::move(proc));
    } else {
      // Duplicate global procedure names fail with 1041. Class procedures are checked in
      // AddClassMember instead, and global_names_ is not consulted here.
      for (const auto& other : prog_.procs) {
        if (other->name == raw->name) FailAt(1041, at);
      }
      prog_.procs.push_back(std::move(proc));
    }
    return raw;
  }

  void ParseClass() {
    const Token& at = Next();
    auto cls = std::make_unique<ClassDef>();
    cls->name = ExpectIdentifier(&cls->shown);
    EndOfStatement();
    // Setting class_ lets Me appear in the class's procedures.
    class_ = cls.get();
    while (true) {
      SkipNewlines();
      if (IsKw("end")) break;
      if (Peek().kind == Token::kEnd) Fail(1014);
      const Token& member_at = Peek();
      // Procedures without a visibility keyword are public. Fields need Dim, Public or Private,
      // otherwise they fail with 1002, and Dim fields are public.
      bool is_public = true, is_default = false, explicit_visibility = false;
      if (IsKw("public") || IsKw("private")) {
        is_public = IsKw("public");
        explicit_visibility = true;
        Next();
        if (AcceptKw("default")) {
          if (!is_public) Fail(1057);
          is_default = true;
        }
      } else if (IsKw("default")) {
        Fail(1057);
      }
      if (IsKw("sub") || IsKw("function") || IsKw("property")) {
        ProcDef* p = ParseProcedure(cls.get(), is_public, is_default);
        AddClassMember(*cls, *p, member_at);
        continue;
      }
      // Default applies only to procedures; on a field it fails with 1056.
      if (is_default) Fail(1056);
      if (IsKw("const")) Fail(1002);
      if (AcceptKw("dim")) {
        is_public = true;
      } else if (!explicit_visibility) {
        Fail(1002);
      }
      while (true) {
        ClassDef::Field f;
        f.dim = ParseDimItem(false);
        f.is_public = is_public;
        if (cls->field_index.count(f.dim.name)) Fail(1041);
        cls->field_index[f.dim.name] = static_cast<int>(cls->fields.size());
        cls->fields.push_back(std::move(f));
        if (!AcceptOp(",")) break;
      }
      EndOfStatement();
    }
    class_ = nullptr;
    ExpectEnd("class", 1047);
    for (const auto& f : cls->fields) {
      // A field may not share its name with a procedure or property; the error is reported at the
      // Class token.
      if (cls->member_index.count(f.dim.name)) FailAt(1041, at);
    }
    prog_.classes.push_back(std::move(cls));
  }

  void AddClassMember(ClassDef& cls, ProcDef& p, const Token& at) {
    if (p.name == "class_initialize" || p.name == "class_terminate") {
      // Class_Initialize and Class_Terminate must take no parameters, otherwise they fail with
      // 1053; they are recorded as the class's hooks.
      if (!p.params.empty()) FailAt(1053, at);
      (p.name == "class_initialize" ? cls.initialize : cls.terminate) = &p;
    }
    int index;
    auto it = cls.member_index.find(p.name);
    if (it == cls.member_index.end()) {
      index = static_cast<int>(cls.members.size());
      cls.member_index[p.name] = index;
      cls.member_names.push_back(p.shown);
      cls.members.emplace_back();
    } else {
      index = it->second;
    }
    ClassDef::Member& m = cls.members[index];
    ProcDef** slot = nullptr;
    switch (p.kind) {
      case ProcKind::kSub:
      case ProcKind::kFunction:
        // A Sub or Function cannot share its name with any other member. Property Get, Let and Set
        // may share one member, each at most once, but not with a method.
        if (m.method || m.get || m.let || m.set) FailAt(1041, at);
        slot = &m.method;
        break;
      case ProcKind::kPropertyGet:
        slot = &m.get;
        break;
      case ProcKind::kPropertyLet:
        slot = &m.let;
        break;
      case ProcKind::kPropertySet:
        slot = &m.set;
        break;
    }
    if (*slot || (p.kind != ProcKind::kSub && p.kind != ProcKind::kFunction && m.method))
      FailAt(1041, at);
    *slot = &p;
    if (p.is_default) {
      // Only one member name may be the default. The Get and Let of one property may both be
      // marked Default.
      if (!cls.default_member.empty() && cls.default_member != p.name) FailAt(1052, at);
      cls.default_member = p.name;
    }
  }

  std::vector<Token> t_;
  size_t p_ = 0;
  Program& prog_;
  ProcDef* proc_ = nullptr;
  ClassDef* class_ = nullptr;
  int depth_ = 0;
  // global_names_ holds the names declared by top-level Dim and Const, used to catch
  // redefinitions.
  std::unordered_set<std::string> global_names_;
  // single_line_ is the count of single-line Ifs being parsed; while it is non-zero, Else ends
  // statements and newlines are left to ParseIf.
  int single_line_ = 0;
  int with_depth_ = 0;
  int do_depth_ = 0;
  int for_depth_ = 0;
};

}  // namespace

std::unique_ptr<Program> Parse(std::string_view text, ParseMode mode) {
  auto program = std::make_unique<Program>();
  Parser parser(Tokenize(text), *program);
  if (mode == ParseMode::kExpression) {
    // In expression mode the single expression is wrapped in a call statement at the expression's
    // own position, without a call node around it.
    auto s = std::make_unique<Stmt>();
    s->kind = StmtKind::kCall;
    s->a = parser.ParseSingleExpression();
    s->line = s->a->line;
    s->column = s->a->column;
    program->body.push_back(std::move(s));
  } else {
    parser.ParseProgram();
  }
  return program;
}

}  // namespace tessamon::vbscript
