/*
 * Tests for local and remote notifications. Local notifications fire on the test loop's clock. A
 * registration issues a device token per home, and a refused registration reports an error.
 * Pushes, opened addresses and oversized or too-deep payloads are also covered. Each test drives
 * the shared Application through a HeardDelegate that records every callback. Results that go
 * through the main queue only show up after loop().runPending() or loop().advance(). TearDown
 * cancels pending local notifications and detaches the delegate, so a timer left by one test does
 * not fire into the next.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "device/foundation/notification_center.h"
#include "device/ui/application.h"
#include "testsupport/temp_home.h"

namespace {

using namespace device::ui;
using nlohmann::json;

// Records each delegate callback in arrival order, one vector per kind, so tests can check both
// counts and contents after running the loop.
struct HeardDelegate : ApplicationDelegate {
  std::vector<LocalNotification> local;
  std::vector<json> remote;
  std::vector<std::vector<std::uint8_t>> tokens;
  std::vector<std::string> failures;
  // What openURL answers; handleOpenURL returns it, so a test flips it to check that the
  // application passes the delegate's verdict through.
  bool openAnswer = true;
  std::vector<std::string> opened;

  void didReceiveLocalNotification(Application&, const LocalNotification& n) override {
    local.push_back(n);
  }
  void didReceiveRemoteNotification(Application&, const json& payload) override {
    remote.push_back(payload);
  }
  void didRegisterForRemoteNotificationsWithDeviceToken(
      Application&, const std::vector<std::uint8_t>& token) override {
    tokens.push_back(token);
  }
  void didFailToRegisterForRemoteNotificationsWithError(Application&,
                                                        const std::string& error) override {
    failures.push_back(error);
  }
  bool openURL(Application&, const std::string& url, const std::optional<std::string>&,
               const json&) override {
    opened.push_back(url);
    return openAnswer;
  }
};

class NotificationsTest : public testsupport::DeviceTest {
 protected:
  // The delegate is installed only after DeviceTest::SetUp has prepared the home and loop, and it
  // is held by the fixture so it outlives every callback.
  void SetUp() override {
    DeviceTest::SetUp();
    app().setDelegate(delegate_);
  }
  void TearDown() override {
    // Cancelling first keeps a notification scheduled by this test from firing after the delegate
    // is gone or in a later test.
    app().cancelAllLocalNotifications();
    app().setDelegate(nullptr);
  }
  Application& app() { return Application::shared(); }
  // Builds a notification due `seconds` after the test clock's wall time, not the real clock, so
  // loop().advance moves it toward firing. A fractional or negative value is converted through
  // duration<double>. For example, -3 gives a date already past.
  LocalNotification after(double seconds, const std::string& body) {
    LocalNotification n;
    n.alertBody = body;
    n.soundName = kLocalNotificationDefaultSoundName;
    n.fireDate =
        clock_->wallNow() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::duration<double>(seconds));
    n.timeZone = localTimeZoneName();
    return n;
  }
  std::shared_ptr<HeardDelegate> delegate_ = std::make_shared<HeardDelegate>();
};

// The notification is due at 5 s: advancing 4.999 s leaves it pending, and the next 0.001 s
// reaches the fire date exactly. Delivery then reaches the delegate and the observer, and empties
// the schedule.
TEST_F(NotificationsTest, ALocalNotificationFiresAtItsFireDateOnTheClock) {
  std::vector<json> banners;
  auto observer = device::NotificationCenter::defaultCenter().addObserver(
      kLocalNotificationDelivered, [&](const auto& n) { banners.push_back(n.userInfo); });
  app().scheduleLocalNotification(after(5, "Local Push Test"));
  EXPECT_EQ(app().scheduledLocalNotifications().size(), 1u);
  loop().advance(4.999);
  EXPECT_TRUE(delegate_->local.empty());
  loop().advance(0.001);
  ASSERT_EQ(delegate_->local.size(), 1u);
  EXPECT_EQ(delegate_->local[0].alertBody, "Local Push Test");
  EXPECT_EQ(delegate_->local[0].soundName, kLocalNotificationDefaultSoundName);
  ASSERT_EQ(banners.size(), 1u);
  EXPECT_EQ(banners[0]["alertBody"], "Local Push Test");
  EXPECT_TRUE(app().scheduledLocalNotifications().empty());
  device::NotificationCenter::defaultCenter().removeObserver(observer);
}

TEST_F(NotificationsTest, APastFireDateFiresAtOnceAndCancelledOnesNever) {
  // A fire date 3 s in the past needs no clock advance; running the already-queued work delivers
  // it.
  app().scheduleLocalNotification(after(-3, "late"));
  loop().runPending();
  ASSERT_EQ(delegate_->local.size(), 1u);
  EXPECT_EQ(delegate_->local[0].alertBody, "late");

  app().scheduleLocalNotification(after(2, "cancelled"));
  // Cancelled before any time passes, so advancing well beyond its 2 s leaves the delivery count
  // at the one late notification.
  app().cancelAllLocalNotifications();
  loop().advance(10);
  EXPECT_EQ(delegate_->local.size(), 1u);
}

TEST_F(NotificationsTest, TheDeviceTokenIsIssuedOncePerHomeAndDeliveredAsBytes) {
  // Badge, sound and alert together read back as the combined value 7.
  app().registerUserNotificationSettings(UserNotificationSettings::settingsForTypes(
      UserNotificationTypeBadge | UserNotificationTypeSound | UserNotificationTypeAlert));
  EXPECT_EQ(app().currentUserNotificationSettings().types, 7);
  app().registerForRemoteNotifications();
  EXPECT_TRUE(delegate_->tokens.empty());  // it arrives on the main queue
  loop().runPending();
  // A second registration in the same home yields an identical 32-byte token, so the token
  // persists per home rather than per call.
  app().registerForRemoteNotifications();  // as the next launch would
  loop().runPending();
  ASSERT_EQ(delegate_->tokens.size(), 2u);
  EXPECT_EQ(delegate_->tokens[0].size(), 32u);
  EXPECT_EQ(delegate_->tokens[0], delegate_->tokens[1]);
  EXPECT_TRUE(app().isRegisteredForRemoteNotifications());

  // Another installation gets a token of its own.
  testsupport::TempDir other;
  // Pointing AppHome at a fresh directory makes the next registration issue a different token.
  device::AppHome::set(other.path());
  app().registerForRemoteNotifications();
  loop().runPending();
  ASSERT_EQ(delegate_->tokens.size(), 3u);
  EXPECT_NE(delegate_->tokens[2], delegate_->tokens[0]);
}

TEST_F(NotificationsTest, ARefusedRegistrationTellsTheDelegateWhy) {
  // The notification service reads its settings from Library/Services/Notifications.json under the
  // home; a "registration" of "fail" makes registration report a failure instead of a token.
  std::filesystem::create_directories(device::AppHome::root() / "Library/Services");
  std::ofstream(device::AppHome::root() / "Library/Services/Notifications.json")
      << R"({"registration": "fail"})";
  app().registerForRemoteNotifications();
  loop().runPending();
  EXPECT_TRUE(delegate_->tokens.empty());
  EXPECT_EQ(delegate_->failures.size(), 1u);
  EXPECT_FALSE(app().isRegisteredForRemoteNotifications());
}

TEST_F(NotificationsTest, PushesAndAddressesReachTheDelegate) {
  // The payload object reaches the delegate unchanged.
  const json payload = {{"linktype", "app"}, {"linkurl", "game://shop"}, {"pushidx", "7"}};
  app().receiveRemoteNotification(payload);
  ASSERT_EQ(delegate_->remote.size(), 1u);
  EXPECT_EQ(delegate_->remote[0], payload);

  // Both addresses reach the delegate's openURL, whatever it answers; the return value of
  // handleOpenURL is simply that answer.
  EXPECT_TRUE(app().handleOpenURL("fb1405921736417://authorize"));
  delegate_->openAnswer = false;
  EXPECT_FALSE(app().handleOpenURL("other://x"));
  EXPECT_EQ(delegate_->opened.size(), 2u);
}

// The push service delivers payloads of up to 4 KiB that nest no deeper
// than stored JSON may; anything else is refused with a line on the device's
// log and never reaches the app.
TEST_F(NotificationsTest, OnlyAPayloadThatThePushServiceDeliversReachesTheDelegate) {
  // The prefix {"pushidx":" is 12 bytes and the closing "} is 2, hence the 14. payloadOf(4096) has
  // 4082 x's and is exactly 4096 bytes long.
  auto payloadOf = [](std::size_t bytes) {
    // {"pushidx":"xxx..."} is 14 bytes around its text.
    return R"({"pushidx":")" + std::string(bytes - 14, 'x') + R"("})";
  };
  // Wraps `levels` empty arrays inside one object. deep(63) therefore nests 64 levels counting the
  // object, which the table treats as the limit. deep(64) nests 65.
  auto deep = [](std::size_t levels) {
    return R"({"linkurl":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    const char* refusal;  // what the log line says; null when delivered
  } cases[] = {
      {"at the size limit", payloadOf(4096), nullptr},
      {"one byte over", payloadOf(4097), "larger than 4096 bytes"},
      {"huge", payloadOf(1 << 20), "larger than 4096 bytes"},
      {"at the depth limit", deep(63), nullptr},
      {"one level too deep", deep(64), "nested deeper than 64 levels"},
      {"50,000 levels deep", deep(50000), "nested deeper than 64 levels"},
      {"not an object", "[1, 2]", "not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_->remote.clear();
    // Stderr is captured around each delivery so the refusal line can be checked, and a delivered
    // payload must leave the log empty.
    testing::internal::CaptureStderr();
    app().receiveRemoteNotification(json::parse(c.text));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(delegate_->remote.size(), c.refusal ? 0u : 1u);
    if (c.refusal)
      EXPECT_NE(log.find(std::string("remote notification not delivered: ") + c.refusal),
                std::string::npos)
          << log;
    else
      EXPECT_EQ(log, "");
    // The same payload as text, as a launch from a push reads it.
    std::string why;
    // The text entry point returns a payload only for accepted cases; for refused ones it fills
    // `why` with the same reason that the log line carries.
    EXPECT_EQ(remoteNotificationPayload(c.text, &why).has_value(), c.refusal == nullptr);
    if (c.refusal) {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
  }
}

}  // namespace
