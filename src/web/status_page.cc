#include "web/status_page.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

namespace tessamon {

// Until the sensor, message and setup tables are built, the page says who answers and no more.
std::string StatusPage(const Request& /*request*/, Response& /*response*/) {
  std::string node = HtmlEscape(std::string(kAppName) + " on " + ComputerName());
  return "<html><head><title>Sonar Status</title></head><body><h2>" + node +
         "</h2><p>The sensor, message and setup tables of this page are not available in this "
         "version.</p></body></html>";
}

}  // namespace tessamon
