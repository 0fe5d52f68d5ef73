#include "device/services/push_messaging.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "device/foundation/app_home.h"
#include "device/foundation/bundle.h"
#include "device/foundation/notification_center.h"
#include "device/foundation/url_loader.h"
#include "device/ui/notifications.h"
#include "platform_server.h"
#include "testsupport/https_server.h"
#include "testsupport/temp_home.h"

namespace {

using device::services::PushMessaging;
using nlohmann::json;

const std::vector<std::uint8_t> kDeviceToken = {0x0a, 0x1b, 0x2c};

struct Recorder : device::services::PushMessagingDelegate {
  std::vector<std::string> tokens;
  void didReceiveRegistrationToken(PushMessaging&, const std::string& token) override {
    tokens.push_back(token);
  }
};

class PushMessagingTest : public testsupport::DeviceTest {
 protected:
  void bundle(bool withConfig) {
    const auto dir = tempPath() / "App.app";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Info.json") << R"({"CFBundleIdentifier":"com.ridor.test"})";
    if (withConfig) std::ofstream(dir / "PushMessaging.json") << R"({"senderID":"123456789"})";
    device::Bundle::setMainBundlePath(dir);
  }
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

// The push channel: a client listening to a server, and the pushes the app
// receives from it, in order.
class PushChannelTest : public PushMessagingTest {
 protected:
  void SetUp() override {
    PushMessagingTest::SetUp();
    bundle(true);
    PushMessaging::configure();
    observer_ = device::NotificationCenter::defaultCenter().addObserver(
        device::ui::kRemoteNotificationDelivered,
        [this](const device::Notification& n) { received_.push_back(n.userInfo); });
  }
  void TearDown() override {
    device::NotificationCenter::defaultCenter().removeObserver(observer_);
    PushMessagingTest::TearDown();
  }
  // A client of this installation (a launch of the app), with its token.
  std::unique_ptr<PushMessaging> launch() {
    auto client = std::make_unique<PushMessaging>();
    client->setAPNSToken(kDeviceToken);
    loop().runPending();
    return client;
  }
  bool receivedCount(std::size_t count) {
    return runUntil([&] { return received_.size() >= count; });
  }

  device::NotificationCenter::ObserverId observer_ = 0;
  std::vector<json> received_;
};

// A push server of the test's making: each listen is answered with the next
// scripted answer, or empty after a moment when none is left.
class ScriptedServer {
 public:
  explicit ScriptedServer(const std::filesystem::path& tlsDir) : https_(tlsDir) {
    https_.server().Get("/push/listen", [this](const httplib::Request& req,
                                               httplib::Response& res) {
      std::unique_lock lock(mutex_);
      afters_.push_back(req.has_param("after") ? req.get_param_value("after") : "");
      wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !script_.empty(); });
      std::string body = R"({"code":0,"message":"success","pushes":[]})";
      if (!script_.empty()) {
        body = std::move(script_.front());
        script_.pop_front();
      }
      res.set_content(body, "application/json");
    });
  }
  ~ScriptedServer() { https_.stop(); }  // before what its handler uses goes
  bool start() {
    device::URLLoader::shared().setCAFile(https_.caFile());
    return https_.start();
  }
  void answer(std::string body) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(body));
    wake_.notify_all();
  }
  // The "after" of each listen so far ("" when absent).
  std::vector<std::string> afters() {
    std::lock_guard lock(mutex_);
    return afters_;
  }
  std::string baseUrl() const { return https_.baseUrl(); }

 private:
  testsupport::HttpsServer https_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> script_;
  std::vector<std::string> afters_;
};

std::string entry(std::uint64_t id, const std::string& payload) {
  return R"({"id":)" + std::to_string(id) + R"(,"payload":)" + payload + "}";
}
std::string answerOf(const std::vector<std::string>& entries) {
  std::string list;
  for (const auto& e : entries) list += (list.empty() ? "" : ",") + e;
  return R"({"code":0,"message":"success","pushes":[)" + list + "]}";
}

