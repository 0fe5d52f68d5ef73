#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "device/services/service_support.h"

namespace device::ui {
class Label;
class ViewController;
}  // namespace device::ui

// Game Center. Its configuration is "GameCenter.json" in the services folder
// of the application home (serviceFolder()):
//
//   { "authenticated": true,        whether the player signs in (default true)
//     "signInScreen": false,        true: the player signs in on a screen first
//     "interactive": false,         true: that screen waits for a tap
//     "playerID": "G:1000000001", "alias": "Player" }
//
// Achievements and leaderboard scores are kept per player in
// "GameCenter.state.json" beside it. Authentication answers and report
// completions arrive on the services' own thread (ServiceQueue), never on the
// main thread.
namespace device::services {

inline constexpr const char* kGameCenterService = "GameCenter";
inline constexpr const char* kGameKitErrorDomain = "GKErrorDomain";

enum GameKitErrorCode : int {
  kGameKitErrorCancelled = 2,
  kGameKitErrorNotAuthenticated = 6,
};

// The player signed in to Game Center on this device.
class GameKitLocalPlayer {
 public:
  // Receives the sign-in screen to present (the player is not signed in
  // yet), or no screen once authentication has ended: then the player is
  // authenticated, or an error tells why not. May be called more than once.
  using AuthenticateHandler = std::function<void(std::shared_ptr<ui::ViewController> viewController,
                                                 const ServiceError* error)>;

  static GameKitLocalPlayer& local();

  // Installs the handler (replacing any earlier one) and starts
  // authentication.
  void setAuthenticateHandler(AuthenticateHandler handler);
  bool isAuthenticated() const { return authenticated_.load(); }
  std::string playerID() const;
  std::string alias() const;

 private:
  void call(std::shared_ptr<ui::ViewController> viewController, std::optional<ServiceError> error);

  mutable std::mutex mutex_;
  AuthenticateHandler handler_;
  std::atomic<bool> authenticated_{false};
  std::string playerID_, alias_;
};

using GameKitCompletion = std::function<void(const ServiceError* error)>;

// An achievement of the local player.
class GameKitAchievement {
 public:
  // Empty for an empty identifier.
  static std::shared_ptr<GameKitAchievement> make(const std::string& identifier);

  std::string identifier;
  double percentComplete = 0;
  bool showsCompletionBanner = false;

  // Records the achievements' progress for the local player; fails with
  // "not authenticated" (6) when nobody is signed in.
  static void reportAchievements(const std::vector<std::shared_ptr<GameKitAchievement>>& list,
                                 GameKitCompletion completion);
  // Clears every achievement of the local player.
  static void resetAchievements(GameKitCompletion completion);
};

// A leaderboard score of the local player.
class GameKitScore {
 public:
  static std::shared_ptr<GameKitScore> make(const std::string& leaderboardIdentifier);

  std::string leaderboardIdentifier;
  std::int64_t value = 0;
  std::uint64_t context = 0;

  // Records the scores for the local player; fails with "not
  // authenticated" (6) when nobody is signed in.
  static void reportScores(const std::vector<std::shared_ptr<GameKitScore>>& list,
                           GameKitCompletion completion);
};

// What Game Center keeps for a player: {"achievements": {id: {...}},
// "scores": {leaderboard: [{"value", "context"}, ...]}}.
nlohmann::json gameCenterRecords(const std::string& playerID);

class GameCenterViewController;

class GameCenterControllerDelegate {
 public:
  virtual ~GameCenterControllerDelegate() = default;
  // The player tapped "Done".
  virtual void gameCenterViewControllerDidFinish(GameCenterViewController& controller) = 0;
};

// The Game Center screen: the local player's leaderboards or achievements
// and a "Done" button (action "tapDone").
class GameCenterViewController : public ui::ViewController {
 public:
  enum ViewState : int { Leaderboards = 0, Achievements = 1 };

  static std::shared_ptr<GameCenterViewController> make();
  GameCenterViewController();

  std::weak_ptr<GameCenterControllerDelegate> gameCenterDelegate;
  int viewState = Leaderboards;

  // The lines the screen shows for its state.
  std::vector<std::string> lines() const;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  std::shared_ptr<ui::Label> listLabel_;
};

}  // namespace device::services
