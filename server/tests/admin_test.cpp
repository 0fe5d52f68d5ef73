// The admin interface: fault injection and the checks of its own requests. Reading remote logs,
// expiring tokens and blocking are exercised where their effects show (accounts and content
// tests).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "test_server.h"

namespace ridor::server::testing {
namespace {

using nlohmann::json;

// Logs in with one fixed device; every fault case below is aimed at this request.
class ServerAdminTest : public ServerTest {
 protected:
  Answer login() { return post("/v1.0/account/login", loginBody("device-fault")); }
};

TEST_F(ServerAdminTest, EachFaultHitsTheNextRequestsOfItsPathOnly) {
  // For each fault kind: how many requests it is armed for, and what each of them must see. drop
  // gives no answer, http500 gives status 500 with kInternalError, notjson gives a body that is
  // not JSON, and delay gives a normal answer, only late.
  const struct {
    const char* kind;
    int count;
    std::function<void(const Answer&)> expect;
  } cases[] = {
      {"drop", 1, [](const Answer& a) { EXPECT_FALSE(a.received); }},
      {"http500", 2,
       [](const Answer& a) {
         EXPECT_EQ(a.status, 500);
         EXPECT_EQ(a.code(), kInternalError);
       }},
      {"notjson", 1,
       [](const Answer& a) {
         EXPECT_TRUE(a.received);
         EXPECT_TRUE(a.json.is_discarded());
       }},
      {"delay", 1, [](const Answer& a) { EXPECT_EQ(a.code(), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    json fault = {{"path", "/v1.0/account/login"}, {"kind", c.kind}, {"count", c.count}};
    // delayMs is given only for delay; below, 200 ms is checked as the least time elapsed.
    if (std::string(c.kind) == "delay") fault["delayMs"] = 200;
    ASSERT_EQ(admin("POST", "/admin/faults", fault).code(), 0);

    // Other paths are not affected.
    EXPECT_EQ(get("/v1.0/dashboards").code(), 0);
    auto started = std::chrono::steady_clock::now();
    // Exactly `count` logins are hit, for example two for http500. The next one is answered
    // normally, and the list of armed faults is empty again.
    for (int i = 0; i < c.count; ++i) c.expect(login());
    if (std::string(c.kind) == "delay") {
      EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    }
    // Then the path answers normally again.
    EXPECT_EQ(login().code(), 0);
    EXPECT_EQ(admin("GET", "/admin/faults").json["faults"], json::array());
  }
}

TEST_F(ServerAdminTest, FaultsArmedForOnePathHitInOrderUntilCleared) {
  ASSERT_EQ(
      admin("POST", "/admin/faults", {{"path", "/v1.0/dashboards"}, {"kind", "notjson"}}).code(),
      0);
  ASSERT_EQ(
      admin("POST", "/admin/faults", {{"path", "/v1.0/dashboards"}, {"kind", "http500"}}).code(),
      0);
  ASSERT_EQ(admin("POST", "/admin/faults",
                  {{"path", "/Field/SDK/info/info.json"}, {"kind", "drop"}, {"count", 5}})
                .code(),
            0);
  EXPECT_EQ(admin("GET", "/admin/faults").json["faults"].size(), 3u);

  // The faults take effect in the order they were armed: notjson first, then http500, then a
  // normal answer.
  EXPECT_TRUE(get("/v1.0/dashboards").json.is_discarded());
  EXPECT_EQ(get("/v1.0/dashboards").status, 500);
  EXPECT_EQ(get("/v1.0/dashboards").code(), 0);

  // The drop fault armed for five requests is used once. The DELETE clears the other four at once.
  EXPECT_FALSE(get("/Field/SDK/info/info.json").received);
  EXPECT_EQ(admin("DELETE", "/admin/faults").code(), 0);
  EXPECT_EQ(get("/Field/SDK/info/info.json").status, 200);
}

TEST_F(ServerAdminTest, AdminRequestsAreChecked) {
  Session session = guestLogin("device-admin");
  // Every request here is refused. For faults: an unknown kind, a path under /admin, a path
  // without its leading slash, a count of 0, a delay of one hour (3,600,000 ms) and a missing
  // path. For the others: an unknown user, an unknown `which`, a description that is not text and
  // a missing userKey.
  const struct {
    const char* path;
    json body;
    int code;
  } cases[] = {
      {"/admin/faults", {{"path", "/v1.0/dashboards"}, {"kind", "explode"}}, kBadField},
      {"/admin/faults", {{"path", "/admin/logs"}, {"kind", "drop"}}, kBadField},
      {"/admin/faults", {{"path", "v1.0/dashboards"}, {"kind", "drop"}}, kBadField},
      {"/admin/faults", {{"path", "/v1.0/dashboards"}, {"kind", "drop"}, {"count", 0}}, kBadField},
      {"/admin/faults",
       {{"path", "/v1.0/dashboards"}, {"kind", "delay"}, {"delayMs", 3600000}},
       kBadField},
      {"/admin/faults", {{"kind", "drop"}}, kBadField},
      {"/admin/tokens/expire", {{"userKey", "nobody"}}, kUnknownUser},
      {"/admin/tokens/expire", {{"userKey", session.userKey}, {"which", "all"}}, kBadField},
      {"/admin/block", {{"userKey", session.userKey}, {"description", 5}}, kBadField},
      {"/admin/unblock", json::object(), kBadField},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admin("POST", c.path, c.body).code(), c.code) << c.path << " " << c.body;
  }
  EXPECT_EQ(admin("GET", "/admin/logs?after=x").code(), kBadField);
  // None of that armed a fault or touched the session.
  EXPECT_EQ(admin("GET", "/admin/faults").json["faults"], json::array());
  EXPECT_EQ(get("/v1.0/terms/agree", session.accessToken).code(), 0);
}

class ServerDelayTest : public ServerAdminTest {
 protected:
  static constexpr int kWorkers = 4;
  // Four threads run handlers, so the twelve delayed requests below outnumber them three to one.
  void configureServer(ServerOptions& options) override { options.threads = kWorkers; }
};

TEST_F(ServerDelayTest, DelayedAnswersHoldNoThreadFromOtherRequests) {
  // Three times as many delayed requests as there are threads to run handlers, each held for
  // the longest delay there is.
  const int delayed = 3 * kWorkers;
  server_->faults().arm("/v1.0/dashboards",
                        {FaultKind::kDelay, delayed, FaultInjector::kMaxDelayMs});
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < delayed; ++i) {
    clients.emplace_back([this, &answered] {
      auto http = client();
      // The read timeout, in seconds, is twice the longest delay, so a held answer is still
      // awaited.
      http->set_read_timeout(2 * FaultInjector::kMaxDelayMs / 1000);
      if (http->Get("/v1.0/dashboards")) ++answered;
    });
  }
  // Until every one of them has been taken up by the server (the fault is used up).
  testsupport::pollUntil([&] { return server_->faults().describe().empty(); });
  // The fault list empties only once every delayed request has been taken up, so from here all
  // twelve are held at the same time.
  EXPECT_EQ(server_->faults().describe(), json::array())
      << "the delayed requests were not all taken up";

  // A login is answered at once, while every delayed answer is still held.
  EXPECT_EQ(login().code(), 0);
  // With twelve answers held and only four handler threads, a prompt login shows that held answers
  // do not keep those threads busy.
  EXPECT_EQ(answered, 0);

  // Stopping sends the held answers at once: each of those requests was carried out.
  server_->stop();
  for (auto& thread : clients) thread.join();
  // After the stop, all twelve clients counted an answer.
  EXPECT_EQ(answered, delayed);
}

TEST_F(ServerAdminTest, RequestsWithoutTheSecretOrFromAnotherSiteChangeNothing) {
  Session session = guestLogin("device-target");
  const json fault = {{"path", "/v1.0/account/login"}, {"kind", "http500"}, {"count", 100}};
  const json block = {{"userKey", session.userKey}, {"description", "x"}};
  const std::string secret = server_->adminSecret();
  const std::string page = "https://pages.example.test";
  // Each case breaks the secret or the site check and is refused with 403, or has a valid secret
  // but a body not declared as JSON and is refused with 415. The site checks cover a wrong secret
  // of the same length, a shortened secret, another site's Origin, the literal Origin "null", and
  // Sec-Fetch-Site values of cross-site or same-site.
  const struct {
    const char* what;
    httplib::Headers headers;
    const char* contentType;
    int status;
  } cases[] = {
      {"no secret", {}, "application/json", 403},
      {"a wrong secret",
       {{kAdminSecretHeader, std::string(secret.size(), '0')}},
       "application/json",
       403},
      {"the secret cut short", {{kAdminSecretHeader, secret.substr(1)}}, "application/json", 403},
      {"a page of another site",
       {{kAdminSecretHeader, secret}, {"Origin", page}},
       "application/json",
       403},
      {"a page that has no origin",
       {{kAdminSecretHeader, secret}, {"Origin", "null"}},
       "application/json",
       403},
      {"a cross-site fetch",
       {{kAdminSecretHeader, secret}, {"Sec-Fetch-Site", "cross-site"}},
       "application/json",
       403},
      {"a fetch of another port",
       {{kAdminSecretHeader, secret}, {"Sec-Fetch-Site", "same-site"}},
       "application/json",
       403},
      {"a text body", {{kAdminSecretHeader, secret}}, "text/plain", 415},
      {"a form body", {{kAdminSecretHeader, secret}}, "application/x-www-form-urlencoded", 415},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both state-changing requests are tried for each case: 403 must come with kForbidden, and 415
    // with kMalformedBody.
    for (const auto& [path, body] : {std::pair{"/admin/faults", fault}, {"/admin/block", block}}) {
      Answer answer = toAnswer(client()->Post(path, c.headers, body.dump(), c.contentType));
      EXPECT_EQ(answer.status, c.status) << path << " " << answer.body;
      EXPECT_EQ(answer.code(), c.status == 403 ? kForbidden : kMalformedBody) << path;
    }
    // GET /admin/logs has no body, so the content-type cases get through with 200, while the
    // secret and site cases stay at 403.
    EXPECT_EQ(toAnswer(client()->Get("/admin/logs", c.headers)).status,
              c.status == 403 ? 403 : 200);
  }
  // Nothing was armed or blocked: logins still succeed.
  EXPECT_EQ(admin("GET", "/admin/faults").json["faults"], json::array());
  EXPECT_EQ(login().code(), 0);
  // The block request was refused as well, so a guest login on the target device still reaches its
  // account.
  EXPECT_EQ(guestLogin("device-target").userKey, session.userKey);
  // The server's own origin and a request the person typed are let through with the secret.
  EXPECT_EQ(admin("POST", "/admin/faults", fault, {{"Origin", server_->baseUrl()}}).code(), 0);
  EXPECT_EQ(admin("DELETE", "/admin/faults", {}, {{"Sec-Fetch-Site", "none"}}).code(), 0);
}

TEST_F(ServerAdminTest, TheSecretIsNewAtEveryStartAndPrivateBesideTheTlsMaterial) {
  const std::filesystem::path file = server_->adminSecretFile();
  ASSERT_EQ(file, dir_.path() / "tls" / "admin-secret");
  std::ifstream in(file);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, server_->adminSecret());
  EXPECT_GE(written.size(), 32u);
  // Only owner read and write remain among the permission bits, the same 0600 as the TLS keys.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const std::string first = server_->adminSecret();
  server_->stop();
  // A second server over the same TLS directory, as at a restart.
  ServerOptions options;
  options.config = sampleConfig();
  options.tlsDir = (dir_.path() / "tls").string();
  std::string error;
  server_ = PlatformServer::create(std::move(options), &error);
  ASSERT_TRUE(server_ && server_->start(&error)) << error;
  EXPECT_NE(server_->adminSecret(), first);
  // The earlier secret no longer opens the interface.
  EXPECT_EQ(toAnswer(client()->Get("/admin/faults", {{kAdminSecretHeader, first}})).status, 403);
  EXPECT_EQ(admin("GET", "/admin/faults").code(), 0);
}

}  // namespace
}  // namespace ridor::server::testing
