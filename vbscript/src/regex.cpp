/*
 * Compiles a regular expression into a tree of Nodes by recursive descent and then flattens that
 * tree into a linear instruction program, which Matcher runs by backtracking. Compiler parses the
 * whole pattern first, filling Program with character classes and group and loop-register counts,
 * and only then emits code. Search resets the Matcher's capture slots and loop registers for each
 * start position and calls Run, which records choice points and undo entries on its own vector
 * instead of recursing. Only lookaheads recurse into Run, using saved copies of the slots. Expand
 * builds replacement text from a finished RegexMatch.
 */
#include "regex.h"

#include <bitset>
#include <cstring>

#include "internal.h"

namespace tessamon::vbscript {
namespace {

// kMaxNesting limits the recursion of ParseAlt, which each group re-enters. kMaxProgram limits the
// instruction count in Add. kMaxBacktrack limits the entries on a Run stack before an
// out-of-memory error is raised.
constexpr int kMaxNesting = 200;
constexpr size_t kMaxProgram = 200000;
constexpr size_t kMaxBacktrack = size_t{1} << 24;

// Operands: kChar x is the byte, already folded when ignoring case. kClass x indexes
// Program::classes. kSplit goes to x and keeps y as the alternative. kJmp goes to x. kSave x is a
// slot. kMark and kCheck x is a loop register. kBackref x is a group number. kLook x is the index
// just past its kLookEnd.
enum Opcode {
  kChar,
  kAny,
  kClass,
  kSplit,
  kJmp,
  kSave,
  kMark,
  kCheck,
  kBol,
  kEol,
  kWordB,
  kNotWordB,
  kBackref,
  kLook,
  kLookEnd,
  kMatch,
};

// x and y are operands whose meaning depends on op; neg is read only by kLook.
struct Inst {
  Opcode op;
  int x = 0;
  int y = 0;
  bool neg = false;
};

using CharSet = std::bitset<256>;

// Lower-cases ASCII letters only; bytes outside A-Z, including those above 127, are returned
// unchanged.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// ASCII letters, digits and underscore; this one test defines both \w and the \b and \B
// boundaries.
bool IsWordChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

[[noreturn]] void Bad(int32_t number) { ThrowError(number); }

// Parse tree. kGroup, kLook and kRepeat have exactly one kid, kConcat and kAlt have any number,
// and the rest have none.
struct Node {
  enum Kind {
    kEmpty,
    kChar,
    kAny,
    kClass,
    kBol,
    kEol,
    kWordB,
    kNotWordB,
    kBackref,
    kGroup,
    kLook,
    kConcat,
    kAlt,
    kRepeat
  } kind = kEmpty;
  int value = 0;  // character, class index, group index (-1: not capturing), backref
  bool neg = false;
  int min = 0, max = 0;  // max -1: no limit
  bool greedy = true;
  std::vector<std::unique_ptr<Node>> kids;
};
using NodePtr = std::unique_ptr<Node>;

}  // namespace

// registers counts the unbounded loops, each of which needs one register for its empty-iteration
// check. Search allocates 2 * (groups + 1) capture slots.
struct Regex::Program {
  std::vector<Inst> code;
  std::vector<CharSet> classes;
  int groups = 0;
  int registers = 0;
  bool ignore_case = false;
  bool multi_line = false;
};

namespace {

class Compiler {
 public:
  // The pre-pass counts each '(' not followed by '?' and skips the character after every
  // backslash. For "\2(a)(b)" it finds two groups, so ParseAtom can read \2 as a back-reference
  // before group 2 is parsed.
  Compiler(std::string_view pattern, Regex::Program& program) : p_(pattern), prog_(program) {
    // Back-references may point forwards, so the groups are counted first.
    for (size_t i = 0; i < p_.size(); ++i) {
      if (p_[i] == '\\') {
        ++i;
      } else if (p_[i] == '(' && (i + 1 >= p_.size() || p_[i + 1] != '?')) {
        ++total_groups_;
      }
    }
  }

