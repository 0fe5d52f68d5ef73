#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace device {

// A strings table ("KEY" = "value"; with /* */ and // comments), the format
// of the localisation files (Localizable.strings) in a bundle.
class StringsTable {
 public:
  static std::optional<StringsTable> parse(std::string_view text);
  static std::optional<StringsTable> load(const std::filesystem::path& file);

  std::optional<std::string> lookup(const std::string& key) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, std::string> entries_;
};

// A bundle: a folder of resources with an information file "Info.json"
// (the application's Info.plist keys, as a JSON object) and localisation
// folders "<language>.lproj" holding the default strings table
// "Localizable.strings".
class Bundle {
 public:
  // The application's own bundle. Programs set its folder at start; until
  // then it is an empty bundle that has no resources.
  static Bundle& main();
  static void setMainBundlePath(const std::filesystem::path& path);

  explicit Bundle(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  bool exists() const;

  std::optional<nlohmann::json> infoValue(const std::string& key) const;
  // Replaces an information value for this run, as a launch argument would
  // (programs point the bundle at another server this way).
  void overrideInfoValue(const std::string& key, nlohmann::json value);
  std::optional<std::string> infoString(const std::string& key) const;
  // "CFBundleIdentifier", or "app" when the bundle has none.
  std::string identifier() const;

  // The path of a resource inside the bundle when it exists.
  std::optional<std::filesystem::path> resourcePath(const std::string& relative) const;
  // The default strings table of the localisation folder `<name>.lproj`.
  std::optional<StringsTable> stringsTable(const std::string& lprojName) const;
  // The key's translation for the device's preferred languages (the first
  // localisation folder that exists: full tag, language code, "Base"),
  // else `fallback`.
  std::string localizedString(const std::string& key, const std::string& fallback) const;

 private:
  std::filesystem::path path_;
  nlohmann::json info_;
};

}  // namespace device
