#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace device {

// Writes `data` to `path` so that readers see either the old or the new file:
// a temporary file beside it, fsync, rename over the target, fsync of the
// folder. The file gets `mode`; missing parent folders are created (0700).
// The temporary file is named "<file>.tmp<pid>-<n>".
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::filesystem::perms mode);

std::optional<std::string> readFile(const std::filesystem::path& path);

// Creates `dir` and its missing parents with mode 0700 whatever the umask;
// folders that exist already are left as they are.
bool createPrivateDirectories(const std::filesystem::path& dir);

// Removes the temporary files that writeFileAtomically leaves beside `path`
// when its process is killed between writing and renaming (they may hold
// old secrets). Files of a process that is still running are kept: it may
// be writing right now.
void removeStaleTemporaryFiles(const std::filesystem::path& path);

// A file that a store rewrites whole on each change (the settings, the
// secure store). The first change, and the first after a failed write, is
// written at once, so that a file that cannot be written is reported to the
// caller. Once a write has succeeded, changes are written by one background
// thread: a change that comes while an earlier one waits is folded into it,
// so a burst of changes costs one write. Each write is atomic
// (writeFileAtomically); pending writes are finished at normal exit and when
// the StoreFile is destroyed, and a store that opens a file first waits for
// the pending writes (flushAll()), so it reads the latest state.
class StoreFile {
 public:
  struct Contents {
    enum Kind { Write, Remove, Skip } kind = Skip;
    std::string text;
  };
  // Reads the store's state when a write is due; called on the writer thread
  // or the caller's, never at the same time as another write of the file.
  // Skip leaves the file as it is.
  using Snapshot = std::function<Contents()>;

  StoreFile(std::filesystem::path path, std::filesystem::perms mode, Snapshot snapshot);
  ~StoreFile();
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  // Asks for the current state to reach the file. False only when it was
  // written at once and the write failed.
  bool changed();
  // Waits for every write asked for so far; false when the last one failed.
  bool flush();

  // Waits for every pending write of every store; also run at exit.
  static void flushAll();

  const std::filesystem::path& path() const { return path_; }

  struct State;  // shared with the background writer

 private:
  std::filesystem::path path_;
  std::shared_ptr<State> state_;
};

}  // namespace device
