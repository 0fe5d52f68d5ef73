#pragma once

#include <functional>
#include <string>

#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"
#include "testsupport/platform_fixture.h"

namespace services_test {

// Two of the sample catalog's products.
constexpr const char* kGem100 = "com.ridor.sample.gem100";
constexpr const char* kGem500 = "com.ridor.sample.gem500";

// Records the delegate operations that the feature requests send, in order,
// into a list that completions may share to show what came first.
class ServicesDelegate : public RIDORDelegate {
 public:
  ServicesDelegate()
      : RIDORDelegate(
            {Op::didFinishedAgreedPush, Op::didFinishedGetAllProducts, Op::didFinishedBilling}) {}
  std::vector<std::string> events;
  void didFinishedLogin() override { events.push_back("didFinishedLogin"); }
  void didFailedLogin(int code) override { events.push_back("didFailedLogin"); }
  void didFinishedAgreedPush() override { events.push_back("didFinishedAgreedPush"); }
  void didFinishedBilling(int code) override {
    events.push_back("billing:" + std::to_string(code));
  }
  void didFinishedGetAllProducts(const std::string& products) override {
    events.push_back("products:" + products);
  }
};

// The local platform server in-process over HTTPS, the SDK initialised and a
// guest signed in, with helpers to arm the server's faults, expire the
// guest's tokens and count log lines.
class ServicesTest : public testsupport::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    initSDKAndLogInAsGuest();
    if (HasFatalFailure()) return;
    RIDOR::setDelgate(services_);
  }

  int64_t accountId() {
    auto account = server().storage().accountByUserKey(*RIDOR::getUser()->platformUID);
    return account ? account->id : 0;
  }
  void expireTokens(bool access, bool refresh) {
    ASSERT_TRUE(server().storage().expireTokens(accountId(), access, refresh));
  }
  // The next request of `path` (under /v1.0) gets no answer, or HTTP 500
  // with the server's code 1500.
  void dropNext(const std::string& path) {
    server().faults().arm("/v1.0" + path, {ridor::server::FaultKind::kDrop, 1, 0});
  }
  void failNext(const std::string& path) {
    server().faults().arm("/v1.0" + path, {ridor::server::FaultKind::kHttp500, 1, 0});
  }
  void withoutToken() { RIDOR::getUser()->accessTokenPlatform = ""; }

  std::shared_ptr<ServicesDelegate> services_ = std::make_shared<ServicesDelegate>();

  // How often `text` occurs in the log.
  static int count(const std::string& text) {
    const auto log = MVLog::sharedManager().logText().value_or("");
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Runs until `done` holds and every request has been handled.
  bool finish(const std::function<bool()>& done) {
    return runUntil([&] { return done() && device::URLLoader::shared().inFlight() == 0; }) &&
           (loop().runPending(), true);
  }
};

}  // namespace services_test
