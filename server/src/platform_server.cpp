/*
 * Builds the platform server on top of the HTTP transport. create checks the configuration,
 * prepares TLS material, the admin secret and storage, then configures the transport with limits
 * and an error handler that turns transport statuses into JSON errors. bind binds the port,
 * derives the base address and builds the shared Context that every registered handler reads, so
 * routes exist only after a successful bind. run serves on the caller's thread and start on an
 * owned thread; stop shuts the push hub, then the transport, then joins that thread. The free
 * helpers write JSON answers and validate fields; one that fails has already put an error answer
 * in the response.
 */
#include "platform_server.h"

#include <csignal>

#include "server_handlers.h"
#include "server_tls.h"
#include "server_util.h"

namespace ridor::server {

using nlohmann::json;

void sendJson(Response& res, const json& body, int status) {
  res.status = status;
  res.setHeader("Cache-Control", "no-store");
  // Compact output; with the replace handler, invalid UTF-8 in a string becomes U+FFFD instead of
  // making dump throw.
  res.setContent(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void sendError(Response& res, ResultCode code, const std::string& message, int status) {
  sendJson(res, {{"code", code}, {"message", message}}, status);
}

// On an empty result the response already holds the 400, so the caller only has to return.
std::optional<json> objectBody(const Request& req, Response& res) {
  auto body = parseJsonObject(req.body);
  if (!body) sendError(res, kMalformedBody, "the body must be a JSON object", 400);
  return body;
}

// The pointer points into `body` and lives only as long as it does; a missing key, a non-text and
// an empty text all give kBadField and nullptr.
const std::string* requiredText(const json& body, const char* key, Response& res) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    sendError(res, kBadField, std::string("\"") + key + "\" must be a non-empty text", 400);
    return nullptr;
  }
  return &it->get_ref<const std::string&>();
}

// An absent key leaves `out` untouched and succeeds; an empty text is accepted here, unlike
// requiredText.
bool optionalText(const json& body, const char* key, std::string& out, Response& res) {
  auto it = body.find(key);
  if (it == body.end()) return true;
  if (!it->is_string()) {
    sendError(res, kBadField, std::string("\"") + key + "\" must be a text", 400);
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// The token comes from the x-user-token header; an unknown one gets kInvalidAccessToken with
// sendError's default status.
std::optional<Account> requireAccount(Context& context, const Request& req, Response& res) {
  auto account = context.storage.accountForAccessToken(req.header("x-user-token"));
  if (!account) sendError(res, kInvalidAccessToken, "invalid access token");
  return account;
}

// A fault found by faults.take for the request path replaces the handler, except kDelay, which
// lets the handler run and holds its answer for delayMs.
Handler withFaults(Context& context, Handler handler) {
  return [&context, handler = std::move(handler)](const Request& req, Response& res) {
    if (auto fault = context.faults.take(req.path)) {
      switch (fault->kind) {
        case FaultKind::kDelay:
          res.delay = std::chrono::milliseconds(fault->delayMs);
          break;
        case FaultKind::kDrop:
          // The head announces a body that never comes: the client gets no complete answer.
          res.setHeader("Content-Type", "application/json");
          // 64 bytes are announced in the head but none are sent before the connection closes.
          res.dropAfterAnnouncing = 64;
          return;
        case FaultKind::kHttp500:
          return sendError(res, kInternalError, "injected fault", 500);
        case FaultKind::kNotJson:
          res.setContent("<html><body>Service unavailable</body></html>\n", "text/html");
          return;
      }
    }
    handler(req, res);
  };
}

// Adapts an Action, which also takes the context, into a transport Handler that honours injected
// faults.
Handler faultable(Context& context, Action action) {
  return withFaults(context, [&context, action](const Request& req, Response& res) {
    action(context, req, res);
  });
}

PlatformServer::PlatformServer(ServerOptions options, std::unique_ptr<Storage> storage,
                               std::string adminSecret)
    : options_(std::move(options)),
      storage_(std::move(storage)),
      adminSecret_(std::move(adminSecret)),
      // A quarter of the handler threads at most wait for pushes; the rest serve requests.
      pushes_(std::make_unique<PushHub>(std::max<size_t>(1, options_.threads / 4))) {}

// Destruction stops the server, so a server left serving on its start thread is joined rather than
// left running.
PlatformServer::~PlatformServer() {
  stop();
}

// A null `error` is redirected to a local string. The steps run in order (games, TLS, admin
// secret, storage, transport), and the first failure returns nullptr with its message.
std::unique_ptr<PlatformServer> PlatformServer::create(ServerOptions options, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (options.config.games.empty()) {
    *error = "the configuration names no game";
    return nullptr;
  }
  std::optional<TlsFiles> tls;
  if (options.https) {
    if (options.tlsDir.empty()) {
      *error = "HTTPS needs a TLS directory";
      return nullptr;
    }
    tls = ensureTlsMaterial(options.tlsDir, error);
    if (!tls) return nullptr;
  }
  // Admin requests must show a secret that only those who can read this file (or this process)
  // know: being a loopback peer is not enough, since any page a browser on this machine shows is
  // one.
  if (options.adminSecretFile.empty() && options.https) {
    options.adminSecretFile = options.tlsDir + "/admin-secret";
  }
  std::string adminSecret = randomHex(32);
  if (adminSecret.empty()) {
    *error = "cannot make the admin secret";
    return nullptr;
  }
  // With no file, the secret is still made but is known only inside this process.
  if (!options.adminSecretFile.empty() &&
      !writeFileAtomically(options.adminSecretFile, adminSecret, 0600, error)) {
    return nullptr;
  }
  auto storage = Storage::open(options.dbPath, error, options.config.storage, options.requestLog);
  if (!storage) return nullptr;

  // A peer that goes away while an answer is being written must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  HttpOptions http;
  if (tls) {
    http.certFile = tls->serverCert;
    http.keyFile = tls->serverKey;
  }
  http.maxBodyBytes = kMaxBodyBytes;
  http.headDeadline = options.headDeadline;
  http.requestDeadline = options.requestDeadline;
  http.bodyReadTimeout = options.bodyReadTimeout;
  http.maxConnections = options.maxConnections;
  http.deferSilentClients = options.deferSilentClients;
  // At least two worker threads; for example, threads = 1 gives 2.
  http.workerThreads = std::max<size_t>(options.threads, 2);
  if (options.requestLog) {
    // The path only: queries can carry tokens (coupon page, Graph profile). What the client sent
    // is escaped, so that it cannot make lines of its own or reach the terminal as controls.
    http.logger = [log = options.requestLog](const Request& req, const Response& res) {
      log(escapeForLog(req.method) + " " + escapeForLog(req.path) + " " +
          std::to_string(res.status));
    };
  }
  auto transport = HttpServer::create(std::move(http), error);
  if (!transport) return nullptr;
  // The transport's status is kept and only the code and message are chosen: a 431, for example,
  // goes out as kMalformedBody with status 431.
  transport->setErrorHandler([](const Request&, Response& res) {
    switch (res.status) {
      case 404:
        return sendError(res, kUnknownRequest, "no such request", 404);
      case 413:
        return sendError(res, kBodyTooLarge, "the body is too large", 413);
      case 414:
        return sendError(res, kUriTooLong, "the request address is too long", 414);
      case 400:
      case 415:
      case 431:
        return sendError(res, kMalformedBody, "malformed request", res.status);
      case 503:
        return sendError(res, kInternalError, "the server is stopping", 503);
      default:
        return sendError(res, kInternalError, "the server could not complete the request",
                         res.status);
    }
  });

  // The constructor is private, so create uses new; http_ is attached only after every step above
  // has succeeded.
  std::unique_ptr<PlatformServer> server(
      new PlatformServer(std::move(options), std::move(storage), std::move(adminSecret)));
  server->http_ = std::move(transport);
  return server;
}

bool PlatformServer::bind(std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  // context_ doubles as the bound flag, so a second bind fails without touching the transport.
  if (context_) {
    *error = "already bound";
    return false;
  }
  const std::string& host = options_.host;
  port_ = http_->bind(host, options_.port, error);
  if (port_ <= 0) {
    port_ = 0;
    return false;
  }
  std::string urlHost = host;
  if (host == "0.0.0.0" || host == "::" || host.empty()) {
    urlHost = "127.0.0.1";
  } else if (host.find(':') != std::string::npos) {
    urlHost = "[" + host + "]";
  }
  baseUrl_ = std::string(options_.https ? "https" : "http") + "://" + urlHost + ":" +
             std::to_string(port_);

  // Context keeps references to storage, faults, pushes and baseUrl_, so these members must
  // outlive every handler registered below.
  context_.reset(
      new Context{options_.config, *storage_, faults_, *pushes_, baseUrl_, port_, adminSecret_});
  registerApi(*http_, *context_);
  registerPages(*http_, *context_);
  registerAdmin(*http_, *context_);
  registerPushChannel(*http_, *context_);
  return true;
}

bool PlatformServer::run() {
  // Without a successful bind there are no routes and nothing to serve; otherwise true once the
  // transport's run returns after stop.
  if (!context_) return false;
  http_->run();
  return true;
}

bool PlatformServer::start(std::string* error) {
  if (!bind(error)) return false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void PlatformServer::stop() {
  // The push hub shuts first, so that handlers waiting for pushes can return, since the
  // transport's stop waits until every handled request is answered.
  pushes_->shutdown();
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string PlatformServer::caCertPath() const {
  // Plain HTTP has no local CA, so the path is empty.
  return options_.https ? options_.tlsDir + "/ca.pem" : std::string();
}

}  // namespace ridor::server
