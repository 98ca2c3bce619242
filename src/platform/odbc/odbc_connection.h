// The ODBC backend's connection and the state its server shares with its connections (internal to
// platform/odbc).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/adodb/backend.h"
#include "platform/dbserver/column_types.h"
#include "platform/odbc/odbc_api.h"
#include "platform/odbc/odbc_errors.h"
#include "platform/odbc/odbc_server.h"
#include "platform/odbc/odbc_types.h"

namespace tw::odbc {

class OdbcConnection;

// Cancels statements that outlive their timeout, for a driver that does not end them itself
// (SQLCancel from another thread is how ODBC stops a running statement). Arm and Disarm may be called
// from any thread; the first Arm starts the watchdog's own thread, which cancels under the watchdog's
// lock and is joined by the destructor. A statement's handle must be disarmed before it is freed.
class Watchdog {
 public:
  Watchdog() = default;
  ~Watchdog();
  // Until the returned ticket is given back, the statement is cancelled at the deadline; *fired
  // tells afterwards whether it was.
  std::uint64_t Arm(SQLHSTMT stmt, std::chrono::steady_clock::time_point deadline, std::atomic<bool>* fired);
  void Disarm(std::uint64_t ticket);

 private:
  struct Entry {
    SQLHSTMT stmt;
    std::chrono::steady_clock::time_point deadline;
    std::atomic<bool>* fired;
  };
  void Run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 1;
  bool stop_ = false;
  std::thread thread_;
};

// The columns of a table as the driver's catalogue gives them (SQLColumns, SQLPrimaryKeys).
struct ColumnMeta {
  std::string name;
  std::string declared;  // "nvarchar(50)"
  dbserver::ColumnType type;
  SQLSMALLINT sqlType = SQL_WVARCHAR;
  bool nullable = true;
  bool identity = false;
  bool key = false;
};
struct TableMeta {
  std::string name;  // as the database names it
  std::vector<ColumnMeta> columns;
  // The columns that address a row: the primary key, or for a table without one every column that
  // can be compared (not long, not a row version), as the client cursors of the platform do.
  std::vector<std::size_t> rowKey;
  bool keyIsPrimary = false;
  const ColumnMeta* Find(std::string_view column) const;
};

// What differs between the servers behind the same ODBC code (one object per server).
class DialectSession;
class ServerDialect {
 public:
  virtual ~ServerDialect() = default;
  // The connection string of a connection to the database ("" = the login's default database).
  virtual std::string ConnectionString(const OdbcSettings& settings, const std::string& database,
                                       bool readOnly) const = 0;
  // The database's stored name, compared without regard to case; nullopt when there is none.
  virtual std::optional<std::string> Resolve(OdbcServerCore& core, const std::string& database) = 0;
  virtual std::vector<std::string> Databases(OdbcServerCore& core) = 0;
  virtual void CreateDatabase(OdbcServerCore& core, const std::string& database) = 0;
  virtual void DropDatabase(OdbcServerCore& core, const std::string& stored) = 0;
  virtual std::unique_ptr<DialectSession> NewSession(OdbcConnection& connection) = 0;
  virtual MappedError MapError(const std::vector<Diagnostic>& records) const = 0;
  // False when the driver ignores SQL_ATTR_QUERY_TIMEOUT (the watchdog then cancels the statement).
  virtual bool DriverHonoursQueryTimeout() const = 0;
  virtual std::string QuoteName(std::string_view name) const = 0;
  virtual TextCalls Calls() const = 0;
  // The quoting function of the names in the text the driver receives.
  virtual std::string (*Quoter() const)(std::string_view) = 0;
};

// What differs per connection: how statement text reaches the driver.
class DialectSession {
 public:
  virtual ~DialectSession() = default;
  virtual std::optional<ado::ResultSet> Execute(const std::string& sql, Long* recordsAffected,
                                                Long timeoutSeconds, bool withRowKey) = 0;
  // The text of a single SELECT to read as a stream on this connection (prepared for it: other
  // databases attached); shown receives the text for messages, table the table it reads when known.
  virtual std::string StreamText(const std::string& sql, std::string& shown, std::string& table) = 0;
  // After a stream or description on this connection.
  virtual void StatementDone() {}
  // The value as the column stores it (the test mode converts as the embedded server does).
  virtual void PrepareValue(const ColumnMeta&, Variant&) {}
  // The three single-row statements: INSERT returning the row key, UPDATE and DELETE of one row.
  // where lists the key columns compared ("= ?" or, for a Null key value, "IS NULL").
  struct RowSql {
    std::string text;
    std::string keyQuery;     // run after the INSERT to read the new row's key
    bool returnsKey = false;  // the INSERT itself gives it
  };
  virtual RowSql InsertSql(const TableMeta& table, const std::vector<std::string>& columns) = 0;
  // One INSERT of rows rows of the columns' values ("VALUES (?, ?), (?, ?)"), giving back no key.
  virtual std::string InsertRowsSql(const TableMeta& table, const std::vector<std::string>& columns,
                                    std::size_t rows) = 0;
  virtual std::string UpdateSql(const TableMeta& table, const std::vector<std::string>& columns,
                                const std::vector<bool>& keyIsNull) = 0;
  virtual std::string DeleteSql(const TableMeta& table, const std::vector<bool>& keyIsNull) = 0;
  // Whether columns without a type (expressions of a driver that cannot type them) are typed by
  // their values.
  virtual bool TypesExpressionsByValue() const { return false; }
  // See BackendConnection::Indexes and IndexNameTaken.
  virtual std::vector<ado::IndexDescription> Indexes(const std::string& table) = 0;
  virtual bool IndexNameTaken(const std::string&) { return false; }
  // Asked after a failure inside a transaction: is it still open on the server?
  virtual bool TransactionStillOpen() { return true; }
  // Whether a result column comes from the connection's own database, by the catalog the driver
  // gives for it.
  virtual bool IsOwnCatalog(const std::string& catalog) const = 0;
};

// " (a, b) VALUES (?, ?), (?, ?)" for that many rows, the column names quoted by quote.
std::string MultiRowValues(const std::vector<std::string>& columns, std::size_t rows,
                           std::string (*quote)(std::string_view));

struct OdbcServerCore {
  OdbcSettings settings;
  // Bumped by every schema change a connection of this process makes, so that the others read
  // their table descriptions again.
  std::atomic<std::uint64_t> schemaGeneration{0};

