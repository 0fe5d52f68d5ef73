/*
 * Wraps Game Center behind one shared instance, which is also reachable as a shared_ptr so that it
 * can act as a screen's delegate. The logged-in flag is stored on the RIDOR manager rather than
 * here. login switches it off and installs an authentication handler that moves to the main run
 * loop, where only the handler of the latest login may show the sign-in screen or set the flag.
 * Achievements and scores are built for each call and reported without waiting, and only
 * achievement errors are logged. Board screens are shown on the game's root view controller and
 * dismissed when their delegate callback arrives.
 */
#include "sdk/platform/MVGameCenter.h"

#include "device/foundation/run_loop.h"
#include "device/ui/view_controller.h"
#include "sdk/core/MVLog.h"
#include "sdk/core/RIDOR.h"

using device::services::GameCenterViewController;
using device::services::GameKitAchievement;
using device::services::GameKitLocalPlayer;
using device::services::GameKitScore;
using device::services::ServiceError;

std::shared_ptr<MVGameCenter> MVGameCenter::sharedPointer() {
  // A function-local static is created once, on first use; sharedInstance dereferences the same
  // pointer, so both accessors reach one object.
  static const auto instance = std::make_shared<MVGameCenter>();
  return instance;
}

MVGameCenter& MVGameCenter::sharedInstance() {
  return *sharedPointer();
}

bool MVGameCenter::isLogined() const {
  return RIDOR::sharedManager().isLoginedGameCenter;
}

void MVGameCenter::setIsLogined(bool logined) {
  RIDOR::sharedManager().isLoginedGameCenter = logined;
}

void MVGameCenter::login() {
  MVGameCenter& center = sharedInstance();
  center.setIsLogined(false);
  // Each login takes a new number. If login runs twice, an answer for attempt 1 that arrives later
  // finds authentication_ at 2 and is ignored.
  const unsigned attempt = ++center.authentication_;
  GameKitLocalPlayer::local().setAuthenticateHandler(
      [attempt](std::shared_ptr<device::ui::ViewController> viewController, const ServiceError*) {
        // Game Center answers on a thread of its own; the flag and the
        // screens belong to the main thread.
        device::RunLoop::main().post([attempt, viewController] {
          MVGameCenter& center = sharedInstance();
          if (attempt != center.authentication_) return;
          // A view controller means the player still has to sign in. It is shown on the root, and
          // the flag stays off on this pass.
          if (viewController) {
            if (auto root = RIDOR::getGameRootViewController())
              root->presentViewController(viewController, true);
          } else if (GameKitLocalPlayer::local().isAuthenticated()) {
            center.setIsLogined(true);
          }
        });
      });
}

void MVGameCenter::unlockAchievement(const std::string& identifier) {
  auto achievement = GameKitAchievement::make(identifier);
  // When make yields no achievement, nothing is reported.
  if (!achievement) return;
  achievement->percentComplete = 100.0;
  achievement->showsCompletionBanner = true;
  GameKitAchievement::reportAchievements({achievement}, [](const ServiceError* error) {
    if (!error) return;
    // The error's text is taken now, so the task posted to the main loop holds only a string.
    device::RunLoop::main().post([text = error->description()] {
      MVLog::pushLog("Error in reporting achievements: %@", text);
    });
  });
}

void MVGameCenter::resetAchievement(const std::string& identifier) {
  if (!GameKitAchievement::make(identifier)) return;
  // The outcome of the reset is ignored.
  GameKitAchievement::resetAchievements([](const ServiceError*) {});
}

void MVGameCenter::updateLeaderboardScore(const std::string& identifier, std::uint64_t score) {
  auto entry = GameKitScore::make(identifier);
  if (!entry) return;
  // Scores up to the largest signed 64-bit value pass unchanged; larger ones do not fit the signed
  // field.
  entry->value = static_cast<std::int64_t>(score);
  entry->context = 0;
  GameKitScore::reportScores({entry}, [](const ServiceError*) {});
}

void MVGameCenter::showBoard(int viewState) {
  auto board = GameCenterViewController::make();
  if (!board) return;
  // Setting the delegate routes the finish callback to gameCenterViewControllerDidFinish on this
  // same instance.
  board->gameCenterDelegate = sharedPointer();
  board->viewState = viewState;
  // Without a root view controller, the board is built and then dropped unseen.
  if (auto root = RIDOR::getGameRootViewController()) root->presentViewController(board, true);
}

void MVGameCenter::showAchievementBoard() {
  showBoard(GameCenterViewController::Achievements);
}

void MVGameCenter::showLeaderBoard() {
  showBoard(GameCenterViewController::Leaderboards);
}

void MVGameCenter::gameCenterViewControllerDidFinish(GameCenterViewController&) {
  // Dismisses whatever the root view controller is currently showing.
  if (auto root = RIDOR::getGameRootViewController()) root->dismissViewController(true);
}
