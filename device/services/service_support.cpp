#include "device/services/service_support.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "device/foundation/app_home.h"
#include "device/foundation/files.h"
#include "device/foundation/run_loop.h"
#include "device/ui/controls.h"

namespace device::services {

namespace fs = std::filesystem;

std::string ServiceError::description() const {
  return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + message + "\"";
}

fs::path serviceFolder() {
  return AppHome::root() / "Library/Services";
}

namespace {

bool writeObject(const fs::path& file, const nlohmann::json& value) {
  return writeFileAtomically(file,
                             value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace),
                             fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

nlohmann::json readServiceConfig(const std::string& name) {
  return readStoredObject(serviceFolder() / (name + ".json"));
}

bool writeServiceConfig(const std::string& name, const nlohmann::json& config) {
  return writeObject(serviceFolder() / (name + ".json"), config);
}

nlohmann::json readServiceState(const std::string& name, const StoredShape& shape) {
  return readStoredObject(serviceFolder() / (name + ".state.json"), shape);
}

bool writeServiceState(const std::string& name, const nlohmann::json& state) {
  return writeObject(serviceFolder() / (name + ".state.json"), state);
}

void removeServiceState(const std::string& name) {
  std::error_code ec;
  fs::remove(serviceFolder() / (name + ".state.json"), ec);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::optional<std::string> configText(const nlohmann::json& config, const char* key) {
  auto it = config.find(key);
  if (it == config.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int> configInt(const nlohmann::json& config, const char* key) {
  auto it = config.find(key);
  if (it == config.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<long long>();
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int>(value);
}

bool configFlag(const nlohmann::json& config, const char* key, bool fallback) {
  auto it = config.find(key);
  return it != config.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

ScriptedResult scriptedResult(const nlohmann::json& config) {
  const std::string result = configText(config, "result").value_or("success");
  if (result == "cancel") return ScriptedResult::Cancel;
  if (result == "error") return ScriptedResult::Error;
  return ScriptedResult::Success;
}

// ------------------------------------------------------------ ServiceQueue

ServiceQueue& ServiceQueue::shared() {
  static ServiceQueue queue;
  return queue;
}

ServiceQueue::~ServiceQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ServiceQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

bool ServiceQueue::isCurrentThread() const {
  std::lock_guard lock(mutex_);
  return thread_.get_id() == std::this_thread::get_id();
}

void ServiceQueue::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

// ----------------------------------------------------------- ServiceScreen

ServiceScreen::ServiceScreen(std::string heading, std::string message, std::string continueTitle,
                             std::string cancelTitle)
    : heading_(std::move(heading)),
      message_(std::move(message)),
      continueTitle_(std::move(continueTitle)),
      cancelTitle_(std::move(cancelTitle)) {
  title = heading_;
  modalPresentationStyle = ui::ModalPresentationStyle::PageSheet;
  bindAction("tapContinue", [this](ui::View*) { finish(true); });
  bindAction("tapCancel", [this](ui::View*) { finish(false); });
}

void ServiceScreen::viewDidLoad() {
  auto root = view();
  const double width = root->bounds().width();
  auto headingLabel = std::make_shared<ui::Label>(ui::Rect(20, 60, width - 40, 30));
  headingLabel->name = "labelTitle";
  headingLabel->text = heading_;
  headingLabel->fontSize = 22;
  headingLabel->alignment = ui::TextAlignment::Center;
  root->addSubview(headingLabel);

  auto messageLabel = std::make_shared<ui::Label>(ui::Rect(20, 100, width - 40, 80));
  messageLabel->name = "labelMessage";
  messageLabel->text = message_;
  messageLabel->numberOfLines = 0;
  messageLabel->alignment = ui::TextAlignment::Center;
  root->addSubview(messageLabel);

  auto addButton = [&](const char* name, const std::string& text, double y, const char* action) {
    auto button = std::make_shared<ui::Button>(ui::Rect(20, y, width - 40, 44));
    button->name = name;
    button->title = text;
    button->addTarget(ui::ControlEvent::TouchUpInside, action,
                      [this, action](ui::View* sender) { performAction(action, sender); });
    root->addSubview(button);
  };
  addButton("buttonContinue", continueTitle_, 200, "tapContinue");
  addButton("buttonCancel", cancelTitle_, 254, "tapCancel");
}

void ServiceScreen::viewDidAppear(bool animated) {
  if (!finishOnAppear || finished_) return;
  std::weak_ptr<ViewController> weak = weak_from_this();
  RunLoop::main().post([weak] {
    if (auto self = std::static_pointer_cast<ServiceScreen>(weak.lock())) self->finish(true);
  });
}

void ServiceScreen::finish(bool proceed) {
  if (finished_) return;
  finished_ = true;
  auto keep = weak_from_this().lock();
  auto done = std::move(onFinish);
  onFinish = nullptr;
  if (done) done(proceed);
}

}  // namespace device::services
