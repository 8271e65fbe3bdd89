/*
 * Parses received xAP datagrams into header fields and blocks, and builds outgoing message text.
 * FromXap takes ownership of the datagram and records each block's name, item lines and trimmed
 * keys as offsets into it. GetItem, MsgSection and msgCollection turn those offsets back into
 * views. Blocks are found by a case-insensitive linear scan; keys are found by scan, or through a
 * lower-cased hash index once a block holds more than 16 items. Writing is separate: AddHeader,
 * then AddSection and AddItem append to an output string, and ToXap returns it with the last block
 * closed.
 */
#include "xap/xap_message.h"

#include <exception>
#include <utility>

#include "core/log.h"
#include "core/text.h"

namespace tessamon {
namespace {

// Every header field holds this after Reset, and GetItem returns it for a missing block or key, so
// a missing item and an empty value stay distinct.
constexpr std::string_view kUnknown = "Unknown";
constexpr std::string_view kHeaderPrefix = "xap-header\n{\nv=13\nhop=1\nuid=";
// Below this many items a linear scan beats hashing.
constexpr size_t kIndexThreshold = 16;
// Room for the items of a usual block, so that parsing one seldom reallocates.
constexpr size_t kTypicalItems = 8;

// Replaces CR with '|' and LF with '~' so that a whole multi-line message fits on one log line.
std::string LogSafeText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r') {
      c = '|';
    } else if (c == '\n') {
      c = '~';
    }
  }
  return out;
}

// The key and value are those of the last key=value line read: for a duplicate key that is the
// refused line, and for a "}" problem it is the line before.
void LogParseFailure(std::string_view key, std::string_view value, std::string_view text) {
  std::string line = "From XAP Key=";
  line.append(key).append(", Value=").append(value).append(",Message=");
  line.append(LogSafeText(text));
  WriteLogLine(kAppName, line);
}

// Walks the elements of an address: the part before the first ":", split at ".".
class AddressElements {
 public:
  // Drops the subaddress (everything from the first ':') before splitting; without a ':', find
  // gives npos and substr keeps the whole text.
  explicit AddressElements(std::string_view text) : rest_(text.substr(0, text.find(':'))) {}
  // False once every element was taken.
  bool Next(std::string_view& element) {
    // Every text yields at least one element: "" gives one empty element, and "a." gives "a" and
    // then "".
    if (done_) return false;
    size_t dot = rest_.find('.');
    element = rest_.substr(0, dot);
    if (dot == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(dot + 1);
    }
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

}  // namespace

size_t XapMessage::FindKey(const Block& block, std::string_view key) const {
  // Blocks of up to 16 items have no index and are scanned with a case-insensitive compare; larger
  // blocks look up the lower-cased key in key_index.
  if (!block.key_index.empty()) {
    auto it = block.key_index.find(ToLower(key));
    return it == block.key_index.end() ? kNotFound : it->second;
  }
  for (size_t i = 0; i < block.keys.size(); ++i) {
    if (IEquals(Text(block.keys[i]), key)) return i;
  }
  return kNotFound;
}

bool XapMessage::AddItem(Block& block, Span key, Span line) {
  // A repeated key is refused, so GetItem always returns the first occurrence of a key in a block;
  // the caller logs the refusal.
  if (FindKey(block, Text(key)) != kNotFound) return false;
  block.lines.push_back(line);
  block.keys.push_back(key);
  if (!block.key_index.empty()) {
    block.key_index.emplace(ToLower(Text(key)), block.keys.size() - 1);
  } else if (block.keys.size() > kIndexThreshold) {
    for (size_t i = 0; i < block.keys.size(); ++i) {
      block.key_index.emplace(ToLower(Text(block.keys[i])), i);
    }
  }
  return true;
}

// An exception from Reset is logged here instead of leaving the constructor.
XapMessage::XapMessage() {
  try {
    Reset();
  } catch (const std::exception&) {
    WriteLogLine(kAppName, "Message ClassInitialize");
  }
}

void XapMessage::Reset() {
  uid_ = kUnknown;
  class_ = kUnknown;
  source_ = kUnknown;
  target_ = kUnknown;
  blocks_.clear();
  text_.clear();
}

// Only the writing state is cleared; the header fields stay, and AddHeader writes them.
void XapMessage::Init() {
  output_.clear();
  block_open_ = false;
}

size_t XapMessage::FindBlock(std::string_view name) const {
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (IEquals(Text(blocks_[i].name), name)) return i;
  }
  return kNotFound;
}

