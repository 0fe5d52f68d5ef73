// The JSON requests under "/v1.0" and the server-information file.
#include <algorithm>

#include "receipt.h"
#include "server_handlers.h"
#include "server_util.h"

namespace ridor::server {
namespace {

using nlohmann::json;

// The idpKey of a guest login: login keys such an account by its deviceKey rather than a provider
// user ID, isSocialProvider rejects it, and linkStatus leaves identities with it out of its list.
constexpr const char* kGuest = "1";

// Keys of the device block and the login body that are read as texts when present.
constexpr const char* kDeviceKeys[] = {
    "gameKey", "deviceKey", "carrier",   "countryCode", "utc",        "language",   "market",
    "model",   "os",        "osVersion", "pushKey",     "sdkVersion", "gameVersion"};

// Longest texts accepted (in bytes) under these keys of a request body; a longer one refuses the
// request (code 1001) before anything is stored. Each is stored or becomes part of what is, and
// leaves room to spare for every real client: device keys are UUIDs (36), push tokens up to a few
// hundred (an FCM registration token is about 163, an APNs token 64 hex digits), sign-in user IDs
// a few dozen (Sign in with Apple's about 44), e-mail addresses at most 320 (64 + "@" + 255), and
// receipts a few KB (the store stand-in's about 400 bytes; an App Store receipt can be tens of KB).
constexpr struct {
  // The body key to measure; only a string value under it is checked.
  const char* key;
  // Compared with std::string::size, so the limit counts bytes: a UTF-8 character of several bytes
  // uses up several of them.
  size_t maxBytes;
} kTextLimits[] = {
    {"deviceKey", 128}, {"idpUserID", 256},         {"idpEmail", 320},
    {"pushKey", 4096},  {"receiptData", 64 * 1024},
};

// The request's JSON object body, refused (code 1001) when a text of kTextLimits is too long.
std::optional<json> requestBody(const Request& req, Response& res) {
  // objectBody has already answered when the body is not a JSON object, so the empty optional is
  // passed on and callers only return.
  auto body = objectBody(req, res);
  if (!body) return body;
  // Only keys that are present and hold a string are measured. A number or other non-text value
  // under such a key passes here untouched and is left to the handler's own type checks.
  for (const auto& limit : kTextLimits) {
    auto it = body->find(limit.key);
    // The test is strictly greater: a 128-byte deviceKey passes and a 129-byte one is refused.
    if (it != body->end() && it->is_string() &&
        it->get_ref<const std::string&>().size() > limit.maxBytes) {
      // Keys are checked in table order and the first over-long one is named, so a body with both
      // deviceKey and pushKey too long reports deviceKey.
      sendError(res, kMalformedBody,
                std::string("\"") + limit.key + "\" is longer than " +
                    std::to_string(limit.maxBytes) + " bytes",
                400);
      // Nothing has been stored yet at this point, since every handler calls this before it
      // touches storage.
      return std::nullopt;
    }
  }
  return body;
}

// Answered when storage reports no room: by login when findOrCreateAccount cannot add an account,
// and by link when linkIdentity cannot add an identity.
void noRoomForAccounts(Response& res) {
  sendError(res, kNoRoomForAccounts, "the server has no room for new accounts", 507);
}

// The providers accepted for login by identity and for link and check-link; the guest key "1" is
// not among them.
bool isSocialProvider(std::string_view idpKey) {
  return idpKey == "3" || idpKey == "5" || idpKey == "6";
}

// The configured lifetimes in seconds, access first and refresh second, as createSession and
// refreshSession take them.
Lifetimes lifetimes(const Config& config) {
  return {config.accessTokenLifetimeSeconds, config.refreshTokenLifetimeSeconds};
}

// Used for every storage failure of these handlers, with one fixed message so no storage detail
// reaches the client.
void internalError(Response& res) {
  sendError(res, kInternalError, "the server could not complete the request", 500);
}

// A blocked answer carries code 100 and the three block texts. Configured block rules and blocks
// stored through the admin interface produce the same shape.
void sendBlocked(Response& res, const BlockInfo& info) {
  sendJson(res, {{"code", kBlockedAccount},
                 {"message", "the account is blocked"},
                 {"blockInfo",
                  {{"description", info.description},
                   {"startDate", info.startDate},
                   {"endDate", info.endDate}}}});
}

// Only a type check: each device key that is present must be a text. The values are discarded into
// one reused string, and the first non-text key ends the loop with the error already answered.
bool deviceBlockIsText(const json& body, Response& res) {
  std::string ignored;
  for (const char* key : kDeviceKeys) {
    if (!optionalText(body, key, ignored, res)) return false;
  }
  return true;
}

// "true" / "false" texts, as the client sends its flags.
bool optionalFlag(const json& body, const char* key, std::optional<bool>& out, Response& res) {
  // optionalText refuses a value that is not a text before the flag itself is looked at.
  std::string text;
  if (!optionalText(body, key, text, res)) return false;
  // An absent key leaves `out` empty, so the caller can tell "not sent" from "false".
  if (!body.contains(key)) return true;
  // Only the exact lowercase texts count: "TRUE", "1" or a JSON true boolean are all refused.
  if (text == "true" || text == "false") {
    out = text == "true";
    return true;
  }
  sendError(res, kBadField, std::string("\"") + key + "\" must be \"true\" or \"false\"", 400);
  return false;
}

Consents storedConsents(Context& c, const Account& account) {
  // A storage failure and an account with no stored consents both give a default-constructed
  // Consents.
  return c.storage.accountConsents(account.id).value_or(Consents{});
}

// The consents answered at login: the account's own, or else those agreed on the device before
// the account existed (which then become the account's).
Consents consentsAtLogin(Context& c, const Account& account, const std::string& deviceKey) {
  // The account's own consents win as soon as it has any, so device consents are consulted only
  // until the first copy below.
  if (auto own = c.storage.accountConsents(account.id)) return *own;
  // Without a deviceKey there is no device record to look up, and the defaults are answered.
  if (!deviceKey.empty()) {
    if (auto device = c.storage.deviceConsents(account.gameKey, deviceKey)) {
      // Copying the device's consents makes the next login take the first branch. The write's
      // result is not checked, so a failed write still answers the device's consents.
      c.storage.updateAccountConsents(account.id, device->allowNotice, device->allowNight);
      return *device;
    }
  }
  return {};
}

// The flags go out as numbers 1 and 0, not as JSON booleans.
json consentFields(const Consents& consents) {
  return {{"allowNotice", consents.allowNotice ? 1 : 0},
          {"allowNight", consents.allowNight ? 1 : 0}};
}

// The account of an optional "x-user-token": empty (and nothing answered) when the header is
// absent or empty; `failed` set (901 answered) when it is given but not valid.
std::optional<Account> optionalAccount(Context& c, const Request& req, Response& res,
                                       bool& failed) {
  // Reset first so that the caller can read it on every return path.
  failed = false;
  // No header or an empty one means an anonymous request; no error is answered.
  if (req.header("x-user-token").empty()) return std::nullopt;
  // A token that is given but not valid is answered by requireAccount, so the caller only has to
  // return when `failed` is set.
  auto account = requireAccount(c, req, res);
  failed = !account;
  return account;
}

// The game of a request whose token may be absent (the banner requests of the test service
// mode): the token's game, or the first configured game without a token.
const Game* gameForOptionalToken(Context& c, const Request& req, Response& res) {
  bool failed = false;
  auto account = optionalAccount(c, req, res, failed);
  if (failed) return nullptr;
  // Without a token the first configured game is used, so front() needs at least one configured
  // game.
  const Game* game = account ? c.config.findGame(account->gameKey) : &c.config.games.front();
  if (!game) sendError(res, kUnknownGame, "the account's game is no longer configured");
  return game;
}

void login(Context& c, const Request& req, Response& res) {
  auto body = requestBody(req, res);
  if (!body) return;
  const std::string* gameKey = requiredText(*body, "gameKey", res);
  // Each requiredText runs only when the one before succeeded, so only the first missing key is
  // answered.
  const std::string* idpKey = gameKey ? requiredText(*body, "idpKey", res) : nullptr;
  if (!idpKey) return;
  std::string deviceKey, idpUserID, idpEmail, pushKey;
  // These four are read for later use; deviceBlockIsText then checks the types of the other device
  // keys the body carries.
  if (!optionalText(*body, "deviceKey", deviceKey, res) ||
      !optionalText(*body, "idpUserID", idpUserID, res) ||
      !optionalText(*body, "idpEmail", idpEmail, res) ||
      !optionalText(*body, "pushKey", pushKey, res) || !deviceBlockIsText(*body, res)) {
    return;
  }
  if (!c.config.findGame(*gameKey)) return sendError(res, kUnknownGame, "unknown gameKey");

  // Order of the checks: game, provider, the identity's required key, configured block rules, the
  // account, its stored block, then consents, push key and session.
  const bool guest = *idpKey == kGuest;
  if (!guest && !isSocialProvider(*idpKey)) {
    return sendError(res, kUnknownProvider, "unknown idpKey");
  }
  // A guest is identified by its device, so it cannot log in without one.
  if (guest && deviceKey.empty()) {
    return sendError(res, kBadField, "\"deviceKey\" is required for a guest login", 400);
  }
  if (!guest && idpUserID.empty()) {
    return sendError(res, kBadField, "\"idpUserID\" is required", 400);
  }
  // A guest is known by the device; a social identity by the provider's user ID.
  const std::string& identity = guest ? deviceKey : idpUserID;

  // Configured rules are checked before any account is found or created, so a blocked identity
  // gets no account stored. The device key is passed only for guest logins.
  if (const BlockRule* rule =
          c.config.findBlockRule(*gameKey, guest ? deviceKey : "", *idpKey, identity)) {
    return sendBlocked(res, rule->info);
  }
  // The e-mail address is kept only for social identities; a guest's idpEmail is dropped.
  auto found = c.storage.findOrCreateAccount(*gameKey, *idpKey, identity, guest ? "" : idpEmail);
  // noRoom is checked before the account, since no account comes with it.
  if (found.noRoom) return noRoomForAccounts(res);
  auto& account = found.account;
  if (!account) return internalError(res);
  // A block stored for this account through the admin interface refuses the login after the
  // account exists.
  if (auto block = c.storage.blockOf(account->id)) return sendBlocked(res, *block);

  // Consents are settled before the push key and session are written, so device consents are
  // copied to the account even when a later step fails.
  Consents consents = consentsAtLogin(c, *account, deviceKey);
  // An empty pushKey leaves whatever push token the account already has in place.
  if (!pushKey.empty() && !c.storage.setPushKey(account->id, pushKey)) return internalError(res);
  auto tokens = c.storage.createSession(account->id, lifetimes(c.config));
  if (!tokens) return internalError(res);
  json fields = {{"userKey", account->userKey},
                 {"accessToken", tokens->accessToken},
                 {"refreshToken", tokens->refreshToken}};
  // Adds allowNotice and allowNight beside the tokens in the same answer object.
  fields.update(consentFields(consents));
  sendJson(res, success(fields));
}

void logout(Context& c, const Request& req, Response& res) {
  // The token is validated first; endSession then ends the session of that same header.
  if (!requireAccount(c, req, res)) return;
  switch (c.storage.endSession(req.header("x-user-token"))) {
    case EndResult::kEnded:
      return sendJson(res, success());
    // Answered when the session is gone between the token check and the end, e.g. by a concurrent
    // logout.
    case EndResult::kNoSession:
      return sendError(res, kInvalidAccessToken, "invalid access token");
    case EndResult::kFailed:
      return internalError(res);
  }
}

void linkStatus(Context& c, const Request& req, Response& res) {
  auto account = requireAccount(c, req, res);
  if (!account) return;
  auto identities = c.storage.identities(account->id);
  if (!identities) return internalError(res);
  json data = json::array();
  for (const auto& identity : *identities) {
    // Guest identities are left out, so a guest account with no social identity answers an empty
    // list.
    if (identity.idpKey == kGuest) continue;
    data.push_back({{"idpKey", identity.idpKey},
                    {"idpUserID", identity.idpUserID},
                    {"idpUserEmail", identity.idpEmail}});
  }
  sendJson(res, success({{"userKey", account->userKey}, {"data", data}}));
}

// The social identity named by a link or check-link body.
bool socialIdentity(const json& body, Response& res, const std::string*& idpKey,
                    const std::string*& idpUserID) {
  // The same chaining as in login: the user ID is looked for only once idpKey was found.
  idpKey = requiredText(body, "idpKey", res);
  idpUserID = idpKey ? requiredText(body, "idpUserID", res) : nullptr;
  if (!idpUserID) return false;
  // Only the provider is checked; the user ID may be any non-empty text.
  if (!isSocialProvider(*idpKey)) {
    sendError(res, kUnknownProvider, "idpKey must be 3, 5 or 6");
    return false;
  }
  return true;
}

void checkLink(Context& c, const Request& req, Response& res) {
  // The token is checked before the body, so a bad token is answered 901 even when the body is
  // malformed too.
  auto account = requireAccount(c, req, res);
  if (!account) return;
  auto body = requestBody(req, res);
  const std::string *idpKey, *idpUserID;
  if (!body || !socialIdentity(*body, res, idpKey, idpUserID)) return;
  // Looked up within the caller's own game only; the owner found may be the caller's own account.
  auto owner = c.storage.accountByIdentity(account->gameKey, *idpKey, *idpUserID);
  if (!owner) return sendError(res, kIdentityNotLinked, "the identity is not linked");
  sendJson(res, success({{"userKey", owner->userKey}}));
}

void link(Context& c, const Request& req, Response& res) {
  auto account = requireAccount(c, req, res);
  if (!account) return;
  auto body = requestBody(req, res);
  const std::string *idpKey, *idpUserID;
  if (!body || !socialIdentity(*body, res, idpKey, idpUserID)) return;
  std::string idpEmail;
  if (!optionalText(*body, "idpEmail", idpEmail, res) || !deviceBlockIsText(*body, res)) return;
  // Linking an identity the account already has is answered like a new link, with the account's
  // stored consents.
  switch (c.storage.linkIdentity(*account, *idpKey, *idpUserID, idpEmail)) {
    case LinkResult::kLinked:
    case LinkResult::kAlreadyLinked: {
      json fields = {{"userKey", account->userKey}};
      fields.update(consentFields(storedConsents(c, *account)));
      return sendJson(res, success(fields));
    }
    case LinkResult::kTakenByOther:
      return sendError(res, kIdentityTaken, "the identity is linked to another account");
    case LinkResult::kNoRoom:
      return noRoomForAccounts(res);
    case LinkResult::kFailed:
      return internalError(res);
  }
}

// The token comes from the body, not from the x-user-token header.
void authCheck(Context& c, const Request& req, Response& res) {
  auto body = requestBody(req, res);
  if (!body) return;
  const std::string* gameKey = requiredText(*body, "gameKey", res);
  const std::string* token = gameKey ? requiredText(*body, "accessToken", res) : nullptr;
  if (!token) return;
  auto account = c.storage.accountForAccessToken(*token);
  // A valid token of another game is answered as invalid, as is an unknown one.
  if (!account || account->gameKey != *gameKey) {
    return sendError(res, kInvalidAccessToken, "invalid access token");
  }
  sendJson(res, success());
}

void authRefresh(Context& c, const Request& req, Response& res) {
  auto body = requestBody(req, res);
  if (!body) return;
  const std::string* gameKey = requiredText(*body, "gameKey", res);
  const std::string* token = gameKey ? requiredText(*body, "refreshToken", res) : nullptr;
  if (!token) return;
  // The result separates a storage failure (`failed`) from a refresh token that is unknown or of
  // another game (no `session`).
  auto refreshed = c.storage.refreshSession(*gameKey, *token, lifetimes(c.config));
  // A renewal that storage could not write is the server's failure: the refresh token is
  // still good, and the client must not drop its session for it.
  if (refreshed.failed) return internalError(res);
  // Only this answer tells the client that its refresh token is no longer good.
  if (!refreshed.session) return sendError(res, kInvalidRefreshToken, "invalid refresh token");
  // The second member of the session pair holds the new tokens; both the access and refresh token
  // are answered.
  sendJson(res, success({{"accessToken", refreshed.session->second.accessToken},
                         {"refreshToken", refreshed.session->second.refreshToken}}));
}

void remoteLog(Context& c, const Request& req, Response& res) {
  // The entry is kept whether or not the token is still valid; a valid one names the user.
  std::string userKey;
  // Read before the body: an absent or invalid token only leaves userKey empty, and the entry is
  // still kept.
  if (auto account = c.storage.accountForAccessToken(req.header("x-user-token"))) {
    userKey = account->userKey;
  }
  auto body = requestBody(req, res);
  if (!body) return;
  std::string logType, logBody;
  if (!optionalText(*body, "logType", logType, res) ||
      !optionalText(*body, "logBody", logBody, res)) {
    return;
  }
  // logType and logBody may both be empty; an entry is stored all the same.
  if (!c.storage.addRemoteLog(userKey, logType, logBody)) return internalError(res);
  sendJson(res, success());
}

void purchaseInit(Context& c, const Request& req, Response& res) {
  auto account = requireAccount(c, req, res);
  if (!account) return;
  auto body = requestBody(req, res);
  const std::string* product = body ? requiredText(*body, "marketProductKey", res) : nullptr;
  if (!product) return;
  const Game* game = c.config.findGame(account->gameKey);
  // An account whose game is no longer configured is answered as if the product were unknown.
  if (!game || !game->sellsProduct(*product)) {
    return sendError(res, kUnknownProduct, "the game sells no such product");
  }
  // The payment key is tied to the account, which purchaseVerify checks before anything else.
  auto paymentKey = c.storage.createPurchase(account->id, *product);
  if (!paymentKey) return internalError(res);
  sendJson(res, success({{"paymentKey", *paymentKey}}));
}

void purchaseVerify(Context& c, const Request& req, Response& res) {
  auto account = requireAccount(c, req, res);
  if (!account) return;
  auto body = requestBody(req, res);
  const std::string* receiptData = body ? requiredText(*body, "receiptData", res) : nullptr;
  const std::string* paymentKey = receiptData ? requiredText(*body, "paymentKey", res) : nullptr;
  if (!paymentKey) return;

  auto purchase = c.storage.purchase(*paymentKey);
  // Another user's payment key gets the same answer as an unknown one, so existing keys cannot be
  // told apart.
  if (!purchase || purchase->accountId != account->id) {
    return sendError(res, kUnknownPaymentKey, "unknown payment key");
  }
  // The receipt is verified with the configured receiptKey before it is compared with the
  // purchase.
  auto receipt = receipt::verifyReceiptData(*receiptData, c.config.receiptKey);
  if (!receipt) return sendError(res, kInvalidReceipt, "the receipt is not valid");
  const Game* game = c.config.findGame(account->gameKey);
  // The bundle check is skipped when the game is no longer configured or has no bundleId; the
  // product check is always made.
  if (receipt->productId != purchase->productKey ||
      (game && !game->bundleId.empty() && receipt->bundleId != game->bundleId)) {
    return sendError(res, kReceiptMismatch, "the receipt is for another product or app");
  }
  // Both values come from the verified receipt and the stored purchase, not from the request body.
  json fields = {{"transactionId", receipt->transactionId},
                 {"marketProductKey", purchase->productKey}};
  // The grant is decided by storage from the payment key and the receipt's transaction ID
  // together.
  switch (c.storage.grant(*paymentKey, receipt->transactionId)) {
    case GrantResult::kGranted:
      fields["granted"] = true;
      return sendJson(res, success(fields));
    case GrantResult::kAlreadyGranted:
      // The same verification again (a resend): nothing more is granted.
      fields["granted"] = false;
      return sendJson(res, success(fields));
    case GrantResult::kTransactionUsed:
      return sendError(res, kTransactionUsed, "the transaction was granted to another purchase");
    case GrantResult::kPurchaseCompleted:
      return sendError(res, kPurchaseCompleted,
                       "the purchase was completed with another transaction");
    case GrantResult::kUnknownPaymentKey:
      return sendError(res, kUnknownPaymentKey, "unknown payment key");
    case GrantResult::kFailed:
      return internalError(res);
  }
}

void purchaseLogFail(Context& c, const Request& req, Response& res) {
  auto account = requireAccount(c, req, res);
  if (!account) return;
  auto body = requestBody(req, res);
  if (!body) return;
  std::string ignored;
  // The three keys are only type-checked; the values themselves are not used.
  for (const char* key : {"paymentKey", "returnCode", "returnMessage"}) {
    if (!optionalText(*body, key, ignored, res)) return;
  }
  // The raw request text is stored as it came, not the parsed fields.
  if (!c.storage.recordPurchaseFailure(account->id, req.body)) return internalError(res);
  sendJson(res, success());
}

void productList(Context& c, const Request& req, Response& res) {
  auto account = requireAccount(c, req, res);
  if (!account) return;
  // The query parameter name is case-exact: "CountryCode", not "countryCode".
  std::string country = req.param("CountryCode");
  if (country.empty()) return sendError(res, kBadField, "\"CountryCode\" is required", 400);
  // Upper-cased byte by byte so that "us" and "US" find the same list; the cast to unsigned char
  // keeps std::toupper defined for bytes above 127.
  std::transform(country.begin(), country.end(), country.begin(),
                 [](unsigned char ch) { return char(std::toupper(ch)); });
  const Game* game = c.config.findGame(account->gameKey);
  if (!game) return sendError(res, kUnknownGame, "the account's game is no longer configured");
  json list = json::array();
  // A country with no list still succeeds, with an empty list.
  if (auto it = game->products.find(country); it != game->products.end()) {
    for (const auto& entry : it->second) list.push_back(entry);
  }
  sendJson(res, success({{"countryCode", country}, {"list", list}}));
}

void agreeTerms(Context& c, const Request& req, Response& res) {
  bool failed = false;
  auto account = optionalAccount(c, req, res, failed);
  if (failed) return;
  auto body = requestBody(req, res);
  if (!body) return;
  std::optional<bool> notice, night;
  std::string gameKey, deviceKey;
  if (!optionalFlag(*body, "allowNotice", notice, res) ||
      !optionalFlag(*body, "allowNight", night, res) ||
      !optionalText(*body, "gameKey", gameKey, res) ||
      !optionalText(*body, "deviceKey", deviceKey, res) || !deviceBlockIsText(*body, res)) {
    return;
  }
  // At least one flag must be sent; one sent alone is passed on with the other empty.
  if (!notice && !night) {
    return sendError(res, kBadField, "\"allowNotice\" or \"allowNight\" is required", 400);
  }
  if (account) {
    // The answer is read back from storage after the update, so it holds both flags as stored.
    if (!c.storage.updateAccountConsents(account->id, notice, night)) return internalError(res);
    return sendJson(res, success(consentFields(storedConsents(c, *account))));
  }
  // Agreed before any login: kept for the device until its account logs in.
  if (gameKey.empty() || deviceKey.empty()) {
    return sendError(res, kBadField,
                     "\"gameKey\" and \"deviceKey\" are required without \"x-user-token\"", 400);
  }
  if (!c.config.findGame(gameKey)) return sendError(res, kUnknownGame, "unknown gameKey");
  if (!c.storage.updateDeviceConsents(gameKey, deviceKey, notice, night)) {
    return internalError(res);
  }
  // A failed read-back after a good write answers default consents rather than an error.
  auto stored = c.storage.deviceConsents(gameKey, deviceKey);
  sendJson(res, success(consentFields(stored.value_or(Consents{}))));
}

void termsAgreement(Context& c, const Request& req, Response& res) {
  auto account = requireAccount(c, req, res);
  if (!account) return;
  sendJson(res, success(consentFields(storedConsents(c, *account))));
}

void termsUrls(Context& c, const Request& req, Response& res) {
  std::string gameKey = req.param("gamekey");
  if (gameKey.empty()) return sendError(res, kBadField, "\"gamekey\" is required", 400);
  if (!c.config.findGame(gameKey)) return sendError(res, kUnknownGame, "unknown gamekey");
  // Both parameters are URL-encoded because they are copied into a URL the client opens.
  std::string query = "?gamekey=" + urlEncode(gameKey);
  if (std::string language = req.param("language"); !language.empty()) {
    query += "&language=" + urlEncode(language);
  }
  // The one answer of the platform that is a list.
  json list = json::array();
  for (const char* type : {"001", "003"}) {
    list.push_back({{"agreeType", type}, {"url", c.baseUrl + "/pages/terms/" + type + query}});
  }
  // Sent as a bare array, without the code and message that success() adds to the other answers.
  sendJson(res, list);
}

void promotions(Context& c, const Request& req, Response& res) {
  const Game* game = gameForOptionalToken(c, req, res);
  if (!game) return;
  // matches[1] is the capture group of the promotions route; the name is lowercased before the
  // lookup, so the path's case does not matter.
  std::string name = req.matches.size() > 1 ? req.matches[1] : std::string();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char ch) { return char(std::tolower(ch)); });
  json data = json::array();
  // An unknown name still succeeds, with an empty data array.
  if (auto it = game->promotions.find(name); it != game->promotions.end()) {
    data = substituteBase(it->second, c.baseUrl);
  }
  sendJson(res, success({{"data", data}}));
}

