// Guest logins per second against the platform server on loopback, over HTTPS with the
// certificate verified, as the SDK and its load-test harness send them.
//
//   build/bin/ridor-bench-server-login [--benchmark_filter=...]
//
// The server runs in this process on a free port with a fresh database file in a temporary
// directory. Counters: "logins/s" over all client threads.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform_server.h"

namespace {

using ridor::server::PlatformServer;

constexpr const char* kGameKey = "C1F8294BE3A0C57F82D14E9B6A0F3C28";

PlatformServer* server = nullptr;
std::atomic<int> deviceCounter{0};

std::string loginBody(const std::string& deviceKey) {
  nlohmann::json body = {{"idpKey", "1"},       {"gameKey", kGameKey}, {"deviceKey", deviceKey},
                         {"carrier", "wifi"},   {"countryCode", "kr"}, {"utc", "9.00"},
                         {"language", "ko_kr"}, {"market", "1"},       {"model", "iPhone15,2"},
                         {"os", "1"},           {"osVersion", "17.0"}, {"sdkVersion", "0.9.1"}};
  return body.dump(2);
}

std::unique_ptr<httplib::Client> makeClient(bool keepAlive) {
  auto client = std::make_unique<httplib::Client>(server->baseUrl());
  client->set_ca_cert_path(server->caCertPath());
  client->enable_server_certificate_verification(true);
  client->set_keep_alive(keepAlive);
  client->set_tcp_nodelay(true);  // as libcurl, the SDK's transport, does by default
  client->set_read_timeout(10);
  return client;
}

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
  auto client = makeClient(true);
  std::string body = loginBody("bench-device-" + std::to_string(state.thread_index()));
  for (auto _ : state) {
    if (!login(state, *client, body)) break;
  }
  countLogins(state);
}

// First logins: every login creates an account.
void BM_GuestLoginNewDevice(benchmark::State& state) {
  auto client = makeClient(true);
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
    auto client = makeClient(false);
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

  std::string pattern =
      (std::filesystem::temp_directory_path() / "ridor-bench-server-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::cerr << "cannot make a temporary directory\n";
    return 1;
  }
  const std::filesystem::path dir = pattern;

  ridor::server::ServerOptions options;
  ridor::server::Game game;
  game.gameKey = kGameKey;
  options.config.games.push_back(game);
  options.config.receiptKey = "bench-receipt-key";
  options.dbPath = (dir / "platform.db").string();
  options.tlsDir = (dir / "tls").string();
  std::string error;
  auto created = PlatformServer::create(std::move(options), &error);
  if (!created || !created->start(&error)) {
    std::cerr << "cannot start the platform server: " << error << "\n";
    return 1;
  }
  server = created.get();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  created->stop();
  created.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
