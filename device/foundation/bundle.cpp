/*
 * Reads localisation strings tables and bundle folders, and holds the process-wide main bundle. A
 * Bundle loads Info.json once at construction and answers information lookups from memory.
 * Resource and strings-table lookups go to disk on every call and are confined lexically to the
 * bundle's folder. localizedString builds candidate .lproj folders from the device profile's
 * preferred languages and reads them through stringsTable.
 */
#include "device/foundation/bundle.h"

#include <memory>
#include <mutex>
#include <vector>

#include "device/foundation/device_profile.h"
#include "device/foundation/files.h"

namespace device {

namespace fs = std::filesystem;

namespace {

// Reads one quoted string starting at text[i] == '"'; advances i past it.
std::optional<std::string> readQuoted(std::string_view text, std::size_t& i) {
  std::string out;
  for (++i; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      ++i;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash at the very end leaves the string unterminated, an error just like a missing
    // closing quote.
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        out += text[i];
        break;  // \" \\ and anything else as itself
    }
  }
  return std::nullopt;
}

// Skips white space and comments; false on an unterminated comment.
bool skipSpace(std::string_view text, std::size_t& i) {
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (text.substr(i, 2) == "//") {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (text.substr(i, 2) == "/*") {
      auto end = text.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 2;
    } else {
      return true;
    }
  }
  return true;
}

std::mutex mainMutex;
std::unique_ptr<Bundle> mainBundle;
// Holds every replaced main bundle until exit, so references returned by main() never dangle. Each
// setMainBundlePath call adds one.
std::vector<std::unique_ptr<Bundle>> retiredBundles;

}  // namespace

std::optional<StringsTable> StringsTable::parse(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  StringsTable table;
  std::size_t i = 0;
  for (;;) {
    if (!skipSpace(text, i)) return std::nullopt;
    // Reaching the end after a complete entry, or at once for empty or comment-only text, yields
    // the table.
    if (i >= text.size()) return table;
    if (text[i] != '"') return std::nullopt;
    auto key = readQuoted(text, i);
    if (!key || !skipSpace(text, i) || i >= text.size() || text[i] != '=') return std::nullopt;
    ++i;
    if (!skipSpace(text, i) || i >= text.size() || text[i] != '"') return std::nullopt;
    auto value = readQuoted(text, i);
    if (!value || !skipSpace(text, i) || i >= text.size() || text[i] != ';') return std::nullopt;
    ++i;
    // A repeated key keeps the value of its last occurrence.
    table.entries_[*key] = *value;
  }
}

std::optional<StringsTable> StringsTable::load(const fs::path& file) {
  auto text = readFile(file);
  if (!text) return std::nullopt;
  return parse(*text);
}

std::optional<std::string> StringsTable::lookup(const std::string& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

Bundle& Bundle::main() {
  std::lock_guard lock(mainMutex);
  // A call before any setMainBundlePath creates an empty-path bundle, which has no information
  // values and no resources.
  if (!mainBundle) mainBundle = std::make_unique<Bundle>(fs::path());
  return *mainBundle;
}

void Bundle::setMainBundlePath(const fs::path& path) {
  std::lock_guard lock(mainMutex);
  // Earlier references stay valid: the old bundle is kept, not destroyed.
  if (mainBundle) retiredBundles.push_back(std::move(mainBundle));
  mainBundle = std::make_unique<Bundle>(path);
}

Bundle::Bundle(fs::path path) : path_(std::move(path)), info_(nlohmann::json::object()) {
  if (path_.empty()) return;
  if (auto text = readFile(path_ / "Info.json")) {
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    // A missing file, or anything other than a JSON object, leaves info_ empty, so identifier()
    // then yields "app".
    if (parsed.is_object()) info_ = std::move(parsed);
  }
}

bool Bundle::exists() const {
  std::error_code ec;
  return !path_.empty() && fs::is_directory(path_, ec);
}

std::optional<nlohmann::json> Bundle::infoValue(const std::string& key) const {
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return *it;
}

void Bundle::overrideInfoValue(const std::string& key, nlohmann::json value) {
  // Changes only the in-memory copy; Info.json on disk stays as it was.
  info_[key] = std::move(value);
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
  auto value = infoValue(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string Bundle::identifier() const {
  return infoString("CFBundleIdentifier").value_or("app");
}

std::optional<fs::path> Bundle::resourcePath(const std::string& relative) const {
  if (!exists() || relative.empty()) return std::nullopt;
  // Resources are looked up inside the bundle only.
  fs::path candidate = (path_ / relative).lexically_normal();
  auto rel = candidate.lexically_relative(path_);
  // An absolute argument replaces path_ under operator/, and the lexical relation is then empty or
  // starts with "..", as it also does for "../x". Both are refused before the existence check.
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  std::error_code ec;
  if (!fs::exists(candidate, ec)) return std::nullopt;
  return candidate;
}

std::optional<StringsTable> Bundle::stringsTable(const std::string& lprojName) const {
  // Restricts the name to a single path component other than "..".
  if (lprojName.empty() || lprojName.find('/') != std::string::npos || lprojName == "..")
    return std::nullopt;
  auto file = resourcePath(lprojName + ".lproj/Localizable.strings");
  if (!file) return std::nullopt;
  return StringsTable::load(*file);
}

std::string Bundle::localizedString(const std::string& key, const std::string& fallback) const {
  // Each preferred language as given, then language-script ("zh-Hans" for
  // "zh-Hans-CN"), then the language alone; "Base" last.
  std::vector<std::string> folders;
  for (const auto& tag : DeviceProfile::current().preferredLanguages) {
    const auto parsed = LanguageTag::parse(tag);
    folders.push_back(tag);
    if (!parsed.script.empty()) folders.push_back(parsed.language + "-" + parsed.script);
    folders.push_back(parsed.language);
  }
  folders.push_back("Base");
  for (const auto& folder : folders) {
    // The first folder whose table loads decides. A missing key there yields fallback without
    // trying later folders, while a folder whose table is absent or does not parse is skipped.
    if (auto table = stringsTable(folder)) return table->lookup(key).value_or(fallback);
  }
  return fallback;
}

}  // namespace device
