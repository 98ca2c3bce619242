/*
 * Runs SQL against one database through ODBC and turns results, errors and row edits into the
 * program's own types. Statement text goes to the driver on a fresh or cached statement handle,
 * the columns are described from the driver and from cached table metadata, and the rows are then
 * read with those types, sometimes with a hidden row key that the row writers later take back to
 * address the row. Failed statements go through one error path, which also notices when the server
 * has ended the transaction. Connections to one server share a core with the dialect, the watchdog
 * thread, the open counts and a schema generation; a change of that generation drops the cached
 * metadata and prepared statements together.
 */
#include "platform/odbc/odbc_connection.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/error.h"
#include "core/secrets.h"
#include "core/text.h"
#include "platform/dbserver/dialect.h"
#include "platform/dbserver/embedded_server.h"
#include "platform/dbserver/sql_lexer.h"

namespace tw::odbc {
namespace {

constexpr const char* kSource = "OdbcConnection";
constexpr std::size_t kShownStatementLength = 240;
// Rows a stream reads from the driver per block beyond what the client asks for at once.
constexpr std::size_t kFirstBlock = 256;
// An INSERT of several rows stays within what SQL Server takes in one statement: 2,100 parameters
// and 1,000 rows of a VALUES list.
constexpr std::size_t kMaxInsertParameters = 2000;
constexpr std::size_t kMaxInsertRows = 1000;

// The length is counted in UTF-8 bytes. The loop steps back over continuation bytes (10xxxxxx), so
// the cut falls before a whole character: if byte 240 is the second byte of a two-byte character,
// the cut moves to 239 and that character is dropped entirely.
std::string Shown(std::string_view statement) {
  if (statement.size() <= kShownStatementLength) return std::string(statement);
  std::size_t cut = kShownStatementLength;
  while (cut > 0 && (static_cast<unsigned char>(statement[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}... ({} characters)", statement.substr(0, cut), statement.size());
}

// Folds A to Z and leaves other bytes alone, so the result does not depend on the locale and UTF-8
// sequences stay intact. It makes the keys of the open counts, the metadata cache and the prepared
// row statements.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A driver that does not know the attribute gives 0, which the caller reads as "no".
SQLLEN AttributeNumber(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field) {
  SQLLEN value = 0;
  if (!SQL_SUCCEEDED(SQLColAttribute(stmt, column, field, nullptr, 0, nullptr, &value))) return 0;
  return value;
}

// A row key handed out by this backend: the values of the table's row key columns.
List KeyList(const std::vector<Variant>& row, const std::vector<std::size_t>& positions) {
  // The parts keep the order of positions. DescribeColumns fills those in the order of
  // TableMeta::rowKey, and ExecuteOnKey relies on part k belonging to rowKey[k].
  List key;
  key.reserve(positions.size());
  for (std::size_t p : positions) key.push_back(row[p]);
  return key;
}

// What a parameter's value is, as far as the server converts it to the column: values of one
// column in one multi-row INSERT must agree in it.
int ValueKind(const Variant& v) {
  // Kind 0 agrees with anything, the three integer types share kind 1, and any other type is a
  // kind of its own. An Integer and a LongLong can therefore share a column of one multi-row
  // INSERT, while the number 5 and the string "5" cannot, and InsertBlock then leaves the block to
  // single inserts.
  switch (v.Type()) {
    case VarType::Empty:
    case VarType::Null:
      return 0;
    case VarType::Integer:
    case VarType::Long:
    case VarType::LongLong:
      return 1;
    default:
      return 2 + static_cast<int>(v.Type());
  }
}

}  // namespace

// Builds the tail of an INSERT, to follow the table name. Columns a and b with 2 rows give " (a,
// b) VALUES (?, ?), (?, ?)", with the names as quote returns them. The markers run row by row,
// which is the order in which InsertBlock binds its values.
std::string MultiRowValues(const std::vector<std::string>& columns, std::size_t rows,
                           std::string (*quote)(std::string_view)) {
  std::string names, row = "(";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    names += (i ? ", " : "") + quote(columns[i]);
    row += i ? ", ?" : "?";
  }
  row += ")";
  std::string text = " (" + names + ") VALUES ";
  text.reserve(text.size() + rows * (row.size() + 2));
  for (std::size_t r = 0; r < rows; ++r) {
    if (r) text += ", ";
    text += row;
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Watchdog

Watchdog::~Watchdog() {
  {
    // The flag is set under the mutex so that Run cannot test it, miss the notification and then
    // go to sleep for good.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Joined after the lock is released, because Run needs the mutex to come back from its wait. The
  // thread does not exist if nothing was ever armed.
  if (thread_.joinable()) thread_.join();
}

// The statement and the flag must stay alive until Disarm has returned, as the thread uses both.
// TimeoutScope reads ticket 0 as "not armed", so 0 must not be a ticket.
std::uint64_t Watchdog::Arm(SQLHSTMT stmt, std::chrono::steady_clock::time_point deadline,
                            std::atomic<bool>* fired) {
  std::lock_guard lock(mutex_);
  // The thread starts with the first timeout, so a server whose driver keeps its own timeouts has
  // none.
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  const std::uint64_t ticket = next_++;
  entries_.emplace(ticket, Entry{stmt, deadline, fired});
  // The new deadline may be earlier than the one Run is sleeping towards, so it is woken to work
  // out its wait again.
  wake_.notify_all();
  return ticket;
}

// Run cancels while it holds this same mutex, so once Disarm returns no cancel can reach the
// statement and its handle may be freed. A ticket that has already fired is no longer in the map,
// and erasing it does nothing.
void Watchdog::Disarm(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  entries_.erase(ticket);
}

void Watchdog::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    // The value max() stands for "no deadline pending" and leads to the wait without a time limit
    // below. Both waits release the mutex, and a wake-up without cause only leads to another scan.
    auto next = std::chrono::steady_clock::time_point::max();
    const auto now = std::chrono::steady_clock::now();
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.deadline <= now) {
        // Set before the cancel, so that the thread whose call comes back with an error already
        // finds Fired() true and reports a timeout, not a cancelled statement.
        it->second.fired->store(true);
        SQLCancel(it->second.stmt);  // under the lock: the handle is not freed meanwhile
        it = entries_.erase(it);
      } else {
        next = std::min(next, it->second.deadline);
        ++it;
      }
    }
    if (next == std::chrono::steady_clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, next);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Server state

void OdbcServerCore::Opened(const std::string& database) {
  std::lock_guard lock(openMutex);
  // Counted without regard to ASCII case, so "Sales" and "sales" are one database.
  ++open[AsciiLower(database)];
}

void OdbcServerCore::Closed(const std::string& database) {
  std::lock_guard lock(openMutex);
  auto it = open.find(AsciiLower(database));
  // The entry goes when its count reaches zero, so the map lists open databases. A name that was
  // not counted is ignored.
  if (it != open.end() && --it->second <= 0) open.erase(it);
}

int OdbcServerCore::OpenCount(const std::string& database) const {
  std::lock_guard lock(openMutex);
  auto it = open.find(AsciiLower(database));
  return it == open.end() ? 0 : it->second;
}

std::string OdbcServerCore::Shown(const std::string& connectionString) const {
  return MaskConnectionStringSecrets(connectionString);
}

// The pointer leads into this object's columns and is good for as long as they are unchanged.
// Callers must handle nullptr for an unknown name.
const ColumnMeta* TableMeta::Find(std::string_view column) const {
  for (const ColumnMeta& c : columns)
    if (EqualsNoCase(c.name, column)) return &c;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Connecting

OdbcConnection::OdbcConnection(std::shared_ptr<OdbcServerCore> core, std::string database, bool readOnly)
    : core_(std::move(core)),
      database_(std::move(database)),
      readOnly_(readOnly),
      calls_(core_->dialect->Calls()) {
  const OdbcSettings& settings = core_->settings;
  const std::string connection = core_->dialect->ConnectionString(settings, database_, readOnly_);
  const std::string where = database_.empty()
                                ? fmt::format("server '{}'", settings.name)
                                : fmt::format("database '{}' on server '{}'", database_, settings.name);
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), &dbc_)))
    Raise(errnum::DbCannotOpenDatabase, kSource, "The ODBC driver manager cannot make a connection handle.");
  // Set before the connect call, which is the call this timeout governs. A setting of 0 or less
  // leaves the driver's own default.
  if (settings.loginTimeoutSeconds > 0)
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(settings.loginTimeoutSeconds)), 0);
  if (readOnly_)
    SQLSetConnectAttr(dbc_, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
  // The password joins the string for this call only; it is wiped afterwards.
  std::string full = connection;
  // Added to a copy, so that the string shown in the error message below never held the password.
  // ConnectionStringValue keeps a character such as ";" inside the password from ending the value.
  if (!settings.password.empty()) full += ";PWD=" + ConnectionStringValue(settings.password);
  const SQLRETURN rc = DriverConnectText(dbc_, full, calls_);
  std::fill(full.begin(), full.end(), '\0');
  if (!SQL_SUCCEEDED(rc)) {
    // The records belong to the handle, so they are read before it is freed. It has to be freed
    // here because a constructor that throws does not get its destructor run.
    const std::vector<Diagnostic> records = ReadDiagnostics(SQL_HANDLE_DBC, dbc_, calls_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
    MappedError mapped = core_->dialect->MapError(records);
    // A driver error that maps to nothing particular becomes "cannot open database", so the caller
    // can still tell a failed connect from a failed statement.
    if (mapped.number.reason == ErrorReason::DbGeneric || mapped.number.number == 0) {
      mapped.number = errnum::DbCannotOpenDatabase;
    }
    std::string text = DescribeDiagnostics(records);
    // The driver's text may repeat parts of the connection string, so the password is masked there
    // as well. An empty one is skipped, as there would be nothing to search for.
    for (const std::string& secret : {settings.password})
      if (!secret.empty()) text = ReplaceAll(text, secret, std::string(kMaskedValue));
    Raise(mapped.number, kSource,
          fmt::format("Cannot connect to {} through ODBC ({}): {}. The driver said: {}", where,
                      core_->Shown(connection), mapped.summary, text));
  }
  // From here the destructor has to disconnect and to take back the count that Opened adds. The
  // session comes last because it is given this connection and may expect it to be open.
  connected_ = true;
  core_->Opened(database_);
  session_ = core_->dialect->NewSession(*this);
}

OdbcConnection::~OdbcConnection() {
  // The order matters: prepared statements and the session go while the connection is still up,
  // and an open transaction is rolled back next because SQLDisconnect refuses to work inside one.
  // The handle itself can be freed only after the disconnect.
  rowOps_.clear();
  session_.reset();
  if (dbc_ != SQL_NULL_HDBC) {
    if (inTransaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    if (connected_) {
      SQLDisconnect(dbc_);
      core_->Closed(database_);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
}

// ---------------------------------------------------------------------------------------------
// Errors

void OdbcConnection::Fail(SQLSMALLINT handleType, SQLHANDLE handle, const std::string& shown,
                          const std::string& table, bool timedOut) {
  // Read before anything else, because another ODBC call on the same handle replaces its records.
  const std::vector<Diagnostic> records = ReadDiagnostics(handleType, handle, calls_);
  // After the watchdog's cancel the driver reports a cancelled operation, so the known cause takes
  // the place of the mapped one. The driver's own records still go into the description.
  MappedError mapped = timedOut ? TimeoutError() : core_->dialect->MapError(records);
  if (mapped.number.number == 0) mapped.number = errnum::DbGeneric;
  std::string description = fmt::format("{} ({})", mapped.summary, DescribeDiagnostics(records));
  if (!table.empty()) description += fmt::format(" in table '{}'", table);
  description += fmt::format("; database '{}'; statement: {}", database_, Shown(shown));
  // The question to the server may fail too: it is asked once, not again for its own failure.
  if (inTransaction_ && !checkingTransaction_) {
    // TransactionStillOpen may run a statement that fails and comes back into this method. The
    // flag lets that inner failure skip the question, which would otherwise repeat without end.
    checkingTransaction_ = true;
    bool ended = mapped.endsTransaction;
    try {
      // An error already known to end the transaction, such as one mapped from a deadlock, settles
      // it without asking the server.
      ended = ended || !session_->TransactionStillOpen();
    } catch (...) {
      // A server that cannot answer is taken to have dropped the transaction.
      ended = true;
    }
    checkingTransaction_ = false;
    if (ended) AfterFailureInTransaction();
  }
  Raise(mapped.number, kSource, description);
}

void OdbcConnection::AfterFailureInTransaction() {
  // The server ended the transaction (a deadlock victim): the connection goes back to autocommit, so
  // the caller sees no transaction any more.
  SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  // With autocommit still off, the next statement would quietly begin a new transaction that no
  // caller knows it has to commit.
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  inTransaction_ = false;
}

// ---------------------------------------------------------------------------------------------
// Statements

// Applies a timeout: the driver's query timeout, and the watchdog for a driver that ignores it.
class OdbcConnection::TimeoutScope {
 public:
  // Does not arm the watchdog when there is no limit or when the driver keeps the limit that
  // NewStatement gave it. The ticket then stays 0 and Fired() stays false.
  TimeoutScope(OdbcConnection& c, SQLHSTMT stmt, Long seconds) : c_(c) {
    if (seconds <= 0 || c_.core_->dialect->DriverHonoursQueryTimeout()) return;
    ticket_ = c_.core_->watchdog.Arm(stmt, std::chrono::steady_clock::now() + std::chrono::seconds(seconds),
                                     &fired_);
  }
  // Must run before the statement handle is freed, so a scope is declared after its
  // StatementHandle and thus destroyed first.
  ~TimeoutScope() {
    if (ticket_ != 0) c_.core_->watchdog.Disarm(ticket_);
  }
  // The watchdog holds the address of fired_, so the object must stay where it was made.
  TimeoutScope(const TimeoutScope&) = delete;
  TimeoutScope& operator=(const TimeoutScope&) = delete;
  bool Fired() const { return fired_.load(); }

 private:
  OdbcConnection& c_;
  std::uint64_t ticket_ = 0;
  std::atomic<bool> fired_{false};
};

// If no handle can be made, the reason is recorded on the connection handle, so the diagnostics
// are read from there. The result of setting the query timeout is not checked; a dialect whose
// driver does not honour it relies on TimeoutScope.
StatementHandle OdbcConnection::NewStatement(Long timeoutSeconds) {
  SQLHSTMT h = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h)))
    Fail(SQL_HANDLE_DBC, dbc_, "(new statement)", {});
  StatementHandle stmt(h);
  if (timeoutSeconds > 0)
    SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds)), 0);
  return stmt;
}

