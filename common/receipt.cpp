/*
 * Signs and checks purchase receipts and supplies the Base64 codecs they use. makeReceipt encodes
 * the JSON of the four fields in the unpadded URL alphabet and appends the hex HMAC-SHA256 of that
 * encoded text. verifyReceipt checks this signature before decoding anything, then requires each
 * field to be a string. verifyReceiptData removes an outer padded standard Base64 layer when the
 * input has no dot. One encoder and one decoder serve both alphabets, with the alphabet and
 * padding chosen by argument.
 */
#include "receipt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <ctime>
#include <nlohmann/json.hpp>

namespace ridor::receipt {
namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Payloads are small; anything longer is refused before decoding.
constexpr size_t kMaxReceiptLength = 16 * 1024;

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                 uint32_t(uint8_t(bytes[i + 2]));
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One trailing byte yields two characters: for "f" (102), n>>18 is 25 ('Z') and (n>>12)&63 is
    // 32 ('g'), giving "Zg", plus "==" when padded.
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Decodes strictly: only the alphabet's characters, padding only when `pad` (and then required),
// and no stray bits in the last character.
std::optional<std::string> decode(std::string_view text, std::string_view alphabet, bool pad) {
  if (pad) {
    // Padded input must be a whole number of quartets. At most two '=' are stripped, so "Z==="
    // keeps one '=', which then fails the alphabet check below.
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
      ++padding;
    }
    text.remove_suffix(padding);
  }
  // A lone final character carries only 6 bits, less than a byte, so no valid encoding ends that
  // way.
  if (text.size() % 4 == 1) return std::nullopt;
  std::array<int, 256> values;
  values.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i) values[uint8_t(alphabet[i])] = int(i);

  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = values[uint8_t(c)];
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | uint32_t(v);
    bits += 6;
    // Emits a byte once 8 bits have gathered. Only the low bits of the buffer are read, so older
    // bits shifting out of the 32-bit value do not matter.
    if (bits >= 8) {
      bits -= 8;
      out += char((buffer >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero. In "Zh==", 'h' (33) leaves the 4 bits 0001, which are nonzero, so
  // it is refused, while "Zg==" decodes to "f".
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> hmacHex(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length)) {
    return std::nullopt;
  }
  // SHA-256 gives 32 bytes, so the signature is 64 lowercase hex characters.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  return encode(bytes, kStandardAlphabet, true);
}

std::optional<std::string> base64Decode(std::string_view text) {
  return decode(text, kStandardAlphabet, true);
}

std::string makeReceipt(const Receipt& receipt, std::string_view key) {
  if (key.empty()) return {};
  nlohmann::json payload = {{"transactionId", receipt.transactionId},
                            {"productId", receipt.productId},
                            {"bundleId", receipt.bundleId},
                            {"purchaseDate", receipt.purchaseDate}};
  // The replace handler substitutes invalid UTF-8 instead of throwing. The signature covers the
  // encoded body rather than the JSON, so verification never has to reproduce the JSON.
  std::string body = encode(payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                            kUrlAlphabet, false);
  auto signature = hmacHex(key, body);
  if (!signature) return {};
  return body + "." + *signature;
}

std::optional<Receipt> verifyReceipt(std::string_view text, std::string_view key) {
  if (key.empty() || text.size() > kMaxReceiptLength) return std::nullopt;
  size_t dot = text.find('.');
  // The first dot splits body from signature. The URL alphabet has no dot, and an empty body is
  // refused.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view body = text.substr(0, dot);
  std::string_view signature = text.substr(dot + 1);

  // The length check comes first because CRYPTO_memcmp compares a fixed count of bytes. It takes
  // the same time wherever the bytes differ.
  auto expected = hmacHex(key, body);
  if (!expected || signature.size() != expected->size() ||
      CRYPTO_memcmp(signature.data(), expected->data(), expected->size()) != 0) {
    return std::nullopt;
  }

  auto json = decode(body, kUrlAlphabet, false);
  if (!json) return std::nullopt;
  // Parsing without exceptions yields a discarded value on bad JSON, which then fails the object
  // check.
  auto payload = nlohmann::json::parse(*json, nullptr, false);
  if (!payload.is_object()) return std::nullopt;

  Receipt receipt;
  const std::pair<const char*, std::string*> fields[] = {{"transactionId", &receipt.transactionId},
                                                         {"productId", &receipt.productId},
                                                         {"bundleId", &receipt.bundleId},
                                                         {"purchaseDate", &receipt.purchaseDate}};
  for (const auto& [name, target] : fields) {
    auto it = payload.find(name);
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    *target = it->get<std::string>();
  }
  // Only transactionId and productId must be non-empty; bundleId and purchaseDate may be empty
  // strings.
  if (receipt.transactionId.empty() || receipt.productId.empty()) return std::nullopt;
  return receipt;
}

std::optional<Receipt> verifyReceiptData(std::string_view receiptData, std::string_view key) {
  // The receipt text holds a '.', which standard Base64 never does.
  if (receiptData.find('.') != std::string_view::npos) return verifyReceipt(receiptData, key);
  // The outer Base64 may be up to twice the text limit, and 16384 bytes encode to 21848
  // characters. verifyReceipt rechecks the decoded length.
  if (receiptData.size() > kMaxReceiptLength * 2) return std::nullopt;
  auto text = base64Decode(receiptData);
  if (!text) return std::nullopt;
  return verifyReceipt(*text, key);
}

std::string currentPurchaseDate() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

}  // namespace ridor::receipt