void dashboards(Context& c, const Request& req, Response& res) {
  const Game* game = gameForOptionalToken(c, req, res);
  if (!game) return;
  // A dashboard that is not a JSON object is answered as an empty object.
  json data =
      game->dashboard.is_object() ? substituteBase(game->dashboard, c.baseUrl) : json::object();
  sendJson(res, success({{"data", data}}));
}

void recordPromotionAction(Context& c, const Request& req, Response& res) {
  // The body is only checked to be a JSON object; the raw text is what gets stored.
  if (!objectBody(req, res)) return;
  if (!c.storage.recordPromotionAction(req.body)) return internalError(res);
  sendJson(res, success());
}

void recordPushOpen(Context& c, const Request& req, Response& res) {
  if (!objectBody(req, res)) return;
  if (!c.storage.recordPushOpen(req.body)) return internalError(res);
  sendJson(res, success());
}

void serverInfo(Context& c, const Request&, Response& res) {
  json entries = json::array();
  // The four entries differ only in "type"; each points back at this server.
  for (const char* type : {"alpha-v1", "beta-v1", "real-v1", "test"}) {
    // "ip" holds the whole base URL, scheme included, and "port" is a text, not a number.
    entries.push_back({{"type", type},
                       {"ip", c.baseUrl},
                       {"port", std::to_string(c.port)},
                       {"supporturl", c.baseUrl},
                       {"couponurl", c.baseUrl + "/pages/coupon"}});
  }
  sendJson(res, {{"ServerInfo", entries}});
}

}  // namespace

