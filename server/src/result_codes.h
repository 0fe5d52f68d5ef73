// The "code" values of the platform server's JSON answers. They are stable: clients and the test
// harness compare them, and server/README.md lists them.
#pragma once

namespace ridor::server {

enum ResultCode : int {
  kSuccess = 0,
  kBlockedAccount = 100,
  kInvalidAccessToken = 901,
  kInvalidRefreshToken = 902,

  kMalformedBody = 1001,     // body is not a JSON object
  kBadField = 1002,          // a key is missing, empty where it must not be, or of the wrong type
  kUnknownGame = 1003,       // game key not in the configuration
  kBodyTooLarge = 1004,      // body over the payload limit (HTTP 413)
  kUnknownRequest = 1005,    // no such path or method (HTTP 404)
  kForbidden = 1006,         // admin request refused: not loopback, no secret, another site (403)
  kUriTooLong = 1007,        // request address (path and query) over the limit (HTTP 414)
  kTooManyListeners = 1008,  // push channel: as many devices listen as the server allows (HTTP 503)
  kNoRoomForAccounts = 1009,  // no new account or identity: the rest of the storage budget is
                              // kept for the accounts there are (HTTP 507)
  kInternalError = 1500,      // storage failure or another fault of the server (HTTP 500)

  kIdentityNotLinked = 2001,  // check-link: the identity belongs to no account
  kIdentityTaken = 2002,      // link: the identity belongs to another account
  kUnknownProvider = 2003,    // "idpKey" is not 1, 3, 5 or 6
  kUnknownUser = 2004,        // admin: no account with that user key
  kNoPushKey = 2005,          // admin push: the account has no push token

  kUnknownProduct = 3001,     // purchase start: product not sold by the game
  kInvalidReceipt = 3002,     // receipt malformed or its signature does not match
  kReceiptMismatch = 3003,    // receipt is for another product or another app
  kTransactionUsed = 3004,    // the receipt's transaction was granted to another purchase
  kUnknownPaymentKey = 3005,  // payment key unknown, or another user's
  kPurchaseCompleted = 3006,  // the purchase was already granted with another transaction
};

}  // namespace ridor::server
