/*
 * Parses an HTTP request that arrives over several packets. ParsePage takes the first packet: it
 * decodes the request line into method, path and query pairs, collects the header lines and starts
 * the form table from any body that came along. AddPostData feeds later body packets, and
 * ParsePairs carries each unterminated last pair forward as a tail, so those final pairs reach the
 * tables only through FlushRequest once PostDataComplete holds. PairCollection gives first-wins,
 * case-insensitive lookup over pairs kept in arrival order.
 */
#include "web/request.h"

#include <exception>

#include "core/log.h"

namespace tessamon {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kBlankLine = "\r\n\r\n";

// Hexadecimal digit value; -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  char upper = ToUpperAscii(c);
  // Lower-case hex digits are accepted too.
  if (upper >= 'A' && upper <= 'F') return upper - 'A' + 10;
  return -1;
}

std::string RemoveCrLf(std::string_view text) { return ReplaceAll(text, kCrLf, ""); }

}  // namespace

bool PairCollection::Add(KeyValuePair pair) {
  if (index_.contains(pair.KEY)) return false;
  // The position is taken before push_back, so it is the index the new pair lands at.
  index_.emplace(pair.KEY, items_.size());
  items_.push_back(std::move(pair));
  return true;
}

const KeyValuePair* PairCollection::Find(std::string_view key) const {
  auto found = index_.find(key);
  // The pointer lives in items_, so it stays valid only until the next Add may grow the vector.
  return found == index_.end() ? nullptr : &items_[found->second];
}

std::string Request::HeaderValue(std::string_view name) const {
  const KeyValuePair* pair = headers_.Find(name);
  return pair ? pair->Value : std::string();
}

std::string Request::ServerVariables(std::string_view name) const {
  std::string lower = ToLower(name);
  // The name is matched lower-cased; any other name is looked up as a header line.
  if (lower == "http_user_agent") return HeaderValue("User-Agent");
  if (lower == "remote_addr") return remoteip_;
  return HeaderValue(name);
}

std::string Request::QueryString(std::string_view key) const {
  const KeyValuePair* pair = query_.Find(key);
  return pair ? pair->Value : std::string();
}

std::string Request::Form(std::string_view key) const {
  const KeyValuePair* pair = form_.Find(key);
  return pair ? pair->Value : std::string();
}

std::string Request::GetContent(std::string_view data) {
  size_t blank = data.find(kBlankLine);
  if (blank == std::string_view::npos) return {};
  return std::string(data.substr(blank + kBlankLine.size()));
}

std::string Request::Decode(std::string_view text) {
  try {
    std::string result;
    result.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
      size_t percent = text.find('%', pos);
      size_t end = percent == std::string_view::npos ? text.size() : percent;
      for (size_t i = pos; i < end; ++i) result += text[i] == '+' ? ' ' : text[i];
      if (percent == std::string_view::npos) break;
      // A missing digit (end of text) counts as 0, a character that is no digit as -1.
      int high = percent + 1 < text.size() ? HexValue(text[percent + 1]) : 0;
      int low = percent + 2 < text.size() ? HexValue(text[percent + 2]) : 0;
      int value = 16 * high + low;
      if (value < 32) value = 32;
      result += static_cast<char>(static_cast<unsigned char>(value));
      // May step past the end after a short escape; the loop condition then ends decoding.
      pos = percent + 3;
    }
    return result;
  } catch (const std::exception& error) {
    LogFailure("Request-Decode", error);
    return {};
  }
}

std::string Request::ParsePairs(std::string_view text, PairCollection& collection) {
  std::vector<std::string> pieces = Split(text, '&');
  // The last piece is never added here: "a=1&b=2" adds a=1 and returns "b=2" as the tail.
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (piece.empty()) continue;
    std::vector<std::string> parts = Split(piece, '=');
    KeyValuePair pair;
    // Only the text between the first and second "=" becomes the value, so "k=a=b" stores "a".
    pair.KEY = parts[0];
    if (parts.size() > 1) pair.Value = parts[1];
    collection.Add(std::move(pair));
  }
  return pieces.back();
}

void Request::ParsePage(std::string_view data) {
  size_t space = std::string_view::npos;
  size_t protocol = std::string_view::npos;
  try {
    size_t line_end = data.find(kCrLf);
    if (line_end == std::string_view::npos) return;
    // The whole line is decoded before splitting and the path once more below, so "%2541" in the
    // path ends up as "A".
    std::string line = Decode(data.substr(0, line_end));

    space = line.find(' ');
    if (space == std::string::npos) return;
    method_ = line.substr(0, space);

    protocol = IFind(line, "HTTP", space);
    if (protocol == std::string::npos) return;
    // The path runs up to the character before the protocol, normally the space before it.
    if (protocol >= space + 2) page_ = Decode(line.substr(space + 1, protocol - space - 2));
    size_t question = page_.find('?');
    if (question != std::string::npos) {
      query_tail_ = ParsePairs(std::string_view(page_).substr(question + 1), query_);
      page_.resize(question);
    }

    // The protocol position was found in the decoded line; it never lies beyond the raw one.
    size_t blank = data.find(kBlankLine, protocol);
    if (blank != std::string_view::npos) {
      // The header text begins at the protocol, so its first line is the rest of the request line,
      // skipped by the loop below.
      header_ = data.substr(protocol, blank - protocol);
      std::string_view body = data.substr(blank + kBlankLine.size());
      // Bodies of one or two characters, such as a lone CRLF, are ignored.
      if (body.size() > 2) {
        if (method_ == "POST") method_ = "POSTx";
        // CR LF pairs are removed before decoding, so a body split across lines joins up.
        payload_ = Decode(RemoveCrLf(body));
        form_tail_ = ParsePairs(payload_, form_);
        // The raw body length is counted, before CRLF removal and decoding, to compare with
        // Content-Length.
        body_count_ += body.size();
      }
    } else {
      header_ = data.substr(protocol);
    }

    std::vector<std::string> lines = Split(header_, kCrLf);
    for (size_t i = 1; i < lines.size(); ++i) {
      // Splits on ": " exactly; a line without it, or whose value contains it again, is skipped.
      std::vector<std::string> parts = Split(lines[i], ": ");
      if (parts.size() != 2) continue;
      headers_.Add({std::move(parts[0]), std::move(parts[1])});
    }
  } catch (const std::exception& error) {
    // Positions are logged one-based, with 0 for a search that found nothing.
    auto position = [](size_t pos) {
      return pos == std::string_view::npos ? std::string("0") : std::to_string(pos + 1);
    };
    LogFailure("ParsePage i=" + position(space) + ",j=" + position(protocol) +
                   ",len=" + std::to_string(data.size()) + ", Data=" + std::string(data),
               error);
  }
}

void Request::AddPostData(std::string_view data) {
  body_count_ += data.size();
  // The previous tail is prepended so a pair split across packets joins before it is parsed.
  form_tail_ = ParsePairs(form_tail_ + Decode(data), form_);
}

void Request::FlushRequest() {
  if (!form_tail_.empty()) {
    // Appending "&" turns the tail into a complete piece, so ParsePairs adds it and returns an
    // empty tail.
    ParsePairs(form_tail_ + "&", form_);
    form_tail_.clear();
  }
  if (!query_tail_.empty()) {
    ParsePairs(query_tail_ + "&", query_);
    query_tail_.clear();
  }
}

bool Request::PostDataComplete() const {
  // The raw count from ParsePage and AddPostData is compared with the leading number of the
  // header.
  return LeadingNumber(HeaderValue("Content-Length")) <= static_cast<double>(body_count_);
}

}  // namespace tessamon
