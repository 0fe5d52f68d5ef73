// The push channel: the admin interface sends a push to an account's push token, and the device
// that listens with that token collects it.
#include <future>
#include <thread>

#include "test_server.h"

namespace ridor::server::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ServerPushTest : public ServerTest {
 protected:
  // A guest whose login sent `pushKey`; its user key.
  std::string loginWithPushKey(const std::string& deviceKey, const std::string& pushKey) {
    json body = loginBody(deviceKey);
    if (!pushKey.empty()) body["pushKey"] = pushKey;
    Answer answer = post("/v1.0/account/login", body);
    EXPECT_EQ(answer.code(), 0) << answer.body;
    return answer.text("userKey");
  }
  Answer listen(const std::string& token, int wait) const {
    httplib::Headers headers = {{"Accept", "application/json"}};
    if (!token.empty()) headers.emplace("x-push-token", token);
    auto c = client();
    c->set_read_timeout(30, 0);
    const std::string path = "/push/listen?wait=" + std::to_string(wait);
    auto result = c->Get(path.c_str(), headers);
    return toAnswer(result);
  }
};

TEST_F(ServerPushTest, APushSentToAnAccountReachesTheDeviceListeningWithItsToken) {
  const std::string userKey = loginWithPushKey("device-push", "PUSH-KEY-A");
  const json payload = {{"linktype", "app"}, {"linkurl", "ridor://stage/3"}, {"pushidx", "7"}};

  // A device listening gets the push as soon as it is sent.
  auto waiting = std::async(std::launch::async, [&] { return listen("PUSH-KEY-A", 20); });
  // Another token hears nothing.
  EXPECT_EQ(listen("PUSH-KEY-B", 0).json["pushes"], json::array());
  // Whether or not the listener waits yet, it collects the push.
  const Answer sent = admin("POST", "/admin/push", {{"userKey", userKey}, {"payload", payload}});
  ASSERT_EQ(sent.code(), 0) << sent.body;
  ASSERT_EQ(waiting.wait_for(testsupport::kWaitLimit), std::future_status::ready);
  const Answer got = waiting.get();
  ASSERT_EQ(got.code(), 0) << got.body;
  EXPECT_EQ(got.json["pushes"], json::array({payload}));

  // A push sent while nobody listens waits for the next request, in order.
  ASSERT_EQ(admin("POST", "/admin/push", {{"userKey", userKey}, {"payload", {{"n", 1}}}}).code(),
            0);
  ASSERT_EQ(admin("POST", "/admin/push", {{"userKey", userKey}, {"payload", {{"n", 2}}}}).code(),
            0);
  EXPECT_EQ(listen("PUSH-KEY-A", 0).json["pushes"], json::array({{{"n", 1}}, {{"n", 2}}}));
  EXPECT_EQ(listen("PUSH-KEY-A", 0).json["pushes"], json::array());

  // A later login with another token moves the account's pushes to it.
  loginWithPushKey("device-push", "PUSH-KEY-C");
  ASSERT_EQ(admin("POST", "/admin/push", {{"userKey", userKey}, {"payload", {{"n", 3}}}}).code(),
            0);
  EXPECT_EQ(listen("PUSH-KEY-C", 0).json["pushes"], json::array({{{"n", 3}}}));
}

TEST_F(ServerPushTest, PushRequestsAreChecked) {
  const std::string withToken = loginWithPushKey("device-1", "PUSH-KEY-1");
  const std::string withoutToken = loginWithPushKey("device-2", "");
  const json payload = {{"linktype", "web"}};
  const struct {
    const char* name;
    std::function<Answer()> request;
    int status;
    int code;
  } cases[] = {
      {"no push token",
       [&] {
         return admin("POST", "/admin/push", {{"userKey", withoutToken}, {"payload", payload}});
       },
       404, kNoPushKey},
      {"unknown user",
       [&] {
         return admin("POST", "/admin/push", {{"userKey", "nobody"}, {"payload", payload}});
       },
       404, kUnknownUser},
      {"payload not an object",
       [&] {
         return admin("POST", "/admin/push", {{"userKey", withToken}, {"payload", "text"}});
       },
       400, kBadField},
      {"no payload",
       [&] {
         return admin("POST", "/admin/push", {{"userKey", withToken}});
       },
       400, kBadField},
      {"listen without a token", [&] { return listen("", 0); }, 400, kBadField},
      {"listen too long", [&] { return listen("PUSH-KEY-1", 26); }, 400, kBadField},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = c.request();
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.code(), c.code) << a.body;
  }
}

TEST(PushHub, ListenersAreBoundedAndWokenAtShutdown) {
  PushHub hub(1);
  auto first = std::async(std::launch::async, [&] {
    return hub.collect("A", std::chrono::ceil<std::chrono::milliseconds>(testsupport::kWaitLimit));
  });
  ASSERT_TRUE(testsupport::pollUntil([&] { return hub.listening() == 1; }));
  const auto second = hub.collect("B", 0ms);
  EXPECT_EQ(second.outcome, PushHub::Outcome::kBusy);
  // A token with pushes waiting is answered without waiting, even now.
  hub.send("C", {{"n", 1}});
  EXPECT_EQ(hub.collect("C", 0ms).outcome, PushHub::Outcome::kPushes);
  hub.shutdown();
  ASSERT_EQ(first.wait_for(testsupport::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(first.get().outcome, PushHub::Outcome::kClosed);
}

TEST(PushHub, WaitingPushesAreBounded) {
  PushHub hub(4);
  for (size_t i = 0; i < PushHub::kMaxPerToken + 5; ++i) hub.send("A", {{"n", i}});
  auto a = hub.collect("A", 0ms);
  ASSERT_EQ(a.pushes.size(), PushHub::kMaxPerToken);
  EXPECT_EQ(a.pushes.front()["n"], 5);  // the oldest were dropped

  hub.send("oldest", {{"n", 0}});
  for (size_t i = 1; i < PushHub::kMaxTokens; ++i) hub.send("t" + std::to_string(i), {{"n", i}});
  hub.send("one more", {{"n", 1}});
  EXPECT_EQ(hub.collect("oldest", 0ms).outcome, PushHub::Outcome::kTimeout);
  EXPECT_EQ(hub.collect("t1", 0ms).outcome, PushHub::Outcome::kPushes);
  EXPECT_EQ(hub.collect("one more", 0ms).outcome, PushHub::Outcome::kPushes);
}

}  // namespace
}  // namespace ridor::server::testing
