#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/services/game_center.h"

// Game Center: the local player's authentication (started beside every
// login), achievements, leaderboard scores and the Game Center screen. It is
// no sign-in to the platform server and touches no user record.
class MVGameCenter : public device::services::GameCenterControllerDelegate {
 public:
  static MVGameCenter& sharedInstance();

  // Whether Game Center reported an authenticated local player since the
  // last start of authentication; off after initialisation and at every login.
  bool isLogined() const;
  void setIsLogined(bool logined);

  // Starts the local player's authentication and returns at once.
  static void login();
  // Reports the achievement complete, with its completion banner.
  static void unlockAchievement(const std::string& identifier);
  // Resets every achievement of the local player (the identifier selects nothing).
  static void resetAchievement(const std::string& identifier);
  static void updateLeaderboardScore(const std::string& identifier, std::uint64_t score);
  static void showAchievementBoard();
  static void showLeaderBoard();

  void gameCenterViewControllerDidFinish(
      device::services::GameCenterViewController& controller) override;

 private:
  static std::shared_ptr<MVGameCenter> sharedPointer();
  static void showBoard(int viewState);

  // Counts the logins, so that an answer to an earlier one, still on its
  // way to the main queue, cannot set the flag for a later one.
  unsigned authentication_ = 0;
};
