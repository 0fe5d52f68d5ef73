#include "sdk/core/MVSecret.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

std::string MVMaskSecret(std::string_view value) {
  if (value.empty()) return {};
  if (value.size() <= 8) return "****";
  return std::string(value.substr(0, 4)) + "****";
}

std::optional<std::string> MVMaskSecret(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return MVMaskSecret(std::string_view(*value));
}

bool MVIsSecretKey(std::string_view key) {
  static constexpr std::array<std::string_view, 12> kSecret = {"accesstoken",
                                                               "refreshtoken",
                                                               "accesstokenplatform",
                                                               "refreshtokenplatform",
                                                               "x-user-token",
                                                               "token",
                                                               "receipt",
                                                               "pushkey",
                                                               "pushtoken",
                                                               "gametoken",
                                                               "idtoken",
                                                               "authorizationcode"};
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return std::find(kSecret.begin(), kSecret.end(), lower) != kSecret.end();
}

namespace {
void maskInPlace(nlohmann::json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (MVIsSecretKey(it.key()) && it->is_string()) {
        *it = MVMaskSecret(it->get<std::string>());
      } else {
        maskInPlace(*it);
      }
    }
  } else if (j.is_array()) {
    for (auto& v : j) maskInPlace(v);
  }
}
}  // namespace

std::string MVMaskJSONText(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !(j.is_object() || j.is_array())) return std::string(text);
  maskInPlace(j);
  return j.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}
