// Bad input, concurrency, plain HTTP and persistence.
#include <mutex>
#include <set>
#include <thread>

#include "receipt.h"
#include "test_server.h"

namespace ridor::server::testing {
namespace {

using nlohmann::json;

class ServerRobustnessTest : public ServerTest {};

// Every malformed login must still get a JSON object carrying a code and a string message.
// Afterwards the same device must map to the same user and its old token must still work.
TEST_F(ServerRobustnessTest, MalformedRequestsGetAJsonErrorAndChangeNothing) {
  Session before = guestLogin("device-R");
  // Builds a valid guest login body for "device-R" and lets `change` break a single field.
  auto with = [this](std::function<void(json&)> change) {
    json body = loginBody("device-R");
    change(body);
    return body.dump();
  };
  // An object whose "a" value is nested 100000 arrays deep.
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const struct {
    const char* name;
    std::string body;
    int code;
  } cases[] = {
      {"empty body", "", kMalformedBody},
      {"not JSON", "gameKey=1", kMalformedBody},
      {"cut short", "{\"gameKey\":", kMalformedBody},
      {"a list", "[1,2]", kMalformedBody},
      {"a text", "\"login\"", kMalformedBody},
      {"null", "null", kMalformedBody},
      {"nested very deep", deep, kMalformedBody},
      {"invalid UTF-8", "{\"gameKey\":\"\xff\xfe\"}", kMalformedBody},
      {"no game key", with([](json& b) { b.erase("gameKey"); }), kBadField},
      {"game key a number", with([](json& b) { b["gameKey"] = 5; }), kBadField},
      {"unknown game", with([](json& b) { b["gameKey"] = "NOPE"; }), kUnknownGame},
      {"no provider", with([](json& b) { b.erase("idpKey"); }), kBadField},
      {"unknown provider", with([](json& b) { b["idpKey"] = "9"; }), kUnknownProvider},
      {"guest without device", with([](json& b) { b.erase("deviceKey"); }), kBadField},
      {"device key a number", with([](json& b) { b["deviceKey"] = 12; }), kBadField},
      {"social without user ID", with([](json& b) { b["idpKey"] = "3"; }), kBadField},
      {"e-mail a list", with([](json& b) { b["idpEmail"] = json::array({"a"}); }), kBadField},
      {"utc null", with([](json& b) { b["utc"] = nullptr; }), kBadField},
  };
  // postRaw sends the body bytes as given, so invalid JSON and invalid UTF-8 reach the server
  // unchanged.
  for (const auto& c : cases) {
    Answer answer = postRaw("/v1.0/account/login", c.body);
    EXPECT_TRUE(answer.json.is_object()) << c.name;
    EXPECT_EQ(answer.code(), c.code) << c.name << ": " << answer.body;
    EXPECT_TRUE(answer.json["message"].is_string()) << c.name;
  }
  // Values that only look dangerous are data like any other.
  Answer odd = post("/v1.0/account/login", loginBody("'); DROP TABLE accounts; --"));
  // The SQL-like device key logs in like any other device.
  EXPECT_EQ(odd.code(), 0);

  // Same userKey and a still-valid earlier token show that none of the refused requests changed
  // any state.
  Session after = guestLogin("device-R");
  EXPECT_EQ(after.userKey, before.userKey);
  EXPECT_EQ(get("/v1.0/terms/agree", before.accessToken).code(), 0);
}

TEST_F(ServerRobustnessTest, OversizedBodiesAreRefusedWith413) {
  json body = loginBody("device-big");
  // The string alone is one byte over kMaxBodyBytes, so the whole JSON body exceeds the limit.
  body["gameVersion"] = std::string(kMaxBodyBytes + 1, 'x');
  Answer answer = post("/v1.0/account/login", body);
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(answer.code(), kBodyTooLarge);
  // A logBody of exactly kMaxBodyBytes goes over once the JSON wrapper is added.
  EXPECT_EQ(post("/v1.0/log/sdk", {{"logBody", std::string(kMaxBodyBytes, 'y')}}).code(),
            kBodyTooLarge);
  // A large body under the limit is fine.
  EXPECT_EQ(post("/v1.0/log/sdk", {{"logBody", std::string(kMaxBodyBytes / 2, 'y')}}).code(), 0);
  // A refused oversized request does not stop the next normal login from working.
  EXPECT_EQ(post("/v1.0/account/login", loginBody("device-big")).code(), 0);
}

TEST_F(ServerRobustnessTest, UnknownRequestsAnswer404WithAJsonError) {
  // Covers an unknown path, GET on a POST-only path, a near-miss path and a banner page with an
  // empty key.
  for (const auto& answer : {get("/nowhere"), get("/v1.0/account/login"),
                             post("/v1.0/dashboards", json::object()), get("/pages/banner/")}) {
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.code(), kUnknownRequest);
  }
}

TEST_F(ServerRobustnessTest, ConcurrentLoginsAreConsistent) {
  constexpr int kThreads = 8;
  constexpr int kLoginsPerThread = 20;
  // Each thread appends only to its own vector, so no lock is needed; all reads happen after the
  // joins.
  std::vector<std::vector<Answer>> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLoginsPerThread; ++i) {
        // Even threads share one device; odd threads use a device per login.
        std::string device =
            t % 2 == 0 ? "shared-device" : "device-" + std::to_string(t) + "-" + std::to_string(i);
        answers[t].push_back(post("/v1.0/account/login", loginBody(device)));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> sharedUsers, otherUsers, tokens;
  for (int t = 0; t < kThreads; ++t) {
    for (const auto& answer : answers[t]) {
      ASSERT_EQ(answer.code(), 0) << answer.body;
      (t % 2 == 0 ? sharedUsers : otherUsers).insert(answer.text("userKey"));
      tokens.insert(answer.text("accessToken"));
    }
  }
  // Threads 0, 2, 4 and 6 share one device and must see one user. Threads 1, 3, 5 and 7 make 4 ×
  // 20 = 80 devices and so 80 users. All 160 logins must get distinct access tokens.
  EXPECT_EQ(sharedUsers.size(), 1u);
  EXPECT_EQ(otherUsers.size(), size_t(kThreads / 2 * kLoginsPerThread));
  EXPECT_EQ(tokens.size(), size_t(kThreads * kLoginsPerThread));
}

TEST_F(ServerRobustnessTest, ConcurrentVerificationsOfOneReceiptGrantOnce) {
  Session session = guestLogin("device-race");
  Answer init = post("/v1.0/purchase/init", {{"marketProductKey", "com.ridor.sample.gem100"}},
                     session.accessToken);
  std::string data = receipt::base64Encode(receipt::makeReceipt(
      {"tx-race", "com.ridor.sample.gem100", "com.ridor.sample", "2024-05-01T12:00:00Z"},
      server_->config().receiptKey));
  json body = {{"receiptData", data}, {"paymentKey", init.text("paymentKey")}};

  // The vector is sized before the threads start, so each thread writes to its own element without
  // reallocation.
  std::vector<Answer> answers(8);
  std::vector<std::thread> threads;
  for (auto& answer : answers) {
    threads.emplace_back(
        [&] { answer = post("/v1.0/purchase/verify", body, session.accessToken); });
  }
  for (auto& thread : threads) thread.join();
  int granted = 0;
  for (const auto& answer : answers) {
    ASSERT_EQ(answer.code(), 0) << answer.body;
    // The bool adds 0 or 1; all eight answers succeed, but exactly one may grant.
    granted += answer.json["granted"] == true;
  }
  EXPECT_EQ(granted, 1);
}

class ServerRequestLogTest : public ServerTest {
 protected:
  // The request log callback may run on server threads, so it appends under mutex_.
  void configureServer(ServerOptions& options) override {
    options.requestLog = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(ServerRequestLogTest, EachRequestIsOneLineOfPlainTextWhateverItsPath) {
  // Each pair is a raw request target and its expected log line. Control bytes and bytes above
  // 0x7e appear as \xNN, and a literal backslash becomes \x5c so it cannot read as an escape.
  const std::pair<const char*, const char*> cases[] = {
      // A line of its own, and a terminal's screen cleared.
      {"/nothing%0a[server]%20POST%20/admin/push%20200%0d%1b[2J",
       R"(GET /nothing\x0a[server] POST /admin/push 200\x0d\x1b[2J 404)"},
      // A backslash cannot pass for an escape.
      {"/a%5cx0a", R"(GET /a\x5cx0a 404)"},
      {"/%00%7f%c2%9b%e2%80%ae", R"(GET /\x00\x7f\xc2\x9b\xe2\x80\xae 404)"},
  };
  auto http = client();
  // Sends the percent sequences unencoded, so the server decodes them into the raw bytes being
  // tested.
  http->set_url_encode(false);
  for (const auto& [target, line] : cases) {
    {
      std::lock_guard lock(mutex_);
      lines_.clear();
    }
    auto answer = toAnswer(http->Get(target));
    EXPECT_EQ(answer.status, 404) << target;
    std::lock_guard lock(mutex_);
    EXPECT_EQ(lines_, std::vector<std::string>{line}) << target;
  }
}

class ServerPlainHttpTest : public ServerTest {
 protected:
  // https_ is set before the base SetUp runs, so the server it starts serves plain HTTP.
  void SetUp() override {
    https_ = false;
    ServerTest::SetUp();
  }
};

TEST_F(ServerPlainHttpTest, ServesTheSameRequestsOverHttpWhenAsked) {
  EXPECT_EQ(server_->baseUrl().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(get("/Field/SDK/info/info.json").json["ServerInfo"][0]["ip"], server_->baseUrl());
  Session session = guestLogin("device-http");
  EXPECT_EQ(get("/v1.0/terms/agree", session.accessToken).code(), 0);
  // The "drop" fault loses the next dashboards request with no answer received. The request after
  // it is answered normally.
  ASSERT_EQ(admin("POST", "/admin/faults", {{"path", "/v1.0/dashboards"}, {"kind", "drop"}}).code(),
            0);
  EXPECT_FALSE(get("/v1.0/dashboards").received);
  EXPECT_EQ(get("/v1.0/dashboards").code(), 0);
}

// Both servers use the same database file and TLS directory in one TempDir. The userKey and the
// first server's access token must therefore still resolve after a restart.
TEST(ServerPersistenceTest, AccountsAndSessionsSurviveARestart) {
  TempDir dir;
  auto startServer = [&] {
    ServerOptions options;
    options.config = sampleConfig();
    options.dbPath = (dir.path() / "platform.db").string();
    options.tlsDir = (dir.path() / "tls").string();
    std::string error;
    auto server = PlatformServer::create(std::move(options), &error);
    EXPECT_TRUE(server && server->start(&error)) << error;
    return server;
  };
  auto login = [](PlatformServer& server) {
    httplib::Client client(server.baseUrl());
    client.set_ca_cert_path(server.caCertPath());
    client.enable_server_certificate_verification(true);
    json body = {{"idpKey", "1"}, {"gameKey", kGameKey}, {"deviceKey", "device-P"}};
    auto result = client.Post("/v1.0/account/login", body.dump(), "application/json");
    // A failed request or an unparseable body yields a null or discarded JSON, so the userKey
    // comparison fails instead of throwing.
    return result ? json::parse(result->body, nullptr, false) : json();
  };

  auto first = startServer();
  ASSERT_TRUE(first);
  json before = login(*first);
  // The first server is stopped and destroyed before the second starts on the same files.
  first->stop();
  first.reset();

  auto second = startServer();
  ASSERT_TRUE(second);
  json after = login(*second);
  EXPECT_EQ(after["userKey"], before["userKey"]);
  // The token issued before the restart still maps to the same account in the new server's
  // storage.
  EXPECT_EQ(
      second->storage().accountForAccessToken(before["accessToken"].get<std::string>())->userKey,
      before["userKey"]);
}

}  // namespace
}  // namespace ridor::server::testing
