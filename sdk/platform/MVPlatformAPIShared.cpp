/*
 * Holds the single process-wide MVPlatformAPI instance and the percent-encoding of values placed
 * in request query strings.
 */
#include <cctype>

#include "sdk/platform/MVPlatformAPI.h"

MVPlatformAPI& MVPlatformAPI::sharedManager() {
  static MVPlatformAPI instance;
  return instance;
}

std::string MVPlatformAPI::queryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Each byte outside the unreserved set is written as its high and then low nibble in
      // uppercase hex, so a space (0x20) becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}
