/*
 * Checks how MVBanner reads one promotion entry from the server. setData turns bannerType,
 * direction and location into a banner type and decides whether it fits the main screen's current
 * orientation. It reads numbers where texts are expected, takes the leading number of
 * closeDuration as the display time, and leaves the record alone for input that is not an object;
 * toString gives every field back as text. Each test sets the shared screen's orientation before
 * it builds a banner, and TearDown puts portrait back so that no orientation leaks into a later
 * test.
 */
#include <gtest/gtest.h>

#include "device/ui/device.h"
#include "sdk/core/MVLog.h"
#include "sdk/platform/MVBanner.h"
#include "testsupport/temp_home.h"

namespace {

using nlohmann::json;

class BannerRecordTest : public testsupport::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    MVLog::setEchoEnabled(false);
  }
  void TearDown() override {
    // The orientation lives on the shared main screen, not on the fixture, so it has to be reset
    // here.
    device::ui::Screen::main().setInterfaceOrientation(device::ui::InterfaceOrientationPortrait);
    DeviceTest::TearDown();
  }
  // Each case gets a fresh record, so no field from an earlier entry can carry over into the next
  // check.
  static MVBanner fromEntry(const json& entry) {
    MVBanner banner;
    banner.setData(entry);
    return banner;
  }
  // Only the three keys that choose the type vary. isNotShow "1" and closeDuration "5" are the
  // values the toString test expects back as showToday "1" and showTime "5.000000".
  static json entry(const json& kind, const json& direction, const json& location) {
    return {{"bannerType", kind},
            {"direction", direction},
            {"location", location},
            {"promotionKey", "P-1"},
            {"isNotShow", "1"},
            {"closeDuration", "5"},
            {"promotionUrl", "https://example.test/p"}};
  }
};

TEST_F(BannerRecordTest, KindDirectionAndLocationGiveTheType) {
  struct Case {
    const char *kind, *direction, *location;
    int type;
    // True for a portrait type, false for a landscape one.
    bool portrait;  // the orientation it fits
  };
  const Case cases[] = {
      {"1", "V", "T", EBannerTypeSlideTopPortrait, true},
      {"1", "V", "B", EBannerTypeSlideBottomPortrait, true},
      {"1", "H", "T", EBannerTypeSlideTopLandscape, false},
      {"1", "H", "B", EBannerTypeSlideBottomLandscape, false},
      {"2", "V", "C", EBannerTypeBigBasicPortrait, true},
      {"2", "V", "F", EBannerTypeBigFullPortrait, true},
      {"2", "H", "C", EBannerTypeBigBasicLandscape, false},
      {"2", "H", "F", EBannerTypeBigFullLandscape, false},
      {"4", "V", "C", EBannerTypeWebBasicPortrait, true},
      {"4", "V", "F", EBannerTypeWebFullPortrait, true},
      {"4", "H", "C", EBannerTypeWebBasicLandscape, false},
      {"4", "H", "F", EBannerTypeWebFullLandscape, false},
  };
  auto& screen = device::ui::Screen::main();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + c.direction + c.location);
    // Unknown counts as not portrait here, so landscape banners are expected to fit it and
    // portrait banners are not.
    for (int orientation : {device::ui::InterfaceOrientationPortrait,
                            device::ui::InterfaceOrientationPortraitUpsideDown,
                            device::ui::InterfaceOrientationLandscapeLeft,
                            device::ui::InterfaceOrientationLandscapeRight,
                            device::ui::InterfaceOrientationUnknown}) {
      screen.setInterfaceOrientation(orientation);
      const bool portrait = orientation == device::ui::InterfaceOrientationPortrait ||
                            orientation == device::ui::InterfaceOrientationPortraitUpsideDown;
      const MVBanner banner = fromEntry(entry(c.kind, c.direction, c.location));
      EXPECT_EQ(banner.bannerType, c.type);
      // For example, "1","H","T" under LandscapeLeft gives SlideTopLandscape; c.portrait false
      // equals portrait false, so the banner fits.
      EXPECT_EQ(banner.isSameBannerType, c.portrait == portrait) << "orientation " << orientation;
    }
  }
}

TEST_F(BannerRecordTest, OtherCombinationsFitNoOrientation) {
  // Kind 1 takes only T or B, kinds 2 and 4 take only C or F, and kind 3 is unknown. "v" fails
  // because the match is case-sensitive. Empty texts, missing keys and an array kind also give no
  // type.
  const json entries[] = {
      entry("1", "V", "C"), entry("2", "V", "T"),          entry("4", "H", "B"),
      entry("3", "V", "C"), entry("1", "v", "T"),  // case-sensitive
      entry("", "", ""),    json{{"promotionKey", "P-2"}}, entry(json::array(), "V", "T"),
  };
  for (const json& e : entries) {
    SCOPED_TRACE(e.dump());
    for (int orientation : {device::ui::InterfaceOrientationPortrait,
                            device::ui::InterfaceOrientationLandscapeLeft}) {
      device::ui::Screen::main().setInterfaceOrientation(orientation);
      const MVBanner banner = fromEntry(e);
      EXPECT_EQ(banner.bannerType, EBannerTypeNone);
      EXPECT_FALSE(banner.isSameBannerType);
    }
  }
}

