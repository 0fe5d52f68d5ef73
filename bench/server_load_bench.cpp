// Guest logins per second against the platform server on loopback (HTTPS,
// certificate verified) from 8 clients, over kept connections and with a new
// connection per login, each first on a quiet server and then while 256 slow
// clients hold connections open by sending request heads a line at a time.
// Prints the four figures and, per connection mode, the ratio of the figure
// under slow clients to the quiet one.
//
//   build/bin/ridor-bench-server-load [--seconds N]    (N per run, 3 by
//   default)
//
// The server is the program, started on a free port with a fresh database
// (bench_server.h).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "slow_clients.h"

namespace {

using ridor::bench::BenchServer;
using ridor::bench::loginBody;
using ridor::server::testing::SlowClients;

constexpr int kClients = 8;
constexpr int kSlowClients = 256;

struct Run {
  double loginsPerSecond = 0;
  int failures = 0;
};

// kClients threads log in for `seconds`; each login must answer code 0.
Run measure(const BenchServer &server, bool keepAlive, double seconds) {
  std::atomic<long> logins{0};
  std::atomic<int> failures{0};
  auto started = std::chrono::steady_clock::now();
  auto until = started + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      std::string body = loginBody("bench-load-" + std::to_string(t));
      auto client = server.client(keepAlive);
      while (std::chrono::steady_clock::now() < until) {
        if (!keepAlive)
          client = server.client(false);
        auto result =
            client->Post("/v1.0/account/login", body, "application/json");
        if (result && result->status == 200 &&
            result->body.find("\"code\":0") != std::string::npos) {
          ++logins;
        } else {
          ++failures;
        }
      }
    });
  }
  for (auto &thread : threads)
    thread.join();
  double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count();
  return {double(logins) / elapsed, failures};
}

} // namespace

int main(int argc, char **argv) {
  double seconds = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::cerr << "usage: " << argv[0] << " [--seconds N]\n";
      return 2;
    }
  }
  if (seconds <= 0 || seconds > 60) {
    std::cerr << "--seconds: from 0 to 60\n";
    return 2;
  }

  std::string error;
  auto server = BenchServer::start({}, &error);
  if (!server) {
    std::cerr << "cannot start the platform server: " << error << "\n";
    return 1;
  }

  int failures = 0;
  Run quiet[2], loaded[2];
  for (bool keep : {true, false})
    quiet[keep] = measure(*server, keep, seconds);
  {
    SlowClients slow(server->port(), kSlowClients);
    // A line a second on each: the server cuts heads off at their deadline and
    // the attacker opens new connections, so about kSlowClients stay open
    // throughout.
    slow.dripEvery(std::chrono::milliseconds(1000));
    std::printf("slow clients connected: %d of %d\n", slow.opened(),
                kSlowClients);
    for (bool keep : {true, false})
      loaded[keep] = measure(*server, keep, seconds);
  }
  std::printf("%-28s %14s %22s %8s\n", "guest logins/s, 8 clients", "quiet",
              "256 slow clients", "ratio");
  for (bool keep : {true, false}) {
    std::printf("%-28s %14.0f %22.0f %8.2f\n",
                keep ? "kept connections" : "new connection each",
                quiet[keep].loginsPerSecond, loaded[keep].loginsPerSecond,
                loaded[keep].loginsPerSecond / quiet[keep].loginsPerSecond);
    failures += quiet[keep].failures + loaded[keep].failures;
  }
  if (failures)
    std::printf("failed logins: %d\n", failures);
  return failures ? 1 : 0;
}