  void Opened(const std::string& database);
  void Closed(const std::string& database);
  int OpenCount(const std::string& database) const;
  // The connection string as a report may show it.
  std::string Shown(const std::string& connectionString) const;

  mutable std::mutex openMutex;
  std::map<std::string, int> open;
  Watchdog watchdog;
  // Last, so that it goes first: the connections it keeps use the parts above.
  std::unique_ptr<ServerDialect> dialect;
};

class OdbcConnection final : public ado::BackendConnection {
 public:
  // database "" = the login's default database (server-wide statements). Raises TwError with the
  // driver's diagnostics when the driver is missing, the server unreachable or the login refused.
  OdbcConnection(std::shared_ptr<OdbcServerCore> core, std::string database, bool readOnly);
  ~OdbcConnection() override;
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  std::string DatabaseName() const override { return database_; }
  std::string ServerName() const override { return core_->settings.name; }
  std::optional<ado::ResultSet> Execute(const std::string& sql, Long* recordsAffected, Long timeoutSeconds,
                                        bool withRowKey) override;
  std::unique_ptr<ado::RowStream> OpenStream(const std::string& sql, Long timeoutSeconds) override;
  ado::ResultSet Describe(const std::string& sql, Long timeoutSeconds, bool withRowKey) override;
  Variant InsertRow(const std::string& table, const std::vector<std::string>& columns,
                    const std::vector<Variant>& values) override;
  void UpdateRow(const std::string& table, const Variant& rowKey, const std::vector<std::string>& columns,
                 const std::vector<Variant>& values) override;
  void DeleteRow(const std::string& table, const Variant& rowKey) override;
  void InsertRows(const std::string& table, const std::vector<std::string>& columns,
                  const std::vector<std::vector<Variant>>& rows) override;
  std::vector<ado::IndexDescription> Indexes(const std::string& table) override {
    return session_->Indexes(table);
  }
  bool IndexNameTaken(const std::string& index) override { return session_->IndexNameTaken(index); }
  void BeginTransaction(bool immediate) override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() const override { return inTransaction_; }

