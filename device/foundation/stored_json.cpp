#include "device/foundation/stored_json.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "device/foundation/files.h"
#include "device/foundation/log_line.h"

namespace device {

namespace fs = std::filesystem;

bool jsonNestedDeeperThan(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

bool jsonValueNestedDeeperThan(const nlohmann::json& value, std::size_t limit) {
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [next, depth] = pending.back();
    pending.pop_back();
    if (!next->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& inner : *next) pending.emplace_back(&inner, depth + 1);
  }
  return false;
}

std::optional<nlohmann::json> parseStoredJSON(std::string_view text, std::string* why) {
  auto fail = [&](std::string reason) -> std::optional<nlohmann::json> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (jsonNestedDeeperThan(text, kMaxStoredJSONDepth))
    return fail("nested deeper than " + std::to_string(kMaxStoredJSONDepth) + " levels");
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return fail(text.empty() ? "empty" : "not JSON");
  return parsed;
}

fs::path damagedFileName(const fs::path& file, unsigned copy) {
  return fs::path(file.string() + ".damaged" + (copy == 0 ? "" : "." + std::to_string(copy)));
}

namespace {

// Each kind's name in a log line and its test, in the order of JSONKind.
struct KindInfo {
  const char* name;
  bool (nlohmann::json::*is)() const noexcept;
};
constexpr KindInfo kKinds[] = {
    {"a text", &nlohmann::json::is_string},   {"an integer", &nlohmann::json::is_number_integer},
    {"a number", &nlohmann::json::is_number}, {"true or false", &nlohmann::json::is_boolean},
    {"a list", &nlohmann::json::is_array},    {"an object", &nlohmann::json::is_object},
};
static_assert(std::size(kKinds) == static_cast<std::size_t>(JSONKind::Object) + 1);

const KindInfo& kindInfo(JSONKind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

bool isKind(const nlohmann::json& value, JSONKind kind) {
  return (value.*kindInfo(kind).is)();
}

// The keys of `object` whose values do not have the kind `shape` asks for,
// each with why.
std::vector<std::pair<std::string, std::string>> itemsOfTheWrongKind(const nlohmann::json& object,
                                                                     const StoredShape& shape) {
  std::vector<std::pair<std::string, std::string>> wrong;
  for (const auto& [key, value] : object.items()) {
    std::optional<JSONKind> kind = shape.everyValue;
    for (const auto& [named, namedKind] : shape.keys)
      if (named == key && !isKind(value, namedKind)) kind = namedKind;
    if (kind && !isKind(value, *kind))
      wrong.emplace_back(key, "\"" + key + "\" is not " + kindInfo(*kind).name);
  }
  return wrong;
}

// What a file that is not a regular one is, in a log line.
const char* kindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a fifo";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

// Reads the file through one descriptor. Only a regular file of at most
// `maxBytes` is read: the descriptor is opened without blocking (a fifo
// would wait for a writer forever) and what it opened is checked before any
// read (a link to a device such as /dev/zero never ends). The name's own
// entry (its device and inode, a link's and not its target's) is noted
// first, so that what is set aside later is the entry that was read, not one
// written since.
RegularFileRead readRegularFile(const fs::path& file, std::size_t maxBytes) {
  RegularFileRead read;
  struct stat entry {};
  if (::lstat(file.c_str(), &entry) != 0) {
    read.missing = errno == ENOENT;
    read.problem = std::strerror(errno);
    return read;
  }
  read.device = entry.st_dev;
  read.inode = entry.st_ino;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    read.problem = std::strerror(errno);
    return read;
  }
  const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    read.problem = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    read.problem = kindOfFile(st.st_mode);
  } else if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    read.problem = tooLarge;
  } else {
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      // At most one byte past the bound is read: enough to know it grew.
      const std::size_t want = std::min(sizeof buffer, maxBytes + 1 - text.size());
      const ssize_t n = ::read(fd, buffer, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        read.problem = std::strerror(errno);
        break;
      }
      if (n == 0) {
        read.text = std::move(text);
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > maxBytes) {  // it grew while it was read
        read.problem = tooLarge;
        break;
      }
    }
  }
  ::close(fd);
  return read;
}

