/*
 * Checks the MVUser and MVDevice records against the fake device profile and secure store that
 * DeviceTest provides. The MVUser tests cover the cleared defaults, which fields clearUserProfile
 * resets and which it keeps, what copy carries over, the JSON text with masked tokens, and profile
 * updates. The MVDevice tests cover the UUID stored in the secure store and the fields filled in
 * from the device profile. An MVDevice record reads the profile when it is built or when setDevice
 * is called, so setProfile has to run first.
 */
#include <gtest/gtest.h>

#include <regex>

#include "testsupport/log_lines.h"
#include "device/foundation/device_profile.h"
#include "device/foundation/secure_store.h"
#include "sdk/core/MVDevice.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVSecret.h"
#include "sdk/core/MVUser.h"
#include "sdk/core/MVUtil.h"
#include "testsupport/temp_home.h"

namespace {

using nlohmann::json;
using Text = std::optional<std::string>;

using testsupport::logHas;

// One fixture serves both groups; UserTest and DeviceRecordTest are only aliases for it, used to
// group the test names.
class RecordsTest : public testsupport::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    MVLog::setEchoEnabled(false);
  }
  // Reads the current profile, applies the change, and writes the whole profile back. Fields a
  // call does not touch keep the values left by earlier calls.
  void setProfile(const std::function<void(device::DeviceProfile&)>& change) {
    auto p = device::DeviceProfile::current();
    change(p);
    device::DeviceProfile::set(p);
  }
};

using UserTest = RecordsTest;
using DeviceRecordTest = RecordsTest;

// ------------------------------------------------------------ MVUser

TEST_F(UserTest, NewUserIsCleared) {
  // These are the cleared values the other tests compare against: provider "1", market "apple",
  // push agreed, night push off, platformType -1, empty uid and access token, and the optional
  // tokens and cached key unset.
  MVUser user;
  EXPECT_EQ(user.provider, "1");
  EXPECT_EQ(user.market, "apple");
  EXPECT_TRUE(user.isAgreedPush);
  EXPECT_FALSE(user.isAgreedNightPush);
  EXPECT_FALSE(user.isLinked);
  EXPECT_EQ(user.platformType, -1);
  EXPECT_EQ(user.uid, "");
  EXPECT_EQ(user.accessToken, "");
  EXPECT_EQ(user.pushToken, std::nullopt);
  EXPECT_EQ(user.gameID, std::nullopt);
  EXPECT_EQ(user.accessTokenPlatform, std::nullopt);
  EXPECT_EQ(user.cachedPlatformUID, std::nullopt);
}

// Every field is filled first. clearUserProfile must return uid, platformUID, accessToken,
// provider, market, the flags and platformType to their cleared values, and leave the platform
// tokens, push token, game id, cached key, payment key and block details untouched.
TEST_F(UserTest, ClearingKeepsPlatformTokensPushTokenCachedKeyAndBlockDetails) {
  MVUser user;
  user.uid = "fb-1";
  user.platformUID = "P-1";
  user.provider = "3";
  user.market = "google";
  user.accessToken = "social-access";
  user.gameID = "game-1";
  user.accessTokenPlatform = "platform-access";
  user.refreshTokenPlatform = "platform-refresh";
  user.pushToken = "push";
  user.cachedProvider = "3";
  user.cachedPlatformUID = "P-0";
  user.paymentKey = "pay";
  user.blockReason = "cheating";
  user.blockStartDate = "2026-12-01";
  user.blockEndDate = "2026-12-31";
  user.isLinked = true;
  user.isAgreedPush = false;
  user.isAgreedNightPush = true;
  user.platformType = 0;

  user.clearUserProfile();

  EXPECT_EQ(user.uid, "");
  EXPECT_EQ(user.platformUID, "");
  EXPECT_EQ(user.accessToken, "");
  EXPECT_EQ(user.provider, "1");
  EXPECT_EQ(user.market, "apple");
  EXPECT_FALSE(user.isLinked);
  EXPECT_TRUE(user.isAgreedPush);
  EXPECT_FALSE(user.isAgreedNightPush);
  EXPECT_EQ(user.platformType, -1);
  EXPECT_EQ(user.gameID, "game-1");
  EXPECT_EQ(user.accessTokenPlatform, "platform-access");
  EXPECT_EQ(user.refreshTokenPlatform, "platform-refresh");
  EXPECT_EQ(user.pushToken, "push");
  EXPECT_EQ(user.cachedProvider, "3");
  EXPECT_EQ(user.cachedPlatformUID, "P-0");
  EXPECT_EQ(user.paymentKey, "pay");
  EXPECT_EQ(user.blockReason, "cheating");
  EXPECT_EQ(user.blockEndDate, "2026-12-31");
}

