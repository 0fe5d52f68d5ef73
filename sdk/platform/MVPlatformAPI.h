#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sdk/core/MVNetwork.h"
#include "sdk/core/MVTypes.h"
#include "sdk/core/MVUser.h"

// Result codes of the platform server's answers ("code").
enum : int {
  EResultCodeSuccess = 0,
  EResultCodeBlocked = 100,
  EResultCodeInvalidToken = 901,
};

// The SDK's client of the platform server: one class operation per server
// operation. Each builds the address, headers and JSON body, sends through
// MVNetwork, applies the answer and reports through its completion (and the
// delegate, for some). An operation that finds no user (or device) record
// returns without calling its completion.
class MVPlatformAPI {
 public:
  // --- Conventions, token chain, remote log.
  // Checks the access token and renews it when the check fails. One runs at
  // a time: a call made while one is in flight waits for its outcome.
  static void checkValidAPI(MVResultHandler handler);
  // The one path of an operation answered 901 (invalid token): `resend`
  // after a successful check or renewal, unless the operation was already
  // a resend; `fail` otherwise. Every operation goes through here, so none
  // starts a renewal of its own beside one in flight.
  static void renewAndResend(const std::string& tag, bool alreadyResent,
                             std::function<void()> resend, std::function<void()> fail);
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

  // --- Push consents.
  static void agreeAllPushNotification(MVAnswerHandler handler);

  // --- Shared pieces, also used by the test harness's own requests.
  // The value of "code" as an integer; absent when the answer has none (or
  // it is a list or an object).
  static std::optional<long long> resultCode(const std::optional<nlohmann::json>& answer);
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
};
