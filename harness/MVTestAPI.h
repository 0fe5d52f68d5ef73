#pragma once

#include <string>

#include "sdk/core/MVTypes.h"

// The harness's own copies of the platform login and logout: the same
// requests as the SDK's, without remote log entries, account links, token
// renewal or login callbacks; the completion receives the answer.
class MVTestAPI {
 public:
  static void login(MVAnswerHandler handler);
  static void logout(MVAnswerHandler handler);
  static void loginGuest(MVAnswerHandler handler);
  static bool logoutGuest(const std::string& userKey, const std::string& linkToken,
                          MVAnswerHandler handler);

  // Whether an answer counts as a success here: its code is 0, or it has
  // none (a missing or null "code"). A code that does not read as a whole
  // number is a failure.
  static bool succeeded(const std::optional<nlohmann::json>& answer);
};