// Raising the shared generation makes the other connections of this core drop their caches at
// their next Meta call. The new number is kept here too, so this connection does not clear a
// second time.
void OdbcConnection::SchemaChanged() {
  meta_.clear();
  rowOps_.clear();
  metaGeneration_ = ++core_->schemaGeneration;
}

const TableMeta* OdbcConnection::Meta(const std::string& table) {
  // Another connection changed the schema. Both caches go together, because the columns kept in a
  // prepared insert point into meta_. Pointers that Meta gave out earlier end with the clear as
  // well.
  if (metaGeneration_ != core_->schemaGeneration.load()) {
    meta_.clear();
    rowOps_.clear();
    metaGeneration_ = core_->schemaGeneration.load();
  }
  const std::string key = AsciiLower(table);
  if (auto it = meta_.find(key); it != meta_.end()) return &it->second;
  TableMeta meta;
  std::vector<bool> rowidCandidates;
  {
    // The block frees the catalogue statement before the key query starts, since a connection may
    // allow just one open result at a time.
    StatementHandle stmt = NewStatement(0);
    if (!SQL_SUCCEEDED(ColumnsOf(stmt.get(), table, calls_)))
      Fail(SQL_HANDLE_STMT, stmt.get(), "SQLColumns " + table, table);
    // The table may be there in several schemas: dbo's is the installation's, else the first listed.
    std::map<std::string, std::pair<TableMeta, std::vector<bool>>> bySchema;
    std::string firstSchema;
    while (SQL_SUCCEEDED(SQLFetch(stmt.get()))) {
      auto text = [&](SQLUSMALLINT i) {
        Variant v = ReadValue(stmt.get(), i, dbserver::ColumnType{dbserver::TypeFamily::NVarChar, 4000});
        return v.IsString() ? v.Str() : std::string();
      };
      // SQLColumns gives schema, table and column name in columns 2 to 4, data type in 5, type
      // name in 6, size in 7, decimal digits in 9 and nullability in 11. They are read in rising
      // order because some drivers cannot go back to an earlier column of a row.
      const std::string schema = text(2);
      const std::string tableName = text(3);
      // Names are identifiers here, not patterns: "_" in a name would match any character.
      if (!EqualsNoCase(tableName, table)) continue;
      // The map is sorted by name, so the schema the driver listed first has to be remembered
      // separately. With "sales" listed before "hr" and no "dbo", "sales" is chosen though "hr"
      // sorts first.
      if (bySchema.empty()) firstSchema = schema;
      auto& [schemaMeta, schemaCandidates] = bySchema[schema];
      ColumnMeta c;
      c.name = text(4);
      const Variant dataType = ReadValue(stmt.get(), 5, dbserver::ColumnType{dbserver::TypeFamily::Integer});
      const std::string typeName = text(6);
      const Variant size = ReadValue(stmt.get(), 7, dbserver::ColumnType{dbserver::TypeFamily::BigInt});
      const Variant digits = ReadValue(stmt.get(), 9, dbserver::ColumnType{dbserver::TypeFamily::Integer});
      const Variant nullable = ReadValue(stmt.get(), 11, dbserver::ColumnType{dbserver::TypeFamily::Integer});
      // A column without a reported type is handled as Unicode text.
      c.sqlType = dataType.IsNull() ? SQL_WVARCHAR : static_cast<SQLSMALLINT>(dataType.ToLong());
      c.declared = DeclaredTypeOf(
          typeName, c.sqlType,
          size.IsNull() ? 0 : static_cast<SQLULEN>(std::max<std::int64_t>(0, size.ToLongLong())),
          digits.IsNull() ? 0 : static_cast<SQLSMALLINT>(digits.ToLong()), &c.identity);
      c.type = dbserver::ParseDeclaredType(c.declared);
      // One flag per column, in step with schemaMeta.columns. SQLite makes a single-column primary
      // key an alias of the rowid when its type is exactly INTEGER, so a key declared INT does not
      // qualify.
      schemaCandidates.push_back(core_->settings.dialect == Dialect::SqliteFiles &&
                                 dbserver::EqualsAsciiNoCase(Trim(typeName), "INTEGER"));
      // Unknown nullability counts as nullable; primary key columns are corrected further down.
      c.nullable = nullable.IsNull() || nullable.ToLong() != SQL_NO_NULLS;
      schemaMeta.name = tableName;
      schemaMeta.columns.push_back(std::move(c));
    }
    auto chosen = bySchema.find("dbo");
    if (chosen == bySchema.end()) chosen = bySchema.find(firstSchema);
    if (chosen != bySchema.end()) {
      meta = std::move(chosen->second.first);
      rowidCandidates = std::move(chosen->second.second);
    }
  }
  // A missing table is not cached, so one created later is found at the next call.
  if (meta.columns.empty()) return nullptr;
  {
    StatementHandle stmt = NewStatement(0);
    // A driver that cannot list primary keys is no error: the table is then handled like one that
    // has none.
    if (SQL_SUCCEEDED(PrimaryKeysOf(stmt.get(), meta.name, calls_))) {
      std::vector<std::pair<Long, std::size_t>> keyColumns;
      while (SQL_SUCCEEDED(SQLFetch(stmt.get()))) {
        // SQLPrimaryKeys gives the column name in column 4 and its place within the key in column
        // 5.
        Variant column = ReadValue(stmt.get(), 4, dbserver::ColumnType{dbserver::TypeFamily::NVarChar, 4000});
        Variant sequence = ReadValue(stmt.get(), 5, dbserver::ColumnType{dbserver::TypeFamily::Integer});
        for (std::size_t i = 0; i < meta.columns.size(); ++i) {
          if (column.IsString() && EqualsNoCase(meta.columns[i].name, column.Str())) {
            meta.columns[i].key = true;
            keyColumns.emplace_back(sequence.IsNull() ? 0 : sequence.ToLong(), i);
          }
        }
      }
      // Sorted by place within the key, not by place in the table. For a key (B, A) on a table
      // with columns A, B the pairs are (2, 0) and (1, 1), and rowKey becomes {1, 0}.
      std::sort(keyColumns.begin(), keyColumns.end());
      for (const auto& [sequence, index] : keyColumns) meta.rowKey.push_back(index);
    }
  }
  // The rowid column of the SQLite files (declared INTEGER, the table's only key) is their identity,
  // as the embedded server makes IDENTITY columns.
  if (meta.rowKey.size() == 1 && rowidCandidates[meta.rowKey.front()])
    meta.columns[meta.rowKey.front()].identity = true;
  meta.keyIsPrimary = !meta.rowKey.empty();
  if (!meta.keyIsPrimary) {
    // Without a primary key a row is addressed by the values of its comparable columns. Long
    // values cannot be compared in general, a row version changes with each write, and
    // floating-point values may not compare equal after a round trip.
    for (std::size_t i = 0; i < meta.columns.size(); ++i) {
      const dbserver::ColumnType& t = meta.columns[i].type;
      if (!t.IsLong() && t.family != dbserver::TypeFamily::RowVersion &&
          t.family != dbserver::TypeFamily::Unknown && t.family != dbserver::TypeFamily::Real &&
          t.family != dbserver::TypeFamily::Float)
        meta.rowKey.push_back(i);
    }
  }
  // A key column cannot be Null, whatever the driver reported for it.
  for (ColumnMeta& c : meta.columns)
    if (c.key) c.nullable = false;
  return &meta_.emplace(key, std::move(meta)).first->second;
}

