// SQLite storage of the platform server: accounts and their identities, sessions (tokens),
// consents, blocks, purchases and the records of what clients report.
//
// One connection, serialised by a mutex: every public operation is safe to call from any thread.
// The database is held exclusively while it is open (no other program can lock it, or reach the
// log's index, which stays in this process's memory). Every statement is parameterised. Tokens
// are stored only as SHA-256 hashes. A failed statement makes the operation return an empty value
// (or false) and is logged with SQLite's reason; it never throws.
//
// Size: the database stays within `StorageLimits::maxBytes` (then writes fail). Each bounded
// table (the reports of clients: remote log, promotion actions, push opens, purchase failures;
// and the consents agreed on a device before it has an account) keeps at most `maxRowsPerTable`
// rows and a sixteenth of that budget, dropping its oldest rows; the report texts stored there
// are cut at kMaxStoredTextBytes. New accounts and identities may take the budget less the shares
// of those tables and an eighth kept for the accounts there are: their sessions, consents and
// purchases go on when no new account fits. Each account keeps its kMaxSessionsPerAccount newest
// sessions and its kMaxOpenPurchasesPerAccount newest purchases not granted yet.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server_config.h"

namespace ridor::server {

struct Account {
  int64_t id = 0;
  std::string userKey;
  std::string gameKey;
};

struct Identity {
  std::string idpKey;
  std::string idpUserID;
  std::string idpEmail;
};

struct Tokens {
  std::string accessToken;
  std::string refreshToken;
};

struct Lifetimes {
  int64_t accessSeconds = 3600;
  int64_t refreshSeconds = 30 * 24 * 3600;
};

struct Consents {
  bool allowNotice = true;
  bool allowNight = false;
};

struct Purchase {
  std::string paymentKey;
  int64_t accountId = 0;
  std::string productKey;
  bool granted = false;
  std::string transactionId;
};

struct LogEntry {
  int64_t id = 0;
  int64_t receivedAt = 0;
  std::string userKey;
  std::string logType;
  std::string logBody;
};

// A request body that a client reported and the server keeps as received.
struct Recorded {
  int64_t id = 0;
  int64_t receivedAt = 0;
  std::string userKey;
  std::string body;
};

// Longest text stored from a report; longer ones are cut there and marked (cutStoredText).
constexpr size_t kMaxStoredTextBytes = 16 * 1024;
// The first kMaxStoredTextBytes of `text` (not cutting a UTF-8 sequence) followed by
// "[cut: N bytes received]"; shorter texts as they are.
std::string cutStoredText(std::string_view text);

// Sessions an account keeps; a new one beyond them replaces the oldest. Every login opens one,
// so this bounds what one device stores by logging in again and again; it is high enough for a
// load test that logs one device in this many times at once and then uses every session.
constexpr int kMaxSessionsPerAccount = 1000;

// Purchases an account keeps open (started, not granted); a new one beyond them drops the oldest
// open one, whose payment key is then unknown. A purchase is started when the player asks to buy
// and granted once paid, so only starts that are never paid for pile up; this bounds what one
// account stores by starting purchases, far above what one player has open at a time.
constexpr int kMaxOpenPurchasesPerAccount = 100;

// An account found or made for an identity. Empty `account` with `noRoom`: the identity is new
// and the budget has no room left for new accounts; without `noRoom`: storage failed.
struct AccountResult {
  std::optional<Account> account;
  bool noRoom = false;
};

// A session renewed with a refresh token. Empty `session` with `failed`: storage failed; without
// `failed`: the refresh token is not valid.
struct RefreshResult {
  std::optional<std::pair<Account, Tokens>> session;
  bool failed = false;
};

// Whether a session ended; kFailed: storage failed.
enum class EndResult { kEnded, kNoSession, kFailed };

enum class LinkResult { kLinked, kAlreadyLinked, kTakenByOther, kNoRoom, kFailed };
enum class GrantResult {
  kGranted,
  kAlreadyGranted,
  kTransactionUsed,
  kPurchaseCompleted,
  kUnknownPaymentKey,  // no such purchase (never started, or dropped as an old open one)
  kFailed
};

class Storage {
 public:
  using Logger = std::function<void(const std::string&)>;

  // Opens (creating when needed) the database at `path` (":memory:" for a private in-memory one)
  // and creates the schema. A new database file is readable by its owner only. Failures of later
  // operations are told to `log`. Empty with `error` set when that fails (also when another
  // program holds a lock on the database beyond the busy time-out).
  static std::unique_ptr<Storage> open(const std::string& path, std::string* error,
                                       const StorageLimits& limits = {}, Logger log = {});
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // Accounts and identities. An identity is (game key, idpKey, idpUserID); a guest's identity is
  // ("1", device key).
  AccountResult findOrCreateAccount(std::string_view gameKey, std::string_view idpKey,
                                    std::string_view idpUserID, std::string_view idpEmail);
  std::optional<Account> accountByIdentity(std::string_view gameKey, std::string_view idpKey,
                                           std::string_view idpUserID);
  std::optional<Account> accountByUserKey(std::string_view userKey);
  LinkResult linkIdentity(const Account& account, std::string_view idpKey,
                          std::string_view idpUserID, std::string_view idpEmail);
  std::optional<std::vector<Identity>> identities(int64_t accountId);
  bool setPushKey(int64_t accountId, std::string_view pushKey);
  // The push token the account's last login sent (empty when none did).
  std::optional<std::string> pushKey(int64_t accountId);

