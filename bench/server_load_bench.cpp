// Guest logins per second against the platform server on loopback (HTTPS, certificate verified)
// from 8 clients, over kept connections and with a new connection per login, while neighbours
// hold connections to it: 256 slow clients sending request heads a line at a time; 1100 TCP
// connections that send nothing; 1100 TLS connections silent after the handshake; 1100 kept idle
// after one request; 1100 sending a body of 100000 bytes a byte every 5 s; 1100 asking for many
// answers at once and taking them 1 KiB every 5 s. All but the slow heads are opened again as
// soon as the server closes them. A last row has 1100 more clients log in over kept connections,
// all at once and then every 3 s each, more of them than the server has places: their failed
// logins count with the row's.
//
// Two servers run side by side, started alike: the neighbours hold connections to one of them,
// and 8 more clients log in to the other, quiet one at the same time, so that both figures of a
// row see the same load of the machine. Prints per row both figures and the ratio of the
// attacked to the quiet one, and the failed logins; the first row, with no neighbours, shows how
// far the two servers differ by themselves.
//
//   build/bin/ridor-bench-server-load [--seconds N] [--open-file-limit N]
//
// N seconds per run (3 by default). The servers are the program, each started on a free port
// with a fresh database (bench_server.h), with its open-file limit (soft and hard) set to 1024 by
// default, a common limit: more connections than it allows. 0 leaves the limit as it is.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "slow_clients.h"

namespace {

using ridor::bench::BenchServer;
using ridor::bench::loginBody;
using ridor::server::testing::HoldingClients;
using ridor::server::testing::IdleClients;
using ridor::server::testing::SlowClients;

constexpr int kClients = 8;
constexpr int kSlowClients = 256;
constexpr int kHolders = 1100;
constexpr int kKeptLoginClients = 1100;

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

struct Row {
  std::string name;
  Run quiet[2];              // by keep-alive
  Run attacked[2];           // by keep-alive
  int neighboursFailed = 0;  // logins of neighbours that log in too
};

// Clients that each log in over a kept connection on a thread of their own, all at once and then
// every 3 s, as apps between their requests, until destruction; each login must answer code 0.
class KeptLogins {
 public:
  KeptLogins(const BenchServer& server, int count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, &server, i] { run(server, i); });
  }
  ~KeptLogins() { finish(); }
  // Ends them once their logins under way are answered.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }
  KeptLogins(const KeptLogins&) = delete;
  KeptLogins& operator=(const KeptLogins&) = delete;

  long logins() const { return logins_; }
  long resent() const { return resent_; }
  int failures() const { return failures_; }

 private:
  void run(const BenchServer& server, int index) {
    const std::string body = loginBody("bench-kept-" + std::to_string(index));
    auto client = server.client(true);
    std::unique_lock lock(mutex_);
    do {
      lock.unlock();
      auto result = client->Post("/v1.0/account/login", body, "application/json");
      // A kept connection the server closed for another just as the request went out (it had
      // stalled between logins) ends without an answer: the request is sent once more on a new
      // connection, as libcurl, the SDK's transport, does.
      if (!result &&
          (result.error() == httplib::Error::Read || result.error() == httplib::Error::Write)) {
        ++resent_;
        result = client->Post("/v1.0/account/login", body, "application/json");
      }
      if (result && result->status == 200 && result->body.find("\"code\":0") != std::string::npos) {
        ++logins_;
      } else {
        ++failures_;
      }
      lock.lock();
    } while (!wake_.wait_for(lock, std::chrono::seconds(3), [this] { return stopping_; }));
  }

  std::atomic<long> logins_{0};
  std::atomic<long> resent_{0};
  std::atomic<int> failures_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Both servers measured at once, over kept connections, then with a new connection per login.
