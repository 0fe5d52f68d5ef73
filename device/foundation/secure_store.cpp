/*
 * Keeps one text value per item in a JSON object guarded by `mutex_`, read from the file once at
 * construction and written by `store_` through `snapshot()`. `setValue` and `removeValue` change
 * `values_` under the lock and then call `commit`, which asks `store_` to write. When the change
 * is refused, `commit` puts the earlier value back, so memory matches the file. `shared()` builds
 * a new store whenever the application home's generation changes.
 */
#include "device/foundation/secure_store.h"

#include <memory>
#include <vector>

#include "device/foundation/app_home.h"
#include "device/foundation/files.h"
#include "device/foundation/stored_json.h"

namespace device {

namespace fs = std::filesystem;

SecureStore& SecureStore::shared() {
  static std::mutex mutex;
  static std::unique_ptr<SecureStore> store;
  static std::vector<std::unique_ptr<SecureStore>> retired;
  static unsigned generation = ~0u;
  std::lock_guard lock(mutex);
  if (!store || generation != AppHome::generation()) {
    // The replaced store is kept alive, not destroyed, because a caller may still hold the
    // reference an earlier call returned.
    if (store) retired.push_back(std::move(store));
    generation = AppHome::generation();
    store = std::make_unique<SecureStore>(AppHome::keychain() / "items.json");
  }
  return *store;
}

SecureStore::SecureStore(fs::path file)
    : file_(std::move(file)),
      store_(file_, fs::perms::owner_read | fs::perms::owner_write, [this] { return snapshot(); }) {
  removeStaleTemporaryFiles(file_);
  StoreFile::flushAll();  // another store of this process may still be writing the file
  // Every value must be text: an item of another kind is set aside by `readStoredObject`, and the
  // other items load.
  values_ = readStoredObject(file_, {.everyValue = JSONKind::Text});
}

StoreFile::Contents SecureStore::snapshot() const {
  std::lock_guard lock(mutex_);
  try {
    return {StoreFile::Contents::Write, values_.dump(2)};
  } catch (const nlohmann::json::exception&) {
    return {StoreFile::Contents::Skip, {}};  // values are checked when set: not expected
  }
}

std::optional<std::string> SecureStore::value(const std::string& item) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(item);
  if (it == values_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool SecureStore::commit(const std::string& item, std::optional<nlohmann::json> previous) {
  // `changed()` true means the write was accepted; on false the item goes back to `previous`, or
  // is erased when it had none.
  if (store_.changed()) return true;
  std::lock_guard lock(mutex_);
  if (previous)
    values_[item] = std::move(*previous);
  else
    values_.erase(item);
  return false;
}

bool SecureStore::setValue(const std::string& item, const std::string& value) {
  try {
    // `dump()` throws on text that is not valid UTF-8, so both strings are checked before
    // `values_` changes.
    nlohmann::json(item).dump();
    nlohmann::json(value).dump();
  } catch (const nlohmann::json::exception&) {
    return false;  // text that is not UTF-8 cannot be written
  }
  std::optional<nlohmann::json> previous;
  {
    std::lock_guard lock(mutex_);
    // The old value is copied so that `commit` can restore it if the write is refused.
    if (auto it = values_.find(item); it != values_.end()) previous = *it;
    values_[item] = value;
  }
  return commit(item, std::move(previous));
}

bool SecureStore::removeValue(const std::string& item) {
  std::optional<nlohmann::json> previous;
  {
    std::lock_guard lock(mutex_);
    auto it = values_.find(item);
    // Removing an absent item succeeds without any write.
    if (it == values_.end()) return true;
    previous = *it;
    values_.erase(it);
  }
  return commit(item, std::move(previous));
}

bool SecureStore::flush() {
  return store_.flush();
}

}  // namespace device
