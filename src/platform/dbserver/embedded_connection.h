// A connection of the embedded server to one database file (internal to platform/dbserver).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/adodb/backend.h"
#include "platform/dbserver/column_types.h"
#include "platform/dbserver/dialect.h"
#include "platform/dbserver/server_core.h"

namespace tw::dbserver {

class EmbeddedConnection final : public ado::BackendConnection, private DialectHost {
 public:
  // Opens the database (stored name as ServerCore::Resolve gives it); raises TwError
  // errnum::DbCannotOpenDatabase when the file is missing or no database. Opening writes nothing
  // (the journal mode stays as the file has it); a read-only connection never writes at all.
  EmbeddedConnection(std::shared_ptr<ServerCore> core, std::string database, bool readOnly = false);
  ~EmbeddedConnection() override;
  EmbeddedConnection(const EmbeddedConnection&) = delete;
  EmbeddedConnection& operator=(const EmbeddedConnection&) = delete;

  std::string DatabaseName() const override { return database_; }
  std::string ServerName() const override;

  std::optional<ado::ResultSet> Execute(const std::string& sql, Long* recordsAffected, Long timeoutSeconds,
                                        bool withRowKey) override;
  Variant InsertRow(const std::string& table, const std::vector<std::string>& columns,
                    const std::vector<Variant>& values) override;
  void UpdateRow(const std::string& table, const Variant& rowKey, const std::vector<std::string>& columns,
                 const std::vector<Variant>& values) override;
  // Outside a transaction the stream reads on a connection of its own, whose read transaction keeps
  // the rows of the moment it opened (the WAL journal lets the writer go on meanwhile).
  std::unique_ptr<ado::RowStream> OpenStream(const std::string& sql, Long timeoutSeconds) override;
  std::optional<Variant> FindFirst(const std::string& table, const std::vector<std::string>& columns,
                                   const std::vector<Variant>& values, const std::string& result,
                                   Long timeoutSeconds) override;
  ado::ResultSet Describe(const std::string& sql, Long timeoutSeconds, bool withRowKey) override;
  void DeleteRow(const std::string& table, const Variant& rowKey) override;
  std::vector<ado::IndexDescription> Indexes(const std::string& table) override;
  bool IndexNameTaken(const std::string& index) override;

  void BeginTransaction(bool immediate) override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() const override;
  bool TransactionAborted() const override { return aborted_; }
  // SQLite's update hook: called for the rows of rowid tables, also those a whole-table copy transfers.
  void ObserveInsertedRows(std::function<void()> observer) override;
  void MakeCommitsDurable() override;

 private:
  struct ColumnMeta {
    std::string name;
    std::string declared;
    ColumnType type;
    bool notNull = false;
    std::string defaultSql;  // as declared, empty = none
    bool primaryKey = false;
  };
  struct TableMeta {
    std::string name;  // as stored
    std::vector<ColumnMeta> columns;
    const ColumnMeta* Find(std::string_view column) const;
  };
  struct RowOp {
    std::string table;
    std::vector<std::string> columns;
    sqlite3_stmt* stmt = nullptr;
    std::vector<ColumnType> types;
    std::vector<std::string> scratch;  // converted values, bound without a copy until the step
    std::string sql;
  };
  class TimeoutScope;
  friend class TimeoutScope;
  class Stream;
  friend class Stream;

  std::string SchemaForDatabase(std::string_view database) override;

  const std::vector<TranslatedStatement>& Translate(const std::string& sql);
  sqlite3_stmt* Prepared(const std::string& sql, const std::string& shown, const std::string& table);
  void ExecSimple(const std::string& sql, const std::string& shown, const std::string& table = {});
  std::optional<ado::ResultSet> RunQuery(sqlite3_stmt* stmt, const TranslatedStatement& st, bool rowKey);
  // The result columns of a prepared statement (rowKey: its last column is the row key).
  void DescribeColumns(sqlite3_stmt* stmt, const TranslatedStatement& st, bool rowKey, ado::ResultSet& rs,
                       std::vector<ColumnType>& types);
  // The one row-producing statement of the text, or nullptr when it is not a single SELECT.
  const TranslatedStatement* SingleSelect(const std::vector<TranslatedStatement>& plan) const;
  Long RunSelectInto(const TranslatedStatement& st);
  void RunRename(const TranslatedStatement& st);
  void EnsureSchemas(const TranslatedStatement& st);
  void DetachAll();
  void RefreshSysDatabases();
  void EnsureInformationSchema();
  // The table's name as stored in the schema, or "" when it has no such table or view.
  std::string FindTable(const std::string& schema, const std::string& table, bool tablesOnly);
  // True when the schema has a table (not a view) of that name.
  bool IsTable(const std::string& schema, const std::string& table);
  const TableMeta& Meta(const std::string& schema, const std::string& table);
  RowOp& RowOpFor(char kind, const std::string& table, const std::vector<std::string>& columns);
  void InvalidateSchemaCaches();
  std::string CatalogOf(const char* sqliteSchema) const;

  [[noreturn]] void Fail(int rc, const std::string& statement, const std::string& table);

  // Raises when the open transaction was undone by SQLite after a failure (see TransactionAborted).
  void RequireLiveTransaction() const;
  // Copies the write-ahead log into the database file once it holds enough pages; an error of the
  // copy fails the statement whose commit called it (SQLite's own hook would drop that error).
  static int WalCommitted(void* self, sqlite3* db, const char* schema, int pages);
  // "'A'" or "'A' or one of the databases it reached ('B', 'C')", for lock and storage messages.
  std::string DatabasesInUse() const;

  std::shared_ptr<ServerCore> core_;
  std::string database_;
  bool readOnly_ = false;
  sqlite3* db_ = nullptr;
  int busyTimeoutMs_ = 0;         // the lock wait in effect
  int checkpointFailure_ = 0;     // the result of a failed log copy, until the statement reports it
  bool transactionOpen_ = false;  // a transaction was begun and not yet ended by Commit or Rollback
  bool aborted_ = false;          // ...and SQLite ended it on its own after a failure
  std::string checkpointDatabase_;

  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  std::unordered_map<std::string, std::vector<TranslatedStatement>> translations_;
  std::unordered_map<std::string, TableMeta> meta_;
  std::unordered_map<std::string, RowOp> rowOps_;
  std::unordered_map<std::string, sqlite3_stmt*> lookups_;  // FindFirst, by table, columns and Nulls
  RowOp* lastRowOp_ = nullptr;

  std::unordered_map<std::string, std::string> aliasOf_;     // stored database name -> schema alias
  std::unordered_map<std::string, std::string> databaseOf_;  // schema alias -> stored database name
  std::map<std::string, bool> attached_;                     // alias -> attached for writing
  bool sysDatabasesMade_ = false;
  bool informationSchemaMade_ = false;

  std::chrono::steady_clock::time_point deadline_{};

  // The reading connection a finished stream left, kept for the next stream of this connection (a
  // connection reads its database's schema when it opens). It goes with this connection.
  struct SpareReader {
    std::unique_ptr<EmbeddedConnection> connection;
  };
  std::shared_ptr<SpareReader> spareReader_ = std::make_shared<SpareReader>();
  std::function<void()> insertObserver_;
};

}  // namespace tw::dbserver
