#include "device/foundation/settings_store.h"

#include <memory>

#include "device/foundation/app_home.h"
#include "device/foundation/bundle.h"
#include "device/foundation/files.h"
#include "device/foundation/stored_json.h"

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

SettingsStore::SettingsStore(fs::path file)
    : file_(std::move(file)),
      store_(file_, fs::perms::owner_read | fs::perms::owner_write, [this] { return snapshot(); }) {
  removeStaleTemporaryFiles(file_);
  StoreFile::flushAll();  // another store of this process may still be writing the file
  load();
}

StoreFile::Contents SettingsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  if (!fileWanted_) return {StoreFile::Contents::Remove, {}};
  try {
    return {StoreFile::Contents::Write, values_.dump(2)};
  } catch (const nlohmann::json::exception&) {
    return {StoreFile::Contents::Skip, {}};  // a value set since synchronize() that is not UTF-8
  }
}

namespace {
bool serialisable(const std::string& key, const nlohmann::json& value) {
  try {
    nlohmann::json(key).dump();
    // The file must read back: the value sits one level below its object.
    return !jsonNestedDeeperThan(value.dump(), kMaxStoredJSONDepth - 1);
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}
}  // namespace

void SettingsStore::load() {
  // Any value may be stored under a key: only the object itself is checked.
  values_ = readStoredObject(file_);
}

std::optional<nlohmann::json> SettingsStore::object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void SettingsStore::setObject(const std::string& key, nlohmann::json value) {
  const bool writable = serialisable(key, value);
  std::lock_guard lock(mutex_);
  if (writable)
    unwritable_.erase(key);
  else
    unwritable_.insert(key);
  values_[key] = std::move(value);
}

void SettingsStore::removeObject(const std::string& key) {
  std::lock_guard lock(mutex_);
  unwritable_.erase(key);
  values_.erase(key);
}

bool SettingsStore::synchronize() {
  {
    std::lock_guard lock(mutex_);
    if (!unwritable_.empty()) return false;  // text that is not UTF-8 cannot be written
    fileWanted_ = true;
  }
  return store_.changed();
}

void SettingsStore::removePersistentDomain() {
  {
    std::lock_guard lock(mutex_);
    values_ = nlohmann::json::object();
    unwritable_.clear();
    fileWanted_ = false;
  }
  // Removing the domain is rare and final: the file is gone on return.
  store_.changed();
  store_.flush();
}

nlohmann::json SettingsStore::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return values_;
}

}  // namespace device