// copy replaces cachedPlatformUID with the source's platformUID only when the source had a
// non-empty cached key. For example, cached "P-OLD" with current "" gives "", while cached "" with
// current "P-NEW" leaves it unset.
TEST_F(UserTest, CopyTakesTheCurrentUserKeyAsCachedKeyOnlyWhenOneWasCached) {
  struct Case {
    Text cached;
    Text current;
    Text expected;
  };
  const Case cases[] = {
      {"P-OLD", "P-NEW", "P-NEW"},           {"P-OLD", "", ""},
      {"P-OLD", std::nullopt, std::nullopt}, {std::nullopt, "P-NEW", std::nullopt},
      {"", "P-NEW", std::nullopt},
  };
  for (const auto& c : cases) {
    MVUser user;
    user.cachedPlatformUID = c.cached;
    user.platformUID = c.current;
    // value_or labels the failing case, since nullopt cannot be streamed.
    EXPECT_EQ(user.copy()->cachedPlatformUID, c.expected)
        << c.cached.value_or("(unset)") << " / " << c.current.value_or("(unset)");
  }
}

// copy returns a separate object. It resets platformType to -1 even from 1000, turns an empty
// provider or unset market into the cleared value, and keeps the flags and non-empty texts as they
// were.
TEST_F(UserTest, CopyCarriesFlagsAndNonEmptyTextsButNotThePlatformType) {
  MVUser user;
  user.platformType = 1000;
  user.cachedProvider = "1";
  user.provider = "";
  user.market = std::nullopt;
  user.uid = "guest-1";
  user.gameID = "game-1";
  user.accessTokenPlatform = "platform-access";
  user.pushToken = "push";
  user.blockReason = "cheating";
  user.isLinked = true;
  user.isAgreedPush = false;
  user.isAgreedNightPush = true;

  const auto copy = user.copy();
  ASSERT_NE(copy.get(), &user);
  EXPECT_EQ(copy->platformType, -1);
  EXPECT_EQ(copy->cachedProvider, "1");
  EXPECT_EQ(copy->provider, "1");    // empty in the source: cleared value
  EXPECT_EQ(copy->market, "apple");  // unset in the source: cleared value
  EXPECT_EQ(copy->uid, "guest-1");
  EXPECT_EQ(copy->gameID, "game-1");
  EXPECT_EQ(copy->accessTokenPlatform, "platform-access");
  EXPECT_EQ(copy->pushToken, "push");
  EXPECT_EQ(copy->blockReason, "cheating");
  EXPECT_EQ(copy->paymentKey, std::nullopt);
  EXPECT_TRUE(copy->isLinked);
  EXPECT_FALSE(copy->isAgreedPush);
  EXPECT_TRUE(copy->isAgreedNightPush);
}

// A fresh user serialises pretty-printed with exactly five keys, every value a string:
// platformType -1 becomes "-1" and the true push flag becomes "1".
TEST_F(UserTest, JsonTextOfANewUserHoldsExactlyItsFiveKeys) {
  const std::string text = MVUser().toJSONString();
  EXPECT_NE(text.find('\n'), std::string::npos);  // pretty-printed
  EXPECT_EQ(json::parse(text), json({{"id", ""},
                                     {"platformType", "-1"},
                                     {"provider", "1"},
                                     {"market", "apple"},
                                     {"isAgreedPush", "1"}}));
}

