// The platform server's configuration: one JSON file (format in server/README.md).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ridor::server {

struct BlockInfo {
  std::string description;
  std::string startDate;
  std::string endDate;
};

struct Game {
  std::string gameKey;
  std::string name;
  // When set, a receipt must name this bundle identifier.
  std::string bundleId;
  // Country code (upper case) -> product entries, each an object with at least
  // "marketProductKey"; answered as configured.
  std::map<std::string, std::vector<nlohmann::json>> products;
  // Promotion request name (lower case) -> list of promotion entries.
  std::map<std::string, nlohmann::json> promotions;
  // The event dashboard entry (an object), or null when none is configured.
  nlohmann::json dashboard;

  bool sellsProduct(std::string_view marketProductKey) const;
};

// An account blocked by configuration, matched at login by its device (game key and device key)
// or by a social identity (idpKey and idpUserID).
struct BlockRule {
  std::string gameKey;
  std::string deviceKey;
  std::string idpKey;
  std::string idpUserID;
  BlockInfo info;
};

// A Graph-style profile answered for a given sign-in token.
struct GraphIdentity {
  std::string accessToken;
  nlohmann::json profile;
};

// How much the server's database may hold.
struct StorageLimits {
  // Rows kept in each table of what clients report (remote log, promotion actions, push opens,
  // purchase failures); the oldest are dropped beyond it.
  int64_t maxRowsPerTable = 100'000;
  // The database's byte budget: writes that would pass it fail. Each table of reports keeps at
  // most a sixteenth of it, dropping its oldest rows.
  int64_t maxBytes = int64_t(1) << 30;
};
// Smallest budget the configuration accepts: the schema and a little of everything fit.
constexpr int64_t kMinStorageBytes = int64_t(1) << 20;

// Longest token lifetime the configuration accepts (ten years): expiry times stay far from the
// limits of the integer that holds them.
constexpr int64_t kMaxTokenLifetimeSeconds = int64_t(10) * 365 * 24 * 3600;

struct Config {
  std::vector<Game> games;
  std::string receiptKey;
  int64_t accessTokenLifetimeSeconds = 3600;
  int64_t refreshTokenLifetimeSeconds = 30 * 24 * 3600;
  StorageLimits storage;
  std::vector<BlockRule> blockedAccounts;
  std::vector<GraphIdentity> graphIdentities;

  const Game* findGame(std::string_view gameKey) const;
  // The block rule that matches a login, if any.
  const BlockRule* findBlockRule(std::string_view gameKey, std::string_view deviceKey,
                                 std::string_view idpKey, std::string_view idpUserID) const;
};

struct ConfigResult {
  std::optional<Config> config;
  std::string error;  // set when config is empty
};

ConfigResult parseConfig(std::string_view text);
ConfigResult loadConfig(const std::string& path);

}  // namespace ridor::server
