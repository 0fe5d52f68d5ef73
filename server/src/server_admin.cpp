// The admin interface for tests and the load-test harness. It answers only peers on a loopback
// address, whatever address the server listens on, that show the admin secret the server made at
// start; never a request a browser sends for a page of another site; and bodies only as JSON.
#include <openssl/crypto.h>
#include <strings.h>

#include "platform_server.h"
#include "server_handlers.h"
#include "server_util.h"

namespace ridor::server {
namespace {

using nlohmann::json;

constexpr int kDefaultLogLimit = 100;
constexpr int kMaxLogLimit = 1000;

// A whole number in a JSON body, within [low, high]; `fallback` when absent.
bool optionalInteger(const json& body, const char* key, int low, int high, int fallback, int& out,
                     Response& res) {
  auto it = body.find(key);
  if (it == body.end()) {
    out = fallback;
    return true;
  }
  if (!it->is_number_integer() || it->get<int64_t>() < low || it->get<int64_t>() > high) {
    sendError(res, kBadField,
              std::string("\"") + key + "\" must be a whole number from " + std::to_string(low) +
                  " to " + std::to_string(high),
              400);
    return false;
  }
  out = int(it->get<int64_t>());
  return true;
}

std::optional<Account> accountOf(Context& c, const json& body, Response& res) {
  const std::string* userKey = requiredText(body, "userKey", res);
  if (!userKey) return std::nullopt;
  auto account = c.storage.accountByUserKey(*userKey);
  if (!account) sendError(res, kUnknownUser, "no account with that userKey", 404);
  return account;
}

void remoteLogs(Context& c, const Request& req, Response& res) {
  int64_t after = 0;
  int limit = kDefaultLogLimit;
  try {
    if (req.hasParam("after")) after = std::stoll(req.param("after"));
    if (req.hasParam("limit")) limit = std::stoi(req.param("limit"));
  } catch (const std::exception&) {
    return sendError(res, kBadField, "\"after\" and \"limit\" must be whole numbers", 400);
  }
  limit = std::clamp(limit, 1, kMaxLogLimit);
  auto entries = c.storage.remoteLogs(after, limit);
  if (!entries) return sendError(res, kInternalError, "storage failure", 500);
  json list = json::array();
  for (const auto& e : *entries) {
    list.push_back({{"id", e.id},
                    {"receivedAt", e.receivedAt},
                    {"userKey", e.userKey},
                    {"logType", e.logType},
                    {"logBody", e.logBody}});
  }
  sendJson(res, success({{"entries", list}}));
}

void expireTokens(Context& c, const Request& req, Response& res) {
  auto body = objectBody(req, res);
  auto account = body ? accountOf(c, *body, res) : std::nullopt;
  if (!account) return;
  std::string which = "access";
  if (!optionalText(*body, "which", which, res)) return;
  if (which.empty()) which = "access";
  if (which != "access" && which != "refresh" && which != "both") {
    return sendError(res, kBadField, "\"which\" must be access, refresh or both", 400);
  }
  auto sessions = c.storage.expireTokens(account->id, which != "refresh", which != "access");
  if (!sessions) return sendError(res, kInternalError, "storage failure", 500);
  sendJson(res, success({{"sessions", *sessions}}));
}

void block(Context& c, const Request& req, Response& res) {
  auto body = objectBody(req, res);
  auto account = body ? accountOf(c, *body, res) : std::nullopt;
  if (!account) return;
  BlockInfo info;
  if (!optionalText(*body, "description", info.description, res) ||
      !optionalText(*body, "startDate", info.startDate, res) ||
      !optionalText(*body, "endDate", info.endDate, res)) {
    return;
  }
  if (!c.storage.setBlock(account->id, info)) {
    return sendError(res, kInternalError, "storage failure", 500);
  }
  sendJson(res, success());
}

void unblock(Context& c, const Request& req, Response& res) {
  auto body = objectBody(req, res);
  auto account = body ? accountOf(c, *body, res) : std::nullopt;
  if (!account) return;
  if (!c.storage.clearBlock(account->id)) {
    return sendError(res, kInternalError, "storage failure", 500);
  }
  sendJson(res, success());
}

void armFault(Context& c, const Request& req, Response& res) {
  auto body = objectBody(req, res);
  if (!body) return;
  const std::string* path = requiredText(*body, "path", res);
  const std::string* kindName = path ? requiredText(*body, "kind", res) : nullptr;
  if (!kindName) return;
  if (path->front() != '/' || path->rfind("/admin", 0) == 0) {
    return sendError(res, kBadField, "\"path\" must be a request path outside /admin", 400);
  }
  auto kind = faultKindFromName(*kindName);
  if (!kind) {
    return sendError(res, kBadField, "\"kind\" must be delay, drop, http500 or notjson", 400);
  }
  Fault fault{*kind, 1, 0};
  if (!optionalInteger(*body, "count", 1, FaultInjector::kMaxCount, 1, fault.remaining, res)) {
    return;
  }
  if (*kind == FaultKind::kDelay &&
      !optionalInteger(*body, "delayMs", 1, FaultInjector::kMaxDelayMs, 1000, fault.delayMs, res)) {
    return;
  }
  c.faults.arm(*path, fault);
  sendJson(res, success({{"faults", c.faults.describe()}}));
}

void listFaults(Context& c, const Request&, Response& res) {
  sendJson(res, success({{"faults", c.faults.describe()}}));
}

void clearFaults(Context& c, const Request&, Response& res) {
  c.faults.clear();
  sendJson(res, success({{"faults", json::array()}}));
}

// Sends a push to the push token of an account: {"userKey", "payload": {...}}. The payload is
// what the device receives as the notification's user information; one larger than the device's
// push service delivers is refused at once, as that service refuses it.
void sendPush(Context& c, const Request& req, Response& res) {
  auto body = objectBody(req, res);
  auto account = body ? accountOf(c, *body, res) : std::nullopt;
  if (!account) return;
  auto payload = body->find("payload");
  if (payload == body->end() || !payload->is_object()) {
    return sendError(res, kBadField, "\"payload\" must be an object", 400);
  }
  std::string text = payload->dump();
  if (text.size() > PushHub::kMaxPayloadBytes) {
    return sendError(res, kBodyTooLarge,
                     "\"payload\" is " + std::to_string(text.size()) + " bytes; a push carries " +
                         std::to_string(PushHub::kMaxPayloadBytes) + " at most",
                     413);
  }
  auto pushKey = c.storage.pushKey(account->id);
  if (!pushKey) return sendError(res, kInternalError, "storage failure", 500);
  if (pushKey->empty()) {
    return sendError(res, kNoPushKey, "the account has no push token", 404);
  }
  const size_t listeners = c.pushes.send(*pushKey, std::move(text));
  sendJson(res, success({{"listeners", listeners}}));
}

bool sameSecret(const std::string& expected, const std::string& given) {
  return !expected.empty() && given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Why an admin request is refused; empty when it may go on. A page that a browser on this machine
// shows is a loopback peer too, and a browser may send it a simple request (a text body, no
// preflight) to any address: what the browser says about the request's origin refuses it, and the
// secret, which no page can know, refuses the rest.
std::optional<std::string> refusal(const Context& c, const Request& req) {
  if (!isLoopbackAddress(req.remoteAddress)) return "the admin interface answers loopback only";
  const std::string site = req.header("Sec-Fetch-Site");
  if (!site.empty() && site != "same-origin" && site != "none") {
    return "the admin interface does not answer requests of other sites";
  }
  if (req.headers.count("Origin") > 0 && req.header("Origin") != c.baseUrl) {
    return "the admin interface does not answer requests of other sites";
  }
  if (!sameSecret(c.adminSecret, req.header(kAdminSecretHeader))) {
    return std::string("the admin interface needs the admin secret in ") + kAdminSecretHeader;
  }
  return std::nullopt;
}

// Whether the body is declared as JSON ("application/json", parameters allowed).
bool declaredJson(const Request& req) {
  std::string type = req.header("Content-Type");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  return ::strcasecmp(type.c_str(), "application/json") == 0;
}

}  // namespace

void registerAdmin(HttpServer& server, Context& context) {
  auto route = [&context](Action action) -> Handler {
    return [&context, action](const Request& req, Response& res) {
      if (auto why = refusal(context, req)) return sendError(res, kForbidden, *why, 403);
      if (req.method == "POST" && !declaredJson(req)) {
        return sendError(res, kMalformedBody, "admin bodies must be application/json", 415);
      }
      action(context, req, res);
    };
  };
  server.route("GET", "/admin/logs", route(remoteLogs));
  server.route("POST", "/admin/tokens/expire", route(expireTokens));
  server.route("POST", "/admin/block", route(block));
  server.route("POST", "/admin/unblock", route(unblock));
  server.route("GET", "/admin/faults", route(listFaults));
  server.route("POST", "/admin/faults", route(armFault));
  server.route("DELETE", "/admin/faults", route(clearFaults));
  server.route("POST", "/admin/push", route(sendPush));
}

}  // namespace ridor::server
