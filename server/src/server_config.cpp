/*
 * Turns the server's JSON configuration text into a Config, or into a single error message that
 * names where in the document it went wrong. loadConfig reads a file and hands its text to
 * parseConfig, which parses the JSON without exceptions and then runs readConfig. The read helpers
 * check each section and throw ConfigError at the first problem, which parseConfig catches and
 * returns as the error. Places in messages are built up as the helpers descend, e.g.
 * "games[2].products.us[0].marketProductKey: missing". Once loaded, Config and Game answer lookups
 * by linear scans over the loaded lists.
 */
#include "server_config.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ridor::server {
namespace {

using nlohmann::json;

// Kept private to this file so parseConfig catches only validation failures, whose message is
// ready to return as is.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Works byte by byte on a copy; the cast to unsigned char keeps bytes above 127 from reaching
// toupper as negative values.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// Every validation failure comes through here as "where: what", and the throw ends the whole read
// at the first problem.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw ConfigError(where + ": " + what);
}

// Null only when the key is absent; a key present with a JSON null value still yields a pointer,
// so callers refuse it as the wrong type.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An absent key gives an empty string unless required; a present value of another type fails even
// when optional, so an optional key set to "" reads the same as an absent one.
std::string text(const json& object, const char* key, const std::string& where, bool required,
                 bool nonEmpty = false) {
  const json* value = member(object, key);
  if (!value) {
    if (required) fail(where + "." + key, "missing");
    return {};
  }
  if (!value->is_string()) fail(where + "." + key, "expected a text");
  std::string result = value->get<std::string>();
  if (nonEmpty && result.empty()) fail(where + "." + key, "must not be empty");
  return result;
}

void requireObject(const json& value, const std::string& where) {
  if (!value.is_object()) fail(where, "expected an object");
}

// A whole number from 1 to `max`.
int64_t count(const json& object, const char* key, const std::string& where, int64_t fallback,
              int64_t max, const char* unit) {
  // An absent key returns the fallback unchecked; a present one must be an integer JSON number, so
  // 3.0 or "60" fail. Example: with max 100, the values 0 and 101 fail and 100 passes.
  const json* value = member(object, key);
  if (!value) return fallback;
  // Values above the int64_t range read as negative and are refused with the rest.
  if (!value->is_number_integer() || value->get<int64_t>() <= 0 || value->get<int64_t>() > max) {
    fail(where + "." + key,
         std::string("expected a whole number of ") + unit + " from 1 to " + std::to_string(max));
  }
  return value->get<int64_t>();
}

Game readGame(const json& entry, const std::string& where) {
  requireObject(entry, where);
  Game game;
  // gameKey is the only required field; name and bundleId stay empty when absent.
  game.gameKey = text(entry, "gameKey", where, true, true);
  game.name = text(entry, "name", where, false);
  game.bundleId = text(entry, "bundleId", where, false);

  if (const json* products = member(entry, "products")) {
    requireObject(*products, where + ".products");
    for (const auto& [country, list] : products->items()) {
      std::string at = where + ".products." + country;
      if (!list.is_array()) fail(at, "expected a list");
      // Country keys are upper-cased, so "us" and "US" merge into one list, appended in the order
      // read.
      auto& entries = game.products[upper(country)];
      for (size_t i = 0; i < list.size(); ++i) {
        std::string itemAt = at + "[" + std::to_string(i) + "]";
        requireObject(list[i], itemAt);
        // The key is only checked here; the whole entry object is stored, other fields included.
        text(list[i], "marketProductKey", itemAt, true, true);
        entries.push_back(list[i]);
      }
    }
  }
  if (const json* promotions = member(entry, "promotions")) {
    requireObject(*promotions, where + ".promotions");
    for (const auto& [name, list] : promotions->items()) {
      std::string at = where + ".promotions." + name;
      if (!list.is_array()) fail(at, "expected a list");
      for (size_t i = 0; i < list.size(); ++i)
        requireObject(list[i], at + "[" + std::to_string(i) + "]");
      // Names are lower-cased, and assignment means that of two names differing only in case, the
      // list read last is kept.
      game.promotions[lower(name)] = list;
    }
  }
  if (const json* dashboard = member(entry, "dashboard")) {
    requireObject(*dashboard, where + ".dashboard");
    // Stored as given; without the key, dashboard stays a null json.
    game.dashboard = *dashboard;
  }
  return game;
}

BlockRule readBlockRule(const json& entry, const std::string& where) {
  requireObject(entry, where);
  BlockRule rule;
  rule.gameKey = text(entry, "gameKey", where, false);
  rule.deviceKey = text(entry, "deviceKey", where, false);
  rule.idpKey = text(entry, "idpKey", where, false);
  rule.idpUserID = text(entry, "idpUserID", where, false);
  bool byDevice = !rule.deviceKey.empty();
  bool byIdentity = !rule.idpKey.empty() && !rule.idpUserID.empty();
  // Exactly one way must be given: deviceKey, or idpKey together with idpUserID. Example:
  // deviceKey with both idp fields fails, and so does idpKey alone.
  if (byDevice == byIdentity) {
    fail(where, "give either \"deviceKey\" or both \"idpKey\" and \"idpUserID\"");
  }
  // The block info texts are copied as written; the dates are not parsed here.
  rule.info.description = text(entry, "description", where, false);
  rule.info.startDate = text(entry, "startDate", where, false);
  rule.info.endDate = text(entry, "endDate", where, false);
  return rule;
}