void registerApi(HttpServer& server, Context& context) {
  // Every route here goes through faultable so that faults armed through the admin interface
  // apply; unlike admin routes, no loopback or secret check is made.
  auto route = [&context](Action action) { return faultable(context, action); };
  // Route paths are regular expressions, so literal dots are escaped; an unescaped dot would match
  // any character.
  server.route("GET", R"(/Field/SDK/info/info\.json)", route(serverInfo));
  server.route("POST", R"(/v1\.0/account/login)", route(login));
  server.route("GET", R"(/v1\.0/account/logout)", route(logout));
  server.route("GET", R"(/v1\.0/account/link)", route(linkStatus));
  server.route("POST", R"(/v1\.0/account/link)", route(link));
  server.route("POST", R"(/v1\.0/account/checklink)", route(checkLink));
  server.route("POST", R"(/v1\.0/auth/check)", route(authCheck));
  server.route("POST", R"(/v1\.0/auth/refresh)", route(authRefresh));
  server.route("POST", R"(/v1\.0/log/sdk)", route(remoteLog));
  server.route("POST", R"(/v1\.0/purchase/init)", route(purchaseInit));
  server.route("POST", R"(/v1\.0/purchase/verify)", route(purchaseVerify));
  server.route("POST", R"(/v1\.0/purchase/logfail)", route(purchaseLogFail));
  server.route("GET", R"(/v1\.0/product/list)", route(productList));
  server.route("POST", R"(/v1\.0/terms/agree)", route(agreeTerms));
  server.route("GET", R"(/v1\.0/terms/agree)", route(termsAgreement));
  server.route("GET", R"(/v1\.0/terms/url)", route(termsUrls));
  // The capture group becomes req.matches[1], the promotion name read by promotions.
  server.route("GET", R"(/v1\.0/promotions/([^/]*))", route(promotions));
  server.route("GET", R"(/v1\.0/dashboards)", route(dashboards));
  server.route("POST", R"(/v1\.0/Promotion/Action\.aspx)", route(recordPromotionAction));
  server.route("POST", R"(/v1\.0/data/push/openPush\.aspx)", route(recordPushOpen));
}

}  // namespace ridor::server
