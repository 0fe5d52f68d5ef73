// The server-information file, terms, promotions, the web pages, the Graph-style profile and
// the reports that clients send.
#include "test_server.h"

namespace ridor::server::testing {
namespace {

using nlohmann::json;

// Test fixture that adds local() to the ServerTest helpers, so that absolute addresses the server
// hands out in its answers can be fetched again through get() and post(), which take a path.
class ServerContentTest : public ServerTest {
 protected:
  // The path and query of an address on this server.
  std::string local(const std::string& address) {
    const std::string& base = server_->baseUrl();
    EXPECT_EQ(address.rfind(base, 0), 0u) << address;
    return address.substr(std::min(address.size(), base.size()));
  }
};

TEST_F(ServerContentTest, ServerInformationLeadsBackToThisServer) {
  Answer info = get("/Field/SDK/info/info.json");
  ASSERT_EQ(info.status, 200);
  const json& entries = info.json["ServerInfo"];
  ASSERT_TRUE(entries.is_array());
  std::vector<std::string> types;
  for (const auto& entry : entries) {
    types.push_back(entry["type"]);
    // "ip" carries the whole base URL, scheme and port included, not a bare host. The client
    // builds its addresses by appending to it.
    EXPECT_EQ(entry["ip"], server_->baseUrl());
    // The port is compared as a string, so a numeric JSON value here would fail.
    EXPECT_EQ(entry["port"], std::to_string(server_->port()));
    EXPECT_EQ(entry["supporturl"], server_->baseUrl());
  }
  // Checks both the set of types and their order, which is the order of the entries in the file.
  EXPECT_EQ(types, (std::vector<std::string>{"alpha-v1", "beta-v1", "real-v1", "test"}));

  // The addresses the client makes from it: platform "ip" + "/v1.0", support "supporturl" +
  // "/v1.0", coupon "couponurl" + "?token=".
  Session session = guestLogin("device-info");
  // Only the first entry is followed. The loop above has already shown that every entry holds the
  // same addresses.
  std::string platform = std::string(entries[0]["ip"]) + "/v1.0";
  // A GET of terms/agree with the token answers code 0, so the built platform address reaches the
  // authenticated API.
  EXPECT_EQ(get(local(platform + "/terms/agree"), session.accessToken).code(), 0);

  std::string support = std::string(entries[0]["supporturl"]) + "/v1.0";
  Answer supportPage =
      get(local(support + "/web/cs?gameKey=" + kGameKey + "&userKey=" + session.userKey +
                "&os=iOS&version=17.0&model=iPhone15,2"));
  EXPECT_EQ(supportPage.status, 200);
  EXPECT_NE(supportPage.body.find(session.userKey), std::string::npos);

  Answer coupon =
      get(local(std::string(entries[0]["couponurl"]) + "?token=" + session.accessToken));
  EXPECT_EQ(coupon.status, 200);
  EXPECT_NE(coupon.body.find(session.userKey), std::string::npos);
  // The coupon page must name the user but must never echo the access token it was reached with.
  EXPECT_EQ(coupon.body.find(session.accessToken), std::string::npos);
}

TEST_F(ServerContentTest, TermsUrlsAnswerAListOfThisServersTermPages) {
  // The query uses the lower-case "gamekey" parameter name, and "ko_kr" is expected back inside
  // each term page.
  Answer urls = get(std::string("/v1.0/terms/url?gamekey=") + kGameKey + "&language=ko_kr");
  ASSERT_TRUE(urls.json.is_array()) << urls.body;
  // Exactly two term pages are listed, 001 and 003. Page 002 answers 404 at the end of the bridge
  // test.
  ASSERT_EQ(urls.json.size(), 2u);
  EXPECT_EQ(urls.json[0]["agreeType"], "001");
  EXPECT_EQ(urls.json[1]["agreeType"], "003");
  for (const auto& entry : urls.json) {
    Answer page = get(local(entry["url"]));
    EXPECT_EQ(page.status, 200) << entry;
    EXPECT_NE(page.body.find("ko_kr"), std::string::npos);
  }
  // An unknown game and a missing game key give different error codes.
  EXPECT_EQ(get("/v1.0/terms/url?gamekey=UNKNOWN&language=ko").code(), kUnknownGame);
  EXPECT_EQ(get("/v1.0/terms/url?language=ko").code(), kBadField);
}

TEST_F(ServerContentTest, PromotionsAnswerTheConfiguredEntriesWithThisServersPages) {
  Session session = guestLogin("device-promo");
  // The upper-case "LOGIN" must answer the same two entries as the configured names.
  for (const char* name : {"login", "main", "shop", "ingame", "LOGIN"}) {
    // With a token, and without one as in the test service mode.
    for (const std::string& token : {session.accessToken, std::string()}) {
      Answer answer = get(std::string("/v1.0/promotions/") + name, token);
      ASSERT_EQ(answer.code(), 0) << name << answer.body;
      const json& data = answer.json["data"];
      ASSERT_EQ(data.size(), 2u) << name;
      for (const auto& entry : data) {
        for (const char* key : {"promotionKey", "bannerType", "direction", "location", "isNotShow",
                                "closeDuration", "promotionUrl"}) {
          EXPECT_TRUE(entry.contains(key)) << name << " " << key;
        }
        Answer page = get(local(entry["promotionUrl"]));
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find(std::string(entry["promotionKey"])), std::string::npos);
      }
    }
  }
  // An empty or unknown promotion name is not an error: it answers code 0 and an empty data array.
  for (const char* path : {"/v1.0/promotions/", "/v1.0/promotions/nothing"}) {
    Answer empty = get(path, session.accessToken);
    EXPECT_EQ(empty.code(), 0) << path;
    EXPECT_EQ(empty.json["data"], json::array()) << path;
  }
}

TEST_F(ServerContentTest, DashboardAnswersTheConfiguredEventPage) {
  Answer answer = get("/v1.0/dashboards");
  ASSERT_EQ(answer.code(), 0);
  const json& data = answer.json["data"];
  EXPECT_EQ(data["direction"], "V");
  EXPECT_EQ(data["showAuto"], "2");
  // The client appends "&auto=true" or "&auto=false" to the address.
  Answer page = get(local(std::string(data["linkUrl"]) + "&auto=true"));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("automatically"), std::string::npos);
}

