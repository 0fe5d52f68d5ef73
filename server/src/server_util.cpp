/*
 * Provides the shared helpers of the server: hex output of random and hashed bytes, HTML, URL and
 * log escaping, loopback checks, bounded JSON parsing, placeholder substitution, atomic file
 * writes and the success answer. toHex serves both randomHex and sha256Hex. escapeBytes serves
 * urlEncode and escapeForLog, which differ only in prefix, digit case and which bytes pass.
 * parseJsonObject runs nestingDepth over the raw text before the JSON library sees it, so deep
 * input is refused without being parsed.
 */
#include "server_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "result_codes.h"

namespace ridor::server {
namespace {

std::string toHex(const unsigned char* data, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // Each byte gives its high nibble, then its low nibble. For example, 167 >> 4 = 10 gives 'a'
    // and 167 & 15 = 7 gives '7', so the output is "a7".
    hex += kHex[data[i] >> 4];
    hex += kHex[data[i] & 15];
  }
  return hex;
}

// Deepest nesting of arrays and objects in `text`, ignoring brackets inside JSON strings.
// Stops counting once `limit` is passed.
int nestingDepth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      // The byte after a backslash is skipped, so an escaped quote does not end the string. In
      // ["\"{"] only the outer [ counts, giving depth 1.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
      // Returning as soon as the limit is passed keeps the scan short for very deep input, since
      // the caller only compares the result with the limit.
      if (deepest > limit) return deepest;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

// `text` with every byte that `keep` refuses written as `prefix` and two of `hexDigits`.
template <typename Keep>
std::string escapeBytes(std::string_view text, const char* prefix, const char* hexDigits,
                        Keep keep) {
  std::string out;
  out.reserve(text.size());
  // Reading each byte as unsigned char keeps bytes of 0x80 and above positive, so c >> 4 falls in
  // 8..15.
  for (unsigned char c : text) {
    if (keep(c)) {
      out += char(c);
    } else {
      out += prefix;
      out += hexDigits[c >> 4];
      out += hexDigits[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  // Empty output tells the caller that RAND_bytes failed. Otherwise 16 bytes give 32 hex
  // characters.
  if (RAND_bytes(buffer.data(), int(buffer.size())) != 1) return {};
  return toHex(buffer.data(), buffer.size());
}

std::string sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return toHex(digest, length);
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string urlEncode(std::string_view text) {
  return escapeBytes(text, "%", "0123456789ABCDEF", [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

std::string escapeForLog(std::string_view text) {
  return escapeBytes(text, "\\x", "0123456789abcdef",
                     [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '\\'; });
}

bool isLoopbackAddress(std::string_view address) {
  std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    // After conversion to host order the first octet sits in the top eight bits, so every
    // 127.x.y.z passes.
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // In ::ffff:a.b.c.d the IPv4 address takes bytes 12 to 15, so byte 12 is its first octet.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::optional<nlohmann::json> parseJsonObject(std::string_view body, int maxDepth) {
  if (nestingDepth(body, maxDepth) > maxDepth) return std::nullopt;
  // With exceptions off, malformed JSON gives a discarded value, which is not an object, so it
  // ends in nullopt just like arrays and scalars.
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

nlohmann::json substituteBase(const nlohmann::json& value, std::string_view base) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    constexpr std::string_view kPlaceholder = "{base}";
    for (size_t at = text.find(kPlaceholder); at != std::string::npos;
         at = text.find(kPlaceholder, at + base.size())) {
      text.replace(at, kPlaceholder.size(), base);
    }
    return text;
  }
  if (value.is_structured()) {
    nlohmann::json copy = value;
    for (auto& item : copy) item = substituteBase(item, base);
    return copy;
  }
  return value;
}

bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                         std::string* error) {
  // The temporary file sits beside the target, so the rename stays within one file system. The
  // process ID keeps two processes from sharing the name.
  std::string temporary = path + ".tmp" + std::to_string(getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    *error = "cannot write " + temporary + ": " + std::strerror(errno);
    return false;
  }
  // fchmod sets the mode exactly. open applies the umask to its mode and leaves the mode of an
  // existing file unchanged.
  bool ok = fchmod(fd, mode) == 0;
  size_t written = 0;
  while (ok && written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    // Interrupted writes are retried, and a short write continues from `written`. A zero result
    // counts as failure, so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += size_t(n);
  }
  // fsync runs before the rename, so the content is on disk before the name points at it. close
  // runs even after a failure, so the descriptor is always released.
  ok = ok && fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

nlohmann::json success(nlohmann::json fields) {
  nlohmann::json answer = {{"code", kSuccess}, {"message", "success"}};
  // update overwrites keys already present, so fields named "code" or "message" replace the
  // defaults.
  answer.update(fields);
  return answer;
}

}  // namespace ridor::server
