#pragma once

#include <filesystem>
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

}  // namespace device
