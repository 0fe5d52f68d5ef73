#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform_server.h"

namespace testsupport {

// Sends an admin request to a platform server of this process as the tests' and benchmarks'
// operator does: with the admin secret the server made at start (the one place that adds it),
// over the server's scheme, trusting its CA. A POST carries `body` as JSON; `headers` are added.
httplib::Result adminRequest(const ridor::server::PlatformServer& server, const std::string& method,
                             const std::string& path,
                             const nlohmann::json& body = nlohmann::json::object(),
                             const httplib::Headers& headers = {});

}  // namespace testsupport
