// Promotion banners and the event dashboard, banner actions, push opens and
// the push consents.
#include "sdk/core/MVFormat.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVBanner.h"
#include "sdk/platform/MVPlatformAPI.h"

namespace {

using Answer = MVPlatformAPI::Answer;
using API = MVPlatformAPI;

// Both banner requests: the promotions of a place (types 1 to 5) or the
// event dashboard (6 and 7). Without a token only the test service mode
// still asks, without "x-user-token".
void bannerImpl(bool event, int type, MVBannerAnswerHandler handler) {
  // An event request accepts only the two dashboard types, and a place request accepts the range
  // from login through ingame. Any other type returns at once and never calls the handler.
  const bool inRange =
      event ? (type == EBannerRequestTypeEventAuto || type == EBannerRequestTypeEventManual)
            : (type >= EBannerRequestTypeLogin && type <= EBannerRequestTypeIngame);
  if (!inRange) return;
  auto user = RIDOR::getUser();
  // With no user record the function also returns without calling the handler.
  if (!user) return;
  const char* tag = event ? "requestEventBanner" : "requestBanner";
  // An unknown type gives an empty name. The name is the last segment of the promotion path. It is
  // also captured in done, so every completion, whether it succeeds or fails, hands the handler
  // the same request name.
  const std::string name = MVBanner::requestName(type).value_or("");
  auto done = [handler, name](const Answer& answer) {
    if (handler) handler(answer, name);
  };
  MVHeaders headers;
  if (!API::requiredTokenHeaders(*user, headers)) {
    MVLog::pushLog("[%@] accessToken is not valid.", tag);
    // Outside test mode the handler hears no answer. In test mode the request still goes out, with
    // whatever headers requiredTokenHeaders left in place.
    if (RIDOR::getServiceMode() != EServiceModeTest) return done(std::nullopt);
  }
  const std::string url = event ? API::address("/dashboards") : API::address("/promotions/" + name);
  API::Request request{tag, "GET", url, headers, std::nullopt};
  // The hook logs the headers that were actually sent, masked, rather than the ones built here.
  request.logSend = [tag, url](const MVHeaders& sent) {
    MVLog::pushLog("[%@] url : %@ header : %@", tag, url, API::maskedHeaders(sent));
  };
  API::sendRequest(std::move(request), [=](const Answer& answer, long, const API::Resend& resend) {
    MVLog::pushLog("[%@] response : %@", tag, API::maskedAnswer(answer));
    const auto code = API::resultCode(answer);
    if (code == EResultCodeSuccess) return done(answer);
    // On an invalid token, renewal and resending go through renewAndResend. Where that path calls
    // the lambda, the handler hears no answer.
    if (code == EResultCodeInvalidToken) {
      return API::renewAndResend(tag, resend, [=] { done(std::nullopt); });
    }
    // Any other code reports no answer. This includes a missing code and an absent answer.
    done(std::nullopt);
  });
}

// The notice or the night consent alone: the user's flag follows every
// answer but a refused token, and the game hears didFinishedAgreedPush after
// the completion (not when the token is missing).
void agreeOneImpl(const char* tag, const char* key, bool agreed, MVAnswerHandler handler) {
  auto user = RIDOR::getUser();
  auto device = RIDOR::getDevice();
  // A missing user or device returns without calling either the handler or the delegate.
  if (!user || !device) return;
  MVHeaders headers;
  if (!API::requiredTokenHeaders(*user, headers)) {
    MVLog::pushLog("[%@] accessToken is not valid.", tag);
    // Here the handler hears no answer but the delegate is not told, unlike every path that goes
    // through finish.
    if (handler) handler(std::nullopt);
    return;
  }
  auto finish = [handler](const Answer& answer) {
    if (handler) handler(answer);
    RIDOR::sharedManager().notifyDelegate(RIDORDelegate::Op::didFinishedAgreedPush,
                                          [](RIDORDelegate& d) { d.didFinishedAgreedPush(); });
  };
  const std::string url = API::address("/terms/agree");
  // The consent is sent as the string "true" or "false", not as a JSON boolean.
  nlohmann::ordered_json body = {{key, agreed ? "true" : "false"}};
  API::appendDeviceBlock(body);
  const std::string text = API::bodyText(body);
  API::Request request{tag, "POST", url, headers, text};
  request.logSend = [tag, url, text](const MVHeaders& sent) {
    MVLog::pushLog("[%@] url : %@ header : %@ body : %@", tag, url, API::maskedHeaders(sent),
                   API::maskedBody(text));
  };
  // Any key other than allowNotice updates the night flag.
  const bool notice = std::string_view(key) == "allowNotice";
  API::sendRequest(std::move(request), [=](const Answer& answer, long, const API::Resend& resend) {
    MVLog::pushLog("[%@] response : %@", tag, API::maskedAnswer(answer));
    // With no answer, the user's flag stays as it was.
    if (!answer) return finish(std::nullopt);
    if (API::resultCode(answer) == EResultCodeInvalidToken) {
      return API::renewAndResend(tag, resend, [=] { finish(std::nullopt); });
    }
    (notice ? user->isAgreedPush : user->isAgreedNightPush) = agreed;
    finish(answer);
  });
}

}  // namespace