TEST_F(ServerContentTest, PagesTalkBackThroughThePageBridge) {
  Session session = guestLogin("device-pages");
  const std::string pages[] = {
      std::string("/v1.0/web/cs?gameKey=") + kGameKey + "&userKey=" + session.userKey +
          "&os=iOS&version=17.0&model=iPhone15,2",
      "/pages/coupon?token=" + session.accessToken,
      "/pages/terms/001?gamekey=" + std::string(kGameKey) + "&language=ko",
      "/pages/terms/003",
      "/pages/banner/main-001",
      "/pages/dashboard?event=spring&auto=false",
  };
  for (const auto& path : pages) {
    Answer page = get(path);
    ASSERT_EQ(page.status, 200) << path;
    // Each page must carry the bridge script and buttons for all three message kinds: close,
    // opening an https web address, and a deep link.
    EXPECT_NE(page.body.find("window.webkit.messageHandlers"), std::string::npos) << path;
    EXPECT_NE(page.body.find(".postMessage("), std::string::npos) << path;
    EXPECT_NE(page.body.find("data-message=\"close:\""), std::string::npos) << path;
    EXPECT_NE(page.body.find("data-message=\"web:https://"), std::string::npos) << path;
    EXPECT_NE(page.body.find("data-message=\"deep:"), std::string::npos) << path;
  }
  // pages[5] is the dashboard. Only it must also expose window.mobileinterface and the custom
  // event name.
  Answer dashboard = get(pages[5]);
  EXPECT_NE(dashboard.body.find("window.mobileinterface"), std::string::npos);
  EXPECT_NE(dashboard.body.find("$emit"), std::string::npos);
  EXPECT_NE(dashboard.body.find("'custom-message-to-dashboard'"), std::string::npos);

  EXPECT_EQ(get("/pages/terms/002").status, 404);
}

