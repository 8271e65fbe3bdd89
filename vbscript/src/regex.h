// The regular expressions of the RegExp object (the JavaScript dialect VBScript uses), matched
// by a backtracking machine that keeps its stack on the heap: long texts cannot overflow the
// native stack, and a pattern that backtracks for ever is stopped by the engine's time limit.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessamon::vbscript {

struct RegexMatch {
  size_t begin = 0;
  size_t end = 0;
  // Sub-matches 1..n; -1 where the group did not take part.
  std::vector<std::pair<long, long>> groups;
};

class Regex {
 public:
  // Throws ScriptError (5017 and neighbours) for a malformed pattern.
  Regex(std::string_view pattern, bool ignore_case, bool multi_line);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The first match at or after `from`. `tick` is called every few thousand steps and may
  // throw to stop the search.
  bool Search(std::string_view text, size_t from, RegexMatch& match,
              const std::function<void()>& tick) const;
  size_t group_count() const;

  // Expands $1..$99, $&, $`, $', $$ of a replacement text for a match.
  static std::string Expand(std::string_view replacement, std::string_view text,
                            const RegexMatch& match);

  // The compiled pattern.
  struct Program;

 private:
  std::unique_ptr<Program> program_;
};

}  // namespace tessamon::vbscript
