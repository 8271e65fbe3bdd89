/*
 * Turns VBScript source text into a flat token list that ends with a kEnd token. Run loops over
 * the text: it skips blanks and line continuations, then picks the kind of token from its first
 * character. Line breaks and ':' both become kNewline tokens, while comments produce no tokens.
 * The helpers ReadNumber, ReadRadix and the string and date branches advance pos_ themselves. Any
 * malformed input stops lexing with a ScriptError flagged as a compile error and carrying the line
 * and 1-based column where the token began.
 */
#include <cmath>

#include "ast.h"
#include "internal.h"

namespace tessamon::vbscript {
namespace {

// Being [[noreturn]], callers such as the branches in Run need no return or break after calling
// it.
[[noreturn]] void CompileError(int32_t number, int line, int column) {
  ScriptError e;
  e.number = number;
  e.description = ErrorDescription(number);
  e.line = line;
  e.column = column;
  e.compile = true;
  throw e;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  std::vector<Token> Run() {
    while (true) {
      bool space = SkipBlanks();
      if (pos_ >= s_.size()) break;
      char c = s_[pos_];
      Token t;
      t.line = line_;
      t.column = Column();
      t.space_before = space;
      if (c == '\n' || c == '\r') {
        // A CR LF pair counts as one line break, so line numbers stay right for files with Windows
        // line endings.
        if (c == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
        NewLine();
        t.kind = Token::kNewline;
        Push(std::move(t));
        continue;
      }
      if (c == '\'') {
        SkipToEndOfLine();
        continue;
      }
      // The text ":" tells this statement separator apart from a real line end, which has empty
      // text, while both still end a statement.
      if (c == ':') {
        ++pos_;
        t.kind = Token::kNewline;
        t.text = ":";
        Push(std::move(t));
        continue;
      }
      if (IsLetter(c)) {
        size_t b = pos_;
        while (pos_ < s_.size() && IsIdentChar(s_[pos_])) ++pos_;
        // Names longer than 255 characters raise error 1030.
        if (pos_ - b > 255) CompileError(1030, t.line, t.column);
        t.kind = Token::kIdent;
        t.text = std::string(s_.substr(b, pos_ - b));
        t.lower = Lower(t.text);
        // This is true only when the token directly follows a "." with no blank skipped between
        // them. For example, in "x.Rem" the name stays a token instead of starting a comment.
        t.after_dot = !tokens_.empty() && tokens_.back().kind == Token::kOp &&
                      tokens_.back().text == "." && !space;
        // Rem starts a comment only as the first token of the text or right after a newline or
        // ":", so "x = rem" keeps rem as a name.
        if (t.lower == "rem" && !t.after_dot && AtStatementStart()) {
          SkipToEndOfLine();
          continue;
        }
        Push(std::move(t));
        continue;
      }
      // A bracketed name must close on the same line, or error 1007 is raised. The text between
      // the brackets is kept as written.
      if (c == '[') {
        size_t e = s_.find(']', pos_);
        size_t nl = s_.find_first_of("\r\n", pos_);
        if (e == std::string_view::npos || (nl != std::string_view::npos && nl < e))
          CompileError(1007, t.line, t.column);
        t.kind = Token::kIdent;
        t.text = std::string(s_.substr(pos_ + 1, e - pos_ - 1));
        t.lower = Lower(t.text);
        t.after_dot = true;  // a bracketed name is never a keyword
        pos_ = e + 1;
        Push(std::move(t));
        continue;
      }
      // A '.' followed by a digit starts a number only when the previous token cannot end an
      // operand. After "x =", ".5" is 0.5, but after "obj" the '.' stays an operator.
      if (IsDigit(c) ||
          (c == '.' && pos_ + 1 < s_.size() && IsDigit(s_[pos_ + 1]) && !PreviousEndsOperand())) {
        t.kind = Token::kNumber;
        t.value = ReadNumber(t.line, t.column);
        Push(std::move(t));
        continue;
      }
      if (c == '&' && pos_ + 1 < s_.size() &&
          (s_[pos_ + 1] == 'h' || s_[pos_ + 1] == 'H' || s_[pos_ + 1] == 'o' ||
           s_[pos_ + 1] == 'O')) {
        t.kind = Token::kNumber;
        t.value = ReadRadix(t.line, t.column);
        Push(std::move(t));
        continue;
      }
      if (c == '"') {
        t.kind = Token::kString;
        ++pos_;
        std::string str;
        while (true) {
          // Strings cannot span lines, and an unterminated string raises error 1033.
          if (pos_ >= s_.size() || s_[pos_] == '\n' || s_[pos_] == '\r')
            CompileError(1033, t.line, t.column);
          if (s_[pos_] == '"') {
            // A doubled quote inside a string yields one literal quote.
            if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '"') {
              str += '"';
              pos_ += 2;
              continue;
            }
            ++pos_;
            break;
          }
          str += s_[pos_++];
        }
        t.value = Value::String(std::move(str));
        Push(std::move(t));
        continue;
      }
      // A date literal lies between two '#' on one line. A missing closing '#' or text that
      // ParseDate rejects raises error 1002.
      if (c == '#') {
        size_t e = pos_ + 1;
        while (e < s_.size() && s_[e] != '#' && s_[e] != '\n' && s_[e] != '\r') ++e;
        if (e >= s_.size() || s_[e] != '#') CompileError(1002, t.line, t.column);
        double serial;
        if (!ParseDate(s_.substr(pos_ + 1, e - pos_ - 1), serial))
          CompileError(1002, t.line, t.column);
        t.kind = Token::kDate;
        t.value = Value::Date(serial);
        pos_ = e + 1;
        Push(std::move(t));
        continue;
      }
      // The reversed forms are normalised, so "=<" becomes "<=", "=>" becomes ">=" and "><"
      // becomes "<>".
      static const char* const kTwoChar[] = {"<>", "<=", ">=", "=<", "=>", "><"};
      t.kind = Token::kOp;
      for (const char* op : kTwoChar) {
        if (s_.substr(pos_, 2) == op) {
          t.text = op;
          if (t.text == "=<") t.text = "<=";
          if (t.text == "=>") t.text = ">=";
          if (t.text == "><") t.text = "<>";
          break;
        }
      }
      if (!t.text.empty()) {
        pos_ += 2;
        Push(std::move(t));
        continue;
      }
      static const std::string_view kOneChar = "+-*/\\^&=<>(),.";
      // Any other character, including a '_' that does not start a line continuation, raises error
      // 1032.
      if (kOneChar.find(c) == std::string_view::npos) CompileError(1032, t.line, t.column);
      t.text = std::string(1, c);
      ++pos_;
      Push(std::move(t));
    }
    Token end;
    end.kind = Token::kEnd;
    end.line = line_;
    end.column = Column();
    tokens_.push_back(std::move(end));
    return std::move(tokens_);
  }

 private:
  // Columns start at 1, measured from the start of the current line.
  int Column() const { return static_cast<int>(pos_ - line_start_) + 1; }
  void NewLine() {
    ++line_;
    line_start_ = pos_;
  }
  void Push(Token t) { tokens_.push_back(std::move(t)); }

  bool AtStatementStart() const {
    return tokens_.empty() || tokens_.back().kind == Token::kNewline;
  }

  // An operand can end with a name, number or string, or with ")".
  bool PreviousEndsOperand() const {
    if (tokens_.empty()) return false;
    const Token& p = tokens_.back();
    if (p.kind == Token::kIdent || p.kind == Token::kNumber || p.kind == Token::kString)
      return true;
    return p.kind == Token::kOp && p.text == ")";
  }

  // Blanks and line continuations; true when any were skipped.
  bool SkipBlanks() {
    bool any = false;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      // NUL bytes are skipped like spaces.
      if (c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\0') {
        ++pos_;
        any = true;
        continue;
      }
      // A '_' followed only by spaces or tabs and then a line break joins the two lines. The break
      // is consumed and the line count advances, but no newline token is made. A trailing '_' at
      // the very end of the text is skipped too.
      if (c == '_') {
        size_t p = pos_ + 1;
        while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\t')) ++p;
        if (p < s_.size() && (s_[p] == '\n' || s_[p] == '\r')) {
          if (s_[p] == '\r' && p + 1 < s_.size() && s_[p + 1] == '\n') ++p;
          pos_ = p + 1;
          NewLine();
          any = true;
          continue;
        }
        if (p >= s_.size()) {
          pos_ = p;
          any = true;
          continue;
        }
      }
      break;
    }
    return any;
  }