  // Only a stray ')' can stop the top-level ParseAlt before the end, and any leftover text is a
  // syntax error. The final kMatch is what makes Run return success.
  void Compile() {
    NodePtr root = ParseAlt();
    if (pos_ < p_.size()) Bad(p_[pos_] == ')' ? err::kRegexSyntax : err::kRegexSyntax);
    Emit(*root);
    Add({kMatch});
  }

 private:
  // ---- parsing ----
  bool AtEnd() const { return pos_ >= p_.size(); }
  char Peek() const { return p_[pos_]; }

  NodePtr Make(Node::Kind kind, int value = 0) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->value = value;
    return n;
  }

  // The depth counter rises on every call, including each nested group, so more than 200 nested
  // parentheses throw. A pattern without '|' returns its concatenation unwrapped.
  NodePtr ParseAlt() {
    if (++depth_ > kMaxNesting) Bad(err::kRegexSyntax);
    NodePtr first = ParseConcat();
    if (AtEnd() || Peek() != '|') {
      --depth_;
      return first;
    }
    NodePtr alt = Make(Node::kAlt);
    alt->kids.push_back(std::move(first));
    while (!AtEnd() && Peek() == '|') {
      ++pos_;
      alt->kids.push_back(ParseConcat());
    }
    --depth_;
    return alt;
  }

  // Stops at '|' or ')' without consuming it. An empty branch yields a kConcat with no kids, which
  // emits nothing and so matches the empty string.
  NodePtr ParseConcat() {
    NodePtr seq = Make(Node::kConcat);
    while (!AtEnd() && Peek() != '|' && Peek() != ')') seq->kids.push_back(ParseRepeat());
    return seq;
  }

  // A quantifier at the position, or false.
  bool ReadQuantifier(int& min, int& max) {
    char c = Peek();
    if (c == '*') {
      min = 0, max = -1;
    } else if (c == '+') {
      min = 1, max = -1;
    } else if (c == '?') {
      min = 0, max = 1;
    } else if (c == '{') {
      size_t i = pos_ + 1;
      auto number = [&](int& out) {
        size_t b = i;
        long v = 0;
        while (i < p_.size() && p_[i] >= '0' && p_[i] <= '9') {
          v = v * 10 + (p_[i] - '0');
          // Clamping keeps the accumulated value far from overflowing long or int, whatever the
          // number of digits.
          if (v > 100000) v = 100000;
          ++i;
        }
        out = static_cast<int>(v);
        return i > b;
      };
      if (!number(min)) return false;
      max = min;
      if (i < p_.size() && p_[i] == ',') {
        ++i;
        if (!number(max)) max = -1;
      }
      if (i >= p_.size() || p_[i] != '}') return false;
      if (max != -1 && max < min) Bad(err::kRegexSyntax);
      pos_ = i;
    } else {
      return false;
    }
    // This steps past a one-character quantifier, or past the '}' whose index was stored in pos_
    // above.
    ++pos_;
    return true;
  }

  // Anchors, word boundaries and lookaheads cannot be quantified (error 5018). A '?' directly
  // after the quantifier makes it lazy.
  NodePtr ParseRepeat() {
    NodePtr atom = ParseAtom();
    if (AtEnd()) return atom;
    int min, max;
    if (!ReadQuantifier(min, max)) return atom;
    if (atom->kind == Node::kBol || atom->kind == Node::kEol || atom->kind == Node::kWordB ||
        atom->kind == Node::kNotWordB || atom->kind == Node::kLook)
      Bad(5018);
    NodePtr rep = Make(Node::kRepeat);
    rep->min = min;
    rep->max = max;
    if (!AtEnd() && Peek() == '?') {
      rep->greedy = false;
      ++pos_;
    }
    rep->kids.push_back(std::move(atom));
    if (!AtEnd()) {
      int m2, x2;
      size_t save = pos_;
      if (Peek() != '{' && ReadQuantifier(m2, x2)) Bad(5018);
      pos_ = save;
    }
    return rep;
  }

