#include "device/foundation/settings_store.h"

#include <memory>

#include "device/foundation/app_home.h"
#include "device/foundation/bundle.h"
#include "device/foundation/files.h"

namespace device {

namespace fs = std::filesystem;

SettingsStore& SettingsStore::standard() {
  static std::mutex mutex;
  static std::unique_ptr<SettingsStore> store;
  static unsigned generation = ~0u;
  static std::string domain;
  std::lock_guard lock(mutex);
  const std::string currentDomain = Bundle::main().identifier();
  if (!store || generation != AppHome::generation() || domain != currentDomain) {
    // A new home or bundle means another application's settings. The old
    // store stays alive: callers may still hold a reference to it.
    static std::vector<std::unique_ptr<SettingsStore>> retired;
    if (store) retired.push_back(std::move(store));
    generation = AppHome::generation();
    domain = currentDomain;
    store = std::make_unique<SettingsStore>(AppHome::preferences() / (domain + ".json"));
  }
  return *store;
}

SettingsStore::SettingsStore(fs::path file) : file_(std::move(file)) {
  removeStaleTemporaryFiles(file_);
  load();
}

void SettingsStore::load() {
  auto text = readFile(file_);
  if (!text) return;
  auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) values_ = std::move(parsed);
}

std::optional<nlohmann::json> SettingsStore::object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void SettingsStore::setObject(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  values_[key] = std::move(value);
}

void SettingsStore::removeObject(const std::string& key) {
  std::lock_guard lock(mutex_);
  values_.erase(key);
}

bool SettingsStore::synchronize() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    try {
      text = values_.dump(2);
    } catch (const nlohmann::json::exception&) {
      return false;  // a value that is not valid UTF-8 cannot be written
    }
  }
  return writeFileAtomically(file_, text, fs::perms::owner_read | fs::perms::owner_write);
}

void SettingsStore::removePersistentDomain() {
  std::lock_guard lock(mutex_);
  values_ = nlohmann::json::object();
  std::error_code ec;
  fs::remove(file_, ec);
}

nlohmann::json SettingsStore::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return values_;
}

}  // namespace device
