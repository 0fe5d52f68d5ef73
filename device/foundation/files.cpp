/*
 * Writes whole files so that readers see either the old or the new contents, and schedules the
 * rewrites of store files. A StoreFile shares a State with the single StoreWriter thread. The
 * requested and done tickets live under the writer's mutex, while the State's own mutex allows one
 * perform() of a file at a time. The first change, and any change after a failure, is written on
 * the caller's thread; after a success, changes are queued for the thread, and flush() waits until
 * done reaches requested.
 */
#include "device/foundation/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace device {

namespace fs = std::filesystem;

namespace {
// Loops because write may take only part of the data; an interrupted call is retried, and any
// other error gives false.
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
  // From "a.json.tmp412-77" with file "a.json" this gives 412. Empty or non-digit parts, a missing
  // dash, or a pid of more than nine digits give 0, which also keeps std::stol from throwing.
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
  // A folder that already exists keeps its mode. The recursion creates parents first and stops at
  // the root, whose parent is itself.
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
    // kill with signal 0 only probes. EPERM means the process exists under another user, so its
    // file is kept; errno is read only when kill failed.
    const bool running = owner == ::getpid() || ::kill(owner, 0) == 0 || errno == EPERM;
    if (!running) fs::remove(it->path(), ec);
  }
}

bool writeFileAtomically(const fs::path& path, std::string_view data, fs::perms mode) {
  if (path.has_parent_path()) createPrivateDirectories(path.parent_path());
  const fs::path tmp = path.string() + tempSuffix();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  // fchmod sets the exact mode that the umask narrowed in open. The data is synced before the
  // rename, so a crash never leaves a renamed but partial file.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself last; a failure there is not reported.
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

struct StoreFile::State {
  fs::path path;
  fs::perms mode;
  Snapshot snapshot;
  std::mutex writing;  // one write of the file at a time
  // Guarded by the writer's mutex.
  bool queued = false;
  bool proven = false;  // a write has succeeded and none has failed since
  bool lastOk = true;
  // requested counts changed() tickets, and done is the highest ticket whose write has finished;
  // flush() waits for done to reach requested.
  std::uint64_t requested = 0;
  std::uint64_t done = 0;

  bool perform() {
    std::lock_guard lock(writing);
    // The snapshot is taken when the write runs, so it holds every change made before this point;
    // this is what lets one queued write cover a burst.
    const Contents contents = snapshot();
    switch (contents.kind) {
      case Contents::Write:
        return writeFileAtomically(path, contents.text, mode);
      case Contents::Remove: {
        std::error_code ec;
        fs::remove(path, ec);
        return !ec;
      }
      case Contents::Skip:
        break;
    }
    return true;
  }
};

namespace {

// The one background thread that writes the stores' files.
class StoreWriter {
 public:
  static StoreWriter& shared() {
    // Never destroyed, so stores may still write while statics are torn
    // down; the exit handler finishes what is pending.
    static StoreWriter* writer = [] {
      auto* w = new StoreWriter;
      std::atexit([] { StoreWriter::shared().waitIdle(); });
      return w;
    }();
    return *writer;
  }

  std::mutex mutex;
  std::condition_variable changed;

  // Under `mutex`.
  void enqueue(const std::shared_ptr<StoreFile::State>& state) {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    // Already queued: the waiting write will take a later snapshot, so this change needs nothing
    // more.
    if (state->queued) return;
    state->queued = true;
    queue_.push_back(state);
    changed.notify_all();
  }

  void waitIdle() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return queue_.empty() && !busy_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return !queue_.empty(); });
      auto state = std::move(queue_.front());
      queue_.pop_front();
      state->queued = false;  // a change from now on asks for another write
      // The ticket is read before the snapshot, so marking done up to it never claims a change the
      // write could miss.
      const std::uint64_t target = state->requested;
      busy_ = true;
      lock.unlock();
      const bool ok = state->perform();
      lock.lock();
      busy_ = false;
      // max keeps done from going back when an immediate write has already finished a later
      // ticket.
      state->done = std::max(state->done, target);
      state->lastOk = ok;
      // A failure clears proven, so the next changed() writes at once and reports the result.
      if (!ok) state->proven = false;
      changed.notify_all();
    }
  }

  std::deque<std::shared_ptr<StoreFile::State>> queue_;
  bool busy_ = false;
  std::thread thread_;
};

}  // namespace

StoreFile::StoreFile(fs::path path, fs::perms mode, Snapshot snapshot)
    : path_(std::move(path)), state_(std::make_shared<State>()) {
  state_->path = path_;
  state_->mode = mode;
  state_->snapshot = std::move(snapshot);
}

StoreFile::~StoreFile() {
  flush();
}

// Example: the first change gets ticket 1 and is written here. After it succeeds, changes 2, 3 and
// 4 that come before the thread takes the entry share one queued write, after which done is 4.
bool StoreFile::changed() {
  auto& writer = StoreWriter::shared();
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(writer.mutex);
    ticket = ++state_->requested;
    if (state_->proven) {
      writer.enqueue(state_);
      return true;
    }
  }
  const bool ok = state_->perform();
  std::lock_guard lock(writer.mutex);
  state_->done = std::max(state_->done, ticket);
  state_->lastOk = ok;
  state_->proven = ok;
  writer.changed.notify_all();
  return ok;
}

bool StoreFile::flush() {
  auto& writer = StoreWriter::shared();
  std::unique_lock lock(writer.mutex);
  const std::uint64_t target = state_->requested;
  // lastOk is whichever write finished last, which may cover tickets after target.
  writer.changed.wait(lock, [&] { return state_->done >= target; });
  return state_->lastOk;
}

void StoreFile::flushAll() {
  StoreWriter::shared().waitIdle();
}

}  // namespace device
