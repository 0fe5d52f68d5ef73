/*
 * Talks to the platform server in JSON: login, account linking, logout, link status, push consent,
 * remote logs and the token check and refresh. Each operation builds a body (device fields come
 * from appendDeviceBlock), applies an x-user-token rule and sends through sendWithStatus, which
 * turns any answer of the wrong shape into no answer. Operations sent through sendRequest receive
 * a Resend with their answer. On the invalid-token code they pass it to renewAndResend, which
 * joins the single renewal that checkValidAPI runs and sends the operation once more. Outcomes
 * reach the caller's handler and, for login-related operations, the RIDOR delegate, often through
 * MVManager::excuteLoginEvent.
 */
#include "sdk/platform/MVPlatformAPI.h"

#include "sdk/core/MVLog.h"
#include "sdk/core/MVSecret.h"
#include "sdk/core/MVUtil.h"
#include "sdk/core/MVValue.h"
#include "sdk/core/RIDOR.h"
#include "sdk/platform/MVManager.h"
#include "sdk/platform/MVSupport.h"

// Every operation that answers 901 with the token chain is sent again at
// most once after a successful renewal: a second 901 is the operation's
// failure, so a server that keeps refusing cannot make the client loop.

namespace {

using json = nlohmann::json;
using Answer = std::optional<json>;

// Texts for log lines and remote log entries, with token values masked.
std::string masked(const Answer& answer) {
  // Logs show "(null)" for a missing answer, the same text codeText uses.
  if (!answer) return "(null)";
  return MVMaskJSONText(answer->dump());
}
std::string masked(const MVHeaders& headers) {
  // The headers are copied into a JSON object so they go through the same masking as answers and
  // bodies.
  json j = json::object();
  for (const auto& [k, v] : headers) j[k] = v;
  return MVMaskJSONText(j.dump());
}
std::string maskedBody(const std::string& body) {
  return MVMaskJSONText(body);
}

// The "x-user-token" rules.
enum class TokenRule { Required, WhenPresent, Never };

// Builds the header dictionary; false when a required token is missing
// (the caller has logged nothing yet).
bool tokenHeaders(const MVUser& user, TokenRule rule, MVHeaders& headers) {
  // Never adds no header and always succeeds, whatever the record holds.
  if (rule == TokenRule::Never) return true;
  if (MVHasText(user.accessTokenPlatform)) {
    headers["x-user-token"] = *user.accessTokenPlatform;
    return true;
  }
  // With an empty token, WhenPresent returns true and adds no header, while Required returns
  // false.
  return rule != TokenRule::Required;
}

// Every answer of the platform server is a JSON object; anything else
// (a list, a text, null) is a malformed answer and goes the way of no answer.
// Answers are JSON objects; an answer of another shape is no answer, except
// a list where the operation expects one (`acceptsList`). `done` also gets
// the HTTP status of the response (0 when none came).
void sendWithStatus(const std::string& url, const char* method, const MVHeaders& headers,
                    const std::optional<std::string>& body,
                    MVPlatformAPI::AnswerStatusDone done, bool acceptsList = false) {
  MVNetwork::sendAsyncRequest(
      url, method, std::optional<MVHeaders>(headers), body,
      [done = std::move(done), acceptsList](const std::optional<device::URLResponse>& response,
                                            const auto&, const Answer& answer, const auto&) {
        // An array passes only when the operation set acceptsList; otherwise an array, text, null
        // or failed parse becomes nullopt. The status is 0 when no response object came.
        const bool usable = answer && (answer->is_object() || (acceptsList && answer->is_array()));
        done(usable ? answer : std::nullopt, response ? response->statusCode : 0);
      });
}

void send(const std::string& url, const char* method, const MVHeaders& headers,
          const std::optional<std::string>& body, std::function<void(const Answer&)> done,
          bool acceptsList = false) {
  sendWithStatus(
      url, method, headers, body,
      [done = std::move(done)](const Answer& answer, long) { done(answer); }, acceptsList);
}

void post(const std::string& url, const MVHeaders& headers, const std::string& body,
          std::function<void(const Answer&)> done) {
  // The body text goes through MVUtil::toDataFromString before it is sent.
  send(url, "POST", headers, MVUtil::toDataFromString(body), std::move(done));
}

void complete(const MVResultHandler& handler, bool ok) {
  // An empty handler is allowed, and the outcome is then dropped.
  if (handler) handler(ok);
}

// The token check-and-renewal in flight and the completions waiting for it.
// The server rotates the refresh token on every renewal, so two renewals
// with the same stored token would end the second in failure: every caller
// that arrives while one runs waits for its outcome instead. Main thread only.
struct Renewal {
  bool running = false;
  std::vector<MVResultHandler> waiting;
};
Renewal& renewal() {
  static Renewal r;
  return r;
}

void finishRenewal(bool ok) {
  // The list is taken out and running is reset before any handler runs. A handler that calls
  // checkValidAPI again therefore queues on a fresh list and starts a new renewal. clear() is
  // needed because a moved-from vector is left in an unspecified state.
  auto waiting = std::move(renewal().waiting);
  renewal().waiting.clear();
  renewal().running = false;
  for (const auto& handler : waiting) complete(handler, ok);
}

void sendDelegate(RIDORDelegate::Op op, const std::function<void(RIDORDelegate&)>& call) {
  RIDOR::sharedManager().notifyDelegate(op, call);
}

void didFailedLogin(int code) {
  sendDelegate(RIDORDelegate::Op::didFailedLogin,
               [code](RIDORDelegate& d) { d.didFailedLogin(code); });
}

void didFailedLogout() {
  sendDelegate(RIDORDelegate::Op::didFailedLogout, [](RIDORDelegate& d) { d.didFailedLogout(); });
}

// The linked identity of one "data" entry.
struct LinkEntry {
  std::string provider, userID, email;
};
// No answer, a missing "data" key or a "data" that is not an array gives an empty list; otherwise
// each array element becomes one entry.
std::vector<LinkEntry> linkEntries(const Answer& answer) {
  std::vector<LinkEntry> out;
  if (!answer || !answer->is_object()) return out;
  auto data = answer->find("data");
  if (data == answer->end() || !data->is_array()) return out;
  for (const auto& e : *data) {
    out.push_back(
        {MVTextForKey(e, "idpKey"), MVTextForKey(e, "idpUserID"), MVTextForKey(e, "idpUserEmail")});
  }
  return out;
}

// One send of `request`: the first, or its one resend after a renewed
// token, which changes nothing but the token header.
void sendPlatformRequest(const std::shared_ptr<const MVPlatformAPI::Request>& request,
                         const MVPlatformAPI::RequestDone& done, bool resent) {
  // Works on a copy, so the shared request stays as built and a resend starts again from the
  // original headers.
  MVHeaders headers = request->headers;
  if (resent) {
    auto user = RIDOR::getUser();
    if (!user) return;
    // On a resend, the header takes whatever token the record holds after the renewal.
    if (MVHasText(user->accessTokenPlatform)) {
      headers["x-user-token"] = *user->accessTokenPlatform;
    } else if (headers.count("x-user-token")) {
      MVLog::pushLog("[%@] accessToken is not valid.", request->tag);
      return done(std::nullopt, 0, {});
    }
  }
  // logSend receives the headers actually being sent, so a resend logs the renewed token.
  if (request->logSend) request->logSend(headers);
  sendWithStatus(
      request->url, request->method.c_str(), headers, request->body,
      [request, done, resent](const Answer& answer, long status) {
        MVPlatformAPI::Resend resend;
        // Only the first send gets a Resend. The resend's own answer arrives with an empty one,
        // which renewAndResend treats as a final refusal.
        if (!resent) resend = [request, done] { sendPlatformRequest(request, done, true); };
        done(answer, status, resend);
      },
      request->acceptsList);
}

}  // namespace

