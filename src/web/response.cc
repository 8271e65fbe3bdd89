/*
 * Builds complete HTTP answer texts and hands them to the TCP server for one connection slot. The
 * functions in http assemble the status line, headers and body through AnswerBuilder. The Response
 * methods add the current date stamp and resolve request paths below the HTML folder through
 * ResolveHtmlFile. They then pass the text to TCPServer::HandOver, or pass a header plus file path
 * and length to BeginBinaryTransfer for chunked sending. Each Response method catches exceptions
 * and writes them to the web debug log, so none reaches the server's event handlers.
 */
#include "web/response.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <exception>

#include "core/clock.h"
#include "core/file_system.h"
#include "core/node.h"
#include "core/paths.h"
#include "web/debug_log.h"
#include "web/tcp_server.h"

namespace tessamon {

namespace {

// Bodies of fixed answers; each Content-Length is computed from the constant's size, so editing a
// text keeps its header correct.
constexpr std::string_view kNotFoundPage = "<html><h1>404 File Not Found</h1></html>";
constexpr std::string_view kChallengePage = "Please Login";
constexpr std::string_view kUnauthorizedPage = "<HTML>Unauthorized Access<HTML>";

// Lines joined with CR LF, the last one included.
class AnswerBuilder {
 public:
  // Returns the builder itself so that header lines chain in one expression.
  AnswerBuilder& Line(std::string_view line) {
    text_ += line;
    text_ += "\r\n";
    return *this;
  }
  // The fold appends every part in order, so Line("Date: ", date) yields "Date: " followed by the
  // date and CR LF.
  template <typename... Parts>
  AnswerBuilder& Line(std::string_view first, const Parts&... rest) {
    text_ += first;
    (text_ += ... += rest);
    text_ += "\r\n";
    return *this;
  }
  // The empty line that ends the header block, then the body.
  std::string Body(std::string_view body) {
    text_ += "\r\n";
    text_ += body;
    // Moves the text out and leaves the builder empty, so Body must be the last call on a builder.
    return std::move(text_);
  }

