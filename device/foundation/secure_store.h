#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace device {

// The secure store (keychain): one text value per item identifier, kept in
// Library/Keychain/items.json of the application home with mode 0600 and
// written atomically on every change. It is separate from the settings
// store: clearing the settings leaves its items. Thread-safe.
class SecureStore {
 public:
  static SecureStore& shared();

  explicit SecureStore(std::filesystem::path file);

  std::optional<std::string> value(const std::string& item) const;
  // False when the store could not be written (the value is then not kept).
  bool setValue(const std::string& item, const std::string& value);
  bool removeValue(const std::string& item);

 private:
  bool persist(const nlohmann::json& values);

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace device
