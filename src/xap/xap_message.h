// One xAP message in the version 1.3 text framing: a header of key=value lines, then named blocks
// of key=value lines, every line ending with LF. An object is used either to read a received
// message (FromXap and the lookups) or to write one (AddHeader, AddSection, AddItem, ToXap).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessamon {

class XapMessage {
 public:
  XapMessage();

  // Empties the output text.
  void Init();
  // Parses one received datagram. A text whose first line has no "xap-header" parses to nothing.
  void FromXap(std::string text);

  const std::string& MsgUID() const { return uid_; }
  void SetMsgUID(std::string_view uid) { uid_ = uid; }
  const std::string& MsgClass() const { return class_; }
  void SetMsgClass(std::string_view msg_class) { class_ = msg_class; }
  const std::string& MsgSource() const { return source_; }
  void SetMsgSource(std::string_view source) { source_ = source; }
  // "Unknown" for a received message without target line; when writing, empty means none.
  const std::string& MsgTarget() const { return target_; }
  void SetMsgTarget(std::string_view target) { target_ = target; }

  // The text after the first "=" of the item line, untrimmed; "Unknown" for a missing block/key.
  std::string GetItem(std::string_view block, std::string_view key) const;
  // Names of the real blocks in message order, lower-cased (the closing empty-named block left
  // out).
  std::vector<std::string> MsgSection() const;
  // The same blocks by position.
  size_t SectionCount() const;
  std::string SectionName(size_t position) const;
  // The item lines of the block at `position` (0 = first), or nothing. The lines are views into
  // this message.
  std::optional<std::vector<std::string_view>> msgCollection(size_t position) const;

  bool CompareClass(std::string_view msg_class) const;
  // "*" stands for one element, ">" for the rest; subaddresses and letter case never matter.
  static bool CompareAddress(std::string_view pattern, std::string_view address);
  bool CompareSource(std::string_view pattern) const { return CompareAddress(pattern, source_); }
  bool CompareTarget(std::string_view pattern) const { return CompareAddress(pattern, target_); }

  void AddHeader();
  void AddSection(std::string_view name);
  // The item always goes into the block opened last; `block` selects nothing.
  void AddItem(std::string_view block, std::string_view key, std::string_view value);
  // The output text with the last block closed; the output text itself is unchanged.
  std::string ToXap() const;

 private:
  // A piece of the received text, by position, so that copies of a message stay valid.
  struct Span {
    size_t pos = 0;
    size_t len = 0;
  };
  struct Block {
    Span name;
    std::vector<Span> lines;
    std::vector<Span> keys;  // the trimmed key of each line, in its received case
    // Lower-cased keys, built once a block grows large so that huge datagrams parse in linear
    // time.
    std::unordered_map<std::string, size_t> key_index;
  };
  static constexpr size_t kNotFound = static_cast<size_t>(-1);
  std::string_view Text(Span span) const {
    return std::string_view(text_).substr(span.pos, span.len);
  }
  size_t FindBlock(std::string_view name) const;
  size_t FindKey(const Block& block, std::string_view key) const;
  bool AddItem(Block& block, Span key, Span line);
  void Reset();

  std::string text_;  // the received text; names and keys compare without regard to case
  std::string uid_;
  std::string class_;
  std::string source_;
  std::string target_;
  std::vector<Block> blocks_;
  std::string output_;
  bool block_open_ = false;
};

}  // namespace tessamon
