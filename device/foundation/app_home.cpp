/*
 * Keeps one process-wide application home behind a mutex. set() replaces the root, bumps the
 * generation and creates the folder layout, while root() falls back to a default the first time it
 * is read. The folder accessors call root() each time, so they follow later set() calls.
 */
#include "device/foundation/app_home.h"

#include <cstdlib>
#include <mutex>

#include "device/foundation/files.h"

namespace device {

namespace fs = std::filesystem;

namespace {
std::mutex homeMutex;
fs::path homeRoot;
unsigned homeGeneration = 0;

fs::path defaultRoot() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return fs::path(xdg) / "ridor/home";
  if (const char* home = std::getenv("HOME"); home && *home)
    return fs::path(home) / ".local/share/ridor/home";
  return fs::temp_directory_path() / "ridor/home";
}

// The home's folders are the application's own: created 0700 whatever the
// umask, so that no other user can read or plant settings.
void createLayout(const fs::path& root) {
  std::error_code ec;
  createPrivateDirectories(root / "Documents");
  createPrivateDirectories(root / "Library/Preferences");
  createPrivateDirectories(root / "Library/Keychain");
  // Tightens Keychain to owner-only once more; any failure is ignored through ec.
  fs::permissions(root / "Library/Keychain", fs::perms::owner_all, ec);
}
}  // namespace

void AppHome::set(const fs::path& root) {
  std::lock_guard lock(homeMutex);
  homeRoot = fs::absolute(root);
  // Only explicit set() calls bump the generation; the default chosen lazily by root() does not.
  ++homeGeneration;
  createLayout(homeRoot);
}

fs::path AppHome::root() {
  std::lock_guard lock(homeMutex);
  if (homeRoot.empty()) {
    homeRoot = defaultRoot();
    createLayout(homeRoot);
  }
  return homeRoot;
}

fs::path AppHome::documents() {
  return root() / "Documents";
}
fs::path AppHome::preferences() {
  return root() / "Library/Preferences";
}
fs::path AppHome::keychain() {
  return root() / "Library/Keychain";
}

unsigned AppHome::generation() {
  std::lock_guard lock(homeMutex);
  return homeGeneration;
}

}  // namespace device
