#include "platform/dbserver/embedded_connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "core/text.h"
#include "platform/dbserver/embedded_server.h"
#include "platform/dbserver/sql_lexer.h"
#include "platform/dbserver/sqlite_catalog.h"
#include "platform/dbserver/sqlite_functions.h"

namespace tw::dbserver {
namespace {

constexpr const char* kSource = "EmbeddedServer";
// Prepared statements and translations kept per connection. Work that repeats statements uses a few;
// statements carrying an object's own values (one per object of an import) are never used again and
// only take memory, so the cache is kept small.
constexpr std::size_t kStatementCacheLimit = 64;
constexpr std::size_t kShownStatementLength = 240;

// Folds A to Z only and leaves the bytes of multi-byte characters alone. SQLite compares names the
// same way, so cache keys built with this treat two spellings as one name exactly when SQLite
// does.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The statement as shown in a message: the first kShownStatementLength characters.
std::string Shown(std::string_view statement) {
  if (statement.size() <= kShownStatementLength) return std::string(statement);
  // Steps back while the byte at the cut continues a UTF-8 character. If a two-byte character
  // occupies bytes 239 and 240, the cut moves from 240 to 239 and the character is left out whole.
  std::size_t cut = kShownStatementLength;
  while (cut > 0 && (static_cast<unsigned char>(statement[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return fmt::format("{}... ({} characters)", statement.substr(0, cut), statement.size());
}

// Raises a copy of the error with the statement added. An error that already names a statement
// keeps its text, so an error from Fail that passes through here does not show the statement
// twice; one from SchemaForDatabase, which knows only the database name, gets it here.
[[noreturn]] void RaiseWithStatement(const TwError& e, const std::string& statement) {
  ErrorInfo info = e.Info();
  if (info.source.empty()) info.source = kSource;
  if (info.description.find("statement:") == std::string::npos)
    info.description += "; statement: " + Shown(statement);
  throw TwError(info);
}

// Finalizes a statement prepared for one use.
struct OwnedStatement {
  sqlite3_stmt* stmt = nullptr;
  // Finalizing a null handle does nothing, so this also holds when the prepare failed or never
  // ran.
  ~OwnedStatement() { sqlite3_finalize(stmt); }
};

// Resets a cached statement when the scope ends, whatever happens.
struct ResetOnExit {
  sqlite3_stmt* stmt;
  ~ResetOnExit() {
    // The reset ends the statement's read and lets go of its locks. It does not touch bound
    // values, so these are cleared separately; otherwise the next user of the cached statement
    // would start with the old ones.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

// The kinds whose row count Execute takes from sqlite3_changes. SelectInto also inserts rows but
// returns its own count from RunSelectInto.
bool IsDataChange(StatementKind k) {
  return k == StatementKind::Insert || k == StatementKind::Update || k == StatementKind::Delete;
}

// Statements that write into the database of their table (Other: not known, so possibly any).
bool Writes(StatementKind k) {
  return IsDataChange(k) || k == StatementKind::SelectInto || k == StatementKind::CreateTable ||
         k == StatementKind::RenameTable || k == StatementKind::RenameColumn || k == StatementKind::Ddl ||
         k == StatementKind::Other;
}

// Columns without a declared type (expressions) are described by what the rows hold: the storage
// class of the first value that is not Null, and BIGINT when an integer does not fit INT.
void DescribeUntypedColumns(std::vector<ado::ColumnInfo>& columns, const std::vector<ColumnType>& types,
                            const std::vector<int>& firstStorage, const std::vector<bool>& wide) {
  for (std::size_t k = 0; k < columns.size(); ++k) {
    // Columns with a declared type were described by DescribeColumns, and so was the hidden row
    // key.
    if (types[k].family != TypeFamily::Unknown || columns[k].hidden) continue;
    ado::ColumnInfo& ci = columns[k];
    // Only the two nullability flags carry over into the new description. An expression has no
    // base column, so no other flag could apply to it.
    const Long keep = ci.attributes & (ado::adFldIsNullable | ado::adFldMayBeNull);
    ci.attributes = keep;
    DescribeStorageClass(firstStorage[k], ci);
    // One integer outside the 32-bit range anywhere in the rows read is enough: with the values 1
    // and 3000000000 the column becomes BIGINT, 8 bytes wide with 19 digits.
    if (wide[k]) {
      ci.type = ado::adBigInt;
      ci.definedSize = 8;
      ci.precision = 19;
    }
  }
}

// One row of a stepped statement; notes what untyped columns hold (see DescribeUntypedColumns).
std::vector<Variant> ReadRow(sqlite3_stmt* stmt, const std::vector<ColumnType>& types,
                             std::vector<int>& firstStorage, std::vector<bool>& wide) {
  const int n = static_cast<int>(types.size());
  std::vector<Variant> row;
  row.reserve(types.size());
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (types[k].family == TypeFamily::Unknown) {
      const int storage = sqlite3_column_type(stmt, i);
      if (firstStorage[k] == SQLITE_NULL) firstStorage[k] = storage;
      if (storage == SQLITE_INTEGER) {
        const sqlite3_int64 v = sqlite3_column_int64(stmt, i);
        if (v < INT32_MIN || v > INT32_MAX) wide[k] = true;
      }
    }
    row.push_back(ReadColumn(stmt, i, types[k]));
  }
  return row;
}

}  // namespace

// Applies a command timeout: a progress handler ends a statement that runs past it, and a lock is
// waited for no longer than it.
class EmbeddedConnection::TimeoutScope {
 public:
  // A timeout of zero or less means no limit: neither handler nor lock wait is changed, and the
  // destructor then has nothing to undo.
  TimeoutScope(EmbeddedConnection& c, Long seconds) : c_(c), active_(seconds > 0) {
    if (!active_) return;
    c_.deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // SQLite calls Progress about every 1000 virtual machine steps. A result other than 0 ends the
    // statement with SQLITE_INTERRUPT, which Fail reports as an expired query timeout.
    sqlite3_progress_handler(c_.db_, 1000, &Progress, &c_);
    // The smaller limit wins. With a server setting of 5000 ms, a 3 second timeout waits 3000 ms
    // for a lock, while a 30 second timeout still waits 5000 ms. The product is taken in 64 bits
    // so that a large number of seconds cannot overflow.
    const long long ms = std::min<long long>(c_.core_->busyTimeoutMs, static_cast<long long>(seconds) * 1000);
    c_.busyTimeoutMs_ = static_cast<int>(ms);
    sqlite3_busy_timeout(c_.db_, c_.busyTimeoutMs_);
  }
  ~TimeoutScope() {
    if (!active_) return;
    sqlite3_progress_handler(c_.db_, 0, nullptr, nullptr);
    // Back to the server's value. busyTimeoutMs_ is kept in step with the handle because Fail
    // quotes it in the lock timeout message.
    c_.busyTimeoutMs_ = c_.core_->busyTimeoutMs;
    sqlite3_busy_timeout(c_.db_, c_.busyTimeoutMs_);
  }
  TimeoutScope(const TimeoutScope&) = delete;
  TimeoutScope& operator=(const TimeoutScope&) = delete;

 private:
  static int Progress(void* self) {
    return std::chrono::steady_clock::now() > static_cast<EmbeddedConnection*>(self)->deadline_ ? 1 : 0;
  }
  EmbeddedConnection& c_;
  bool active_;
};

// Compares without regard to ASCII letter case and returns nullptr for an unknown column. The
// pointer leads into the cached description, so it ends when meta_ is cleared.
const EmbeddedConnection::ColumnMeta* EmbeddedConnection::TableMeta::Find(std::string_view column) const {
  for (const ColumnMeta& c : columns)
    if (EqualsAsciiNoCase(c.name, column)) return &c;
  return nullptr;
}

namespace {

// SQLite's message with the system's cause of a failed read or write of the files ("disk I/O error:
// No space left on device"). Only for results whose cause is the last system call: when a file cannot
// be opened, SQLite tries other ways after the first refusal, and the last one's cause misleads.
std::string WithSystemCause(sqlite3* db, int rc, std::string message) {
  const int primary = rc & 0xFF;
  if (primary != SQLITE_IOERR && primary != SQLITE_FULL) return message;
  const int error = db != nullptr ? sqlite3_system_errno(db) : 0;
  if (error != 0) message += ": " + SystemErrorText(error);
  return message;
}

}  // namespace

EmbeddedConnection::EmbeddedConnection(std::shared_ptr<ServerCore> core, std::string database, bool readOnly)
    : core_(std::move(core)), database_(std::move(database)), readOnly_(readOnly) {
  const std::filesystem::path file = core_->FileOf(database_);
  // NOFOLLOW also holds for the databases attached later; READONLY too (they are attached read-only).
  const int flags = (readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_URI |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
  auto fail = [&](const std::string& why) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    Raise(errnum::DbCannotOpenDatabase, kSource,
          fmt::format("Cannot open database '{}' on server '{}': {}.", database_, core_->name, why));
  };
  if (rc != SQLITE_OK) {
    // The database file itself: the cause of the one system call that opened it.
    const int error = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
    fail(db_ == nullptr
             ? std::string("out of memory")
             : std::string(sqlite3_errmsg(db_)) + (error != 0 ? ": " + SystemErrorText(error) : ""));
  }
  sqlite3_extended_result_codes(db_, 1);
  // A quoted name is always a name: without this, SQLite would read "missing" as a text when no column
  // has that name, where SQL Server reports an invalid column name.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  if (RegisterServerFunctions(db_) != SQLITE_OK) fail(sqlite3_errmsg(db_));
  busyTimeoutMs_ = core_->busyTimeoutMs;
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
  // Reading the schema reads the file header: a file that is no database fails here. The journal mode
  // is only read, never set: opening must not change a database (a source stays as it was).
  rc = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if ((rc & 0xFF) == SQLITE_CANTOPEN) {
    // The file opened, but not the write-ahead log and its index beside it, which SQLite makes in the
    // database folder whenever a database is used.
    fail(std::string(sqlite3_errmsg(db_)) + ": the files beside it (" + file.filename().string() +
         "-wal, -shm) "
         "cannot be opened or made; the folder " +
         file.parent_path().string() + " must be writable");
  }
  if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY) fail(WithSystemCause(db_, rc, sqlite3_errmsg(db_)));
  if (rc == SQLITE_OK && !readOnly_) {
    std::string mode;
    sqlite3_exec(
        db_, "PRAGMA journal_mode",
        [](void* out, int, char** values, char**) {
          if (values[0]) *static_cast<std::string*>(out) = values[0];
          return 0;
        },
        &mode, nullptr);
    // WAL keeps every commit consistent with NORMAL; a rollback journal needs FULL for that.
    const char* sync =
        EqualsAsciiNoCase(mode, "wal") ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL";
    if (sqlite3_exec(db_, sync, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db_));
  }
  if (!readOnly_) sqlite3_wal_hook(db_, &WalCommitted, this);
  core_->Opened(database_);
}

// Called by SQLite after each commit in WAL mode with the number of pages in the log. Below the
// limit it does nothing; from the limit on it copies the log into the database file. A passive
// checkpoint copies what it can without waiting for readers or writers.
int EmbeddedConnection::WalCommitted(void* self, sqlite3* db, const char* schema, int pages) {
  auto* c = static_cast<EmbeddedConnection*>(self);
  if (pages < c->core_->checkpointPages) return SQLITE_OK;
  const int rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  // The low byte is the primary code: SQLITE_BUSY_RECOVERY is 261, or 256 + 5, and 5 is
  // SQLITE_BUSY.
  const int primary = rc & 0xFF;
  // Readers in the way: a later commit copies the log.
  if (rc == SQLITE_OK || primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return SQLITE_OK;
  // Kept for Fail, because the statement that caused the commit will show only a plain error. The
  // schema is turned into a database name here, while SQLite still tells which one it was.
  c->checkpointFailure_ = rc;
  c->checkpointDatabase_ = c->CatalogOf(schema);
  // A code other than SQLITE_OK makes the committing statement report an error, although its
  // change is already committed and stays in the log.
  return rc;
}

// A commit in write-ahead-log mode reaches the log but waits for the next log copy to reach the disk
// (synchronous=NORMAL): a crash of the machine may undo it. Syncing the log makes every commit before
// it survive a crash. In rollback-journal mode every commit is synced already.
void EmbeddedConnection::MakeCommitsDurable() {
  if (InTransaction()) {
    Raise(errnum::DbGeneric, kSource,
          "The commits cannot be made durable inside a transaction; database '" + database_ + "'");
  }
  sqlite3_file* log = nullptr;
  int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  if (rc == SQLITE_OK && log != nullptr && log->pMethods != nullptr)
    rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  if (rc != SQLITE_OK) {
    Raise(errnum::DbIoError, kSource,
          fmt::format("A disk error kept the write-ahead log from reaching the disk ({}); database '{}'",
                      sqlite3_errstr(rc), database_));
  }
}

void EmbeddedConnection::ObserveInsertedRows(std::function<void()> observer) {
  insertObserver_ = std::move(observer);
  if (!insertObserver_) {
    sqlite3_update_hook(db_, nullptr, nullptr);
    return;
  }
  sqlite3_update_hook(
      db_,
      [](void* self, int operation, const char* schema, const char*, sqlite3_int64) {
        // The server's own scratch tables (the temp schema) are not the statement's rows.
        if (operation == SQLITE_INSERT && std::strcmp(schema, "temp") != 0) {
          static_cast<EmbeddedConnection*>(self)->insertObserver_();
        }
      },
      this);
}

EmbeddedConnection::~EmbeddedConnection() {
  // The kept reader closes first: the database's last connection to close checkpoints its log into
  // the file and removes it, which a reader cannot do.
  if (spareReader_) spareReader_->connection.reset();
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  for (auto& [key, stmt] : lookups_) sqlite3_finalize(stmt);
  for (auto& [key, op] : rowOps_) sqlite3_finalize(op.stmt);
  if (db_) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
    core_->Closed(database_);
  }
}

std::string EmbeddedConnection::ServerName() const {
  return core_->name;
}

bool EmbeddedConnection::InTransaction() const {
  return aborted_ || sqlite3_get_autocommit(db_) == 0;
}

void EmbeddedConnection::RequireLiveTransaction() const {
  if (!aborted_) return;
  Raise(errnum::DbGeneric, kSource,
        "The transaction of this connection was undone by the database after an earlier failure; nothing "
        "more is "
        "done in it until it is rolled back");
}

// ---------------------------------------------------------------------------------------------
// Errors

std::string EmbeddedConnection::DatabasesInUse() const {
  // Gives, for example: database 'Sales' and the databases the statement reached ('Archive',
  // 'Stock'). The names are those of the server, not the aliases SQLite knows.
  std::string text = "database '" + database_ + "'";
  if (attached_.empty()) return text;
  text += " and the databases the statement reached (";
  bool first = true;
  for (const auto& [alias, forWriting] : attached_) {
    auto it = databaseOf_.find(alias);
    if (it == databaseOf_.end()) continue;
    text += (first ? "'" : ", '") + it->second + "'";
    first = false;
  }
  return text + ")";
}

void EmbeddedConnection::Fail(int rc, const std::string& statement, const std::string& table) {
  // A failure that made SQLite undo the open transaction (a full disk, an I/O error): every later
  // statement fails until the caller ends it, instead of running outside it.
  if (transactionOpen_ && sqlite3_get_autocommit(db_) != 0) aborted_ = true;
  // The error of a failed log copy is the statement's (SQLite then reports the commit's result as a
  // plain error).
  const bool inCheckpoint = checkpointFailure_ != 0;
  const std::string message = inCheckpoint ? sqlite3_errstr(checkpointFailure_) : sqlite3_errmsg(db_);
  const int ext = inCheckpoint ? checkpointFailure_ : sqlite3_extended_errcode(db_);
  const int primary = (ext != 0 ? ext : rc) & 0xFF;
  const std::string checkpointDatabase = checkpointDatabase_;
  checkpointFailure_ = 0;
  checkpointDatabase_.clear();
  ErrorCode number = errnum::DbGeneric;
  std::string summary = "The statement failed";
  auto has = [&](const char* what) { return message.find(what) != std::string::npos; };
  std::string where = DatabasesInUse();
  if (ext == SQLITE_CONSTRAINT_CHECK && message.find(kIntegerRangePrefix) != std::string::npos) {
    // The range of an integer column (IntegerRangeConstraint): SQL Server's arithmetic overflow.
    const std::string type = message.substr(message.find(kIntegerRangePrefix) + kIntegerRangePrefix.size());
    number = errnum::DbSyntaxError;
    summary = "Arithmetic overflow error converting expression to data type " + type;
  } else if (primary == SQLITE_CONSTRAINT) {
    number = errnum::DbIntegrityViolation;
    if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY ||
        ext == SQLITE_CONSTRAINT_ROWID) {
      summary = "Violation of a PRIMARY KEY or UNIQUE constraint: cannot insert a duplicate key";
    } else if (ext == SQLITE_CONSTRAINT_NOTNULL) {
      summary = "Cannot insert the value NULL into a column that does not allow nulls";
    } else {
      summary = "The statement conflicted with a constraint";
    }
  } else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    number = errnum::DbTimeout;
    summary = fmt::format(
        "Lock request time out period exceeded: another connection or program held a lock on the database "
        "for longer than the busy timeout of {} ms",
        busyTimeoutMs_);
  } else if (primary == SQLITE_INTERRUPT) {
    number = errnum::DbTimeout;
    summary = "Query timeout expired";
  } else if (primary == SQLITE_IOERR) {
    number = errnum::DbIoError;
    summary = inCheckpoint
                  ? "A disk error stopped the copy of the write-ahead log into the database file (the "
                    "change is kept in the log)"
                  : "A disk error occurred while the database files were read or written";
  } else if (primary == SQLITE_FULL) {
    number = errnum::DbDiskFull;
    summary = inCheckpoint
                  ? "The disk is full: the write-ahead log cannot be copied into the database file (the "
                    "change is kept in the log)"
                  : "The disk is full";
  } else if (primary == SQLITE_READONLY) {
    summary = readOnly_ ? "The database is opened for reading only" : "The database file cannot be written";
  } else if (has("no such table")) {
    number = errnum::DbNoSuchTable;
    summary = "Invalid object name";
  } else if (has("syntax error") || has("incomplete input") || has("unrecognized token") ||
             has("no such column") || has("no such function") || has("wrong number of arguments") ||
             has("has no column named") || has("duplicate column name") || has("already exists") ||
             has("misuse of aggregate")) {
    number = errnum::DbSyntaxError;
    summary = "The statement could not be run";
  } else if (primary == SQLITE_MISMATCH) {
    number = errnum::AdoDataConversion;
    summary = "A value does not fit its column";
  } else if (primary == SQLITE_NOTADB || primary == SQLITE_CANTOPEN || primary == SQLITE_CORRUPT) {
    number = errnum::DbCannotOpenDatabase;
    summary = "The database file cannot be used";
  }
  if (inCheckpoint && !checkpointDatabase.empty()) where = "database '" + checkpointDatabase + "'";
  std::string description = fmt::format(
      "{} ({})", summary, inCheckpoint ? message : WithSystemCause(db_, ext != 0 ? ext : rc, message));
  if (!table.empty()) description += fmt::format(" in table '{}'", table);
  description += "; " + where + "; statement: " + Shown(statement);
  Raise(number, kSource, description);
}

// ---------------------------------------------------------------------------------------------
// Statements

// A cached statement stays valid until the next call of Prepared (which may empty a full cache), so
// callers finish with one statement before preparing another.
sqlite3_stmt* EmbeddedConnection::Prepared(const std::string& sql, const std::string& shown,
                                           const std::string& table) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  if (statements_.size() >= kStatementCacheLimit) {
    for (auto& [text, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    Fail(rc, shown, table);
  }
  if (!stmt) Raise(errnum::DbSyntaxError, kSource, "The statement is empty; statement: " + Shown(shown));
  statements_.emplace(sql, stmt);
  return stmt;
}

void EmbeddedConnection::ExecSimple(const std::string& sql, const std::string& shown,
                                    const std::string& table) {
  sqlite3_stmt* stmt = Prepared(sql, shown, table);
  ResetOnExit reset{stmt};
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) Fail(rc, shown, table);
}

// The returned reference ends when a later call empties the cache, so callers that go on to run
// statements take a copy. Cached plans stay right for the life of the connection because the
// aliases in them never change.
const std::vector<TranslatedStatement>& EmbeddedConnection::Translate(const std::string& sql) {
  auto it = translations_.find(sql);
  if (it != translations_.end()) return it->second;
  if (translations_.size() >= kStatementCacheLimit) translations_.clear();
  std::vector<TranslatedStatement> plan;
  try {
    // Calls back into SchemaForDatabase for every other database the text names. Nothing is
    // attached during this; the plan only records the aliases.
    plan = TranslateBatch(sql, *this);
  } catch (const TwError& e) {
    RaiseWithStatement(e, sql);
  }
  return translations_.emplace(sql, std::move(plan)).first->second;
}

std::string EmbeddedConnection::SchemaForDatabase(std::string_view database) {
  std::optional<std::string> stored = core_->Resolve(database);
  if (!stored)
    Raise(
        errnum::DbNoSuchTable, kSource,
        fmt::format("Database '{}' does not exist. Make sure that the name is entered correctly.", database));
  if (EqualsNoCase(*stored, database_)) return "main";
  auto it = aliasOf_.find(*stored);
  if (it != aliasOf_.end()) return it->second;
  std::string alias = fmt::format("tw_db{}", aliasOf_.size() + 1);
  aliasOf_.emplace(*stored, alias);
  databaseOf_.emplace(alias, *stored);
  return alias;
}

void EmbeddedConnection::EnsureSchemas(const TranslatedStatement& st) {
  for (const std::string& alias : st.schemas) {
    // Another database is attached for writing only when the statement writes into it; a read-only
    // connection reaches every other database read-only too.
    const bool forWriting =
        !readOnly_ && Writes(st.kind) && (st.kind == StatementKind::Other || st.table.schema == alias);
    auto found = attached_.find(alias);
    if (found != attached_.end() && (found->second || !forWriting)) continue;
    // The source of an INSERT ... SELECT is attached as a writable file, though it is only read:
    // SQLite leaves a read-only database's CHECK constraints unparsed, and a source without them
    // cannot hand whole records to a target that has them (its integer range checks), so every row
    // would be taken apart and checked again. A file the system write-protects is attached read-only.
    const bool copySource =
        !readOnly_ && !forWriting && found == attached_.end() && st.kind == StatementKind::Insert;
    const std::string& database = databaseOf_.at(alias);
    if (InTransaction())
      Raise(errnum::DbGeneric, kSource,
            fmt::format("The database '{}' cannot be reached inside a transaction of the embedded server; "
                        "statement: {}",
                        database, Shown(st.original)));
    if (found != attached_.end()) {
      // Attached for reading by an earlier statement of the batch: attached again for writing.
      const std::string detach = "DETACH " + QuoteIdentifier(alias);
      if (sqlite3_exec(db_, detach.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail(SQLITE_ERROR, st.original, {});
      attached_.erase(found);
      meta_.clear();
    }
    if (!std::filesystem::exists(core_->FileOf(database)))
      Raise(errnum::DbNoSuchTable, kSource,
            fmt::format(
                "Database '{}' does not exist. Make sure that the name is entered correctly; statement: {}",
                database, Shown(st.original)));
    OwnedStatement attach;
    const std::string sql = "ATTACH ?1 AS " + QuoteIdentifier(alias);
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &attach.stmt, nullptr);
    auto attachAs = [&](bool writable) {
      const std::string uri = FileUri(core_->FileOf(database), writable);
      sqlite3_reset(attach.stmt);
      sqlite3_bind_text(attach.stmt, 1, uri.c_str(), -1, SQLITE_TRANSIENT);
      return sqlite3_step(attach.stmt);
    };
    if (rc == SQLITE_OK) {
      rc = attachAs(forWriting || copySource);
      if (copySource && rc != SQLITE_OK && rc != SQLITE_DONE) rc = attachAs(false);
    }
    if (rc != SQLITE_OK && rc != SQLITE_DONE) Fail(rc, st.original, {});
    // Recorded as attached for reading: a later statement writing into it attaches it again.
    attached_[alias] = forWriting;
  }
}

// Lets go of the files of the other databases. Inside a transaction it returns at once and leaves
// them attached; Commit and Rollback call it again after the transaction has ended.
void EmbeddedConnection::DetachAll() {
  if (attached_.empty() || InTransaction()) return;
  for (auto it = attached_.begin(); it != attached_.end();) {
    const std::string sql = "DETACH " + QuoteIdentifier(it->first);
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
      it = attached_.erase(it);
    } else {
      ++it;  // still in use; detached after a later statement
    }
  }
  // Descriptions under the detached aliases no longer stand for anything. Those of the own
  // database go too and are read again when Meta is next asked.
  meta_.clear();
}

void EmbeddedConnection::RefreshSysDatabases() {
  const std::string table = "temp." + QuoteIdentifier(kSysDatabasesTable);
  if (!sysDatabasesMade_) {
    const std::string ci(kCaseInsensitiveCollation);
    ExecSimple(
        fmt::format(
            "CREATE TEMP TABLE IF NOT EXISTS {} (name NVARCHAR(128) COLLATE {} NOT NULL, "
            "database_id INT NOT NULL, state TINYINT NOT NULL, state_desc NVARCHAR(60) COLLATE {} NOT NULL)",
            QuoteIdentifier(kSysDatabasesTable), ci, ci),
        "sys.databases");
    sysDatabasesMade_ = true;
  }
  ExecSimple("DELETE FROM " + table, "sys.databases");
  sqlite3_stmt* insert =
      Prepared("INSERT INTO " + table + " VALUES (?1, ?2, 0, 'ONLINE')", "sys.databases", {});
  int id = 5;  // after the four system databases of SQL Server
  for (const std::string& name : core_->List()) {
    ResetOnExit reset{insert};
    sqlite3_bind_text(insert, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 2, id++);
    const int rc = sqlite3_step(insert);
    if (rc != SQLITE_DONE) Fail(rc, "sys.databases", {});
  }
}

void EmbeddedConnection::EnsureInformationSchema() {
  if (informationSchemaMade_) return;
  const std::string ci(kCaseInsensitiveCollation);
  const std::string catalog = QuoteLiteral(database_);
  auto filter = [](const char* prefix) {
    return fmt::format("{0}type IN ('table','view') AND {0}name NOT LIKE 'sqlite\\_%' ESCAPE '\\'", prefix);
  };
  ExecSimple(
      fmt::format("CREATE TEMP VIEW IF NOT EXISTS {} AS SELECT {} AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, "
                  "name COLLATE {} AS TABLE_NAME, CASE type WHEN 'view' THEN 'VIEW' ELSE 'BASE TABLE' END "
                  "AS TABLE_TYPE FROM main.sqlite_master WHERE {}",
                  QuoteIdentifier(kInfoTablesView), catalog, ci, filter("")),
      "INFORMATION_SCHEMA.TABLES");
  ExecSimple(
      fmt::format(
          "CREATE TEMP VIEW IF NOT EXISTS {} AS SELECT {} AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, "
          "m.name COLLATE {} AS TABLE_NAME, p.name COLLATE {} AS COLUMN_NAME, p.cid + 1 AS "
          "ORDINAL_POSITION, p.dflt_value AS COLUMN_DEFAULT, CASE WHEN p.\"notnull\" OR p.pk > 0 THEN 'NO' "
          "ELSE 'YES' END AS IS_NULLABLE, tw_data_type(p.type) AS DATA_TYPE, tw_char_length(p.type) AS "
          "CHARACTER_MAXIMUM_LENGTH FROM main.sqlite_master m JOIN pragma_table_info(m.name, 'main') p "
          "WHERE {}",
          QuoteIdentifier(kInfoColumnsView), catalog, ci, ci, filter("m.")),
      "INFORMATION_SCHEMA.COLUMNS");
  informationSchemaMade_ = true;
}

std::string EmbeddedConnection::FindTable(const std::string& schema, const std::string& table,
                                          bool tablesOnly) {
  const std::string master = (schema == "main" || schema == "temp" ? schema : QuoteIdentifier(schema)) +
                             (schema == "temp" ? ".sqlite_temp_master" : ".sqlite_master");
  const std::string sql = "SELECT name FROM " + master + " WHERE type IN ('table'" +
                          (tablesOnly ? std::string() : std::string(",'view'")) +
                          ") AND name = ?1 COLLATE NOCASE";
  sqlite3_stmt* stmt = Prepared(sql, sql, {});
  ResetOnExit reset{stmt};
  sqlite3_bind_text(stmt, 1, table.c_str(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  if (rc != SQLITE_DONE) Fail(rc, sql, table);
  return {};
}

bool EmbeddedConnection::IsTable(const std::string& schema, const std::string& table) {
  // The schema the connection holds knows the tables it has seen (views are not tables to it); a table
  // it does not know may have been made by another connection since: the catalogue is asked then.
  if (sqlite3_table_column_metadata(db_, schema.c_str(), table.c_str(), nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr) == SQLITE_OK)
    return true;
  return !FindTable(schema, table, true).empty();
}

const EmbeddedConnection::TableMeta& EmbeddedConnection::Meta(const std::string& schema,
                                                              const std::string& table) {
  const std::string key = schema + "\x1f" + AsciiLower(table);
  auto it = meta_.find(key);
  if (it != meta_.end()) return it->second;
  TableMeta meta;
  // The name first: a statement taken from the cache must not be in use when the next one is prepared
  // (preparing may empty the cache).
  meta.name = FindTable(schema, table, false);
  if (meta.name.empty())
    Raise(errnum::DbNoSuchTable, kSource,
          fmt::format("Invalid object name '{}' in database '{}'.", table, database_));
  const std::string sql = "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1, ?2)";
  sqlite3_stmt* stmt = Prepared(sql, sql, table);
  ResetOnExit reset{stmt};
  sqlite3_bind_text(stmt, 1, table.c_str(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, schema.c_str(), static_cast<int>(schema.size()), SQLITE_TRANSIENT);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    ColumnMeta c;
    auto text = [&](int i) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return p ? std::string(p) : std::string();
    };
    c.name = text(0);
    c.declared = text(1);
    c.type = ParseDeclaredType(c.declared);
    c.notNull = sqlite3_column_int(stmt, 2) != 0;
    c.defaultSql = text(3);
    c.primaryKey = sqlite3_column_int(stmt, 4) != 0;
    meta.columns.push_back(std::move(c));
  }
  if (rc != SQLITE_DONE) Fail(rc, sql, table);
  return meta_.emplace(key, std::move(meta)).first->second;
}

void EmbeddedConnection::InvalidateSchemaCaches() {
  meta_.clear();
  for (auto& [key, stmt] : lookups_) sqlite3_finalize(stmt);
  lookups_.clear();
  for (auto& [key, op] : rowOps_) sqlite3_finalize(op.stmt);
  rowOps_.clear();
  lastRowOp_ = nullptr;
}

// The reverse of SchemaForDatabase, for descriptions and messages. A null schema counts as the own
// database, and a name that is no known alias is returned as it is.
std::string EmbeddedConnection::CatalogOf(const char* sqliteSchema) const {
  if (!sqliteSchema || std::strcmp(sqliteSchema, "main") == 0) return database_;
  if (std::strcmp(sqliteSchema, "temp") == 0) return "tempdb";
  auto it = databaseOf_.find(sqliteSchema);
  return it != databaseOf_.end() ? it->second : std::string(sqliteSchema);
}

// ---------------------------------------------------------------------------------------------
// Execute

std::optional<ado::ResultSet> EmbeddedConnection::Execute(const std::string& sql, Long* recordsAffected,
                                                          Long timeoutSeconds, bool withRowKey) {
  RequireLiveTransaction();
  const std::vector<TranslatedStatement> plan = Translate(sql);  // a copy: running may clear the cache
  TimeoutScope timeout(*this, timeoutSeconds);
  std::optional<ado::ResultSet> last;
  Long affected = -1;
  struct DetachOnExit {
    EmbeddedConnection& c;
    ~DetachOnExit() { c.DetachAll(); }
  } detach{*this};
  for (const TranslatedStatement& st : plan) {
    try {
      EnsureSchemas(st);
      if (st.usesSysDatabases) RefreshSysDatabases();
      if (st.usesInformationSchema) EnsureInformationSchema();
    } catch (const TwError& e) {
      RaiseWithStatement(e, st.original);
    }
    switch (st.kind) {
      case StatementKind::NoOp:
        continue;
      case StatementKind::Begin:
        if (InTransaction())
          Raise(errnum::DbGeneric, kSource,
                "A transaction is already active on this connection; statement: " + Shown(st.original));
        ExecSimple(readOnly_ ? "BEGIN" : "BEGIN IMMEDIATE", st.original);  // as BeginTransaction
        transactionOpen_ = true;
        continue;
      case StatementKind::Commit:
      case StatementKind::Rollback:
        if (!InTransaction())
          Raise(
              errnum::DbGeneric, kSource,
              "The COMMIT TRANSACTION / ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION; "
              "statement: " +
                  Shown(st.original));
        if (st.kind == StatementKind::Commit) {
          Commit();
        } else {
          Rollback();
        }
        continue;
      case StatementKind::SelectInto:
        affected = RunSelectInto(st);
        InvalidateSchemaCaches();
        continue;
      case StatementKind::RenameTable:
        RunRename(st);
        InvalidateSchemaCaches();
        continue;
      case StatementKind::RenameColumn:
      case StatementKind::CreateTable:
      case StatementKind::Ddl:
        ExecSimple(st.sql, st.original, st.table.name);
        InvalidateSchemaCaches();
        continue;
      default:
        break;
    }
    const bool rowKey = withRowKey && !st.sqlWithRowKey.empty() && IsTable("main", st.table.name);
    sqlite3_stmt* stmt = Prepared(rowKey ? st.sqlWithRowKey : st.sql, st.original, st.table.name);
    std::optional<ado::ResultSet> rows = RunQuery(stmt, st, rowKey);
    if (rows) {
      last = std::move(rows);
    } else if (IsDataChange(st.kind)) {
      affected = static_cast<Long>(sqlite3_changes(db_));
    } else if (st.kind == StatementKind::Other) {
      InvalidateSchemaCaches();  // unknown statements may change the schema
    }
  }
  if (recordsAffected) *recordsAffected = affected;
  return last;
}

void EmbeddedConnection::DescribeColumns(sqlite3_stmt* stmt, const TranslatedStatement& st, bool rowKey,
                                         ado::ResultSet& rs, std::vector<ColumnType>& types) {
  const int n = sqlite3_column_count(stmt);
  rs.columns.resize(static_cast<std::size_t>(n));
  types.assign(static_cast<std::size_t>(n), ColumnType{});
  for (int i = 0; i < n; ++i) {
    ado::ColumnInfo& ci = rs.columns[static_cast<std::size_t>(i)];
    ci.name = sqlite3_column_name(stmt, i);
    if (rowKey && i == n - 1) {
      ci.hidden = true;
      ci.type = ado::adBigInt;
      ci.definedSize = 8;
      ci.precision = 19;
      ci.attributes = ado::adFldFixed | ado::adFldRowID;
      types[static_cast<std::size_t>(i)].family = TypeFamily::BigInt;
      rs.rowKeyColumn = i;
      const char* table = sqlite3_column_table_name(stmt, i);
      rs.baseTable = table ? table : st.table.name;
      continue;
    }
    const char* decl = sqlite3_column_decltype(stmt, i);
    ColumnType& type = types[static_cast<std::size_t>(i)];
    if (decl) type = ParseDeclaredType(decl);
    const char* table = sqlite3_column_table_name(stmt, i);
    const char* origin = sqlite3_column_origin_name(stmt, i);
    const char* schema = sqlite3_column_database_name(stmt, i);
    if (type.family != TypeFamily::Unknown) DescribeType(type, ci);
    if (table && origin && type.family != TypeFamily::Unknown) {
      ci.baseTable = table;
      ci.baseColumn = origin;
      ci.baseCatalog = CatalogOf(schema);
      ci.baseSchema = "dbo";
      const char* dataType = nullptr;
      const char* collation = nullptr;
      int notNull = 0, primaryKey = 0, autoIncrement = 0;
      if (sqlite3_table_column_metadata(db_, schema, table, origin, &dataType, &collation, &notNull,
                                        &primaryKey, &autoIncrement) == SQLITE_OK) {
        const bool rowidAlias = primaryKey && dataType && EqualsAsciiNoCase(dataType, "INTEGER");
        if (!notNull && !rowidAlias) ci.attributes |= ado::adFldIsNullable | ado::adFldMayBeNull;
        ci.keyColumn = primaryKey != 0;
        ci.autoIncrement = autoIncrement != 0;
        if (!autoIncrement && type.family != TypeFamily::RowVersion) ci.attributes |= ado::adFldUpdatable;
      } else {
        ci.attributes |= ado::adFldIsNullable | ado::adFldMayBeNull | ado::adFldUnknownUpdatable;
      }
    } else {
      ci.attributes |= ado::adFldIsNullable | ado::adFldMayBeNull;
    }
  }
}

std::optional<ado::ResultSet> EmbeddedConnection::RunQuery(sqlite3_stmt* stmt, const TranslatedStatement& st,
                                                           bool rowKey) {
  ResetOnExit reset{stmt};
  // Step first: a statement prepared before a schema change is prepared again by its first step, and
  // only then do its columns (SELECT *) describe the table as it is now.
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(rc, st.original, st.table.name);
  const int n = sqlite3_column_count(stmt);
  if (n == 0) {
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) Fail(rc, st.original, st.table.name);
    return std::nullopt;
  }
  ado::ResultSet rs;
  std::vector<ColumnType> types;
  DescribeColumns(stmt, st, rowKey, rs, types);
  std::vector<int> firstStorage(static_cast<std::size_t>(n), SQLITE_NULL);
  std::vector<bool> wide(static_cast<std::size_t>(n), false);
  for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt))
    rs.rows.push_back(ReadRow(stmt, types, firstStorage, wide));
  if (rc != SQLITE_DONE) Fail(rc, st.original, st.table.name);
  DescribeUntypedColumns(rs.columns, types, firstStorage, wide);
  return rs;
}

Long EmbeddedConnection::RunSelectInto(const TranslatedStatement& st) {
  const TableName& target = st.table;
  if (!FindTable(target.schema, target.name, false).empty())
    Raise(errnum::DbSyntaxError, kSource,
          fmt::format("There is already an object named '{}' in the database; statement: {}", target.name,
                      Shown(st.original)));
  // Prepared afresh: its columns must describe the source as it is now.
  OwnedStatement prepared;
  int prc = sqlite3_prepare_v2(db_, st.sql.c_str(), static_cast<int>(st.sql.size()), &prepared.stmt, nullptr);
  if (prc != SQLITE_OK) Fail(prc, st.original, target.name);
  sqlite3_stmt* select = prepared.stmt;
  const int n = sqlite3_column_count(select);
  std::vector<std::string> definitions(static_cast<std::size_t>(n));
  std::vector<int> unknown;
  bool rowidTaken = false;
  for (int i = 0; i < n; ++i) {
    const std::string name = sqlite3_column_name(select, i);
    const char* decl = sqlite3_column_decltype(select, i);
    const char* table = sqlite3_column_table_name(select, i);
    const char* origin = sqlite3_column_origin_name(select, i);
    const char* schema = sqlite3_column_database_name(select, i);
    std::string def = QuoteIdentifier(name);
    if (decl && table && origin) {
      const char* dataType = nullptr;
      const char* collation = nullptr;
      int notNull = 0, primaryKey = 0, autoIncrement = 0;
      if (sqlite3_table_column_metadata(db_, schema, table, origin, &dataType, &collation, &notNull,
                                        &primaryKey, &autoIncrement) != SQLITE_OK)
        Fail(SQLITE_ERROR, st.original, table);
      def += ' ';
      def += decl;
      // The identity column stays the identity (SQL Server copies the IDENTITY property).
      if (autoIncrement && !rowidTaken && EqualsAsciiNoCase(decl, "INTEGER")) {
        def += " PRIMARY KEY AUTOINCREMENT";
        rowidTaken = true;
      }
      const bool identity = def.find(" AUTOINCREMENT") != std::string::npos;
      if (notNull) def += " NOT NULL";
      const TableMeta& meta = Meta(schema ? schema : "main", table);
      if (const ColumnMeta* c = meta.Find(origin); c && !c->defaultSql.empty())
        def += " DEFAULT " + c->defaultSql;
      if (collation && !EqualsAsciiNoCase(collation, "BINARY"))
        def += " COLLATE " + QuoteIdentifier(collation);
      if (!identity) def += IntegerRangeConstraint(ParseDeclaredType(decl), QuoteIdentifier(name));
    } else if (decl) {
      const ColumnType type = ParseDeclaredType(decl);
      def += ' ';
      def += decl;
      const std::string_view collation = DefaultCollationFor(type);
      if (!collation.empty()) def += " COLLATE " + std::string(collation);
      def += IntegerRangeConstraint(type, QuoteIdentifier(name));
    } else {
      unknown.push_back(i);
    }
    definitions[static_cast<std::size_t>(i)] = std::move(def);
  }
  if (!unknown.empty()) {
    // Expressions: typed from the first row's values.
    ResetOnExit reset{select};
    const int rc = sqlite3_step(select);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(rc, st.original, target.name);
    for (int i : unknown) {
      const int storage = rc == SQLITE_ROW ? sqlite3_column_type(select, i) : SQLITE_NULL;
      std::string& def = definitions[static_cast<std::size_t>(i)];
      switch (storage) {
        case SQLITE_FLOAT:
          def += " FLOAT";
          break;
        case SQLITE_TEXT:
          def += " NVARCHAR(4000) COLLATE " + std::string(kCaseInsensitiveCollation);
          break;
        case SQLITE_BLOB:
          def += " VARBINARY(2147483647)";
          break;
        case SQLITE_INTEGER: {
          const sqlite3_int64 v = sqlite3_column_int64(select, i);
          def += v < INT32_MIN || v > INT32_MAX ? " BIGINT" : " INT";
          break;
        }
        default:
          def += " INT";
          break;
      }
    }
  }
  std::string create =
      "CREATE TABLE " +
      (target.schema == "main" || target.schema == "temp" ? target.schema : QuoteIdentifier(target.schema)) +
      "." + QuoteIdentifier(target.name) + " (";
  for (int i = 0; i < n; ++i) create += (i ? ", " : "") + definitions[static_cast<std::size_t>(i)];
  create += ")";
  const std::string qualified =
      (target.schema == "main" || target.schema == "temp" ? target.schema : QuoteIdentifier(target.schema)) +
      "." + QuoteIdentifier(target.name);
  ExecSimple("SAVEPOINT tw_select_into", st.original);
  try {
    ExecSimple(create, st.original, target.name);
    OwnedStatement insert;
    const std::string sql = "INSERT INTO " + qualified + " " + st.sql;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &insert.stmt, nullptr);
    if (rc != SQLITE_OK) Fail(rc, st.original, target.name);
    while ((rc = sqlite3_step(insert.stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) Fail(rc, st.original, target.name);
    const Long inserted = static_cast<Long>(sqlite3_changes(db_));
    ExecSimple("RELEASE tw_select_into", st.original);
    return inserted;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK TO tw_select_into; RELEASE tw_select_into;", nullptr, nullptr, nullptr);
    throw;
  }
}

void EmbeddedConnection::RunRename(const TranslatedStatement& st) {
  const std::string current = FindTable("main", st.table.name, false);
  if (current.empty())
    Raise(errnum::DbNoSuchTable, kSource,
          fmt::format(
              "No item by the name of '{}' could be found in the current database '{}', given that @itemtype "
              "was input as '(null)'; statement: {}",
              st.table.name, database_, Shown(st.original)));
  const std::string taken = FindTable("main", st.newName, false);
  if (!taken.empty() && !EqualsAsciiNoCase(taken, current))
    Raise(
        errnum::DbSyntaxError, kSource,
        fmt::format(
            "Error: The new name '{}' is already in use as a object name and would cause a duplicate that is "
            "not permitted; statement: {}",
            st.newName, Shown(st.original)));
  if (!taken.empty()) {
    if (taken == st.newName) return;  // already so named
    // A change of letter case only: SQLite sees the same name, so go through a name of its own.
    const std::string step = current + "~tw_rename";
    ExecSimple("SAVEPOINT tw_rename", st.original);
    try {
      ExecSimple("ALTER TABLE main." + QuoteIdentifier(current) + " RENAME TO " + QuoteIdentifier(step),
                 st.original, current);
      ExecSimple("ALTER TABLE main." + QuoteIdentifier(step) + " RENAME TO " + QuoteIdentifier(st.newName),
                 st.original, current);
      ExecSimple("RELEASE tw_rename", st.original);
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK TO tw_rename; RELEASE tw_rename;", nullptr, nullptr, nullptr);
      throw;
    }
    return;
  }
  ExecSimple("ALTER TABLE main." + QuoteIdentifier(current) + " RENAME TO " + QuoteIdentifier(st.newName),
             st.original, current);
}

// ---------------------------------------------------------------------------------------------
// Streams and descriptions

const TranslatedStatement* EmbeddedConnection::SingleSelect(
    const std::vector<TranslatedStatement>& plan) const {
  const TranslatedStatement* found = nullptr;
  for (const TranslatedStatement& st : plan) {
    if (st.kind == StatementKind::NoOp) continue;
    if (st.kind != StatementKind::Select || found != nullptr) return nullptr;
    found = &st;
  }
  return found;
}

// A stream over one SELECT: its own prepared statement (never one of the cache, which other
// statements of the connection may reset), stepped block by block. The first block is read when the
// stream opens, so that untyped columns are described by their values.
class EmbeddedConnection::Stream final : public ado::RowStream {
 public:
  Stream(std::unique_ptr<EmbeddedConnection> own, std::weak_ptr<SpareReader> home, EmbeddedConnection& c,
         const TranslatedStatement& st, Long timeoutSeconds)
      : own_(std::move(own)), home_(std::move(home)), c_(c), st_(st), timeoutSeconds_(timeoutSeconds) {
    try {
      c_.EnsureSchemas(st_);
    } catch (const TwError& e) {
      RaiseWithStatement(e, st_.original);
    }
    TimeoutScope timeout(c_, timeoutSeconds_);
    const int rc =
        sqlite3_prepare_v2(c_.db_, st_.sql.c_str(), static_cast<int>(st_.sql.size()), &stmt_.stmt, nullptr);
    if (rc != SQLITE_OK) c_.Fail(rc, st_.original, st_.table.name);
    ado::ResultSet described;
    c_.DescribeColumns(stmt_.stmt, st_, false, described, types_);
    columns_ = std::move(described.columns);
    firstStorage_.assign(types_.size(), SQLITE_NULL);
    wide_.assign(types_.size(), false);
    Step(first_, kFirstBlock);
    DescribeUntypedColumns(columns_, types_, firstStorage_, wide_);
  }
  ~Stream() override {
    sqlite3_finalize(stmt_.stmt);
    stmt_.stmt = nullptr;
    if (!own_) {
      c_.DetachAll();
      return;
    }
    // The reader, with nothing open on it any more, serves the next stream of its connection: each
    // stream's first step reads the database as it then is, as a reader opened for it would.
    const std::shared_ptr<SpareReader> home = home_.lock();
    if (!home || home->connection) return;
    own_->DetachAll();
    if (own_->attached_.empty() && sqlite3_get_autocommit(own_->db_) != 0 &&
        sqlite3_next_stmt(own_->db_, nullptr) == nullptr) {
      home->connection = std::move(own_);
    }
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  const std::vector<ado::ColumnInfo>& Columns() const override { return columns_; }

  // Appends up to maxRows rows, first those held from opening, then freshly stepped ones. With
  // blocks of 100 and a long result, the third call takes the 56 left of the first 256 and steps
  // 44 more. Each call has the full timeout to itself.
  bool Fetch(std::vector<std::vector<Variant>>& rows, std::size_t maxRows) override {
    while (maxRows > 0 && next_ < first_.size()) {
      rows.push_back(std::move(first_[next_++]));
      --maxRows;
    }
    if (next_ == first_.size() && !first_.empty()) {
      first_.clear();
      first_.shrink_to_fit();
      next_ = 0;
    }
    if (maxRows > 0 && !done_) {
      TimeoutScope timeout(c_, timeoutSeconds_);
      Step(rows, maxRows);
    }
    // True means that more may come, not that it will. The end shows only when a step finds no
    // row: after exactly 256 rows taken at once this is still true, and the next call adds nothing
    // and returns false.
    return !done_ || next_ < first_.size();
  }

 private:
  static constexpr std::size_t kFirstBlock = 256;

  void Step(std::vector<std::vector<Variant>>& rows, std::size_t maxRows) {
    while (maxRows-- > 0 && !done_) {
      const int rc = sqlite3_step(stmt_.stmt);
      if (rc == SQLITE_ROW) {
        rows.push_back(ReadRow(stmt_.stmt, types_, firstStorage_, wide_));
      } else if (rc == SQLITE_DONE) {
        done_ = true;
      } else {
        // Set before Fail throws, so a later Fetch does not step again. SQLite would restart a
        // failed statement from its first row.
        done_ = true;
        c_.Fail(rc, st_.original, st_.table.name);
      }
    }
  }

  std::unique_ptr<EmbeddedConnection> own_;  // the snapshot's connection, when the stream has its own
  std::weak_ptr<SpareReader> home_;          // where own_ goes back when the stream ends
  EmbeddedConnection& c_;
  // A copy, since the plan it comes from is local to OpenStream.
  TranslatedStatement st_;
  Long timeoutSeconds_;
  OwnedStatement stmt_;
  std::vector<ado::ColumnInfo> columns_;
  std::vector<ColumnType> types_;
  std::vector<int> firstStorage_;
  std::vector<bool> wide_;
  std::vector<std::vector<Variant>> first_;
  std::size_t next_ = 0;
  bool done_ = false;
};

std::unique_ptr<ado::RowStream> EmbeddedConnection::OpenStream(const std::string& sql, Long timeoutSeconds) {
  RequireLiveTransaction();
  const std::vector<TranslatedStatement> plan = Translate(sql);
  const TranslatedStatement* select = SingleSelect(plan);
  if (select == nullptr) return BackendConnection::OpenStream(sql, timeoutSeconds);
  if (InTransaction())
    return std::make_unique<Stream>(nullptr, std::weak_ptr<SpareReader>(), *this, *select, timeoutSeconds);
  std::unique_ptr<EmbeddedConnection> own = std::move(spareReader_->connection);
  // A reader kept from an earlier stream first reads the schema again when it changed since (its
  // statement is described before its first step would do that), as a new reader reads it at opening.
  if (own &&
      sqlite3_exec(own->db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
    own.reset();
  if (!own) own = std::make_unique<EmbeddedConnection>(core_, database_, true);  // it only reads
  EmbeddedConnection& reader = *own;
  // Translated again on the reader: the schema aliases of other databases are the reader's own.
  const std::vector<TranslatedStatement> readerPlan = reader.Translate(sql);
  return std::make_unique<Stream>(std::move(own), spareReader_, reader, *reader.SingleSelect(readerPlan),
                                  timeoutSeconds);
}

// The statement the text of the base class's FindFirst becomes, prepared once for the table, the
// columns and which values are Null: each value bound as the literal it stands for is read (a text as
// text, a number as an integer), so the columns compare it as they compare that literal.
std::optional<Variant> EmbeddedConnection::FindFirst(const std::string& table,
                                                     const std::vector<std::string>& columns,
                                                     const std::vector<Variant>& values,
                                                     const std::string& result, Long timeoutSeconds) {
  RequireLiveTransaction();
  if (columns.empty() || columns.size() != values.size())
    Raise(errnum::AdoInvalidArgument, kSource, "FindFirst: one value for each of one or more columns");
  std::string key = table + '\x1f' + result;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    key += '\x1f';
    key += columns[i];
    key += values[i].IsNull() ? "\x1eN" : "\x1e?";
  }
  sqlite3_stmt*& stmt = lookups_[key];
  if (!stmt) {
    std::string sql = "SELECT " + (result.empty() ? std::string("1") : QuoteIdentifier(result)) + " FROM " +
                      QuoteIdentifier(table) + " WHERE ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      sql += (i ? " AND " : "") + QuoteIdentifier(columns[i]) +
             (values[i].IsNull() ? std::string(" IS NULL") : fmt::format(" = ?{}", i + 1));
    }
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      stmt = nullptr;
      lookups_.erase(key);
      Fail(rc, sql, table);
    }
  }
  sqlite3_stmt* const lookup = stmt;  // the map may change while it runs (a failure clears it)
  ResetOnExit reset{lookup};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Variant& v = values[i];
    const int index = static_cast<int>(i + 1);
    if (v.IsNull()) continue;
    const int rc = v.IsString() ? sqlite3_bind_text(lookup, index, v.Str().c_str(),
                                                    static_cast<int>(v.Str().size()), SQLITE_TRANSIENT)
                                : sqlite3_bind_int64(lookup, index, v.ToLongLong());
    if (rc != SQLITE_OK) Fail(rc, sqlite3_sql(lookup), table);
  }
  TimeoutScope timeout(*this, timeoutSeconds);
  const int rc = sqlite3_step(lookup);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) Fail(rc, sqlite3_sql(lookup), table);
  if (result.empty()) return Variant();
  switch (sqlite3_column_type(lookup, 0)) {
    case SQLITE_INTEGER:
      return Variant(static_cast<std::int64_t>(sqlite3_column_int64(lookup, 0)));
    case SQLITE_FLOAT:
      return Variant(sqlite3_column_double(lookup, 0));
    case SQLITE_NULL:
      return Variant::Null();
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(lookup, 0));
      return Variant(
          std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(lookup, 0))));
    }
  }
}

