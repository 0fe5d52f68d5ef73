#pragma once

#include <optional>
#include <string>
#include <string_view>

// Secrets (platform and social tokens, receipts, push tokens) never reach a
// log line, the remote log or a mailed log in clear: the line is kept and the
// value masked, showing at most its first four characters.
std::string MVMaskSecret(std::string_view value);
inline std::string MVMaskSecret(const std::string& value) {
  return MVMaskSecret(std::string_view(value));
}
inline std::string MVMaskSecret(const char* value) {
  return MVMaskSecret(std::string_view(value ? value : ""));
}
std::optional<std::string> MVMaskSecret(const std::optional<std::string>& value);

// Whether a JSON key names a secret value ("accessToken", "refreshToken",
// "x-user-token", "receipt", "pushKey", ...), compared case-insensitively.
bool MVIsSecretKey(std::string_view key);

// A JSON text with the values of secret keys masked, at any depth; a text
// that is not JSON comes back unchanged.
std::string MVMaskJSONText(std::string_view text);

// An address with the values of secret query parameters ("access_token",
// "token", ...) masked; everything else as it stands.
std::string MVMaskURL(std::string_view url);
