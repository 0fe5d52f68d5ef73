#pragma once

#include <cstdint>
#include <string>

// The game's front to Game Center: each operation forwards to the one of the
// same name of MVGameCenter.
class MVGameServices {
 public:
  static MVGameServices& sharedInstance();

  static void login();
  static void unlockAchievement(const std::string& identifier);
  static void resetAchievement(const std::string& identifier);
  static void updateLeaderboardScore(const std::string& identifier, std::uint64_t score);
  static void showAchievementBoard();
  static void showLeaderBoard();
};
