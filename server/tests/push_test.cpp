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
  Answer listen(const std::string& token, int wait, const std::string& after = "") const {
    return listenWith(*client(), token, wait, after);
  }
  static Answer listenWith(httplib::Client& c, const std::string& token, int wait,
                           const std::string& after = "") {
    httplib::Headers headers = {{"Accept", "application/json"}};
    if (!token.empty()) headers.emplace("x-push-token", token);
    c.set_read_timeout(30, 0);
    std::string path = "/push/listen?wait=" + std::to_string(wait);
    if (!after.empty()) path += "&after=" + after;
    auto result = c.Get(path.c_str(), headers);
    return toAnswer(result);
  }
  // The payloads of a listen answer, in order.
  static json payloads(const Answer& answer) {
    json list = json::array();
    for (const auto& entry : answer.json.value("pushes", json::array())) {
      list.push_back(entry.value("payload", json()));
    }
    return list;
  }
  // The id of the last push of a listen answer, as the device sends it back.
  static std::string lastId(const Answer& answer) {
    const auto& pushes = answer.json.at("pushes");
    return pushes.empty() ? "" : std::to_string(pushes.back().at("id").get<uint64_t>());
  }
  Answer sendPush(const std::string& userKey, const json& payload) const {
    return admin("POST", "/admin/push", {{"userKey", userKey}, {"payload", payload}});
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
  EXPECT_EQ(payloads(got), json::array({payload}));

  // A push sent while nobody listens waits for the next request, in order.
  ASSERT_EQ(sendPush(userKey, {{"n", 1}}).code(), 0);
  ASSERT_EQ(sendPush(userKey, {{"n", 2}}).code(), 0);
  const Answer two = listen("PUSH-KEY-A", 0, lastId(got));
  EXPECT_EQ(payloads(two), json::array({{{"n", 1}}, {{"n", 2}}}));
  EXPECT_EQ(listen("PUSH-KEY-A", 0, lastId(two)).json["pushes"], json::array());

  // A later login with another token moves the account's pushes to it.
  loginWithPushKey("device-push", "PUSH-KEY-C");
  ASSERT_EQ(sendPush(userKey, {{"n", 3}}).code(), 0);
  EXPECT_EQ(payloads(listen("PUSH-KEY-C", 0)), json::array({{{"n", 3}}}));
}

TEST_F(ServerPushTest, APushStaysUntilTheDeviceShowsItArrived) {
  const std::string userKey = loginWithPushKey("device-ack", "PUSH-KEY-ACK");
  ASSERT_EQ(sendPush(userKey, {{"n", 1}}).code(), 0);
  ASSERT_EQ(sendPush(userKey, {{"n", 2}}).code(), 0);
  const Answer first = listen("PUSH-KEY-ACK", 0);
  ASSERT_EQ(payloads(first), json::array({{{"n", 1}}, {{"n", 2}}}));
  const auto& entries = first.json["pushes"];
  EXPECT_LT(entries[0]["id"].get<uint64_t>(), entries[1]["id"].get<uint64_t>());

  // Not acknowledged (the listener went away with them): answered again.
  EXPECT_EQ(listen("PUSH-KEY-ACK", 0).json["pushes"], entries);
  // An id of an earlier run, or one this run never gave, acknowledges nothing.
  EXPECT_EQ(listen("PUSH-KEY-ACK", 0, "1").json["pushes"], entries);
  EXPECT_EQ(listen("PUSH-KEY-ACK", 0, "18446744073709551615").json["pushes"], entries);
  // The first acknowledged: the second alone is left, and is still answered at once.
  const std::string firstId = std::to_string(entries[0]["id"].get<uint64_t>());
  EXPECT_EQ(payloads(listen("PUSH-KEY-ACK", 0, firstId)), json::array({{{"n", 2}}}));
  EXPECT_EQ(listen("PUSH-KEY-ACK", 0, lastId(first)).json["pushes"], json::array());
  EXPECT_EQ(server_->pushes().queuedBytes(), 0u);
}

