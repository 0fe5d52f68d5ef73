// The server's storage against what others do: another program on the same database file, and
// clients that send more than the database should keep.
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <filesystem>

#include "receipt.h"
#include "test_server.h"

namespace ridor::server::testing {
namespace {

using nlohmann::json;

// Creates and starts a plain-HTTP server with four threads on the database file `db`, with
// `limits` as its storage limits. It returns null, with `error` set, when either step fails, so
// one ASSERT on the pointer covers both. Each call makes a new server on the same file, so a test
// can drop one and start another to read what the first left.
std::unique_ptr<PlatformServer> startServer(const std::string& db, const StorageLimits& limits,
                                            std::string* error) {
  ServerOptions options;
  options.config = sampleConfig();
  options.config.storage = limits;
  options.dbPath = db;
  // Plain HTTP, so the clients below connect with only baseUrl() and no certificate.
  options.https = false;
  options.threads = 4;
  auto server = PlatformServer::create(std::move(options), error);
  // Reset on a failed start, so a caller never gets a server that is not listening.
  if (server && !server->start(error)) server.reset();
  return server;
}

// Posts `body` as JSON on a new connection, adding the access token as x-user-token when one is
// given. A body that does not parse comes back as a discarded json, because exceptions are off. No
// answer at all comes back as the string "no answer". Either way the failure shows up in the
// assertion's message instead of being thrown here.
json post(const PlatformServer& server, const std::string& path, const json& body,
          const std::string& token = "") {
  httplib::Client client(server.baseUrl());
  client.set_read_timeout(30);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("x-user-token", token);
  auto result = client.Post(path, headers, body.dump(), "application/json");
  return result ? json::parse(result->body, nullptr, false) : json("no answer");
}

// Guest login (idpKey "1") of `deviceKey`; the same key again logs into the same account, as the
// budget test checks further down.
json guestLogin(const PlatformServer& server, const std::string& deviceKey) {
  return post(server, "/v1.0/account/login",
              {{"idpKey", "1"}, {"gameKey", kGameKey}, {"deviceKey", deviceKey}});
}

// Guest logins of new devices ("prefix0", "prefix1", ...) over one kept connection until one is
// refused; that answer.
Answer loginNewDevicesUntilRefused(const PlatformServer& server, const std::string& prefix) {
  // Uses one kept connection with Nagle's delay off, so thousands of small logins go out back to
  // back without a new connection each.
  httplib::Client client(server.baseUrl());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(30);
  Answer answer;
  // Bounded at 100000 tries: if none is refused, the last successful answer is returned and the
  // caller's code check fails instead of the test running forever.
  for (int i = 0; i < 100'000; ++i) {
    const json body = {
        {"idpKey", "1"}, {"gameKey", kGameKey}, {"deviceKey", prefix + std::to_string(i)}};
    answer = toAnswer(client.Post("/v1.0/account/login", body.dump(), "application/json"));
    // Stops at any nonzero code, not only kNoRoomForAccounts, so the caller sees the first error
    // whatever it is.
    if (answer.code() != 0) break;
  }
  return answer;
}

// Another program's connection to the database, which never waits for a lock.
class Neighbour {
 public:
  // Opens the existing file read-write without SQLITE_OPEN_CREATE, so no new file is made. A busy
  // timeout of 0 makes every lock conflict return SQLITE_BUSY at once instead of retrying.
  explicit Neighbour(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db_, 0);
  }
  ~Neighbour() { sqlite3_close(db_); }
  // Returns SQLite's result code alone, for example SQLITE_BUSY; any rows and error text are
  // dropped.
  int exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