  // Blocks. Blocking also ends every session of the account.
  std::optional<BlockInfo> blockOf(int64_t accountId);
  bool setBlock(int64_t accountId, const BlockInfo& info);
  bool clearBlock(int64_t accountId);

  // Sessions: one access and one refresh token each. A new session beyond the account's
  // kMaxSessionsPerAccount ends its oldest.
  std::optional<Tokens> createSession(int64_t accountId, const Lifetimes& lifetimes);
  std::optional<Account> accountForAccessToken(std::string_view accessToken);
  // Replaces the session's two tokens when the refresh token is valid.
  RefreshResult refreshSession(std::string_view gameKey, std::string_view refreshToken,
                               const Lifetimes& lifetimes);
  // Ends the session of a valid access token.
  EndResult endSession(std::string_view accessToken);
  // Makes the account's access and/or refresh tokens expired. The number of sessions touched,
  // or empty on failure.
  std::optional<int> expireTokens(int64_t accountId, bool access, bool refresh);

  // Consents, per account and per device (for agreements sent before any login). An absent
  // value leaves the stored one unchanged. The devices' consents are a bounded table: a new
  // device beyond its bounds drops the consents of the devices that agreed first.
  std::optional<Consents> accountConsents(int64_t accountId);
  std::optional<Consents> deviceConsents(std::string_view gameKey, std::string_view deviceKey);
  bool updateAccountConsents(int64_t accountId, std::optional<bool> allowNotice,
                             std::optional<bool> allowNight);
  bool updateDeviceConsents(std::string_view gameKey, std::string_view deviceKey,
                            std::optional<bool> allowNotice, std::optional<bool> allowNight);

  // Purchases: a payment key per started purchase, granted at most once. A new purchase beyond
  // the account's kMaxOpenPurchasesPerAccount open ones drops the oldest open one.
  std::optional<std::string> createPurchase(int64_t accountId, std::string_view productKey);
  std::optional<Purchase> purchase(std::string_view paymentKey);
  // Grants the purchase of an existing payment key with a store transaction.
  GrantResult grant(std::string_view paymentKey, std::string_view transactionId);
  std::optional<int> grantCount(int64_t accountId);
  bool recordPurchaseFailure(int64_t accountId, std::string_view body);
  std::optional<std::vector<Recorded>> purchaseFailures();

  // What clients report.
  bool addRemoteLog(std::string_view userKey, std::string_view logType, std::string_view logBody);
  std::optional<std::vector<LogEntry>> remoteLogs(int64_t afterId, int limit);
  bool recordPromotionAction(std::string_view body);
  std::optional<std::vector<Recorded>> promotionActions();
  bool recordPushOpen(std::string_view body);
  std::optional<std::vector<Recorded>> pushOpens();

  // A prepared statement and the row it reads (defined in the source file).
  class Statement;
  using Row = Statement;

 private:
  class Transaction;
  // The tables kept within their bounds by dropping their oldest rows.
  enum BoundedTable {
    kRemoteLogs,
    kPromotionActions,
    kPushOpens,
    kPurchaseFailures,
    kDeviceConsents,
    kBoundedTables
  };
  struct Usage {
    int64_t rows = 0;
    int64_t bytes = 0;
  };

  Storage(sqlite3* db, const StorageLimits& limits, Logger log);
  // Drops the oldest rows of `table` that one more row of `bytes` would put beyond its bounds,
  // then runs `insert` (that row). The caller holds the mutex and a transaction; once that
  // commits, `usage` is the table's.
  bool addBoundedRow(BoundedTable table, int64_t bytes, const std::function<bool()>& insert,
                     Usage& usage);
  // addBoundedRow in a transaction of its own.
  bool addReport(BoundedTable table, int64_t bytes, const std::function<bool()>& insert);
  // Stores a report that is one body (cut to the stored size), with the time it came.
  bool recordBody(BoundedTable table, const char* insertSql, std::string_view body);
  // Whether a new account or identity fits: the database less its bounded tables stays within
  // the budget less their shares and the reserve of the accounts there are.
  bool roomForNewAccounts();
  void logFailure(const char* what);
  sqlite3_stmt* prepare(const char* sql);
  bool exec(const char* sql);
  std::optional<std::vector<Recorded>> recorded(const char* sql);
  std::optional<Account> accountForAccessTokenLocked(std::string_view accessToken);

  std::mutex mutex_;
  sqlite3* db_;
  StorageLimits limits_;
  Logger log_;
  std::array<Usage, kBoundedTables> usage_{};
  std::map<const char*, sqlite3_stmt*> statements_;
  uint64_t sessionsCreated_ = 0;
};

}  // namespace ridor::server