TEST_F(ServerContentTest, PagesEscapeWhatTheQueryCarries) {
  // The client puts the values into the support address without escaping them.
  Answer page =
      get("/v1.0/web/cs?gameKey=G&userKey=%3Cscript%3Ealert(1)%3C/script%3E"
          "&os=iOS&version=%22%3E&model=x");
  ASSERT_EQ(page.status, 200);
  // "%3C" decodes to "<". The decoded value must appear only in its entity-escaped form, never as
  // a raw tag.
  EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
  EXPECT_NE(page.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // version=%22%3E decodes to a quote and ">", which would close an attribute if it were left raw.
  EXPECT_NE(page.body.find("&quot;&gt;"), std::string::npos);
}

TEST_F(ServerContentTest, GraphProfileAnswersTheIdentityOfAToken) {
  const std::string fields =
      "fields=name,email,birthday,hometown,gender,location,timezone,"
      "locale,languages&";
  Answer configured = get("/graph/me?" + fields + "access_token=sample-facebook-token");
  ASSERT_EQ(configured.status, 200);
  EXPECT_EQ(configured.json["id"], "100000000000001");
  EXPECT_EQ(configured.json["name"], "Sample Player");
  EXPECT_EQ(configured.json["email"], "sample.player@example.test");
  EXPECT_EQ(configured.json["gender"], "female");

  // A token that is not configured still gets an identity. It is derived from the token: the same
  // token answers the same fields, and different tokens give different ids.
  Answer derived = get("/graph/me?" + fields + "access_token=token-one");
  Answer again = get("/graph/me?" + fields + "access_token=token-one");
  Answer other = get("/graph/me?" + fields + "access_token=token-two");
  for (const char* key : {"id", "name", "email", "gender"}) {
    EXPECT_TRUE(derived.json[key].is_string()) << key;
  }
  EXPECT_EQ(derived.json, again.json);
  EXPECT_NE(derived.json["id"], other.json["id"]);

  Answer narrow = get("/graph/me?fields=name&access_token=sample-facebook-token");
  // Asking for fields=name alone narrows the answer, but "id" is always included.
  EXPECT_EQ(narrow.json, json({{"id", "100000000000001"}, {"name", "Sample Player"}}));

  Answer missing = get("/graph/me?fields=name");
  // Without access_token the answer is 400 with an error object rather than an identity.
  EXPECT_EQ(missing.status, 400);
  EXPECT_TRUE(missing.json.contains("error"));
}

TEST_F(ServerContentTest, ClientReportsAreRecordedAsReceived) {
  json action = {{"pGameIdx", kGameKey},
                 {"pUserKey", "u1"},
                 {"pIDP", "1"},
                 {"pPMIdx", "main-001"},
                 {"pStage", "-1"}};
  // These report paths end in "?", as the client sends them.
  EXPECT_EQ(post("/v1.0/Promotion/Action.aspx?", action).code(), 0);
  EXPECT_EQ(post("/v1.0/data/push/openPush.aspx?", {{"pPushIdx", "42"}}).code(), 0);
  // An empty report is still recorded, so the table holds two push opens in arrival order.
  EXPECT_EQ(post("/v1.0/data/push/openPush.aspx?", json::object()).code(), 0);

  auto actions = server_->storage().promotionActions();
  ASSERT_TRUE(actions && actions->size() == 1u);
  // The body is stored as received and parses back to exactly the object that was sent.
  EXPECT_EQ(json::parse((*actions)[0].body), action);
  auto opens = server_->storage().pushOpens();
  ASSERT_TRUE(opens && opens->size() == 2u);
  EXPECT_EQ(json::parse((*opens)[0].body), json({{"pPushIdx", "42"}}));
  EXPECT_EQ(json::parse((*opens)[1].body), json::object());
}

TEST_F(ServerContentTest, RemoteLogEntriesAreStoredWithTheirUser) {
  Session session = guestLogin("device-log");
  EXPECT_EQ(post("/v1.0/log/sdk", {{"logType", "Login"}, {"logBody", "login is successed : 1000"}},
                 session.accessToken)
                .code(),
            0);
  // Without a token the entry is stored with an empty userKey, and its missing logType becomes "".
  EXPECT_EQ(post("/v1.0/log/sdk", json::object()).code(), 0);
  // An expired or unknown token does not lose the entry.
  EXPECT_EQ(post("/v1.0/log/sdk", {{"logType", "Logout"}}, "stale-token").code(), 0);
  // A non-string logType is refused with kBadField and is not stored, which is why only three
  // entries follow.
  EXPECT_EQ(post("/v1.0/log/sdk", {{"logType", 7}}).code(), kBadField);

  Answer logs = admin("GET", "/admin/logs");
  ASSERT_EQ(logs.code(), 0);
  const json& entries = logs.json["entries"];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["userKey"], session.userKey);
  EXPECT_EQ(entries[0]["logType"], "Login");
  EXPECT_EQ(entries[0]["logBody"], "login is successed : 1000");
  EXPECT_EQ(entries[1]["userKey"], "");
  EXPECT_EQ(entries[1]["logType"], "");
  EXPECT_EQ(entries[2]["userKey"], "");
  EXPECT_EQ(entries[2]["logType"], "Logout");

  // Reading on from the last entry seen.
  Answer later = admin("GET", "/admin/logs?after=" + std::to_string(int(entries[1]["id"])));
  ASSERT_EQ(later.json["entries"].size(), 1u);
  EXPECT_EQ(later.json["entries"][0]["logType"], "Logout");
}

}  // namespace
}  // namespace ridor::server::testing
