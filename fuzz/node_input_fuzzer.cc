// Feeds arbitrary bytes to the node's parsers of outside input: xAP datagrams, HTTP requests and
// their bodies, and sensor link data. The first byte chooses the parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/log.h"
#include "sensors/ranging.h"
#include "web/request.h"
#include "xap/xap_message.h"

namespace {

void FuzzXap(std::string_view data) {
  tessamon::XapMessage message;
  message.FromXap(std::string(data));
  const auto sections = message.MsgSection();
  for (const auto& section : sections) message.GetItem(section, "state");
  message.CompareClass("xapbsc.cmd");
  message.CompareSource("vornik.Sonar.*:>");
  message.CompareTarget(">");
  tessamon::XapMessage::CompareAddress(std::string(data.substr(0, data.size() / 2)),
                                       std::string(data.substr(data.size() / 2)));
}

void FuzzRequest(std::string_view data) {
  const size_t split = data.empty() ? 0 : static_cast<unsigned char>(data[0]) % (data.size() + 1);
  tessamon::Request request;
  request.ParsePage(data.substr(0, split));
  request.AddPostData(data.substr(split));
  request.PostDataComplete();
  request.Form("clientinput");
  request.QueryString("x");
  request.ServerVariables("HTTP_AUTHORIZATION");
  tessamon::Request::Decode(data);
}

void FuzzSensorLine(std::string_view data) {
  // Pieces as the link delivers them: split at every NUL of the input.
  size_t start = 0;
  while (start <= data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string_view::npos) end = data.size();
    tessamon::ProcessCommData(data.substr(start, end - start), 2);
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  switch (bytes[0] % 3) {
    case 0:
      FuzzXap(data);
      break;
    case 1:
      FuzzRequest(data);
      break;
    default:
      FuzzSensorLine(data);
      break;
  }
  return 0;
}
