#pragma once

#include <sys/types.h>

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
// not an object is damaged: it is renamed to the first free name of
// "<file>.damaged", "<file>.damaged.1", "<file>.damaged.2", ... (an earlier
// copy is never replaced) and kept there for inspection, one line on
// standard error (the device's log, logLine) names the copy, and it reads as
// an empty object, so the next write starts the file afresh. An item whose
// value does not have `shape` is set aside alone: it is added to the object
// of items set aside in "<file>.damaged" (or the first later copy that is
// free, or such an object without that key), a line names the copy, and
// the object is read without it, the other items kept. Never throws.
nlohmann::json readStoredObject(const std::filesystem::path& file, const StoredShape& shape = {});

// The name of a damaged file's copy: "<file>.damaged" for the first (copy
// 0), "<file>.damaged.<copy>" for the later ones.
std::filesystem::path damagedFileName(const std::filesystem::path& file, unsigned copy = 0);

// A file read whole by readRegularFile.
struct RegularFileRead {
  bool missing = false;             // there is no such file
  std::optional<std::string> text;  // absent: it was not read, `problem` says why
  std::string problem;              // "a fifo", "larger than N bytes", an error's text
  dev_t device = 0;                 // the name's own entry (a link's, not its target's)
  ino_t inode = 0;
};

// Reads a regular file (a link to one is followed) of at most `maxBytes`
// whole, without blocking: a fifo, a device, a folder or a larger file is
// not read, and no more than `maxBytes` + 1 bytes are ever taken from it,
// however it grows meanwhile.
RegularFileRead readRegularFile(const std::filesystem::path& file, std::size_t maxBytes);

}  // namespace device