TEST_F(PushMessagingTest, TokenArrivesOnTheMainQueueAfterTheDeviceTokenAndSurvivesALaunch) {
  bundle(true);
  PushMessaging::configure();
  auto& client = PushMessaging::messaging();
  client.setDelegate(recorder_);
  EXPECT_EQ(client.fcmToken(), std::nullopt);
  client.setAPNSToken(kDeviceToken);
  EXPECT_TRUE(recorder_->tokens.empty());  // not synchronously
  loop().runPending();
  ASSERT_EQ(recorder_->tokens.size(), 1u);
  const std::string first = recorder_->tokens[0];
  EXPECT_EQ(client.fcmToken(), first);
  EXPECT_NE(first.find(":APA91b"), std::string::npos);
  // The device token is kept as the bytes it was, not as text.
  EXPECT_EQ(client.apnsToken(), kDeviceToken);

  // A second installation object over the same home reads the same token.
  PushMessaging again;
  again.setAPNSToken(kDeviceToken);
  EXPECT_EQ(again.fcmToken(), first);

  client.refreshToken();
  loop().runPending();
  ASSERT_EQ(recorder_->tokens.size(), 2u);
  EXPECT_NE(recorder_->tokens[1], first);
}

TEST_F(PushMessagingTest, WithoutConfigurationNoTokenIsIssued) {
  bundle(false);
  PushMessaging::configure();
  EXPECT_FALSE(PushMessaging::isConfigured());
  auto& client = PushMessaging::messaging();
  client.setDelegate(recorder_);
  client.setAPNSToken(kDeviceToken);
  loop().runPending();
  EXPECT_TRUE(recorder_->tokens.empty());
  EXPECT_EQ(client.fcmToken(), std::nullopt);
}

// What is wrong in one entry of an answer loses that entry alone, with a
// line; the good pushes beside it arrive, and the next listen names the last
// entry taken.
TEST_F(PushChannelTest, OnlyWhatIsBadInAnAnswerIsDropped) {
  ScriptedServer server(tempPath() / "tls");
  ASSERT_TRUE(server.start());
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  const struct {
    const char* name;
    std::string answer;
    const char* line;
  } cases[] = {
      {"an entry that is not an object",
       answerOf({"5", entry(10, R"({"n":1})")}), "entry 0 of an answer dropped: not a push"},
      {"an entry without an id", answerOf({R"({"payload":{"x":1}})", entry(11, R"({"n":2})")}),
       "entry 0 of an answer dropped: not a push"},
      {"a payload that is not UTF-8",
       answerOf({entry(12, "{\"s\":\"\xff\xfe\"}"), entry(13, R"({"n":3})")}),
       "push 12 dropped: not JSON"},
      {"a payload that is not an object", answerOf({entry(14, "[1]"), entry(15, R"({"n":4})")}),
       "push 14 dropped: not a JSON object"},
      {"a payload nested too deep",
       answerOf({entry(16, R"({"d":)" + deep + "}"), entry(17, R"({"n":5})")}),
       "push 16 dropped: nested deeper than 64 levels"},
      {"a payload larger than a push",
       answerOf({entry(18, R"({"s":")" + std::string(5000, 's') + "\"}"),
                 entry(19, R"({"n":6})")}),
       "push 18 dropped: larger than 4096 bytes"},
  };
  auto client = launch();
  client->listen(server.baseUrl());
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    server.answer(c.answer);
    ASSERT_TRUE(receivedCount(++expected));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(received_.back(), json({{"n", expected}}));
    EXPECT_NE(log.find(std::string("push channel: ") + c.line), std::string::npos) << log;
  }
  EXPECT_EQ(received_.size(), std::size(cases));
  // The last push of each answer, bad or good, is acknowledged by the next listen.
  ASSERT_TRUE(testsupport::pollUntil([&] {
    const auto afters = server.afters();
    return std::find(afters.begin(), afters.end(), "19") != afters.end();
  }));
  client->stopListening();
}

// An answer longer than the client reads: the pushes that came whole arrive,
// a line says so, and the next listen names the last of them, so that the
// server answers the rest.
TEST_F(PushChannelTest, AnAnswerOverTheLimitDeliversThePushesReadWhole) {
  ScriptedServer server(tempPath() / "tls");
  ASSERT_TRUE(server.start());
  std::vector<std::string> entries;
  const std::string filler(3000, 'f');
  for (int i = 1; i <= 400; ++i) {  // 1.2 MB
    entries.push_back(entry(i, R"({"n":)" + std::to_string(i) + R"(,"f":")" + filler + "\"}"));
  }
  auto client = launch();
  testing::internal::CaptureStderr();
  server.answer(answerOf(entries));
  client->listen(server.baseUrl());
  ASSERT_TRUE(receivedCount(300));
  ASSERT_TRUE(testsupport::pollUntil([&] { return server.afters().size() >= 2; }));
  loop().runPending();
  const std::string log = testing::internal::GetCapturedStderr();
  client->stopListening();
  EXPECT_NE(log.find("push channel: an answer went on past 1048576 bytes"), std::string::npos);
  const std::size_t whole = received_.size();
  EXPECT_LT(whole, entries.size());
  for (std::size_t i = 0; i < whole; ++i) EXPECT_EQ(received_[i]["n"], i + 1);
  EXPECT_EQ(server.afters()[1], std::to_string(whole));
}

