#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/core/MVNetwork.h"
#include "sdk/core/MVTypes.h"
#include "sdk/core/MVUser.h"

// Result codes of the platform server's answers ("code").
enum : int {
  EResultCodeSuccess = 0,
  EResultCodeBlocked = 100,
  EResultCodeInvalidToken = 901,
  // The verification's refusals of a receipt: it is malformed or forged, it
  // is for another product or app, its transaction was granted to another
  // purchase, or the purchase was granted with another transaction.
  EResultCodeInvalidReceipt = 3002,
  EResultCodeReceiptMismatch = 3003,
  EResultCodeTransactionUsed = 3004,
  EResultCodePurchaseCompleted = 3006,
};

class MVBanner;
struct MVPaidPurchase;

// The answer of a banner request (or nothing) with the request's name.
using MVBannerAnswerHandler =
    std::function<void(const std::optional<nlohmann::json>&, const std::string&)>;

// The SDK's client of the platform server: one class operation per server
// operation. Each builds the address, headers and JSON body, sends through
// MVNetwork, applies the answer and reports through its completion (and the
// delegate, for some). An operation that finds no user (or device) record
// returns without calling its completion.
class MVPlatformAPI {
 public:
  // The one instance; the client keeps no state, so it has no use of its own.
  static MVPlatformAPI& sharedManager();

  // --- Conventions, token chain, remote log.
  // Checks the access token and renews it when the check fails. One runs at
  // a time: a call made while one is in flight waits for its outcome.
  static void checkValidAPI(MVResultHandler handler);
  // Sends a request once more (see sendRequest); empty for a request that
  // has already been resent.
  using Resend = std::function<void()>;
  // The one path of an operation answered 901 (invalid token): `resend`
  // after a successful check or renewal, unless it is empty (the request
  // was already a resend); `fail` otherwise. Every operation goes through
  // here, so none starts a renewal of its own beside one in flight.
  static void renewAndResend(const std::string& tag, Resend resend, std::function<void()> fail);
  static void checkAccessToken(MVResultHandler handler);
  static void getAccessToken(MVResultHandler handler);
  static void sendLog(const std::string& logType, const std::string& logText,
                      MVResultHandler handler = {});

  // --- Accounts.
  static void login(MVResultHandler handler);
  static void logout(MVResultHandler handler);
  static void getAccountLinkStatus(MVResultHandler handler);
  static void checkLinkAccount(int platformType, MVResultHandler handler);
  static void checkLinked(MVResultHandler handler);
  static void linkAccount(MVResultHandler handler);

  // --- Purchases and the product list.
  // Opens a purchase of a store product; the payment key of the answer goes
  // into MVBilling. 0, -1 or the server's code.
  static void initPurchase(const std::string& productKey, MVCodeHandler handler);
  // Has the server verify the receipt in MVBilling with its payment key.
  static void verifyItem(MVResultHandler handler);
  // How the server took a receipt: verified (a 2xx answer with code 0),
  // refused for the receipt itself (a 2xx answer with a code of
  // isReceiptRefusal), or no verdict at all: no answer, an answer that is
  // not 2xx whatever its body, a server fault (1500), any other code or
  // none, no token, or a refused token that could not be renewed.
  enum class Verification { Verified, Refused, Unanswered };
  // Has the server verify `purchase` (its receipt with its payment key),
  // telling a refusal from a verification that got no verdict. The body is
  // made once, here: a resend after a renewed token sends the same body.
  static void verifyReceipt(const MVPaidPurchase& purchase,
                            std::function<void(Verification)> handler);
  // Whether a verification's code refuses the receipt for good: the server
  // would answer it so again, so the transaction may be finished. Other
  // codes, such as a payment key of another user (who may sign in again),
  // are no verdict.
  static bool isReceiptRefusal(int code);
  // Reports a failed store transaction of the purchase in MVBilling.
  static void logIAP(const std::string& returnCode, const std::string& returnMessage,
                     MVResultHandler handler = {});
  // The products of a country. The completion gets the answer object, or on
  // failure the JSON text "{}" (a string, never an object), after which the
  // delegate hears didFinishedGetAllProducts with "{}".
  static void getAllProductsWithStore(const std::string& countryCode, MVAnswerHandler handler);
  // As above, but a successful list goes to the delegate only.
  static void getAllProducts(const std::string& countryCode, MVAnswerHandler handler);
  // Whether the completion of a product-list request was given the failure
  // text rather than an answer.
  static bool isProductListFailure(const std::optional<nlohmann::json>& answer);