  void SkipToEndOfLine() {
    while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
  }

  // An 'e' counts as an exponent only if digits follow. Otherwise the letter check below raises
  // error 1025, as with "1e" or "12abc". A value too large for a double, such as "1e999", raises
  // error 1031.
  Value ReadNumber(int line, int column) {
    size_t b = pos_;
    bool is_float = false;
    while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      size_t p = pos_ + 1;
      if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
      if (p < s_.size() && IsDigit(s_[p])) {
        is_float = true;
        pos_ = p;
        while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
      }
    }
    std::string text(s_.substr(b, pos_ - b));
    if (pos_ < s_.size() && IsLetter(s_[pos_])) CompileError(1025, line, column);
    double d = std::strtod(text.c_str(), nullptr);
    if (std::isinf(d)) CompileError(1031, line, column);
    bool long_suffix = !is_float && pos_ < s_.size() && s_[pos_] == '&';
    if (long_suffix) ++pos_;
    // With the '&' suffix, "5&" becomes Long 5. Integers up to 2147483647 become Number, and
    // larger ones such as "3000000000" become Double.
    if (long_suffix && d <= 2147483647.0) return Value::Long(static_cast<int32_t>(d));
    if (!is_float && d <= 2147483647.0) return Value::Number(static_cast<int64_t>(d));
    return Value::Double(d);
  }

