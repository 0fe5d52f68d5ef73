// The server's stop: what it has taken on it answers, what it cannot answer it leaves undone.
#include <atomic>
#include <thread>

#include "test_server.h"

namespace ridor::server::testing {
namespace {

using nlohmann::json;

// What a client saw of one request.
struct Sent {
  std::string key;  // the login's device key, or the refresh token the renewal sent
  Answer answer;
};

// One client of the load: guest logins (each of a new device) or renewals of one session, over
// one kept connection or a new connection per request, until a request goes unanswered or is
// refused (the server is stopping).
struct LoadClient {
  bool logins = true;
  bool kept = true;
  std::string name;
  std::string refreshToken;  // renewals: the token the client holds, the last one answered
  std::vector<Sent> sent;
  std::atomic<int> answered{0};
  std::atomic<bool> finished{false};

  void run(const PlatformServer& server) {
    std::unique_ptr<httplib::Client> connection;
    for (int n = 0;; ++n) {
      if (!connection || !kept) {
        connection = std::make_unique<httplib::Client>(server.baseUrl());
        connection->set_ca_cert_path(server.caCertPath());
        connection->enable_server_certificate_verification(true);
        connection->set_keep_alive(kept);
        // A client that gave up would not know whether the server answers: it waits for the
        // server to answer or to close the connection.
        const auto limit = std::chrono::duration_cast<std::chrono::seconds>(testsupport::kWaitLimit);
        connection->set_connection_timeout(limit);
        connection->set_read_timeout(limit);
        connection->set_write_timeout(limit);
      }
      Sent request;
      json body;
      if (logins) {
        request.key = name + "-" + std::to_string(n);
        body = {{"idpKey", "1"}, {"gameKey", kGameKey}, {"deviceKey", request.key}};
      } else {
        request.key = refreshToken;
        body = {{"gameKey", kGameKey}, {"refreshToken", refreshToken}};
      }
      const char* path = logins ? "/v1.0/account/login" : "/v1.0/auth/refresh";
      request.answer = toAnswer(connection->Post(path, body.dump(), "application/json"));
      const bool done = request.answer.status == 200 && request.answer.code() == kSuccess;
      if (done && !logins) refreshToken = request.answer.text("refreshToken");
      sent.push_back(std::move(request));
      if (!done) {
        finished = true;
        return;
      }
      ++answered;
    }
  }
};

// Many stops of a server under a load of guest logins and token renewals, half of the clients on
// kept connections and half opening one per request. After each stop, what every client saw is
// compared with what the database holds: a login answered made its account and one not answered
// made none; a renewal not answered left the refresh token it sent working.
TEST(ServerStopTest, EveryRequestIsAnsweredOrLeftUndone) {
  // A request carried out and never answered came in a few stops in a hundred of this load:
  // sixty of them meet it almost surely. The sanitizer builds, several times slower, look for
  // races and memory faults on the same paths with fewer.
  constexpr int kStops = 60 / RIDOR_TEST_TIME_SCALE;
  constexpr int kClients = 24;
  TempDir dir;
  const std::string db = (dir.path() / "platform.db").string();
  for (int stop = 0; stop < kStops; ++stop) {
    SCOPED_TRACE("stop " + std::to_string(stop));
    ServerOptions options;
    options.config = sampleConfig();
    options.dbPath = db;
    options.tlsDir = (dir.path() / "tls").string();
    std::string error;
    auto server = PlatformServer::create(std::move(options), &error);
    ASSERT_TRUE(server) << error;
    ASSERT_TRUE(server->start(&error)) << error;

    std::vector<std::unique_ptr<LoadClient>> clients;
    for (int i = 0; i < kClients; ++i) {
      auto client = std::make_unique<LoadClient>();
      client->logins = i % 2 == 0;
      client->kept = i % 4 < 2;
      client->name = "stop" + std::to_string(stop) + "-client" + std::to_string(i);
      if (!client->logins) {
        auto account = server->storage().findOrCreateAccount(kGameKey, "1", client->name, "");
        ASSERT_TRUE(account.account);
        auto tokens = server->storage().createSession(account.account->id, Lifetimes{});
        ASSERT_TRUE(tokens);
        client->refreshToken = tokens->refreshToken;
      }
      clients.push_back(std::move(client));
    }
    std::vector<std::thread> threads;
    for (auto& client : clients) threads.emplace_back([&client, &server] { client->run(*server); });
    // The stop comes while every client is under way.
    const bool underWay = testsupport::pollUntil([&] {
      for (const auto& client : clients) {
        if (client->answered == 0 && !client->finished) return false;
      }
      return true;
    });
    server->stop();
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(underWay) << "the load did not get under way";
    // Gone with its handlers, so that the database is read as the stop left it.
    server.reset();

    auto storage = Storage::open(db, &error);
    ASSERT_TRUE(storage) << error;
    for (const auto& client : clients) {
      for (const Sent& request : client->sent) {
        const Answer& answer = request.answer;
        const bool done = answer.status == 200 && answer.code() == kSuccess;
        // Refused as the server stopped: nothing of it was done.
        if (answer.received && !done) {
          EXPECT_EQ(answer.status, 503) << answer.body;
          EXPECT_EQ(answer.code(), kInternalError) << answer.body;
        }
        if (client->logins) {
          auto account = storage->accountByIdentity(kGameKey, "1", request.key);
          if (done) {
            EXPECT_TRUE(account && account->userKey == answer.text("userKey"))
                << "login " << request.key << " was answered but its account is not stored";
          } else {
            EXPECT_FALSE(account) << "login " << request.key << " made an account but was "
                                  << (answer.received ? "refused" : "never answered");
          }
        }
      }
      if (!client->logins) {
        // The token last answered renews: a renewal that was not answered changed nothing.
        EXPECT_TRUE(storage->refreshSession(kGameKey, client->refreshToken, Lifetimes{}).session)
            << client->name << ": the refresh token it holds no longer renews; its last renewal "
            << (client->sent.back().answer.received ? "was refused" : "was never answered");
      }
    }
  }
}

}  // namespace
}  // namespace ridor::server::testing
