// A purchase whose verification got no answer or a server failure, and the
// next launches of the sample program in the same home: the first verifies
// it once the server information has arrived and finishes it; the one after
// leaves it alone.
#include <gtest/gtest.h>

#include <fstream>

#include "device/foundation/app_home.h"
#include "device/foundation/files.h"
#include "device/foundation/secure_store.h"
#include "device/services/store.h"
#include "device/ui/application.h"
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

// How the verification of the purchase bought in this process fails: no
// answer, the server's injected fault, or a server whose storage budget is
// full (the grant cannot be written; the server answers 1500).
enum class LostVerification { kDrop, kHttp500, kStorageFull };

const char* nameOf(LostVerification lost) {
  switch (lost) {
    case LostVerification::kDrop:
      return "NoAnswer";
    case LostVerification::kHttp500:
      return "ServerFault";
    case LostVerification::kStorageFull:
      return "StorageFull";
  }
  return "";
}
void PrintTo(LostVerification lost, std::ostream* out) {
  *out << nameOf(lost);
}

class LostVerificationTest : public PurchaseProgramTest,
                             public ::testing::WithParamInterface<LostVerification> {
 protected:
  std::string database() const { return (tempPath() / "platform.db").string(); }

  // Fills the server's storage so that the open purchase cannot be granted.
  // Accounts take the free pages until not one more fits; then the page
  // that holds the open purchase fills with purchases of those accounts
  // (there are enough of them that none reaches its bound of open
  // purchases), and its last bytes with grants of them under one-character
  // transactions. A grant of the open purchase (a transaction of 36
  // characters) then needs a page that the budget does not give.
  void fillStorage() {
    auto& storage = server().storage();
    std::vector<int64_t> fillers;
    int n = 0;
    // Enough small accounts first that the purchases below fit their bound.
    for (; n < 100; ++n) {
      auto account = storage.findOrCreateAccount(kGameKey, "1", "filler-" + std::to_string(n), "");
      ASSERT_TRUE(account.account);
      fillers.push_back(account.account->id);
    }
    for (size_t size : {65536, 4096, 256, 8}) {
      for (int failures = 0; failures < 20;) {
        const std::string device = "filler-" + std::to_string(n++) + std::string(size, 'x');
        auto account = storage.findOrCreateAccount(kGameKey, "1", device, "").account;
        if (account) fillers.push_back(account->id);
        failures = account ? 0 : failures + 1;
      }
    }
    const size_t most = fillers.size() * (ridor::server::kMaxOpenPurchasesPerAccount - 1);
    std::vector<std::string> purchases;
    while (purchases.size() < most) {
      auto key = storage.createPurchase(fillers[purchases.size() % fillers.size()], "");
      if (!key) break;
      purchases.push_back(*key);
    }
    ASSERT_FALSE(purchases.empty());
    ASSERT_LT(purchases.size(), most);
    size_t granted = 0;
    while (granted < purchases.size() &&
           storage.grant(purchases[granted], std::to_string(granted)) !=
               ridor::server::GrantResult::kFailed) {
      ++granted;
    }
    ASSERT_LT(granted, purchases.size());
  }
};

TEST_P(LostVerificationTest, APaidPurchaseWhoseVerificationFailedIsGrantedOnceAtTheNextLaunch) {
  const LostVerification lost = GetParam();
  if (lost == LostVerification::kStorageFull) {
    startServer([this](ridor::server::ServerOptions& options) {
      options.dbPath = database();
      options.config.storage.maxBytes = ridor::server::kMinStorageBytes;
    });
    ASSERT_FALSE(HasFatalFailure());
  }
  // The launch that buys, in this process and the program's home.
  device::AppHome::set(home());
  std::ifstream in(std::string(RIDOR_SOURCE_DIR) + "/resources/services/Store.json");
  json store = json::parse(in);
  store["receiptKey"] = server().config().receiptKey;
  // The person confirms on the store's sheet: the server has opened the
  // purchase by then.
  store["interactive"] = true;
  ASSERT_TRUE(device::services::writeServiceConfig(device::services::kStoreService, store));
  device::ui::Application::shared().setRootViewController(root_);
  root_->loadViewIfNeeded();
  initSDKAndLogInAsGuest();
  auto game = std::make_shared<BillingDelegate>();
  RIDOR::setDelgate(game);
  RIDOR::PurchaseItem(kGem100);
  std::shared_ptr<device::services::ServiceScreen> sheet;
  ASSERT_TRUE(runUntil([&] {
    sheet = std::dynamic_pointer_cast<device::services::ServiceScreen>(
        device::ui::Application::shared().topViewController());
    return sheet != nullptr;
  }));
  ASSERT_TRUE(settle());
  const std::string paymentKey = MVBilling::sharedInstance().paymentKey;
  ASSERT_FALSE(paymentKey.empty());

  switch (lost) {
    case LostVerification::kDrop:
      server().faults().arm("/v1.0/purchase/verify", {ridor::server::FaultKind::kDrop, 1, 0});
      break;
    case LostVerification::kHttp500:
      server().faults().arm("/v1.0/purchase/verify", {ridor::server::FaultKind::kHttp500, 1, 0});
      break;
    case LostVerification::kStorageFull:
      fillStorage();
      ASSERT_FALSE(HasFatalFailure());
      break;
  }
  sheet->finish(true);
  ASSERT_TRUE(runUntil([&] { return !game->codes.empty(); }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(game->codes, std::vector<int>{-1});
  if (lost != LostVerification::kDrop) {
    EXPECT_EQ(requestsStartingWith("POST /v1.0/purchase/verify 500"), 1);
  }
  ASSERT_FALSE(server().storage().purchase(paymentKey)->granted);
  EXPECT_EQ(device::services::PaymentQueue::defaultQueue().transactions().size(), 1u);
  device::StoreFile::flushAll();
  // The server has room again.
  if (lost == LostVerification::kStorageFull) {
    startServer([this](ridor::server::ServerOptions& options) { options.dbPath = database(); });
    ASSERT_FALSE(HasFatalFailure());
  }

  // The program's launch verifies it: granted once.
  const int grantsBefore = grants();
  const std::string relaunch = launchUntil("[verifyItem] response : ", "relaunch");
  EXPECT_NE(relaunch.find("[MVBilling] verifyItem : com.ridor.sample.gem100"), std::string::npos);
  EXPECT_TRUE(server().storage().purchase(paymentKey)->granted);
  EXPECT_EQ(grants(), grantsBefore + 1);

  // Finished once: nothing of it is left in the home, and the launch after
  // verifies nothing.
  device::AppHome::set(home());
  EXPECT_TRUE(device::services::PaymentQueue::defaultQueue().transactions().empty());
  EXPECT_FALSE(device::SecureStore::shared().value(MVAppleIAP::kPurchasesItem));
  const std::string third = launchUntil("== Screen MainView", "third");
  EXPECT_EQ(third.find("verifyItem"), std::string::npos) << third;
  EXPECT_EQ(grants(), grantsBefore + 1);
}

INSTANTIATE_TEST_SUITE_P(Lost, LostVerificationTest,
                         ::testing::Values(LostVerification::kDrop, LostVerification::kHttp500,
                                           LostVerification::kStorageFull),
                         [](const ::testing::TestParamInfo<LostVerification>& info) {
                           return std::string(nameOf(info.param));
                         });

}  // namespace
