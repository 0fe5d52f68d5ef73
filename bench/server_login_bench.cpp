// Guest logins per second against the platform server on loopback, over HTTPS with the
// certificate verified, as the SDK and its load-test harness send them.
//
//   build/bin/ridor-bench-server-login [--benchmark_filter=...]
//
// The server is the program, started on a free port with a fresh database (bench_server.h).
// Counters: "logins/s" over all client threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <iostream>
#include <string>

#include "bench_server.h"

namespace {

using ridor::bench::BenchServer;
using ridor::bench::loginBody;

BenchServer* server = nullptr;
std::atomic<int> deviceCounter{0};

// One login; false (and the benchmark marked failed) unless the server answered code 0.
bool login(benchmark::State& state, httplib::Client& client, const std::string& body) {
  auto result = client.Post("/v1.0/account/login", body, "application/json");
  if (!result || result->status != 200 || result->body.find("\"code\":0") == std::string::npos) {
    state.SkipWithError("a login failed");
    return false;
  }
  return true;
}

void countLogins(benchmark::State& state) {
  state.counters["logins/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The harness's case: the same device logs in again and again (one account, new tokens).
void BM_GuestLoginSameDevice(benchmark::State& state) {
  auto client = server->client(true);
  std::string body = loginBody("bench-device-" + std::to_string(state.thread_index()));
  for (auto _ : state) {
    if (!login(state, *client, body)) break;
  }
  countLogins(state);
}

// First logins: every login creates an account.
void BM_GuestLoginNewDevice(benchmark::State& state) {
  auto client = server->client(true);
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = loginBody("bench-new-" + std::to_string(deviceCounter++));
    state.ResumeTiming();
    if (!login(state, *client, body)) break;
  }
  countLogins(state);
}

// A new TLS connection for every login.
void BM_GuestLoginNewConnection(benchmark::State& state) {
  std::string body = loginBody("bench-conn-" + std::to_string(state.thread_index()));
  for (auto _ : state) {
    auto client = server->client(false);
    if (!login(state, *client, body)) break;
  }
  countLogins(state);
}

BENCHMARK(BM_GuestLoginSameDevice)->UseRealTime()->Threads(1)->Threads(4)->Threads(8);
BENCHMARK(BM_GuestLoginNewDevice)->UseRealTime()->Threads(1)->Threads(8);
BENCHMARK(BM_GuestLoginNewConnection)->UseRealTime()->Threads(1)->Threads(8);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::string error;
  auto started = BenchServer::start({}, &error);
  if (!started) {
    std::cerr << "cannot start the platform server: " << error << "\n";
    return 1;
  }
  server = started.get();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
