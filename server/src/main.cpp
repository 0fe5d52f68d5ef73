// ridor-platform-server: the local platform server as a program.
//
//   ridor-platform-server --config server/sample-config.json --db run/platform.db
//       --tls-dir run/tls [--host 127.0.0.1] [--port 8443]
//   ridor-platform-server --config ... --db ... --http --admin-secret FILE --port 0
//
// When ready it prints one line, "listening on <base address>", and serves until SIGINT or
// SIGTERM, then shuts down and exits 0.
#include <pthread.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "platform_server.h"

int main(int argc, char** argv) {
  using namespace ridor::server;

  CLI::App app{"RIDOR local platform server"};
  std::string configPath;
  ServerOptions options;
  bool http = false;
  app.add_option("--config", configPath, "configuration file (JSON)")->required();
  app.add_option("--db", options.dbPath, "SQLite database file, or :memory:")->required();
  auto* tlsOption = app.add_option("--tls-dir", options.tlsDir,
                                   "directory of the local CA and server certificate (made once)");
  auto* httpOption = app.add_flag("--http", http, "serve plain HTTP instead of HTTPS");
  tlsOption->excludes(httpOption);
  app.add_option("--admin-secret", options.adminSecretFile,
                 "file the admin secret is written to (default: DIR/admin-secret of --tls-dir)");
  app.add_option("--host", options.host, "address to listen on")->capture_default_str();
  options.port = 8443;
  app.add_option("--port", options.port, "port to listen on; 0 picks a free one")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  app.add_option("--max-connections", options.maxConnections,
                 "open connections at most; by default below the open-file limit")
      ->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  if (!http && options.tlsDir.empty()) {
    std::cerr << "ridor-platform-server: give --tls-dir DIR for HTTPS, or --http\n";
    return 2;
  }
  if (http && options.adminSecretFile.empty()) {
    std::cerr << "ridor-platform-server: give --admin-secret FILE with --http\n";
    return 2;
  }
  options.https = !http;

  ConfigResult config = loadConfig(configPath);
  if (!config.config) {
    std::cerr << "ridor-platform-server: " << config.error << "\n";
    return 1;
  }
  options.config = std::move(*config.config);
  // Connections are bounded by the server's own cap, set below this limit, not by a low soft
  // limit that the shell happened to give.
  raiseOpenFileLimit();
  options.requestLog = [](const std::string& line) {
    std::fprintf(stderr, "[server] %s\n", line.c_str());
  };

  // SIGINT and SIGTERM are taken by one thread with sigwait; every other thread (the server's
  // included, which inherit the mask) leaves them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::string error;
  auto server = PlatformServer::create(std::move(options), &error);
  if (!server || !server->bind(&error)) {
    std::cerr << "ridor-platform-server: " << error << "\n";
    return 1;
  }

  std::atomic<bool> signalled{false};
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    signalled = true;
    server->stop();
  });

  std::cout << "listening on " << server->baseUrl() << std::endl;
  bool ok = server->run();
  if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  if (!ok) {
    std::cerr << "ridor-platform-server: the server stopped unexpectedly\n";
    return 1;
  }
  std::cerr << "[server] shut down\n";
  return 0;
}
