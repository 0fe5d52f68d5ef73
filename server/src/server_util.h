// Small helpers of the platform server: random tokens, hashing, escaping, address checks, files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ridor::server {

// `bytes` random bytes from the system's CSPRNG, as lower-case hex. Empty when it fails.
std::string randomHex(size_t bytes);

// SHA-256 of `text`, as lower-case hex. Tokens are stored only in this form.
std::string sha256Hex(std::string_view text);

// Seconds since 1970 (UTC).
int64_t nowSeconds();

// Text safe to place in HTML element content and in quoted attribute values.
std::string htmlEscape(std::string_view text);

// Percent-encoding of everything but RFC 3986 unreserved characters.
std::string urlEncode(std::string_view text);

// `text` with every byte that is not printable ASCII, and the backslash, written as \xHH: a log
// line stays one line of plain text whatever a client sent.
std::string escapeForLog(std::string_view text);

// Whether a peer address (as the HTTP library reports it) is a loopback address: 127.0.0.0/8,
// ::1, or 127.0.0.0/8 mapped into IPv6.
bool isLoopbackAddress(std::string_view address);

// Parses a request body that must be a JSON object nested at most `maxDepth` levels deep.
std::optional<nlohmann::json> parseJsonObject(std::string_view body, int maxDepth = 16);

// Writes the whole file under a temporary name with `mode` and renames it into place, so that a
// reader never sees half a file. False with `error` set on failure.
bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                         std::string* error);

// Replaces every "{base}" in every text value (recursively) with `base`.
nlohmann::json substituteBase(const nlohmann::json& value, std::string_view base);

// A success answer: code 0, message "success", and the fields given.
nlohmann::json success(nlohmann::json fields = nlohmann::json::object());

}  // namespace ridor::server
