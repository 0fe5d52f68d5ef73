// A purchase whose verification got no answer, and the next launches of the
// sample program in the same home: the first verifies it once the server
// information has arrived and finishes it; the one after leaves it alone.
#include <gtest/gtest.h>

#include <fstream>

#include "device/foundation/app_home.h"
#include "device/foundation/files.h"
#include "device/foundation/secure_store.h"
#include "device/services/store.h"
#include "sample_program.h"
#include "sdk/platform/MVBilling.h"
#include "sdk/services/MVAppleIAP.h"

namespace {

using nlohmann::json;

constexpr const char* kGem100 = "com.ridor.sample.gem100";

class BillingDelegate : public RIDORDelegate {
 public:
  BillingDelegate() : RIDORDelegate({Op::didFinishedBilling}) {}
  std::vector<int> codes;
  void didFinishedLogin() override {}
  void didFailedLogin(int) override {}
  void didFinishedBilling(int code) override { codes.push_back(code); }
};

class PurchaseProgramTest : public sampletest::SampleProgramTest {
 protected:
  std::filesystem::path home() const { return tempPath() / "sample-home"; }

  // The program launched in the home, echoing the SDK's log; it runs until
  // the log shows `line` after the server information has arrived, then quits.
  std::string launchUntil(const std::string& line, const std::string& name) {
    sampletest::InteractiveProgram program(
        {"--home", home().string(), "--server-info", server().baseUrl(), "--ca-file",
         server().caCertPath(), "--log"},
        tempPath() / (name + ".out"));
    EXPECT_TRUE(program.running());
    const bool known = program.waitFor("[checkServerInfo] response : ");
    EXPECT_TRUE(known) << program.output();
    const bool seen = known && program.waitFor(line);
    EXPECT_TRUE(seen) << program.output();
    EXPECT_EQ(program.quit(), 0) << program.output();
    return program.output();
  }
  int grants() {
    auto account = server().storage().accountByUserKey(RIDOR::getUser()->platformUID.value_or(""));
    return account ? server().storage().grantCount(account->id).value_or(-1) : -1;
  }
};

TEST_F(PurchaseProgramTest, APurchaseWhoseVerificationWasLostIsGrantedOnceAtTheNextLaunch) {
  // The launch that buys, in this process and the program's home: the store
  // takes the payment, the answer to its verification is lost.
  device::AppHome::set(home());
  std::ifstream in(std::string(RIDOR_SOURCE_DIR) + "/resources/services/Store.json");
  json store = json::parse(in);
  store["receiptKey"] = server().config().receiptKey;
  ASSERT_TRUE(device::services::writeServiceConfig(device::services::kStoreService, store));
  initSDKAndLogInAsGuest();
  auto game = std::make_shared<BillingDelegate>();
  RIDOR::setDelgate(game);
  server().faults().arm("/v1.0/purchase/verify", {ridor::server::FaultKind::kDrop, 1, 0});
  RIDOR::PurchaseItem(kGem100);
  ASSERT_TRUE(runUntil([&] { return !game->codes.empty(); }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(game->codes, std::vector<int>{-1});
  const std::string paymentKey = MVBilling::sharedInstance().paymentKey;
  ASSERT_FALSE(server().storage().purchase(paymentKey)->granted);
  EXPECT_EQ(device::services::PaymentQueue::defaultQueue().transactions().size(), 1u);
  device::StoreFile::flushAll();

  // The program's launch verifies it: granted once.
  const std::string relaunch = launchUntil("[verifyItem] response : ", "relaunch");
  EXPECT_NE(relaunch.find("[MVBilling] verifyItem : com.ridor.sample.gem100"), std::string::npos);
  EXPECT_TRUE(server().storage().purchase(paymentKey)->granted);
  EXPECT_EQ(grants(), 1);

  // Finished once: nothing of it is left in the home, and the launch after
  // verifies nothing.
  device::AppHome::set(home());
  EXPECT_TRUE(device::services::PaymentQueue::defaultQueue().transactions().empty());
  EXPECT_FALSE(device::SecureStore::shared().value(MVAppleIAP::kPurchasesItem));
  const std::string third = launchUntil("== Screen MainView", "third");
  EXPECT_EQ(third.find("verifyItem"), std::string::npos) << third;
  EXPECT_EQ(grants(), 1);
}

}  // namespace
