// Accounts, identities, tokens, consents and blocks, over HTTPS as the SDK sends them.
#include "test_server.h"

namespace ridor::server::testing {
namespace {

using nlohmann::json;

// Wraps the token requests the tests repeat. Each one sends kGameKey, so a test that needs another
// game builds its body by hand.
class ServerAccountsTest : public ServerTest {
 protected:
  Answer authCheck(const std::string& accessToken) {
    return post("/v1.0/auth/check", {{"gameKey", kGameKey}, {"accessToken", accessToken}});
  }
  Answer authRefresh(const std::string& refreshToken) {
    return post("/v1.0/auth/refresh", {{"gameKey", kGameKey}, {"refreshToken", refreshToken}});
  }
  // The link body carries fixed client fields besides the identity. idpEmail is sent only when
  // given, and the link status check reads that case back as an empty idpUserEmail.
  Answer link(const std::string& token, const std::string& idpKey, const std::string& idpUserID,
              const std::string& email = "") {
    json body = {{"idpKey", idpKey}, {"idpUserID", idpUserID}, {"gameKey", kGameKey},
                 {"utc", "9.00"},    {"market", "1"},          {"os", "1"}};
    if (!email.empty()) body["idpEmail"] = email;
    return post("/v1.0/account/link", body, token);
  }
  // Starts from a guest login body and replaces the identity, so the device key is the same for
  // every call and only idpKey and idpUserID tell the accounts apart.
  Answer socialLogin(const std::string& idpKey, const std::string& idpUserID) {
    json body = loginBody("device-social");
    body["idpKey"] = idpKey;
    body["idpUserID"] = idpUserID;
    body["idpEmail"] = "player@example.test";
    return post("/v1.0/account/login", body);
  }
};

// The same device key reaches the same account. Each login still brings new access and refresh
// tokens, and the two tokens differ from each other.
TEST_F(ServerAccountsTest, GuestLoginKeepsTheDevicesAccountAndIssuesNewTokensEachTime) {
  Session first = guestLogin("device-A");
  Session second = guestLogin("device-A");
  Session other = guestLogin("device-B");

  EXPECT_FALSE(first.userKey.empty());
  EXPECT_EQ(first.userKey, second.userKey);
  EXPECT_NE(first.userKey, other.userKey);
  EXPECT_NE(first.accessToken, second.accessToken);
  EXPECT_NE(first.refreshToken, second.refreshToken);
  EXPECT_NE(first.accessToken, first.refreshToken);
  // Each login is a session of its own: the earlier one stays valid.
  EXPECT_EQ(authCheck(first.accessToken).code(), 0);
  EXPECT_EQ(authCheck(second.accessToken).code(), 0);
}

TEST_F(ServerAccountsTest, ConsentsAgreedBeforeAndAfterLoginReachTheLoginAnswer) {
  // Agreed on the terms screen, before any login (no token): kept for the device.
  json agree = loginBody("device-C");
  // The consent body is a login body without idpKey, plus the two flags given as the texts "true".
  agree.erase("idpKey");
  agree["allowNight"] = "true";
  agree["allowNotice"] = "true";
  ASSERT_EQ(post("/v1.0/terms/agree", agree).code(), 0);

  Answer login = post("/v1.0/account/login", loginBody("device-C"));
  // The flags sent as texts come back in the login answer as the numbers 1 and 0.
  EXPECT_EQ(login.json["allowNotice"], 1);
  EXPECT_EQ(login.json["allowNight"], 1);

  // A consent change with the token (only the key that changes is sent).
  std::string token = login.text("accessToken");
  ASSERT_EQ(
      post("/v1.0/terms/agree", {{"allowNotice", "false"}, {"gameKey", kGameKey}}, token).code(),
      0);
  Answer stored = get("/v1.0/terms/agree", token);
  EXPECT_EQ(stored.code(), 0);
  EXPECT_EQ(stored.json["allowNotice"], 0);
  EXPECT_EQ(stored.json["allowNight"], 1);

  // The later login shows the changed notice flag next to the unchanged night flag, so a partial
  // update merges with the stored consents.
  Answer again = post("/v1.0/account/login", loginBody("device-C"));
  EXPECT_EQ(again.json["allowNotice"], 0);
  EXPECT_EQ(again.json["allowNight"], 1);

  // A device that never agreed gets the defaults.
  Answer fresh = post("/v1.0/account/login", loginBody("device-D"));
  // The defaults here are notice 1 and night 0.
  EXPECT_EQ(fresh.json["allowNotice"], 1);
  EXPECT_EQ(fresh.json["allowNight"], 0);
}

TEST_F(ServerAccountsTest, ConsentValuesMustBeTheClientsFlagTexts) {
  Session session = guestLogin("device-E");
  // A JSON boolean, an unknown text, a number and an empty body are each refused with kBadField.
  // The accepted form in these tests is the texts "true" and "false".
  const json bodies[] = {
      {{"allowNotice", true}},
      {{"allowNotice", "yes"}},
      {{"allowNight", 1}},
      json::object(),
  };
  for (const auto& body : bodies) {
    EXPECT_EQ(post("/v1.0/terms/agree", body, session.accessToken).code(), kBadField) << body;
  }
  // Without a token the device must be named.
  EXPECT_EQ(post("/v1.0/terms/agree", {{"allowNight", "true"}}).code(), kBadField);
  // With a device key present, an unknown game is reported as kUnknownGame rather than kBadField.
  EXPECT_EQ(
      post("/v1.0/terms/agree", {{"allowNight", "true"}, {"gameKey", "NOPE"}, {"deviceKey", "d"}})
          .code(),
      kUnknownGame);
}

TEST_F(ServerAccountsTest, LinkFlowFollowsTheAccountsIdentities) {
  Session guest = guestLogin("device-F");

  Answer linked = link(guest.accessToken, "3", "fb-1001", "fb@example.test");
  EXPECT_EQ(linked.code(), 0);
  EXPECT_EQ(linked.text("userKey"), guest.userKey);
  EXPECT_TRUE(linked.json.contains("allowNotice") && linked.json.contains("allowNight"));
  // Identities of two providers are linked to one account. The status list below gives them in
  // link order, with "" where no e-mail was sent.
  EXPECT_EQ(link(guest.accessToken, "6", "apple-7").code(), 0);

  Answer status = get("/v1.0/account/link", guest.accessToken);
  EXPECT_EQ(status.code(), 0);
  EXPECT_EQ(status.json["data"],
            json::parse(R"([{"idpKey":"3","idpUserID":"fb-1001","idpUserEmail":"fb@example.test"},
                            {"idpKey":"6","idpUserID":"apple-7","idpUserEmail":""}])"));

  Answer check = post("/v1.0/account/checklink", {{"idpKey", "3"}, {"idpUserID", "fb-1001"}},
                      guest.accessToken);
  EXPECT_EQ(check.code(), 0);
  EXPECT_EQ(check.text("userKey"), guest.userKey);
  // Provider 5 has no identity on this account, so checklink answers kIdentityNotLinked.
  EXPECT_EQ(
      post("/v1.0/account/checklink", {{"idpKey", "5"}, {"idpUserID", "g-1"}}, guest.accessToken)
          .code(),
      kIdentityNotLinked);

  // Signing in with the linked identity reaches the same account.
  EXPECT_EQ(socialLogin("3", "fb-1001").text("userKey"), guest.userKey);
  // A social identity seen for the first time makes an account of its own.
  Answer newcomer = socialLogin("5", "g-2002");
  EXPECT_EQ(newcomer.code(), 0);
  EXPECT_NE(newcomer.text("userKey"), guest.userKey);

  // Linking again is harmless; an identity of another account cannot be taken; a guest
  // identity is not linkable.
  EXPECT_EQ(link(guest.accessToken, "3", "fb-1001").code(), 0);
  Session other = guestLogin("device-G");
  EXPECT_EQ(link(other.accessToken, "3", "fb-1001").code(), kIdentityTaken);
  // Guest device keys are stored as identities of provider "1" (see the storage check in the
  // long-text test), and linking one is refused with kUnknownProvider.
  EXPECT_EQ(link(other.accessToken, "1", "device-G").code(), kUnknownProvider);
  EXPECT_EQ(get("/v1.0/account/link", other.accessToken).json["data"], json::array());
}

TEST_F(ServerAccountsTest, ExpiredAccessTokenAnswers901AndARefreshRestoresAccess) {
  Session session = guestLogin("device-H");
  // Without "which", only the access token expires; the refresh below still succeeds. The next
  // test passes "both" to expire the refresh token as well.
  ASSERT_EQ(admin("POST", "/admin/tokens/expire", {{"userKey", session.userKey}}).code(), 0);

  EXPECT_EQ(get("/v1.0/terms/agree", session.accessToken).code(), kInvalidAccessToken);
  EXPECT_EQ(authCheck(session.accessToken).code(), kInvalidAccessToken);

  Answer refreshed = authRefresh(session.refreshToken);
  ASSERT_EQ(refreshed.code(), 0) << refreshed.body;
  std::string access = refreshed.text("accessToken");
  std::string refresh = refreshed.text("refreshToken");
  EXPECT_FALSE(access.empty());
  EXPECT_NE(refresh, session.refreshToken);

  EXPECT_EQ(get("/v1.0/terms/agree", access).code(), 0);
  EXPECT_EQ(authCheck(access).code(), 0);
  // The refresh token is used up by the refresh.
  EXPECT_EQ(authRefresh(session.refreshToken).code(), kInvalidRefreshToken);
  // The refresh does not revive the expired access token.
  EXPECT_EQ(get("/v1.0/terms/agree", session.accessToken).code(), kInvalidAccessToken);
}

TEST_F(ServerAccountsTest, ExpiredRefreshTokenCannotRenewTheSession) {
  Session session = guestLogin("device-I");
  ASSERT_EQ(admin("POST", "/admin/tokens/expire", {{"userKey", session.userKey}, {"which", "both"}})
                .code(),
            0);
  EXPECT_EQ(authCheck(session.accessToken).code(), kInvalidAccessToken);
  EXPECT_EQ(authRefresh(session.refreshToken).code(), kInvalidRefreshToken);
}

TEST_F(ServerAccountsTest, TokenChecksBelongToTheGameThatIssuedThem) {
  Session session = guestLogin("device-J");
  // A token used with a game other than the one that issued it counts as invalid, for the check
  // and for the refresh alike.
  EXPECT_EQ(
      post("/v1.0/auth/check", {{"gameKey", "OTHER"}, {"accessToken", session.accessToken}}).code(),
      kInvalidAccessToken);
  EXPECT_EQ(
      post("/v1.0/auth/refresh", {{"gameKey", "OTHER"}, {"refreshToken", session.refreshToken}})
          .code(),
      kInvalidRefreshToken);
  EXPECT_EQ(post("/v1.0/auth/check", {{"gameKey", kGameKey}}).code(), kBadField);
  // The failed attempt with the wrong game did not use the refresh token up.
  EXPECT_EQ(authRefresh(session.refreshToken).code(), 0);
}

TEST_F(ServerAccountsTest, LogoutEndsOnlyItsOwnSession) {
  Session first = guestLogin("device-K");
  Session second = guestLogin("device-K");

  // Logout is a GET with the token. A second logout with the same token is refused, the session's
  // refresh token ends with it, and the other session of the same device survives.
  EXPECT_EQ(get("/v1.0/account/logout", first.accessToken).code(), 0);
  EXPECT_EQ(get("/v1.0/account/logout", first.accessToken).code(), kInvalidAccessToken);
  EXPECT_EQ(authRefresh(first.refreshToken).code(), kInvalidRefreshToken);
  EXPECT_EQ(authCheck(second.accessToken).code(), 0);
}

TEST_F(ServerAccountsTest, RequestsNeedingATokenRefuseMissingAndUnknownOnes) {
  Session session = guestLogin("device-L");
  // Requests whose token is checked, with a body for POST entries and null for GET.
  const struct {
    const char* method;
    const char* path;
    json body;
  } requests[] = {
      {"GET", "/v1.0/account/logout", nullptr},
      {"GET", "/v1.0/account/link", nullptr},
      {"POST", "/v1.0/account/checklink", {{"idpKey", "3"}, {"idpUserID", "x"}}},
      {"POST", "/v1.0/account/link", {{"idpKey", "3"}, {"idpUserID", "x"}}},
      {"POST", "/v1.0/purchase/init", {{"marketProductKey", "com.ridor.sample.gem100"}}},
      {"POST", "/v1.0/purchase/verify", {{"receiptData", "x"}, {"paymentKey", "y"}}},
      {"POST", "/v1.0/purchase/logfail", {{"paymentKey", "y"}}},
      {"GET", "/v1.0/product/list?CountryCode=KR", nullptr},
      {"GET", "/v1.0/terms/agree", nullptr},
      // Optional tokens are still checked when they are given.
      {"POST", "/v1.0/terms/agree", {{"allowNotice", "true"}}},
      {"GET", "/v1.0/promotions/main", nullptr},
      {"GET", "/v1.0/dashboards", nullptr},
  };
  // Each of these tokens must be answered with kInvalidAccessToken: no token at all, a
  // 16-character hex text that was never issued, and a text holding quotes and SQL comment syntax.
  for (const std::string token : {"", "0123456789abcdef", "' OR 1=1 --"}) {
    for (const auto& r : requests) {
      // These three requests accept a missing token, so for them only the non-empty tokens are
      // tried.
      bool optional =
          std::string(r.path).find("promotions") != std::string::npos ||
          std::string(r.path).find("dashboards") != std::string::npos ||
          (std::string(r.method) == "POST" && std::string(r.path) == "/v1.0/terms/agree");
      if (token.empty() && optional) continue;
      Answer answer =
          std::string(r.method) == "GET" ? get(r.path, token) : post(r.path, r.body, token);
      EXPECT_EQ(answer.code(), kInvalidAccessToken)
          << r.method << " " << r.path << " [" << token << "] " << answer.body;
    }
  }
  // The valid session is untouched by all of that.
  EXPECT_EQ(get("/v1.0/terms/agree", session.accessToken).code(), 0);
}

TEST_F(ServerAccountsTest, BlockedAccountsAnswer100WithTheBlockDetails) {
  // Blocked by the configuration.
  Answer configured = post("/v1.0/account/login", loginBody("BLOCKED-DEVICE-0001"));
  // The answer carries blockInfo with the configured texts and no access token.
  EXPECT_EQ(configured.code(), kBlockedAccount);
  EXPECT_EQ(configured.json["blockInfo"]["description"], "Use of unauthorised programs");
  EXPECT_EQ(configured.json["blockInfo"]["startDate"], "2024-01-01 00:00:00");
  EXPECT_EQ(configured.json["blockInfo"]["endDate"], "2099-12-31 23:59:59");
  EXPECT_FALSE(configured.json.contains("accessToken"));

  // Blocked through the admin interface: its sessions end at once.
  Session session = guestLogin("device-M");
  ASSERT_EQ(admin("POST", "/admin/block",
                  {{"userKey", session.userKey},
                   {"description", "Chargeback"},
                   {"startDate", "2024-02-01"},
                   {"endDate", "2024-03-01"}})
                .code(),
            0);
  Answer blocked = post("/v1.0/account/login", loginBody("device-M"));
  EXPECT_EQ(blocked.code(), kBlockedAccount);
  // blockInfo repeats the admin request's texts exactly as sent, with the dates in the short form
  // given.
  EXPECT_EQ(blocked.json["blockInfo"], json({{"description", "Chargeback"},
                                             {"startDate", "2024-02-01"},
                                             {"endDate", "2024-03-01"}}));
  EXPECT_EQ(authCheck(session.accessToken).code(), kInvalidAccessToken);
  EXPECT_EQ(authRefresh(session.refreshToken).code(), kInvalidRefreshToken);

  // After the unblock, the same device reaches the same account again.
  ASSERT_EQ(admin("POST", "/admin/unblock", {{"userKey", session.userKey}}).code(), 0);
  Answer again = post("/v1.0/account/login", loginBody("device-M"));
  EXPECT_EQ(again.code(), 0);
  EXPECT_EQ(again.text("userKey"), session.userKey);
}

// Texts that a request would store are refused beyond their limits (code 1001), and nothing of
// the request is stored; at the limit they are accepted.
TEST_F(ServerAccountsTest, OverLongTextsAreRefusedAndNothingIsStored) {
  // Reaches past HTTP into the running server's storage, so each case can check what a request
  // left behind.
  Storage& storage = server_->storage();
  const Session player = guestLogin("device-long-texts");
  const auto account = storage.accountByUserKey(player.userKey);
  ASSERT_TRUE(account);
  // Compared before and after each refused request; -1 stands for an empty result.
  auto sessions = [&] { return storage.expireTokens(account->id, false, false).value_or(-1); };
  const struct {
    const char* what;
    const char* path;
    size_t limit;
    std::function<json(const std::string&)> body;
    bool withToken;
    // Whether the request with this text stored anything.
    std::function<bool(const std::string&)> stored;
    // With 0, the request at the limit must succeed and `stored` must hold. Any other code skips
    // the storage check.
    int acceptedCode;  // the answer at the limit
  } cases[] = {
      {"guest device key", "/v1.0/account/login", 128,
       [&](const std::string& text) { return loginBody(text); }, false,
       [&](const std::string& text) {
         // Guest device keys are stored as identities of provider "1", so a lookup by the key
         // shows whether an account was made.
         return storage.accountByIdentity(kGameKey, "1", text).has_value();
       },
       0},
      {"social user ID", "/v1.0/account/login", 256,
       [&](const std::string& text) {
         json body = loginBody("device-social-long");
         body["idpKey"] = "6";
         body["idpUserID"] = text;
         return body;
       },
       false,
       [&](const std::string& text) {
         return storage.accountByIdentity(kGameKey, "6", text).has_value();
       },
       0},
      {"e-mail", "/v1.0/account/login", 320,
       [&](const std::string& text) {
         json body = loginBody("device-mail");
         body["idpKey"] = "5";
         // The user ID carries the e-mail's length, so the refused 321-character and accepted
         // 320-character attempts use separate identities, "g-321" and "g-320".
         body["idpUserID"] = "g-" + std::to_string(text.size());
         body["idpEmail"] = text;
         return body;
       },
       false,
       [&](const std::string& text) {
         return storage.accountByIdentity(kGameKey, "5", "g-" + std::to_string(text.size()))
             .has_value();
       },
       0},
      {"push token of a player's login", "/v1.0/account/login", 4096,
       [&](const std::string& text) {
         // Uses the player's own device, so the login reaches the existing account and its push
         // key can be read through account->id.
         json body = loginBody("device-long-texts");
         body["pushKey"] = text;
         return body;
       },
       false, [&](const std::string& text) { return storage.pushKey(account->id) == text; }, 0},
      {"linked user ID", "/v1.0/account/link", 256,
       [&](const std::string& text) {
         return json{{"idpKey", "3"}, {"idpUserID", text}};
       },
       true,
       [&](const std::string& text) {
         return storage.accountByIdentity(kGameKey, "3", text).has_value();
       },
       0},
      {"device key of an agreement", "/v1.0/terms/agree", 128,
       [&](const std::string& text) {
         return json{{"allowNight", "true"}, {"gameKey", kGameKey}, {"deviceKey", text}};
       },
       false,
       [&](const std::string& text) { return storage.deviceConsents(kGameKey, text).has_value(); },
       0},
      {"receipt", "/v1.0/purchase/verify", 64 * 1024,
       [&](const std::string& text) {
         // The receipt case leaves nothing the test can query, so `stored` is always false. At the
         // limit the request gets past the length check and fails on the unknown payment key "p".
         return json{{"receiptData", text}, {"paymentKey", "p"}};
       },
       true, [](const std::string&) { return false; }, kUnknownPaymentKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int sessionsBefore = sessions();
    // One over the limit, for example 129 'x' characters for a 128-character device key.
    const std::string tooLong(c.limit + 1, 'x');
    const Answer refused = post(c.path, c.body(tooLong), c.withToken ? player.accessToken : "");
    EXPECT_EQ(refused.code(), kMalformedBody) << refused.body;
    EXPECT_EQ(refused.status, 400);
    EXPECT_FALSE(c.stored(tooLong));
    // The refused request also left the session count unchanged.
    EXPECT_EQ(sessions(), sessionsBefore);

    // Exactly at the limit the length check must pass: success and storage for most cases, the
    // payment error for the receipt.
    const std::string longest(c.limit, 'y');
    const Answer accepted = post(c.path, c.body(longest), c.withToken ? player.accessToken : "");
    EXPECT_EQ(accepted.code(), c.acceptedCode) << accepted.body;
    if (c.acceptedCode == 0) {
      EXPECT_TRUE(c.stored(longest));
    }
  }
}

}  // namespace
}  // namespace ridor::server::testing
