// The seam between the data-access client (Connection, Recordset) and a database server.
//
// The client knows nothing of SQL dialects: it hands statement text to a BackendConnection, receives
// rows with column descriptions, and asks for single-row inserts, updates and deletes when an
// updatable recordset writes through. The embedded server (platform/dbserver) implements this over
// SQLite files and translates the SQL Server dialect; the ODBC backend (platform/odbc) passes the text
// to a real SQL Server unchanged and implements the same three row operations with keyed statements.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/variant.h"
#include "platform/adodb/ado.h"

namespace tw::ado {

// Description of one column of a row set.
struct ColumnInfo {
  std::string name;  // the column's real name
  DataTypeEnum type = adVarWChar;
  Long definedSize = 0;  // characters for text, bytes for binary, byte size for fixed types
  Long attributes = 0;   // FieldAttributeEnum bits
  Long precision = 0;
  Long numericScale = 0;
  std::string baseCatalog;  // database
  std::string baseSchema;
  std::string baseTable;   // table the column comes from ("" for expressions)
  std::string baseColumn;  // its name there
  bool keyColumn = false;
  bool autoIncrement = false;
  bool hidden = false;  // not a user column (for example the row key of write-through)
};

// Rows of one statement, every row holding one value per column in column order.
struct ResultSet {
  std::vector<ColumnInfo> columns;
  std::vector<std::vector<Variant>> rows;
  // When the statement reads one base table and a row key was asked for: the table, and the index
  // of the hidden column that holds each row's key (used by UpdateRow / DeleteRow).
  std::string baseTable;
  int rowKeyColumn = -1;
};

// One index of a table as the server keeps it.
struct IndexDescription {
  std::string name;
  bool primaryKey = false;
  bool unique = false;
  bool plain = true;  // over columns only and over all rows (the columns describe it whole)
  std::vector<std::string> columns;
  std::vector<bool> descending;  // per column
  std::string createSql;         // a statement that makes it again ("" for the primary key)
};

// A forward-only reader over the rows of one statement: rows are produced as they are read, so a
// table of any size is read in bounded memory.
class RowStream {
 public:
  virtual ~RowStream() = default;
  // The result columns, described as Execute describes them.
  virtual const std::vector<ColumnInfo>& Columns() const = 0;
  // Appends up to maxRows further rows to rows. False when the statement has no more rows (rows may
  // still have received the last ones). Failures raise TwError as Execute does.
  virtual bool Fetch(std::vector<std::vector<Variant>>& rows, std::size_t maxRows) = 0;
};

class BackendConnection {
 public:
  virtual ~BackendConnection() = default;

  virtual std::string DatabaseName() const = 0;
  virtual std::string ServerName() const = 0;

  // Runs the statement text (one or more statements separated by ';'). Returns the rows of the last
  // statement that produces rows, or nullopt when none does. recordsAffected receives the number of
  // rows changed by the last data-changing statement. withRowKey asks for the row key column when the
  // statement reads a single base table (see ResultSet). timeoutSeconds 0 = no limit.
  // Failures raise TwError with a description naming the statement and what the server said;
  // integrity violations (duplicate key, NOT NULL) carry errnum::DbIntegrityViolation.
  virtual std::optional<ResultSet> Execute(const std::string& sql, Long* recordsAffected, Long timeoutSeconds,
                                           bool withRowKey) = 0;

  // A stream over the rows of one statement that produces rows. When the connection is not inside a
  // transaction, the rows are those of the moment the stream opens: writes made while it is read, on
  // this connection or another, are not seen. Inside a transaction the stream reads through it. The
  // stream may be read while other statements run on the connection. This default reads every row at
  // once through Execute; a server that can stream does better.
  virtual std::unique_ptr<RowStream> OpenStream(const std::string& sql, Long timeoutSeconds);

  // The columns the statement would produce (with the row key column when withRowKey is set and the
  // statement reads one base table, as for Execute), without reading any row. This default runs the
  // statement and drops its rows.
  virtual ResultSet Describe(const std::string& sql, Long timeoutSeconds, bool withRowKey);

  // The first row of the table whose columns hold the values, as the statement
  //   SELECT [result] FROM [table] WHERE [c1]=<v1> AND [c2] IS NULL ...
  // finds it with each value written as its literal (a text quoted, a whole number in decimal; a Null
  // value asks for a Null column): nullopt when there is none, else the row's value of the result
  // column (Empty when no result column is named). A server may prepare the lookup once for the
  // table and columns and give it each object's values; this default runs the statement.
  virtual std::optional<Variant> FindFirst(const std::string& table, const std::vector<std::string>& columns,
                                           const std::vector<Variant>& values, const std::string& result,
                                           Long timeoutSeconds);

  // Single-row writes of an updatable recordset. Column names are base column names of the table.
  // InsertRow returns the new row's key. Values are converted to the columns' types by the server.
  virtual Variant InsertRow(const std::string& table, const std::vector<std::string>& columns,
                            const std::vector<Variant>& values) = 0;
  virtual void UpdateRow(const std::string& table, const Variant& rowKey,
                         const std::vector<std::string>& columns, const std::vector<Variant>& values) = 0;
  virtual void DeleteRow(const std::string& table, const Variant& rowKey) = 0;
  // Inserts the rows in their order, each as InsertRow would (no keys are given back). A row the
  // server refuses raises the error InsertRow raises for it, after the rows before it went in as
  // InsertRow would have written them; the rows after it are not written. A server may send several
  // rows in one statement; this default inserts them one by one.
  virtual void InsertRows(const std::string& table, const std::vector<std::string>& columns,
                          const std::vector<std::vector<Variant>>& rows) {
    for (const std::vector<Variant>& values : rows) InsertRow(table, columns, values);
  }

