#include "device/foundation/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>

namespace device {

namespace fs = std::filesystem;

namespace {
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string tempSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(rng());
}

// The process id in a temporary name "<file>.tmp<pid>-<n>", or 0.
pid_t temporaryOwner(const std::string& name, const std::string& file) {
  const std::string prefix = file + ".tmp";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::string rest = name.substr(prefix.size());
  const auto dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size()) return 0;
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  if (!digits(std::string_view(rest).substr(0, dash)) ||
      !digits(std::string_view(rest).substr(dash + 1)) || dash > 9)
    return 0;
  return static_cast<pid_t>(std::stol(rest.substr(0, dash)));
}
}  // namespace

bool createPrivateDirectories(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return true;
  if (dir.has_parent_path() && dir.parent_path() != dir &&
      !createPrivateDirectories(dir.parent_path()))
    return false;
  if (::mkdir(dir.c_str(), 0700) != 0) return errno == EEXIST && fs::is_directory(dir, ec);
  // mkdir's mode is narrowed by the umask; the folder gets exactly 0700.
  return ::chmod(dir.c_str(), 0700) == 0;
}

void removeStaleTemporaryFiles(const fs::path& path) {
  std::error_code ec;
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string file = path.filename().string();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t owner = temporaryOwner(it->path().filename().string(), file);
    if (owner <= 0) continue;
    const bool running = owner == ::getpid() || ::kill(owner, 0) == 0 || errno == EPERM;
    if (!running) fs::remove(it->path(), ec);
  }
}

bool writeFileAtomically(const fs::path& path, std::string_view data, fs::perms mode) {
  if (path.has_parent_path()) createPrivateDirectories(path.parent_path());
  const fs::path tmp = path.string() + tempSuffix();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

}  // namespace device
