/*
 * Turns a banner entry from the server into MVBanner fields. setData reads each field as text, the
 * way a "%@" placeholder would print it, and maps the bannerType, direction and location codes to
 * a banner type through a fixed table. It then checks whether that type's orientation matches the
 * screen. toString renders the fields back as pretty JSON with numbers and flags as text, and
 * requestName maps request types to their names.
 */
#include "sdk/platform/MVBanner.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "device/ui/device.h"
#include "sdk/core/MVFormat.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/MVValue.h"

namespace {

// A value of the entry as a "%@" placeholder prints it: texts as they are,
// numbers in decimal; a missing key "(null)" and a JSON null "<null>".
std::string entryText(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) return "(null)";
  if (it->is_null()) return "<null>";
  // Objects and arrays come back as compact JSON text, and the remaining scalars go through
  // MVTextValue.
  if (it->is_structured()) return it->dump();
  return MVTextValue(*it);
}

// The floating-point value at the start of a text (after blanks); 0 when the
// text does not begin with a decimal number.
float leadingFloat(const std::string& text) {
  std::size_t i = text.find_first_not_of(" \t\n");
  if (i == std::string::npos) return 0;
  const std::size_t start = i;
  // The number is an optional sign, then digits with an optional fraction, with at least one digit
  // on either side of the point. So ".5" and "5." count, but "." alone gives 0.
  if (text[i] == '+' || text[i] == '-') ++i;
  const std::size_t digitsFrom = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  bool digits = i > digitsFrom;
  if (i < text.size() && text[i] == '.') {
    const std::size_t fractionFrom = ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    digits = digits || i > fractionFrom;
  }
  if (!digits) return 0;
  // An exponent is taken only when digits follow it: "2e" stops before the e and gives 2, while
  // "2e3" gives 2000.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const std::size_t exponentFrom = j;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    if (j > exponentFrom) i = j;
  }
  // Only the scanned prefix reaches strtof, so trailing text such as "3.5sec" reads as 3.5. A
  // value that overflows to infinity gives 0.
  const float value = std::strtof(text.substr(start, i - start).c_str(), nullptr);
  return std::isfinite(value) ? value : 0;
}

// Only the twelve listed combinations give a type, and codes must match exactly. Any other kind
// such as "3", a lowercase letter, or "(null)" from a missing field gives EBannerTypeNone. Kind 1
// pairs with locations T and B; kinds 2 and 4 pair with C and F.
int typeFor(const std::string& kind, const std::string& direction, const std::string& location) {
  struct Row {
    const char *kind, *direction, *location;
    int type;
  };
  static constexpr Row kTypes[] = {
      {"1", "V", "T", EBannerTypeSlideTopPortrait},
      {"1", "V", "B", EBannerTypeSlideBottomPortrait},
      {"1", "H", "T", EBannerTypeSlideTopLandscape},
      {"1", "H", "B", EBannerTypeSlideBottomLandscape},
      {"2", "V", "C", EBannerTypeBigBasicPortrait},
      {"2", "V", "F", EBannerTypeBigFullPortrait},
      {"2", "H", "C", EBannerTypeBigBasicLandscape},
      {"2", "H", "F", EBannerTypeBigFullLandscape},
      {"4", "V", "C", EBannerTypeWebBasicPortrait},
      {"4", "V", "F", EBannerTypeWebFullPortrait},
      {"4", "H", "C", EBannerTypeWebBasicLandscape},
      {"4", "H", "F", EBannerTypeWebFullLandscape},
  };
  for (const Row& row : kTypes) {
    if (kind == row.kind && direction == row.direction && location == row.location) return row.type;
  }
  return EBannerTypeNone;
}

}  // namespace

void MVBanner::setData(const std::optional<nlohmann::json>& entry) {
  // An absent entry or one that is not an object leaves every field unchanged.
  if (!entry || !entry->is_object()) return;
  const std::string direction = entryText(*entry, "direction");
  const std::string location = entryText(*entry, "location");
  const std::string kind = entryText(*entry, "bannerType");
  bannerID = entryText(*entry, "promotionKey");
  // showToday is false only when isNotShow prints as "0", from either text or the number 0. A
  // missing field prints "(null)" and so gives true.
  showToday = entryText(*entry, "isNotShow") != "0";
  // closeDuration may be text or a number: "5.5" gives 5.5, and a missing field ("(null)") gives
  // 0.
  showTime = leadingFloat(entryText(*entry, "closeDuration"));
  bannerURL = entryText(*entry, "promotionUrl");
  // Every space in the URL is removed, not just those at the ends; other blank characters stay.
  std::erase(bannerURL, ' ');
  bannerType = typeFor(kind, direction, location);
  // This must come after the bannerType assignment, since isEqualBannerType switches on it.
  isSameBannerType = isEqualBannerType(direction, location);
}

std::string MVBanner::toString() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Text fields are left out when empty, while the four numeric fields are always written as text.
  auto putIfText = [&](const char* key, const std::string& value) {
    if (!value.empty()) j[key] = value;
  };
  putIfText("bannerID", bannerID);
  putIfText("bannerName", bannerName);
  putIfText("linkType", linkType);
  putIfText("linkURL", linkURL);
  putIfText("bannerURL", bannerURL);
  j["bannerType"] = MVFormat("%d", bannerType);
  j["showTime"] = MVFormat("%f", showTime);
  j["showToday"] = MVFormat("%d", showToday);
  j["isSameBannerType"] = MVFormat("%d", isSameBannerType);
  // Invalid UTF-8 in a field is replaced rather than making dump throw.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool MVBanner::isEqualBannerType(const std::string& direction, const std::string& location) const {
  // Web-view banners match any orientation without the screen being read.
  if (isWebviewType) return true;
  // Missing fields arrive as "(null)", not empty, so only empty texts in the entry stop the check
  // here.
  if (direction.empty() || location.empty()) return false;
  const int orientation = device::ui::Screen::main().interfaceOrientation();
  MVLog::pushLog("[isEqualBannerType] orientation : %d", orientation);
  // Any orientation value other than the two portrait ones counts as not portrait, so landscape
  // types match it.
  const bool portrait = orientation == device::ui::InterfaceOrientationPortrait ||
                        orientation == device::ui::InterfaceOrientationPortraitUpsideDown;
  switch (bannerType) {
    case EBannerTypeSlideTopPortrait:
    case EBannerTypeSlideBottomPortrait:
    case EBannerTypeBigBasicPortrait:
    case EBannerTypeBigFullPortrait:
    case EBannerTypeWebBasicPortrait:
    case EBannerTypeWebFullPortrait:
      return portrait;
    case EBannerTypeSlideTopLandscape:
    case EBannerTypeSlideBottomLandscape:
    case EBannerTypeBigBasicLandscape:
    case EBannerTypeBigFullLandscape:
    case EBannerTypeWebBasicLandscape:
    case EBannerTypeWebFullLandscape:
      return !portrait;
    default:
      // EBannerTypeNone and any unlisted type never match.
      return false;
  }
}

std::optional<std::string> MVBanner::requestName(int requestType) {
  switch (requestType) {
    case EBannerRequestTypeLogin:
      return "login";
    case EBannerRequestTypeMain:
      return "main";
    case EBannerRequestTypeShop:
      return "shop";
    // Request type 4 is named with empty text, unlike unknown types, which give no value.
    case 4:
      return "";
    case EBannerRequestTypeIngame:
      return "ingame";
    case EBannerRequestTypeEventAuto:
      return "eventauto";
    case EBannerRequestTypeEventManual:
      return "eventmanual";
    default:
      return std::nullopt;
  }
}