ado::ResultSet EmbeddedConnection::Describe(const std::string& sql, Long timeoutSeconds, bool withRowKey) {
  RequireLiveTransaction();
  const std::vector<TranslatedStatement> plan = Translate(sql);
  const TranslatedStatement* select = SingleSelect(plan);
  if (select == nullptr) return BackendConnection::Describe(sql, timeoutSeconds, withRowKey);
  const TranslatedStatement& st = *select;
  struct DetachOnExit {
    EmbeddedConnection& c;
    ~DetachOnExit() { c.DetachAll(); }
  } detach{*this};
  try {
    EnsureSchemas(st);
  } catch (const TwError& e) {
    RaiseWithStatement(e, st.original);
  }
  const bool rowKey = withRowKey && !st.sqlWithRowKey.empty() && IsTable("main", st.table.name);
  const std::string& text = rowKey ? st.sqlWithRowKey : st.sql;
  // Prepared afresh and never stepped: its columns describe the tables as they are now.
  OwnedStatement prepared;
  const int rc =
      sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &prepared.stmt, nullptr);
  if (rc != SQLITE_OK) Fail(rc, st.original, st.table.name);
  ado::ResultSet rs;
  std::vector<ColumnType> types;
  DescribeColumns(prepared.stmt, st, rowKey, rs, types);
  DescribeUntypedColumns(rs.columns, types, std::vector<int>(types.size(), SQLITE_NULL),
                         std::vector<bool>(types.size(), false));
  return rs;
}

