#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace device {

// The application's settings store (user defaults): one JSON object per
// settings domain, kept in Library/Preferences/<domain>.json of the
// application home. Values change in memory at once and reach the disk on
// synchronize(), which writes the whole file atomically (mode 0600).
// Thread-safe; writeLock() is the lock that callers hold around a
// write-or-remove and its synchronisation.
class SettingsStore {
 public:
  // The store of the main bundle's identifier in the current home.
  static SettingsStore& standard();

  explicit SettingsStore(std::filesystem::path file);

  std::optional<nlohmann::json> object(const std::string& key) const;
  void setObject(const std::string& key, nlohmann::json value);
  void removeObject(const std::string& key);
  // Writes the domain to disk; false when the file could not be written.
  bool synchronize();
  // Removes every key of the domain and its file.
  void removePersistentDomain();
  nlohmann::json dictionaryRepresentation() const;

  std::recursive_mutex& writeLock() { return writeLock_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  void load();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  std::recursive_mutex writeLock_;
};

}  // namespace device