TEST_F(BannerRecordTest, NumbersReadAsTextsAndMissingKeysAsNull) {
  // Numbers where texts are expected read the same as the texts.
  MVBanner banner = fromEntry({{"bannerType", 2},
                               {"direction", "V"},
                               {"location", "C"},
                               {"promotionKey", 1001},
                               {"isNotShow", 0},
                               {"closeDuration", 3.5},
                               {"promotionUrl", "https://example.test/a b/c d"}});
  EXPECT_EQ(banner.bannerType, EBannerTypeBigBasicPortrait);
  EXPECT_EQ(banner.bannerID, "1001");
  // isNotShow 0 reads as "do not hide", so the hide-for-today box is not offered.
  EXPECT_FALSE(banner.showToday);
  EXPECT_FLOAT_EQ(banner.showTime, 3.5f);
  // The spaces are taken out of the address: "a b/c d" becomes "ab/cd".
  EXPECT_EQ(banner.bannerURL, "https://example.test/ab/cd");

  // Missing keys: the identifier "(null)", the box offered, no display time.
  banner = fromEntry({{"bannerType", "1"}, {"direction", "V"}, {"location", "T"}});
  // A missing promotionKey reads as the text "(null)", and a missing isNotShow still offers the
  // box.
  EXPECT_EQ(banner.bannerID, "(null)");
  EXPECT_TRUE(banner.showToday);
  EXPECT_EQ(banner.showTime, 0.0f);
  EXPECT_EQ(banner.bannerType, EBannerTypeSlideTopPortrait);
  EXPECT_TRUE(banner.isSameBannerType);
}

// Leading blanks are skipped and trailing text is ignored, so "4s" gives 4. Hexadecimal, "nan" and
// "inf" give 0, as do null and an object. true gives 1.
TEST_F(BannerRecordTest, DisplayTimeIsTheLeadingNumberOfItsText) {
  const std::pair<json, float> cases[] = {
      {"3.5", 3.5f},   {" 2", 2.0f},   {"4s", 4.0f},           {"-1", -1.0f},  {"abc", 0.0f},
      {"", 0.0f},      {"nan", 0.0f},  {"inf", 0.0f},          {"0x10", 0.0f}, {".5", 0.5f},
      {"1e2", 100.0f}, {json(), 0.0f}, {json::object(), 0.0f}, {true, 1.0f},
  };
  for (const auto& [value, seconds] : cases) {
    SCOPED_TRACE(value.dump());
    json e = entry("1", "V", "T");
    e["closeDuration"] = value;
    EXPECT_FLOAT_EQ(fromEntry(e).showTime, seconds);
  }
}

// An absent value, a list holding a valid entry, and a plain string all leave the earlier fields
// as they were.
TEST_F(BannerRecordTest, NoEntryChangesNothing) {
  MVBanner banner;
  banner.bannerID = "KEEP";
  banner.setData(std::nullopt);
  banner.setData(json::array({entry("1", "V", "T")}));
  banner.setData(json("text"));
  EXPECT_EQ(banner.bannerID, "KEEP");
  EXPECT_EQ(banner.bannerType, EBannerTypeNone);
}

// A web page fits whatever the direction and location. A banner with a type still needs its
// direction: an empty direction fails even with a matching location, and the event type matches no
// pair.
TEST_F(BannerRecordTest, WebPagesFitEveryOrientation) {
  MVBanner page;
  page.isWebviewType = true;
  device::ui::Screen::main().setInterfaceOrientation(device::ui::InterfaceOrientationLandscapeLeft);
  EXPECT_TRUE(page.isEqualBannerType("", ""));
  MVBanner banner;
  banner.bannerType = EBannerTypeSlideTopLandscape;
  EXPECT_TRUE(banner.isEqualBannerType("H", "T"));
  EXPECT_FALSE(banner.isEqualBannerType("", "T"));
  banner.bannerType = EBannerTypeEvent;
  EXPECT_FALSE(banner.isEqualBannerType("H", "T"));
}

TEST_F(BannerRecordTest, ToStringShowsTheRecordAsTexts) {
  MVBanner banner;
  // A default record leaves out its string fields and writes its flags as "0" and its time with
  // six decimals.
  EXPECT_EQ(json::parse(banner.toString()), (json{{"bannerType", "0"},
                                                  {"showTime", "0.000000"},
                                                  {"showToday", "0"},
                                                  {"isSameBannerType", "0"}}));
  banner = fromEntry(entry("1", "V", "T"));
  banner.bannerName = "main";
  banner.isWebviewType = true;
  EXPECT_EQ(json::parse(banner.toString()), (json{{"bannerID", "P-1"},
                                                  {"bannerName", "main"},
                                                  {"bannerURL", "https://example.test/p"},
                                                  {"bannerType", "1"},
                                                  {"showTime", "5.000000"},
                                                  {"showToday", "1"},
                                                  {"isSameBannerType", "1"}}));
}

}  // namespace
