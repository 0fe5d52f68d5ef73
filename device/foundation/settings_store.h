#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "device/foundation/files.h"

namespace device {

// The application's settings store (user defaults): one JSON object per
// settings domain, kept in Library/Preferences/<domain>.json of the
// application home. Values change in memory at once and reach the disk
// after synchronize(), which has the whole file written atomically (mode
// 0600) by the background store writer (StoreFile: the first write, and the
// first after a failure, happen at once). Thread-safe; writeLock() is the
// lock that callers hold around a write-or-remove and its synchronisation.
// A damaged file is set aside and the store opens empty (readStoredObject).
class SettingsStore {
 public:
  // The store of the main bundle's identifier in the current home.
  static SettingsStore& standard();

  explicit SettingsStore(std::filesystem::path file);

  std::optional<nlohmann::json> object(const std::string& key) const;
  void setObject(const std::string& key, nlohmann::json value);
  void removeObject(const std::string& key);
  // Has the domain written to disk; false when a value cannot be written
  // (text that is not UTF-8, nesting too deep to read back) or a write done
  // at once failed.
  bool synchronize();
  // Removes every key of the domain and its file.
  void removePersistentDomain();
  nlohmann::json dictionaryRepresentation() const;

  std::recursive_mutex& writeLock() { return writeLock_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  void load();
  StoreFile::Contents snapshot() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  std::set<std::string> unwritable_;  // keys whose value cannot be serialised
  bool fileWanted_ = true;            // false once the domain is removed
  std::recursive_mutex writeLock_;
  StoreFile store_;  // last: finishes its writes while the values still exist
};

}  // namespace device