  // The table's primary key (first) and its other indexes in the order they were made; none for a
  // table that does not exist. Raises TwError when the server cannot list them (this default).
  virtual std::vector<IndexDescription> Indexes(const std::string& table);
  // True when an index of that name exists on any table of the database (names compared without
  // regard to case). False by default: a server that names indexes per table has no such clash.
  virtual bool IndexNameTaken(const std::string&) { return false; }

  // Transactions. BeginTransaction(true) takes the write lock at once, so that a read followed by a
  // write cannot interleave with another connection or process (pessimistic locking). A backend may
  // take it at once for every transaction (the embedded server does, except on a read-only connection).
  virtual void BeginTransaction(bool immediate) = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;
  // Calls the observer after each row a statement of this connection inserts into a table, until it is
  // set again (an empty observer stops it), so that a copy the server makes in one statement can show
  // its progress. The observer must not use the connection. A server that cannot tell never calls it.
  virtual void ObserveInsertedRows(std::function<void()> observer) { (void)observer; }
  // Every commit of the connection's database so far survives a crash of the machine afterwards. A
  // server whose commits are durable when they end (SQL Server's) has nothing to do. Not inside a
  // transaction.
  virtual void MakeCommitsDurable() {}

  // True when the server ended the open transaction on its own after a failure (a full disk, an I/O
  // error): InTransaction stays true and every statement fails until the transaction is ended with
  // Rollback, so that nothing after the failure is committed statement by statement in its place.
  virtual bool TransactionAborted() const { return false; }
};

// The stream every backend can give: the rows of an Execute handed out in blocks.
class ResultSetStream final : public RowStream {
 public:
  explicit ResultSetStream(ResultSet result) : result_(std::move(result)) {}
  const std::vector<ColumnInfo>& Columns() const override { return result_.columns; }
  bool Fetch(std::vector<std::vector<Variant>>& rows, std::size_t maxRows) override {
    while (maxRows-- > 0 && next_ < result_.rows.size()) rows.push_back(std::move(result_.rows[next_++]));
    return next_ < result_.rows.size();
  }

 private:
  ResultSet result_;
  std::size_t next_ = 0;
};

inline std::unique_ptr<RowStream> BackendConnection::OpenStream(const std::string& sql, Long timeoutSeconds) {
  std::optional<ResultSet> result = Execute(sql, nullptr, timeoutSeconds, false);
  if (!result) Raise(errnum::DbGeneric, "ADODB.Recordset", "The statement returns no rows: " + sql);
  return std::make_unique<ResultSetStream>(std::move(*result));
}

inline ResultSet BackendConnection::Describe(const std::string& sql, Long timeoutSeconds, bool withRowKey) {
  std::optional<ResultSet> result = Execute(sql, nullptr, timeoutSeconds, withRowKey);
  if (!result) Raise(errnum::DbGeneric, "ADODB.Recordset", "The statement returns no rows: " + sql);
  result->rows.clear();
  return std::move(*result);
}

inline std::optional<Variant> BackendConnection::FindFirst(const std::string& table,
                                                           const std::vector<std::string>& columns,
                                                           const std::vector<Variant>& values,
                                                           const std::string& result, Long timeoutSeconds) {
  const auto name = [](const std::string& n) {
    std::string out = "[";
    for (char c : n) out += c == ']' ? std::string("]]") : std::string(1, c);
    return out + "]";
  };
  if (columns.empty() || columns.size() != values.size())
    Raise(errnum::AdoInvalidArgument, "ADODB.Connection",
          "FindFirst: one value for each of one or more columns");
  std::string where;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    where += (i ? " AND " : "") + name(columns[i]);
    const Variant& v = values[i];
    if (v.IsNull()) {
      where += " IS NULL";
    } else if (v.IsString()) {
      std::string literal = "'";
      for (char c : v.Str()) literal += c == '\'' ? std::string("''") : std::string(1, c);
      where += "=" + literal + "'";
    } else {
      where += "=" + std::to_string(v.ToLongLong());
    }
  }
  const std::string sql = "SELECT " + (result.empty() ? std::string("1") : name(result)) + " FROM " +
                          name(table) + " WHERE " + where;
  std::optional<ResultSet> rows = Execute(sql, nullptr, timeoutSeconds, false);
  if (!rows || rows->rows.empty()) return std::nullopt;
  return result.empty() ? Variant() : rows->rows.front().front();
}

inline std::vector<IndexDescription> BackendConnection::Indexes(const std::string& table) {
  Raise(errnum::DbGeneric, "ADODB.Connection",
        "The database server cannot list the indexes of table " + table);
}

// A database server: a set of named databases.
class DatabaseServer {
 public:
  virtual ~DatabaseServer() = default;
  virtual std::string Name() const = 0;
  // Opens a connection to an existing database (names compared without regard to case).
  // A missing database raises TwError (errnum::DbCannotOpenDatabase); it is never created by opening.
  virtual std::shared_ptr<BackendConnection> Connect(const std::string& database) = 0;
  // The same for reading only: nothing in the database is written through the connection (a statement
  // that would write fails), so a source database stays byte for byte as it was.
  virtual std::shared_ptr<BackendConnection> ConnectReadOnly(const std::string& database) = 0;
  virtual bool DatabaseExists(const std::string& database) = 0;
  virtual std::vector<std::string> Databases() = 0;
  // Creates an empty database; raises TwError when it exists or the name is not acceptable.
  virtual void CreateDatabase(const std::string& database) = 0;
  virtual void DropDatabase(const std::string& database) = 0;
};

}  // namespace tw::ado