 private:
  sqlite3* db_ = nullptr;
};

TEST(ServerStorageNeighbour, AnotherProgramCannotLockTheDatabaseOfARunningServer) {
  TempDir dir;
  const std::string db = (dir.path() / "platform.db").string();
  std::string error;
  auto server = startServer(db, {}, &error);
  ASSERT_TRUE(server) << error;
  const json first = guestLogin(*server, "device-1");
  ASSERT_EQ(first.value("code", -1), 0) << first;

  Neighbour neighbour(db);
  // BEGIN IMMEDIATE asks for the write lock; SQLITE_BUSY shows that the running server already
  // holds the file.
  EXPECT_EQ(neighbour.exec("BEGIN IMMEDIATE"), SQLITE_BUSY);
  // A plain read is refused as well, so the server's hold keeps other programs from reading the
  // file, not only from writing it.
  EXPECT_EQ(neighbour.exec("SELECT COUNT(*) FROM accounts"), SQLITE_BUSY);
  // Writes and reads go on meanwhile.
  EXPECT_EQ(guestLogin(*server, "device-2").value("code", -1), 0);
  httplib::Client client(server->baseUrl());
  // The first login's access token still answers, so the server reads normally while the
  // neighbour's connection is open.
  auto link = client.Get("/v1.0/account/link", {{"x-user-token", first["accessToken"]}});
  ASSERT_TRUE(link);
  EXPECT_EQ(json::parse(link->body, nullptr, false).value("code", -1), 0) << link->body;
}

TEST(ServerStorageNeighbour, TheServerDoesNotStartOnADatabaseAnotherProgramHoldsLocked) {
  TempDir dir;
  const std::string db = (dir.path() / "platform.db").string();
  std::string error;
  // The returned server is dropped at once, leaving the file with its schema and no server on it.
  ASSERT_TRUE(startServer(db, {}, &error)) << error;  // makes the schema, then stops
  {
    Neighbour neighbour(db);
    // The neighbour takes the write lock first and keeps it until this block ends and the
    // Neighbour's destructor closes its connection.
    ASSERT_EQ(neighbour.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    // Startup must fail while the lock is held, and its error must mention "locked".
    EXPECT_FALSE(startServer(db, {}, &error));
    EXPECT_NE(error.find("locked"), std::string::npos) << error;
  }
  // Once the other program has closed the database, the server starts.
  EXPECT_TRUE(startServer(db, {}, &error)) << error;
}

class ServerStorageBoundsTest : public ServerTest {
 protected:
  // Three rows per table, so this fixture's tests reach the row limit after only a few requests.
  void configure(Config& config) override { config.storage.maxRowsPerTable = 3; }
};

TEST_F(ServerStorageBoundsTest, ReportedTextsAreCutAndMarked) {
  const Session session = guestLogin("device-cut");
  // Each text is 120000 bytes, which must exceed kMaxStoredTextBytes for the cut marker to appear.
  const std::string big(120'000, 'x');
  const std::string marker = "[cut: ";
  const struct {
    const char* path;
    json body;
    // Reads back what the route stored: the newest row's text, or an empty string when nothing was
    // stored, which then fails the marker checks.
    std::function<std::string()> stored;
  } routes[] = {
      {"/v1.0/log/sdk",
       {{"logType", big}, {"logBody", big}},
       [&] {
         // logType and logBody are joined because both were sent oversized; each is cut on its own
         // and carries its own marker.
         auto logs = server_->storage().remoteLogs(0, 10).value_or(std::vector<LogEntry>{});
         return logs.empty() ? std::string() : logs.back().logType + logs.back().logBody;
       }},
      {"/v1.0/Promotion/Action.aspx?",
       {{"pID", big}},
       [&] {
         auto rows = server_->storage().promotionActions().value_or(std::vector<Recorded>{});
         return rows.empty() ? std::string() : rows.back().body;
       }},
      {"/v1.0/data/push/openPush.aspx?",
       {{"pushidx", big}},
       [&] {
         auto rows = server_->storage().pushOpens().value_or(std::vector<Recorded>{});
         return rows.empty() ? std::string() : rows.back().body;
       }},
      {"/v1.0/purchase/logfail",
       {{"paymentKey", "p"}, {"returnMessage", big}},
       [&] {
         auto rows = server_->storage().purchaseFailures().value_or(std::vector<Recorded>{});
         return rows.empty() ? std::string() : rows.back().body;
       }},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.path);
    ASSERT_EQ(post(route.path, route.body, session.accessToken).code(), 0);
    const std::string stored = route.stored();
    // At most two fields per route are stored, each at most the limit plus room for its marker,
    // hence twice (limit + 40).
    EXPECT_LT(stored.size(), 2 * (kMaxStoredTextBytes + 40));
    EXPECT_NE(stored.find(marker), std::string::npos);
    EXPECT_NE(stored.find(" bytes received]"), std::string::npos);
  }
  // A text within the size is kept whole, and a cut never splits a character.
  EXPECT_EQ(cutStoredText(std::string(kMaxStoredTextBytes, 'a')),
            std::string(kMaxStoredTextBytes, 'a'));
  const std::string hangul = "한";  // three bytes
  std::string text;
  while (text.size() < kMaxStoredTextBytes + 10) text += hangul;
  const std::string cut = cutStoredText(text);
  const std::string kept = cut.substr(0, cut.find(marker));
  EXPECT_EQ(kept.size() % hangul.size(), 0u);
  // The marker follows the kept bytes directly and gives the size of the whole text received, not
  // of what was kept.
  EXPECT_EQ(cut.substr(kept.size()), "[cut: " + std::to_string(text.size()) + " bytes received]");
}

TEST(ServerStorageBudget, AFloodOfReportsAndAccountsStaysWithinTheBudget) {
  TempDir dir;
  const std::string db = (dir.path() / "platform.db").string();
  const StorageLimits limits{100'000, kMinStorageBytes};
  std::string error;
  auto server = startServer(db, limits, &error);
  ASSERT_TRUE(server) << error;
  // Thirty reports of 200000 bytes each, about 6 MB sent in all, far more than the stored cuts
  // keep.
  const std::string big(200'000, 'x');
  // Reports, which need no token, keep to their share and leave room for accounts.
  for (int i = 0; i < 10; ++i) {
    for (const char* path :
         {"/v1.0/log/sdk", "/v1.0/Promotion/Action.aspx?", "/v1.0/data/push/openPush.aspx?"}) {
      // No token is sent: these report routes answer code 0 without one.
      ASSERT_EQ(post(*server, path, {{"logBody", big}}).value("code", -1), 0) << path << " " << i;
    }
  }
  // A login still succeeds after the flood, so the reports did not use up the room accounts need.
  EXPECT_EQ(guestLogin(*server, "device-after-reports").value("code", -1), 0);
  // Accounts fill their part; then new ones are refused, and nothing dies.
  const Answer refused = loginNewDevicesUntilRefused(*server, "device-");
  EXPECT_EQ(refused.code(), kNoRoomForAccounts) << refused.body;
  EXPECT_EQ(post(*server, "/v1.0/log/sdk", {{"logBody", "still here"}}).value("code", -1), 0);
  // Stopped and destroyed before measuring, so the file size is read once the server has let go of
  // the file.
  server->stop();
  server.reset();
  EXPECT_LE(std::filesystem::file_size(db), uintmax_t(limits.maxBytes));
  // The full database opens again, with the newest reports.
  server = startServer(db, limits, &error);
  ASSERT_TRUE(server) << error;
  auto logs = server->storage().remoteLogs(0, 100);
  ASSERT_TRUE(logs);
  ASSERT_FALSE(logs->empty());
  // The newest report, the last one sent before the stop, is the last entry, so the oldest entries
  // are the ones that had to go.
  EXPECT_EQ(logs->back().logBody, "still here");
}

// When no new account fits, the players there still log in, renew their tokens, agree and
// buy; new players hear why they are refused.
TEST(ServerStorageBudget, WhenNoNewAccountFitsThePlayersThereAreStillServed) {
  TempDir dir;
  const std::string db = (dir.path() / "platform.db").string();
  const StorageLimits limits{100'000, kMinStorageBytes};
  std::string error;
  auto server = startServer(db, limits, &error);
  ASSERT_TRUE(server) << error;
  std::vector<json> players;
  for (int i = 0; i < 10; ++i) {
    players.push_back(guestLogin(*server, "player-" + std::to_string(i)));
    ASSERT_EQ(players.back().value("code", -1), 0) << players.back();
  }
  // A purchase opened before the budget fills, used later to check that it can still be granted
  // once no new account fits.
  const std::string paymentKey =
      post(*server, "/v1.0/purchase/init", {{"marketProductKey", "com.ridor.sample.gem100"}},
           players[0]["accessToken"])
          .value("paymentKey", "");
  ASSERT_FALSE(paymentKey.empty());

  const Answer refused = loginNewDevicesUntilRefused(*server, "newcomer-");
  EXPECT_EQ(refused.code(), kNoRoomForAccounts) << refused.body;
  // 507 is HTTP's Insufficient Storage status.
  EXPECT_EQ(refused.status, 507);
  // A refused login carries no tokens, so a newcomer cannot act as a player.
  EXPECT_FALSE(refused.json.contains("accessToken"));
  // Any new identity is refused alike: a social login's, and one linked to a player.
  json social = {{"idpKey", "3"}, {"gameKey", kGameKey}, {"idpUserID", "fb-new"}};
  // idpKey "3" with an idpUserID never seen before: a new social identity, refused like a new
  // device.
  EXPECT_EQ(post(*server, "/v1.0/account/login", social).value("code", -1), kNoRoomForAccounts);
  EXPECT_EQ(post(*server, "/v1.0/account/link", {{"idpKey", "3"}, {"idpUserID", "fb-new"}},
                 players[1]["accessToken"])
                .value("code", -1),
            kNoRoomForAccounts);

  // A purchase started before goes on.
  const receipt::Receipt bought{"tx-full-1", "com.ridor.sample.gem100", "com.ridor.sample",
                                receipt::currentPurchaseDate()};
  // The receipt is signed with the server's own receiptKey, so only the full database could stop
  // the grant.
  const json verified =
      post(*server, "/v1.0/purchase/verify",
           {{"receiptData",
             receipt::base64Encode(receipt::makeReceipt(bought, server->config().receiptKey))},
            {"paymentKey", paymentKey}},
           players[0]["accessToken"]);
  EXPECT_EQ(verified.value("code", -1), 0) << verified;
  EXPECT_EQ(verified.value("granted", false), true);
  // Each of the ten existing players logs in, renews, checks and agrees again; none of these may
  // need room for a new account.
  for (size_t i = 0; i < players.size(); ++i) {
    SCOPED_TRACE(i);
    const json again = guestLogin(*server, "player-" + std::to_string(i));
    ASSERT_EQ(again.value("code", -1), 0) << again;
    // The same device key returns the same account's userKey, not a new account.
    EXPECT_EQ(again["userKey"], players[i]["userKey"]);
    const json renewed =
        post(*server, "/v1.0/auth/refresh",
             {{"gameKey", kGameKey}, {"refreshToken", players[i]["refreshToken"]}});
    ASSERT_EQ(renewed.value("code", -1), 0) << renewed;
    EXPECT_EQ(post(*server, "/v1.0/auth/check",
                   {{"gameKey", kGameKey}, {"accessToken", renewed["accessToken"]}})
                  .value("code", -1),
              0);
    EXPECT_EQ(post(*server, "/v1.0/terms/agree", {{"allowNight", "true"}}, again["accessToken"])
                  .value("code", -1),
              0);
  }
  server->stop();
  server.reset();
  EXPECT_LE(std::filesystem::file_size(db), uintmax_t(limits.maxBytes));
}

TEST(ServerStorageSessions, AnAccountKeepsItsNewestSessions) {
  std::string error;
  auto storage = Storage::open(":memory:", &error);
  ASSERT_TRUE(storage) << error;
  const auto player = storage->findOrCreateAccount(kGameKey, "1", "device-busy", "").account;
  const auto other = storage->findOrCreateAccount(kGameKey, "1", "device-calm", "").account;
  ASSERT_TRUE(player && other);
  const Lifetimes lifetimes;
  const auto otherSession = storage->createSession(other->id, lifetimes);
  std::vector<Tokens> sessions;
  // Makes two more sessions than the cap allows, so the two oldest, sessions 0 and 1, should be
  // dropped.
  for (int i = 0; i < kMaxSessionsPerAccount + 2; ++i) {
    auto tokens = storage->createSession(player->id, lifetimes);
    ASSERT_TRUE(tokens) << i;
    sessions.push_back(*tokens);
  }
  // The account holds as many sessions as it keeps (expiring none counts them).
  EXPECT_EQ(storage->expireTokens(player->id, false, false), kMaxSessionsPerAccount);
  const struct {
    size_t session;
    bool kept;
  } cases[] = {{0, false}, {1, false}, {2, true}, {sessions.size() - 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    const Tokens& tokens = sessions[c.session];
    EXPECT_EQ(storage->accountForAccessToken(tokens.accessToken).has_value(), c.kept);
    // Both tokens of a dropped session stop working, and both tokens of a kept session still work.
    EXPECT_EQ(storage->refreshSession(kGameKey, tokens.refreshToken, lifetimes).session.has_value(),
              c.kept);
  }
  // Another account's sessions are its own.
  ASSERT_TRUE(otherSession);
  EXPECT_TRUE(storage->accountForAccessToken(otherSession->accessToken));
  // The other account still has its one session after the busy account went over the cap.
  EXPECT_EQ(storage->expireTokens(other->id, false, false), 1);
}

TEST(ServerStoragePurchases, AnAccountKeepsItsNewestOpenPurchases) {
  std::string error;
  auto storage = Storage::open(":memory:", &error);
  ASSERT_TRUE(storage) << error;
  const auto player = storage->findOrCreateAccount(kGameKey, "1", "device-starts", "").account;
  const auto other = storage->findOrCreateAccount(kGameKey, "1", "device-buys", "").account;
  ASSERT_TRUE(player && other);
  const auto otherKey = storage->createPurchase(other->id, "gem");
  // The oldest purchase of all, granted: it is no open purchase.
  const auto grantedKey = storage->createPurchase(player->id, "gem");
  ASSERT_TRUE(otherKey && grantedKey);
  ASSERT_EQ(storage->grant(*grantedKey, "tx-granted"), GrantResult::kGranted);
  std::vector<std::string> open;
  // Two more open purchases than the cap: open[0] and open[1] should be dropped.
  for (int i = 0; i < kMaxOpenPurchasesPerAccount + 2; ++i) {
    auto key = storage->createPurchase(player->id, "gem");
    ASSERT_TRUE(key) << i;
    open.push_back(*key);
  }
  const struct {
    size_t purchase;
    bool kept;
  } cases[] = {{0, false}, {1, false}, {2, true}, {open.size() - 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.purchase);
    EXPECT_EQ(storage->purchase(open[c.purchase]).has_value(), c.kept);
  }
  int kept = 0;
  for (const auto& key : open) kept += storage->purchase(key) ? 1 : 0;
  // Exactly the cap's number of open purchases survives.
  EXPECT_EQ(kept, kMaxOpenPurchasesPerAccount);
  // A dropped purchase cannot be granted any more; the kept ones can.
  EXPECT_EQ(storage->grant(open[0], "tx-late"), GrantResult::kUnknownPaymentKey);
  EXPECT_EQ(storage->grant(open[2], "tx-2"), GrantResult::kGranted);
  // Granted purchases and another account's stay.
  ASSERT_TRUE(storage->purchase(*grantedKey));
  EXPECT_TRUE(storage->purchase(*grantedKey)->granted);
  EXPECT_TRUE(storage->purchase(*otherKey));
  // Two grants: grantedKey's and open[2]'s.
  EXPECT_EQ(storage->grantCount(player->id), 2);
}

// Makes every write of this process to a file fail (as a full disk does) while it lives.
class FileWritesFail {
 public:
  // Sets the soft file-size limit to zero, so any write to a file fails with EFBIG. SIGXFSZ is
  // ignored first, because when a write exceeds the limit that signal's default action ends the
  // process. The old handler and limit are saved for the destructor.
  FileWritesFail() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &signal_);
    getrlimit(RLIMIT_FSIZE, &limit_);
    struct rlimit none = limit_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  // Restores the limit before the handler, so SIGXFSZ's default action is never back while the
  // zero limit still holds.
  ~FileWritesFail() {
    setrlimit(RLIMIT_FSIZE, &limit_);
    sigaction(SIGXFSZ, &signal_, nullptr);
  }
  FileWritesFail(const FileWritesFail&) = delete;
  FileWritesFail& operator=(const FileWritesFail&) = delete;

 private:
  struct rlimit limit_ = {};
  struct sigaction signal_ = {};
};

// A token request whose write storage refuses is the server's failure (1500): the client keeps
// its tokens, which still work once the server can write again.
TEST(ServerStorageFailure, AWriteThatStorageRefusesAnswersTheStorageCodeNeverATokenCode) {
  TempDir dir;
  const std::string db = (dir.path() / "platform.db").string();
  std::string error;
  auto server = startServer(db, StorageLimits{}, &error);
  ASSERT_TRUE(server) << error;
  const json player = guestLogin(*server, "device-writes-fail");
  ASSERT_EQ(player.value("code", -1), 0) << player;
  const std::string access = player["accessToken"], refresh = player["refreshToken"];
  json renewed, loggedOut;
  {
    // The limit is process-wide, so the server's threads fail their writes too while this object
    // lives. The block ends it before the checks that need writes.
    FileWritesFail failing;
    renewed = post(*server, "/v1.0/auth/refresh", {{"gameKey", kGameKey}, {"refreshToken", refresh}});
    httplib::Client client(server->baseUrl());
    client.set_read_timeout(30);
    // Logout is a GET that carries the access token in x-user-token.
    auto result = client.Get("/v1.0/account/logout", {{"x-user-token", access}});
    loggedOut = result ? json::parse(result->body, nullptr, false) : json("no answer");
  }
  // Both refused writes answer kInternalError, the storage code, not a token error that would make
  // the client drop its tokens.
  EXPECT_EQ(renewed.value("code", -1), kInternalError) << renewed;
  EXPECT_EQ(loggedOut.value("code", -1), kInternalError) << loggedOut;
  // Nothing was changed: the session and both its tokens are as they were.
  EXPECT_EQ(post(*server, "/v1.0/auth/check", {{"gameKey", kGameKey}, {"accessToken", access}})
                .value("code", -1),
            0);
  // The refresh token still renews, so the failed renewal did not replace it.
  const json again =
      post(*server, "/v1.0/auth/refresh", {{"gameKey", kGameKey}, {"refreshToken", refresh}});
  EXPECT_EQ(again.value("code", -1), 0) << again;
}

}  // namespace
}  // namespace ridor::server::testing