 private:
  std::string text_;
};

// Header values must stay on one line whatever the request carried.
std::string OneLine(std::string_view text) {
  // Each CR or LF becomes one space, keeping the length: "a\r\nb" turns into "a  b".
  std::string result(text);
  for (char& c : result) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return result;
}

// An unreadable modification time gives an empty string, so the Last-Modified header is still
// written but carries no value.
std::string ModifiedStamp(const std::string& path) {
  std::optional<SystemTime> modified = ModificationTime(path);
  return modified ? FormatDateTime(*modified) : std::string();
}

bool HasParentSegment(std::string_view path) {
  // Backslashes are unified first, so "a\..\b" splits into "a", "..", "b" and is rejected; only a
  // whole ".." segment counts, not "a..b".
  for (const std::string& part : Split(ReplaceAll(path, "\\", "/"), '/')) {
    if (part == "..") return true;
  }
  return false;
}

std::optional<std::string> RealPath(const std::string& path) {
  // realpath follows symbolic links and removes "." and ".." parts; a missing file or any other
  // failure gives nullopt.
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

}  // namespace

namespace http {

// Wall-clock time of the shared clock in the medium date format, used for every Date header.
std::string DateStamp() { return FormatMediumDate(GetClock().WallNow()); }

std::string TextAnswer(std::string_view text, std::string_view date) {
  return AnswerBuilder()
      .Line("HTTP/1.1 200 OK")
      .Line("Server: vornik")
      .Line("Date: ", date)
      .Line("Expires: Tue, 04 Dec 1993 21:29:02 GMT")
      .Line("Accept-Ranges: bytes")
      .Line("Content-Type: text/html")
      .Line("Content-Length: ", std::to_string(text.size()))
      .Line("Cache-Control: no-cache")
      .Body(text);
}

std::string TextFileAnswer(std::string_view text, std::string_view date,
                           std::string_view modified) {
  return AnswerBuilder()
      .Line("HTTP/1.0 200 OK")
      .Line("Server: vornik")
      .Line("Date: ", date)
      .Line("Accept-Ranges: bytes")
      .Line("Content-Type: text/html")
      .Line("Last-Modified: ", modified)
      .Line("Content-Length: ", std::to_string(text.size()))
      .Body(text);
}

std::string NotFoundPageAnswer(std::string_view date) {
  return AnswerBuilder()
      .Line("HTTP/1.1 200 Object Not Found")
      .Line("Server: vornik")
      .Line("Date: ", date)
      .Line("Connection: Close")
      .Line("Content-Type: text/html")
      .Line("Content-Length: ", std::to_string(kNotFoundPage.size()))
      .Body(kNotFoundPage);
}

std::string ChallengeAnswer(std::string_view date) {
  return AnswerBuilder()
      .Line("HTTP/1.1 401 Authenticate")
      .Line("WWW-Authenticate: Basic realm=\"Maplorn\"")
      .Line("Server: vornik")
      .Line("Date: ", date)
      .Line("Content-Type: text/html")
      .Line("Content-Length: ", std::to_string(kChallengePage.size()))
      .Body(kChallengePage);
}

std::string BinaryHeader(uint64_t length, std::string_view date, std::string_view modified,
                         std::string_view content_type) {
  return AnswerBuilder()
      .Line("HTTP/1.1 200 OK")
      .Line("Server: vornik")
      .Line("Date:", date)
      .Line("Last-Modified: ", modified)
      .Line("Accept-Ranges: bytes")
      .Line("Content-Length: ", std::to_string(length))
      .Line("Connection: Close")
      .Line("Content-Type: ", content_type)
      .Body("");
}

std::string BinaryNotFoundHeader(std::string_view date) {
  return AnswerBuilder()
      .Line("HTTP/1.1 404 Not Found")
      .Line("Server: vornik")
      .Line("Date:", date)
      .Body("");
}

std::string RedirectAnswer(std::string_view location, const Request& request,
                           std::string_view date) {
  // The request page may carry CR or LF, which would otherwise split the Location header into
  // extra header lines.
  std::string target = OneLine("http://" + std::string(location) + request.page());
  // User agents without the matched text get the 307 answer; the rest get the self-submitting form
  // page below.
  if (IFind(request.ServerVariables("http_user_agent"), "audrey") == std::string::npos) {
    AnswerBuilder answer;
    answer.Line("HTTP/1.0 307 NoSupport")
        .Line("Server: vornik")
        .Line("Date: ", date)
        .Line("Connection: close")
        .Line("Content-Type: text/html")
        .Line("Location: ", target);
    // A payload that is empty or only blanks gets neither a body nor a Content-Length line.
    if (TrimBlanks(request.Payload()).empty()) return answer.Body("");
    answer.Line("Content-Length: ", std::to_string(request.Payload().size()));
    return answer.Body(request.Payload());
  }

  // Audrey does not follow a 307: a page that resubmits the request by itself.
  std::string method = request.Method() == "POSTx" ? "POST" : request.Method();
  std::string page = "<HTML><HEAD><SCRIPT LANGUAGE=\"JavaScript\">";
  page += "function initialize() {document.redo.submit();}";
  page += "</script></HEAD><body onLoad='initialize()'>";
  // Location, page and method all come from the request and are HTML-escaped before going into the
  // attribute values.
  page += "<form name='redo' action='http://" + HtmlEscape(location) +
          HtmlEscape(ReplaceAll(request.page(), "\\", "/")) + "' method='" + HtmlEscape(method) +
          "'>";
  // Query-string pairs are written before form pairs, each as a hidden input, so the resubmitted
  // form carries both.
  auto add_fields = [&page](const PairCollection& pairs) {
    for (const KeyValuePair& pair : pairs.Items()) {
      page += "<input type='hidden' name='" + HtmlEscape(pair.KEY) + "' value='" +
              HtmlEscape(pair.Value) + "'>";
    }
  };
  add_fields(request.QueryStringCol());
  add_fields(request.FormCol());
  page += "</form></HTML>";
  return AnswerBuilder()
      .Line("HTTP/1.0 200 OK")
      .Line("Server: vornik")
      .Line("Date: ", date)
      .Line("Connection: close")
      .Line("Content-Type: text/html")
      .Line("Location: ", target)
      .Line("Content-Length: ", std::to_string(page.size()))
      .Body(page);
}

}  // namespace http

// The first table entry found anywhere in the name wins: "a.txt.jpg" gives text/plain, and ".htm"
// also matches "page.html".
std::string ContentTypeFor(std::string_view file) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".txt", "text/plain"}, {".htm", "text/html"}, {".jpg", "image/jpg"},
      {".gif", "image/gif"},  {".bmp", "image/bmp"}, {".php", "text/html"},
  };
  for (const auto& [extension, type] : kTypes) {
    if (file.find(extension) != std::string_view::npos) return std::string(type);
  }
  return "unknown/binary";
}