Row measureSideBySide(const std::string& name, const BenchServer& quiet,
                      const BenchServer& attacked, double seconds) {
  Row row{name, {}, {}};
  for (bool keep : {true, false}) {
    std::thread beside([&] { row.quiet[keep] = measure(quiet, keep, seconds); });
    row.attacked[keep] = measure(attacked, keep, seconds);
    beside.join();
  }
  return row;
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
  std::unique_ptr<BenchServer> quiet, attacked;
  if (!(quiet = BenchServer::start(options, &error)) ||
      !(attacked = BenchServer::start(options, &error))) {
    std::cerr << "cannot start the platform server: " << error << "\n";
    return 1;
  }

  std::vector<Row> rows;
  rows.push_back(measureSideBySide("none", *quiet, *attacked, seconds));
  {
    SlowClients slow(attacked->port(), kSlowClients);
    // A line a second on each: the server cuts heads off at their deadline and the attacker
    // opens new connections, so about kSlowClients stay open throughout.
    slow.dripEvery(std::chrono::milliseconds(1000));
    std::printf("slow heads connected: %d of %d\n", slow.opened(), kSlowClients);
    rows.push_back(measureSideBySide(std::to_string(kSlowClients) + " slow heads", *quiet,
                                     *attacked, seconds));
  }
  {
    IdleClients idle(attacked->port(), kHolders);
    idle.reopenWhenClosed();
    std::printf("silent TCP connections opened: %d of %d\n", idle.opened(), kHolders);
    rows.push_back(
        measureSideBySide(std::to_string(kHolders) + " silent TCP", *quiet, *attacked, seconds));
    std::printf("silent TCP connections opened again after the server closed them: %ld\n",
                idle.reopened());
  }
  const struct {
    const char* name;
    HoldingClients::Kind kind;
  } holderKinds[] = {
      {"silent after TLS", HoldingClients::Kind::kSilentAfterHandshake},
      {"idle after a request", HoldingClients::Kind::kIdleAfterRequest},
      {"slow bodies", HoldingClients::Kind::kSlowBody},
      {"slow readers", HoldingClients::Kind::kSlowReader},
  };
  for (const auto& kind : holderKinds) {
    const std::string name = std::to_string(kHolders) + " " + kind.name;
    HoldingClients holders(attacked->port(), kHolders, kind.kind);
    if (!holders.waitUntilAllTried(std::chrono::minutes(5))) {
      std::cerr << name << ": the connections could not all be tried\n";
      return 1;
    }
    std::printf("%s: %d connections open\n", name.c_str(), holders.open());
    long closedBefore = holders.closedByServer();
    rows.push_back(measureSideBySide(name, *quiet, *attacked, seconds));
    std::printf("%s: %d open, %ld closed by the server while measuring\n", name.c_str(),
                holders.open(), holders.closedByServer() - closedBefore);
  }

  {
    const std::string name = std::to_string(kKeptLoginClients) + " kept logins";
    KeptLogins kept(*attacked, kKeptLoginClients);
    rows.push_back(measureSideBySide(name, *quiet, *attacked, seconds));
    kept.finish();
    rows.back().neighboursFailed = kept.failures();
    std::printf("%s: %ld logins, %d failed, %ld sent again on a new connection\n", name.c_str(),
                kept.logins(), kept.failures(), kept.resent());
  }

  std::printf("servers' open-file limit: %s\n", options.openFileLimit > 0
                                                    ? std::to_string(options.openFileLimit).c_str()
                                                    : "as this process's");
  std::printf("guest logins/s, 8 clients each   %-22s %-22s %s\n", "kept connections",
              "new connection each", "failed");
  std::printf("%-32s %7s %8s %5s %7s %8s %5s %6s\n", "neighbours of the attacked", "quiet",
              "attacked", "ratio", "quiet", "attacked", "ratio", "");
  int failures = 0;
  for (const auto& row : rows) {
    int failed = 0;
    std::printf("%-32s", row.name.c_str());
    for (bool keep : {true, false}) {
      std::printf(" %7.0f %8.0f %5.2f", row.quiet[keep].loginsPerSecond,
                  row.attacked[keep].loginsPerSecond,
                  row.attacked[keep].loginsPerSecond / row.quiet[keep].loginsPerSecond);
      failed += row.quiet[keep].failures + row.attacked[keep].failures;
    }
    failed += row.neighboursFailed;
    std::printf(" %6d\n", failed);
    failures += failed;
  }
  const bool alive = quiet->alive() && attacked->alive();
  std::printf("both servers still running: %s\n", alive ? "yes" : "no");
  return failures || !alive ? 1 : 0;
}
