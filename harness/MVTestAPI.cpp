/*
 * Posts the platform's account login and logout requests through MVNetwork and hands the raw
 * answer to the caller's handler, or nullopt when nothing was sent. login checks the network,
 * sends the user token when there is one, fills user and device fields, then on a successful
 * answer applies it to the current user. The guest variants reset the profile before login, or
 * simply log out. succeeded decides what counts as a successful answer for all of them.
 */
#include "harness/MVTestAPI.h"

#include "sdk/core/MVLog.h"
#include "sdk/core/MVNetwork.h"
#include "sdk/core/MVSecret.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/MVValue.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVManager.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "sdk/platform/MVSupport.h"

namespace {
using Answer = std::optional<nlohmann::json>;

// Answers are logged through MVMaskJSONText; an absent one logs as "(null)".
std::string masked(const Answer& answer) {
  return answer ? MVMaskJSONText(answer->dump()) : std::string("(null)");
}

}  // namespace

bool MVTestAPI::succeeded(const Answer& answer) {
  // When resultCode yields a code, only 0 succeeds; otherwise an absent answer, a non-object
  // answer, or one with a missing or null "code" counts as success.
  if (const auto code = MVPlatformAPI::resultCode(answer)) return *code == 0;
  return !answer || !answer->is_object() || answer->value("code", nlohmann::json()).is_null();
}

void MVTestAPI::login(MVAnswerHandler handler) {
  RIDOR& sdk = RIDOR::sharedManager();
  // Without a network, the delegate hears didFailedLogin and the handler gets nullopt; nothing is
  // sent.
  if (MVUtil::checkNetworkStatus() == 0) {
    MVLog::pushLog("[login] Network is not connected.");
    sdk.notifyDelegate(RIDORDelegate::Op::didFailedLogin,
                       [](RIDORDelegate& d) { d.didFailedLogin(ELoginErrorNoNetwork); });
    if (handler) handler(std::nullopt);
    return;
  }
  auto user = RIDOR::getUser();
  auto device = RIDOR::getDevice();
  // The handler is not called when there is no user or device.
  if (!user || !device) return;
  MVHeaders headers;
  // Without a token the request is still sent, only without the header.
  if (MVHasText(user->accessTokenPlatform)) {
    headers["x-user-token"] = *user->accessTokenPlatform;
  } else {
    MVLog::pushLog("[login] accessToken is not valid.");
  }
  const std::string url = MVPlatformAPI::address("/account/login");
  device->setDevice();
  user->gameID = sdk.gameKey;
  user->isAgreedNightPush = MVSupport::sharedInstance().isAgreedNightPush;
  const std::string body = MVPlatformAPI::bodyText(MVPlatformAPI::loginRequestBody());
  MVNetwork::sendAsyncRequest(
      url, "POST", std::optional<MVHeaders>(headers), MVUtil::toDataFromString(body),
      [handler](const auto&, const auto&, const Answer& answer, const auto&) {
        if (answer) MVLog::pushLog("[login] response : %@", masked(answer));
        auto user = RIDOR::getUser();
        // The user is fetched again when the answer arrives; a failed answer changes nothing on
        // it.
        if (answer && succeeded(answer) && user) {
          MVPlatformAPI::applyLoginAnswer(*user, *answer);
          RIDOR& sdk = RIDOR::sharedManager();
          if (!sdk.isCheckLinked) sdk.userInfoBefore = user->copy();
        }
        // The handler gets every answer, absent ones included.
        if (handler) handler(answer);
      });
}

void MVTestAPI::logout(MVAnswerHandler handler) {
  auto user = RIDOR::getUser();
  if (!user) return;
  // Without a token, the delegate hears didFailedLogout and the handler gets nullopt.
  if (!MVHasText(user->accessTokenPlatform)) {
    MVLog::pushLog("[logout] accessToken is not valid.");
    RIDOR::sharedManager().notifyDelegate(RIDORDelegate::Op::didFailedLogout,
                                          [](RIDORDelegate& d) { d.didFailedLogout(); });
    if (handler) handler(std::nullopt);
    return;
  }
  MVNetwork::sendAsyncRequest(
      MVPlatformAPI::address("/account/logout"), "GET",
      std::optional<MVHeaders>(MVHeaders{{"x-user-token", *user->accessTokenPlatform}}),
      std::optional<std::string>{},
      [handler](const auto&, const auto&, const Answer& answer, const auto&) {
        MVLog::pushLog("[logout] response : %@", masked(answer));
        if (answer && succeeded(answer)) {
          auto user = RIDOR::getUser();
          // Without a user here the handler is not called.
          if (!user) return;
          MVPlatformAPI::clearSignedInUser(*user);
          MVLog::pushLog("[logout] successed");
          RIDOR::updateAccountInfoViewController();
        } else if (answer) {
          MVLog::pushLog("[logout] failed");
        }
        if (handler) handler(answer);
      });
}

void MVTestAPI::loginGuest(MVAnswerHandler handler) {
  auto user = RIDOR::getUser();
  if (!user) return;
  // The profile is cleared and the provider set before login builds its request.
  user->clearUserProfile();
  // emplace, not = "1": GCC 12 falsely warns (-Wrestrict) on that assignment.
  user->provider.emplace("1");
  login(std::move(handler));
}

// userKey and linkToken are unused; the result is true even when logout returns early.
bool MVTestAPI::logoutGuest(const std::string&, const std::string&, MVAnswerHandler handler) {
  logout(std::move(handler));
  return true;
}
