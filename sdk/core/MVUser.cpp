/*
 * Keeps the signed-in user's record: it clears the record to defaults, copies it, takes fields
 * from a profile answer and writes it out as masked JSON for log lines. The constructor and
 * clearUserProfile share one set of defaults, and copy relies on them: the new record starts
 * cleared and takes only the fields that hold text in the source.
 */
#include "sdk/core/MVUser.h"

#include "sdk/core/MVLog.h"
#include "sdk/core/MVSecret.h"
#include "sdk/core/MVValue.h"

using nlohmann::json;

MVUser::MVUser() {
  clearUserProfile();
}

std::shared_ptr<MVUser> MVUser::copy() const {
  auto user = std::make_shared<MVUser>();
  user->isLinked = isLinked;
  user->isAgreedPush = isAgreedPush;
  user->isAgreedNightPush = isAgreedNightPush;
  // The snapshot remembers the platform user key that is current now.
  if (MVHasText(cachedPlatformUID)) user->cachedPlatformUID = platformUID;

  // A field that is empty here keeps the cleared value of the new record.
  Text MVUser::*const fields[] = {
      &MVUser::uid,
      &MVUser::platformUID,
      &MVUser::provider,
      &MVUser::gameID,
      &MVUser::email,
      &MVUser::name,
      &MVUser::pictureURL,
      &MVUser::gender,
      &MVUser::market,
      &MVUser::accessToken,
      &MVUser::refreshToken,
      &MVUser::accessTokenPlatform,
      &MVUser::refreshTokenPlatform,
      &MVUser::locale,
      &MVUser::pushToken,
      &MVUser::gameToken,
      &MVUser::cachedProvider,
      &MVUser::facebookID,
      &MVUser::googlePlusID,
      &MVUser::appleID,
      &MVUser::facebookEmail,
      &MVUser::googlePlusEmail,
      &MVUser::paymentKey,
      &MVUser::blockReason,
      &MVUser::blockStartDate,
      &MVUser::blockEndDate,
  };
  for (auto field : fields) {
    // Example: an empty provider here leaves the copy's "1", and an unset gameID here stays unset
    // there, since clearUserProfile never sets gameID.
    if (MVHasText(this->*field)) user.get()->*field = this->*field;
  }
  // platformType is not carried over: the copy holds -1.
  return user;
}

void MVUser::updateToken(const Text& token) {
  accessToken = token;
}

void MVUser::updateMyProfile(const std::optional<json>& profile) {
  // An absent profile, or one that is not a JSON object, leaves the record unchanged.
  if (!profile || !profile->is_object()) return;
  MVLog::pushLog("[updateMyProfile] profile : %@",
                 MVMaskJSONText(profile->dump(-1, ' ', false, json::error_handler_t::replace)));
  auto take = [&](const char* key) -> Text {
    auto it = profile->find(key);
    if (it == profile->end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // A value that is not a string goes through MVTextValue instead of being dropped.
    return MVTextValue(*it);
  };
  // All four fields are overwritten, so a key missing from the profile unsets its field instead of
  // keeping the old value.
  uid = take("id");
  email = take("email");
  name = take("name");
  gender = take("gender");
  MVLog::pushLog("[updateMyProfile] user : %@", toJSONString());
}

void MVUser::clearUserProfile() {
  // Cleared fields become empty text, not unset. gameID, the platform tokens, pushToken,
  // cachedProvider, cachedPlatformUID, paymentKey and the block fields are not touched and keep
  // their values.
  uid = "";
  platformUID = "";
  email = "";
  name = "";
  pictureURL = "";
  gender = "";
  accessToken = "";
  refreshToken = "";
  locale = "";
  gameToken = "";
  facebookID = "";
  googlePlusID = "";
  appleID = "";
  facebookEmail = "";
  googlePlusEmail = "";
  provider = "1";
  market = "apple";
  isLinked = false;
  isAgreedPush = true;
  isAgreedNightPush = false;
  platformType = -1;
}

std::string MVUser::toJSONString() const {
  json dictionary = json::object();
  // The id is written whenever it is set, even as empty text; the listed fields below are written
  // only when they hold text.
  if (uid) dictionary["id"] = *uid;
  // Written as text, so the default gives "-1".
  dictionary["platformType"] = std::to_string(platformType);

  struct Field {
    const char* key;
    Text MVUser::*field;
    bool secret;  // log lines never show a token in clear
  };
  static constexpr Field fields[] = {
      {"platformUID", &MVUser::platformUID, false},
      {"provider", &MVUser::provider, false},
      {"gameID", &MVUser::gameID, false},
      {"email", &MVUser::email, false},
      {"name", &MVUser::name, false},
      {"pictureURL", &MVUser::pictureURL, false},
      {"gender", &MVUser::gender, false},
      {"market", &MVUser::market, false},
      {"accessToken", &MVUser::accessToken, true},
      {"refreshToken", &MVUser::refreshToken, true},
      {"accessTokenPlatform", &MVUser::accessTokenPlatform, true},
      {"refreshTokenPlatform", &MVUser::refreshTokenPlatform, true},
      {"locale", &MVUser::locale, false},
      {"pushToken", &MVUser::pushToken, true},
      {"gameToken", &MVUser::gameToken, true},
      {"facebookID", &MVUser::facebookID, false},
      {"googlePlusID", &MVUser::googlePlusID, false},
      {"appleID", &MVUser::appleID, false},
      {"facebookEmail", &MVUser::facebookEmail, false},
      {"googlePlusEmail", &MVUser::googlePlusEmail, false},
      {"paymentKey", &MVUser::paymentKey, false},
      {"blockReason", &MVUser::blockReason, false},
      {"blockStartDate", &MVUser::blockStartDate, false},
      {"blockEndDate", &MVUser::blockEndDate, false},
  };
  for (const auto& f : fields) {
    const Text& value = this->*f.field;
    if (!MVHasText(value)) continue;
    dictionary[f.key] = f.secret ? MVMaskSecret(std::string_view(*value)) : *value;
  }
  // Each flag appears only when true, as "1"; a false flag is left out.
  if (isLinked) dictionary["isLinked"] = "1";
  if (isAgreedPush) dictionary["isAgreedPush"] = "1";
  if (isAgreedNightPush) dictionary["isAgreedNightPush"] = "1";

  try {
    // Dumping with ensure_ascii off throws on invalid UTF-8 in any field, and that turns the whole
    // log text into an empty string.
    return dictionary.dump(2, ' ', /*ensure_ascii=*/false);
  } catch (const json::exception&) {
    return {};
  }
}