  // For the dialects. Runs the text as the driver takes it; options say how it is shown and whether
  // the rows get a row key.
  struct RunOptions {
    std::string shown;  // the statement as written, for messages
    std::string table;  // the table it is about, when known
    Long timeoutSeconds = 0;
    bool withRowKey = false;
    std::size_t appendedKeys = 0;  // key columns added at the end of the select list (hidden)
  };
  std::optional<ado::ResultSet> Run(const std::string& text, Long* recordsAffected,
                                    const RunOptions& options);
  void RunNoRows(const std::string& text, const std::string& shown);
  // Rows of a small query, every value as text (nullopt = Null); parameters bound as texts.
  std::vector<std::vector<std::optional<std::string>>> QueryText(
      const std::string& text, const std::vector<std::string>& parameters = {});
  // The table's description, or nullptr when the database has no such table.
  const TableMeta* Meta(const std::string& table);
  void SchemaChanged();
  // A stream over the text on this connection (already prepared by the dialect).
  std::unique_ptr<ado::RowStream> StreamHere(const std::string& sql, Long timeoutSeconds,
                                             std::unique_ptr<OdbcConnection> owner);
  bool ReadOnly() const { return readOnly_; }
  SQLHDBC ConnectionHandle() const { return dbc_; }
  // A statement handle for the driver's catalogue functions.
  StatementHandle CatalogStatement() { return NewStatement(0); }
  TextCalls Calls() const { return calls_; }
  OdbcServerCore& Core() { return *core_; }
  DialectSession& Session() { return *session_; }
  [[noreturn]] void Fail(SQLSMALLINT handleType, SQLHANDLE handle, const std::string& shown,
                         const std::string& table, bool timedOut = false);

 private:
  class Stream;
  friend class Stream;
  struct RowOp {
    StatementHandle stmt;
    std::string text;
    std::string keyQuery;
    bool returnsKey = false;  // the statement itself gives the new row's key (OUTPUT INSERTED)
    std::vector<const ColumnMeta*> columns;
    BoundParameters parameters;
  };
  class TimeoutScope;

  StatementHandle NewStatement(Long timeoutSeconds);
  // The result columns of the executed statement; types receives how each is read.
  void DescribeColumns(SQLHSTMT stmt, const RunOptions& options, ado::ResultSet& rs,
                       std::vector<dbserver::ColumnType>& types, std::vector<std::size_t>& keyPositions);
  void ReadRows(SQLHSTMT stmt, const std::vector<dbserver::ColumnType>& types,
                const std::vector<std::size_t>& keyPositions, bool rowKey,
                std::vector<std::vector<Variant>>& rows, std::size_t maxRows, bool& done);
  void TypeUntypedColumns(ado::ResultSet& rs, const std::vector<dbserver::ColumnType>& types);
  RowOp& RowOpFor(const std::string& key, const std::string& text, const std::string& keyQuery);
  const TableMeta& RequireMeta(const std::string& table);
  // Rows [first, first + count) of rows in one statement. False, with nothing written, when they
  // are to go row by row instead: a value the client cannot convert, a column whose values differ in
  // kind (the server would convert them to one type across the rows), or a statement the server
  // refused while the transaction, if any, stays open.
  bool InsertBlock(const TableMeta& meta, const std::vector<std::string>& columns,
                   const std::vector<std::vector<Variant>>& rows, std::size_t first, std::size_t count);
  void EndTransaction(SQLSMALLINT completion);
  void AfterFailureInTransaction();
  std::vector<Variant> KeyValues(const TableMeta& meta, const Variant& rowKey) const;
  static std::string NullKeyParts(const std::vector<Variant>& keyValues, std::vector<bool>& isNull);
  SQLLEN ExecuteOnKey(RowOp& op, const TableMeta& meta, const std::vector<Variant>& keyValues,
                      const std::vector<bool>& keyIsNull, SQLUSMALLINT n);
  // With a row key asked for over a known table: the text with the table's key columns added.
  std::string WithKeyColumns(const std::string& text, RunOptions& options);

  std::shared_ptr<OdbcServerCore> core_;
  std::string database_;
  bool readOnly_ = false;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  TextCalls calls_ = TextCalls::Wide;
  bool connected_ = false;
  bool inTransaction_ = false;
  bool serializable_ = false;
  bool checkingTransaction_ = false;
  std::unique_ptr<DialectSession> session_;
  std::unordered_map<std::string, TableMeta> meta_;
  std::uint64_t metaGeneration_ = 0;
  std::unordered_map<std::string, RowOp> rowOps_;
};

}  // namespace tw::odbc
