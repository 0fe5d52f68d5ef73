#include "platform_server.h"

#include <openssl/ssl.h>

#include <chrono>
#include <csignal>

#include "server_handlers.h"
#include "server_tls.h"
#include "server_util.h"

namespace ridor::server {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

void sendJson(Response& res, const json& body, int status) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void sendError(Response& res, ResultCode code, const std::string& message, int status) {
  sendJson(res, {{"code", code}, {"message", message}}, status);
}

std::optional<json> objectBody(const Request& req, Response& res) {
  auto body = parseJsonObject(req.body);
  if (!body) sendError(res, kMalformedBody, "the body must be a JSON object", 400);
  return body;
}

const std::string* requiredText(const json& body, const char* key, Response& res) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    sendError(res, kBadField, std::string("\"") + key + "\" must be a non-empty text", 400);
    return nullptr;
  }
  return &it->get_ref<const std::string&>();
}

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

std::optional<Account> requireAccount(Context& context, const Request& req, Response& res) {
  auto account = context.storage.accountForAccessToken(req.get_header_value("x-user-token"));
  if (!account) sendError(res, kInvalidAccessToken, "invalid access token");
  return account;
}

Handler withFaults(Context& context, Handler handler) {
  return [&context, handler = std::move(handler)](const Request& req, Response& res) {
    if (auto fault = context.faults.take(req.path)) {
      switch (fault->kind) {
        case FaultKind::kDelay:
          context.faults.sleepFor(fault->delayMs);
          break;
        case FaultKind::kDrop:
          // Announce a body and fail to produce it: the library closes the connection after
          // the headers, so the client never gets a complete answer.
          res.set_content_provider(64, "application/json",
                                   [](size_t, size_t, httplib::DataSink&) { return false; });
          return;
        case FaultKind::kHttp500:
          return sendError(res, kInternalError, "injected fault", 500);
        case FaultKind::kNotJson:
          res.set_content("<html><body>Service unavailable</body></html>\n", "text/html");
          return;
      }
    }
    handler(req, res);
  };
}

Handler faultable(Context& context, Action action) {
  return withFaults(context, [&context, action](const Request& req, Response& res) {
    action(context, req, res);
  });
}

PlatformServer::PlatformServer(ServerOptions options, std::unique_ptr<Storage> storage)
    : options_(std::move(options)), storage_(std::move(storage)) {}

PlatformServer::~PlatformServer() {
  stop();
}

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
  auto storage = Storage::open(options.dbPath, error);
  if (!storage) return nullptr;

  // A peer that goes away while an answer is being written must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<PlatformServer> server(
      new PlatformServer(std::move(options), std::move(storage)));
  if (tls) {
    server->http_ = std::make_unique<httplib::SSLServer>([tls](SSL_CTX& ctx) {
      SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
      SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
      return SSL_CTX_use_certificate_chain_file(&ctx, tls->serverCert.c_str()) == 1 &&
             SSL_CTX_use_PrivateKey_file(&ctx, tls->serverKey.c_str(), SSL_FILETYPE_PEM) == 1 &&
             SSL_CTX_check_private_key(&ctx) == 1;
    });
  } else {
    server->http_ = std::make_unique<httplib::Server>();
  }
  if (!server->http_->is_valid()) {
    *error = "cannot set up TLS with the material in " + server->options_.tlsDir;
    return nullptr;
  }

  httplib::Server& http = *server->http_;
  size_t threads = std::max<size_t>(server->options_.threads, 2);
  http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  http.set_payload_max_length(kMaxBodyBytes);
  http.set_keep_alive_timeout(2);
  // Answers go out at once; small writes are not held back waiting for acknowledgements.
  http.set_tcp_nodelay(true);
  http.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    switch (res.status) {
      case 404:
        sendError(res, kUnknownRequest, "no such request", 404);
        break;
      case 413:
        sendError(res, kBodyTooLarge, "the body is too large", 413);
        break;
      case 400:
        sendError(res, kMalformedBody, "malformed request", 400);
        break;
      default:
        sendError(res, kInternalError, "the server could not complete the request", res.status);
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  http.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    sendError(res, kInternalError, "the server could not complete the request", 500);
  });
  if (server->options_.requestLog) {
    // The path only: queries can carry tokens (coupon page, Graph profile).
    http.set_logger([log = server->options_.requestLog](const Request& req, const Response& res) {
      log(req.method + " " + req.path + " " + std::to_string(res.status));
    });
  }
  return server;
}

bool PlatformServer::bind(std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (context_) {
    *error = "already bound";
    return false;
  }
  const std::string& host = options_.host;
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port(host);
  } else {
    port_ = http_->bind_to_port(host, options_.port) ? options_.port : -1;
  }
  if (port_ <= 0) {
    *error = "cannot listen on " + host + " port " + std::to_string(options_.port);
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

  context_.reset(new Context{options_.config, *storage_, faults_, baseUrl_, port_});
  registerApi(*http_, *context_);
  registerPages(*http_, *context_);
  registerAdmin(*http_, *context_);
  return true;
}

bool PlatformServer::run() {
  runEntered_ = true;
  bool ok = true;
  if (!stopRequested_) ok = http_->listen_after_bind();
  runFinished_ = true;
  return ok || stopRequested_;
}

bool PlatformServer::start(std::string* error) {
  if (!bind(error)) return false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void PlatformServer::stop() {
  stopRequested_ = true;
  faults_.shutdown();
  if (http_) {
    // The library ignores stop() until its listening loop runs, so a run() that has begun
    // is waited for until it listens (or returns).
    while (runEntered_ && !runFinished_ && !http_->is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    http_->stop();
  }
  if (thread_.joinable()) thread_.join();
}

std::string PlatformServer::caCertPath() const {
  return options_.https ? options_.tlsDir + "/ca.pem" : std::string();
}

}  // namespace ridor::server
