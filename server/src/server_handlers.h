// Request handlers of the platform server, shared between its source files.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "http_server.h"
#include "result_codes.h"
#include "server_config.h"
#include "server_faults.h"
#include "server_push.h"
#include "server_storage.h"

namespace ridor::server {

struct Context {
  const Config& config;
  Storage& storage;
  FaultInjector& faults;
  PushHub& pushes;
  std::string baseUrl;  // e.g. https://127.0.0.1:8443
  int port = 0;
  std::string adminSecret;  // what admin requests must carry
};

// Wraps a handler so that faults armed for the request's path hit it first.
Handler withFaults(Context& context, Handler handler);

// A request action of the server's own.
using Action = void (*)(Context&, const Request&, Response&);
// The action bound to the context, behind the faults armed for its path.
Handler faultable(Context& context, Action action);

void registerApi(HttpServer& server, Context& context);
void registerPages(HttpServer& server, Context& context);
void registerAdmin(HttpServer& server, Context& context);
void registerPushChannel(HttpServer& server, Context& context);

void sendJson(Response& res, const nlohmann::json& body, int status = 200);
void sendError(Response& res, ResultCode code, const std::string& message, int status = 200);

// Reading request bodies. Each returns empty (or false) after answering the request with the
// matching error, so a handler only has to return.
std::optional<nlohmann::json> objectBody(const Request& req, Response& res);
// A text that must be present and not empty.
const std::string* requiredText(const nlohmann::json& body, const char* key, Response& res);
// A text that may be absent (then empty); any other type is refused.
bool optionalText(const nlohmann::json& body, const char* key, std::string& out, Response& res);

// The account of the request's "x-user-token"; answers 901 when it is missing, unknown or
// expired.
std::optional<Account> requireAccount(Context& context, const Request& req, Response& res);

}  // namespace ridor::server