namespace {

// The most damaged copies of one file that are kept; a file damaged more
// often than that is left in place (and read as empty) rather than any copy
// replaced.
constexpr unsigned kMaxDamagedCopies = 1000;

// Renames `file` to the first free name of damagedFileName(file, n), never
// over an earlier copy: the name it took, or absent with `why`.
std::optional<fs::path> renameToFreeCopy(const fs::path& file, std::string* why) {
  for (unsigned copy = 0; copy < kMaxDamagedCopies; ++copy) {
    const fs::path aside = damagedFileName(file, copy);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return aside;
    if (errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: look first, then rename.
      struct stat st {};
      if (::lstat(aside.c_str(), &st) == 0) continue;
      if (::rename(file.c_str(), aside.c_str()) == 0) return aside;
    }
    if (errno != EEXIST) {
      *why = std::strerror(errno);
      return std::nullopt;
    }
  }
  *why = std::to_string(kMaxDamagedCopies) + " damaged copies are kept already";
  return std::nullopt;
}

// Moves the damaged file out of the way, unless another file has taken its
// place since it was read.
std::string setAside(const fs::path& file, const RegularFileRead& read) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return "gone already";
  if (st.st_dev != read.device || st.st_ino != read.inode) return "replaced since";
  std::string why;
  const auto aside = renameToFreeCopy(file, &why);
  if (!aside) return "could not be set aside: " + why;
  return "kept as " + aside->string();
}

// Where items set aside from `file` go, with what is kept there already: the
// first copy that is absent, or an object of items set aside earlier that
// holds none of `keys` (so nothing kept is replaced).
std::optional<std::pair<fs::path, nlohmann::json>> copyForItems(
    const fs::path& file, const std::vector<std::pair<std::string, std::string>>& keys) {
  for (unsigned copy = 0; copy < kMaxDamagedCopies; ++copy) {
    const fs::path aside = damagedFileName(file, copy);
    const RegularFileRead earlier = readRegularFile(aside, kMaxStoredFileBytes);
    if (earlier.missing) return std::pair{aside, nlohmann::json::object()};
    if (!earlier.text) continue;
    auto parsed = parseStoredJSON(*earlier.text);
    if (!parsed || !parsed->is_object()) continue;
    bool clash = false;
    for (const auto& [key, problem] : keys) clash = clash || parsed->contains(key);
    if (!clash) return std::pair{aside, std::move(*parsed)};
  }
  return std::nullopt;
}

// Moves the items of `object` that fail `shape` into a damaged copy, an
// object of the items set aside (added to the one there, see copyForItems),
// so that the next write of the file, which holds only the sound items, loses
// none of them.
void setAsideItems(const fs::path& file, nlohmann::json& object, const StoredShape& shape) {
  const auto wrong = itemsOfTheWrongKind(object, shape);
  if (wrong.empty()) return;
  std::string why;
  for (const auto& [key, problem] : wrong) why += (why.empty() ? "" : ", ") + problem;
  std::string outcome;
  if (auto copy = copyForItems(file, wrong)) {
    auto& [aside, kept] = *copy;
    for (const auto& [key, problem] : wrong) kept[key] = object[key];
    try {
      outcome = writeFileAtomically(
                    aside, kept.dump(2, ' ', false, nlohmann::json::error_handler_t::replace),
                    fs::perms::owner_read | fs::perms::owner_write)
                    ? "kept in " + aside.string()
                    : "could not be kept in " + aside.string();
    } catch (const nlohmann::json::exception& e) {
      outcome = std::string("could not be kept: ") + e.what();
    }
  } else {
    outcome = "could not be kept: " + std::to_string(kMaxDamagedCopies) +
              " damaged copies are kept already";
  }
  for (const auto& [key, problem] : wrong) object.erase(key);
  logLine("stored file " + file.string() + " has items of the wrong type (" + why + "); " +
          outcome + "; the other items are kept");
}

}  // namespace

nlohmann::json readStoredObject(const fs::path& file, const StoredShape& shape) {
  // Readers of one file on several threads find the damage once.
  static std::mutex settingAside;
  std::lock_guard lock(settingAside);
  const RegularFileRead read = readRegularFile(file, kMaxStoredFileBytes);
  if (read.missing) return nlohmann::json::object();
  std::string problem = read.problem;
  if (read.text) {
    if (auto parsed = parseStoredJSON(*read.text, &problem)) {
      if (parsed->is_object()) {
        setAsideItems(file, *parsed, shape);
        return std::move(*parsed);
      }
      problem = "not a JSON object";
    }
  }
  const std::string outcome = setAside(file, read);
  logLine("stored file " + file.string() + " is damaged (" + problem + "); " + outcome +
          "; read as empty");
  return nlohmann::json::object();
}

}  // namespace device