const TableMeta& OdbcConnection::RequireMeta(const std::string& table) {
  const TableMeta* meta = Meta(table);
  if (!meta)
    Raise(errnum::DbNoSuchTable, kSource,
          fmt::format("Invalid object name '{}' in database '{}'.", table, database_));
  return *meta;
}

// Fills one entry of types for each column the driver returns. rs.columns gets one more at its end
// when a row key can be built, and keyPositions then says which values make it up. A column's
// description comes from the table metadata if its base column is known, else from the driver, or
// later from the values read.
void OdbcConnection::DescribeColumns(SQLHSTMT stmt, const RunOptions& options, ado::ResultSet& rs,
                                     std::vector<dbserver::ColumnType>& types,
                                     std::vector<std::size_t>& keyPositions) {
  SQLSMALLINT n = 0;
  SQLNumResultCols(stmt, &n);
  rs.columns.assign(static_cast<std::size_t>(n), ado::ColumnInfo{});
  types.assign(static_cast<std::size_t>(n), dbserver::ColumnType{});
  keyPositions.clear();
  std::string singleTable;  // every column of one base table of the own database
  bool oneTable = true;
  const TableMeta* hintMeta = nullptr;
  // Meta does not remember a table it failed to find, so this flag keeps the catalogue from being
  // asked again for each column.
  bool hintLooked = false;
  for (SQLSMALLINT i = 1; i <= n; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    ado::ColumnInfo& ci = rs.columns[k];
    const ColumnDescription described = DescribeColumn(stmt, static_cast<SQLUSMALLINT>(i), calls_);
    const SQLSMALLINT sqlType = described.sqlType, digits = described.digits, nullable = described.nullable;
    const SQLULEN size = described.size;
    ci.name = described.name;
    const std::string typeName =
        ColumnAttributeText(stmt, static_cast<SQLUSMALLINT>(i), SQL_DESC_TYPE_NAME, calls_);
    std::string baseTable =
        ColumnAttributeText(stmt, static_cast<SQLUSMALLINT>(i), SQL_DESC_BASE_TABLE_NAME, calls_);
    std::string baseColumn =
        ColumnAttributeText(stmt, static_cast<SQLUSMALLINT>(i), SQL_DESC_BASE_COLUMN_NAME, calls_);
    const std::string catalog =
        ColumnAttributeText(stmt, static_cast<SQLUSMALLINT>(i), SQL_DESC_CATALOG_NAME, calls_);
    const ColumnMeta* column = nullptr;
    const TableMeta* meta = nullptr;
    if (!baseTable.empty() && !baseColumn.empty()) {
      // A table of another database may have the same name as one here, and its columns must not
      // be described by the wrong table.
      if (session_->IsOwnCatalog(catalog)) {
        meta = Meta(baseTable);
        if (meta) column = meta->Find(baseColumn);
      }
    } else if (!options.table.empty() && (sqlType != 0)) {
      // A driver that names no base table: the statement's own single table, by the column's name.
      if (!hintLooked) {
        hintMeta = Meta(options.table);
        hintLooked = true;
      }
      if (hintMeta) {
        column = hintMeta->Find(ci.name);
        if (column) {
          meta = hintMeta;
          baseTable = hintMeta->name;
          baseColumn = column->name;
        }
      }
    }
    if (column) {
      types[k] = column->type;
      dbserver::DescribeType(column->type, ci);
      ci.baseTable = meta->name;
      ci.baseColumn = column->name;
      ci.baseCatalog = database_;
      ci.baseSchema = "dbo";
      ci.keyColumn = column->key;
      ci.autoIncrement = column->identity ||
                         AttributeNumber(stmt, static_cast<SQLUSMALLINT>(i), SQL_DESC_AUTO_UNIQUE_VALUE) != 0;
      if (column->nullable) ci.attributes |= ado::adFldIsNullable | ado::adFldMayBeNull;
      // The server fills identity and row version columns itself, so they are not offered for
      // writing.
      if (!ci.autoIncrement && column->type.family != dbserver::TypeFamily::RowVersion)
        ci.attributes |= ado::adFldUpdatable;
      if (singleTable.empty()) singleTable = meta->name;
      // A join gives columns of two tables, and one row key could not address both, so no key is
      // added below.
      if (!EqualsNoCase(singleTable, meta->name)) oneTable = false;
      continue;
    }
    if (!baseTable.empty()) {
      // A column of another database's table: described by the driver.
      ci.baseTable = baseTable;
      ci.baseColumn = baseColumn;
      ci.baseCatalog = catalog;
      ci.baseSchema = "dbo";
    }
    // An expression has no base table and leaves oneTable as it was. A column that names a table
    // but was not matched to this database's metadata rules the row key out.
    oneTable = oneTable && baseTable.empty() ? oneTable : false;
    if (baseColumn.empty() && session_->TypesExpressionsByValue()) {
      types[k] = dbserver::ColumnType{};  // typed by the values read (TypeUntypedColumns)
      ci.attributes = ado::adFldIsNullable | ado::adFldMayBeNull;
      dbserver::DescribeStorageClass(SQLITE_NULL, ci);
      continue;
    }
    types[k] = dbserver::ParseDeclaredType(DeclaredTypeOf(typeName, sqlType, size, digits));
    // A type name the parser does not know is read as text, so the column still has a usable type.
    if (types[k].family == dbserver::TypeFamily::Unknown)
      types[k] = dbserver::ParseDeclaredType("nvarchar(4000)");
    dbserver::DescribeType(types[k], ci);
    if (nullable != SQL_NO_NULLS) ci.attributes |= ado::adFldIsNullable | ado::adFldMayBeNull;
  }
  if (options.appendedKeys > 0 && options.appendedKeys <= rs.columns.size()) {
    // The key columns the statement was given at its end: hidden, and together the row key.
    const TableMeta* meta = Meta(options.table);
    if (!meta) return;
    // With 3 columns of the statement's own and 2 appended keys, positions 3 and 4 are hidden and
    // noted as key parts, and the row key itself becomes column 5.
    for (std::size_t c = rs.columns.size() - options.appendedKeys; c < rs.columns.size(); ++c) {
      rs.columns[c].hidden = true;
      keyPositions.push_back(c);
    }
    ado::ColumnInfo key;
    key.name = std::string(dbserver::kRowKeyColumn);
    key.hidden = true;
    key.type = ado::adVariant;
    key.attributes = ado::adFldRowID;
    rs.rowKeyColumn = static_cast<int>(rs.columns.size());
    rs.baseTable = meta->name;
    rs.columns.push_back(std::move(key));
    return;
  }
  // Reached when no key columns were appended: the key can still be built if the statement itself
  // happens to select them all.
  if (!options.withRowKey || !oneTable || singleTable.empty()) return;
  // The row key: the table's key columns, all of them among the result's columns.
  const TableMeta* meta = Meta(singleTable);
  if (!meta || meta->rowKey.empty()) return;
  for (std::size_t keyIndex : meta->rowKey) {
    const std::string& keyName = meta->columns[keyIndex].name;
    std::size_t found = rs.columns.size();
    // Compared by base column and not by the shown name, so a key column selected under an alias
    // is still found.
    for (std::size_t c = 0; c < rs.columns.size(); ++c)
      if (EqualsNoCase(rs.columns[c].baseColumn, keyName)) {
        found = c;
        break;
      }
    if (found == rs.columns.size()) {
      // A partial key could address several rows, so one missing part means no row key at all.
      keyPositions.clear();
      return;
    }
    keyPositions.push_back(found);
  }
  ado::ColumnInfo key;
  key.name = std::string(dbserver::kRowKeyColumn);
  key.hidden = true;
  key.type = ado::adVariant;
  key.attributes = ado::adFldRowID;
  rs.rowKeyColumn = static_cast<int>(rs.columns.size());
  rs.baseTable = meta->name;
  rs.columns.push_back(std::move(key));
}

