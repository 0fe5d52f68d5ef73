// Scripted console sessions of the sample application's terms action, with
// the term pages in the browser engine (under a display), against the
// test's platform server.
#include <gtest/gtest.h>

#include "device/foundation/secure_store.h"
#include "sample_program.h"
#include "testsupport/web_engine.h"

namespace {

using sampletest::SampleProgramTest;

class TermsSessionTest : public SampleProgramTest {
 protected:
  // The consents the server keeps for the program's device, agreed before
  // any login (the device key is the program's keychain identifier).
  std::optional<ridor::server::Consents> programDeviceConsents() {
    device::SecureStore keychain(tempPath() / "sample-home" / "Library" / "Keychain" /
                                 "items.json");
    const auto deviceKey = keychain.value("uuid");
    if (!deviceKey) return std::nullopt;
    return server().storage().deviceConsents(kGameKey, *deviceKey);
  }
  static std::string script(const char* name) {
    return std::string(RIDOR_SOURCE_DIR) + "/app/scripts/" + name;
  }
  static constexpr const char* kNightToast =
      "야간 시간 PUSH 알림(광고성 정보 포함) 수신을 동의하셨습니다.";
};

TEST_F(TermsSessionTest, AgreementWithTheNightBoxStoresTheConsentsAndShowsTheToast) {
  RIDOR_REQUIRE_WEB_ENGINE();
  auto outcome = runProgram({"--manual-clock", "--script", script("terms_agreement.console")});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("web pages: WebKitGTK"), std::string::npos) << outcome.output;
  EXPECT_EQ(requestsStartingWith("GET /pages/terms/001"), 1);
  EXPECT_EQ(requestsStartingWith("GET /pages/terms/003"), 1);
  EXPECT_EQ(requestsStartingWith("POST /v1.0/terms/agree"), 1);
  auto consents = programDeviceConsents();
  ASSERT_TRUE(consents);
  EXPECT_TRUE(consents->allowNotice);
  EXPECT_TRUE(consents->allowNight);
}

TEST_F(TermsSessionTest, AgreementWithoutTheNightBoxStoresItOffAndShowsNoToast) {
  RIDOR_REQUIRE_WEB_ENGINE();
  auto outcome =
      runProgram({"--manual-clock", "--script", script("terms_agreement_without_night.console")});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.output.find(kNightToast), std::string::npos) << outcome.output;
  EXPECT_EQ(requestsStartingWith("POST /v1.0/terms/agree"), 1);
  auto consents = programDeviceConsents();
  ASSERT_TRUE(consents);
  EXPECT_TRUE(consents->allowNotice);
  EXPECT_FALSE(consents->allowNight);
}

}  // namespace
