#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sdk/core/MVTypes.h"

// Identity-provider codes (EProvider), held in the user's provider and sent
// to the platform server as "idpKey".
inline constexpr const char* EProviderGuest = "1";
inline constexpr const char* EProviderFacebook = "3";
inline constexpr const char* EProviderGooglePlus = "5";
inline constexpr const char* EProviderApple = "6";

// A sign-in adapter: turns a sign-in through an outside identity service
// into a filled user record and then a platform login. MVManager makes a new
// adapter for every sign-in and sign-out and drops it when login or logout
// returns; a pending answer of the service holds the adapter until it runs.
class MVSocialObject : public std::enable_shared_from_this<MVSocialObject> {
 public:
  // Starts with platform type 0 and no name; only init() clears.
  MVSocialObject() = default;
  virtual ~MVSocialObject() = default;
  MVSocialObject(const MVSocialObject&) = delete;
  MVSocialObject& operator=(const MVSocialObject&) = delete;

  int platformType = 0;
  std::optional<std::string> platformName;

  // The base initialisation: clear().
  void init();
  // Platform type -1, empty name, then clearToken().
  void clear();
  // Sets the social access token of the user record, when there is one.
  void updateToken(const std::optional<std::string>& token);
  // Empties the user's social access token, when there is a user record.
  void clearToken();

  virtual void login() = 0;
  virtual void logout() = 0;

  // --- Shared by the adapters and the facade's sign-in callbacks.
  // didFailedLogin with the code, when the delegate answers to it.
  static void reportFailedLogin(int code);
  // Sets the facade's platform type and stores it as "platformtype".
  static void setPlatformType(int type);
  // The completion of the platform login after a sign-in: on failure it
  // clears the user record; on success it writes `successLog` (when given)
  // with the user record that was current when the login started, then
  // refreshes the account-information screen.
  static MVResultHandler loginCompletion(const char* successLog);
};