void OdbcConnection::ReadRows(SQLHSTMT stmt, const std::vector<dbserver::ColumnType>& types,
                              const std::vector<std::size_t>& keyPositions, bool rowKey,
                              std::vector<std::vector<Variant>>& rows, std::size_t maxRows, bool& done) {
  // A caller that wants the whole result passes SIZE_MAX. Stopping at maxRows leaves done false
  // even when the last row has just been read, because the end shows only at the next fetch.
  while (maxRows-- > 0) {
    const SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) {
      done = true;
      return;
    }
    if (!SQL_SUCCEEDED(rc)) {
      // Set before the error is raised, so a stream does not fetch again from a failed statement.
      // The placeholder "(fetch)" is replaced by the callers, which know the statement text, so
      // the wording must stay the same in both places.
      done = true;
      Fail(SQL_HANDLE_STMT, stmt, "(fetch)", {});
    }
    std::vector<Variant> row;
    row.reserve(types.size() + (rowKey ? 1 : 0));
    for (std::size_t i = 0; i < types.size(); ++i)
      row.push_back(ReadValue(stmt, static_cast<SQLUSMALLINT>(i + 1), types[i]));
    // Added after the values, which puts it at the index DescribeColumns stored in rowKeyColumn.
    if (rowKey) row.push_back(Variant(KeyList(row, keyPositions)));
    rows.push_back(std::move(row));
  }
}

// Needs the rows, so it runs after they are read. The first value that is not Null decides the
// storage class, and integers are scanned on in case one is a LongLong: Null, 5 and then a
// LongLong give an integer column widened to adBigInt. A column of Nulls stays SQLITE_NULL.
void OdbcConnection::TypeUntypedColumns(ado::ResultSet& rs, const std::vector<dbserver::ColumnType>& types) {
  for (std::size_t k = 0; k < types.size(); ++k) {
    if (types[k].family != dbserver::TypeFamily::Unknown || !session_->TypesExpressionsByValue()) continue;
    int storage = SQLITE_NULL;
    bool wide = false;
    for (const auto& row : rs.rows) {
      const Variant& v = row[k];
      if (v.IsNull()) continue;
      if (storage == SQLITE_NULL)
        storage = v.IsString()                  ? SQLITE_TEXT
                  : v.IsBytes()                 ? SQLITE_BLOB
                  : v.Type() == VarType::Double ? SQLITE_FLOAT
                                                : SQLITE_INTEGER;
      if (v.Type() == VarType::LongLong) wide = true;
      if (storage != SQLITE_INTEGER) break;
    }
    ado::ColumnInfo& ci = rs.columns[k];
    // Whether the column may be Null was settled by DescribeColumns; the other flags are dropped
    // before the storage class is described.
    const Long keep = ci.attributes & (ado::adFldIsNullable | ado::adFldMayBeNull);
    ci.attributes = keep;
    dbserver::DescribeStorageClass(storage, ci);
    if (wide) {
      ci.type = ado::adBigInt;
      ci.definedSize = 8;
      ci.precision = 19;
    }
  }
}