// ------------------------------------------------------------ conventions

std::optional<std::string> MVPlatformAPI::answerText(const nlohmann::json& answer,
                                                     const std::string& key) {
  // A key holding null counts as absent; any other value comes back as text through MVTextValue.
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find(key);
  if (it == answer.end() || it->is_null()) return std::nullopt;
  return MVTextValue(*it);
}

void MVPlatformAPI::storePlatformTokens(const MVUser& user) {
  // An absent token is passed to the cache as nullopt rather than as an empty string.
  auto stored = [](const std::optional<std::string>& v) {
    return v ? std::optional<json>(*v) : std::nullopt;
  };
  MVUtil::setCacheData("accesstoken", stored(user.accessTokenPlatform));
  MVUtil::setCacheData("refreshtoken", stored(user.refreshTokenPlatform));
}

void MVPlatformAPI::applyLoginAnswer(MVUser& user, const nlohmann::json& answer) {
  // Keys missing from the answer leave these fields absent, replacing what the record held before.
  user.platformUID = answerText(answer, "userKey");
  user.accessTokenPlatform = answerText(answer, "accessToken");
  user.refreshTokenPlatform = answerText(answer, "refreshToken");
  // Consent counts as given unless the answer's text for the key is exactly "0".
  user.isAgreedPush = consentValue(answer, "allowNotice");
  user.isAgreedNightPush = consentValue(answer, "allowNight");
  storePlatformTokens(user);
  user.isLinked = MVHasText(user.platformUID);
  // cachedPlatformUID is filled only when it has no text yet, so an earlier identity kept there
  // survives later logins.
  if (!MVHasText(user.cachedPlatformUID)) user.cachedPlatformUID = user.platformUID;
}

