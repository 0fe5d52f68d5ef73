#include <gtest/gtest.h>

#include <filesystem>

#include "app/AppDelegate.h"
#include "app/SampleApp.h"
#include "app/ViewController.h"
#include "device/foundation/bundle.h"
#include "device/ui/alert.h"
#include "device/ui/application.h"
#include "harness/MVTestViewer.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "testsupport/platform_fixture.h"

namespace {

// The sample application over the local platform server, with the sample
// bundle of the source tree pointed at the test's server.
class SampleAppTest : public testsupport::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    device::Bundle::setMainBundlePath(std::filesystem::path(RIDOR_SOURCE_DIR) /
                                      "resources/SampleApp.app");
    device::Bundle::main().overrideInfoValue(
        RIDOR::kServerInfoHostKey, server().baseUrl().substr(std::string("https://").size()));
  }

  std::shared_ptr<device::ui::ViewController> top() const {
    return device::ui::Application::shared().topViewController();
  }

  // Launches and lets the logo run its course.
  void launchToMenu() {
    delegate_ = sampleapp::launch();
    ASSERT_TRUE(runUntil([] { return RIDOR::sharedManager().isGetServerInfo; }));
    ASSERT_TRUE(top());
    EXPECT_EQ(top()->className, "LogoViewController");
    loop().advance(3.5);
    ASSERT_TRUE(top());
    ASSERT_EQ(top()->className, "ViewController");
  }

  template <typename T>
  std::shared_ptr<T> named(const std::string& name) {
    return std::dynamic_pointer_cast<T>(top()->view()->viewNamed(name));
  }

  std::shared_ptr<AppDelegate> delegate_;
};

TEST_F(SampleAppTest, LaunchShowsTheLogoThenTheMenuAsTheSdksRoot) {
  launchToMenu();
  auto menu = top();
  EXPECT_EQ(RIDOR::getGameRootViewController(), menu);
  EXPECT_EQ(RIDOR::sharedManager().gameRootViewControllerOriginal,
            device::ui::Application::shared().rootViewController());
  EXPECT_TRUE(RIDOR::sharedManager().isEnterpriseBuild);
  EXPECT_EQ(MVUtil::getCacheText("servicemode"), "ALPHA");
  auto version = std::dynamic_pointer_cast<ViewController>(menu)->labelVersion;
  ASSERT_TRUE(version);
  EXPECT_EQ(version->text, "Ver. 1.0.0(1)");
}

TEST_F(SampleAppTest, ServiceModeChoiceIsStoredAndAppliedAtTheNextLoad) {
  MVUtil::setCacheData("servicemode", nlohmann::json("BETA"));
  launchToMenu();
  EXPECT_EQ(RIDOR::getServiceMode(), EServiceModeBeta);
  auto menu = std::dynamic_pointer_cast<ViewController>(top());
  EXPECT_EQ(menu->segmentServiceMode->selectedSegmentIndex, 1);
  ASSERT_TRUE(menu->segmentServiceMode->select(3));
  EXPECT_EQ(RIDOR::getServiceMode(), EServiceModeTest);
  EXPECT_EQ(MVUtil::getCacheText("servicemode"), "TEST");
}

TEST_F(SampleAppTest, GuestLoginFromTheSdkPopupEndsInTheSuccessAlert) {
  RIDOR::getUser()->pushToken = "PUSH-TOKEN-0123456789";
  launchToMenu();
  ASSERT_TRUE(named<device::ui::Button>("buttonLogin")->tap());
  ASSERT_EQ(top()->className, "LoginViewController");
  auto guest = named<device::ui::Button>("buttonGuest");
  ASSERT_TRUE(guest) << "the login popup names its guest button buttonGuest";
  ASSERT_TRUE(guest->tap());
  loop().advance(2);  // the login waits when the user has no push token yet
  ASSERT_TRUE(runUntil([] {
    auto alert = device::ui::AlertCenter::shared().frontAlert();
    return alert && alert->alertTitle().rfind("로그인 성공 - ", 0) == 0;
  }));
  auto alert = device::ui::AlertCenter::shared().frontAlert();
  EXPECT_NE(alert->alertTitle().find("type : 1"), std::string::npos) << alert->alertTitle();
  EXPECT_TRUE(alert->tapButton("예"));
}

TEST_F(SampleAppTest, LoadTestRunsThroughTheTestScreen) {
  launchToMenu();
  sampleapp::LoadTestOptions options;
  options.count = 20;
  options.exportReport = true;
  auto result = sampleapp::runLoadTest(options, nullptr);
  EXPECT_TRUE(result.completed) << result.error;
  EXPECT_EQ(result.summary, "Result : (20/20) - 100.00%");
  ASSERT_TRUE(result.report);
  EXPECT_TRUE(std::filesystem::exists(*result.report));
  EXPECT_NE(result.logView.find("[19] FT-A1 : Passed"), std::string::npos);
  // The screen keeps the type and count for the next time.
  auto viewer = std::dynamic_pointer_cast<MVTestViewer>(top());
  ASSERT_TRUE(viewer);
  viewer->close();
  EXPECT_EQ(MVUtil::getCacheText("RIDOR_CACHE_KEY_TEST_COUNT"), "20");
  EXPECT_EQ(MVUtil::getCacheText("RIDOR_CACHE_KEY_TEST_TYPE"), "0");
}

}  // namespace
