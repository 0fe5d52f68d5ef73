/*
 * Exercises MVUtil's helpers on the device layer that the DeviceTest fixture sets up. The areas
 * covered are the settings cache and how it splits values between a settings file and the secure
 * store, keychain reads and writes with masked logging, the JSON text helpers, localized strings
 * looked up in a main bundle built on disk, facts from the device profile, date texts driven by
 * the clock and time zone, connection status, and local and external address lookup. UtilTest's
 * helpers build a bundle folder, edit the current DeviceProfile, install a manual clock on the
 * loop and set TZ. Each test changes device state through these helpers before calling MVUtil, so
 * the state a result depends on must be set first. ExternalIpTest uses the SdkTest fixture
 * instead, which supplies an HTTPS server and a bundle writer.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "testsupport/log_lines.h"
#include "device/foundation/bundle.h"
#include "device/foundation/device_profile.h"
#include "device/foundation/files.h"
#include "device/foundation/secure_store.h"
#include "device/foundation/settings_store.h"
#include "device/foundation/url_loader.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVSecret.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/RIDOR.h"
#include "testsupport/sdk_fixture.h"
#include "testsupport/temp_home.h"

namespace {

namespace fs = std::filesystem;
using device::InterfaceAddress;
using nlohmann::json;

using testsupport::logHas;

class UtilTest : public testsupport::DeviceTest {
 protected:
  // Turns MVLog echo off only after the base setup has run; the tests inspect log text through
  // logHas instead.
  void SetUp() override {
    DeviceTest::SetUp();
    MVLog::setEchoEnabled(false);
  }

  // A main bundle in the test's folder: Info.json, the host's own strings
  // tables and the SDK's "res.bundle" tables, each "<folder>" -> table text.
  void makeMainBundle(const json& info, const std::map<std::string, std::string>& hostTables,
                      const std::optional<std::map<std::string, std::string>>& resTables) {
    // The bundle lives under the test's temporary path as Host.app. Each call rewrites Info.json,
    // and setMainBundlePath at the end makes this folder what later Bundle::main() calls read.
    const fs::path dir = tempPath() / "Host.app";
    fs::create_directories(dir);
    std::ofstream(dir / "Info.json") << info.dump();
    for (const auto& [folder, text] : hostTables) {
      // Each host table goes to <folder>.lproj/Localizable.strings at the bundle root, beside
      // Info.json.
      fs::create_directories(dir / (folder + ".lproj"));
      std::ofstream(dir / (folder + ".lproj") / "Localizable.strings") << text;
    }
    // With resTables absent no res.bundle folder is made, which is how a test gets a bundle
    // without the SDK's resource tables.
    if (resTables) {
      fs::create_directories(dir / "res.bundle");
      for (const auto& [folder, text] : *resTables) {
        fs::create_directories(dir / "res.bundle" / (folder + ".lproj"));
        std::ofstream(dir / "res.bundle" / (folder + ".lproj") / "Localizable.strings") << text;
      }
    }
    device::Bundle::setMainBundlePath(dir);
  }

  // Copies the current profile, lets the caller edit the copy and installs it, so fields the
  // caller leaves alone keep their current values.
  void setProfile(const std::function<void(device::DeviceProfile&)>& change) {
    auto p = device::DeviceProfile::current();
    change(p);
    device::DeviceProfile::set(p);
  }

  // Puts the device clock at `when` (the process's TZ decides local dates).
  void setWallClock(std::chrono::system_clock::time_point when) {
    // A ManualClock fixed at `when` replaces the loop's clock; the timestamp and date tests read
    // the time through it.
    clock_ = std::make_shared<device::ManualClock>(when);
    loop().setClock(clock_);
  }

  // setenv alone does not change what the C time functions use; tzset rereads TZ, so the next
  // local-time conversion uses the new zone.
  static void setTimeZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

  // Reads the standard settings file straight from disk, or empty text when it cannot be read, so
  // tests can search the raw file for keys and tokens.
  static std::string settingsFileText() {
    return device::readFile(device::SettingsStore::standard().file()).value_or("");
  }
};

// ------------------------------------------------------------ stored settings

TEST_F(UtilTest, SettingsAreWrittenToDiskRemovedByAnAbsentValueAndClearedToMinusOne) {
  // The value must be visible both through MVUtil and through a fresh SettingsStore opened on the
  // same file, which shows the write reached disk and not only memory.
  ASSERT_TRUE(MVUtil::setCacheData("agreeterms", json("1")));
  EXPECT_EQ(MVUtil::getCacheData("agreeterms"), json("1"));
  const fs::path file = device::SettingsStore::standard().file();
  EXPECT_EQ(device::SettingsStore(file).object("agreeterms"), json("1"));

  // Passing no value removes the key instead of storing a JSON null.
  ASSERT_TRUE(MVUtil::setCacheData("agreeterms", std::nullopt));
  EXPECT_EQ(MVUtil::getCacheData("agreeterms"), std::nullopt);
  EXPECT_EQ(device::SettingsStore(file).object("agreeterms"), std::nullopt);

  MVUtil::setCacheData("servicemode", json("BETA"));
  MVUtil::clearCacheData("servicemode");
  // The key stays, holding the number -1 (not the text "-1").
  EXPECT_EQ(MVUtil::getCacheData("servicemode"), json(-1));
  EXPECT_EQ(device::SettingsStore(file).object("servicemode"), json(-1));
}

TEST_F(UtilTest, WithoutAKeyNothingIsStored) {
  // An empty key is refused and leaves the store completely empty; reading it back gives no value.
  EXPECT_FALSE(MVUtil::setCacheData("", json("x")));
  EXPECT_EQ(device::SettingsStore::standard().dictionaryRepresentation(), json::object());
  EXPECT_EQ(MVUtil::getCacheData(""), std::nullopt);
}

TEST_F(UtilTest, AValueThatCannotBeWrittenAsJsonIsRefusedWithoutTouchingTheStore) {
  // platformtype is stored first so that the final store check can show the refused writes left
  // existing content as it was.
  MVUtil::setCacheData("platformtype", json("1000"));
  // These bytes are not valid UTF-8, so neither a value nor a key made of them can be written as
  // JSON; the refusals cover a plain setting, the key itself and the secure-store key accesstoken.
  const std::string invalidUtf8 = "\xff\xfe";
  EXPECT_FALSE(MVUtil::setCacheData("servicemode", json(invalidUtf8)));
  EXPECT_FALSE(MVUtil::setCacheData(invalidUtf8, json("1")));
  EXPECT_FALSE(MVUtil::setCacheData("accesstoken", json(invalidUtf8)));
  // Only the earlier platformtype entry remains after the three refused writes.
  EXPECT_EQ(device::SettingsStore::standard().dictionaryRepresentation(),
            json({{"platformtype", "1000"}}));
  EXPECT_EQ(MVUtil::getCacheData("accesstoken"), std::nullopt);
  // The store still writes.
  EXPECT_TRUE(MVUtil::setCacheData("agreeterms", json("1")));
}

TEST_F(UtilTest, CacheTextReadsTextsAndNumbersOnly) {
  // Each pair is a stored value and what getCacheText returns: strings and numbers come back as
  // text (1000 gives "1000"), while booleans, objects, arrays and an absent value give no text.
  const std::pair<std::optional<json>, std::optional<std::string>> cases[] = {
      {json("BETA"), "BETA"},       {json(1000), "1000"},           {json(-1), "-1"},
      {json(true), std::nullopt},   {json::object(), std::nullopt}, {json::array(), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [stored, expected] : cases) {
    // Storing std::nullopt removes the key, which covers the absent case.
    MVUtil::setCacheData("servicemode", stored);
    EXPECT_EQ(MVUtil::getCacheText("servicemode"), expected)
        << (stored ? stored->dump() : "absent");
  }
}

TEST_F(UtilTest, PlatformTokensLiveInTheSecureStoreAndNeverInTheSettingsFile) {
  // A platformtype entry gives the settings file known content, which the final search of the raw
  // file expects to find.
  MVUtil::setCacheData("platformtype", json("0"));
  for (const std::string key : {"accesstoken", "refreshtoken"}) {
    SCOPED_TRACE(key);
    const std::string token = "eyJhbGciOi-" + key + "-secret";
    // The secure-store item name is the key with "settings." in front, and the item holds the JSON
    // dump of the value, quotes included.
    const std::string item = "settings." + key;

    ASSERT_TRUE(MVUtil::setCacheData(key, json(token)));
    EXPECT_EQ(MVUtil::getCacheData(key), json(token));
    EXPECT_EQ(MVUtil::getCacheText(key), token);
    EXPECT_EQ(device::SecureStore::shared().value(item), json(token).dump());

    // Clearing a token stores the number -1 rather than removing it, the same as for plain
    // settings.
    MVUtil::clearCacheData(key);
    EXPECT_EQ(MVUtil::getCacheData(key), json(-1));  // still a number

    // Removing the value deletes the secure-store item as well.
    ASSERT_TRUE(MVUtil::setCacheData(key, std::nullopt));
    EXPECT_EQ(MVUtil::getCacheData(key), std::nullopt);
    EXPECT_EQ(device::SecureStore::shared().value(item), std::nullopt);

    // After the token is written again, the raw settings file must contain platformtype but
    // neither the token's key nor its value.
    MVUtil::setCacheData(key, json(token));
    const std::string onDisk = settingsFileText();
    EXPECT_NE(onDisk.find("platformtype"), std::string::npos);
    EXPECT_EQ(onDisk.find(key), std::string::npos);
    EXPECT_EQ(onDisk.find(token), std::string::npos);
  }
}

TEST_F(UtilTest, ClearAllLeavesOnlyPlatformTypeMinusOneAndKeepsTheKeychainItems) {
  // The shared manager's platform type is set to guest so that the reset to -1 by
  // clearAllCacheData can be observed.
  auto& ridor = RIDOR::sharedManager();
  ridor.platformType = EPlatformTypeGuest;
  MVUtil::setCacheData("platformtype", json("1000"));
  MVUtil::setCacheData("agreeterms", json("1"));
  MVUtil::setCacheData("event_banner", json("2026-12-14"));
  MVUtil::setCacheData("accesstoken", json("access-secret-value"));
  MVUtil::setCacheData("refreshtoken", json("refresh-secret-value"));
  // These two secure-store items are not settings, so the checks at the end expect them to survive
  // clearing.
  device::SecureStore::shared().setValue("uuid", "0C6E1A3B-0000-4000-8000-000000000001");
  device::SecureStore::shared().setValue(device::Bundle::main().identifier(), "installed");

  MVUtil::clearAllCacheData();

  // After clearing all, platformtype is held as the text "-1", unlike clearCacheData, which writes
  // the number -1.
  const json onlyPlatformType = {{"platformtype", "-1"}};
  EXPECT_EQ(device::SettingsStore::standard().dictionaryRepresentation(), onlyPlatformType);
  // A fresh store on the same file confirms that the cleared state was written to disk.
  EXPECT_EQ(
      device::SettingsStore(device::SettingsStore::standard().file()).dictionaryRepresentation(),
      onlyPlatformType);
  // The manager's in-memory platformType is reset to -1 as well.
  EXPECT_EQ(ridor.platformType, -1);
  EXPECT_EQ(MVUtil::getCacheData("accesstoken"), std::nullopt);
  EXPECT_EQ(MVUtil::getCacheData("refreshtoken"), std::nullopt);
  // The token items in the secure store are removed, not set to -1.
  EXPECT_EQ(device::SecureStore::shared().value("settings.accesstoken"), std::nullopt);
  EXPECT_EQ(device::SecureStore::shared().value("settings.refreshtoken"), std::nullopt);
  EXPECT_EQ(MVUtil::getKeychainCache("uuid"), "0C6E1A3B-0000-4000-8000-000000000001");
  EXPECT_EQ(MVUtil::getKeychainCache(device::Bundle::main().identifier()), "installed");
}

// ------------------------------------------------------------ keychain values

TEST_F(UtilTest, KeychainReadsClearEmptyAndMissingAsEmptyText) {
  auto& keychain = device::SecureStore::shared();
  // Each case stores a value (or removes the item) and reads it back. The text "clear", an empty
  // value and a missing item all read as empty text, and any other value comes back unchanged.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"clear", ""}, {"", ""}, {std::nullopt, ""}, {"kept-value", "kept-value"}};
  for (const auto& [stored, expected] : cases) {
    if (stored) {
      keychain.setValue("item", *stored);
    } else {
      keychain.removeValue("item");
    }
    EXPECT_EQ(MVUtil::getKeychainCache("item"), expected) << stored.value_or("(missing)");
  }
  // An empty item name reads as empty, and a write under it returns empty text without creating an
  // item.
  EXPECT_EQ(MVUtil::getKeychainCache(""), "");
  EXPECT_EQ(MVUtil::updateKeychainCache("", "value"), "");
  EXPECT_EQ(keychain.value(""), std::nullopt);

  // clearKeychainCache removes the item rather than storing a marker.
  MVUtil::clearKeychainCache("item");
  EXPECT_EQ(keychain.value("item"), std::nullopt);
}

TEST_F(UtilTest, UpdateKeychainReturnsTheWrittenValueAndLogsSecretsMasked) {
  // updateKeychainCache returns the value it wrote. Both the update and the later read log the
  // value passed through MVMaskSecret, and the full secret text never appears in the log.
  const std::string secret = "social-token-1234567890";
  EXPECT_EQ(MVUtil::updateKeychainCache("token", secret), secret);
  EXPECT_EQ(device::SecureStore::shared().value("token"), secret);
  EXPECT_EQ(MVUtil::getKeychainCache("token"), secret);
  EXPECT_TRUE(logHas("[updateKeychainCache] key : token, value : " + MVMaskSecret(secret)));
  EXPECT_TRUE(logHas("[getKeychainCache] key : token, value : " + MVMaskSecret(secret)));
  EXPECT_FALSE(logHas(secret));

  // The device identifier and the first-install marker are not secrets.
  const std::string uuid = "0C6E1A3B-0000-4000-8000-000000000001";
  // The uuid item is logged unmasked, unlike the token above.
  EXPECT_EQ(MVUtil::updateKeychainCache("uuid", uuid), uuid);
  EXPECT_TRUE(logHas("[updateKeychainCache] key : uuid, value : " + uuid));
  // The item under the main bundle identifier exists here, so updateFirstInstalled returns false
  // and leaves its "installed" value in place.
  EXPECT_FALSE(MVUtil::updateFirstInstalled());  // the marker was kept
  EXPECT_EQ(device::SecureStore::shared().value(device::Bundle::main().identifier()), "installed");
}

TEST_F(UtilTest, AKeychainThatRefusesWritesGivesEmptyTextAndAFirstInstall) {
  // A folder put where the keychain file should be, once the store is open,
  // makes every write fail (at opening, the store would set it aside).
  device::SecureStore::shared();
  fs::create_directories(device::AppHome::keychain() / "items.json" / "blocked");
  // A failed write returns empty text instead of the value passed in.
  EXPECT_EQ(MVUtil::updateKeychainCache("token", "value-not-kept"), "");
  // When the marker cannot be written, updateFirstInstalled reports a first install.
  EXPECT_TRUE(MVUtil::updateFirstInstalled());
}

// ------------------------------------------------------------ JSON texts

TEST_F(UtilTest, JsonTextsArePrettyUtf8AndEmptyForNothing) {
  // No dictionary gives empty text.
  EXPECT_EQ(MVUtil::toJSONFromDictionary(std::nullopt), "");
  const json dictionary = {{"title", "확인"}, {"count", 2}, {"list", {1, "two"}}};
  // The output is indented by two spaces, which the search for a newline and two spaces before
  // "count" checks. Non-ASCII text stays UTF-8 instead of being escaped.
  const std::string text = MVUtil::toJSONFromDictionary(dictionary);
  EXPECT_EQ(json::parse(text), dictionary);
  EXPECT_NE(text.find("\n  \"count\""), std::string::npos);
  EXPECT_NE(text.find("확인"), std::string::npos);  // not escaped
  // A string with an invalid UTF-8 byte cannot be serialized, so the result is empty text rather
  // than an exception.
  EXPECT_EQ(MVUtil::toJSONFromDictionary(json({{"bad", "\xff"}})), "");

  // toJSONFromString wraps the text in an object under the key "json", with its quotes escaped so
  // it parses back unchanged.
  EXPECT_EQ(json::parse(MVUtil::toJSONFromString("say \"hi\"")), json({{"json", "say \"hi\""}}));

  // toDataFromString gives no value for an absent or an empty string, and otherwise returns the
  // text's bytes unchanged.
  EXPECT_EQ(MVUtil::toDataFromString(std::nullopt), std::nullopt);
  EXPECT_EQ(MVUtil::toDataFromString(""), std::nullopt);
  EXPECT_EQ(MVUtil::toDataFromString("확인"), "확인");
}

// ------------------------------------------------------------ localised texts

TEST_F(UtilTest, LocalStringPrefersTheHostThenTheResourceTableThenTheKey) {
  // The host holds Base, zh-Hans and zh tables, and res.bundle holds ko, zh-Hans and en. No fr or
  // zh-Hant folder exists anywhere.
  makeMainBundle({{"CFBundleIdentifier", "com.ridor.sample"}},
                 {{"Base", R"("YES" = "Yes, please"; "TEXT_NO" = "Host No";)"},
                  {"zh-Hans", R"("HOST_ONLY" = "主机简体";)"},
                  {"zh", R"("HOST_ONLY" = "主机中文";)"}},
                 std::map<std::string, std::string>{
                     {"ko", R"("TEXT_OK" = "확인"; "TEXT_NO" = "아니오";)"},
                     {"zh-Hans", R"("TEXT_OK" = "确定";)"},
                     {"en", R"("TEXT_OK" = "OK";)"},
                 });
  struct Case {
    const char* language;
    const char* key;
    std::optional<std::string> expected;
  };
  // For ko-KR and TEXT_NO, both the host Base table and the resource ko table have the key. The
  // host's Base value wins, so the host is searched first and its Base table applies to any
  // language. For fr-FR no resource folder matches, so the result is absent rather than the key.
  // For ko-KR and 설정, the ko folder exists but lacks the key, so the key itself comes back.
  const Case cases[] = {
      {"ko-KR", "TEXT_OK", "확인"},
      {"zh-Hans-CN", "TEXT_OK", "确定"},
      {"en-GB", "TEXT_OK", "OK"},
      {"ko-KR", "TEXT_NO", "Host No"},     // the host translates it itself
      {"ko-KR", "YES", "Yes, please"},     // a host key translated by the host
      {"ko-KR", "설정", "설정"},           // no table holds it: the key itself
      {"fr-FR", "TEXT_OK", std::nullopt},  // no folder for the language
      {"zh-Hant-TW", "TEXT_OK", std::nullopt},
      // The host's language-script folder comes before its language folder.
      {"zh-Hans-CN", "HOST_ONLY", "主机简体"},
      {"zh-Hant-TW", "HOST_ONLY", "主机中文"},
  };
  for (const auto& c : cases) {
    // Each case replaces the whole language list, so only its own language is preferred.
    setProfile([&](auto& p) { p.preferredLanguages = {c.language}; });
    EXPECT_EQ(MVUtil::getLocalString(std::string(c.key)), c.expected) << c.language << " " << c.key;
  }
}

TEST_F(UtilTest, LocalStringWithoutResourceBundleIsAbsentAndWithoutKeyEmpty) {
  // No res.bundle is written and no host table is given, so the lookup gives no value.
  makeMainBundle({{"CFBundleIdentifier", "com.ridor.sample"}}, {}, std::nullopt);
  setProfile([](auto& p) { p.preferredLanguages = {"ko-KR"}; });
  EXPECT_EQ(MVUtil::getLocalString(std::string("TEXT_OK")), std::nullopt);

  // An absent key gives an empty string, not an absent result, and logs that the key is invalid.
  EXPECT_EQ(MVUtil::getLocalString(std::nullopt), std::string());
  EXPECT_TRUE(logHas("[getLocalString] key is invalid."));
}

// ------------------------------------------------------------ device facts

TEST_F(UtilTest, DeviceFactsComeFromTheDeviceProfile) {
  // Each fact comes from one profile field: interfaceIdiom "pad" makes isPlatformPad true, the
  // first preferred language is the locale, and regionCode is the country code.
  setProfile([](auto& p) {
    p.interfaceIdiom = "pad";
    p.systemVersion = "13.3";
    p.machine = "iPhone12,1";
    p.preferredLanguages = {"ko-KR", "en-US"};
    p.regionCode = "KR";
  });
  EXPECT_TRUE(MVUtil::isPlatformPad());
  EXPECT_EQ(MVUtil::getOSVersion(), "13.3");
  EXPECT_EQ(MVUtil::getDeviceName(), "iPhone12,1");
  EXPECT_EQ(MVUtil::getCurrentLocale(), "ko-KR");
  EXPECT_EQ(MVUtil::getCurrentCountryCode(), "KR");

  // With no preferred languages the locale falls back to "en-US", and with no region code the
  // country code is absent.
  setProfile([](auto& p) {
    p.interfaceIdiom = "phone";
    p.preferredLanguages.clear();
    p.regionCode.reset();
  });
  EXPECT_FALSE(MVUtil::isPlatformPad());
  EXPECT_EQ(MVUtil::getCurrentLocale(), "en-US");
  EXPECT_EQ(MVUtil::getCurrentCountryCode(), std::nullopt);
}

TEST_F(UtilTest, AppVersionIsEmptyWithoutBundleAndAbsentWithoutTheKey) {
  // Before any main bundle is made the version is empty text. A bundle whose Info.json lacks
  // CFBundleShortVersionString gives an absent version, and with the key present its value is
  // returned.
  EXPECT_EQ(MVUtil::getAppVersion(), "");
  makeMainBundle({{"CFBundleIdentifier", "com.ridor.sample"}}, {}, std::nullopt);
  EXPECT_EQ(MVUtil::getAppVersion(), std::nullopt);
  makeMainBundle({{"CFBundleShortVersionString", "2.3.4"}}, {}, std::nullopt);
  EXPECT_EQ(MVUtil::getAppVersion(), "2.3.4");
}

// ------------------------------------------------------------ dates

std::chrono::system_clock::time_point at(int y, unsigned m, unsigned d, int hh, int mm, int ss,
                                         int micros) {
  using namespace std::chrono;
  // sys_days counts days from the epoch in UTC, so the time point does not depend on TZ.
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} +
         microseconds{micros};
}

TEST_F(UtilTest, TimestampKeepsTheFractionOfAMillisecond) {
  // The wall clock carries 123456 microseconds past the whole second.
  const auto when = at(2026, 12, 14, 20, 6, 7, 123456);
  setWallClock(when);
  // to_time_t of the same second without the fraction gives whole seconds. The expected value is
  // seconds * 1000 + 123.456, so the microseconds survive as a fraction of a millisecond instead
  // of being truncated.
  const double seconds =
      static_cast<double>(std::chrono::system_clock::to_time_t(at(2026, 12, 14, 20, 6, 7, 0)));
  EXPECT_DOUBLE_EQ(MVUtil::getCurrentTimestamp(), seconds * 1000.0 + 123.456);
}

TEST_F(UtilTest, DateTextsFollowTheDeviceTimeZoneExceptTheGmtOne) {
  // In UTC the local and GMT texts agree. The local date-and-time text keeps milliseconds (.123),
  // while the GMT one stops at whole seconds.
  setWallClock(at(2026, 12, 14, 20, 6, 7, 123456));
  setTimeZone("UTC0");
  EXPECT_EQ(MVUtil::getCurrentDate(), "2026-12-14");
  EXPECT_EQ(MVUtil::getCurrnetDateAndTime(), "2026-12-14 20:06:07.123");
  EXPECT_EQ(MVUtil::getCurrnetDateAndTimeGMT(), "2026-12-14 20:06:07");
  EXPECT_EQ(MVUtil::getLocalDate(), "Dec 14, 2026");

  // The POSIX zone IST-5:30 is 5 hours 30 minutes east of UTC, so 20:06 local becomes 01:36 and
  // the local dates move. The GMT text is unchanged.
  setTimeZone("IST-5:30");  // already the next day there
  EXPECT_EQ(MVUtil::getCurrentDate(), "2026-12-15");
  EXPECT_EQ(MVUtil::getCurrnetDateAndTime(), "2026-12-15 01:36:07.123");
  EXPECT_EQ(MVUtil::getCurrnetDateAndTimeGMT(), "2026-12-14 20:06:07");
  EXPECT_EQ(MVUtil::getLocalDate(), "Dec 15, 2026");
}

TEST_F(UtilTest, LocalDateIsTheMediumDateStyleOfTheCurrentLocale) {
  setWallClock(at(2021, 3, 4, 10, 0, 0, 0));
  setTimeZone("UTC0");
  // One instant in UTC gives each locale's medium date style, with the locale chosen by the first
  // preferred language.
  const std::pair<const char*, const char*> cases[] = {
      {"en-US", "Mar 4, 2021"}, {"ko-KR", "2021. 3. 4."},       {"ja-JP", "2021/03/04"},
      {"de-DE", "04.03.2021"},  {"zh-Hans-CN", "2021年3月4日"},
  };
  for (const auto& [language, expected] : cases) {
    setProfile([&](auto& p) { p.preferredLanguages = {language}; });
    EXPECT_EQ(MVUtil::getLocalDate(), expected) << language;
  }
}

TEST_F(UtilTest, GmtRegionIsTheOffsetInHoursWithTwoDecimals) {
  // POSIX TZ offsets count westward, so IST-5:30 is 5.5 hours east and gives "5.50", while
  // NST+3:30 gives "-3.50". The result is the eastward offset in hours with two decimals, 30
  // minutes becoming .50.
  const std::pair<const char*, const char*> cases[] = {
      {"IST-5:30", "5.50"}, {"NST+3:30", "-3.50"}, {"UTC0", "0.00"},
      {"KST-9", "9.00"},    {"AST+4", "-4.00"},
  };
  for (const auto& [tz, expected] : cases) {
    setTimeZone(tz);
    EXPECT_EQ(MVUtil::getCurrentGMTRegion(), expected) << tz;
  }
}

// ------------------------------------------------------------ network status

TEST_F(UtilTest, ConnectionStatusFollowsTheRadioAndIsMinusOneBeforeVersionNine) {
  struct Case {
    const char* systemVersion;
    device::NetworkKind network;
    int expected;
  };
  using device::NetworkKind;
  // Status is 0 offline, 1 on Wi-Fi and 2 on cellular for system versions 9.0 and later. Below 9
  // (8.4) or with an empty version it is -1 whatever the network, and both status functions agree
  // in every case.
  const Case cases[] = {
      {"16.4", NetworkKind::Offline, 0},    {"16.4", NetworkKind::WiFi, 1},
      {"16.4", NetworkKind::Cellular, 2},   {"9.0", NetworkKind::WiFi, 1},
      {"10.3.1", NetworkKind::Cellular, 2}, {"8.4", NetworkKind::WiFi, -1},
      {"8.4", NetworkKind::Offline, -1},    {"", NetworkKind::WiFi, -1},
  };
  for (const auto& c : cases) {
    setProfile([&](auto& p) {
      p.systemVersion = c.systemVersion;
      p.network = c.network;
    });
    EXPECT_EQ(MVUtil::checkConnectionWithUrl("www.example.com"), c.expected)
        << "version " << c.systemVersion << ", network " << static_cast<int>(c.network);
    EXPECT_EQ(MVUtil::checkNetworkStatus(), c.expected);
  }
}

// ------------------------------------------------------------ addresses

TEST_F(UtilTest, LocalAddressPrefersWifiThenCellularAndTheLastListedEntry) {
  using List = std::vector<InterfaceAddress>;
  const std::pair<std::optional<List>, std::string> cases[] = {
      {List{{"pdp_ip0", AF_INET, "10.20.0.7"}, {"en0", AF_INET, "192.168.0.12"}}, "192.168.0.12"},
      {List{{"lo0", AF_INET, "127.0.0.1"}, {"pdp_ip0", AF_INET, "10.20.0.7"}}, "10.20.0.7"},
      {List{{"en0", AF_INET, "192.168.0.12"}, {"en0", AF_INET6, "fe80::1c2b:3dff:fe4e:5f60"}},
       "fe80::1c2b:3dff:fe4e:5f60"},
      {List{{"en0", AF_PACKET, "00:11:22:33:44:55"}, {"pdp_ip0", AF_INET, "10.20.0.7"}},
       "10.20.0.7"},
      {List{{"lo0", AF_INET, "127.0.0.1"}, {"eth1", AF_INET, "172.17.0.2"}}, "0.0.0.0"},
      {List{}, "0.0.0.0"},
      {std::nullopt, "0.0.0.0"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(MVUtil::localIpAddressFrom(cases[i].first), cases[i].second) << "case " << i;
  }
}

TEST_F(UtilTest, OfflineDeviceHasNoLocalAddress) {
  setNetwork(device::NetworkKind::Offline);
  EXPECT_EQ(MVUtil::getLocalIpAddress(), "0.0.0.0");
}

TEST_F(UtilTest, ExternalAddressIsNotAskedForWithoutAConfiguredService) {
  // With no external address service in the bundle, the call logs its start but sends no request,
  // and the loader has nothing in flight.
  MVUtil::getExternalIpAddress();
  EXPECT_TRUE(logHas("[getExternalIpAddress] started..."));
  EXPECT_FALSE(logHas("[sendAsyncRequest]"));
  EXPECT_EQ(device::URLLoader::shared().inFlight(), 0u);
}

// Uses SdkTest, which supplies the HTTPS server, runUntil, writeBundle and loop used below.
class ExternalIpTest : public testsupport::SdkTest {};

TEST_F(ExternalIpTest, ExternalAddressIsAskedForWithAPostToTheConfiguredService) {
  MVLog::setEchoEnabled(false);
  // posts is atomic because the handler runs on the server's thread while the test thread reads
  // the count.
  std::atomic<int> posts{0};
  // The request has no body; the handler answers without waiting for one.
  https().server().Post(
      "/ip", [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
        ++posts;
        res.set_content("203.0.113.9\n", "text/plain");
      });
  startServer();
  // The bundle's RIDORExternalIPService entry points at the test server's /ip route, so
  // getExternalIpAddress sends its request there.
  writeBundle({{"RIDORExternalIPService", https().baseUrl() + "/ip"}});

  MVUtil::getExternalIpAddress();
  // Until the answer has been handed to the completion on the main queue.
  ASSERT_TRUE(runUntil([&] {
    return posts.load() == 1 && device::URLLoader::shared().inFlight() == 0 &&
           loop().pendingCount() == 0;
  }));
  // Exactly one POST reaches the server, and the log records the request's method and URL.
  EXPECT_EQ(posts.load(), 1);
  EXPECT_TRUE(logHas("[getExternalIpAddress] started..."));
  EXPECT_TRUE(logHas("<URLRequest: POST " + https().baseUrl() + "/ip>"));
}

}  // namespace