// ---------------------------------------------------------------------------------------------
// Write-through

EmbeddedConnection::RowOp& EmbeddedConnection::RowOpFor(char kind, const std::string& table,
                                                        const std::vector<std::string>& columns) {
  // The last operation first: copies write the same table and columns row after row.
  if (lastRowOp_ && lastRowOp_->sql[0] == kind && lastRowOp_->table == table &&
      lastRowOp_->columns == columns)
    return *lastRowOp_;
  std::string key(1, kind);
  key += AsciiLower(table);
  for (const std::string& c : columns) {
    key += '\x1f';
    key += AsciiLower(c);
  }
  auto it = rowOps_.find(key);
  if (it == rowOps_.end()) {
    const TableMeta& meta = Meta("main", table);
    RowOp op;
    op.table = table;
    op.columns = columns;
    for (const std::string& c : columns) {
      const ColumnMeta* m = meta.Find(c);
      if (!m)
        Raise(errnum::DbSyntaxError, kSource,
              fmt::format("Invalid column name '{}' in table '{}'.", c, meta.name));
      op.types.push_back(m->type);
    }
    op.scratch.resize(columns.size());
    const std::string target = "main." + QuoteIdentifier(meta.name);
    if (kind == 'I') {
      if (columns.empty()) {
        op.sql = "INSERT INTO " + target + " DEFAULT VALUES";
      } else {
        std::string names, params;
        for (std::size_t i = 0; i < columns.size(); ++i) {
          names += (i ? ", " : "") + QuoteIdentifier(columns[i]);
          params += fmt::format("{}?{}", i ? ", " : "", i + 1);
        }
        op.sql = "INSERT INTO " + target + " (" + names + ") VALUES (" + params + ")";
      }
    } else if (kind == 'U') {
      std::string sets;
      for (std::size_t i = 0; i < columns.size(); ++i)
        sets += fmt::format("{}{} = ?{}", i ? ", " : "", QuoteIdentifier(columns[i]), i + 1);
      op.sql = fmt::format("UPDATE {} SET {} WHERE _rowid_ = ?{}", target, sets, columns.size() + 1);
    } else {
      op.sql = "DELETE FROM " + target + " WHERE _rowid_ = ?1";
    }
    const int rc = sqlite3_prepare_v3(db_, op.sql.c_str(), static_cast<int>(op.sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &op.stmt, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(op.stmt);
      Fail(rc, op.sql, meta.name);
    }
    it = rowOps_.emplace(std::move(key), std::move(op)).first;
  }
  lastRowOp_ = &it->second;
  return it->second;
}

Variant EmbeddedConnection::InsertRow(const std::string& table, const std::vector<std::string>& columns,
                                      const std::vector<Variant>& values) {
  RequireLiveTransaction();
  if (columns.size() != values.size())
    Raise(errnum::AdoInvalidArgument, kSource, "InsertRow: the numbers of columns and values differ.");
  RowOp& op = RowOpFor('I', table, columns);
  struct Reset {
    sqlite3_stmt* stmt;
    ~Reset() { sqlite3_reset(stmt); }
  } reset{op.stmt};
  for (std::size_t i = 0; i < columns.size(); ++i)
    BindValue(op.stmt, static_cast<int>(i) + 1, values[i], op.types[i], columns[i], op.scratch[i]);
  const int rc = sqlite3_step(op.stmt);
  if (rc != SQLITE_DONE) Fail(rc, op.sql, table);
  return Variant(static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_)));
}