// The path is /promotions/ followed by the request name of the type.
void MVPlatformAPI::requestBanner(int type, MVBannerAnswerHandler handler) {
  bannerImpl(false, type, std::move(handler));
}

void MVPlatformAPI::requestEventBanner(int type, MVBannerAnswerHandler handler) {
  bannerImpl(true, type, std::move(handler));
}

// When the banner or the user is missing, the method returns without calling the handler.
void MVPlatformAPI::sendBannerAction(int stage, const std::shared_ptr<MVBanner>& banner,
                                     MVAnswerHandler handler) {
  auto user = RIDOR::getUser();
  if (!banner || !user) return;
  // The game key is formatted as text, so the body carries it as a string.
  nlohmann::ordered_json body = {{"pGameIdx", MVFormat("%@", RIDOR::sharedManager().gameKey)}};
  if (MVHasText(user->platformUID)) body["pUserKey"] = *user->platformUID;
  if (MVHasText(user->gameToken)) body["pLinkToken"] = *user->gameToken;
  if (MVHasText(user->provider)) body["pIDP"] = *user->provider;
  if (!banner->bannerID.empty()) body["pPMIdx"] = banner->bannerID;
  // The stage is sent as decimal text, so stage 2 becomes "2".
  body["pStage"] = MVFormat("%d", stage);
  const std::string url = address("/Promotion/Action.aspx?");
  const std::string text = bodyText(body);
  MVLog::pushLog("[sendBannerAction] url : %@ body : %@", url, maskedBody(text));
  // The header set is empty, so no access token is sent. The handler gets the answer whatever its
  // result code.
  postRequest(url, {}, text, [handler](const Answer& answer) {
    MVLog::pushLog("[sendBannerAction] response : %@", maskedAnswer(answer));
    if (handler) handler(answer);
  });
}

void MVPlatformAPI::openPushNotification(const std::string& pushIndex, MVAnswerHandler handler) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // An empty index leaves the body as the empty object {}.
  if (!pushIndex.empty()) body["pPushIdx"] = pushIndex;
  const std::string url = address("/data/push/openPush.aspx?");
  const std::string text = bodyText(body);
  MVLog::pushLog("[openPushNotification] url : %@ body : %@", url, maskedBody(text));
  postRequest(url, {}, text, [handler](const Answer& answer) {
    MVLog::pushLog("[openPushNotification] response : %@", maskedAnswer(answer));
    if (handler) handler(answer);
  });
}

void MVPlatformAPI::agreePushNotification(bool agreed, MVAnswerHandler handler) {
  agreeOneImpl("agreePushNotification", "allowNotice", agreed, std::move(handler));
}

void MVPlatformAPI::agreeNightPushNotification(bool agreed, MVAnswerHandler handler) {
  agreeOneImpl("agreeNightPushNotification", "allowNight", agreed, std::move(handler));
}
