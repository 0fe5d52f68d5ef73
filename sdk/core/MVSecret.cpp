/*
 * Masks secret values in plain text, in JSON texts and in URL query strings; MVIsSecretKey decides
 * which keys are secret and MVMaskSecret renders each masked value.
 */
#include "sdk/core/MVSecret.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

std::string MVMaskSecret(std::string_view value) {
  if (value.empty()) return {};
  // Short values reveal nothing: up to eight characters become "****", and longer ones keep their
  // first four, so "abcdefghij" becomes "abcd****".
  if (value.size() <= 8) return "****";
  return std::string(value.substr(0, 4)) + "****";
}

std::optional<std::string> MVMaskSecret(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return MVMaskSecret(std::string_view(*value));
}

bool MVIsSecretKey(std::string_view key) {
  static constexpr std::string_view kSecret[] = {
      "accesstoken",       "refreshtoken", "accesstokenplatform", "refreshtokenplatform",
      "x-user-token",      "token",        "access_token",        "receipt",
      "pushkey",           "pushtoken",    "gametoken",           "idtoken",
      "authorizationcode", "receiptdata",  "plinktoken",          "paymentkey"};
  // The key is lower-cased before lookup, so "AccessToken" and "ACCESSTOKEN" both match
  // "accesstoken"; the entries in the list must therefore stay lower-case.
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return std::find(std::begin(kSecret), std::end(kSecret), lower) != std::end(kSecret);
}

namespace {
void maskInPlace(nlohmann::json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      // A secret key whose value is not a string, such as an object, is not masked as a whole; it
      // is searched further like any other value.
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
  // Parses without exceptions; a text that fails to parse, or is a bare scalar, comes back exactly
  // as given.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !(j.is_object() || j.is_array())) return std::string(text);
  maskInPlace(j);
  // Invalid UTF-8 is replaced rather than thrown on, and the result is re-indented by four spaces,
  // so the masked text can differ in layout from the input.
  return j.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string MVMaskURL(std::string_view url) {
  const auto query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  // Only a '#' after the '?' ends the query; the fragment is copied back unchanged at the end.
  const auto fragment = url.find('#', query);
  std::string out(url.substr(0, query + 1));
  std::string_view params =
      url.substr(query + 1, fragment == std::string_view::npos ? std::string_view::npos
                                                               : fragment - query - 1);
  bool first = true;
  while (true) {
    const auto amp = params.find('&');
    std::string_view pair = params.substr(0, amp);
    if (!first) out += '&';
    first = false;
    const auto eq = pair.find('=');
    // A pair without '=' is copied as it stands. Example: "?token=abcdefghijk&x=1" becomes
    // "?token=abcd****&x=1".
    if (eq != std::string_view::npos && MVIsSecretKey(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1));
      out += MVMaskSecret(pair.substr(eq + 1));
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    params.remove_prefix(amp + 1);
  }
  if (fragment != std::string_view::npos) out.append(url.substr(fragment));
  return out;
}