// Extends the statement so that its result carries the table's key columns, and notes their number
// in options, from which DescribeColumns knows how many to hide. The text comes back unchanged if
// no key was asked for, the table is unknown or the statement cannot be extended.
std::string OdbcConnection::WithKeyColumns(const std::string& text, RunOptions& options) {
  if (!options.withRowKey || options.table.empty()) return text;
  const TableMeta* meta = Meta(options.table);
  if (!meta || meta->rowKey.empty()) return text;
  std::vector<std::string> columns, aliases;
  for (std::size_t k = 0; k < meta->rowKey.size(); ++k) {
    columns.push_back(meta->columns[meta->rowKey[k]].name);
    aliases.push_back(fmt::format("{}{}", dbserver::kRowKeyColumn, k + 1));
  }
  std::optional<std::string> extended = AppendResultColumns(text, columns, aliases, core_->dialect->Quoter());
  if (!extended) return text;
  options.appendedKeys = columns.size();
  return *extended;
}

std::optional<ado::ResultSet> OdbcConnection::Run(const std::string& plainText, Long* recordsAffected,
                                                  const RunOptions& givenOptions) {
  // Copied because WithKeyColumns writes the number of appended keys into it.
  RunOptions options = givenOptions;
  const std::string text = WithKeyColumns(plainText, options);
  const std::string& shown = options.shown.empty() ? plainText : options.shown;
  StatementHandle stmt = NewStatement(options.timeoutSeconds);
  // Declared after stmt so that it is disarmed before the handle is freed. It covers the fetching
  // too, not just the execution.
  TimeoutScope timeout(*this, stmt.get(), options.timeoutSeconds);
  SQLRETURN rc = ExecDirectText(stmt.get(), text, calls_);
  // ODBC 3 answers SQL_NO_DATA when an UPDATE or DELETE touched no row, which is no failure.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
    Fail(SQL_HANDLE_STMT, stmt.get(), shown, options.table, timeout.Fired());
  // A batch may give several results: the last one with columns is returned, and the last row
  // count is reported. An UPDATE followed by a SELECT gives the SELECT's rows together with the
  // UPDATE's count. Without any count, affected stays -1.
  std::optional<ado::ResultSet> last;
  Long affected = -1;
  bool anyRowsResult = false;
  for (;;) {
    SQLSMALLINT columns = 0;
    if (rc != SQL_NO_DATA) SQLNumResultCols(stmt.get(), &columns);
    if (columns > 0) {
      ado::ResultSet rs;
      std::vector<dbserver::ColumnType> types;
      std::vector<std::size_t> keyPositions;
      DescribeColumns(stmt.get(), options, rs, types, keyPositions);
      bool done = false;
      try {
        ReadRows(stmt.get(), types, keyPositions, rs.rowKeyColumn >= 0, rs.rows, SIZE_MAX, done);
      } catch (const TwError& e) {
        // A timeout during the fetch arrives as an ordinary driver error, so it is raised again as
        // a timeout.
        if (timeout.Fired()) Fail(SQL_HANDLE_STMT, stmt.get(), shown, options.table, true);
        ErrorInfo info = e.Info();
        info.description = ReplaceAll(info.description, "statement: (fetch)", "statement: " + Shown(shown));
        throw TwError(info);
      }
      TypeUntypedColumns(rs, types);
      last = std::move(rs);
      anyRowsResult = true;
    } else if (rc != SQL_NO_DATA) {
      SQLLEN count = -1;
      if (SQL_SUCCEEDED(SQLRowCount(stmt.get(), &count)) && count >= 0) affected = static_cast<Long>(count);
    }
    rc = SQLMoreResults(stmt.get());
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_STMT, stmt.get(), shown, options.table, timeout.Fired());
  }
  if (recordsAffected) *recordsAffected = affected;
  if (!anyRowsResult) {
    // A statement that gives no rows may have changed the schema (CREATE, ALTER, DROP, sp_rename).
    const std::string head = AsciiLower(Trim(text).substr(0, 6));
    // Only the three plain write statements keep the caches. Any other text without rows, an EXEC
    // for example, drops them even if it changed no table, which costs no more than reading the
    // metadata again.
    if (head != "insert" && head != "update" && head != "delete") SchemaChanged();
  }
  return last;
}

// Leaves the table caches alone, unlike Run, so a schema change made through it needs its own call
// of SchemaChanged.
void OdbcConnection::RunNoRows(const std::string& text, const std::string& shown) {
  StatementHandle stmt = NewStatement(0);
  const SQLRETURN rc = ExecDirectText(stmt.get(), text, calls_);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Fail(SQL_HANDLE_STMT, stmt.get(), shown, {});
  // Rows are read to the end: a driver may run a statement that gives rows only as they are fetched.
  for (SQLRETURN more = rc; more != SQL_NO_DATA;) {
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt.get(), &columns);
    if (columns > 0) {
      SQLRETURN f;
      while (SQL_SUCCEEDED(f = SQLFetch(stmt.get()))) {
      }
      if (f != SQL_NO_DATA) Fail(SQL_HANDLE_STMT, stmt.get(), shown, {});
    }
    // Errors of later statements in a batch show up here, so the results are walked through to the
    // end.
    more = SQLMoreResults(stmt.get());
    if (!SQL_SUCCEEDED(more) && more != SQL_NO_DATA) Fail(SQL_HANDLE_STMT, stmt.get(), shown, {});
  }
}