  // Run calls this only when '&' is followed by h or o, so base 8 here means "&O". More than 32
  // bits of value or no digits at all raises error 1031.
  Value ReadRadix(int line, int column) {
    ++pos_;  // '&'
    int base = 8;
    if (s_[pos_] == 'h' || s_[pos_] == 'H') {
      base = 16;
      ++pos_;
    } else if (s_[pos_] == 'o' || s_[pos_] == 'O') {
      ++pos_;
    }
    uint64_t v = 0;
    int digits = 0;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      int d = -1;
      if (IsDigit(c)) d = c - '0';
      if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0 || d >= base) break;
      v = v * base + d;
      if (v > 0xFFFFFFFFull) CompileError(1031, line, column);
      ++digits;
      ++pos_;
    }
    if (!digits) CompileError(1031, line, column);
    bool long_suffix = pos_ < s_.size() && s_[pos_] == '&';
    if (long_suffix) ++pos_;
    // The narrowing casts wrap around: &HFFFF gives Integer -1, &H10000 gives Long 65536, and
    // &HFFFFFFFF gives Long -1.
    if (!long_suffix && v <= 0xFFFF) return Value::Integer(static_cast<int16_t>(v));
    return Value::Long(static_cast<int32_t>(static_cast<uint32_t>(v)));
  }

  // This is a view only, so the text must outlive the Lexer, which it does inside Tokenize.
  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
  size_t line_start_ = 0;
  std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> Tokenize(std::string_view text) {
  // Files saved as UTF-8 by some editors start with a byte-order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Run moves tokens_ out of the Lexer, so each Lexer serves a single run.
  return Lexer(text).Run();
}

}  // namespace tessamon::vbscript