// toJSONString replaces each token with MVMaskSecret of its value. It leaves out id when uid is
// unset, leaves out flags that are off, and leaves out both cached fields, while email and the
// isLinked flag as "1" stay.
TEST_F(UserTest, JsonTextMasksTokensAndLeavesOutTheCachedUserAndOffFlags) {
  MVUser user;
  user.uid = std::nullopt;
  user.platformType = 0;
  user.isLinked = true;
  user.isAgreedPush = false;
  user.cachedPlatformUID = "P-0";
  user.cachedProvider = "3";
  user.email = "kim@example.com";
  // The pointer-to-member table lets one loop set every token and another check each masked value
  // under its own key.
  const std::pair<Text MVUser::*, std::string> tokens[] = {
      {&MVUser::accessToken, "accessToken"},
      {&MVUser::refreshToken, "refreshToken"},
      {&MVUser::accessTokenPlatform, "accessTokenPlatform"},
      {&MVUser::refreshTokenPlatform, "refreshTokenPlatform"},
      {&MVUser::pushToken, "pushToken"},
      {&MVUser::gameToken, "gameToken"},
  };
  // Each token gets its own value, so a masked output can only match the token it came from.
  for (const auto& [field, key] : tokens) user.*field = "SECRET-VALUE-OF-" + key;

  const std::string text = user.toJSONString();
  const json parsed = json::parse(text);
  EXPECT_EQ(text.find("SECRET-VALUE-OF"), std::string::npos);
  for (const auto& [field, key] : tokens) {
    EXPECT_EQ(parsed.value(key, ""), MVMaskSecret(std::string_view("SECRET-VALUE-OF-" + key)))
        << key;
  }
  EXPECT_FALSE(parsed.contains("id"));
  EXPECT_EQ(parsed["platformType"], "0");
  EXPECT_EQ(parsed["email"], "kim@example.com");
  EXPECT_EQ(parsed["isLinked"], "1");
  EXPECT_FALSE(parsed.contains("isAgreedPush"));
  EXPECT_FALSE(parsed.contains("isAgreedNightPush"));
  EXPECT_FALSE(parsed.contains("cachedPlatformUID"));
  EXPECT_FALSE(parsed.contains("cachedProvider"));
}

TEST_F(UserTest, ProfileSetsIdentityFieldsAndLogsWithoutTokens) {
  MVUser user;
  user.gender = "female";
  // The numeric id 1234567890 must become the text "1234567890", and gender, missing from this
  // profile, must become unset.
  user.updateMyProfile(json({{"id", 1234567890},
                             {"email", "kim@example.com"},
                             {"name", "Kim"},
                             {"accessToken", "EAAB-profile-secret-token"}}));
  EXPECT_EQ(user.uid, "1234567890");
  EXPECT_EQ(user.email, "kim@example.com");
  EXPECT_EQ(user.name, "Kim");
  EXPECT_EQ(user.gender, std::nullopt);  // missing in the profile
  EXPECT_TRUE(logHas("[updateMyProfile] profile : "));
  EXPECT_TRUE(logHas("[updateMyProfile] user : "));
  // The profile lines are logged, but the access token they contained is not.
  EXPECT_FALSE(logHas("EAAB-profile-secret-token"));

  user.updateToken("social-access-token-value");
  EXPECT_EQ(user.accessToken, "social-access-token-value");
}

// nullopt, an array, a string and JSON null are all ignored: uid stays "kept" and nothing is
// logged.
TEST_F(UserTest, ProfileThatIsAbsentOrNotAnObjectIsIgnored) {
  const std::optional<json> profiles[] = {std::nullopt, json::array({"id"}), json("id"), json()};
  for (const auto& profile : profiles) {
    MVUser user;
    user.uid = "kept";
    user.updateMyProfile(profile);
    EXPECT_EQ(user.uid, "kept");
  }
  // Checked once after the loop, so no case may have logged anything.
  EXPECT_FALSE(logHas("[updateMyProfile]"));
}

