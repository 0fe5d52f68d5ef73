#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// How a banner is drawn (EBannerType), derived from the server's kind,
// direction and location of a promotion.
enum : int {
  EBannerTypeNone = 0,
  EBannerTypeSlideTopPortrait = 1,
  EBannerTypeSlideBottomPortrait = 2,
  EBannerTypeSlideTopLandscape = 3,
  EBannerTypeSlideBottomLandscape = 4,
  EBannerTypeBigBasicPortrait = 5,
  EBannerTypeBigFullPortrait = 6,
  EBannerTypeBigBasicLandscape = 7,
  EBannerTypeBigFullLandscape = 8,
  EBannerTypeWebBasicPortrait = 9,
  EBannerTypeWebBasicLandscape = 10,
  EBannerTypeWebFullPortrait = 11,
  EBannerTypeWebFullLandscape = 12,
  EBannerTypeEvent = 13,
};

// Which banners a request asks for (EBannerRequestType). 4 has no name and
// asks for the promotions of the empty name.
enum : int {
  EBannerRequestTypeLogin = 1,
  EBannerRequestTypeMain = 2,
  EBannerRequestTypeShop = 3,
  EBannerRequestTypeIngame = 5,
  EBannerRequestTypeEventAuto = 6,
  EBannerRequestTypeEventManual = 7,
};

// One promotion banner, or a web page shown the way a banner is.
class MVBanner {
 public:
  std::string bannerID;
  std::string bannerName;
  int bannerType = EBannerTypeNone;
  float showTime = 0;
  std::string linkType;
  std::string linkURL;
  std::string bannerURL;
  bool showToday = false;
  // The type fits the current interface orientation (set by setData).
  bool isSameBannerType = false;
  bool isWebviewType = false;

  // Fills the record from one promotion entry of the server's answer; no
  // entry (or one that is not an object) changes nothing. Values are read as
  // texts, numbers and texts alike; a missing key reads "(null)".
  void setData(const std::optional<nlohmann::json>& entry);
  // The record as pretty-printed JSON text, every value a text.
  std::string toString() const;
  // Whether the record's type fits the current interface orientation. Web
  // pages always fit; otherwise both texts must be non-empty.
  bool isEqualBannerType(const std::string& direction, const std::string& location) const;

  // The request name of a request type ("login", ..., empty for 4); absent
  // for a type outside 1 to 7.
  static std::optional<std::string> requestName(int requestType);
};
