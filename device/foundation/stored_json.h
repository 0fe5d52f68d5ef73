#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace device {

// Whether the JSON text opens more than `limit` arrays and objects inside
// one another. A scan of the bytes, without recursion, so that a small but
// deeply nested text is turned away before anything builds, copies, prints
// or frees a tree that deep (those walks recurse and overflow the stack).
bool jsonNestedDeeperThan(std::string_view text, std::size_t limit);

// The same for a value already built (walked without recursion).
bool jsonValueNestedDeeperThan(const nlohmann::json& value, std::size_t limit);

// The deepest nesting that JSON kept in the application home may have; the
// system's own files are a few levels deep.
constexpr std::size_t kMaxStoredJSONDepth = 64;

// The largest stored file that is read. The system's own files hold a few
// kilobytes (settings, keychain items with the pending purchases' receipts,
// the stand-ins' configurations); the bound is that of one answer the URL
// loader takes (16 MiB), the most that a value kept from the network can
// be, so no file the system writes comes near it and reading one costs a
// bounded amount of memory and time.
constexpr std::size_t kMaxStoredFileBytes = 16u << 20;

// Parses JSON text kept by the system: the value, or absent when the text is
// not JSON or nests deeper than kMaxStoredJSONDepth (`why`, when given, then
// says which). Never throws.
std::optional<nlohmann::json> parseStoredJSON(std::string_view text, std::string* why = nullptr);

// What the values of a stored object must be.
enum class JSONKind { Text, Integer, Number, Flag, List, Object };

// The types a stored object's values must have: `keys` for the keys named
// (when present), `everyValue` for all of them. An empty shape takes any
// object.
struct StoredShape {
  std::vector<std::pair<std::string, JSONKind>> keys;
  std::optional<JSONKind> everyValue;
};

// Reads a JSON object that the system keeps in the application home. A
// missing file reads as an empty object. Only a regular file (a link to one
// is followed) of at most kMaxStoredFileBytes is read, without blocking. A
// file that is not one, cannot be read, is not JSON, nests too deep or is
// not an object is damaged: it is renamed to "<file>.damaged" (replacing an
// earlier one) and kept there for inspection, one line on standard error
// (the device's log, logLine) says so, and it reads as an empty object, so
// the next write starts the file afresh. An item whose value does not have
// `shape` is set aside alone: it is added to the object in
// "<file>.damaged", a line says so, and the object is read without it, the
// other items kept. Never throws.
nlohmann::json readStoredObject(const std::filesystem::path& file, const StoredShape& shape = {});

// The name a damaged file is kept under.
std::filesystem::path damagedFileName(const std::filesystem::path& file);

}  // namespace device