GraphIdentity readGraphIdentity(const json& entry, const std::string& where) {
  requireObject(entry, where);
  GraphIdentity identity;
  identity.accessToken = text(entry, "accessToken", where, true, true);
  // Checked for presence only; the id stays in the profile.
  text(entry, "id", where, true, true);
  identity.profile = entry;
  // The token only selects the identity, so it is removed from the stored profile.
  identity.profile.erase("accessToken");
  return identity;
}

Config readConfig(const json& root) {
  requireObject(root, "configuration");
  Config config;
  const json* games = member(root, "games");
  // A missing, non-list or empty games list fails before anything else is read.
  if (!games || !games->is_array() || games->empty()) fail("games", "expected a non-empty list");
  for (size_t i = 0; i < games->size(); ++i) {
    Game game = readGame((*games)[i], "games[" + std::to_string(i) + "]");
    // Compared only against games already accepted, so the second of two equal keys is the one
    // reported, with its index.
    if (config.findGame(game.gameKey))
      fail("games[" + std::to_string(i) + "]", "duplicate gameKey");
    config.games.push_back(std::move(game));
  }
  // Read after the games, so a games error is reported ahead of a missing receiptKey.
  config.receiptKey = text(root, "receiptKey", "configuration", true, true);
  if (const json* tokens = member(root, "tokens")) {
    requireObject(*tokens, "tokens");
    // Absent tokens or fields keep the Config defaults; a given value must lie between 1 second
    // and kMaxTokenLifetimeSeconds.
    config.accessTokenLifetimeSeconds =
        count(*tokens, "accessLifetimeSeconds", "tokens", config.accessTokenLifetimeSeconds,
              kMaxTokenLifetimeSeconds, "seconds");
    config.refreshTokenLifetimeSeconds =
        count(*tokens, "refreshLifetimeSeconds", "tokens", config.refreshTokenLifetimeSeconds,
              kMaxTokenLifetimeSeconds, "seconds");
  }
  if (const json* storage = member(root, "storage")) {
    requireObject(*storage, "storage");
    config.storage.maxRowsPerTable =
        count(*storage, "maxRowsPerTable", "storage", config.storage.maxRowsPerTable,
              int64_t(1) << 40, "rows");
    // The caps are 2^40 rows and 2^44 bytes.
    config.storage.maxBytes =
        count(*storage, "maxBytes", "storage", config.storage.maxBytes, int64_t(1) << 44, "bytes");
    // Example: maxBytes 4096 passes count but fails here against the 2^20 minimum. The check runs
    // only when a storage section is given.
    if (config.storage.maxBytes < kMinStorageBytes) {
      fail("storage.maxBytes", "expected at least " + std::to_string(kMinStorageBytes) + " bytes");
    }
  }
  if (const json* blocked = member(root, "blockedAccounts")) {
    if (!blocked->is_array()) fail("blockedAccounts", "expected a list");
    for (size_t i = 0; i < blocked->size(); ++i) {
      // Rules keep their file order, which decides the rule findBlockRule returns first.
      config.blockedAccounts.push_back(
          readBlockRule((*blocked)[i], "blockedAccounts[" + std::to_string(i) + "]"));
    }
  }
  if (const json* identities = member(root, "graphIdentities")) {
    if (!identities->is_array()) fail("graphIdentities", "expected a list");
    for (size_t i = 0; i < identities->size(); ++i) {
      config.graphIdentities.push_back(
          readGraphIdentity((*identities)[i], "graphIdentities[" + std::to_string(i) + "]"));
    }
  }
  return config;
}

}  // namespace

// Searches every country's list, so a product listed under any country counts; entries without the
// key are skipped.
bool Game::sellsProduct(std::string_view marketProductKey) const {
  for (const auto& [country, entries] : products) {
    for (const auto& entry : entries) {
      auto key = entry.find("marketProductKey");
      if (key != entry.end() && *key == marketProductKey) return true;
    }
  }
  return false;
}

// Returns the first match; readConfig refuses duplicate keys, so a loaded config has at most one.
const Game* Config::findGame(std::string_view gameKey) const {
  for (const auto& game : games) {
    if (game.gameKey == gameKey) return &game;
  }
  return nullptr;
}

// Rules are tried in order and the first match wins; an empty rule gameKey applies to every game.
// A device rule matches on its non-empty deviceKey, an identity rule on equal idpKey and
// idpUserID, and the non-empty idpKey check keeps rules without one from matching an empty login
// idpKey.
const BlockRule* Config::findBlockRule(std::string_view gameKey, std::string_view deviceKey,
                                       std::string_view idpKey, std::string_view idpUserID) const {
  for (const auto& rule : blockedAccounts) {
    if (!rule.gameKey.empty() && rule.gameKey != gameKey) continue;
    if (!rule.deviceKey.empty() && rule.deviceKey == deviceKey) return &rule;
    if (!rule.idpKey.empty() && rule.idpKey == idpKey && rule.idpUserID == idpUserID) {
      return &rule;
    }
  }
  return nullptr;
}

ConfigResult parseConfig(std::string_view text) {
  // With allow_exceptions false, a syntax error gives a discarded value instead of throwing.
  auto root = json::parse(text, nullptr, false);
  if (root.is_discarded()) return {std::nullopt, "configuration: not valid JSON"};
  try {
    return {readConfig(root), {}};
  } catch (const ConfigError& error) {
    return {std::nullopt, error.what()};
  }
}

ConfigResult loadConfig(const std::string& path) {
  std::ifstream file(path);
  if (!file) return {std::nullopt, "cannot read " + path};
  std::ostringstream text;
  text << file.rdbuf();
  ConfigResult result = parseConfig(text.str());
  // Parse errors get the file path in front; the open failure above already names it.
  if (!result.config) result.error = path + ": " + result.error;
  return result;
}

}  // namespace ridor::server
