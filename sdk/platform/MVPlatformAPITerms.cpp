// Terms agreement, the stored push consents and the addresses of the term
// pages.
#include "sdk/core/MVFormat.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVPlatformAPI.h"
#include "sdk/platform/MVSupport.h"

using Answer = MVPlatformAPI::Answer;

// The request carries no token headers. Notice consent is always sent as "true", and the night
// choice is sent as a string.
void MVPlatformAPI::agreeTerms(bool agreedNightPush, MVResultHandler handler) {
  auto user = RIDOR::getUser();
  auto device = RIDOR::getDevice();
  // With no user or device, the handler is never called.
  if (!user || !device) return;
  const std::string url = address("/terms/agree");
  nlohmann::ordered_json body = {{"allowNight", agreedNightPush ? "true" : "false"},
                                 {"allowNotice", "true"}};
  appendDeviceBlock(body);
  const std::string text = bodyText(body);
  MVLog::pushLog("[agreeTerms] url : %@ body : %@", url, maskedBody(text));
  postRequest(url, {}, text, [=](const Answer& answer) {
    MVLog::pushLog("[agreeTerms] response : %@", maskedAnswer(answer));
    // Any answer counts: the agreement is the user's, whatever the server
    // made of it.
    if (answer) user->isAgreedNightPush = agreedNightPush;
    // The handler gets true for any answer, whatever its result code.
    if (handler) handler(answer.has_value());
  });
}

// The API is validated first. Then the stored consents are read with a token-authenticated GET,
// and both flags are copied into the user record only on a success code.
void MVPlatformAPI::checkAgreements(MVResultHandler handler) {
  auto done = [handler](bool ok) {
    if (handler) handler(ok);
  };
  checkValidAPI([done](bool valid) {
    if (!valid) return done(false);
    auto user = RIDOR::getUser();
    // If no user record exists after validation, the handler is never called.
    if (!user) return;
    MVHeaders headers;
    if (!requiredTokenHeaders(*user, headers)) {
      MVLog::pushLog("[checkAgreements] accessToken is not valid.");
      return done(false);
    }
    const std::string url = address("/terms/agree");
    MVLog::pushLog("[checkAgreements] url : %@, header : %@", url, maskedHeaders(headers));
    getRequest(url, headers, [done](const Answer& answer) {
      // When there is no answer, the handler gets false before anything is logged.
      if (!answer) return done(false);
      MVLog::pushLog("[checkAgreements] response : %@", maskedAnswer(answer));
      MVLog::pushLog("[checkAgreements] code : %@", codeText(answer));
      if (resultCode(answer) != EResultCodeSuccess) return done(false);
      // The user record is looked up again, since the current one may have changed while the
      // request was pending.
      auto user = RIDOR::getUser();
      if (!user) return;
      user->isAgreedPush = consentValue(*answer, "allowNotice");
      user->isAgreedNightPush = consentValue(*answer, "allowNight");
      done(true);
    });
  });
}

void MVPlatformAPI::getTermsUrls(MVResultHandler handler) {
  auto user = RIDOR::getUser();
  auto device = RIDOR::getDevice();
  if (!user || !device) return;
  const std::string gameKey = MVFormat("%@", RIDOR::sharedManager().gameKey);
  const std::string language = MVFormat("%@", device->locale);
  // The game key and the device locale are both percent-encoded into the query.
  const std::string url =
      address("/terms/url?gamekey=" + queryValue(gameKey) + "&language=" + queryValue(language));
  MVLog::pushLog("[getTermsUrls] url : %@", url);
  getRequest(
      url, {},
      [handler](const Answer& answer) {
        MVLog::pushLog("[getTermsUrls] response : %@", maskedAnswer(answer));
        if (!answer) {
          if (handler) handler(false);
          return;
        }
        // The one answer that is a list. Anything else stores nothing.
        if (answer->is_array()) {
          MVSupport& support = MVSupport::sharedInstance();
          for (const auto& entry : *answer) {
            const auto type = answerText(entry, "agreeType");
            const auto url = answerText(entry, "url");
            if (!MVHasText(type) || !MVHasText(url)) continue;
            // Type "001" fills termUrl1 and "003" fills termUrl2. Other types are only logged, and
            // an absent type leaves the earlier address in place.
            if (*type == "001") support.termUrl1 = url;
            if (*type == "003") support.termUrl2 = url;
            MVLog::pushLog("[getTermsUrls] agreeType : %@ url : %@", type, url);
          }
        }
        // Any answer, list or not, reports true even when nothing was stored.
        if (handler) handler(true);
      },
      /*acceptsList=*/true);
}
