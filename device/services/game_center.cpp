/*
 * Signs the local player in to Game Center from the service configuration and keeps each player's
 * achievements and leaderboard scores in the service state file.
 * GameKitLocalPlayer::setAuthenticateHandler must run first. Reports fail until it has signed
 * someone in, because updateRecords files everything under the signed-in player's id. Reports copy
 * their inputs at once, then do a locked read-modify-write of the file on the services' queue.
 * gameCenterRecords reads under the same mutex. GameCenterViewController builds its labels and
 * Done button in viewDidLoad and refills the list from lines() on each viewWillAppear.
 */
#include "device/services/game_center.h"

#include <algorithm>
#include <cstdio>

#include "device/foundation/run_loop.h"
#include "device/ui/controls.h"

namespace device::services {

namespace {

// The state file: each player's records.
const StoredShape kGameCenterState{{{"players", JSONKind::Object}}};

constexpr const char* kDefaultPlayerID = "G:1000000001";
constexpr const char* kDefaultAlias = "Player";

// Serialises the read-modify-write of the records file, which reports
// make from the services' thread while screens read it on the main thread.
// A plain global: it must outlive the services' thread at process exit.
std::mutex recordsMutex;

// Runs `change` on the local player's records and writes them back; false
// when nobody is signed in.
bool updateRecords(const std::function<void(nlohmann::json& records)>& change) {
  // The id is copied out before recordsMutex is taken, so the player's own mutex is never held
  // together with it.
  auto& player = GameKitLocalPlayer::local();
  if (!player.isAuthenticated()) return false;
  const std::string id = player.playerID();
  std::lock_guard lock(recordsMutex);
  // A missing or non-object "players" or player entry is replaced by an empty object, so `change`
  // always gets an object. For example, "players": [] is lost on the next write.
  auto state = readServiceState(kGameCenterService, kGameCenterState);
  if (!state.contains("players") || !state["players"].is_object())
    state["players"] = nlohmann::json::object();
  auto& records = state["players"][id];
  if (!records.is_object()) records = nlohmann::json::object();
  change(records);
  // True only when someone is signed in and the write also succeeds.
  return writeServiceState(kGameCenterService, state);
}

// Domain GKErrorDomain, code 6, the error every report gives when updateRecords returns false.
ServiceError notAuthenticated() {
  return {kGameKitErrorDomain, kGameKitErrorNotAuthenticated,
          "The requested operation could not be completed because local player has not been "
          "authenticated."};
}

}  // namespace

// ------------------------------------------------------------ local player

GameKitLocalPlayer& GameKitLocalPlayer::local() {
  // Function-local static: built on first call and shared by every caller. Handlers capture `this`
  // on the strength of it.
  static GameKitLocalPlayer player;
  return player;
}

std::string GameKitLocalPlayer::playerID() const {
  std::lock_guard lock(mutex_);
  return playerID_;
}

std::string GameKitLocalPlayer::alias() const {
  std::lock_guard lock(mutex_);
  return alias_;
}

void GameKitLocalPlayer::setAuthenticateHandler(AuthenticateHandler handler) {
  {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // The configuration is read once per call. signInAs holds its own copy, so a screen still
  // showing uses the values read here. A missing playerID or alias falls back to the defaults
  // above.
  const auto config = readServiceConfig(kGameCenterService);
  auto signInAs = [this, config] {
    std::lock_guard lock(mutex_);
    playerID_ = configText(config, "playerID").value_or(kDefaultPlayerID);
    alias_ = configText(config, "alias").value_or(kDefaultAlias);
    authenticated_ = true;
  };
  // "authenticated" defaults to true. When false, any earlier sign-in is undone and the handler
  // gets error 6.
  if (!configFlag(config, "authenticated", true)) {
    authenticated_ = false;
    return call(nullptr, notAuthenticated());
  }
  // Already signed in: answered with no screen and no error, without re-reading the id or alias.
  if (authenticated_) return call(nullptr, std::nullopt);
  // "signInScreen" defaults to false, which signs in at once.
  if (!configFlag(config, "signInScreen", false)) {
    signInAs();
    return call(nullptr, std::nullopt);
  }
  auto screen =
      std::make_shared<ServiceScreen>("Game Center", "Sign in to Game Center to play.", "Sign In");
  // Unless "interactive" is set, the screen is told to finish as soon as it appears.
  screen->finishOnAppear = !configFlag(config, "interactive", false);
  // The screen is held weakly because this closure is stored on the screen itself. A shared_ptr
  // here would keep the screen alive forever.
  screen->onFinish = [this, signInAs,
                      weakScreen = std::weak_ptr<ServiceScreen>(screen)](bool proceed) {
    if (auto shown = weakScreen.lock(); shown && shown->presentingViewController())
      shown->dismissViewController(true);
    // A declined screen answers with code 2 (cancelled) and leaves the player signed out.
    if (!proceed)
      return call(nullptr, ServiceError{kGameKitErrorDomain, kGameKitErrorCancelled,
                                        "The requested operation has been cancelled."});
    signInAs();
    call(nullptr, std::nullopt);
  };
  // This first answer carries the screen to present. onFinish sends the second, with no screen.
  call(screen, std::nullopt);
}

void GameKitLocalPlayer::call(std::shared_ptr<ui::ViewController> viewController,
                              std::optional<ServiceError> error) {
  // handler_ is read when the task runs, so a handler installed in between gets the answer.
  ServiceQueue::shared().post([this, viewController, error] {
    AuthenticateHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    // The error pointer refers to this task's copy and is valid only during the call.
    if (handler) handler(viewController, error ? &*error : nullptr);
  });
}

// ----------------------------------------------------- achievements, scores

std::shared_ptr<GameKitAchievement> GameKitAchievement::make(const std::string& identifier) {
  if (identifier.empty()) return nullptr;
  auto achievement = std::make_shared<GameKitAchievement>();
  achievement->identifier = identifier;
  return achievement;
}

void GameKitAchievement::reportAchievements(
    const std::vector<std::shared_ptr<GameKitAchievement>>& list, GameKitCompletion completion) {
  // Values are copied now, so later changes to the caller's objects don't alter what is stored.
  // Null entries are skipped.
  std::vector<GameKitAchievement> copies;
  for (const auto& a : list)
    if (a) copies.push_back(*a);
  ServiceQueue::shared().post([copies, completion = std::move(completion)] {
    const bool stored = updateRecords([&](nlohmann::json& records) {
      // Entries are keyed by identifier and replaced whole. With duplicate identifiers in one
      // list, the last one wins.
      auto& achievements = records["achievements"];
      if (!achievements.is_object()) achievements = nlohmann::json::object();
      for (const auto& a : copies)
        achievements[a.identifier] = {{"percentComplete", a.percentComplete},
                                      {"showsCompletionBanner", a.showsCompletionBanner}};
    });
    // Built every time but passed only on failure. The pointer lives as long as the completion
    // call.
    const auto error = notAuthenticated();
    if (completion) completion(stored ? nullptr : &error);
  });
}

void GameKitAchievement::resetAchievements(GameKitCompletion completion) {
  ServiceQueue::shared().post([completion = std::move(completion)] {
    const bool stored = updateRecords(
        [](nlohmann::json& records) { records["achievements"] = nlohmann::json::object(); });
    const auto error = notAuthenticated();
    if (completion) completion(stored ? nullptr : &error);
  });
}

// Unlike GameKitAchievement::make, an empty identifier still gives a score.
std::shared_ptr<GameKitScore> GameKitScore::make(const std::string& leaderboardIdentifier) {
  auto score = std::make_shared<GameKitScore>();
  score->leaderboardIdentifier = leaderboardIdentifier;
  return score;
}

void GameKitScore::reportScores(const std::vector<std::shared_ptr<GameKitScore>>& list,
                                GameKitCompletion completion) {
  std::vector<GameKitScore> copies;
  for (const auto& s : list)
    if (s) copies.push_back(*s);
  ServiceQueue::shared().post([copies, completion = std::move(completion)] {
    const bool stored = updateRecords([&](nlohmann::json& records) {
      auto& scores = records["scores"];
      if (!scores.is_object()) scores = nlohmann::json::object();
      for (const auto& s : copies) {
        // Scores are appended, never replaced, so each board keeps every report.
        auto& board = scores[s.leaderboardIdentifier];
        if (!board.is_array()) board = nlohmann::json::array();
        board.push_back({{"value", s.value}, {"context", s.context}});
      }
    });
    const auto error = notAuthenticated();
    if (completion) completion(stored ? nullptr : &error);
  });
}

nlohmann::json gameCenterRecords(const std::string& playerID) {
  // Locked like updateRecords, so a read never sees a write half done. Returns an empty object
  // when the file or the player has no records.
  std::lock_guard lock(recordsMutex);
  const auto state = readServiceState(kGameCenterService, kGameCenterState);
  auto players = state.find("players");
  if (players == state.end() || !players->is_object()) return nlohmann::json::object();
  auto records = players->find(playerID);
  return records != players->end() && records->is_object() ? *records : nlohmann::json::object();
}

// ------------------------------------------------------ Game Center screen

std::shared_ptr<GameCenterViewController> GameCenterViewController::make() {
  return std::make_shared<GameCenterViewController>();
}

GameCenterViewController::GameCenterViewController() {
  title = "Game Center";
  // The delegate is held weakly. Once it is gone, a tap does nothing.
  bindAction("tapDone", [this](ui::View*) {
    if (auto delegate = gameCenterDelegate.lock())
      delegate->gameCenterViewControllerDidFinish(*this);
  });
}

std::vector<std::string> GameCenterViewController::lines() const {
  std::vector<std::string> out;
  // Records are re-read on every call. Not-signed-in looks up whatever playerID() holds.
  const auto records = gameCenterRecords(GameKitLocalPlayer::local().playerID());
  // Any viewState other than Achievements shows leaderboards.
  if (viewState == Achievements) {
    if (auto a = records.find("achievements"); a != records.end() && a->is_object()) {
      for (const auto& [id, entry] : a->items()) {
        char percent[32];
        auto value = entry.find("percentComplete");  // end() for a non-object
        // A missing or non-numeric percentage shows as 0. "%.0f" rounds, so 66.6 shows as "67%".
        const double complete =
            value != entry.end() && value->is_number() ? value->get<double>() : 0;
        std::snprintf(percent, sizeof percent, "%.0f%%", complete);
        out.push_back(id + ": " + percent);
      }
    }
  } else if (auto s = records.find("scores"); s != records.end() && s->is_object()) {
    // Boards come out in key order. Each shows its best integer value: 10, 42 and 7 give "board:
    // 42". Non-integer values are skipped, and a board with none is left out.
    for (const auto& [board, list] : s->items()) {
      if (!list.is_array()) continue;
      std::optional<std::int64_t> best;
      for (const auto& entry : list) {
        auto value = entry.find("value");
        if (value == entry.end() || !value->is_number_integer()) continue;
        const auto score = value->get<std::int64_t>();
        best = best ? std::max(*best, score) : score;
      }
      if (best) out.push_back(board + ": " + std::to_string(*best));
    }
  }
  return out;
}

void GameCenterViewController::viewDidLoad() {
  auto root = view();
  const double width = root->bounds().width();
  // Widths come from the root bounds at load time, with 20-point margins on both sides.
  auto heading = std::make_shared<ui::Label>(ui::Rect(20, 40, width - 40, 30));
  heading->name = "labelTitle";
  heading->text = viewState == Achievements ? "Achievements" : "Leaderboards";
  heading->fontSize = 22;
  root->addSubview(heading);
  listLabel_ = std::make_shared<ui::Label>(ui::Rect(20, 80, width - 40, 400));
  listLabel_->name = "labelList";
  listLabel_->numberOfLines = 0;
  root->addSubview(listLabel_);
  auto done = std::make_shared<ui::Button>(ui::Rect(width - 100, 20, 80, 30));
  done->name = "buttonDone";
  done->title = "Done";
  // Goes through performAction so the tap runs the "tapDone" action bound in the constructor.
  done->addTarget(ui::ControlEvent::TouchUpInside, "tapDone",
                  [this](ui::View* sender) { performAction("tapDone", sender); });
  root->addSubview(done);
}

void GameCenterViewController::viewWillAppear(bool animated) {
  // Before viewDidLoad there is no label to fill. Refilling on each appearance shows reports made
  // while hidden.
  if (!listLabel_) return;
  std::string text;
  // Joined with newlines between lines, none trailing.
  for (const auto& line : lines()) text += (text.empty() ? "" : "\n") + line;
  listLabel_->text = text;
}

}  // namespace device::services