  // The returned index is what kClass nodes and instructions carry.
  int AddClass(const CharSet& set) {
    prog_.classes.push_back(set);
    return static_cast<int>(prog_.classes.size()) - 1;
  }

  static CharSet Digits() {
    CharSet s;
    for (int c = '0'; c <= '9'; ++c) s.set(c);
    return s;
  }
  static CharSet Words() {
    CharSet s;
    for (int c = 0; c < 256; ++c) {
      if (IsWordChar(static_cast<unsigned char>(c))) s.set(c);
    }
    return s;
  }
  static CharSet Spaces() {
    CharSet s;
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) s.set(static_cast<unsigned char>(c));
    return s;
  }

  // Reads exactly `digits` hex digits. If there are too few or one is invalid, it returns -1
  // without moving pos_, so "\xZ1" becomes a literal 'x' followed by "Z1".
  int HexValue(size_t digits) {
    if (pos_ + digits > p_.size()) return -1;
    int v = 0;
    for (size_t i = 0; i < digits; ++i) {
      char c = p_[pos_ + i];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    pos_ += digits;
    return v;
  }

  // An escape after '\': a character (>= 0) or a set (returned through `set`, result -1).
  int ParseEscape(CharSet& set, bool in_class) {
    if (AtEnd()) Bad(err::kRegexSyntax);
    char c = p_[pos_++];
    switch (c) {
      case 'd':
        set = Digits();
        return -1;
      case 'D':
        set = ~Digits();
        return -1;
      case 'w':
        set = Words();
        return -1;
      case 'W':
        set = ~Words();
        return -1;
      case 's':
        set = Spaces();
        return -1;
      case 'S':
        set = ~Spaces();
        return -1;
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      case 'f':
        return '\f';
      case 'v':
        return '\v';
      case 'b':
        return in_class ? '\b' : -2;
      case '0':
        return 0;
      case 'x': {
        int v = HexValue(2);
        return v < 0 ? 'x' : v;
      }
      case 'u': {
        int v = HexValue(4);
        if (v < 0) return 'u';
        return v > 255 ? '?' : v;  // text is 8-bit
      }
      case 'c':
        if (!AtEnd() && ((Peek() >= 'a' && Peek() <= 'z') || (Peek() >= 'A' && Peek() <= 'Z')))
          return p_[pos_++] & 31;
        return 'c';
      default:
        return static_cast<unsigned char>(c);
    }
  }

  // kClass tests the raw text byte without folding it. With ignore_case, both cases are therefore
  // put into the set: 'A' adds 'A' and 'a', and 'a' adds 'a' and 'A'.
  void AddChar(CharSet& set, int c) {
    set.set(static_cast<unsigned char>(c));
    if (prog_.ignore_case) {
      set.set(static_cast<unsigned char>(Fold(static_cast<char>(c))));
      if (c >= 'a' && c <= 'z') set.set(static_cast<unsigned char>(c - 'a' + 'A'));
    }
  }

  // Entered just after '['. "[]" gives an empty set that matches nothing, while "[^]" matches
  // every byte. Negation is applied after case expansion, so with ignore_case "[^a]" excludes both
  // 'a' and 'A'. Reaching the end of the pattern throws 5019.
  NodePtr ParseClass() {
    CharSet set;
    bool negate = false;
    if (!AtEnd() && Peek() == '^') {
      negate = true;
      ++pos_;
    }
    while (true) {
      if (AtEnd()) Bad(5019);
      if (Peek() == ']') {
        ++pos_;
        break;
      }
      int lo;
      CharSet escaped;
      if (Peek() == '\\') {
        ++pos_;
        lo = ParseEscape(escaped, true);
        if (lo < 0) {
          set |= escaped;
          continue;
        }
      } else {
        lo = static_cast<unsigned char>(p_[pos_++]);
      }
      // A dash forms a range only when something other than ']' follows it, so "[a-]" holds 'a'
      // and '-'. Ranges may use escapes, as in "[\x41-\x5A]".
      if (pos_ + 1 < p_.size() && Peek() == '-' && p_[pos_ + 1] != ']') {
        ++pos_;
        int hi;
        if (Peek() == '\\') {
          ++pos_;
          hi = ParseEscape(escaped, true);
          if (hi < 0) {
            // "a-\d": the dash is literal.
            AddChar(set, lo);
            AddChar(set, '-');
            set |= escaped;
            continue;
          }
        } else {
          hi = static_cast<unsigned char>(p_[pos_++]);
        }
        // A reversed range such as "[z-a]" throws 5021.
        if (hi < lo) Bad(5021);
        for (int ch = lo; ch <= hi; ++ch) AddChar(set, ch);
      } else {
        AddChar(set, lo);
      }
    }
    if (negate) set = ~set;
    return Make(Node::kClass, AddClass(set));
  }

  // ParseConcat has already checked that pos_ is not at the end. "(?" followed by anything other
  // than ':', '=' or '!' is a syntax error.
  NodePtr ParseAtom() {
    char c = p_[pos_];
    switch (c) {
      case '(': {
        ++pos_;
        NodePtr n;
        if (pos_ + 1 < p_.size() && Peek() == '?') {
          char kind = p_[pos_ + 1];
          if (kind == ':') {
            pos_ += 2;
            n = Make(Node::kGroup, -1);
          } else if (kind == '=' || kind == '!') {
            pos_ += 2;
            n = Make(Node::kLook);
            n->neg = kind == '!';
          } else {
            Bad(err::kRegexSyntax);
          }
        } else {
          // Capturing groups are numbered from 1 in the order of their '(', the same order the
          // constructor's pre-pass counted.
          n = Make(Node::kGroup, ++groups_);
        }
        n->kids.push_back(ParseAlt());
        if (AtEnd() || Peek() != ')') Bad(5020);
        ++pos_;
        return n;
      }
      case '[':
        ++pos_;
        return ParseClass();
      case '.':
        ++pos_;
        return Make(Node::kAny);
      case '^':
        ++pos_;
        return Make(Node::kBol);
      case '$':
        ++pos_;
        return Make(Node::kEol);
      case '*':
      case '+':
      case '?':
        Bad(5018);
      // A '{' that starts a valid quantifier here has nothing to repeat, so it throws. Otherwise,
      // as in "{a", the brace is a literal.
      case '{': {
        int min, max;
        size_t save = pos_;
        if (ReadQuantifier(min, max)) Bad(5018);
        pos_ = save + 1;
        return Make(Node::kChar, '{');
      }
      case '\\': {
        ++pos_;
        // Digits are taken greedily while the number stays within total_groups_. With 12 groups,
        // "\12" is back-reference 12; with 3 groups it is \1 followed by '2'. With none, it falls
        // back to octal, so "\12" is byte 10 and "\8" is a literal '8'.
        if (!AtEnd() && Peek() >= '1' && Peek() <= '9') {
          size_t b = pos_;
          int n = 0;
          while (!AtEnd() && Peek() >= '0' && Peek() <= '9' &&
                 n * 10 + (Peek() - '0') <= total_groups_) {
            n = n * 10 + (Peek() - '0');
            ++pos_;
          }
          if (n > 0) return Make(Node::kBackref, n);
          pos_ = b;
          // Not a group: an octal escape, or the digit itself.
          int v = 0, digits = 0;
          while (!AtEnd() && Peek() >= '0' && Peek() <= '7' && digits < 3 &&
                 v * 8 + (Peek() - '0') <= 255) {
            v = v * 8 + (Peek() - '0');
            ++pos_;
            ++digits;
          }
          if (digits == 0) return Make(Node::kChar, static_cast<unsigned char>(p_[pos_++]));
          return Make(Node::kChar, v);
        }
        CharSet set;
        int ch = ParseEscape(set, false);
        if (ch == -2) return Make(Node::kWordB);
        if (ch == -1) return Make(Node::kClass, AddClass(set));
        if (p_[pos_ - 1] == 'B' && ch == 'B') return Make(Node::kNotWordB);
        return Make(Node::kChar, ch);
      }
      default:
        ++pos_;
        return Make(Node::kChar, static_cast<unsigned char>(c));
    }
  }

  // ---- code ----
  int Add(Inst inst) {
    if (prog_.code.size() >= kMaxProgram) Bad(err::kRegexSyntax);
    prog_.code.push_back(inst);
    return static_cast<int>(prog_.code.size()) - 1;
  }
  int Here() const { return static_cast<int>(prog_.code.size()); }

  // Character literals are folded here because Run folds only the text byte before comparing.
  void Emit(const Node& n) {
    switch (n.kind) {
      case Node::kEmpty:
        return;
      case Node::kChar: {
        Inst i{kChar};
        i.x = prog_.ignore_case ? static_cast<unsigned char>(Fold(static_cast<char>(n.value)))
                                : n.value;
        Add(i);
        return;
      }
      case Node::kAny:
        Add({kAny});
        return;
      case Node::kClass: {
        Inst i{kClass};
        i.x = n.value;
        Add(i);
        return;
      }
      case Node::kBol:
        Add({kBol});
        return;
      case Node::kEol:
        Add({kEol});
        return;
      case Node::kWordB:
        Add({kWordB});
        return;
      case Node::kNotWordB:
        Add({kNotWordB});
        return;
      case Node::kBackref: {
        Inst i{kBackref};
        i.x = n.value;
        Add(i);
        return;
      }
      // Group g writes slots 2g and 2g+1. Slots 0 and 1 are never saved, because Search takes the
      // whole match from the start and end positions.
      case Node::kGroup:
        if (n.value >= 0) {
          Inst open{kSave};
          open.x = 2 * n.value;
          Add(open);
          Emit(*n.kids[0]);
          Inst close{kSave};
          close.x = 2 * n.value + 1;
          Add(close);
        } else {
          Emit(*n.kids[0]);
        }
        return;
      // The kLook operand is patched only after the body is emitted, so that it points past
      // kLookEnd. Run executes the body by a nested call that returns at kLookEnd.
      case Node::kLook: {
        Inst look{kLook};
        look.neg = n.neg;
        int at = Add(look);
        Emit(*n.kids[0]);
        Add({kLookEnd});
        prog_.code[at].x = Here();
        return;
      }
      case Node::kConcat:
        for (const auto& k : n.kids) Emit(*k);
        return;
      // For k branches this emits k-1 splits. Each split tries its own branch and keeps the next
      // split as the alternative, and each branch's jump is patched to the common end. For
      // example, "a|b|c" becomes split, a, jmp, split, b, jmp, c.
      case Node::kAlt: {
        std::vector<int> jumps;
        for (size_t i = 0; i < n.kids.size(); ++i) {
          if (i + 1 < n.kids.size()) {
            int split = Add({kSplit});
            prog_.code[split].x = Here();
            Emit(*n.kids[i]);
            jumps.push_back(Add({kJmp}));
            prog_.code[split].y = Here();
          } else {
            Emit(*n.kids[i]);
          }
        }
        for (int j : jumps) prog_.code[j].x = Here();
        return;
      }
      // The body is copied min times, then either an unbounded loop follows or max-min optional
      // copies do. "a{1,3}" becomes a, split, a, split, a. Every split exits to the end, since a
      // later copy is reachable only through the earlier ones.
      case Node::kRepeat: {
        const Node& body = *n.kids[0];
        for (int i = 0; i < n.min; ++i) Emit(body);
        if (n.max == -1) {
          // Each loop gets a fresh register. kMark records the position at the start of an
          // iteration, and kCheck fails one that consumed nothing, so "(a*)*" cannot loop
          // endlessly. The jump returns to the split.
          int reg = prog_.registers++;
          int loop = Add({kSplit});
          int start = Here();
          Inst mark{kMark};
          mark.x = reg;
          Add(mark);
          Emit(body);
          Inst check{kCheck};
          check.x = reg;
          Add(check);
          Inst back{kJmp};
          back.x = loop;
          Add(back);
          SetSplit(loop, start, Here(), n.greedy);
        } else {
          std::vector<int> splits;
          for (int i = n.min; i < n.max; ++i) {
            int split = Add({kSplit});
            splits.push_back(split);
            prog_.code[split].x = Here();
            Emit(body);
          }
          for (int s : splits) SetSplit(s, prog_.code[s].x, Here(), n.greedy);
        }
        return;
      }
    }
  }

  // A greedy split tries the body first and keeps the exit as the alternative; a lazy split does
  // the reverse.
  void SetSplit(int at, int body, int exit, bool greedy) {
    prog_.code[at].x = greedy ? body : exit;
    prog_.code[at].y = greedy ? exit : body;
  }

  // p_ views the caller's pattern, which must outlive the Compiler. groups_ counts groups as they
  // are parsed, while total_groups_ comes from the constructor's pre-pass.
  std::string_view p_;
  size_t pos_ = 0;
  Regex::Program& prog_;
  int groups_ = 0;
  int total_groups_ = 0;
  int depth_ = 0;

 public:
  int groups() const { return groups_; }
};

// Search sizes slots and registers before each Run. snapshots_ holds copies of the slots taken at
// lookaheads and is cleared between start positions. tick_ is a reference, so the callback must
// outlive the Matcher.
class Matcher {
 public:
  Matcher(const Regex::Program& prog, std::string_view text, const std::function<void()>& tick)
      : prog_(prog), text_(text), tick_(tick) {}

