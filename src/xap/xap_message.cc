#include "xap/xap_message.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/log.h"
#include "core/text.h"

namespace tessamon {
namespace {

constexpr std::string_view kUnknown = "Unknown";
constexpr std::string_view kHeaderPrefix = "xap-header\n{\nv=13\nhop=1\nuid=";
// Below this many items a linear scan beats hashing.
constexpr size_t kIndexThreshold = 16;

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

void LogParseFailure(std::string_view key, std::string_view value, std::string_view text) {
  std::string line = "From XAP Key=";
  line.append(key).append(", Value=").append(value).append(",Message=");
  line.append(LogSafeText(text));
  WriteLogLine(kAppName, line);
}

// The address part before the first ":", lower-cased and split at ".".
std::vector<std::string_view> AddressElements(std::string_view text, std::string& lowered) {
  size_t colon = text.find(':');
  lowered = ToLower(text.substr(0, colon));
  std::vector<std::string_view> elements;
  std::string_view rest = lowered;
  while (true) {
    size_t dot = rest.find('.');
    elements.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return elements;
}

}  // namespace

size_t XapMessage::Block::Find(std::string_view key) const {
  if (!key_index.empty()) {
    auto it = key_index.find(std::string(key));
    return it == key_index.end() ? kNotFound : it->second;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  return kNotFound;
}

bool XapMessage::Block::Add(std::string key, std::string_view line) {
  if (Find(key) != kNotFound) return false;
  lines.emplace_back(line);
  keys.push_back(std::move(key));
  if (!key_index.empty()) {
    key_index.emplace(keys.back(), keys.size() - 1);
  } else if (keys.size() > kIndexThreshold) {
    for (size_t i = 0; i < keys.size(); ++i) key_index.emplace(keys[i], i);
  }
  return true;
}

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
}

void XapMessage::Init() {
  output_.clear();
  block_open_ = false;
}

size_t XapMessage::FindBlock(std::string_view lower_name) const {
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (blocks_[i].name == lower_name) return i;
  }
  return kNotFound;
}

void XapMessage::FromXap(std::string_view text) {
  Reset();
  if (text.empty()) return;
  size_t first_end = text.find('\n');
  if (IFind(text.substr(0, first_end), "xap-header") == std::string_view::npos) return;
  if (first_end == std::string_view::npos) return;
  size_t second_end = text.find('\n', first_end + 1);
  if (second_end == std::string_view::npos) return;  // nothing after the "{" line

  bool in_header = true;
  size_t current = kNotFound;  // block receiving items; none inside a repeated block
  std::string key;             // key and value last read, for the failure line
  std::string value;
  size_t pos = second_end + 1;
  bool more = true;
  while (more) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    more = end != std::string_view::npos;
    pos = more ? end + 1 : text.size();
    if (line == "}") {
      if (!more) {
        LogParseFailure(key, value, text);
        break;
      }
      end = text.find('\n', pos);
      std::string name = ToLower(text.substr(pos, end == std::string_view::npos ? end : end - pos));
      more = end != std::string_view::npos;
      pos = more ? end + 1 : text.size();
      in_header = false;
      if (FindBlock(name) != kNotFound) {
        current = kNotFound;
        LogParseFailure(key, value, text);
        continue;
      }
      blocks_.push_back(Block{std::move(name), {}, {}, {}});
      current = blocks_.size() - 1;
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    key = ToLower(TrimSpaces(line.substr(0, equals)));
    if (in_header) {
      value = TrimSpaces(line.substr(equals + 1));
      if (key == "uid") {
        uid_ = value;
      } else if (key == "class") {
        class_ = value;
      } else if (key == "source") {
        source_ = value;
      } else if (key == "target") {
        target_ = value;
      }
      continue;
    }
    value = line.substr(equals + 1);
    if (current == kNotFound) continue;
    if (!blocks_[current].Add(key, line)) LogParseFailure(key, value, text);
  }
}

std::string XapMessage::GetItem(std::string_view block, std::string_view key) const {
  size_t b = FindBlock(ToLower(block));
  if (b == kNotFound) return std::string(kUnknown);
  size_t i = blocks_[b].Find(ToLower(key));
  if (i == kNotFound) return std::string(kUnknown);
  const std::string& line = blocks_[b].lines[i];
  return line.substr(line.find('=') + 1);
}

std::vector<std::string> XapMessage::MsgSection() const {
  size_t count = blocks_.size();
  // The "}" that closes the last block opens an empty, nameless one: not a real block.
  if (count > 0 && blocks_.back().name.empty() && blocks_.back().lines.empty()) --count;
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) names.push_back(blocks_[i].name);
  return names;
}

const std::vector<std::string>* XapMessage::msgCollection(size_t position) const {
  if (position >= blocks_.size()) return nullptr;
  return &blocks_[position].lines;
}

bool XapMessage::CompareClass(std::string_view msg_class) const {
  return IEquals(msg_class, class_);
}

bool XapMessage::CompareAddress(std::string_view pattern, std::string_view address) {
  try {
    if (pattern.empty() || address.empty()) return false;
    std::string pattern_lower;
    std::string address_lower;
    auto left = AddressElements(pattern, pattern_lower);
    auto right = AddressElements(address, address_lower);
    size_t n = std::min(left.size(), right.size());
    for (size_t i = 0; i < n; ++i) {
      if (left[i] == ">" || right[i] == ">") return true;
      if (left[i] != "*" && right[i] != "*" && left[i] != right[i]) return false;
    }
    return left.size() == right.size();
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
    if (!target_.empty()) output_.append("target=").append(target_).push_back('\n');
    output_.append("}\n");
    block_open_ = false;
  } catch (const std::exception&) {
    WriteLogLine(kAppName, "Message AddHeader");
  }
}

void XapMessage::AddSection(std::string_view name) {
  if (block_open_) output_.append("}\n");
  output_.append(name).append("\n{\n");
  block_open_ = true;
}

void XapMessage::AddItem(std::string_view /*block*/, std::string_view key, std::string_view value) {
  output_.append(key).push_back('=');
  output_.append(value).push_back('\n');
}

std::string XapMessage::ToXap() const {
  std::string text;
  text.reserve(output_.size() + 2);
  text.append(output_).append("}\n");
  return text;
}

}  // namespace tessamon
