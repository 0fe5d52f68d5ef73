#include "device/foundation/stored_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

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

fs::path damagedFileName(const fs::path& file) {
  return fs::path(file.string() + ".damaged");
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

// Why `object` does not have `shape`; absent when it has.
std::optional<std::string> shapeProblem(const nlohmann::json& object, const StoredShape& shape) {
  for (const auto& [key, kind] : shape.keys) {
    auto it = object.find(key);
    if (it != object.end() && !isKind(*it, kind))
      return "\"" + key + "\" is not " + kindInfo(kind).name;
  }
  if (shape.everyValue) {
    for (const auto& [key, value] : object.items())
      if (!isKind(value, *shape.everyValue))
        return "\"" + key + "\" is not " + kindInfo(*shape.everyValue).name;
  }
  return std::nullopt;
}

struct FileRead {
  bool missing = false;
  std::optional<std::string> text;  // absent: the file cannot be read
  std::string problem;
  dev_t device = 0;
  ino_t inode = 0;
};

// Reads the file through one descriptor, so that what is set aside later is
// the file that was read (its device and inode), not one written since.
FileRead readWhole(const fs::path& file) {
  FileRead read;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    read.missing = errno == ENOENT;
    read.problem = std::strerror(errno);
    struct stat st {};
    if (!read.missing && ::lstat(file.c_str(), &st) == 0) {
      read.device = st.st_dev;
      read.inode = st.st_ino;
    }
    return read;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    read.device = st.st_dev;
    read.inode = st.st_ino;
  }
  if (S_ISDIR(st.st_mode)) {
    read.problem = "a folder";
  } else {
    std::string text;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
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
    }
  }
  ::close(fd);
  return read;
}

// Moves the damaged file out of the way, unless another file has taken its
// place since it was read.
std::string setAside(const fs::path& file, const FileRead& read) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return "gone already";
  if (st.st_dev != read.device || st.st_ino != read.inode) return "replaced since";
  const fs::path aside = damagedFileName(file);
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec) {
    // An earlier damaged copy of another kind (a folder for a file) is in
    // the way: the latest one is the one kept.
    fs::remove_all(aside, ec);
    fs::rename(file, aside, ec);
  }
  if (ec) return "could not be set aside: " + ec.message();
  return "kept as " + aside.string();
}

}  // namespace

nlohmann::json readStoredObject(const fs::path& file, const StoredShape& shape) {
  // Readers of one file on several threads find the damage once.
  static std::mutex settingAside;
  std::lock_guard lock(settingAside);
  const FileRead read = readWhole(file);
  if (read.missing) return nlohmann::json::object();
  std::string problem = read.problem;
  if (read.text) {
    if (auto parsed = parseStoredJSON(*read.text, &problem)) {
      if (!parsed->is_object()) {
        problem = "not a JSON object";
      } else if (auto wrong = shapeProblem(*parsed, shape)) {
        problem = *wrong;
      } else {
        return std::move(*parsed);
      }
    }
  }
  const std::string outcome = setAside(file, read);
  const std::string line = "stored file " + file.string() + " is damaged (" + problem + "); " +
                           outcome + "; read as empty\n";
  std::fputs(line.c_str(), stderr);
  return nlohmann::json::object();
}

}  // namespace device
