/*
 * Keeps the server's accounts, sign-in identities, sessions, blocks, consents, purchases and
 * received reports in one SQLite database opened by open(). Each public method takes mutex_ and
 * runs its SQL through Statement, which reuses prepared statements cached by the address of their
 * text. Writes that span several statements run inside a Transaction. Five report-like tables are
 * bounded by row count and a byte share of the budget. Their usage is counted at open, kept in
 * usage_, and stored only after a commit, so a rolled-back insert leaves the counts matching the
 * rows. New accounts and links are refused once roomForNewAccounts finds the pages used beyond the
 * reserved shares.
 */
#include "server_storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "server_util.h"

namespace ridor::server {
namespace {

// Run as one script by sqlite3_exec at every open, so IF NOT EXISTS makes it a no-op on an
// existing database. The partial index purchases_open covers only open purchases, which is exactly
// what createPurchase's trim searches.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY,
  user_key TEXT NOT NULL UNIQUE,
  game_key TEXT NOT NULL,
  push_key TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS identities (
  game_key TEXT NOT NULL,
  idp_key TEXT NOT NULL,
  idp_user_id TEXT NOT NULL,
  idp_email TEXT NOT NULL DEFAULT '',
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  linked_at INTEGER NOT NULL,
  PRIMARY KEY (game_key, idp_key, idp_user_id)
);
CREATE INDEX IF NOT EXISTS identities_account ON identities(account_id);
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  access_hash TEXT NOT NULL UNIQUE,
  access_expires INTEGER NOT NULL,
  refresh_hash TEXT NOT NULL UNIQUE,
  refresh_expires INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_account ON sessions(account_id);
CREATE INDEX IF NOT EXISTS sessions_refresh_expires ON sessions(refresh_expires);
CREATE TABLE IF NOT EXISTS blocks (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id),
  description TEXT NOT NULL,
  start_date TEXT NOT NULL,
  end_date TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS account_consents (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id),
  allow_notice INTEGER NOT NULL,
  allow_night INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS device_consents (
  game_key TEXT NOT NULL,
  device_key TEXT NOT NULL,
  allow_notice INTEGER NOT NULL,
  allow_night INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (game_key, device_key)
);
CREATE TABLE IF NOT EXISTS purchases (
  payment_key TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  product_key TEXT NOT NULL,
  transaction_id TEXT UNIQUE,
  created_at INTEGER NOT NULL,
  granted_at INTEGER
);
CREATE INDEX IF NOT EXISTS purchases_open ON purchases(account_id) WHERE transaction_id IS NULL;
CREATE TABLE IF NOT EXISTS purchase_failures (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  body TEXT NOT NULL,
  received_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS remote_logs (
  id INTEGER PRIMARY KEY,
  user_key TEXT NOT NULL,
  log_type TEXT NOT NULL,
  log_body TEXT NOT NULL,
  received_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS promotion_actions (
  id INTEGER PRIMARY KEY,
  body TEXT NOT NULL,
  received_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS push_opens (
  id INTEGER PRIMARY KEY,
  body TEXT NOT NULL,
  received_at INTEGER NOT NULL
);
)sql";

// Sessions whose both tokens have expired are deleted every this many new sessions.
constexpr uint64_t kSweepEvery = 256;

}  // namespace

// A cached prepared statement, bound in order and reset when it goes out of scope.
class Storage::Statement {
 public:
  // stmt_ is null when preparing failed; every member then returns at once, and step() reports
  // SQLITE_ERROR, so callers see an ordinary failure.
  Statement(Storage& storage, const char* sql) : storage_(storage), stmt_(storage.prepare(sql)) {}
  // Resetting and clearing bindings on scope exit leaves the cached statement ready for its next
  // user. It also ends a read early, as one() does after its first row, so the statement releases
  // the table.
  ~Statement() {
    if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // index_ counts positions, so bind() calls must come in the order of the parameters. With
  // numbered parameters such as ?1 and ?2, the calls follow the numbers, and a repeated ?1 is
  // bound once. SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the
  // call.
  Statement& bind(std::string_view value) {
    if (stmt_ && sqlite3_bind_text(stmt_, ++index_, value.data(), int(value.size()),
                                   SQLITE_TRANSIENT) != SQLITE_OK) {
      failed_ = true;
    }
    return *this;
  }
  Statement& bind(int64_t value) {
    if (stmt_ && sqlite3_bind_int64(stmt_, ++index_, value) != SQLITE_OK) failed_ = true;
    return *this;
  }
  // An empty optional binds NULL, which the consent upserts turn into "keep the stored value" or
  // the default through COALESCE.
  Statement& bind(std::optional<bool> value) {
    if (!stmt_) return *this;
    int rc = value ? sqlite3_bind_int(stmt_, ++index_, *value ? 1 : 0)
                   : sqlite3_bind_null(stmt_, ++index_);
    if (rc != SQLITE_OK) failed_ = true;
    return *this;
  }

  // SQLITE_ROW, SQLITE_DONE, or an error code (logged).
  int step() {
    // A failed bind marks the statement, so it is never run with a parameter missing or left from
    // an earlier use.
    if (!stmt_ || failed_) return SQLITE_ERROR;
    int rc = sqlite3_step(stmt_);
    // SQLITE_ROW and SQLITE_DONE are the two normal results; anything else is logged here, so
    // callers only map the code to their own results.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) storage_.logFailure("a statement failed");
    return rc;
  }
  // true only for a statement that finished. A query that still has a row returns SQLITE_ROW and
  // thus counts as false.
  bool run() { return step() == SQLITE_DONE; }

  // The first row as `read` makes it of the statement; empty when there is none or on failure.
  template <typename Read>
  auto one(Read read) -> std::optional<decltype(read(*this))> {
    // Only the first row is read; the destructor's reset abandons the rest.
    if (step() != SQLITE_ROW) return std::nullopt;
    return read(*this);
  }
  // Every row as `read` makes it of the statement; empty on failure.
  template <typename Read>
  auto each(Read read) -> std::optional<std::vector<decltype(read(*this))>> {
    // A failure midway discards the rows read so far, so a caller never mistakes a partial list
    // for the whole one.
    std::vector<decltype(read(*this))> rows;
    int rc;
    while ((rc = step()) == SQLITE_ROW) rows.push_back(read(*this));
    if (rc != SQLITE_DONE) return std::nullopt;
    return rows;
  }

  int64_t integer(int column) { return sqlite3_column_int64(stmt_, column); }
  // A NULL column gives a null pointer and thus an empty string. purchase() relies on this for an
  // open purchase's transaction_id. The length comes from sqlite3_column_bytes, so embedded zero
  // bytes are kept.
  std::string text(int column) {
    const unsigned char* value = sqlite3_column_text(stmt_, column);
    return value ? std::string(reinterpret_cast<const char*>(value),
                               size_t(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
  }

 private:
  Storage& storage_;
  sqlite3_stmt* stmt_;
  // The position of the last bound parameter; SQLite numbers parameters from 1, so the
  // pre-increment binds the first at 1.
  int index_ = 0;
  bool failed_ = false;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed. Failures are logged.
class Storage::Transaction {
 public:
  // IMMEDIATE takes the write lock at BEGIN, so a transaction that first reads and then writes
  // cannot fail midway for want of the lock; the busy time-out applies while waiting.
  explicit Transaction(Storage& storage) : storage_(storage) {
    ok_ = storage_.exec("BEGIN IMMEDIATE");
    if (!ok_) storage_.logFailure("cannot begin a transaction");
  }
  // A transaction that began but was never committed is rolled back, so every early return inside
  // a method undoes what it wrote. A failed COMMIT leaves done_ false and is rolled back too.
  ~Transaction() {
    if (ok_ && !done_) storage_.exec("ROLLBACK");
  }
  bool ok() const { return ok_; }
  bool commit() {
    // done_ is set only by a successful COMMIT; calling commit() without ok() is the caller's
    // concern, and every caller checks ok() first.
    done_ = storage_.exec("COMMIT");
    if (!done_) storage_.logFailure("cannot commit");
    return done_;
  }

 private:
  Storage& storage_;
  bool ok_ = false;
  bool done_ = false;
};

namespace {

// The tables kept within their bounds, in the order of Storage::BoundedTable. A row counts the
// bytes of its texts and 64 for itself; the keys of the devices' consents count twice, as they
// are stored twice (in the row and in the index of the primary key). Rows are dropped in the
// order of their rowid: the order in which they were first stored.
struct BoundedTableShape {
  const char* name;
  const char* rowBytes;  // SQL: what one row counts
};

// CAST AS BLOB makes length() count bytes rather than characters, so the SQL measure matches
// rowBytes(). Example: a push_opens row whose body is 100 bytes counts 64 + 100 = 164.
constexpr BoundedTableShape kBoundedTableShapes[] = {
    {"remote_logs",
     "64 + length(CAST(user_key AS BLOB)) + length(CAST(log_type AS BLOB)) + "
     "length(CAST(log_body AS BLOB))"},
    {"promotion_actions", "64 + length(CAST(body AS BLOB))"},
    {"push_opens", "64 + length(CAST(body AS BLOB))"},
    {"purchase_failures", "64 + length(CAST(body AS BLOB))"},
    {"device_consents",
     "64 + 2 * (length(CAST(game_key AS BLOB)) + length(CAST(device_key AS BLOB)))"},
};

struct BoundedTableSql {
  std::string usage;   // rows and bytes of the whole table
  std::string oldest;  // rowid and bytes of each row, oldest first
  std::string trim;    // drops the rows up to a rowid
};

// Made once: prepared statements are kept by the address of their text.
const BoundedTableSql& boundedTableSql(size_t table) {
  // Built once, on first use, in a function-local static, so the strings and thus their c_str()
  // addresses stay fixed for the life of the program. Statement's cache keys on those addresses,
  // so each text is prepared only once.
  static const auto all = [] {
    std::vector<BoundedTableSql> made;
    auto text = [](std::initializer_list<const char*> parts) {
      std::string joined;
      for (const char* part : parts) joined += part;
      return joined;
    };
    for (const auto& t : kBoundedTableShapes) {
      // COALESCE turns the SUM of an empty table, which is NULL, into 0. Example for push_opens:
      // "SELECT COUNT(*), COALESCE(SUM(64 + length(CAST(body AS BLOB))), 0) FROM push_opens".
      made.push_back({text({"SELECT COUNT(*), COALESCE(SUM(", t.rowBytes, "), 0) FROM ", t.name}),
                      text({"SELECT rowid, ", t.rowBytes, " FROM ", t.name, " ORDER BY rowid"}),
                      text({"DELETE FROM ", t.name, " WHERE rowid <= ?"})});
    }
    return made;
  }();
  return all[table];
}

// SQLite pages of new databases.
constexpr int64_t kPageBytes = 4096;

// Each bounded table may hold this fraction of the database's budget, so that what is sent
// without a token never takes the room that accounts and sessions need.
constexpr int64_t kBoundedTableShareOfBudget = 16;

// This fraction of the budget is kept for the accounts there are: when no new account fits, their
// players still log in, renew their tokens, agree and buy.
constexpr int64_t kAccountReserveShareOfBudget = 8;

// What a new row of a bounded table counts (as the table's `oldest` statement measures it).
int64_t rowBytes(std::initializer_list<std::string_view> texts, int64_t timesStored = 1) {
  int64_t bytes = 0;
  for (std::string_view text : texts) bytes += int64_t(text.size());
  // timesStored multiplies only the texts, not the 64 a row counts. Example: game key "g1" and a
  // 10-byte device key stored twice count 64 + 2 * 12 = 88, the same as the device_consents
  // formula.
  return 64 + timesStored * bytes;
}

Account readAccount(Storage::Row& row) {
  return {row.integer(0), row.text(1), row.text(2)};
}

Consents readConsents(Storage::Row& row) {
  return {row.integer(0) != 0, row.integer(1) != 0};
}

}  // namespace

std::string cutStoredText(std::string_view text) {
  if (text.size() <= kMaxStoredTextBytes) return std::string(text);
  // Only text longer than kMaxStoredTextBytes reaches this; so text[keep] is still inside the
  // string.
  size_t keep = kMaxStoredTextBytes;
  // Not in the middle of a UTF-8 sequence: continuation bytes are 10xxxxxx.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  // The suffix records the size received, so the stored text may end up somewhat longer than
  // kMaxStoredTextBytes. When the cut point lands in a multi-byte character, keep steps back to
  // its lead byte, and that whole character is left out.
  return std::string(text.substr(0, keep)) + "[cut: " + std::to_string(text.size()) +
         " bytes received]";
}

std::unique_ptr<Storage> Storage::open(const std::string& path, std::string* error,
                                       const StorageLimits& limits, Logger log) {
  std::string ignored;
  // Lets callers pass null when they do not want the message, without a null check before each
  // assignment.
  if (!error) error = &ignored;
  // The database holds account data: a new file is made private before SQLite opens it (its
  // journal files take the same mode).
  if (path != ":memory:" && !path.empty() && path.rfind("file:", 0) != 0) {
    // O_EXCL creates the file only when it does not exist, so an existing database keeps its mode
    // and contents. EEXIST is the expected result for it. ":memory:", the empty path, and "file:"
    // URIs are left to SQLite because they name no plain file.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
    } else if (errno != EEXIST) {
      *error = "cannot create database " + path + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  sqlite3* db = nullptr;
  // NOMUTEX leaves the connection without SQLite's own per-connection mutex. Access is serialized
  // by mutex_ in the public methods instead.
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    *error = "cannot open database " + path + ": " + sqlite3_errstr(rc);
    // sqlite3_open_v2 may return a handle even when it fails, and that handle must still be
    // closed; closing a null handle is harmless.
    sqlite3_close(db);
    return nullptr;
  }
  // From here the Storage owns db, so each later early return closes it through the destructor.
  std::unique_ptr<Storage> storage(new Storage(db, limits, std::move(log)));
  // Waits up to five seconds for a lock another connection holds. For the first statement this
  // bounds how long opening waits for a database in use elsewhere.
  sqlite3_busy_timeout(db, 5000);
  // The server holds its database exclusively while it runs. In WAL mode SQLite otherwise shares
  // its index of the log with other programs through a "-shm" file that it maps into memory: a
  // program that truncates that file (or holds a write lock) would stop or kill the server (a
  // bus error is not an error SQLite can return). Taken before WAL mode begins, the exclusive
  // lock keeps that index in the server's own memory, and no other program can open the
  // database meanwhile. The first statement takes the lock: when another program holds one,
  // opening fails after the busy time-out.
  //
  // The budget is SQLite's largest page count; after a checkpoint the log is cut back to 4 MiB.
  // The empty exclusive transaction takes the lock even when the schema was there already.
  const std::string budget =
      "PRAGMA max_page_count = " + std::to_string(limits.maxBytes / kPageBytes);
  // The order matters: EXCLUSIVE locking comes before WAL, as explained above. page_size only
  // takes effect on a new, empty database, so it precedes the schema. The budget is set before any
  // table is created. Example: maxBytes of 64 MiB gives max_page_count = 16384.
  const char* setup[] = {"PRAGMA locking_mode=EXCLUSIVE",
                         "PRAGMA page_size=4096",
                         "PRAGMA journal_mode=WAL",
                         "PRAGMA synchronous=NORMAL",
                         "PRAGMA foreign_keys=ON",
                         "PRAGMA journal_size_limit=4194304",
                         budget.c_str(),
                         kSchema,
                         "BEGIN EXCLUSIVE; COMMIT"};
  for (const char* sql : setup) {
    if (!storage->exec(sql)) {
      *error = "cannot prepare database " + path + ": " + sqlite3_errmsg(db);
      return nullptr;
    }
  }
  // Ties the shape table to the count of Storage::BoundedTable entries, so adding a table to one
  // and not the other fails to compile.
  static_assert(std::size(kBoundedTableShapes) == kBoundedTables);
  for (size_t table = 0; table < kBoundedTables; ++table) {
    Statement usage(*storage, boundedTableSql(table).usage.c_str());
    auto counted = usage.one([](Row& row) { return Usage{row.integer(0), row.integer(1)}; });
    if (!counted) {
      *error = "cannot read database " + path + ": " + sqlite3_errmsg(db);
      return nullptr;
    }
    // The counts are taken once here. From then on only addBoundedRow's callers change them, after
    // their transaction commits.
    storage->usage_[table] = *counted;
  }
  return storage;
}

Storage::Storage(sqlite3* db, const StorageLimits& limits, Logger log)
    : db_(db), limits_(limits), log_(std::move(log)) {}

void Storage::logFailure(const char* what) {
  if (log_) log_(std::string("storage: ") + what + ": " + escapeForLog(sqlite3_errmsg(db_)));
}

bool Storage::addBoundedRow(BoundedTable table, int64_t bytes, const std::function<bool()>& insert,
                            Usage& usage) {
  // Works on a copy, so the stored counts change only when the caller commits and assigns the copy
  // back; a failed insert or commit leaves usage_ as it was.
  usage = usage_[table];
  usage.rows += 1;
  usage.bytes += bytes;
  // Each bounded table may take 1/16 of the budget. Example: with 64 MiB it may hold 4 MiB of
  // counted bytes, and at most maxRowsPerTable rows.
  const int64_t maxBytes = limits_.maxBytes / kBoundedTableShareOfBudget;
  auto within = [&] { return usage.rows <= limits_.maxRowsPerTable && usage.bytes <= maxBytes; };
  if (!within()) {
    // The oldest rows go first, so that their room serves the new one even when the database is
    // full; the rowid makes this a range delete.
    int64_t lastId = 0;
    {
      // Walks the rows oldest first and subtracts each until the new row fits, remembering the
      // last rowid walked. If the table runs out of rows before that, the insert still proceeds
      // with what was freed.
      Statement oldest(*this, boundedTableSql(table).oldest.c_str());
      while (!within() && oldest.step() == SQLITE_ROW) {
        lastId = oldest.integer(0);
        usage.rows -= 1;
        usage.bytes -= oldest.integer(1);
      }
    }
    // Opened after the reading statement's block has ended, so that scan is reset before its rows
    // are deleted. lastId stays 0 when no row was walked, and then no delete runs.
    Statement trim(*this, boundedTableSql(table).trim.c_str());
    if (lastId > 0 && !trim.bind(lastId).run()) return false;
  }
  // The insert runs inside the caller's transaction, so a failure here rolls back the trim as
  // well.
  return insert();
}

bool Storage::addReport(BoundedTable table, int64_t bytes, const std::function<bool()>& insert) {
  std::lock_guard lock(mutex_);
  // The trim, the insert and the commit form one transaction, so old reports are dropped only if
  // the new one is stored.
  Transaction transaction(*this);
  if (!transaction.ok()) return false;
  Usage usage;
  if (!addBoundedRow(table, bytes, insert, usage) || !transaction.commit()) return false;
  // Stored only after a successful commit, so the count in memory never includes a row that was
  // rolled back.
  usage_[table] = usage;
  return true;
}

bool Storage::roomForNewAccounts() {
  Statement pages(*this, "PRAGMA page_count");
  Statement freePages(*this, "PRAGMA freelist_count");
  auto count = [](Row& row) { return row.integer(0); };
  const auto total = pages.one(count), unused = freePages.one(count);
  if (!total || !unused) return false;
  int64_t bounded = 0;
  // The bounded tables' own counts are subtracted below, so reports never use up the room that
  // accounts need.
  for (const Usage& usage : usage_) bounded += usage.bytes;
  // The bounded tables' rows are counted as they count against their shares, not measured in
  // pages; the difference (page slack against the 64 bytes a row counts) moves this mark a
  // little, within what the reserve absorbs. While those tables fill up, a refused new account
  // may thus fit again a little later.
  const int64_t accountsBytes = (*total - *unused) * kPageBytes - bounded;
  const int64_t share = limits_.maxBytes / kBoundedTableShareOfBudget;
  // Example with maxBytes of 64 MiB: each of the 5 shares is 4 MiB, totalling 20 MiB, and the
  // reserve is 8 MiB. Accounts may then grow to 36 MiB before a new one is refused.
  const int64_t accountsBudget = limits_.maxBytes - int64_t(kBoundedTables) * share -
                                 limits_.maxBytes / kAccountReserveShareOfBudget;
  // Strictly below the mark, so a database that sits exactly at the mark refuses new accounts.
  return accountsBytes < accountsBudget;
}

Storage::~Storage() {
  // Every cached statement has to be finalized first, or sqlite3_close would fail on a connection
  // that still has statements open.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

bool Storage::exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3_stmt* Storage::prepare(const char* sql) {
  // Keyed by the pointer, not the text: the same SQL at another address is prepared and cached
  // again. Callers therefore pass literals or the fixed strings from boundedTableSql.
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  // PERSISTENT tells SQLite the statement is kept and reused for a long time, which suits this
  // cache.
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    logFailure("cannot prepare a statement");
    sqlite3_finalize(stmt);
    return nullptr;
  }
  // Only successful preparations are cached, so a failed one is retried the next time that text is
  // used.
  statements_.emplace(sql, stmt);
  return stmt;
}

AccountResult Storage::findOrCreateAccount(std::string_view gameKey, std::string_view idpKey,
                                           std::string_view idpUserID, std::string_view idpEmail) {
  std::lock_guard lock(mutex_);
  Transaction transaction(*this);
  if (!transaction.ok()) return {};
  Account account;
  {
    // The identity is matched within the game, so the same provider user in another game leads to
    // another account.
    Statement find(*this,
                   "SELECT a.id, a.user_key, a.game_key FROM identities i "
                   "JOIN accounts a ON a.id = i.account_id "
                   "WHERE i.game_key = ? AND i.idp_key = ? AND i.idp_user_id = ?");
    find.bind(gameKey).bind(idpKey).bind(idpUserID);
    int rc = find.step();
    if (rc == SQLITE_ROW) {
      account = {find.integer(0), find.text(1), find.text(2)};
    } else if (rc != SQLITE_DONE) {
      return {};
    }
  }
  if (account.id != 0) {
    // An empty email never overwrites the one stored, so a sign-in that brings no email keeps the
    // earlier one.
    if (!idpEmail.empty()) {
      Statement update(*this,
                       "UPDATE identities SET idp_email = ? "
                       "WHERE game_key = ? AND idp_key = ? AND idp_user_id = ?");
      if (!update.bind(idpEmail).bind(gameKey).bind(idpKey).bind(idpUserID).run()) return {};
    }
  } else {
    // Checked only for a new account; players who already have one sign in even when the database
    // is near its budget. This failure returns the second field set, unlike the others, which
    // return {}.
    if (!roomForNewAccounts()) return {std::nullopt, true};
    std::string userKey = randomHex(10);
    // An empty key is treated as the random source failing, and no account is made.
    if (userKey.empty()) return {};
    Statement insert(*this,
                     "INSERT INTO accounts (user_key, game_key, created_at) VALUES (?, ?, ?)");
    if (!insert.bind(userKey).bind(gameKey).bind(nowSeconds()).run()) return {};
    // Read under mutex_, inside the same transaction as the insert, so the rowid is the account's
    // own.
    account = {sqlite3_last_insert_rowid(db_), userKey, std::string(gameKey)};
    Statement identity(*this,
                       "INSERT INTO identities (game_key, idp_key, idp_user_id, idp_email, "
                       "account_id, linked_at) VALUES (?, ?, ?, ?, ?, ?)");
    // Inserted in the same transaction as the account, so a failure here rolls the new account
    // back too; no account is ever left without an identity.
    if (!identity.bind(gameKey)
             .bind(idpKey)
             .bind(idpUserID)
             .bind(idpEmail)
             .bind(account.id)
             .bind(nowSeconds())
             .run()) {
      return {};
    }
  }
  if (!transaction.commit()) return {};
  return {account};
}

std::optional<Account> Storage::accountByIdentity(std::string_view gameKey, std::string_view idpKey,
                                                  std::string_view idpUserID) {
  std::lock_guard lock(mutex_);
  Statement find(*this,
                 "SELECT a.id, a.user_key, a.game_key FROM identities i "
                 "JOIN accounts a ON a.id = i.account_id "
                 "WHERE i.game_key = ? AND i.idp_key = ? AND i.idp_user_id = ?");
  find.bind(gameKey).bind(idpKey).bind(idpUserID);
  return find.one(readAccount);
}

std::optional<Account> Storage::accountByUserKey(std::string_view userKey) {
  std::lock_guard lock(mutex_);
  Statement find(*this, "SELECT id, user_key, game_key FROM accounts WHERE user_key = ?");
  find.bind(userKey);
  return find.one(readAccount);
}

LinkResult Storage::linkIdentity(const Account& account, std::string_view idpKey,
                                 std::string_view idpUserID, std::string_view idpEmail) {
  std::lock_guard lock(mutex_);
  Transaction transaction(*this);
  if (!transaction.ok()) return LinkResult::kFailed;
  int64_t owner = 0;
  {
    Statement find(*this,
                   "SELECT account_id FROM identities "
                   "WHERE game_key = ? AND idp_key = ? AND idp_user_id = ?");
    // The identity is looked up in the account's own game; owner stays 0 when no one holds it,
    // since the rowids SQLite assigns are positive.
    find.bind(account.gameKey).bind(idpKey).bind(idpUserID);
    int rc = find.step();
    if (rc == SQLITE_ROW) {
      owner = find.integer(0);
    } else if (rc != SQLITE_DONE) {
      return LinkResult::kFailed;
    }
  }
  if (owner != 0 && owner != account.id) return LinkResult::kTakenByOther;
  // Linking again an identity the account already has succeeds as kAlreadyLinked, refreshing only
  // a non-empty email.
  if (owner == account.id) {
    if (!idpEmail.empty()) {
      Statement update(*this,
                       "UPDATE identities SET idp_email = ? "
                       "WHERE game_key = ? AND idp_key = ? AND idp_user_id = ?");
      if (!update.bind(idpEmail).bind(account.gameKey).bind(idpKey).bind(idpUserID).run()) {
        return LinkResult::kFailed;
      }
    }
    return transaction.commit() ? LinkResult::kAlreadyLinked : LinkResult::kFailed;
  }
  // A new identity row takes room, so it is refused under the same mark as new accounts.
  if (!roomForNewAccounts()) return LinkResult::kNoRoom;
  Statement insert(*this,
                   "INSERT INTO identities (game_key, idp_key, idp_user_id, idp_email, "
                   "account_id, linked_at) VALUES (?, ?, ?, ?, ?, ?)");
  if (!insert.bind(account.gameKey)
           .bind(idpKey)
           .bind(idpUserID)
           .bind(idpEmail)
           .bind(account.id)
           .bind(nowSeconds())
           .run()) {
    return LinkResult::kFailed;
  }
  return transaction.commit() ? LinkResult::kLinked : LinkResult::kFailed;
}

std::optional<std::vector<Identity>> Storage::identities(int64_t accountId) {
  std::lock_guard lock(mutex_);
  Statement list(*this,
                 "SELECT idp_key, idp_user_id, idp_email FROM identities "
                 "WHERE account_id = ? ORDER BY linked_at, rowid");
  // Sorted by linked_at and then rowid, so identities linked within the same second keep the order
  // they were linked in.
  list.bind(accountId);
  return list.each([](Row& row) { return Identity{row.text(0), row.text(1), row.text(2)}; });
}

bool Storage::setPushKey(int64_t accountId, std::string_view pushKey) {
  std::lock_guard lock(mutex_);
  Statement update(*this, "UPDATE accounts SET push_key = ? WHERE id = ?");
  return update.bind(pushKey).bind(accountId).run();
}

std::optional<std::string> Storage::pushKey(int64_t accountId) {
  std::lock_guard lock(mutex_);
  Statement query(*this, "SELECT push_key FROM accounts WHERE id = ?");
  query.bind(accountId);
  return query.one([](Row& row) { return row.text(0); });
}

std::optional<BlockInfo> Storage::blockOf(int64_t accountId) {
  std::lock_guard lock(mutex_);
  Statement find(*this,
                 "SELECT description, start_date, end_date FROM blocks WHERE account_id = ?");
  find.bind(accountId);
  return find.one([](Row& row) { return BlockInfo{row.text(0), row.text(1), row.text(2)}; });
}

bool Storage::setBlock(int64_t accountId, const BlockInfo& info) {
  std::lock_guard lock(mutex_);
  Transaction transaction(*this);
  if (!transaction.ok()) return false;
  // Blocking again replaces the block's text and dates instead of failing on the primary key.
  Statement block(*this,
                  "INSERT INTO blocks (account_id, description, start_date, end_date) "
                  "VALUES (?, ?, ?, ?) ON CONFLICT(account_id) DO UPDATE SET "
                  "description = excluded.description, start_date = excluded.start_date, "
                  "end_date = excluded.end_date");
  if (!block.bind(accountId).bind(info.description).bind(info.startDate).bind(info.endDate).run()) {
    return false;
  }
  // Blocking ends every session of the account in the same transaction, so no token stays valid
  // once the block is stored. clearBlock does not bring those sessions back.
  Statement end(*this, "DELETE FROM sessions WHERE account_id = ?");
  if (!end.bind(accountId).run()) return false;
  return transaction.commit();
}

bool Storage::clearBlock(int64_t accountId) {
  std::lock_guard lock(mutex_);
  Statement clear(*this, "DELETE FROM blocks WHERE account_id = ?");
  return clear.bind(accountId).run();
}

std::optional<Tokens> Storage::createSession(int64_t accountId, const Lifetimes& lifetimes) {
  // The tokens are made before mutex_ is taken, so the random source is not read under the lock.
  // Only their hashes are stored; the plain tokens go back to the caller alone.
  Tokens tokens{randomHex(32), randomHex(32)};
  if (tokens.accessToken.empty() || tokens.refreshToken.empty()) return std::nullopt;
  int64_t now = nowSeconds();
  std::lock_guard lock(mutex_);
  // Example: the 256th, 512th and later sessions created since start sweep sessions whose both
  // tokens have expired. The sweep runs outside the transaction, and its result is ignored.
  if (++sessionsCreated_ % kSweepEvery == 0) {
    Statement sweep(*this,
                    "DELETE FROM sessions WHERE refresh_expires <= ? AND access_expires <= ?");
    sweep.bind(now).bind(now).run();
  }
  Transaction transaction(*this);
  if (!transaction.ok()) return std::nullopt;
  {
    // The account keeps its newest sessions: those from the kMaxSessionsPerAccount-th newest on
    // go, and their room serves the new one.
    Statement trim(*this,
                   "DELETE FROM sessions WHERE account_id = ?1 AND id <= "
                   "(SELECT id FROM sessions WHERE account_id = ?1 ORDER BY id DESC "
                   "LIMIT 1 OFFSET ?2)");
    // The subquery gives the id of the kMaxSessionsPerAccount-th newest session, and that session
    // and all older ones go. With fewer sessions it yields NULL, "id <= NULL" matches nothing, and
    // none is deleted.
    if (!trim.bind(accountId).bind(int64_t(kMaxSessionsPerAccount - 1)).run()) {
      return std::nullopt;
    }
  }
  Statement insert(*this,
                   "INSERT INTO sessions (account_id, access_hash, access_expires, refresh_hash, "
                   "refresh_expires) VALUES (?, ?, ?, ?, ?)");
  // The expiries are now plus each lifetime, in the same seconds the lookups compare against.
  if (!insert.bind(accountId)
           .bind(sha256Hex(tokens.accessToken))
           .bind(now + lifetimes.accessSeconds)
           .bind(sha256Hex(tokens.refreshToken))
           .bind(now + lifetimes.refreshSeconds)
           .run() ||
      !transaction.commit()) {
    return std::nullopt;
  }
  return tokens;
}

// Expects mutex_ already held by the caller; accountForAccessToken is the locking form.
std::optional<Account> Storage::accountForAccessTokenLocked(std::string_view accessToken) {
  Statement find(*this,
                 "SELECT a.id, a.user_key, a.game_key FROM sessions s "
                 "JOIN accounts a ON a.id = s.account_id "
                 "WHERE s.access_hash = ? AND s.access_expires > ?");
  find.bind(sha256Hex(accessToken)).bind(nowSeconds());
  return find.one(readAccount);
}

std::optional<Account> Storage::accountForAccessToken(std::string_view accessToken) {
  // An empty token is refused without touching the database.
  if (accessToken.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  return accountForAccessTokenLocked(accessToken);
}

RefreshResult Storage::refreshSession(std::string_view gameKey, std::string_view refreshToken,
                                     const Lifetimes& lifetimes) {
  if (refreshToken.empty()) return {};
  Tokens tokens{randomHex(32), randomHex(32)};
  if (tokens.accessToken.empty() || tokens.refreshToken.empty()) return {std::nullopt, true};
  int64_t now = nowSeconds();
  std::lock_guard lock(mutex_);
  Transaction transaction(*this);
  if (!transaction.ok()) return {std::nullopt, true};
  int64_t sessionId = 0;
  Account account;
  {
    Statement find(*this,
                   "SELECT s.id, a.id, a.user_key, a.game_key FROM sessions s "
                   "JOIN accounts a ON a.id = s.account_id "
                   "WHERE s.refresh_hash = ? AND s.refresh_expires > ? AND a.game_key = ?");
    // The game must match too, so a refresh token from another game's account finds nothing. Plain
    // "not found" returns {}, while errors return the second field set.
    find.bind(sha256Hex(refreshToken)).bind(now).bind(gameKey);
    int rc = find.step();
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return {std::nullopt, true};
    sessionId = find.integer(0);
    account = {find.integer(1), find.text(2), find.text(3)};
  }
  // Both hashes in the session's row are replaced, so the old refresh token stops matching once
  // this commits. Presenting it again finds nothing.
  Statement update(*this,
                   "UPDATE sessions SET access_hash = ?, access_expires = ?, refresh_hash = ?, "
                   "refresh_expires = ? WHERE id = ?");
  if (!update.bind(sha256Hex(tokens.accessToken))
           .bind(now + lifetimes.accessSeconds)
           .bind(sha256Hex(tokens.refreshToken))
           .bind(now + lifetimes.refreshSeconds)
           .bind(sessionId)
           .run() ||
      !transaction.commit()) {
    return {std::nullopt, true};
  }
  return {std::pair{account, tokens}};
}

EndResult Storage::endSession(std::string_view accessToken) {
  std::lock_guard lock(mutex_);
  // Only an unexpired access token ends its session; an expired one counts as no session.
  Statement end(*this, "DELETE FROM sessions WHERE access_hash = ? AND access_expires > ?");
  if (!end.bind(sha256Hex(accessToken)).bind(nowSeconds()).run()) return EndResult::kFailed;
  // sqlite3_changes gives the rows the DELETE removed, which tells a real logout from a token that
  // matched nothing.
  return sqlite3_changes(db_) > 0 ? EndResult::kEnded : EndResult::kNoSession;
}

std::optional<int> Storage::expireTokens(int64_t accountId, bool access, bool refresh) {
  std::lock_guard lock(mutex_);
  Statement expire(*this,
                   "UPDATE sessions SET "
                   "access_expires = CASE WHEN ? THEN 0 ELSE access_expires END, "
                   "refresh_expires = CASE WHEN ? THEN 0 ELSE refresh_expires END "
                   "WHERE account_id = ?");
  // The flags bind as 0 or 1 for the CASE tests. An expiry of 0 is always in the past, so the ">
  // now" checks fail from then on.
  if (!expire.bind(int64_t(access)).bind(int64_t(refresh)).bind(accountId).run()) {
    return std::nullopt;
  }
  // The number of the account's sessions the UPDATE touched, including those whose expiries did
  // not change.
  return sqlite3_changes(db_);
}

std::optional<Consents> Storage::accountConsents(int64_t accountId) {
  std::lock_guard lock(mutex_);
  Statement find(*this,
                 "SELECT allow_notice, allow_night FROM account_consents WHERE account_id = ?");
  find.bind(accountId);
  return find.one(readConsents);
}

std::optional<Consents> Storage::deviceConsents(std::string_view gameKey,
                                                std::string_view deviceKey) {
  std::lock_guard lock(mutex_);
  Statement find(*this,
                 "SELECT allow_notice, allow_night FROM device_consents "
                 "WHERE game_key = ? AND device_key = ?");
  find.bind(gameKey).bind(deviceKey);
  return find.one(readConsents);
}

bool Storage::updateAccountConsents(int64_t accountId, std::optional<bool> allowNotice,
                                    std::optional<bool> allowNight) {
  std::lock_guard lock(mutex_);
  // A first row takes the defaults: notices allowed and night pushes not, for whichever flag is
  // absent. Later, an absent flag keeps the stored value.
  Statement upsert(*this,
                   "INSERT INTO account_consents (account_id, allow_notice, allow_night, "
                   "updated_at) VALUES (?1, COALESCE(?2, 1), COALESCE(?3, 0), ?4) "
                   "ON CONFLICT(account_id) DO UPDATE SET "
                   "allow_notice = COALESCE(?2, allow_notice), "
                   "allow_night = COALESCE(?3, allow_night), updated_at = ?4");
  return upsert.bind(accountId).bind(allowNotice).bind(allowNight).bind(nowSeconds()).run();
}

bool Storage::updateDeviceConsents(std::string_view gameKey, std::string_view deviceKey,
                                   std::optional<bool> allowNotice,
                                   std::optional<bool> allowNight) {
  std::lock_guard lock(mutex_);
  Transaction transaction(*this);
  if (!transaction.ok()) return false;
  {
    // The update comes first: an existing device changes in place, with no new row and no
    // bounded-table accounting.
    Statement update(*this,
                     "UPDATE device_consents SET allow_notice = COALESCE(?1, allow_notice), "
                     "allow_night = COALESCE(?2, allow_night), updated_at = ?3 "
                     "WHERE game_key = ?4 AND device_key = ?5");
    if (!update.bind(allowNotice)
             .bind(allowNight)
             .bind(nowSeconds())
             .bind(gameKey)
             .bind(deviceKey)
             .run()) {
      return false;
    }
  }
  // The UPDATE's change count tells an existing device, which only needs the commit, from a new
  // one that needs a row.
  if (sqlite3_changes(db_) > 0) return transaction.commit();
  // A device agreeing for the first time: a new row of a bounded table.
  Usage usage;
  // Both keys are counted twice to match the device_consents formula. The trim may drop the
  // devices whose consents were stored first.
  if (!addBoundedRow(
          kDeviceConsents, rowBytes({gameKey, deviceKey}, 2),
          [&] {
            Statement insert(*this,
                             "INSERT INTO device_consents (game_key, device_key, allow_notice, "
                             "allow_night, updated_at) "
                             "VALUES (?, ?, COALESCE(?, 1), COALESCE(?, 0), ?)");
            return insert.bind(gameKey)
                .bind(deviceKey)
                .bind(allowNotice)
                .bind(allowNight)
                .bind(nowSeconds())
                .run();
          },
          usage) ||
      !transaction.commit()) {
    return false;
  }
  // Assigned only after the commit succeeded, as in addReport.
  usage_[kDeviceConsents] = usage;
  return true;
}

std::optional<std::string> Storage::createPurchase(int64_t accountId, std::string_view productKey) {
  std::string paymentKey = randomHex(12);
  if (paymentKey.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  Transaction transaction(*this);
  if (!transaction.ok()) return std::nullopt;
  {
    // The account keeps its newest open purchases: those from the
    // kMaxOpenPurchasesPerAccount-th newest on go, and their room serves the new one.
    Statement trim(*this,
                   "DELETE FROM purchases WHERE account_id = ?1 AND transaction_id IS NULL AND "
                   "rowid <= (SELECT rowid FROM purchases WHERE account_id = ?1 AND "
                   "transaction_id IS NULL ORDER BY rowid DESC LIMIT 1 OFFSET ?2)");
    // Only open purchases (transaction_id still NULL) count against the limit, so granted ones are
    // never trimmed. Fewer open ones than the limit make the subquery NULL, and nothing is
    // deleted.
    if (!trim.bind(accountId).bind(int64_t(kMaxOpenPurchasesPerAccount - 1)).run()) {
      return std::nullopt;
    }
  }
  Statement insert(*this,
                   "INSERT INTO purchases (payment_key, account_id, product_key, created_at) "
                   "VALUES (?, ?, ?, ?)");
  // A payment key colliding with an existing one fails the insert on the primary key and returns
  // empty.
  if (!insert.bind(paymentKey).bind(accountId).bind(productKey).bind(nowSeconds()).run() ||
      !transaction.commit()) {
    return std::nullopt;
  }
  return paymentKey;
}

std::optional<Purchase> Storage::purchase(std::string_view paymentKey) {
  std::lock_guard lock(mutex_);
  Statement find(*this,
                 "SELECT payment_key, account_id, product_key, transaction_id FROM purchases "
                 "WHERE payment_key = ?");
  find.bind(paymentKey);
  return find.one([](Row& row) {
    Purchase result{row.text(0), row.integer(1), row.text(2), false, row.text(3)};
    // An open purchase reads its NULL transaction_id as an empty string, so "granted" follows from
    // that text.
    result.granted = !result.transactionId.empty();
    return result;
  });
}

GrantResult Storage::grant(std::string_view paymentKey, std::string_view transactionId) {
  std::lock_guard lock(mutex_);
  Transaction transaction(*this);
  if (!transaction.ok()) return GrantResult::kFailed;
  {
    // transaction_id is UNIQUE, so at most one purchase holds it. The same payment key means a
    // repeated grant that succeeds as kAlreadyGranted, and any other means the transaction was
    // already spent.
    Statement used(*this, "SELECT payment_key FROM purchases WHERE transaction_id = ?");
    used.bind(transactionId);
    int rc = used.step();
    if (rc == SQLITE_ROW) {
      return used.text(0) == paymentKey ? GrantResult::kAlreadyGranted
                                        : GrantResult::kTransactionUsed;
    }
    if (rc != SQLITE_DONE) return GrantResult::kFailed;
  }
  // "transaction_id IS NULL" makes the grant happen at most once per purchase, even when two
  // requests race past the check above.
  Statement grant(*this,
                  "UPDATE purchases SET transaction_id = ?, granted_at = ? "
                  "WHERE payment_key = ? AND transaction_id IS NULL");
  if (!grant.bind(transactionId).bind(nowSeconds()).bind(paymentKey).run()) {
    return GrantResult::kFailed;
  }
  if (sqlite3_changes(db_) == 0) {
    // Granted before with another transaction, or not there (any more).
    Statement known(*this, "SELECT 1 FROM purchases WHERE payment_key = ?");
    int rc = known.bind(paymentKey).step();
    if (rc == SQLITE_ROW) return GrantResult::kPurchaseCompleted;
    return rc == SQLITE_DONE ? GrantResult::kUnknownPaymentKey : GrantResult::kFailed;
  }
  // Only this path writes; the other returns leave nothing to undo.
  return transaction.commit() ? GrantResult::kGranted : GrantResult::kFailed;
}

std::optional<int> Storage::grantCount(int64_t accountId) {
  std::lock_guard lock(mutex_);
  Statement count(*this,
                  "SELECT COUNT(*) FROM purchases WHERE account_id = ? AND "
                  "transaction_id IS NOT NULL");
  count.bind(accountId);
  return count.one([](Row& row) { return int(row.integer(0)); });
}

bool Storage::recordPurchaseFailure(int64_t accountId, std::string_view body) {
  // The body is cut first, so the bytes counted are the bytes stored.
  const std::string stored = cutStoredText(body);
  return addReport(kPurchaseFailures, rowBytes({stored}), [&] {
    Statement insert(
        *this, "INSERT INTO purchase_failures (account_id, body, received_at) VALUES (?, ?, ?)");
    return insert.bind(accountId).bind(stored).bind(nowSeconds()).run();
  });
}

std::optional<std::vector<Recorded>> Storage::recorded(const char* sql) {
  std::lock_guard lock(mutex_);
  Statement list(*this, sql);
  // Each listing selects id, received_at, a user key and a body in that order; the tables without
  // accounts supply '' for the key.
  return list.each([](Row& row) {
    return Recorded{row.integer(0), row.integer(1), row.text(2), row.text(3)};
  });
}

std::optional<std::vector<Recorded>> Storage::purchaseFailures() {
  // The inner join leaves out failures whose account_id matches no account.
  return recorded(
      "SELECT f.id, f.received_at, a.user_key, f.body FROM purchase_failures f "
      "JOIN accounts a ON a.id = f.account_id ORDER BY f.id");
}

bool Storage::addRemoteLog(std::string_view userKey, std::string_view logType,
                           std::string_view logBody) {
  // The user key is stored uncut, but it is still counted toward the row's bytes.
  const std::string type = cutStoredText(logType), body = cutStoredText(logBody);
  return addReport(kRemoteLogs, rowBytes({userKey, type, body}), [&] {
    Statement insert(*this,
                     "INSERT INTO remote_logs (user_key, log_type, log_body, received_at) "
                     "VALUES (?, ?, ?, ?)");
    return insert.bind(userKey).bind(type).bind(body).bind(nowSeconds()).run();
  });
}

// Pages by id: a reader passes the last id it got as afterId and gets at most limit newer entries
// in order.
std::optional<std::vector<LogEntry>> Storage::remoteLogs(int64_t afterId, int limit) {
  std::lock_guard lock(mutex_);
  Statement list(*this,
                 "SELECT id, received_at, user_key, log_type, log_body FROM remote_logs "
                 "WHERE id > ? ORDER BY id LIMIT ?");
  list.bind(afterId).bind(int64_t(limit));
  return list.each([](Row& row) {
    return LogEntry{row.integer(0), row.integer(1), row.text(2), row.text(3), row.text(4)};
  });
}

// insertSql must take the body and then the time, in that order. Callers pass literals, so the
// statement cache sees a fixed address.
bool Storage::recordBody(BoundedTable table, const char* insertSql, std::string_view body) {
  const std::string stored = cutStoredText(body);
  return addReport(table, rowBytes({stored}), [&] {
    Statement insert(*this, insertSql);
    return insert.bind(stored).bind(nowSeconds()).run();
  });
}

bool Storage::recordPromotionAction(std::string_view body) {
  return recordBody(kPromotionActions,
                    "INSERT INTO promotion_actions (body, received_at) VALUES (?, ?)", body);
}

std::optional<std::vector<Recorded>> Storage::promotionActions() {
  // The empty string fills the user-key column, so the shared recorded() reader applies to a table
  // without accounts.
  return recorded("SELECT id, received_at, '', body FROM promotion_actions ORDER BY id");
}

bool Storage::recordPushOpen(std::string_view body) {
  return recordBody(kPushOpens, "INSERT INTO push_opens (body, received_at) VALUES (?, ?)", body);
}

std::optional<std::vector<Recorded>> Storage::pushOpens() {
  return recorded("SELECT id, received_at, '', body FROM push_opens ORDER BY id");
}

}  // namespace ridor::server
