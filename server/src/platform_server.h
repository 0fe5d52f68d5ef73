// The local platform server: the JSON requests of the SDK under "/v1.0", the server-information
// file, the SDK's web pages, a Graph-style profile endpoint and a loopback-only admin interface,
// over HTTPS (or plain HTTP when asked), with SQLite storage.
//
// Usage: create(), then either start() (serves on a thread of its own; tests, benchmarks) or
// bind() and run() (serves on the calling thread; the program). stop() may be called from any
// thread and ends both.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "http_server.h"
#include "server_config.h"
#include "server_faults.h"
#include "server_push.h"
#include "server_storage.h"

namespace ridor::server {

// Largest request body accepted; larger ones are answered 413 with code 1004.
constexpr size_t kMaxBodyBytes = 256 * 1024;

// The request header that carries the admin secret.
inline constexpr const char* kAdminSecretHeader = "x-admin-secret";

struct ServerOptions {
  Config config;
  std::string dbPath = ":memory:";
  std::string host = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  bool https = true;
  std::string tlsDir;  // required with https
  // Where the admin secret, made anew at every start, is written (mode 0600). Empty: beside the
  // TLS material (`tlsDir`/admin-secret) with https; over plain HTTP, then, only this process
  // knows it (adminSecret()).
  std::string adminSecretFile;
  // Threads that run request handlers; connections are served by a few I/O threads besides.
  size_t threads = 64;
  // A connection must complete each request head within this time (also the longest idle time
  // of a kept connection), and the whole request within requestDeadline, both counted from its
  // start (TLS handshake included) or from the answer before; a body may pause at most
  // bodyReadTimeout between reads. See HttpOptions.
  std::chrono::milliseconds headDeadline{10'000};
  std::chrono::milliseconds requestDeadline{30'000};
  std::chrono::milliseconds bodyReadTimeout{10'000};
  // Open connections at most; 0: below the process's open-file limit (see HttpOptions).
  size_t maxConnections = 0;
  // New connections are handed over once their client has sent something (see HttpOptions).
  bool deferSilentClients = true;
  // Receives one line per request (method, path without query, status) and one per storage
  // failure ("storage: ..."); none when empty.
  std::function<void(const std::string&)> requestLog;
};

struct Context;

class PlatformServer {
 public:
  // Opens the storage and prepares the TLS material; empty with `error` set on failure.
  static std::unique_ptr<PlatformServer> create(ServerOptions options, std::string* error);
  ~PlatformServer();
  PlatformServer(const PlatformServer&) = delete;
  PlatformServer& operator=(const PlatformServer&) = delete;

  // Binds the listening socket. After it, port() and baseUrl() are known.
  bool bind(std::string* error);
  // Serves until stop(). Returns false when serving could not start.
  bool run();
  // bind() and run() on a thread of the server's own.
  bool start(std::string* error);
  void stop();

  int port() const { return port_; }
  // Scheme, host and port, e.g. https://127.0.0.1:8443.
  const std::string& baseUrl() const { return baseUrl_; }
  // The CA certificate clients should trust (empty over plain HTTP).
  std::string caCertPath() const;

  // What admin requests must carry in the kAdminSecretHeader header.
  const std::string& adminSecret() const { return adminSecret_; }
  // The file it was written to (empty when none).
  const std::string& adminSecretFile() const { return options_.adminSecretFile; }

  Storage& storage() { return *storage_; }
  FaultInjector& faults() { return faults_; }
  PushHub& pushes() { return *pushes_; }
  const Config& config() const { return options_.config; }

 private:
  PlatformServer(ServerOptions options, std::unique_ptr<Storage> storage, std::string adminSecret);
  void registerRoutes();

  ServerOptions options_;
  std::unique_ptr<Storage> storage_;
  std::string adminSecret_;
  FaultInjector faults_;
  std::unique_ptr<PushHub> pushes_;
  std::unique_ptr<Context> context_;
  // Declared after what its handlers use, so that it is gone before them.
  std::unique_ptr<HttpServer> http_;
  std::thread thread_;
  int port_ = 0;
  std::string baseUrl_;
};

}  // namespace ridor::server
