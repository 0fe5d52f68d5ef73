#include "device/foundation/secure_store.h"

#include <memory>
#include <vector>

#include "device/foundation/app_home.h"
#include "device/foundation/files.h"

namespace device {

namespace fs = std::filesystem;

SecureStore& SecureStore::shared() {
  static std::mutex mutex;
  static std::unique_ptr<SecureStore> store;
  static std::vector<std::unique_ptr<SecureStore>> retired;
  static unsigned generation = ~0u;
  std::lock_guard lock(mutex);
  if (!store || generation != AppHome::generation()) {
    if (store) retired.push_back(std::move(store));
    generation = AppHome::generation();
    store = std::make_unique<SecureStore>(AppHome::keychain() / "items.json");
  }
  return *store;
}

SecureStore::SecureStore(fs::path file) : file_(std::move(file)) {
  removeStaleTemporaryFiles(file_);
  if (auto text = readFile(file_)) {
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_object()) values_ = std::move(parsed);
  }
}

std::optional<std::string> SecureStore::value(const std::string& item) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(item);
  if (it == values_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool SecureStore::persist(const nlohmann::json& values) {
  std::string text;
  try {
    text = values.dump(2);
  } catch (const nlohmann::json::exception&) {
    return false;  // a value that is not valid UTF-8 cannot be written
  }
  return writeFileAtomically(file_, text, fs::perms::owner_read | fs::perms::owner_write);
}

bool SecureStore::setValue(const std::string& item, const std::string& value) {
  std::lock_guard lock(mutex_);
  nlohmann::json next = values_;
  next[item] = value;
  if (!persist(next)) return false;
  values_ = std::move(next);
  return true;
}

bool SecureStore::removeValue(const std::string& item) {
  std::lock_guard lock(mutex_);
  if (!values_.contains(item)) return true;
  nlohmann::json next = values_;
  next.erase(item);
  if (!persist(next)) return false;
  values_ = std::move(next);
  return true;
}

}  // namespace device