void MVPlatformAPI::clearSignedInUser(MVUser& user) {
  // The tokens are emptied in the record before storePlatformTokens, so the cache receives empty
  // texts too. The type -1 is stored as the text "-1", which MVManager reads back as having no
  // stored sign-in.
  user.updateToken(std::string());
  user.clearUserProfile();
  user.accessTokenPlatform = "";
  user.refreshTokenPlatform = "";
  storePlatformTokens(user);
  RIDOR& sdk = RIDOR::sharedManager();
  sdk.platformType = -1;
  MVUtil::setCacheData("platformtype", nlohmann::json(MVFormat("%d", sdk.platformType)));
}

// A missing "code" gives nullopt; otherwise the result is whatever MVWholeIntValue makes of it.
// Callers compare it with the result codes, so nullopt never equals success.
std::optional<int> MVPlatformAPI::resultCode(const Answer& answer) {
  if (!answer || !answer->is_object()) return std::nullopt;
  auto it = answer->find("code");
  if (it == answer->end()) return std::nullopt;
  return MVWholeIntValue(*it);
}

// Gives text only for logs; a null or missing code reads "(null)".
std::string MVPlatformAPI::codeText(const Answer& answer) {
  if (!answer || !answer->is_object()) return "(null)";
  auto it = answer->find("code");
  if (it == answer->end() || it->is_null()) return "(null)";
  return MVTextValue(*it);
}

std::string MVPlatformAPI::address(const std::string& path) {
  // With no base address, only the path remains, for example "/auth/check".
  return MVFormat("%@%@", RIDOR::getPlatformBaseUrl().value_or(""), path);
}

