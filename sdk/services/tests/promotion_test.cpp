#include <gtest/gtest.h>

#include "sdk/platform/MVManager.h"
#include "sdk/services/MVPromotion.h"

namespace {

// A banner screen that records what it was asked and, like the real one,
// forgets itself in the presenter when it closes.
class RecordingScreen : public MVBannerScreen {
 public:
  std::vector<std::string> calls;
  void setBanner(std::shared_ptr<MVBanner>, int, std::uint64_t) override {}
  void pushClose() override {
    calls.push_back("close");
    MVPromotion::sharedInstance().bannerView.reset();
  }
  void sendMessageForBanner(const std::string& message) override {
    calls.push_back("message:" + message);
  }
};

TEST(PromotionTest, ForwardersReachTheOpenBannerScreenOnly) {
  // Nothing open: nothing happens.
  MVManager::sendMessageForBanner("ignored");
  MVManager::closeBanner();
  EXPECT_FALSE(MVPromotion::isOpenedBanner());

  auto screen = std::make_shared<RecordingScreen>();
  MVPromotion::sharedInstance().bannerView = screen;
  EXPECT_TRUE(MVPromotion::isOpenedBanner());
  MVManager::sendMessageForBanner("hello");
  MVManager::closeBanner();
  EXPECT_FALSE(MVPromotion::isOpenedBanner());
  MVManager::sendMessageForBanner("after");
  MVManager::closeBanner();
  EXPECT_EQ(screen->calls, (std::vector<std::string>{"message:hello", "close"}));
}

}  // namespace