void EmbeddedConnection::UpdateRow(const std::string& table, const Variant& rowKey,
                                   const std::vector<std::string>& columns,
                                   const std::vector<Variant>& values) {
  RequireLiveTransaction();
  if (columns.size() != values.size())
    Raise(errnum::AdoInvalidArgument, kSource, "UpdateRow: the numbers of columns and values differ.");
  if (columns.empty()) return;
  RowOp& op = RowOpFor('U', table, columns);
  ResetOnExit reset{op.stmt};
  for (std::size_t i = 0; i < columns.size(); ++i)
    BindValue(op.stmt, static_cast<int>(i) + 1, values[i], op.types[i], columns[i], op.scratch[i]);
  sqlite3_bind_int64(op.stmt, static_cast<int>(columns.size()) + 1, rowKey.ToLongLong());
  const int rc = sqlite3_step(op.stmt);
  if (rc != SQLITE_DONE) Fail(rc, op.sql, table);
  if (sqlite3_changes(db_) == 0)
    Raise(kRowNotFound, kSource,
          fmt::format(
              "Row cannot be located for updating. Some values may have been changed since it was last read "
              "(table '{}', row key {}).",
              table, ToText(rowKey)));
}

void EmbeddedConnection::DeleteRow(const std::string& table, const Variant& rowKey) {
  RequireLiveTransaction();
  RowOp& op = RowOpFor('D', table, {});
  ResetOnExit reset{op.stmt};
  sqlite3_bind_int64(op.stmt, 1, rowKey.ToLongLong());
  const int rc = sqlite3_step(op.stmt);
  if (rc != SQLITE_DONE) Fail(rc, op.sql, table);
  if (sqlite3_changes(db_) == 0)
    Raise(
        kRowNotFound, kSource,
        fmt::format(
            "Row cannot be located for deletion: it was deleted since it was read (table '{}', row key {}).",
            table, ToText(rowKey)));
}