std::string MVPlatformAPI::bodyText(const nlohmann::ordered_json& body) {
  // Indents by two spaces. Invalid UTF-8 is replaced with U+FFFD rather than making dump throw.
  return body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool MVPlatformAPI::consentValue(const json& answer, const std::string& key) {
  return MVTextForKey(answer, key) != "0";
}

// ordered_json keeps insertion order, so the body always lists gameKey, the device fields, utc,
// language, market, model, os, osVersion and then pushKey. Optional fields without text are left
// out, while gameKey is always present, empty when unknown.
void MVPlatformAPI::appendDeviceBlock(nlohmann::ordered_json& body) {
  RIDOR& sdk = RIDOR::sharedManager();
  auto device = RIDOR::getDevice();
  auto user = RIDOR::getUser();
  auto putIfText = [&](const char* key, const std::optional<std::string>& value) {
    if (MVHasText(value)) body[key] = *value;
  };
  body["gameKey"] = sdk.gameKey.value_or("");
  if (device) {
    putIfText("deviceKey", device->mobileID);
    putIfText("carrier", device->carrierName);
    putIfText("countryCode", device->country);
  }
  body["utc"] = MVUtil::getCurrentGMTRegion();
  if (device) putIfText("language", device->locale);
  body["market"] = "1";
  if (device) putIfText("model", device->mobileModel);
  body["os"] = "1";
  if (device) putIfText("osVersion", device->osVersion);
  if (user) putIfText("pushKey", user->pushToken);
}

nlohmann::ordered_json MVPlatformAPI::loginRequestBody() {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (auto user = RIDOR::getUser()) {
    // Only identity fields the record holds are included. The device block, sdkVersion and then
    // gameVersion follow them.
    if (user->provider) body["idpKey"] = *user->provider;
    if (user->uid) body["idpUserID"] = *user->uid;
    if (user->email) body["idpEmail"] = *user->email;
  }
  appendDeviceBlock(body);
  body["sdkVersion"] = RIDOR::sharedManager().sdkVersion.value_or("");
  if (auto version = MVUtil::getAppVersion(); MVHasText(version)) body["gameVersion"] = *version;
  return body;
}

// ------------------------------------------------------------ token chain

void MVPlatformAPI::checkValidAPI(MVResultHandler handler) {
  if (!RIDOR::getUser()) return;
  // The handler is queued before the running check, so the caller that starts the renewal also
  // hears its outcome through finishRenewal, like every caller that arrives while it runs.
  renewal().waiting.push_back(std::move(handler));
  if (renewal().running) {
    MVLog::pushLog("[checkValidAPI] waits for the token check in flight.");
    return;
  }
  renewal().running = true;
  // A still-valid access token ends the renewal at once. Only a failed check spends the refresh
  // token, which the server rotates.
  checkAccessToken([](bool valid) {
    if (valid) return finishRenewal(true);
    // The record may have gone while the check was out; the waiting
    // operations still end.
    if (!RIDOR::getUser()) return finishRenewal(false);
    getAccessToken([](bool renewed) {
      if (!renewed) MVLog::pushLog("[checkValidAPI] It's not valid api.");
      finishRenewal(renewed);
    });
  });
}

void MVPlatformAPI::renewAndResend(const std::string& tag, Resend resend,
                                   std::function<void()> fail) {
  MVLog::pushLog("[%@] accesstoken is invalid.", tag);
  // An empty resend means this answer already belongs to the resend, so the operation fails rather
  // than renewing again.
  if (!resend) {
    MVLog::pushLog("[%@] refused again after the token was renewed.", tag);
    fail();
    return;
  }
  checkValidAPI(
      [resend = std::move(resend), fail = std::move(fail)](bool ok) { ok ? resend() : fail(); });
}

void MVPlatformAPI::checkAccessToken(MVResultHandler handler) {
  const std::string url = address("/auth/check");
  nlohmann::ordered_json body = {{"gameKey", RIDOR::sharedManager().gameKey.value_or("")}};
  auto user = RIDOR::getUser();
  if (!user) return;
  // With no access token there is nothing to check, so the result is false at once, and
  // checkValidAPI goes on to the refresh.
  if (!MVHasText(user->accessTokenPlatform)) {
    MVLog::pushLog("[checkAccessToken] accessToken is null.");
    return complete(handler, false);
  }
  body["accessToken"] = *user->accessTokenPlatform;
  const std::string text = bodyText(body);
  MVLog::pushLog("[checkAccessToken] url : %@ body : %@", url, maskedBody(text));
  post(url, {}, text, [handler = std::move(handler)](const Answer& answer) {
    MVLog::pushLog("[checkAccessToken] response : %@", masked(answer));
    MVLog::pushLog("[checkAccessToken] code : %@", MVPlatformAPI::codeText(answer));
    // Only the success code counts. No answer gives no code and therefore false.
    complete(handler, resultCode(answer) == EResultCodeSuccess);
  });
}

void MVPlatformAPI::getAccessToken(MVResultHandler handler) {
  const std::string url = address("/auth/refresh");
  nlohmann::ordered_json body = {{"gameKey", RIDOR::sharedManager().gameKey.value_or("")}};
  if (!RIDOR::getUser()) return;
  // The refresh token is read from the cache that storePlatformTokens writes, not from the user
  // record.
  auto refresh = MVUtil::getCacheText("refreshtoken");
  if (!MVHasText(refresh)) {
    MVLog::pushLog("[getAccessToken] stored refreshToken is null.");
    return complete(handler, false);
  }
  body["refreshToken"] = *refresh;
  const std::string text = bodyText(body);
  MVLog::pushLog("[getAccessToken] url : %@ refreshToken : %@, body : %@", url,
                 MVMaskSecret(*refresh), maskedBody(text));
  post(url, {}, text, [handler = std::move(handler)](const Answer& answer) {
    MVLog::pushLog("[getAccessToken] response : %@", masked(answer));
    MVLog::pushLog("[getAccessToken] code : %@", MVPlatformAPI::codeText(answer));
    auto user = RIDOR::getUser();
    // A success code implies a present object answer, so *answer below is valid.
    if (resultCode(answer) != EResultCodeSuccess || !user) return complete(handler, false);
    // Missing keys leave the tokens absent, and they are stored that way.
    user->accessTokenPlatform = answerText(*answer, "accessToken");
    user->refreshTokenPlatform = answerText(*answer, "refreshToken");
    storePlatformTokens(*user);
    complete(handler, true);
  });
}

void MVPlatformAPI::sendLog(const std::string& logType, const std::string& logText,
                            MVResultHandler handler) {
  auto user = RIDOR::getUser();
  if (!user) return;
  MVHeaders headers;
  // Logs are sent even without a token; the result of the rule is not needed.
  tokenHeaders(*user, TokenRule::WhenPresent, headers);
  const std::string url = address("/log/sdk");
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (!logType.empty()) body["logType"] = logType;
  // Remote entries never carry a secret to the server.
  if (!logText.empty()) body["logBody"] = MVMaskJSONText(logText);
  const std::string text = bodyText(body);
  MVLog::pushLog("[sendLog] url : %@ header : %@, body : %@", url, masked(headers), text);
  post(url, headers, text, [handler = std::move(handler)](const Answer& answer) {
    MVLog::pushLog("[sendLog] response : %@", masked(answer));
    // The handler gets true only for the success code.
    complete(handler, resultCode(answer) == EResultCodeSuccess);
  });
}

// --------------------------------------------------------------- accounts

void MVPlatformAPI::login(MVResultHandler handler) {
  // Without a network, login fails before the user record is read: the delegate gets
  // ELoginErrorNoNetwork and the handler gets false.
  if (MVUtil::checkNetworkStatus() == 0) {
    MVLog::pushLog("[login] Network is not connected.");
    didFailedLogin(ELoginErrorNoNetwork);
    return complete(handler, false);
  }
  auto user = RIDOR::getUser();
  if (!user) return;
  RIDOR& sdk = RIDOR::sharedManager();
  sendLog("Login", MVFormat("login is successed : %d", user->platformType));
  // Checking a link replaces the account login: only checkLinked runs, isLinked takes its result
  // and the delegate hears didFinishedLoginForLink.
  if (sdk.isCheckLinked) {
    checkLinked([](bool linked) {
      if (auto u = RIDOR::getUser()) u->isLinked = linked;
      RIDOR::sharedManager().notifyDelegate(RIDORDelegate::Op::didFinishedLoginForLink,
                                            [](RIDORDelegate& d) { d.didFinishedLoginForLink(); });
    });
    return;
  }
  // Link mode also replaces the account login; when linking fails, RIDOR::RestoreLogin runs.
  if (sdk.isLoginLink) {
    linkAccount([](bool ok) {
      if (!ok) RIDOR::RestoreLogin();
    });
    return;
  }
  auto device = RIDOR::getDevice();
  if (!device) return;
  MVHeaders headers;
  // A missing token is only logged, because a first login has none; the request still goes out
  // without the header.
  if (!tokenHeaders(*user, TokenRule::WhenPresent, headers) || headers.empty()) {
    MVLog::pushLog("[login] accessToken is not valid.");
  }
  const std::string url = address("/account/login");
  // The device, game key and night-push consent are refreshed before the body is built. The block
  // fields are cleared so that an earlier block does not outlive this login.
  device->setDevice();
  user->gameID = sdk.gameKey;
  user->isAgreedNightPush = MVSupport::sharedInstance().isAgreedNightPush;
  const std::string body = bodyText(loginRequestBody());
  user->blockReason = "";
  user->blockStartDate = "";
  user->blockEndDate = "";
  sendLog("Login Platform", MVFormat("login is started. body : %@", maskedBody(body)));
  MVLog::pushLog("[login] url : %@ header : %@, body : %@", url, masked(headers), maskedBody(body));
  // The body is captured so a failed send can be logged with it.
  post(url, headers, body, [handler = std::move(handler), body](const Answer& answer) {
    if (!answer) {
      sendLog("Login Platform", MVFormat("[login] faield : %@", maskedBody(body)));
      // No answer is passed on as nullopt, which excuteLoginEvent reports to the delegate as
      // ELoginErrorNoAnswer.
      MVManager::excuteLoginEvent(std::nullopt);
      return complete(handler, false);
    }
    MVLog::pushLog("[login] response : %@", masked(answer));
    sendLog("Login Platform", MVFormat("[login] response : %@", masked(answer)));
    MVLog::pushLog("[login] code : %@", MVPlatformAPI::codeText(answer));
    const auto code = resultCode(answer);
    auto user = RIDOR::getUser();
    // On success the answer is applied, the record takes the SDK's platform type, and the handler
    // runs before the login event is sent.
    if (code == EResultCodeSuccess && user) {
      RIDOR& sdk = RIDOR::sharedManager();
      applyLoginAnswer(*user, *answer);
      user->platformType = sdk.platformType;
      MVLog::pushLog("[login] platformUID : %@, accessToken : %@, refreshToken : %@",
                     user->platformUID, MVMaskSecret(user->accessTokenPlatform),
                     MVMaskSecret(user->refreshTokenPlatform));
      // The snapshot is taken only outside link checking, so a link check leaves the earlier
      // snapshot in place.
      if (!sdk.isCheckLinked) {
        sdk.userInfoBefore = user->copy();
        MVLog::pushLog("[login] (%@)User(Before) : %@", "MVUser",
                       sdk.userInfoBefore->toJSONString());
      }
      complete(handler, true);
      MVManager::excuteLoginEvent(answer);
      return;
    }
    // For a block, only non-empty values replace the fields cleared before the send. The answer
    // then takes the failure path below, so the delegate receives the block code.
    if (code == EResultCodeBlocked && user) {
      auto info = answer->find("blockInfo");
      if (info != answer->end() && info->is_object()) {
        const std::string description = MVTextForKey(*info, "description");
        const std::string start = MVTextForKey(*info, "startDate");
        const std::string end = MVTextForKey(*info, "endDate");
        MVLog::pushLog("[login] description : %@", description);
        MVLog::pushLog("[login] startDate : %@", start);
        MVLog::pushLog("[login] endDate : %@", end);
        if (!description.empty()) user->blockReason = description;
        if (!start.empty()) user->blockStartDate = start;
        if (!end.empty()) user->blockEndDate = end;
      }
    }
    complete(handler, false);
    MVManager::excuteLoginEvent(answer);
  });
}

void MVPlatformAPI::linkAccount(MVResultHandler handler) {
  auto user = RIDOR::getUser();
  auto device = RIDOR::getDevice();
  if (!user || !device) return;
  MVHeaders headers;
  // Linking needs a token; without one the handler gets false and the delegate is not told.
  if (!tokenHeaders(*user, TokenRule::Required, headers)) {
    MVLog::pushLog("[linkAccount] accessToken is not valid.");
    return complete(handler, false);
  }
  const std::string url = address("/account/link");
  device->setDevice();
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (user->provider) body["idpKey"] = *user->provider;
  if (user->uid) body["idpUserID"] = *user->uid;
  if (user->email) body["idpEmail"] = *user->email;
  appendDeviceBlock(body);
  const std::string text = bodyText(body);
  MVLog::pushLog("[linkAccount] url : %@ body : %@", url, maskedBody(text));
  sendLog("Link", MVFormat("[linkAccount] body : %@", maskedBody(text)));
  post(url, headers, text, [handler = std::move(handler)](const Answer& answer) {
    // No answer fails directly with ELoginErrorLink instead of going through excuteLoginEvent.
    if (!answer) {
      complete(handler, false);
      return didFailedLogin(ELoginErrorLink);
    }
    MVLog::pushLog("[linkAccount] response : %@", masked(answer));
    sendLog("Link", MVFormat("[linkAccount] response : %@", masked(answer)));
    MVLog::pushLog("[linkAccount] code : %@", MVPlatformAPI::codeText(answer));
    if (resultCode(answer) == EResultCodeSuccess) {
      const std::string userKey = MVTextForKey(*answer, "userKey");
      auto user = RIDOR::getUser();
      // A success that carries no userKey counts as a link failure.
      if (userKey.empty() || !user) {
        complete(handler, false);
        return didFailedLogin(ELoginErrorLink);
      }
      user->platformUID = userKey;
      user->isAgreedPush = consentValue(*answer, "allowNotice");
      user->isAgreedNightPush = consentValue(*answer, "allowNight");
      complete(handler, true);
      return MVManager::excuteLoginEvent(answer);
    }
    // Other codes reach excuteLoginEvent, which passes the code to didFailedLogin.
    complete(handler, false);
    MVManager::excuteLoginEvent(answer);
  });
}

void MVPlatformAPI::checkLinked(MVResultHandler handler) {
  auto user = RIDOR::getUser();
  if (!user) return;
  MVHeaders headers;
  if (!tokenHeaders(*user, TokenRule::Required, headers)) {
    MVLog::pushLog("[checkLinked] accessToken is not valid.");
    return complete(handler, false);
  }
  const std::string url = address("/account/checklink");
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (user->provider) body["idpKey"] = *user->provider;
  if (user->uid) body["idpUserID"] = *user->uid;
  const std::string text = bodyText(body);
  // The fields are the tag, method, address, headers and body, in that order.
  Request request{"checkLinked", "POST", url, headers, text};
  // logSend runs on every send, the resend included.
  request.logSend = [url, text](const MVHeaders& sent) {
    MVLog::pushLog("[checkLinked] url : %@ header : %@, body : %@", url, masked(sent), text);
    sendLog("Link", MVFormat("[checkLinked] body : %@", text));
  };
  sendRequest(std::move(request), [handler](const Answer& answer, long, const Resend& resend) {
    MVLog::pushLog("[checkLinked] response : %@", masked(answer));
    sendLog("Link", MVFormat("[checkLinked] response : %@", masked(answer)));
    // With no answer there is nothing to read, so the handler gets false.
    if (!answer) return complete(handler, false);
    MVLog::pushLog("[checkLinked] code : %@", codeText(answer));
    const auto code = resultCode(answer);
    if (code == EResultCodeSuccess) {
      const std::string userKey = MVTextForKey(*answer, "userKey");
      auto user = RIDOR::getUser();
      if (userKey.empty() || !user) return complete(handler, false);
      user->platformUID = userKey;
      return complete(handler, true);
    }
    // An invalid token renews and resends once; a second refusal, or a failed renewal, ends with
    // false.
    if (code == EResultCodeInvalidToken) {
      return renewAndResend("checkLinked", resend, [handler] { complete(handler, false); });
    }
    complete(handler, false);
  });
}

void MVPlatformAPI::logout(MVResultHandler handler) {
  auto user = RIDOR::getUser();
  if (!user) return;
  MVHeaders headers;
  if (!tokenHeaders(*user, TokenRule::Required, headers)) {
    MVLog::pushLog("[logout] accessToken is not valid.");
    didFailedLogout();
    return complete(handler, false);
  }
  const std::string url = address("/account/logout");
  // Logout is a GET with no body.
  Request request{"logout", "GET", url, headers, std::nullopt};
  request.logSend = [url](const MVHeaders& sent) {
    MVLog::pushLog("[logout] url : %@ header : %@", url, masked(sent));
    sendLog("Logout Platform", "logout is started.");
  };
  sendRequest(std::move(request), [handler](const Answer& answer, long, const Resend& resend) {
    MVLog::pushLog("[logout] response : %@", masked(answer));
    sendLog("Logout Platform", MVFormat("[logout] response : %@", masked(answer)));
    // No answer gives no code, so it falls through to didFailedLogout below.
    const auto code = resultCode(answer);
    if (code == EResultCodeSuccess) {
      auto user = RIDOR::getUser();
      if (!user) return;
      // The record is cleared and the stored type reset before the delegate hears
      // didFinishedLogout.
      clearSignedInUser(*user);
      user->platformType = -1;
      MVLog::pushLog("[logout] successed");
      sendDelegate(RIDORDelegate::Op::didFinishedLogout,
                   [](RIDORDelegate& d) { d.didFinishedLogout(); });
      RIDOR::updateAccountInfoViewController();
      return complete(handler, true);
    }
    if (code == EResultCodeInvalidToken) {
      // When the renewal fails or the token is refused again, the handler gets false and then the
      // delegate hears didFailedLogout.
      return renewAndResend("logout", resend, [handler] {
        complete(handler, false);
        didFailedLogout();
      });
    }
    didFailedLogout();
    complete(handler, false);
  });
}

void MVPlatformAPI::getAccountLinkStatus(MVResultHandler handler) {
  auto user = RIDOR::getUser();
  if (!user) return;
  MVHeaders headers;
  if (!tokenHeaders(*user, TokenRule::Required, headers)) {
    MVLog::pushLog("[getAccountStatus] accessToken is not valid.");
    return complete(handler, false);
  }
  const std::string url = address("/account/link");
  Request request{"getAccountStatus", "GET", url, headers, std::nullopt};
  request.logSend = [url](const MVHeaders& sent) {
    MVLog::pushLog("[getAccountStatus] url : %@ header : %@", url, masked(sent));
  };
  sendRequest(std::move(request), [handler](const Answer& answer, long, const Resend& resend) {
    MVLog::pushLog("[getAccountStatus] response : %@", masked(answer));
    if (!answer) return complete(handler, false);
    // Every code other than the invalid-token one reaches the rebuild below.
    if (resultCode(answer) == EResultCodeInvalidToken) {
      return renewAndResend("getAccountStatus", resend, [handler] { complete(handler, false); });
    }
    auto user = RIDOR::getUser();
    if (!user) return;
    // All five link fields are emptied first, so an identity missing from the answer does not
    // survive. Providers "3", "5" and "6" fill Facebook, Google and Apple; any other provider is
    // only logged.
    user->facebookID = "";
    user->googlePlusID = "";
    user->appleID = "";
    user->facebookEmail = "";
    user->googlePlusEmail = "";
    // Entries without a provider or a user ID are skipped; an email is written only when the entry
    // has one.
    for (const auto& e : linkEntries(answer)) {
      if (e.provider.empty() || e.userID.empty()) continue;
      if (e.provider == "3") {
        user->facebookID = e.userID;
        if (!e.email.empty()) user->facebookEmail = e.email;
      } else if (e.provider == "5") {
        user->googlePlusID = e.userID;
        if (!e.email.empty()) user->googlePlusEmail = e.email;
      } else if (e.provider == "6") {
        user->appleID = e.userID;
      }
      MVLog::pushLog("[getAccountStatus] idp : %@ userID : %@ email : %@", e.provider, e.userID,
                     e.email);
    }
    sendDelegate(RIDORDelegate::Op::didFinishedGetAccountLinkStatus,
                 [](RIDORDelegate& d) { d.didFinishedGetAccountLinkStatus(); });
    complete(handler, true);
  });
}

void MVPlatformAPI::checkLinkAccount(int type, MVResultHandler handler) {
  auto user = RIDOR::getUser();
  if (!user) return;
  MVHeaders headers;
  if (!tokenHeaders(*user, TokenRule::Required, headers)) {
    MVLog::pushLog("[checkLinkAccount] accessToken is not valid.");
    return complete(handler, false);
  }
  const std::string url = address("/account/link");
  Request request{"checkLinkAccount", "GET", url, headers, std::nullopt};
  request.logSend = [url](const MVHeaders& sent) {
    MVLog::pushLog("[checkLinkAccount] url : %@ header : %@", url, masked(sent));
    sendLog("Link", MVFormat("[checkLinkAccount] header : %@", masked(sent)));
  };
  sendRequest(std::move(request), [type, handler](const Answer& answer, long,
                                                  const Resend& resend) {
    MVLog::pushLog("[checkLinkAccount] response : %@", masked(answer));
    sendLog("Link", MVFormat("[checkLinkAccount] response : %@", masked(answer)));
    if (!answer) return complete(handler, false);
    if (resultCode(answer) == EResultCodeInvalidToken) {
      return renewAndResend("checkLinkAccount", resend, [handler] { complete(handler, false); });
    }
    auto user = RIDOR::getUser();
    if (!user) return;
    // The first entry matching the requested type fills its fields and answers true. With type
    // Google and entries "3" then "5", the "3" entry is skipped and the "5" entry sets
    // googlePlusID. Fields of other types are left unchanged.
    for (const auto& e : linkEntries(answer)) {
      if (e.provider.empty() || e.userID.empty()) continue;
      MVLog::pushLog("[checkLinkAccount] idp : %@ userID : %@ email : %@", e.provider, e.userID,
                     e.email);
      if (type == EPlatformTypeFacebook && e.provider == "3") {
        user->facebookID = e.userID;
        if (!e.email.empty()) user->facebookEmail = e.email;
      } else if (type == EPlatformTypeGooglePlus && e.provider == "5") {
        user->googlePlusID = e.userID;
        if (!e.email.empty()) user->googlePlusEmail = e.email;
      } else if (type == EPlatformTypeApple && e.provider == "6") {
        user->appleID = e.userID;
      } else {
        continue;
      }
      return complete(handler, true);
    }
    // No matching entry gives false; this includes an answer without a "data" array.
    complete(handler, false);
  });
}

void MVPlatformAPI::agreeAllPushNotification(MVAnswerHandler handler) {
  auto user = RIDOR::getUser();
  auto device = RIDOR::getDevice();
  if (!user || !device) return;
  // finish also tells the delegate, so each path through finish reaches didFinishedAgreedPush.
  auto finish = [handler](const Answer& answer) {
    if (handler) handler(answer);
    sendDelegate(RIDORDelegate::Op::didFinishedAgreedPush,
                 [](RIDORDelegate& d) { d.didFinishedAgreedPush(); });
  };
  MVHeaders headers;
  if (!tokenHeaders(*user, TokenRule::Required, headers)) {
    MVLog::pushLog("[agreeAllPushNotification] accessToken is not valid.");
    // A missing token gives the handler nullopt without telling the delegate.
    if (handler) handler(std::nullopt);
    return;
  }
  const std::string url = address("/terms/agree");
  // Both consents are sent as the texts "true" and "false", read from the user record, so the
  // record must be updated before this call.
  nlohmann::ordered_json body = {{"allowNotice", user->isAgreedPush ? "true" : "false"},
                                 {"allowNight", user->isAgreedNightPush ? "true" : "false"}};
  appendDeviceBlock(body);
  const std::string text = bodyText(body);
  Request request{"agreeAllPushNotification", "POST", url, headers, text};
  request.logSend = [url, text](const MVHeaders& sent) {
    MVLog::pushLog("[agreeAllPushNotification] url : %@ header : %@ body : %@", url, masked(sent),
                   maskedBody(text));
  };
  sendRequest(std::move(request), [finish](const Answer& answer, long, const Resend& resend) {
    MVLog::pushLog("[agreeAllPushNotification] response : %@", masked(answer));
    if (!answer) return finish(std::nullopt);
    if (resultCode(answer) == EResultCodeInvalidToken) {
      return renewAndResend("agreeAllPushNotification", resend,
                            [finish] { finish(std::nullopt); });
    }
    finish(answer);
  });
}

// ------------------------------------------- the shared request path

// The operations of the other source files of the client reach the request
// path above through these, so there is one path and one renewal.

bool MVPlatformAPI::requiredTokenHeaders(const MVUser& user, MVHeaders& headers) {
  // Other source files use this to get the same Required header rule.
  return tokenHeaders(user, TokenRule::Required, headers);
}

void MVPlatformAPI::postRequest(const std::string& url, const MVHeaders& headers,
                                const std::string& body, AnswerDone done) {
  // Posts without a resend; the answer has already passed the shape check.
  post(url, headers, body, std::move(done));
}

void MVPlatformAPI::getRequest(const std::string& url, const MVHeaders& headers, AnswerDone done,
                               bool acceptsList) {
  // A GET with no body; acceptsList decides whether an array answer passes.
  send(url, "GET", headers, std::nullopt, std::move(done), acceptsList);
}

void MVPlatformAPI::sendRequest(Request request, RequestDone done) {
  // The body is converted once here, so a resend reuses the converted text.
  request.body = MVUtil::toDataFromString(request.body);
  // One immutable shared copy serves both the first send and the closure that resends it.
  sendPlatformRequest(std::make_shared<const Request>(std::move(request)), done, false);
}

std::string MVPlatformAPI::maskedAnswer(const Answer& answer) {
  // Public wrappers, so other source files log with the same masking.
  return masked(answer);
}

std::string MVPlatformAPI::maskedHeaders(const MVHeaders& headers) {
  return masked(headers);
}

std::string MVPlatformAPI::maskedBody(const std::string& body) {
  // The :: prefix reaches the file-local function; an unqualified call inside this member would
  // find the member itself.
  return ::maskedBody(body);
}
