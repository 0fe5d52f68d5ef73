#include "device/services/push_messaging.h"

#include <gtest/gtest.h>

#include <fstream>

#include "device/foundation/app_home.h"
#include "device/foundation/bundle.h"
#include "testsupport/temp_home.h"

namespace {

using device::services::PushMessaging;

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

}  // namespace