  std::vector<long> slots;
  std::vector<long> registers;
  void ClearSnapshots() { snapshots_.clear(); }

  // Returns true with end set on reaching kMatch or kLookEnd. Entries of kind 0 are choice points;
  // the others undo a slot, a register or a snapshot. On failure, entries are popped and undone
  // until a choice point resumes the search. Because each call has its own stack, a lookahead that
  // succeeds is never re-entered on later backtracking.
  bool Run(int pc, size_t pos, size_t& end) {
    struct Entry {
      int kind;  // 0 branch, 1 slot, 2 register, 3 slot snapshot
      int a;
      long b;
    };
    std::vector<Entry> stack;
    const size_t n = text_.size();
    while (true) {
      // The callback is invoked every 4096 instructions, and if it throws, the search stops.
      if ((++steps_ & 4095) == 0 && tick_) tick_();
      const Inst& in = prog_.code[pc];
      bool ok = true;
      switch (in.op) {
        case kChar:
          if (pos < n &&
              (prog_.ignore_case ? Fold(text_[pos]) : text_[pos]) == static_cast<char>(in.x)) {
            ++pos;
            ++pc;
          } else {
            ok = false;
          }
          break;
        case kAny:
          if (pos < n && text_[pos] != '\n') {
            ++pos;
            ++pc;
          } else {
            ok = false;
          }
          break;
        case kClass:
          if (pos < n && prog_.classes[in.x].test(static_cast<unsigned char>(text_[pos]))) {
            ++pos;
            ++pc;
          } else {
            ok = false;
          }
          break;
        case kSplit:
          // The alternative is saved with the current position, so resuming it rewinds the text as
          // well as the pc.
          stack.push_back({0, in.y, static_cast<long>(pos)});
          pc = in.x;
          break;
        case kJmp:
          pc = in.x;
          break;
        case kSave:
          // The old slot value is pushed before overwriting, so backtracking restores the capture
          // state.
          stack.push_back({1, in.x, slots[in.x]});
          slots[in.x] = static_cast<long>(pos);
          ++pc;
          break;
        case kMark:
          stack.push_back({2, in.x, registers[in.x]});
          registers[in.x] = static_cast<long>(pos);
          ++pc;
          break;
        case kCheck:
          // An iteration that consumed nothing ends the loop.
          if (registers[in.x] == static_cast<long>(pos))
            ok = false;
          else
            ++pc;
          break;
        case kBol:
          if (pos == 0 || (prog_.multi_line && text_[pos - 1] == '\n'))
            ++pc;
          else
            ok = false;
          break;
        case kEol:
          if (pos == n || (prog_.multi_line && text_[pos] == '\n'))
            ++pc;
          else
            ok = false;
          break;
        case kWordB:
        case kNotWordB: {
          bool before = pos > 0 && IsWordChar(static_cast<unsigned char>(text_[pos - 1]));
          bool after = pos < n && IsWordChar(static_cast<unsigned char>(text_[pos]));
          if ((before != after) == (in.op == kWordB))
            ++pc;
          else
            ok = false;
          break;
        }
        case kBackref: {
          long b = slots[2 * in.x], e = slots[2 * in.x + 1];
          // A back-reference to a group that has not been set, or has not closed yet, matches the
          // empty string.
          if (b < 0 || e < b) {
            ++pc;
            break;
          }
          size_t len = static_cast<size_t>(e - b);
          if (pos + len > n) {
            ok = false;
            break;
          }
          for (size_t i = 0; i < len && ok; ++i) {
            char x = text_[b + i], y = text_[pos + i];
            if (prog_.ignore_case ? Fold(x) != Fold(y) : x != y) ok = false;
          }
          if (ok) {
            pos += len;
            ++pc;
          }
          break;
        }
        case kLook: {
          // A positive lookahead that succeeds keeps the captures made inside it. A negative one,
          // or one that fails, restores the snapshot. The kind 3 entry restores the snapshot again
          // if backtracking later crosses the lookahead.
          snapshots_.push_back(slots);
          int snapshot = static_cast<int>(snapshots_.size()) - 1;
          size_t ignored;
          bool found = Run(pc + 1, pos, ignored);
          if (in.neg || !found) slots = snapshots_[snapshot];
          if (found != in.neg) {
            stack.push_back({3, snapshot, 0});
            pc = in.x;
          } else {
            ok = false;
          }
          break;
        }
        case kLookEnd:
        case kMatch:
          end = pos;
          return true;
      }
      // Checked after every instruction, so a pattern that piles up choice points fails with out
      // of memory rather than exhausting the heap.
      if (stack.size() > kMaxBacktrack) ThrowError(err::kOutOfMemory);
      if (ok) continue;
      bool resumed = false;
      while (!stack.empty()) {
        Entry e = stack.back();
        stack.pop_back();
        if (e.kind == 1) {
          slots[e.a] = e.b;
        } else if (e.kind == 2) {
          registers[e.a] = e.b;
        } else if (e.kind == 3) {
          slots = snapshots_[e.a];
        } else {
          pc = e.a;
          pos = static_cast<size_t>(e.b);
          resumed = true;
          break;
        }
      }
      if (!resumed) return false;
    }
  }