// ------------------------------------------------------------ MVDevice

TEST_F(DeviceRecordTest, DeviceUuidIsStableUntilTheItemIsRemoved) {
  // The UUID is uppercase hex in 8-4-4-4-12 form. It is stored under "uuid" in the secure store
  // and comes back unchanged on each call until that item is removed, when a new one is made.
  const std::string first = MVDevice::getDeviceUUID();
  EXPECT_TRUE(std::regex_match(
      first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << first;
  EXPECT_EQ(MVDevice::getDeviceUUID(), first);
  EXPECT_EQ(device::SecureStore::shared().value("uuid"), first);

  device::SecureStore::shared().removeValue("uuid");
  const std::string second = MVDevice::getDeviceUUID();
  EXPECT_NE(second, first);
  EXPECT_EQ(MVDevice::getDeviceUUID(), second);

  // Clearing the settings leaves it.
  MVUtil::setCacheData("agreeterms", json("1"));
  // Clearing the cached settings must not reach the secure-store item, so the second UUID
  // survives.
  MVUtil::clearAllCacheData();
  EXPECT_EQ(MVDevice::getDeviceUUID(), second);
}

TEST_F(DeviceRecordTest, SetDeviceFillsEveryFieldFromTheDeviceFacts) {
  setProfile([](auto& p) {
    p.systemVersion = "13.3";
    p.machine = "iPhone12,1";
    p.preferredLanguages = {"ko-KR"};
    p.regionCode = "KR";
    p.network = device::NetworkKind::Offline;
  });
  MVDevice record;
  EXPECT_EQ(record.osVersion, "13.3");
  EXPECT_EQ(record.mobileModel, "iPhone12,1");
  EXPECT_EQ(record.mobileID, MVDevice::getDeviceUUID());
  EXPECT_EQ(record.country, "kr");
  EXPECT_EQ(record.locale, "ko-kr");
  EXPECT_EQ(record.language, "ko");
  EXPECT_EQ(record.ipaddress, "0.0.0.0");
  EXPECT_EQ(record.externalIpAddress, "0.0.0.0");
  EXPECT_EQ(record.deviceToken, "");
  EXPECT_EQ(record.carrierName, "wifi");

  // A locale too short for a language keeps the language; no region, no country.
  setProfile([](auto& p) {
    p.preferredLanguages = {"k"};
    p.regionCode.reset();
  });
  // setDevice reads the profile again on the existing record. Locale "k" is too short to take a
  // language from, so language stays "ko", and with no region the country becomes unset.
  record.setDevice();
  EXPECT_EQ(record.locale, "k");
  EXPECT_EQ(record.language, "ko");
  EXPECT_EQ(record.country, std::nullopt);
}

// The carrier's own name is used only on the cellular network and only when the profile has one.
// Wi-Fi, offline, or a missing carrier all give "wifi".
TEST_F(DeviceRecordTest, CarrierNameOnlyWhileOnTheCellularNetwork) {
  using device::NetworkKind;
  struct Case {
    Text carrier;
    NetworkKind network;
    const char* expected;
  };
  const Case cases[] = {
      {"Carrier One", NetworkKind::Cellular, "Carrier One"},
      {"Carrier One", NetworkKind::WiFi, "wifi"},
      {"Carrier One", NetworkKind::Offline, "wifi"},
      {std::nullopt, NetworkKind::Cellular, "wifi"},
  };
  for (const auto& c : cases) {
    setProfile([&](auto& p) {
      p.carrierName = c.carrier;
      p.network = c.network;
    });
    // The enum is cast to int only so the failure message can print it.
    EXPECT_EQ(MVDevice().carrierName, c.expected)
        << c.carrier.value_or("(none)") << " " << static_cast<int>(c.network);
  }
}

}  // namespace
