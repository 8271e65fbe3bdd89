// Answers of the HTTP server: generated pages, text and binary files of the HTML folder, the
// not-found answers, the login challenge and the two redirect forms. Every answer is one complete
// HTTP message; the server closes the connection once it has been sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"
#include "web/request.h"

namespace tessamon {

class TCPServer;

// The answer texts, header lines byte for byte. `date` is the medium date stamp, `modified` a
// file's modification date and time.
namespace http {
std::string TextAnswer(std::string_view text, std::string_view date);
std::string TextFileAnswer(std::string_view text, std::string_view date, std::string_view modified);
std::string NotFoundPageAnswer(std::string_view date);
std::string ChallengeAnswer(std::string_view date);
std::string BinaryHeader(uint64_t length, std::string_view date, std::string_view modified,
                         std::string_view content_type);
std::string BinaryNotFoundHeader(std::string_view date);
// The 307 answer, or the self-submitting page for Audrey browsers that do not follow a 307.
std::string RedirectAnswer(std::string_view location, const Request& request,
                           std::string_view date);

// Today's date stamp of the Date: header.
std::string DateStamp();
}  // namespace http

// Content type by a search for known extensions anywhere in the name.
std::string ContentTypeFor(std::string_view file);

// A file below the HTML folder named by a request path ("\" or "/" separated), found without
// regard to letter case. nullopt when there is no such regular file, or when the path would lead
// outside the HTML folder ("..", NUL, or a symbolic link that points out).
std::optional<std::string> ResolveHtmlFile(std::string_view short_file);

class Response {
 public:
  explicit Response(TCPServer& server) : server_(server) {}

  void set_Index(int slot) { index_ = slot; }
  int Index() const { return index_; }

  // "Unauthorized Access" page on Index; the argument is not used.
  void Redirect(std::string_view data);
  void Send(std::string_view data);
  void RedirectToHS(std::string_view location, const Request& request, int slot);
  void SendTextString(std::string_view text, int slot);
  void Authenticate(int slot);
  void SendTextFile(std::string_view short_file, int slot);
  void SendErrorResponse(int slot);
  void SendBinaryFile(std::string_view short_file, int slot);

 private:
  TCPServer& server_;
  int index_ = 0;
};

}  // namespace tessamon
