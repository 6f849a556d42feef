// Between the HTTP server and the route table: every request is checked (token, role),
// handled, its errors turned into the API's error body, and every write that succeeded
// entered in the audit trail.
#pragma once

#include <optional>
#include <string>

#include "service/api/routes.h"

namespace httplib {
class Server;
}

namespace accessd::api {

void install_routes(httplib::Server& server, const Services& services);

void reply_error(httplib::Response& response, int status, const std::optional<std::string>& field,
                 const std::string& message);

}  // namespace accessd::api
