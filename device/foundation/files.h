#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace device {

// Writes `data` to `path` so that readers see either the old or the new file:
// a temporary file beside it, fsync, rename over the target, fsync of the
// folder. The file gets `mode`; missing parent folders are created.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::filesystem::perms mode);

std::optional<std::string> readFile(const std::filesystem::path& path);

}  // namespace device
