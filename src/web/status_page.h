// The node's generated status page, answered for every path that begins with "/statu".
#pragma once

#include <string>

#include "web/request.h"
#include "web/response.h"

namespace tessamon {

std::string StatusPage(const Request& request, Response& response);

}  // namespace tessamon