void XapMessage::FromXap(std::string received) {
  // Because of this reset, every early return below leaves "Unknown" fields and no blocks.
  Reset();
  if (received.empty()) return;
  size_t first_end = received.find('\n');
  if (IFind(std::string_view(received).substr(0, first_end), "xap-header") ==
      std::string_view::npos) {
    return;
  }
  // A text with the header word but no LF, or with nothing after its second line, parses to
  // nothing. The second line is taken to be "{" and is skipped without being checked.
  if (first_end == std::string::npos) return;
  size_t second_end = received.find('\n', first_end + 1);
  if (second_end == std::string::npos) return;  // nothing after the "{" line
  // From here text_ owns the datagram, and every Span and the `value` view point into it, so text_
  // must not change until the next Reset.
  text_ = std::move(received);
  const std::string_view text = text_;
  blocks_.reserve(4);

  bool in_header = true;
  size_t current = kNotFound;  // block receiving items; none inside a repeated block
  std::string key;             // key and value last read, for the failure line
  std::string_view value;
  size_t pos = second_end + 1;
  bool more = true;
  // The next line from `pos`, as a span; moves past its LF.
  auto next_line = [&] {
    size_t end = text.find('\n', pos);
    Span line{pos, (end == std::string_view::npos ? text.size() : end) - pos};
    // A last line without an LF ends the loop once it is handled; a text ending in LF yields one
    // last, empty line instead.
    more = end != std::string_view::npos;
    pos = more ? end + 1 : text.size();
    return line;
  };
  while (more) {
    Span line = next_line();
    std::string_view line_text = Text(line);
    // Lines split only at LF, so a CR stays in the line and "}\r" is not taken as a closing brace.
    if (line_text == "}") {
      // A "}" at the very end of the text has no following line to name a block.
      if (!more) {
        LogParseFailure(ToLower(key), value, text);
        break;
      }
      // The line after "}" names the next block. Its "{" line then comes round as an ordinary line
      // and is skipped because it has no '='.
      Span name = next_line();
      in_header = false;
      // When a block name appears a second time (compared without case), that block's items are
      // dropped until the next "}", and one log line records it.
      if (FindBlock(Text(name)) != kNotFound) {
        current = kNotFound;
        LogParseFailure(ToLower(key), value, text);
        continue;
      }
      blocks_.push_back(Block{name, {}, {}, {}});
      current = blocks_.size() - 1;
      blocks_[current].lines.reserve(kTypicalItems);
      blocks_[current].keys.reserve(kTypicalItems);
      continue;
    }
    size_t equals = line_text.find('=');
    // Lines without '=' are skipped without logging, both in the header and in blocks.
    if (equals == std::string_view::npos) continue;
    std::string_view raw_key = TrimSpaces(line_text.substr(0, equals));
    // An all-space key trims to an empty view that points nowhere: place it at the line start.
    const size_t key_offset =
        raw_key.empty() ? 0 : static_cast<size_t>(raw_key.data() - line_text.data());
    Span key_span{line.pos + key_offset, raw_key.size()};
    // Header values are trimmed of spaces. Keys other than uid, class, source and target (v and
    // hop, for example) matter only for the failure log.
    if (in_header) {
      value = TrimSpaces(line_text.substr(equals + 1));
      if (IEquals(raw_key, "uid")) {
        uid_ = value;
      } else if (IEquals(raw_key, "class")) {
        class_ = value;
      } else if (IEquals(raw_key, "source")) {
        source_ = value;
      } else if (IEquals(raw_key, "target")) {
        target_ = value;
      }
      key = raw_key;
      continue;
    }
    // Item values keep their spaces; only the key is trimmed.
    value = line_text.substr(equals + 1);
    key = raw_key;
    // Inside a repeated block, the key and value are still noted for the log, but no item is
    // stored.
    if (current == kNotFound) continue;
    if (!AddItem(blocks_[current], key_span, line)) LogParseFailure(ToLower(key), value, text);
  }
}