// A push server that is not ours queues a push larger than the most of an
// answer the client reads: that push is dropped with a line, by the id the
// entry begins with, and the pushes after it arrive.
TEST_F(PushChannelTest, APushLargerThanAnAnswerIsReadToIsPassedOver) {
  testsupport::HttpsServer https(tempPath() / "tls");
  const std::vector<std::pair<std::uint64_t, std::string>> queued = {
      {3001, entry(3001, R"({"n":1})")},
      {3002, entry(3002, R"({"f":")" + std::string(1536 * 1024, 'f') + "\"}")},
      {3003, entry(3003, R"({"n":3})")},
  };
  std::mutex mutex;
  std::vector<std::string> afters;
  // Answers every push after "after" at once, or an empty list a moment later.
  https.server().Get("/push/listen", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string after = req.has_param("after") ? req.get_param_value("after") : "";
    {
      std::lock_guard lock(mutex);
      afters.push_back(after);
    }
    std::vector<std::string> entries;
    for (const auto& [id, text] : queued)
      if (after.empty() || id > std::stoull(after)) entries.push_back(text);
    if (entries.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    res.set_content(answerOf(entries), "application/json");
  });
  device::URLLoader::shared().setCAFile(https.caFile());
  ASSERT_TRUE(https.start());
  auto client = launch();
  testing::internal::CaptureStderr();
  client->listen(https.baseUrl());
  ASSERT_TRUE(receivedCount(2));
  const std::string log = testing::internal::GetCapturedStderr();
  client->stopListening();
  https.stop();
  EXPECT_EQ(received_, (std::vector<json>{{{"n", 1}}, {{"n", 3}}}));
  EXPECT_NE(log.find("push channel: push 3002 dropped: larger than the 1048576 bytes an answer "
                     "is read to"),
            std::string::npos)
      << log;
  // Passed over once: no listen asks for it again after it was dropped.
  EXPECT_EQ(std::count(afters.begin(), afters.end(), "3001"), 1);
}

// The app quits while its listen waits, and a push is sent just then: the
// server answers it to the listener that has gone, and it comes at the next
// launch; no push comes twice.
TEST_F(PushChannelTest, APushSentAsTheAppQuitsComesAtTheNextLaunchAndNoneTwice) {
  const auto loaded =
      ridor::server::loadConfig(std::string(RIDOR_SOURCE_DIR) + "/server/sample-config.json");
  ASSERT_TRUE(loaded.config) << loaded.error;
  ridor::server::ServerOptions options;
  options.config = *loaded.config;
  options.tlsDir = (tempPath() / "server-tls").string();
  options.threads = 8;
  std::string error;
  auto server = ridor::server::PlatformServer::create(options, &error);
  ASSERT_TRUE(server) << error;
  ASSERT_TRUE(server->start(&error)) << error;
  device::URLLoader::shared().setCAFile(std::filesystem::path(server->caCertPath()));
  auto& hub = server->pushes();

  auto first = launch();
  const std::string token = first->fcmToken().value_or("");
  ASSERT_FALSE(token.empty());
  first->listen(server->baseUrl());
  hub.send(token, R"({"n":1})");
  ASSERT_TRUE(receivedCount(1));
  ASSERT_TRUE(testsupport::pollUntil([&] { return hub.listening() == 1; }));
  first.reset();  // the app quits; the server still waits on its listen
  EXPECT_EQ(hub.send(token, R"({"n":2})"), 1u);
  ASSERT_TRUE(testsupport::pollUntil([&] { return hub.listening() == 0; }));

  auto second = launch();
  second->listen(server->baseUrl());
  ASSERT_TRUE(receivedCount(2));
  hub.send(token, R"({"n":3})");
  ASSERT_TRUE(receivedCount(3));
  second->stopListening();
  loop().runPending();
  EXPECT_EQ(received_, (std::vector<json>{{{"n", 1}}, {{"n", 2}}, {{"n", 3}}}));
  server->stop();
}

}  // namespace
