/*
 * Exercises the receipt functions through their public interface. The tests cover round trips in
 * the raw and Base64-wrapped forms and the refusal of tampered, truncated and oversized texts.
 * They also check the wire format against an independent signer, the payload shape rules, the
 * empty-key rule, and the Base64 codec against fixed vectors.
 */
#include "receipt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace ridor::receipt {
namespace {

constexpr std::string_view kKey = "shared-receipt-key";

Receipt sampleReceipt() {
  return {"tx-1001", "com.ridor.sample.gem100", "com.ridor.sample", "2024-05-01T12:00:00Z"};
}

TEST(Receipt, SignedReceiptVerifiesInBothForms) {
  std::string text = makeReceipt(sampleReceipt(), kKey);
  ASSERT_FALSE(text.empty());

  auto direct = verifyReceipt(text, kKey);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(*direct, sampleReceipt());

  // The client sends the receipt's bytes Base64-encoded.
  auto wrapped = verifyReceiptData(base64Encode(text), kKey);
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(*wrapped, sampleReceipt());
  // A text containing a dot skips the outer Base64 decoding, so both forms give the same result.
  EXPECT_EQ(verifyReceiptData(text, kKey), direct);
}

TEST(Receipt, NonAsciiFieldsSurviveTheRoundTrip) {
  Receipt receipt = sampleReceipt();
  // Non-ASCII text and embedded quotes must come through JSON escaping and the URL-safe encoding
  // unchanged.
  receipt.productId = "보석 100개 \"special\"";
  auto verified = verifyReceipt(makeReceipt(receipt, kKey), kKey);
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(verified->productId, receipt.productId);
}

TEST(Receipt, RefusesForgedOrDamagedReceipts) {
  const std::string good = makeReceipt(sampleReceipt(), kKey);
  const size_t dot = good.find('.');
  Receipt other = sampleReceipt();
  other.productId = "com.ridor.sample.gem9999";
  // Takes as many leading characters of the other receipt as good has before its dot, so the body
  // differs while good's signature is reused.
  const std::string otherBody = makeReceipt(other, kKey).substr(0, dot);

  std::string flippedSignature = good;
  // Toggling between '0' and '1' keeps the signature hex and of the right length, so only the HMAC
  // comparison can reject it.
  flippedSignature.back() = flippedSignature.back() == '0' ? '1' : '0';
  std::string flippedPayload = good;
  // The replacement stays within the URL alphabet, so the refusal comes from the signature and not
  // from decoding.
  flippedPayload[3] = flippedPayload[3] == 'A' ? 'B' : 'A';

  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"signed with another key", makeReceipt(sampleReceipt(), "another-key")},
      {"payload swapped, old signature", otherBody + good.substr(dot)},
      {"one payload character changed", flippedPayload},
      {"one signature character changed", flippedSignature},
      {"signature cut short", good.substr(0, good.size() - 2)},
      {"no signature", good.substr(0, dot)},
      {"no payload", good.substr(dot)},
      {"empty", ""},
      {"not Base64 at all", "!!!.abc"},
      {"very long", std::string(100000, 'A') + good.substr(dot)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(verifyReceipt(c.text, kKey).has_value()) << c.name;
    // Each case is also wrapped in standard Base64 to cover the verifyReceiptData path. The long
    // case exceeds both the text limit and twice that limit after encoding.
    EXPECT_FALSE(verifyReceiptData(base64Encode(c.text), kKey).has_value()) << c.name;
  }
}

// Signs an arbitrary payload in the receipt format, independently of makeReceipt.
std::string signPayload(std::string_view json, std::string_view key) {
  // Rebuilds the URL form from the padded standard codec by dropping '=' and mapping '+' to '-'
  // and '/' to '_'. A format that differed from makeReceipt's would then fail verification.
  std::string body = base64Encode(json);
  while (!body.empty() && body.back() == '=') body.pop_back();
  for (char& c : body) c = c == '+' ? '-' : c == '/' ? '_' : c;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()),
       reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest, &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += "0123456789abcdef"[digest[i] >> 4];
    hex += "0123456789abcdef"[digest[i] & 15];
  }
  return body + "." + hex;
}

TEST(Receipt, FormatIsBase64UrlPayloadDotHexHmac) {
  const char* payload =
      R"({"bundleId":"b","productId":"p","purchaseDate":"d","transactionId":"tx"})";
  auto verified = verifyReceipt(signPayload(payload, kKey), kKey);
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(*verified, (Receipt{"tx", "p", "b", "d"}));
}

TEST(Receipt, RefusesWellSignedPayloadsOfTheWrongShape) {
  const char* payloads[] = {
      R"([1,2,3])",
      R"({"transactionId":"tx","productId":"p","bundleId":"b"})",
      R"({"transactionId":5,"productId":"p","bundleId":"b","purchaseDate":"d"})",
      R"({"transactionId":"","productId":"p","bundleId":"b","purchaseDate":"d"})",
      R"({"transactionId":"tx","productId":null,"bundleId":"b","purchaseDate":"d"})",
      R"(not json)",
      "",
  };
  for (const char* payload : payloads) {
    // Each payload is correctly signed, so its refusal must come from the shape checks. The empty
    // payload is refused earlier, because its text starts with the dot.
    EXPECT_FALSE(verifyReceipt(signPayload(payload, kKey), kKey).has_value()) << payload;
  }
}

TEST(Receipt, EmptyKeySignsAndVerifiesNothing) {
  EXPECT_EQ(makeReceipt(sampleReceipt(), ""), "");
  EXPECT_FALSE(verifyReceipt(makeReceipt(sampleReceipt(), kKey), "").has_value());
}

TEST(Receipt, Base64MatchesKnownVectorsAndRejectsJunk) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(plain), encoded);
    EXPECT_EQ(base64Decode(encoded), std::string(plain));
  }
  // "Zg", "Zg=", "Zm9v!" and "Zm9v\n" fail the multiple-of-four length rule. "Z===" keeps a stray
  // '=' after at most two are stripped, and "Zh==" has nonzero leftover bits.
  for (std::string_view junk : {"Zg", "Zg=", "Z===", "Zm9v!", "Zh==", "Zm9v\n"}) {
    EXPECT_FALSE(base64Decode(junk).has_value()) << junk;
  }
}

}  // namespace
}  // namespace ridor::receipt