std::optional<std::string> ResolveHtmlFile(std::string_view short_file) {
  // A NUL would cut the C string that realpath and stat receive; this check and the ".." check run
  // before anything touches the file system.
  if (short_file.find('\0') != std::string_view::npos || HasParentSegment(short_file)) {
    return std::nullopt;
  }
  const std::string& root = GetPaths().html;
  std::string resolved = ResolvePath(root, short_file);
  // Both sides are made canonical so that links and "." parts cannot hide where the file really
  // lies.
  std::optional<std::string> real_root = RealPath(root);
  std::optional<std::string> real_file = RealPath(resolved);
  if (!real_root || !real_file) return std::nullopt;
  // A symbolic link inside the folder must not lead out of it.
  if (!real_file->starts_with(*real_root + "/")) return std::nullopt;
  struct stat info {};
  // Directories, devices and other non-regular files are rejected as if missing.
  if (stat(real_file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // The unresolved path is returned, not the canonical one; callers read and stat it.
  return resolved;
}

void Response::Redirect(std::string_view /*data*/) { SendTextString(kUnauthorizedPage, index_); }

void Response::Send(std::string_view data) { SendTextString(data, index_); }

void Response::RedirectToHS(std::string_view location, const Request& request, int slot) {
  try {
    server_.HandOver(slot, http::RedirectAnswer(location, request, http::DateStamp()));
  } catch (const std::exception& error) {
    LogWebDebug("TCPSever_RedirectToHS ", &error);
  }
}

void Response::SendTextString(std::string_view text, int slot) {
  try {
    server_.HandOver(slot, http::TextAnswer(text, http::DateStamp()));
  } catch (const std::exception& error) {
    LogWebDebug("TCPSever_SendTextString ", &error);
  }
}

void Response::Authenticate(int slot) {
  try {
    server_.HandOver(slot, http::ChallengeAnswer(http::DateStamp()));
  } catch (const std::exception& error) {
    LogWebDebug("TCPSever_Authenticate ", &error);
  }
}

void Response::SendTextFile(std::string_view short_file, int slot) {
  try {
    std::optional<std::string> path = ResolveHtmlFile(short_file);
    // A file that resolves but cannot be read is answered like a missing one.
    std::optional<std::string> text = path ? ReadWholeFile(*path) : std::nullopt;
    if (!text) {
      SendErrorResponse(slot);
      return;
    }
    server_.HandOver(slot, http::TextFileAnswer(*text, http::DateStamp(), ModifiedStamp(*path)));
  } catch (const std::exception& error) {
    LogWebDebug("TCPServer_SendTextFile ", &error);
  }
}

void Response::SendErrorResponse(int slot) {
  try {
    server_.HandOver(slot, http::NotFoundPageAnswer(http::DateStamp()));
  } catch (const std::exception& error) {
    LogWebDebug("TCPServer_SendError_Response ", &error);
  }
}

void Response::SendBinaryFile(std::string_view short_file, int slot) {
  // Used only in the log line; it is replaced by the resolved path once one is found.
  std::string full_path = GetPaths().html + std::string(short_file);
  try {
    std::optional<std::string> path = ResolveHtmlFile(short_file);
    std::optional<uint64_t> length = path ? FileLength(*path) : std::nullopt;
    if (!length) {
      // An empty path with length zero makes BeginBinaryTransfer send only this header and then
      // close.
      server_.BeginBinaryTransfer(slot, http::BinaryNotFoundHeader(http::DateStamp()), "", 0);
      return;
    }
    full_path = *path;
    std::string header = http::BinaryHeader(*length, http::DateStamp(), ModifiedStamp(*path),
                                            ContentTypeFor(short_file));
    server_.BeginBinaryTransfer(slot, std::move(header), *path, *length);
  } catch (const std::exception& error) {
    LogWebDebug("TCPServer_SendBinaryFile " + full_path, &error);
  }
}

}  // namespace tessamon
