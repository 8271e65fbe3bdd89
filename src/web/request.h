// One HTTP request as it arrived on a connection slot: method, path, query and form fields and
// header lines, with a POST body that may follow in later packets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/text.h"

namespace tessamon {

struct KeyValuePair {
  std::string KEY;
  std::string Value;
};

// An ordered collection of pairs keyed without regard to letter case; the first pair of a name
// wins and later ones are dropped.
class PairCollection {
 public:
  // False when the name is already present.
  bool Add(KeyValuePair pair);
  const KeyValuePair* Find(std::string_view key) const;
  const std::vector<KeyValuePair>& Items() const { return items_; }
  size_t size() const { return items_.size(); }

 private:
  std::vector<KeyValuePair> items_;
  // name -> position in items_
  std::unordered_map<std::string, size_t, IHash, IEqual> index_;
};

class Request {
 public:
  std::string ServerVariables(std::string_view name) const;
  void set_remoteip(std::string address) { remoteip_ = std::move(address); }

  const std::string& page() const { return page_; }
  const std::string& Payload() const { return payload_; }
  const std::string& Header() const { return header_; }
  const std::string& Method() const { return method_; }

  std::string QueryString(std::string_view key) const;
  const PairCollection& QueryStringCol() const { return query_; }
  std::string Form(std::string_view key) const;
  const PairCollection& FormCol() const { return form_; }

  // Everything after the first blank line of `data`; empty when there is none.
  static std::string GetContent(std::string_view data);

  // Parses the first packet of a request.
  void ParsePage(std::string_view data);
  // Completes the form and query tables with their last, unterminated pair.
  void FlushRequest();
  // A further packet of a POST body.
  void AddPostData(std::string_view data);
  // True once the body holds at least "Content-Length" characters.
  bool PostDataComplete() const;
  // Body characters received so far, before decoding.
  uint64_t BodyCount() const { return body_count_; }

  // Percent-decoding with "+" as space; escapes below 32 become a space.
  static std::string Decode(std::string_view text);
  // Adds every complete "name=value" piece of `text` to `collection` and returns the last,
  // unterminated piece.
  static std::string ParsePairs(std::string_view text, PairCollection& collection);

 private:
  std::string HeaderValue(std::string_view name) const;

  std::string method_;
  std::string page_;
  std::string payload_;
  std::string header_;
  std::string remoteip_;
  // header lines in arrival order, first of a name wins
  PairCollection headers_;
  PairCollection query_;
  PairCollection form_;
  std::string form_tail_;
  std::string query_tail_;
  uint64_t body_count_ = 0;
};

}  // namespace tessamon