  // --- Terms.
  static void agreeTerms(bool agreedNightPush, MVResultHandler handler);
  static void checkAgreements(MVResultHandler handler);
  static void getTermsUrls(MVResultHandler handler);

  // --- Banners, push opens and push consents.
  static void requestBanner(int type, MVBannerAnswerHandler handler);
  static void requestEventBanner(int type, MVBannerAnswerHandler handler);
  static void sendBannerAction(int stage, const std::shared_ptr<MVBanner>& banner,
                               MVAnswerHandler handler);
  static void openPushNotification(const std::string& pushIndex, MVAnswerHandler handler = {});
  static void agreePushNotification(bool agreed, MVAnswerHandler handler);
  static void agreeNightPushNotification(bool agreed, MVAnswerHandler handler);
  static void agreeAllPushNotification(MVAnswerHandler handler);

  // --- Shared pieces, also used by the test harness's own requests.
  // The value of "code" as a whole number (MVWholeIntValue); absent when the
  // answer has none or its code does not read as one, so an unreadable code
  // is never taken for success.
  static std::optional<int> resultCode(const std::optional<nlohmann::json>& answer);
  // The value of "code" as it came, for log lines: "7x" stays "7x", and a
  // missing (or null) code, or no answer, is "(null)".
  static std::string codeText(const std::optional<nlohmann::json>& answer);
  // The device block of the login, link, terms and consent bodies.
  static void appendDeviceBlock(nlohmann::ordered_json& body);
  // The body of "/account/login".
  static nlohmann::ordered_json loginRequestBody();
  // Pretty-printed JSON text of a body; empty when it cannot be written.
  static std::string bodyText(const nlohmann::ordered_json& body);
  // Consent flags are on unless their text form is "0".
  static bool consentValue(const nlohmann::json& answer, const std::string& key);
  // An answer's value as text ("%@"); absent for a missing key or null.
  static std::optional<std::string> answerText(const nlohmann::json& answer,
                                               const std::string& key);
  // Stores the user's platform tokens under "accesstoken" and "refreshtoken"
  // (an absent token removes its key).
  static void storePlatformTokens(const MVUser& user);
  // What a successful login answer gives the user: platform user key,
  // tokens (stored), consents, the linked flag and, when it has none yet,
  // the cached user key.
  static void applyLoginAnswer(MVUser& user, const nlohmann::json& answer);
  // What a successful logout takes away: the social token, the profile, the
  // platform tokens (stored empty) and the platform type (-1, stored).
  static void clearSignedInUser(MVUser& user);
  // The platform base address followed by `path`.
  static std::string address(const std::string& path);
  // A value for an address's query, percent-encoded (all but the unreserved
  // characters of RFC 3986).
  static std::string queryValue(std::string_view value);

  // --- The request path that every operation goes through: the token
  // header, sending, the answer on the main queue, texts for log lines with
  // secrets masked, and the renewal of a refused token with its resend.
  using Answer = std::optional<nlohmann::json>;
  using AnswerDone = std::function<void(const Answer&)>;
  // Puts the user's access token under "x-user-token"; false when it is
  // absent or empty.
  static bool requiredTokenHeaders(const MVUser& user, MVHeaders& headers);
  static void postRequest(const std::string& url, const MVHeaders& headers, const std::string& body,
                          AnswerDone done);
  // An answer with its HTTP status (0 when no response came), for an
  // operation that must tell a server failure from a verdict.
  using AnswerStatusDone = std::function<void(const Answer&, long status)>;
  // Answers that are not JSON objects reach `done` as no answer, but for a
  // list when `acceptsList`.
  static void getRequest(const std::string& url, const MVHeaders& headers, AnswerDone done,
                         bool acceptsList = false);
  // A request of an operation that resends it after a renewed token, made
  // once at its first send: the resend carries the same address, headers
  // and body, with only "x-user-token" set to the token as it then stands.
  // No other state is read again, so another request changing the user
  // record meanwhile cannot change what this one sends.
  struct Request {
    std::string tag;  // the operation's name in log lines
    std::string method;
    std::string url;
    MVHeaders headers;
    std::optional<std::string> body;
    bool acceptsList = false;
    // The operation's log lines for each send, given the headers sent.
    std::function<void(const MVHeaders&)> logSend;
  };
  // `resend` sends the same request again with the same `done`; it is empty
  // when this answer is already the resend's.
  using RequestDone = std::function<void(const Answer&, long status, const Resend& resend)>;
  static void sendRequest(Request request, RequestDone done);
  static std::string maskedAnswer(const Answer& answer);
  static std::string maskedHeaders(const MVHeaders& headers);
  static std::string maskedBody(const std::string& body);
};
