#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "device/foundation/stored_json.h"
#include "device/ui/view_controller.h"

// Pieces shared by the stand-ins of the outside services (sign-in services,
// Game Center): their configuration and state files in the application
// home, their errors, the thread on which some of them answer, and the
// screen they show while a person signs in.
namespace device::services {

// An error of an outside service, as the phone's error objects carry it.
struct ServiceError {
  std::string domain;
  int code = 0;
  std::string message;
  // "Error Domain=<domain> Code=<code> "<message>"", for log lines.
  std::string description() const;
};

// The folder of the stand-ins' files: <home>/Library/Services/.
std::filesystem::path serviceFolder();
// "<name>.json" in that folder: what the service is to answer. Read afresh
// at every call, so a person or a test can change it between operations; an
// empty object when the file is missing. A file that is not a JSON object is
// set aside as damaged (readStoredObject); a value of the wrong type is
// ignored by the typed reads below, so one mistyped key does not cost the
// rest of what a person wrote.
nlohmann::json readServiceConfig(const std::string& name);
bool writeServiceConfig(const std::string& name, const nlohmann::json& config);
// "<name>.state.json" in that folder: what the service remembers across
// launches (written atomically, mode 0600, since it may hold tokens). The
// service's own files only: an item without `shape` is set aside alone.
nlohmann::json readServiceState(const std::string& name, const StoredShape& shape = {});
bool writeServiceState(const std::string& name, const nlohmann::json& state);
void removeServiceState(const std::string& name);

// Typed reads of a configuration value; absent for a missing key or a value
// of another type.
std::optional<std::string> configText(const nlohmann::json& config, const char* key);
std::optional<int> configInt(const nlohmann::json& config, const char* key);
bool configFlag(const nlohmann::json& config, const char* key, bool fallback);

// The text with ASCII letters in lower case (the identity providers' ids and scopes).
std::string lower(std::string text);

// How a scripted sign-in ends, from the configuration's "result":
// "success" (the default), "cancel" or "error" (with "errorCode" and
// "errorMessage").
enum class ScriptedResult { Success, Cancel, Error };
ScriptedResult scriptedResult(const nlohmann::json& config);

// A thread of the services' own, on which the answers that the phone
// delivers off the main thread arrive. Tasks run one at a time, in order.
class ServiceQueue {
 public:
  static ServiceQueue& shared();
  ServiceQueue() = default;
  ~ServiceQueue();
  ServiceQueue(const ServiceQueue&) = delete;
  ServiceQueue& operator=(const ServiceQueue&) = delete;

  void post(std::function<void()> task);
  bool isCurrentThread() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

// The screen a service shows while a person signs in: a title, a message
// and two buttons, "buttonContinue" and "buttonCancel" (actions
// "tapContinue" and "tapCancel"). Whichever comes first ends it once; later
// taps do nothing. With `finishOnAppear`, it continues by itself as soon as
// it is shown (the unattended mode of the services' configurations).
class ServiceScreen : public ui::ViewController {
 public:
  ServiceScreen(std::string heading, std::string message, std::string continueTitle,
                std::string cancelTitle = "Cancel");

  // Receives true for continue, false for cancel.
  std::function<void(bool proceed)> onFinish;
  bool finishOnAppear = false;

  void finish(bool proceed);
  bool isFinished() const { return finished_; }
  const std::string& heading() const { return heading_; }
  const std::string& message() const { return message_; }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

 private:
  std::string heading_, message_, continueTitle_, cancelTitle_;
  bool finished_ = false;
};

}  // namespace device::services