std::vector<std::vector<std::optional<std::string>>> OdbcConnection::QueryText(
    const std::string& text, const std::vector<std::string>& parameters) {
  StatementHandle stmt = NewStatement(0);
  // ODBC reads bound parameter buffers at SQLExecute, so this object has to live past that call.
  BoundParameters bound;
  if (!SQL_SUCCEEDED(PrepareText(stmt.get(), text, calls_))) Fail(SQL_HANDLE_STMT, stmt.get(), text, {});
  for (std::size_t i = 0; i < parameters.size(); ++i)
    bound.Bind(stmt.get(), static_cast<SQLUSMALLINT>(i + 1), Variant(parameters[i]), SQL_WVARCHAR);
  const SQLRETURN rc = SQLExecute(stmt.get());
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Fail(SQL_HANDLE_STMT, stmt.get(), text, {});
  std::vector<std::vector<std::optional<std::string>>> rows;
  SQLSMALLINT n = 0;
  SQLNumResultCols(stmt.get(), &n);
  if (n == 0) return rows;
  // Every column is read as text whatever its real type; Null becomes nullopt and so stays
  // distinct from an empty string.
  const dbserver::ColumnType asText{dbserver::TypeFamily::NVarChar, 4000};
  for (;;) {
    const SQLRETURN f = SQLFetch(stmt.get());
    if (f == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(f)) Fail(SQL_HANDLE_STMT, stmt.get(), text, {});
    std::vector<std::optional<std::string>> row;
    for (SQLSMALLINT i = 1; i <= n; ++i) {
      Variant v = ReadValue(stmt.get(), static_cast<SQLUSMALLINT>(i), asText);
      row.push_back(v.IsNull() ? std::nullopt : std::optional<std::string>(ToText(v)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<ado::ResultSet> OdbcConnection::Execute(const std::string& sql, Long* recordsAffected,
                                                      Long timeoutSeconds, bool withRowKey) {
  return session_->Execute(sql, recordsAffected, timeoutSeconds, withRowKey);
}

// ---------------------------------------------------------------------------------------------
// Streams

class OdbcConnection::Stream final : public ado::RowStream {
 public:
  // With an owner, c is the connection the owner holds. Without one, c is the caller's connection,
  // which must outlive the stream.
  Stream(std::unique_ptr<OdbcConnection> owner, OdbcConnection& c, const std::string& text,
         const std::string& shown, const std::string& table, Long timeoutSeconds)
      : owner_(std::move(owner)), c_(c), shown_(shown), timeoutSeconds_(timeoutSeconds) {
    stmt_ = c_.NewStatement(timeoutSeconds_);
    {
      // Ends with this block, so that Read can start a timeout of its own for the same statement.
      TimeoutScope timeout(c_, stmt_.get(), timeoutSeconds_);
      SQLRETURN rc = ExecDirectText(stmt_.get(), text, c_.calls_);
      if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        c_.Fail(SQL_HANDLE_STMT, stmt_.get(), shown_, table, timeout.Fired());
      // The first result that has columns (a batch may count rows first).
      SQLSMALLINT n = 0;
      while (rc != SQL_NO_DATA && SQL_SUCCEEDED(SQLNumResultCols(stmt_.get(), &n)) && n == 0) {
        rc = SQLMoreResults(stmt_.get());
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
          c_.Fail(SQL_HANDLE_STMT, stmt_.get(), shown_, table, timeout.Fired());
      }
      if (n == 0) Raise(errnum::DbGeneric, kSource, "The statement returns no rows: " + Shown(shown_));
      // No row key is asked for, so columns_ and types_ have the same length and the rows hold
      // just the statement's own values.
      RunOptions options;
      options.table = table;
      ado::ResultSet described;
      std::vector<std::size_t> keys;
      c_.DescribeColumns(stmt_.get(), options, described, types_, keys);
      columns_ = std::move(described.columns);
    }
    // The first block is read at once, so that untyped columns are described by their values.
    Read(first_, kFirstBlock);
    // The columns and the first block are lent to a ResultSet and taken back, because
    // TypeUntypedColumns works on one. Rows after the first block do not change the description.
    ado::ResultSet typed;
    typed.columns = std::move(columns_);
    typed.rows = std::move(first_);
    c_.TypeUntypedColumns(typed, types_);
    columns_ = std::move(typed.columns);
    first_ = std::move(typed.rows);
  }
  ~Stream() override {
    // The statement is freed before the session is told that it is done. A stream with its own
    // connection skips the call, since that connection and its session go with the stream.
    stmt_.Reset();
    if (!owner_) c_.session_->StatementDone();
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  const std::vector<ado::ColumnInfo>& Columns() const override { return columns_; }

  // Hands out the buffered first block, then reads from the driver. True means more rows may come,
  // not that they will: a result of exactly 256 rows fetched 256 at a time gives them all with
  // true, then no rows with false.
  bool Fetch(std::vector<std::vector<Variant>>& rows, std::size_t maxRows) override {
    while (maxRows > 0 && next_ < first_.size()) {
      rows.push_back(std::move(first_[next_++]));
      --maxRows;
    }
    if (next_ == first_.size() && !first_.empty()) {
      first_.clear();
      first_.shrink_to_fit();
      // Back to 0 so that next_ does not stand beyond the emptied buffer in the tests here.
      next_ = 0;
    }
    if (maxRows > 0 && !done_) Read(rows, maxRows);
    return !done_ || next_ < first_.size();
  }

 private:
  void Read(std::vector<std::vector<Variant>>& rows, std::size_t maxRows) {
    if (done_) return;
    // The limit starts anew with each block, so time the client spends between two fetches does
    // not count.
    TimeoutScope timeout(c_, stmt_.get(), timeoutSeconds_);
    try {
      c_.ReadRows(stmt_.get(), types_, {}, false, rows, maxRows, done_);
    } catch (const TwError& e) {
      // After an error the statement is not read again; a later Fetch adds no new rows from the
      // driver.
      done_ = true;
      if (timeout.Fired()) c_.Fail(SQL_HANDLE_STMT, stmt_.get(), shown_, {}, true);
      ErrorInfo info = e.Info();
      info.description = ReplaceAll(info.description, "statement: (fetch)", "statement: " + Shown(shown_));
      throw TwError(info);
    }
  }

  // Declared first and so destroyed last: stmt_ is freed before the connection it belongs to.
  std::unique_ptr<OdbcConnection> owner_;  // the stream's own connection, when it has one
  OdbcConnection& c_;
  std::string shown_;
  Long timeoutSeconds_;
  StatementHandle stmt_;
  std::vector<ado::ColumnInfo> columns_;
  std::vector<dbserver::ColumnType> types_;
  std::vector<std::vector<Variant>> first_;
  std::size_t next_ = 0;
  bool done_ = false;
};

// The session turns the given SQL into the text to run and fills in the text to show in errors and
// the table it reads.
std::unique_ptr<ado::RowStream> OdbcConnection::StreamHere(const std::string& sql, Long timeoutSeconds,
                                                           std::unique_ptr<OdbcConnection> owner) {
  std::string shown, table;
  const std::string text = session_->StreamText(sql, shown, table);
  return std::make_unique<Stream>(std::move(owner), *this, text, shown, table, timeoutSeconds);
}

std::unique_ptr<ado::RowStream> OdbcConnection::OpenStream(const std::string& sql, Long timeoutSeconds) {
  // Inside a transaction the stream reads through it; otherwise on a connection of its own, so that
  // other statements can run on this one while it is read.
  if (inTransaction_) return StreamHere(sql, timeoutSeconds, nullptr);
  auto reader = std::make_unique<OdbcConnection>(core_, database_, true);
  // Taken before the pointer is moved into the stream. The connection object itself does not move,
  // so the reference stays good.
  OdbcConnection& r = *reader;
  return r.StreamHere(sql, timeoutSeconds, std::move(reader));
}

ado::ResultSet OdbcConnection::Describe(const std::string& sql, Long timeoutSeconds, bool withRowKey) {
  std::string shown, table;
  const std::string text = session_->StreamText(sql, shown, table);
  // Tells the session on every way out, errors included. It is declared before stmt, so the handle
  // is freed first.
  struct Done {
    OdbcConnection& c;
    ~Done() { c.session_->StatementDone(); }
  } done{*this};
  StatementHandle stmt = NewStatement(timeoutSeconds);
  RunOptions options;
  options.table = table;
  options.withRowKey = withRowKey;
  const std::string described = WithKeyColumns(text, options);
  // Prepared, never run: the columns as the driver describes them.
  if (!SQL_SUCCEEDED(PrepareText(stmt.get(), described, calls_)))
    Fail(SQL_HANDLE_STMT, stmt.get(), shown, table);
  ado::ResultSet rs;
  std::vector<dbserver::ColumnType> types;
  std::vector<std::size_t> keys;
  // There are no rows here, so columns that take their type from values keep the description of an
  // untyped Null.
  DescribeColumns(stmt.get(), options, rs, types, keys);
  return rs;
}

// ---------------------------------------------------------------------------------------------
// Write-through

OdbcConnection::RowOp& OdbcConnection::RowOpFor(const std::string& key, const std::string& text,
                                                const std::string& keyQuery) {
  // Once a key is known its text is not compared again, so the key must name everything the
  // statement text depends on. An entry is stored after its prepare succeeded, so a failed prepare
  // leaves nothing in the cache.
  auto it = rowOps_.find(key);
  if (it != rowOps_.end()) return it->second;
  RowOp op;
  op.stmt = NewStatement(0);
  op.text = text;
  op.keyQuery = keyQuery;
  if (!SQL_SUCCEEDED(PrepareText(op.stmt.get(), text, calls_)))
    Fail(SQL_HANDLE_STMT, op.stmt.get(), text, {});
  return rowOps_.emplace(key, std::move(op)).first->second;
}

std::vector<Variant> OdbcConnection::KeyValues(const TableMeta& meta, const Variant& rowKey) const {
  // A key read before the table's key columns changed in number would bind its values to the wrong
  // columns, so it is refused.
  if (!rowKey.IsList() || rowKey.AsList().size() != meta.rowKey.size())
    Raise(errnum::AdoInvalidArgument, kSource,
          fmt::format("The row key does not address a row of table '{}' (the table's key has changed since "
                      "it was read).",
                      meta.name));
  return rowKey.AsList();
}

Variant OdbcConnection::InsertRow(const std::string& table, const std::vector<std::string>& columns,
                                  const std::vector<Variant>& values) {
  if (columns.size() != values.size())
    Raise(errnum::AdoInvalidArgument, kSource, "InsertRow: the numbers of columns and values differ.");
  const TableMeta& meta = RequireMeta(table);
  std::string key = "I\x1f" + AsciiLower(meta.name);
  for (const std::string& c : columns) key += "\x1f" + AsciiLower(c);
  RowOp* op = nullptr;
  if (auto it = rowOps_.find(key); it != rowOps_.end()) {
    op = &it->second;
  } else {
    std::vector<const ColumnMeta*> metas;
    for (const std::string& c : columns) {
      const ColumnMeta* m = meta.Find(c);
      if (!m)
        Raise(errnum::DbSyntaxError, kSource,
              fmt::format("Invalid column name '{}' in table '{}'.", c, meta.name));
      metas.push_back(m);
    }
    const DialectSession::RowSql sql = session_->InsertSql(meta, columns);
    op = &RowOpFor(key, sql.text, sql.keyQuery);
    op->returnsKey = sql.returnsKey;
    // These pointers lead into meta_, which is why the two caches are cleared together. On later
    // calls they save looking up the names.
    op->columns = std::move(metas);
  }
  // PrepareValue changes a value in place, so it works on a copy; the values as given may be
  // needed below for the row key.
  std::vector<Variant> stored(values);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    session_->PrepareValue(*op->columns[i], stored[i]);
    op->parameters.Bind(op->stmt.get(), static_cast<SQLUSMALLINT>(i + 1), stored[i], op->columns[i]->sqlType);
  }
  SQLRETURN rc = SQLExecute(op->stmt.get());
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Fail(SQL_HANDLE_STMT, op->stmt.get(), op->text, meta.name);
  List rowKey;
  auto readKey = [&](SQLHSTMT stmt, const std::string& shown) {
    SQLSMALLINT n = 0;
    // The INSERT's row count comes first on some drivers; the key row follows.
    while (SQL_SUCCEEDED(SQLNumResultCols(stmt, &n)) && n == 0) {
      const SQLRETURN more = SQLMoreResults(stmt);
      if (more == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(more)) Fail(SQL_HANDLE_STMT, stmt, shown, meta.name);
    }
    if (n > 0) {
      const SQLRETURN f = SQLFetch(stmt);
      if (!SQL_SUCCEEDED(f) && f != SQL_NO_DATA) Fail(SQL_HANDLE_STMT, stmt, shown, meta.name);
      if (f != SQL_NO_DATA)
        for (std::size_t k = 0; k < meta.rowKey.size() && k < static_cast<std::size_t>(n); ++k)
          rowKey.push_back(
              ReadValue(stmt, static_cast<SQLUSMALLINT>(k + 1), meta.columns[meta.rowKey[k]].type));
    }
    // Closes the cursor but keeps the statement prepared, so that it can be executed again.
    SQLFreeStmt(stmt, SQL_CLOSE);
  };
  // The key comes from the INSERT itself if it returns one, else from a query run next on the same
  // connection. If neither gives all the parts, the values written are used.
  if (op->returnsKey) {
    readKey(op->stmt.get(), op->text);
  } else if (!op->keyQuery.empty()) {
    StatementHandle q = NewStatement(0);
    rc = ExecDirectText(q.get(), op->keyQuery, calls_);
    if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_STMT, q.get(), op->keyQuery, meta.name);
    readKey(q.get(), op->keyQuery);
  }
  SQLFreeStmt(op->stmt.get(), SQL_CLOSE);
  if (rowKey.size() != meta.rowKey.size()) {
    // A table without a key the server could give back: the row is addressed by the values written.
    rowKey.clear();
    for (std::size_t index : meta.rowKey) {
      // A key column that was not written counts as Null: for key columns a and b, an insert of a
      // = 5 alone gives the key (5, Null).
      Variant v = Variant::Null();
      for (std::size_t i = 0; i < columns.size(); ++i)
        if (EqualsNoCase(columns[i], meta.columns[index].name)) v = values[i];
      rowKey.push_back(std::move(v));
    }
  }
  return Variant(std::move(rowKey));
}

void OdbcConnection::InsertRows(const std::string& table, const std::vector<std::string>& columns,
                                const std::vector<std::vector<Variant>>& rows) {
  // All rows are checked before the first is written, so a wrong count leaves the table untouched.
  for (const std::vector<Variant>& values : rows)
    if (values.size() != columns.size())
      Raise(errnum::AdoInvalidArgument, kSource, "InsertRows: the numbers of columns and values differ.");
  if (rows.empty()) return;
  // With 30 columns this is min(1000, 2000 / 30) = 66 rows, so 200 rows go as 66, 66, 66 and 2.
  // That takes two prepared statements, one for 66 rows and one for 2.
  const std::size_t perStatement =
      columns.empty() ? 1 : std::min(kMaxInsertRows, kMaxInsertParameters / columns.size());
  for (std::size_t first = 0; first < rows.size();) {
    const std::size_t count = std::min(perStatement, rows.size() - first);
    // A single row gains nothing from the block form. InsertBlock may return false only when none
    // of the block's rows went in, because all of them are then inserted again here. The metadata
    // is asked for per block, as the cache may have been cleared in between.
    if (count < 2 || !InsertBlock(RequireMeta(table), columns, rows, first, count)) {
      // Row by row: a refused row raises its own error, after the rows before it went in.
      for (std::size_t r = first; r < first + count; ++r) InsertRow(table, columns, rows[r]);
    }
    first += count;
  }
}

bool OdbcConnection::InsertBlock(const TableMeta& meta, const std::vector<std::string>& columns,
                                 const std::vector<std::vector<Variant>>& rows, std::size_t first,
                                 std::size_t count) {
  // The number of rows is part of the key, since the statement text has a marker for each value of
  // each row.
  std::string key = fmt::format("M\x1f{}\x1f{}", count, AsciiLower(meta.name));
  for (const std::string& c : columns) key += "\x1f" + AsciiLower(c);
  RowOp* op = nullptr;
  if (auto it = rowOps_.find(key); it != rowOps_.end()) {
    op = &it->second;
  } else {
    std::vector<const ColumnMeta*> metas;
    for (const std::string& c : columns) {
      const ColumnMeta* m = meta.Find(c);
      if (!m) return false;  // InsertRow says which
      metas.push_back(m);
    }
    const bool wasInTransaction = inTransaction_;
    try {
      op = &RowOpFor(key, session_->InsertRowsSql(meta, columns, count), {});
    } catch (const TwError&) {
      // Fail may have put the connection back into autocommit. Inserting row by row would then
      // commit rows outside the caller's transaction, so the error goes up instead.
      if (wasInTransaction && !inTransaction_) throw;
      return false;  // a server that does not take the statement: row by row
    }
    op->columns = std::move(metas);
  }
  // Every value converted first: a value that cannot be is reported by its own row's insert.
  std::vector<Variant> stored;
  stored.reserve(count * columns.size());
  std::vector<int> kinds(columns.size(), 0);
  try {
    for (std::size_t r = first; r < first + count; ++r) {
      for (std::size_t i = 0; i < columns.size(); ++i) {
        Variant v = rows[r][i];
        session_->PrepareValue(*op->columns[i], v);
        const int kind = ValueKind(v);
        if (kind != 0) {
          // Nothing has been bound or run yet, so giving up here leaves the cached statement as it
          // was.
          if (kinds[i] != 0 && kinds[i] != kind) return false;
          kinds[i] = kind;
        }
        stored.push_back(std::move(v));
      }
    }
  } catch (const TwError&) {
    return false;
  }
  // stored holds the rows one after another: with 3 columns, p = 4 is the second row's second
  // value, bound as parameter 5 with the type of column 4 % 3 = 1.
  for (std::size_t p = 0; p < stored.size(); ++p)
    op->parameters.Bind(op->stmt.get(), static_cast<SQLUSMALLINT>(p + 1), stored[p],
                        op->columns[p % columns.size()]->sqlType);
  const bool wasInTransaction = inTransaction_;
  const SQLRETURN rc = SQLExecute(op->stmt.get());
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    try {
      Fail(SQL_HANDLE_STMT, op->stmt.get(), op->text, meta.name);
    } catch (const TwError&) {
      // Closed on failure too, because the statement stays in the cache for the next block of this
      // size.
      SQLFreeStmt(op->stmt.get(), SQL_CLOSE);
      // The server ended the transaction: nothing is written again outside it.
      if (wasInTransaction && !inTransaction_) throw;
      return false;
    }
  }
  SQLFreeStmt(op->stmt.get(), SQL_CLOSE);
  return true;
}

// "N" or "V" for each part of a row key, Null or not (the statement differs); isNull gets the same.
std::string OdbcConnection::NullKeyParts(const std::vector<Variant>& keyValues, std::vector<bool>& isNull) {
  // The key (5, Null) gives "VN". In SQL a comparison with Null is never true, so a Null part
  // needs a condition without a marker, and the prepared statement has to be cached under a
  // different key.
  std::string parts;
  for (const Variant& v : keyValues) {
    isNull.push_back(v.IsNull() || v.IsEmpty());
    parts += isNull.back() ? 'N' : 'V';
  }
  return parts;
}

// Binds the row key's parts that are not Null after the n parameters already bound, runs the row
// statement and gives the number of rows it changed.
SQLLEN OdbcConnection::ExecuteOnKey(RowOp& op, const TableMeta& meta, const std::vector<Variant>& keyValues,
                                    const std::vector<bool>& keyIsNull, SQLUSMALLINT n) {
  // Null parts have no marker and are skipped without using up a number. After 2 SET values, the
  // key (5, Null) binds 5 as parameter 3 and nothing more.
  for (std::size_t k = 0; k < keyValues.size(); ++k) {
    if (keyIsNull[k]) continue;
    const ColumnMeta& column = meta.columns[meta.rowKey[k]];
    Variant v = keyValues[k];
    session_->PrepareValue(column, v);
    op.parameters.Bind(op.stmt.get(), ++n, v, column.sqlType);
  }
  const SQLRETURN rc = SQLExecute(op.stmt.get());
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Fail(SQL_HANDLE_STMT, op.stmt.get(), op.text, meta.name);
  // Stays 0 when the driver gives no count, which the callers report as a row not found.
  SQLLEN changed = 0;
  SQLRowCount(op.stmt.get(), &changed);
  SQLFreeStmt(op.stmt.get(), SQL_CLOSE);
  return changed;
}

void OdbcConnection::UpdateRow(const std::string& table, const Variant& rowKey,
                               const std::vector<std::string>& columns, const std::vector<Variant>& values) {
  if (columns.size() != values.size())
    Raise(errnum::AdoInvalidArgument, kSource, "UpdateRow: the numbers of columns and values differ.");
  // Nothing to write, so the row key is not checked either.
  if (columns.empty()) return;
  const TableMeta& meta = RequireMeta(table);
  const std::vector<Variant> keyValues = KeyValues(meta, rowKey);
  std::vector<bool> keyIsNull;
  std::string key = "U\x1f" + AsciiLower(meta.name) + NullKeyParts(keyValues, keyIsNull);
  std::vector<const ColumnMeta*> metas;
  for (const std::string& c : columns) {
    const ColumnMeta* m = meta.Find(c);
    if (!m)
      Raise(errnum::DbSyntaxError, kSource,
            fmt::format("Invalid column name '{}' in table '{}'.", c, meta.name));
    metas.push_back(m);
    key += "\x1f" + AsciiLower(c);
  }
  RowOp& op =
      rowOps_.count(key) ? rowOps_.at(key) : RowOpFor(key, session_->UpdateSql(meta, columns, keyIsNull), {});
  BoundParameters& bound = op.parameters;
  // Counts the parameters bound so far. The new values come first and the key parts follow, so the
  // text from UpdateSql must have its markers in that order.
  SQLUSMALLINT n = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    Variant v = values[i];
    session_->PrepareValue(*metas[i], v);
    bound.Bind(op.stmt.get(), ++n, v, metas[i]->sqlType);
  }
  // No row matched the key: it was deleted, or one of the key values has changed since it was
  // read.
  if (ExecuteOnKey(op, meta, keyValues, keyIsNull, n) == 0)
    Raise(dbserver::kRowNotFound, kSource,
          fmt::format(
              "Row cannot be located for updating. Some values may have been changed since it was last read "
              "(table '{}').",
              meta.name));
}

void OdbcConnection::DeleteRow(const std::string& table, const Variant& rowKey) {
  const TableMeta& meta = RequireMeta(table);
  const std::vector<Variant> keyValues = KeyValues(meta, rowKey);
  std::vector<bool> keyIsNull;
  std::string key = "D\x1f" + AsciiLower(meta.name) + NullKeyParts(keyValues, keyIsNull);
  RowOp& op = rowOps_.count(key) ? rowOps_.at(key) : RowOpFor(key, session_->DeleteSql(meta, keyIsNull), {});
  // The key parts are the statement's only parameters, so binding starts from 0.
  if (ExecuteOnKey(op, meta, keyValues, keyIsNull, 0) == 0)
    Raise(dbserver::kRowNotFound, kSource,
          fmt::format("Row cannot be located for deletion: it was deleted since it was read (table '{}').",
                      meta.name));
}

// ---------------------------------------------------------------------------------------------
// Transactions

void OdbcConnection::BeginTransaction(bool immediate) {
  // Transactions do not nest on a connection.
  if (inTransaction_)
    Raise(errnum::DbGeneric, kSource, "A transaction is already active on this connection.");
  // A transaction that reads and then writes (the ID counter) runs serializable, so that no other
  // connection can change what it read before it writes.
  if (immediate && !readOnly_) {
    // Set before the transaction begins, because ODBC does not let the isolation level change
    // inside one. A driver that refuses it does not stop the transaction; the flag then stays
    // false and EndTransaction leaves the level alone.
    serializable_ = SQL_SUCCEEDED(
        SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_TXN_SERIALIZABLE)), 0));
  }
  // ODBC has no call to begin a transaction: with autocommit off, the next statement opens it.
  if (!SQL_SUCCEEDED(
          SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
    Fail(SQL_HANDLE_DBC, dbc_, "BEGIN TRANSACTION", {});
  inTransaction_ = true;
}

void OdbcConnection::EndTransaction(SQLSMALLINT completion) {
  const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, completion);
  if (!SQL_SUCCEEDED(rc)) {
    // Read first, because the calls in AfterFailureInTransaction use the same handle and would
    // replace the records.
    const std::vector<Diagnostic> records = ReadDiagnostics(SQL_HANDLE_DBC, dbc_, calls_);
    // A failed COMMIT is rolled back and the connection returns to autocommit, so the caller has
    // no transaction left to end and has to start over.
    AfterFailureInTransaction();
    MappedError mapped = core_->dialect->MapError(records);
    Raise(mapped.number.number == 0 ? errnum::DbGeneric : mapped.number, kSource,
          fmt::format("{} ({}); database '{}'; statement: {}", mapped.summary, DescribeDiagnostics(records),
                      database_, completion == SQL_COMMIT ? "COMMIT" : "ROLLBACK"));
  }
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  // Reset after autocommit is back on, when no transaction is open and the level may change. The
  // earlier level was not recorded, so READ COMMITTED is set outright.
  if (serializable_) {
    SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_TXN_READ_COMMITTED)), 0);
    serializable_ = false;
  }
  inTransaction_ = false;
}

void OdbcConnection::Commit() {
  // Also reached when a failed statement made the server end the transaction. The caller then gets
  // an error here and not a commit that saved nothing.
  if (!inTransaction_)
    Raise(errnum::AdoIllegalOperation, kSource, "No transaction is active on this connection.");
  EndTransaction(SQL_COMMIT);
}

void OdbcConnection::Rollback() {
  if (!inTransaction_)
    Raise(errnum::AdoIllegalOperation, kSource, "No transaction is active on this connection.");
  EndTransaction(SQL_ROLLBACK);
}

}  // namespace tw::odbc
