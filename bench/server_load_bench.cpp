// Guest logins per second against the platform server on loopback (HTTPS, certificate verified)
// from 8 clients, over kept connections and with a new connection per login, each on a quiet
// server, then while 256 slow clients hold connections open by sending request heads a line at a
// time, then while 1100 TCP connections that send nothing are held open (each opened again as
// soon as the server closes it). Prints the figures and, per connection mode, the ratio of each
// figure under attack to the quiet one.
//
//   build/bin/ridor-bench-server-load [--seconds N] [--open-file-limit N]
//
// N seconds per run (3 by default). The server is the program, started on a free port with a
// fresh database (bench_server.h), with its open-file limit (soft and hard) set to 1024 by
// default, a common limit: more idle connections than it allows. 0 leaves the limit as it is.
#include <sys/resource.h>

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
using ridor::server::testing::IdleClients;
using ridor::server::testing::SlowClients;

constexpr int kClients = 8;
constexpr int kSlowClients = 256;
constexpr int kIdleClients = 1100;

struct Run {
  double loginsPerSecond = 0;
  int failures = 0;
};

// kClients threads log in for `seconds`; each login must answer code 0.
Run measure(const BenchServer& server, bool keepAlive, double seconds) {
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
        if (!keepAlive) client = server.client(false);
        auto result = client->Post("/v1.0/account/login", body, "application/json");
        if (result && result->status == 200 &&
            result->body.find("\"code\":0") != std::string::npos) {
          ++logins;
        } else {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return {double(logins) / elapsed, failures};
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  BenchServer::Options options;
  options.openFileLimit = 1024;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--open-file-limit") == 0 && i + 1 < argc) {
      options.openFileLimit = std::atol(argv[++i]);
    } else {
      std::cerr << "usage: " << argv[0] << " [--seconds N] [--open-file-limit N]\n";
      return 2;
    }
  }
  if (seconds <= 0 || seconds > 60) {
    std::cerr << "--seconds: from 0 to 60\n";
    return 2;
  }

  // The attackers' connections are this process's descriptors.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  std::string error;
  auto server = BenchServer::start(options, &error);
  if (!server) {
    std::cerr << "cannot start the platform server: " << error << "\n";
    return 1;
  }

  int failures = 0;
  Run quiet[2], slowed[2], idled[2];
  for (bool keep : {true, false}) quiet[keep] = measure(*server, keep, seconds);
  {
    SlowClients slow(server->port(), kSlowClients);
    // A line a second on each: the server cuts heads off at their deadline and the attacker
    // opens new connections, so about kSlowClients stay open throughout.
    slow.dripEvery(std::chrono::milliseconds(1000));
    std::printf("slow clients connected: %d of %d\n", slow.opened(), kSlowClients);
    for (bool keep : {true, false}) slowed[keep] = measure(*server, keep, seconds);
  }
  {
    IdleClients idle(server->port(), kIdleClients);
    idle.reopenWhenClosed();
    std::printf("idle connections opened: %d of %d\n", idle.opened(), kIdleClients);
    for (bool keep : {true, false}) idled[keep] = measure(*server, keep, seconds);
    std::printf("idle connections opened again after the server closed them: %ld\n",
                idle.reopened());
  }
  std::printf("server open-file limit: %s\n", options.openFileLimit > 0
                                                  ? std::to_string(options.openFileLimit).c_str()
                                                  : "as this process's");
  std::printf("%-24s %8s %10s %6s %10s %6s\n", "guest logins/s, 8 clients", "quiet", "256 slow",
              "ratio", "1100 idle", "ratio");
  for (bool keep : {true, false}) {
    std::printf(
        "%-24s %8.0f %10.0f %6.2f %10.0f %6.2f\n",
        keep ? "kept connections" : "new connection each", quiet[keep].loginsPerSecond,
        slowed[keep].loginsPerSecond, slowed[keep].loginsPerSecond / quiet[keep].loginsPerSecond,
        idled[keep].loginsPerSecond, idled[keep].loginsPerSecond / quiet[keep].loginsPerSecond);
    failures += quiet[keep].failures + slowed[keep].failures + idled[keep].failures;
  }
  if (failures) std::printf("failed logins: %d\n", failures);
  return failures ? 1 : 0;
}
