// The server's storage against what others do: another program on the same database file, and
// clients that send more than the database should keep.
#include <sqlite3.h>

#include <filesystem>

#include "test_server.h"

namespace ridor::server::testing {
namespace {

using nlohmann::json;

std::unique_ptr<PlatformServer> startServer(const std::string& db, const StorageLimits& limits,
                                            std::string* error) {
  ServerOptions options;
  options.config = sampleConfig();
  options.config.storage = limits;
  options.dbPath = db;
  options.https = false;
  options.threads = 4;
  auto server = PlatformServer::create(std::move(options), error);
  if (server && !server->start(error)) server.reset();
  return server;
}

json post(const PlatformServer& server, const std::string& path, const json& body,
          const std::string& token = "") {
  httplib::Client client(server.baseUrl());
  client.set_read_timeout(30);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("x-user-token", token);
  auto result = client.Post(path, headers, body.dump(), "application/json");
  return result ? json::parse(result->body, nullptr, false) : json("no answer");
}

json guestLogin(const PlatformServer& server, const std::string& deviceKey) {
  return post(server, "/v1.0/account/login",
              {{"idpKey", "1"}, {"gameKey", kGameKey}, {"deviceKey", deviceKey}});
}

// Another program's connection to the database, which never waits for a lock.
class Neighbour {
 public:
  explicit Neighbour(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db_, 0);
  }
  ~Neighbour() { sqlite3_close(db_); }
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
  EXPECT_EQ(neighbour.exec("BEGIN IMMEDIATE"), SQLITE_BUSY);
  EXPECT_EQ(neighbour.exec("SELECT COUNT(*) FROM accounts"), SQLITE_BUSY);
  // Writes and reads go on meanwhile.
  EXPECT_EQ(guestLogin(*server, "device-2").value("code", -1), 0);
  httplib::Client client(server->baseUrl());
  auto link = client.Get("/v1.0/account/link", {{"x-user-token", first["accessToken"]}});
  ASSERT_TRUE(link);
  EXPECT_EQ(json::parse(link->body, nullptr, false).value("code", -1), 0) << link->body;
}

TEST(ServerStorageNeighbour, TheServerDoesNotStartOnADatabaseAnotherProgramHoldsLocked) {
  TempDir dir;
  const std::string db = (dir.path() / "platform.db").string();
  std::string error;
  ASSERT_TRUE(startServer(db, {}, &error)) << error;  // makes the schema, then stops
  {
    Neighbour neighbour(db);
    ASSERT_EQ(neighbour.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    EXPECT_FALSE(startServer(db, {}, &error));
    EXPECT_NE(error.find("locked"), std::string::npos) << error;
  }
  // Once the other program has closed the database, the server starts.
  EXPECT_TRUE(startServer(db, {}, &error)) << error;
}

class ServerStorageBoundsTest : public ServerTest {
 protected:
  void configure(Config& config) override { config.storage.maxRowsPerTable = 3; }
};

TEST_F(ServerStorageBoundsTest, ReportedTextsAreCutAndMarked) {
  const Session session = guestLogin("device-cut");
  const std::string big(120'000, 'x');
  const std::string marker = "[cut: ";
  const struct {
    const char* path;
    json body;
    std::function<std::string()> stored;
  } routes[] = {
      {"/v1.0/log/sdk",
       {{"logType", big}, {"logBody", big}},
       [&] {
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
  EXPECT_EQ(cut.substr(kept.size()), "[cut: " + std::to_string(text.size()) + " bytes received]");
}

TEST(ServerStorageBudget, AFloodOfReportsAndAccountsStaysWithinTheBudget) {
  TempDir dir;
  const std::string db = (dir.path() / "platform.db").string();
  const StorageLimits limits{100'000, kMinStorageBytes};
  std::string error;
  auto server = startServer(db, limits, &error);
  ASSERT_TRUE(server) << error;
  const std::string big(200'000, 'x');
  // Reports, which need no token, keep to their share and leave room for accounts.
  for (int i = 0; i < 10; ++i) {
    for (const char* path :
         {"/v1.0/log/sdk", "/v1.0/Promotion/Action.aspx?", "/v1.0/data/push/openPush.aspx?"}) {
      ASSERT_EQ(post(*server, path, {{"logBody", big}}).value("code", -1), 0) << path << " " << i;
    }
  }
  EXPECT_EQ(guestLogin(*server, "device-after-reports").value("code", -1), 0);
  // Accounts with huge keys fill the rest; then storing more fails, and nothing dies.
  int code = 0;
  for (int i = 0; i < 50 && code == 0; ++i) {
    code = guestLogin(*server, std::to_string(i) + big).value("code", -1);
  }
  EXPECT_EQ(code, kInternalError);
  EXPECT_EQ(post(*server, "/v1.0/log/sdk", {{"logBody", "still here"}}).value("code", -1), 0);
  server->stop();
  server.reset();
  EXPECT_LE(std::filesystem::file_size(db), uintmax_t(limits.maxBytes));
  // The full database opens again, with the newest reports.
  server = startServer(db, limits, &error);
  ASSERT_TRUE(server) << error;
  auto logs = server->storage().remoteLogs(0, 100);
  ASSERT_TRUE(logs);
  ASSERT_FALSE(logs->empty());
  EXPECT_EQ(logs->back().logBody, "still here");
}

}  // namespace
}  // namespace ridor::server::testing
