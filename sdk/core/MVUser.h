#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// The user record: identity, tokens and consents of the signed-in user.
// An absent text (std::nullopt) is "unset"; every test of length treats it
// as empty. A new record starts cleared.
class MVUser {
 public:
  using Text = std::optional<std::string>;

  MVUser();

  Text uid;
  Text platformUID;
  Text provider;
  Text gameID;
  Text email;
  Text name;
  Text pictureURL;
  Text gender;
  Text market;
  Text accessToken;
  Text refreshToken;
  Text accessTokenPlatform;
  Text refreshTokenPlatform;
  Text locale;
  Text pushToken;
  Text gameToken;
  bool isLinked = false;
  Text cachedProvider;
  Text cachedPlatformUID;
  Text facebookID;
  Text googlePlusID;
  Text appleID;
  Text facebookEmail;
  Text googlePlusEmail;
  int platformType = -1;
  bool isAgreedPush = true;
  bool isAgreedNightPush = false;
  Text paymentKey;
  Text blockReason;
  Text blockStartDate;
  Text blockEndDate;

  std::shared_ptr<MVUser> copy() const;
  void updateToken(const Text& token);
  // Takes "id", "email", "name" and "gender" of a profile answer.
  void updateMyProfile(const std::optional<nlohmann::json>& profile);
  void clearUserProfile();
  // Pretty-printed JSON of the record for log lines; token values are masked.
  std::string toJSONString() const;
};

// Whether an optional text holds at least one character.
inline bool MVHasText(const std::optional<std::string>& t) { return t && !t->empty(); }