std::string XapMessage::GetItem(std::string_view block, std::string_view key) const {
  size_t b = FindBlock(block);
  if (b == kNotFound) return std::string(kUnknown);
  size_t i = FindKey(blocks_[b], key);
  if (i == kNotFound) return std::string(kUnknown);
  std::string_view line = Text(blocks_[b].lines[i]);
  // Every stored line holds an '=', so the value starts just after the first one: the line "x=1=2"
  // gives "1=2".
  return std::string(line.substr(line.find('=') + 1));
}

// Example: a header, a block "a" and a closing "}\n" parse to the blocks "a" and "", so the count
// is 1.
size_t XapMessage::SectionCount() const {
  size_t count = blocks_.size();
  // The "}" that closes the last block opens an empty, nameless one: not a real block.
  if (count > 0 && blocks_.back().name.len == 0 && blocks_.back().lines.empty()) --count;
  return count;
}

std::string XapMessage::SectionName(size_t position) const {
  // The position is checked against all blocks, so the empty-named closing block gives "", just as
  // an out-of-range position does.
  return position < blocks_.size() ? ToLower(Text(blocks_[position].name)) : std::string();
}

std::vector<std::string> XapMessage::MsgSection() const {
  std::vector<std::string> names;
  size_t count = SectionCount();
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) names.push_back(SectionName(i));
  return names;
}

// The bound is the full block list, not SectionCount, so the empty-named closing block gives an
// empty list rather than nullopt.
std::optional<std::vector<std::string_view>> XapMessage::msgCollection(size_t position) const {
  if (position >= blocks_.size()) return std::nullopt;
  std::vector<std::string_view> lines;
  lines.reserve(blocks_[position].lines.size());
  for (Span line : blocks_[position].lines) lines.push_back(Text(line));
  return lines;
}

bool XapMessage::CompareClass(std::string_view msg_class) const {
  return IEquals(msg_class, class_);
}

// Example: "a.*.c" matches "A.b.C:x" element by element, with the subaddress dropped. "a.>"
// matches "a.b.c" when it reaches the ">". "a.*" fails against "a.b.c" because the pattern runs
// out first.
bool XapMessage::CompareAddress(std::string_view pattern, std::string_view address) {
  try {
    if (pattern.empty() || address.empty()) return false;
    AddressElements left(pattern);
    AddressElements right(address);
    std::string_view a;
    std::string_view b;
    while (true) {
      bool more_left = left.Next(a);
      bool more_right = right.Next(b);
      // When one side runs out, the two match only if the other side ran out at the same step.
      if (!more_left || !more_right) return more_left == more_right;
      // A ">" on either side ends the match, so an address holding ">" matches the way a pattern
      // would.
      if (a == ">" || b == ">") return true;
      if (a != "*" && b != "*" && !IEquals(a, b)) return false;
    }
  } catch (const std::exception&) {
    WriteLogLine(kAppName, "Message CompareAddress");
    return false;
  }
}

void XapMessage::AddHeader() {
  try {
    output_.append(kHeaderPrefix).append(uid_).push_back('\n');
    output_.append("class=").append(class_).push_back('\n');
    output_.append("source=").append(source_).push_back('\n');
    // The target line is left out only for an empty target. The constructor sets "Unknown", so a
    // writer that wants no target line must set an empty target.
    if (!target_.empty()) output_.append("target=").append(target_).push_back('\n');
    output_.append("}\n");
    block_open_ = false;
  } catch (const std::exception&) {
    WriteLogLine(kAppName, "Message AddHeader");
  }
}

void XapMessage::AddSection(std::string_view name) {
  // Opening a block closes the previous one, so callers never write "}" between blocks.
  if (block_open_) output_.append("}\n");
  output_.append(name).append("\n{\n");
  block_open_ = true;
}

void XapMessage::AddItem(std::string_view /*block*/, std::string_view key, std::string_view value) {
  output_.append(key).push_back('=');
  output_.append(value).push_back('\n');
}

// The closing "}\n" goes onto a copy, so items can still be added and ToXap called again.
std::string XapMessage::ToXap() const {
  std::string text;
  text.reserve(output_.size() + 2);
  text.append(output_).append("}\n");
  return text;
}

}  // namespace tessamon