// ---------------------------------------------------------------------------------------------
// Indexes

std::vector<ado::IndexDescription> EmbeddedConnection::Indexes(const std::string& table) {
  return ReadSqliteIndexes(*this, table);
}

bool EmbeddedConnection::IndexNameTaken(const std::string& index) {
  return SqliteIndexNameTaken(*this, index);
}

// ---------------------------------------------------------------------------------------------
// Transactions

void EmbeddedConnection::BeginTransaction(bool) {
  if (InTransaction())
    Raise(errnum::DbGeneric, kSource, "A transaction is already active on this connection.");
  DetachAll();
  // The write lock is taken at once: a transaction that reads and then writes would otherwise fail at
  // its first write, without waiting, whenever another connection holds the lock then.
  const std::string sql = readOnly_ ? "BEGIN" : "BEGIN IMMEDIATE";
  ExecSimple(sql, sql);
  transactionOpen_ = true;
}

void EmbeddedConnection::Commit() {
  if (!InTransaction())
    Raise(errnum::AdoIllegalOperation, kSource, "No transaction is active on this connection.");
  RequireLiveTransaction();
  // A commit that fails without ending the transaction leaves it open (and to be rolled back).
  transactionOpen_ = false;
  try {
    ExecSimple("COMMIT", "COMMIT");
  } catch (...) {
    transactionOpen_ = sqlite3_get_autocommit(db_) == 0;
    throw;
  }
  DetachAll();
}

void EmbeddedConnection::Rollback() {
  if (!InTransaction())
    Raise(errnum::AdoIllegalOperation, kSource, "No transaction is active on this connection.");
  if (aborted_) {
    // SQLite undid it already.
    aborted_ = false;
    transactionOpen_ = false;
    DetachAll();
    return;
  }
  transactionOpen_ = false;
  ExecSimple("ROLLBACK", "ROLLBACK");
  DetachAll();
}

}  // namespace tw::dbserver
