#pragma once

#include <filesystem>

namespace device {

// The application's home folder (its sandbox). Everything the application
// keeps lives below it: Documents/, Library/Preferences/ (settings),
// Library/Keychain/ (secure store) and the device stand-ins' state.
class AppHome {
 public:
  // Chooses the home folder and creates its standard folders. Programs call
  // this once from their command line; tests give every case its own folder.
  static void set(const std::filesystem::path& root);
  // The chosen folder; before set(), a default under the user's data
  // directory ($XDG_DATA_HOME or ~/.local/share, then "ridor/home").
  static std::filesystem::path root();
  static std::filesystem::path documents();
  static std::filesystem::path preferences();
  static std::filesystem::path keychain();
  // A monotonically increasing number that changes whenever set() is called;
  // stores keyed to the home reload when it changes.
  static unsigned generation();
};

}  // namespace device
