#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "device/foundation/files.h"

namespace device {

// The secure store (keychain): one text value per item identifier, kept in
// Library/Keychain/items.json of the application home with mode 0600. Every
// change has the whole file written atomically by the background store
// writer (StoreFile): the first change, and the first after a failed write,
// are written at once and refused when the file cannot be written. It is
// separate from the settings store: clearing the settings leaves its items.
// A damaged file (one that is not a JSON object) is set aside and the store
// opens empty; an item that is not a text is set aside alone and the other
// items are kept (readStoredObject). Thread-safe.
class SecureStore {
 public:
  static SecureStore& shared();

  explicit SecureStore(std::filesystem::path file);

  std::optional<std::string> value(const std::string& item) const;
  // False when the value cannot be written (text that is not UTF-8) or a
  // write done at once failed; the value is then not kept.
  bool setValue(const std::string& item, const std::string& value);
  bool removeValue(const std::string& item);
  // Waits until every change made so far is in the file; false when the
  // last write failed.
  bool flush();

 private:
  // Has the change reach the file; when it cannot, puts `previous` back.
  bool commit(const std::string& item, std::optional<nlohmann::json> previous);
  StoreFile::Contents snapshot() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  StoreFile store_;  // last: finishes its writes while the values still exist
};

}  // namespace device