 private:
  const Regex::Program& prog_;
  std::string_view text_;
  const std::function<void()>& tick_;
  uint64_t steps_ = 0;
  std::vector<std::vector<long>> snapshots_;
};

}  // namespace

Regex::Regex(std::string_view pattern, bool ignore_case, bool multi_line)
    : program_(std::make_unique<Program>()) {
  program_->ignore_case = ignore_case;
  program_->multi_line = multi_line;
  Compiler compiler(pattern, *program_);
  compiler.Compile();
  program_->groups = compiler.groups();
}

Regex::~Regex() = default;

size_t Regex::group_count() const { return static_cast<size_t>(program_->groups); }

// Start positions run from `from` through text.size() inclusive, so an empty match at the end of
// the text is possible. The first successful start wins. group_count() reports program_->groups.
bool Regex::Search(std::string_view text, size_t from, RegexMatch& match,
                   const std::function<void()>& tick) const {
  Matcher m(*program_, text, tick);
  const Inst& first = program_->code[0];
  for (size_t start = from; start <= text.size(); ++start) {
    // The memchr shortcut is used only when case is significant, because the folded instruction
    // byte would miss upper-case text.
    if (first.op == kChar && !program_->ignore_case) {
      // Skip quickly to the next place the first character occurs.
      const void* hit = std::memchr(text.data() + start, first.x, text.size() - start);
      if (!hit) return false;
      start = static_cast<const char*>(hit) - text.data();
    }
    m.ClearSnapshots();
    // Every slot starts at -1 (unset) for each new start, so captures from a failed attempt cannot
    // leak into a later one.
    m.slots.assign(2 * (program_->groups + 1), -1);
    m.registers.assign(program_->registers, -1);
    size_t end;
    if (m.Run(0, start, end)) {
      match.begin = start;
      match.end = end;
      match.groups.clear();
      for (int g = 1; g <= program_->groups; ++g) {
        long b = m.slots[2 * g], e = m.slots[2 * g + 1];
        if (b < 0 || e < b)
          match.groups.push_back({-1, -1});
        else
          match.groups.push_back({b, e});
      }
      return true;
    }
    // A pattern that begins with '^' in single-line mode can match only at position 0, so later
    // starts are not tried.
    if (first.op == kBol && !program_->multi_line) return false;
  }
  return false;
}

