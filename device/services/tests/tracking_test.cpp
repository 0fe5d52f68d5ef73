/*
 * Exercises the tracking-consent service through its public calls: each case writes a service
 * configuration, requests consent, answers the prompt only when the configuration makes it wait
 * for a person, then checks that a second request returns the kept answer without a prompt. The
 * fixture makes its own root controller the application's root, so the prompt has a screen to be
 * presented on.
 */
#include "device/services/tracking.h"

#include <gtest/gtest.h>

#include <atomic>

#include "device/services/service_support.h"
#include "device/ui/application.h"
#include "testsupport/temp_home.h"

namespace {

using namespace device::services;
using Status = TrackingAuthorizationStatus;

class TrackingTest : public testsupport::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    root_->loadViewIfNeeded();
    device::ui::Application::shared().setRootViewController(root_);
  }
  // Asks, lets `act` answer the prompt if one shows, and waits for the answer.
  Status ask(const std::function<void(ServiceScreen&)>& act = nullptr) {
    // -1 means no answer yet; every status is 0 to 3, so the wait ends once any status is stored.
    // Shared pointers keep both flags alive for the handler whatever thread it runs on.
    auto result = std::make_shared<std::atomic<int>>(-1);
    auto offMain = std::make_shared<std::atomic<bool>>(false);
    TrackingManager::requestTrackingAuthorization([result, offMain](Status s) {
      *offMain = !device::RunLoop::main().isMainThread();
      *result = static_cast<int>(s);
      // Queues an empty task on the main run loop after the result is stored, so that loop has
      // work once the answer is in.
      device::RunLoop::main().post([] {});
    });
    // The prompt is presented inside requestTrackingAuthorization before it returns, so it is the
    // root's presented controller here; an unattended answer has only been posted to the main loop
    // and has not run yet.
    prompted_ = std::dynamic_pointer_cast<ServiceScreen>(root_->presentedViewController());
    if (prompted_ && act) act(*prompted_);
    EXPECT_TRUE(runUntil([&] { return result->load() >= 0; }));
    // The answer must arrive off the main thread.
    EXPECT_TRUE(offMain->load());
    return static_cast<Status>(result->load());
  }
  std::shared_ptr<device::ui::ViewController> root_ =
      std::make_shared<device::ui::ViewController>();
  std::shared_ptr<ServiceScreen> prompted_;
};

TEST_F(TrackingTest, ThePersonIsAskedOnceAndTheAnswerIsKept) {
  struct Case {
    nlohmann::json config;
    bool tapAllow;  // for the interactive prompt
    Status expected;
  };
  const Case cases[] = {
      {{{"answer", "allow"}}, false, Status::Authorized},
      {{{"answer", "deny"}}, false, Status::Denied},
      {{{"interactive", true}}, true, Status::Authorized},
      {{{"interactive", true}}, false, Status::Denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.dump() + (c.tapAllow ? " allow" : " deny"));
    // Clearing the kept answer makes every case start from NotDetermined.
    removeServiceState(kTrackingService);
    writeServiceConfig(kTrackingService, c.config);
    EXPECT_EQ(TrackingManager::trackingAuthorizationStatus(), Status::NotDetermined);
    // Only interactive cases finish the prompt by hand; the others rely on the answer the service
    // posts on its own.
    const bool interactive = c.config.contains("interactive");
    EXPECT_EQ(ask([&](ServiceScreen& prompt) {
                if (interactive) prompt.finish(c.tapAllow);
              }),
              c.expected);
    ASSERT_TRUE(prompted_);
    // Runs the main loop's queued work before checking that the prompt has been dismissed.
    loop().runPending();
    EXPECT_FALSE(root_->presentedViewController());
    // Asked again: the kept answer, without a prompt.
    EXPECT_EQ(ask(), c.expected);
    EXPECT_FALSE(prompted_);
    EXPECT_EQ(TrackingManager::trackingAuthorizationStatus(), c.expected);
  }
}

TEST_F(TrackingTest, ARestrictedDeviceAnswersWithoutAsking) {
  writeServiceConfig(kTrackingService, {{"restricted", true}});
  EXPECT_EQ(ask(), Status::Restricted);
  EXPECT_FALSE(prompted_);
}

}  // namespace
