// Purchase receipts shared by the store stand-in (which signs them) and the platform server
// (which checks them).
//
// Receipt text:  base64url(payload) "." hex(HMAC-SHA256(key, base64url(payload)))
//   payload:     a JSON object {"transactionId", "productId", "bundleId", "purchaseDate"}, all
//   texts;
//                purchaseDate is UTC in the form 2024-05-01T12:00:00Z.
//   base64url:   RFC 4648 section 5 alphabet, without padding.
//   key:         a secret shared by configuration; an empty key signs and verifies nothing.
//
// The client hands the platform server the receipt's bytes Base64-encoded (standard alphabet) as
// "receiptData"; verifyReceiptData accepts that form as well as the receipt text itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ridor::receipt {

struct Receipt {
  std::string transactionId;
  std::string productId;
  std::string bundleId;
  std::string purchaseDate;

  bool operator==(const Receipt&) const = default;
};

// The signed receipt text, or an empty text when the key is empty or signing fails.
std::string makeReceipt(const Receipt& receipt, std::string_view key);

// The receipt's contents when the text is well formed and its signature matches the key.
std::optional<Receipt> verifyReceipt(std::string_view text, std::string_view key);

// As verifyReceipt, for the "receiptData" value: Base64 of the receipt text, or the text itself.
std::optional<Receipt> verifyReceiptData(std::string_view receiptData, std::string_view key);

// Current UTC time in the purchaseDate form.
std::string currentPurchaseDate();

// Standard Base64 (RFC 4648 section 4, padded), as the client encodes receipt bytes.
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace ridor::receipt