// The app quits while its listen waits: the push sent next is written to a listener that has
// gone, and reaches the device's next launch.
TEST_F(ServerPushTest, APushAnsweredToAListenerThatHasGoneReachesTheNextListen) {
  const std::string userKey = loginWithPushKey("device-gone", "PUSH-KEY-GONE");
  auto gone = client();
  auto waiting = std::async(std::launch::async, [&] {
    return listenWith(*gone, "PUSH-KEY-GONE", 20);
  });
  ASSERT_TRUE(testsupport::pollUntil([&] { return server_->pushes().listening() == 1; }));
  gone->stop();  // the app quits: its connection closes while the server still waits
  ASSERT_EQ(waiting.wait_for(testsupport::kWaitLimit), std::future_status::ready);
  waiting.get();
  const Answer sent = sendPush(userKey, {{"n", 1}});
  ASSERT_EQ(sent.code(), 0) << sent.body;
  EXPECT_EQ(sent.json["listeners"], 1);
  ASSERT_TRUE(testsupport::pollUntil([&] { return server_->pushes().listening() == 0; }));

  EXPECT_EQ(payloads(listen("PUSH-KEY-GONE", 0)), json::array({{{"n", 1}}}));
}

// Five pushes of 250 KB and one small one: the large ones are refused as the device's push
// service refuses them, the small one arrives, and no answer is larger than the device reads.
TEST_F(ServerPushTest, PushesAreHeldToWhatTheDeviceDelivers) {
  const std::string userKey = loginWithPushKey("device-large", "PUSH-KEY-LARGE");
  for (int i = 0; i < 5; ++i) {
    const Answer refused = sendPush(userKey, {{"text", std::string(250'000, 'x')}});
    EXPECT_EQ(refused.status, 413) << refused.body;
    EXPECT_EQ(refused.code(), kBodyTooLarge) << refused.body;
  }
  ASSERT_EQ(sendPush(userKey, {{"n", "small"}}).code(), 0);
  EXPECT_EQ(payloads(listen("PUSH-KEY-LARGE", 0)), json::array({{{"n", "small"}}}));

  // The largest payload there is ({"text":"xx..."} of 4096 bytes), as many as a token holds.
  const json largest = {{"text", std::string(PushHub::kMaxPayloadBytes - 11, 'y')}};
  ASSERT_EQ(largest.dump().size(), PushHub::kMaxPayloadBytes);
  ASSERT_EQ(sendPush(userKey, largest).code(), 0);
  for (size_t i = 0; i < PushHub::kMaxPerToken + 3; ++i) {
    server_->pushes().send("PUSH-KEY-LARGE", largest.dump());
  }
  json over = largest;
  over["text"] = std::string(PushHub::kMaxPayloadBytes - 10, 'y');
  EXPECT_EQ(sendPush(userKey, over).status, 413);
  const Answer all = listen("PUSH-KEY-LARGE", 0);
  EXPECT_EQ(all.json["pushes"].size(), PushHub::kMaxPerToken);
  EXPECT_LE(all.body.size(), PushHub::kMaxAnswerBytes);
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
      {"listen after no id", [&] { return listen("PUSH-KEY-1", 0, "x1"); }, 400, kBadField},
      {"listen after a negative id", [&] { return listen("PUSH-KEY-1", 0, "-1"); }, 400,
       kBadField},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = c.request();
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.code(), c.code) << a.body;
  }
}

// Stopping the server answers each device that waits on a listen, before its connection closes,
// and takes no new connection.
TEST_F(ServerPushTest, StoppingTheServerAnswersEveryWaitingListener) {
  std::vector<std::future<Answer>> waiting;
  for (const char* token : {"PUSH-KEY-A", "PUSH-KEY-B"})
    waiting.push_back(std::async(std::launch::async, [this, token] { return listen(token, 25); }));
  ASSERT_TRUE(testsupport::pollUntil([&] { return server_->pushes().listening() == 2; }));
  server_->stop();
  for (auto& answer : waiting) {
    ASSERT_EQ(answer.wait_for(testsupport::kWaitLimit), std::future_status::ready);
    const Answer got = answer.get();
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.code(), 0) << got.body;
    EXPECT_EQ(got.json["pushes"], json::array());
  }
  EXPECT_EQ(client()->Get("/push/listen?wait=0").error(), httplib::Error::Connection);
}

TEST(PushHub, ListenersAreBoundedAndWokenAtShutdown) {
  PushHub hub(1);
  auto first = std::async(std::launch::async, [&] {
    return hub.collect("A", std::nullopt,
                       std::chrono::ceil<std::chrono::milliseconds>(testsupport::kWaitLimit));
  });
  ASSERT_TRUE(testsupport::pollUntil([&] { return hub.listening() == 1; }));
  const auto second = hub.collect("B", std::nullopt, 0ms);
  EXPECT_EQ(second.outcome, PushHub::Outcome::kBusy);
  // A token with pushes waiting is answered without waiting, even now.
  hub.send("C", R"({"n":1})");
  EXPECT_EQ(hub.collect("C", std::nullopt, 0ms).outcome, PushHub::Outcome::kPushes);
  hub.shutdown();
  // The listener waiting then is answered as at the end of its wait; a later one is refused.
  ASSERT_EQ(first.wait_for(testsupport::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(first.get().outcome, PushHub::Outcome::kTimeout);
  EXPECT_EQ(hub.collect("C", std::nullopt, 0ms).outcome, PushHub::Outcome::kClosed);
}

TEST(PushHub, WaitingPushesAreBounded) {
  PushHub hub(4);
  for (size_t i = 0; i < PushHub::kMaxPerToken + 5; ++i) {
    hub.send("A", R"({"n":)" + std::to_string(i) + "}");
  }
  auto a = hub.collect("A", std::nullopt, 0ms);
  ASSERT_EQ(a.pushes.size(), PushHub::kMaxPerToken);
  EXPECT_EQ(a.pushes.front().payload, R"({"n":5})");  // the oldest were dropped
  hub.collect("A", a.pushes.back().id, 0ms);

  hub.send("oldest", R"({"n":0})");
  for (size_t i = 1; i < PushHub::kMaxTokens; ++i) hub.send("t" + std::to_string(i), "{}");
  hub.send("one more", "{}");
  EXPECT_EQ(hub.collect("oldest", std::nullopt, 0ms).outcome, PushHub::Outcome::kTimeout);
  EXPECT_EQ(hub.collect("t1", std::nullopt, 0ms).outcome, PushHub::Outcome::kPushes);
  EXPECT_EQ(hub.collect("one more", std::nullopt, 0ms).outcome, PushHub::Outcome::kPushes);
}

// However many tokens there are, the payloads waiting stay within kMaxQueuedBytes; the oldest
// pushes go first.
TEST(PushHub, WaitingPushesAreBoundedInBytes) {
  PushHub hub(4);
  const std::string payload = R"({"t":")" + std::string(PushHub::kMaxPayloadBytes - 8, 'z') + "\"}";
  ASSERT_EQ(payload.size(), PushHub::kMaxPayloadBytes);
  const size_t fit = PushHub::kMaxQueuedBytes / payload.size();
  const size_t tokens = fit / PushHub::kMaxPerToken + 2;  // under kMaxTokens, over the bytes
  ASSERT_LT(tokens, PushHub::kMaxTokens);
  for (size_t t = 0; t < tokens; ++t) {
    for (size_t i = 0; i < PushHub::kMaxPerToken; ++i) hub.send("t" + std::to_string(t), payload);
  }
  EXPECT_LE(hub.queuedBytes(), PushHub::kMaxQueuedBytes);
  EXPECT_EQ(hub.queuedBytes(), fit * payload.size());
  EXPECT_EQ(hub.collect("t0", std::nullopt, 0ms).outcome, PushHub::Outcome::kTimeout);
  const auto last = hub.collect("t" + std::to_string(tokens - 1), std::nullopt, 0ms);
  EXPECT_EQ(last.pushes.size(), PushHub::kMaxPerToken);
}

}  // namespace
}  // namespace ridor::server::testing