// A '$' at the end, or one followed by an unrecognised character, is copied literally. Two digits
// are taken only when they name an existing group: with 3 groups, "$12" is group 1 followed by
// '2'. "$0" is copied as text. "$05" names group 5 when there are at least 5 groups.
std::string Regex::Expand(std::string_view replacement, std::string_view text,
                          const RegexMatch& match) {
  std::string out;
  for (size_t i = 0; i < replacement.size(); ++i) {
    char c = replacement[i];
    if (c != '$' || i + 1 >= replacement.size()) {
      out += c;
      continue;
    }
    char next = replacement[i + 1];
    if (next == '$') {
      out += '$';
      ++i;
    } else if (next == '&') {
      out.append(text.substr(match.begin, match.end - match.begin));
      ++i;
    } else if (next == '`') {
      out.append(text.substr(0, match.begin));
      ++i;
    } else if (next == '\'') {
      out.append(text.substr(match.end));
      ++i;
    } else if (next >= '0' && next <= '9') {
      size_t count = match.groups.size();
      int n = next - '0';
      size_t used = 1;
      if (i + 2 < replacement.size() && replacement[i + 2] >= '0' && replacement[i + 2] <= '9') {
        int two = n * 10 + (replacement[i + 2] - '0');
        if (two >= 1 && static_cast<size_t>(two) <= count) {
          n = two;
          used = 2;
        }
      }
      if (n < 1 || static_cast<size_t>(n) > count) {
        out += c;
        continue;
      }
      auto [b, e] = match.groups[n - 1];
      // A group that did not take part has begin -1 and contributes nothing.
      if (b >= 0) out.append(text.substr(b, e - b));
      i += used;
    } else {
      out += c;
    }
    // The length is checked after each step, so a huge expansion stops as soon as it passes
    // kMaxStringLength.
    if (out.size() > kMaxStringLength) ThrowError(err::kOutOfMemory);
  }
  return out;
}

}  // namespace tessamon::vbscript
