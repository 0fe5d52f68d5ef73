/*
 * Holds no state of its own. Each call forwards as a static to MVGameCenter, so going through
 * either class has the same effect, including the login that turns the logged-in flag off.
 */
#include "sdk/platform/MVGameServices.h"

#include "sdk/platform/MVGameCenter.h"

MVGameServices& MVGameServices::sharedInstance() {
  static MVGameServices instance;
  return instance;
}

void MVGameServices::login() {
  MVGameCenter::login();
}

void MVGameServices::unlockAchievement(const std::string& identifier) {
  MVGameCenter::unlockAchievement(identifier);
}

void MVGameServices::resetAchievement(const std::string& identifier) {
  MVGameCenter::resetAchievement(identifier);
}

void MVGameServices::updateLeaderboardScore(const std::string& identifier, std::uint64_t score) {
  MVGameCenter::updateLeaderboardScore(identifier, score);
}

void MVGameServices::showAchievementBoard() {
  MVGameCenter::showAchievementBoard();
}

void MVGameServices::showLeaderBoard() {
  MVGameCenter::showLeaderBoard();
}
