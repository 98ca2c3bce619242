/*
 * Serves databases kept as SQLite files, one file for each, through an ODBC connection.
 * SqliteFilesDialect is the server's side: it finds, creates and drops the files, builds
 * connection strings and makes a SqliteSession for a connection. The session translates a batch
 * into statements, attaches the files of other databases they name, makes the temporary catalog
 * tables they use, and then runs them through the OdbcConnection. Attached files are let go after
 * the batch, or after StatementDone for a stream, but not inside a transaction. The session
 * borrows both the connection and the dialect's ServerCore, so both must outlive it.
 */
#include "platform/odbc/sqlite_files_dialect.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error.h"
#include "core/text.h"
#include "platform/dbserver/dialect.h"
#include "platform/dbserver/server_core.h"
#include "platform/dbserver/sql_lexer.h"
#include "platform/dbserver/sqlite_catalog.h"
#include "platform/dbserver/sqlite_functions.h"

namespace tw::odbc {
namespace {

constexpr const char* kSource = "OdbcServer";
using dbserver::QuoteIdentifier;
using dbserver::StatementKind;
using dbserver::TranslatedStatement;

// The kinds whose row count Execute reports as recordsAffected; SELECT INTO sets its count by
// another way.
bool IsDataChange(StatementKind k) {
  return k == StatementKind::Insert || k == StatementKind::Update || k == StatementKind::Delete;
}

// Helps EnsureSchemas decide whether a database is attached for writing. Other is included because
// the kind alone does not tell what such a statement does.
bool Writes(StatementKind k) {
  return IsDataChange(k) || k == StatementKind::SelectInto || k == StatementKind::CreateTable ||
         k == StatementKind::RenameTable || k == StatementKind::RenameColumn || k == StatementKind::Ddl ||
         k == StatementKind::Other;
}

// Uses the aliasing constructor with an empty owner, so the pointer counts no references and
// deletes nothing. The core must outlive whatever receives it.
std::shared_ptr<OdbcServerCore> Unowned(OdbcServerCore& core) {
  return std::shared_ptr<OdbcServerCore>(std::shared_ptr<OdbcServerCore>(), &core);
}

class SqliteFilesDialect;

// One connection's state: the translations, the aliases of other databases and what is attached
// now. It is also the host that TranslateBatch calls back for names, which is why it hands itself
// over there.
class SqliteSession final : public DialectSession, private dbserver::DialectHost {
 public:
  SqliteSession(OdbcConnection& c, dbserver::ServerCore& files) : c_(c), files_(files) {}
  // The statement goes before the connection it belongs to. Both stay null when PrepareValue had
  // nothing to convert.
  ~SqliteSession() override {
    if (convert_) sqlite3_finalize(convert_);
    if (memory_) sqlite3_close_v2(memory_);
  }
  SqliteSession(const SqliteSession&) = delete;
  SqliteSession& operator=(const SqliteSession&) = delete;

  // Returns the last result set of the batch and the count of its last data change, so "UPDATE
  // ...; SELECT ..." gives both. recordsAffected stays -1 when nothing changed data, and may be
  // null.
  std::optional<ado::ResultSet> Execute(const std::string& sql, Long* recordsAffected, Long timeoutSeconds,
                                        bool withRowKey) override {
    // Taken as a copy: the reference Translate returns points into a cache that may be emptied by
    // a later translation.
    const std::vector<TranslatedStatement> plan = Translate(sql);
    std::optional<ado::ResultSet> last;
    Long affected = -1;
    // A destructor does the detaching, so it also happens when a statement in the middle of the
    // batch raises.
    struct DetachOnExit {
      SqliteSession& s;
      ~DetachOnExit() { s.DetachAll(); }
    } detach{*this};
    for (const TranslatedStatement& st : plan) {
      // Must come before the statement runs, since its text already names the attached aliases and
      // the temporary catalog objects.
      EnsureSchemas(st);
      if (st.usesSysDatabases) RefreshSysDatabases();
      if (st.usesInformationSchema) EnsureInformationSchema();
      switch (st.kind) {
        case StatementKind::NoOp:
          continue;
        case StatementKind::Begin:
          c_.BeginTransaction(true);
          continue;
        case StatementKind::Commit:
        case StatementKind::Rollback:
          // Checked here so that the caller gets SQL Server's wording together with the statement.
          if (!c_.InTransaction())
            Raise(errnum::DbGeneric, kSource,
                  "The COMMIT TRANSACTION / ROLLBACK TRANSACTION request has no corresponding BEGIN "
                  "TRANSACTION; "
                  "statement: " +
                      st.original);
          if (st.kind == StatementKind::Commit) {
            c_.Commit();
          } else {
            c_.Rollback();
          }
          continue;
        case StatementKind::SelectInto:
          affected = RunSelectInto(st, timeoutSeconds);
          c_.SchemaChanged();
          continue;
        case StatementKind::RenameTable:
          RunRename(st);
          c_.SchemaChanged();
          continue;
        case StatementKind::RenameColumn:
        case StatementKind::CreateTable:
        case StatementKind::Ddl:
          c_.RunNoRows(st.sql, st.original);
          c_.SchemaChanged();
          continue;
        default:
          break;
      }
      OdbcConnection::RunOptions options;
      options.shown = st.original;
      options.timeoutSeconds = timeoutSeconds;
      // Row keys are asked for only when the translator made a form with them. Without that form
      // no table name is passed on either.
      options.withRowKey = withRowKey && !st.sqlWithRowKey.empty();
      if (!st.sqlWithRowKey.empty()) options.table = st.table.name;
      Long count = -1;
      std::optional<ado::ResultSet> rows = c_.Run(st.sql, &count, options);
      // A later result set replaces an earlier one. A statement without rows leaves the previous
      // set in place, so "SELECT ...; UPDATE ..." still returns the rows.
      if (rows) {
        last = std::move(rows);
      } else if (IsDataChange(st.kind)) {
        affected = count;
      } else if (st.kind == StatementKind::Other) {
        // An unclassified statement may have changed tables, so the connection is told as after
        // DDL.
        c_.SchemaChanged();
      }
    }
    if (recordsAffected) *recordsAffected = affected;
    return last;
  }

  // Readies the text of a stream without running it. The batch must hold exactly one SELECT,
  // beside statements that do nothing, or an error is raised. The databases attached here stay
  // attached for the caller until StatementDone.
  std::string StreamText(const std::string& sql, std::string& shown, std::string& table) override {
    const std::vector<TranslatedStatement>& plan = Translate(sql);
    const TranslatedStatement* select = nullptr;
    for (const TranslatedStatement& st : plan) {
      if (st.kind == StatementKind::NoOp) continue;
      if (st.kind != StatementKind::Select || select != nullptr)
        Raise(errnum::DbGeneric, kSource, "The statement returns no rows: " + sql);
      select = &st;
    }
    if (select == nullptr) Raise(errnum::DbGeneric, kSource, "The statement returns no rows: " + sql);
    const TranslatedStatement st = *select;  // the cache may change while attaching
    EnsureSchemas(st);
    if (st.usesSysDatabases) RefreshSysDatabases();
    if (st.usesInformationSchema) EnsureInformationSchema();
    shown = st.original;
    table = st.sqlWithRowKey.empty() ? std::string() : st.table.name;
    return st.sql;
  }

  // The counterpart of StreamText, which cannot detach by itself because its rows are read after
  // it returns.
  void StatementDone() override { DetachAll(); }

  // The value converted as the embedded server converts it for the column (its rules and errors),
  // in the form SQLite stores it: a number, a text or bytes.
  void PrepareValue(const ColumnMeta& column, Variant& value) override {
    // Null, Empty and values for a column of unknown type are bound as they come, with no rule to
    // convert them by.
    if (value.IsNull() || value.IsEmpty() || column.type.family == dbserver::TypeFamily::Unknown) return;
    // Made at the first conversion and kept for the session. The database holds no tables; it only
    // serves the statement that gives its parameter back.
    if (!memory_) {
      if (sqlite3_open_v2(":memory:", &memory_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) !=
              SQLITE_OK ||
          sqlite3_prepare_v2(memory_, "SELECT ?1", -1, &convert_, nullptr) != SQLITE_OK)
        Raise(errnum::OutOfMemory, kSource, "The value conversion cannot start.");
    }
    // Readies the statement for the next value, also when BindValue raises for a value the column
    // cannot take.
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{convert_};
    std::string scratch;
    dbserver::BindValue(convert_, 1, value, column.type, column.name, scratch);
    // "SELECT ?1" returns what was bound, so the storage class read below is the one BindValue
    // chose for the column. Without a row the value stays unchanged.
    if (sqlite3_step(convert_) != SQLITE_ROW) return;
    switch (sqlite3_column_type(convert_, 0)) {
      case SQLITE_INTEGER:
        value = Variant(static_cast<std::int64_t>(sqlite3_column_int64(convert_, 0)));
        break;
      case SQLITE_FLOAT:
        value = Variant(sqlite3_column_double(convert_, 0));
        break;
      case SQLITE_TEXT:
        // The length comes from SQLite rather than from a terminator, so text with a zero
        // character inside is kept whole. It is copied because the memory belongs to the
        // statement.
        value = Variant(std::string(reinterpret_cast<const char*>(sqlite3_column_text(convert_, 0)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(convert_, 0))));
        break;
      case SQLITE_BLOB: {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(convert_, 0));
        value = Variant(Bytes(p, p + sqlite3_column_bytes(convert_, 0)));
        break;
      }
      default:
        value = Variant::Null();
        break;
    }
  }

  RowSql InsertSql(const TableMeta& table, const std::vector<std::string>& columns) override {
    // SQLite looks in temp before main for a bare name, so the schema is written out to reach the
    // database's own table.
    const std::string target = "main." + QuoteIdentifier(table.name);
    RowSql sql;
    // SQLite does not accept an empty column list, so a row made of defaults alone needs its own
    // form.
    if (columns.empty()) {
      sql.text = "INSERT INTO " + target + " DEFAULT VALUES";
    } else {
      std::string names, marks;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        names += (i ? ", " : "") + QuoteIdentifier(columns[i]);
        marks += i ? ", ?" : "?";
      }
      sql.text = "INSERT INTO " + target + " (" + names + ") VALUES (" + marks + ")";
    }
    // The new row's key is read back when the server makes part of it (an identity, a default).
    bool supplied = true;
    // Stays true only when each key column is among the inserted ones and none is an identity. A
    // table without row key columns leaves it true, so no key query is made.
    for (std::size_t k : table.rowKey) {
      bool found = false;
      for (const std::string& c : columns) found = found || EqualsNoCase(c, table.columns[k].name);
      supplied = supplied && found && !table.columns[k].identity;
    }
    if (!supplied) {
      std::string keys;
      for (std::size_t i = 0; i < table.rowKey.size(); ++i)
        keys += (i ? ", " : "") + QuoteIdentifier(table.columns[table.rowKey[i]].name);
      // last_insert_rowid() belongs to the connection, so this query must run on the same one
      // before another insert.
      sql.keyQuery = "SELECT " + keys + " FROM " + target + " WHERE _rowid_ = last_insert_rowid()";
    }
    return sql;
  }
  std::string InsertRowsSql(const TableMeta& table, const std::vector<std::string>& columns,
                            std::size_t rows) override {
    return "INSERT INTO main." + QuoteIdentifier(table.name) + MultiRowValues(columns, rows, QuoteIdentifier);
  }
  // The parameters are the new values in the order of columns, then the key values that are not
  // Null: "SET a = ?, b = ? WHERE id = ?" takes a, b, id.
  std::string UpdateSql(const TableMeta& table, const std::vector<std::string>& columns,
                        const std::vector<bool>& keyIsNull) override {
    std::string sets;
    for (std::size_t i = 0; i < columns.size(); ++i)
      sets += (i ? ", " : "") + QuoteIdentifier(columns[i]) + " = ?";
    return "UPDATE main." + QuoteIdentifier(table.name) + " SET " + sets + Where(table, keyIsNull);
  }
  std::string DeleteSql(const TableMeta& table, const std::vector<bool>& keyIsNull) override {
    return "DELETE FROM main." + QuoteIdentifier(table.name) + Where(table, keyIsNull);
  }
  // In SQLite the type belongs to the stored value, so an expression has no declared type to
  // report.
  bool TypesExpressionsByValue() const override { return true; }
  std::vector<ado::IndexDescription> Indexes(const std::string& table) override {
    return dbserver::ReadSqliteIndexes(c_, table);
  }
  bool IndexNameTaken(const std::string& index) override { return dbserver::SqliteIndexNameTaken(c_, index); }
  // "main" is SQLite's name for the file the connection opened; the aliases of attached files are
  // other catalogs.
  bool IsOwnCatalog(const std::string& catalog) const override {
    return catalog.empty() || catalog == "main";
  }

 private:
  // keyIsNull runs parallel to rowKey. A comparison with NULL is never true, so such a key is
  // tested with IS NULL and takes no parameter. SQLite accepts LIMIT in UPDATE and DELETE only
  // when built with that option.
  static std::string Where(const TableMeta& table, const std::vector<bool>& keyIsNull) {
    std::string where;
    for (std::size_t k = 0; k < table.rowKey.size(); ++k)
      where += (k ? " AND " : " WHERE ") + QuoteIdentifier(table.columns[table.rowKey[k]].name) +
               (keyIsNull[k] ? " IS NULL" : " = ?");
    // Rows of a table without a key that hold the same values cannot be told apart: one of them changes.
    if (!table.keyIsPrimary) where += " LIMIT 1";
    return where;
  }

  // Caches by the exact text of the batch. The reference returned is good only until the next call
  // that has to translate, which may empty the cache.
  const std::vector<TranslatedStatement>& Translate(const std::string& sql) {
    auto it = translations_.find(sql);
    if (it != translations_.end()) return it->second;
    // At 64 entries the whole cache is dropped, which bounds its memory without keeping an order
    // of use.
    if (translations_.size() >= 64) translations_.clear();
    std::vector<TranslatedStatement> plan;
    try {
      plan = dbserver::TranslateBatch(sql, *this);
    } catch (const TwError& e) {
      ErrorInfo info = e.Info();
      // Adds the batch's text unless the message already names a statement, so the caller does not
      // see it twice.
      if (info.description.find("statement:") == std::string::npos) info.description += "; statement: " + sql;
      throw TwError(info);
    }
    return translations_.emplace(sql, std::move(plan)).first->second;
  }

  // Called back by the translator for a database named in a statement. The own database is "main";
  // another gets tw_db1, tw_db2 and so on in the order first met. An alias stays fixed for the
  // session, because cached translations carry it in their text.
  std::string SchemaForDatabase(std::string_view database) override {
    std::optional<std::string> stored = files_.Resolve(database);
    if (!stored)
      Raise(errnum::DbNoSuchTable, kSource,
            fmt::format("Database '{}' does not exist. Make sure that the name is entered correctly.",
                        database));
    if (EqualsNoCase(*stored, c_.DatabaseName())) return "main";
    auto it = aliasOf_.find(*stored);
    if (it != aliasOf_.end()) return it->second;
    std::string alias = fmt::format("tw_db{}", aliasOf_.size() + 1);
    aliasOf_.emplace(*stored, alias);
    databaseOf_.emplace(alias, *stored);
    return alias;
  }

  // Attaches the files behind the aliases a statement uses, and replaces a read-only attachment
  // when the statement has to write through it.
  void EnsureSchemas(const TranslatedStatement& st) {
    for (const std::string& alias : st.schemas) {
      // Only the statement's target is opened for writing: copying from tw_db1 into a table of
      // main attaches tw_db1 for reading. For Other the target is not known, so all its databases
      // are opened writable unless the connection is read-only.
      const bool forWriting =
          !c_.ReadOnly() && Writes(st.kind) && (st.kind == StatementKind::Other || st.table.schema == alias);
      auto found = attached_.find(alias);
      // A writable attachment also serves reads, so only a missing one or a read-only one that
      // must be written goes on.
      if (found != attached_.end() && (found->second || !forWriting)) continue;
      const std::string& database = databaseOf_.at(alias);
      // Tested after the line above, so a database already attached in the needed way stays usable
      // within a transaction.
      if (c_.InTransaction())
        Raise(errnum::DbGeneric, kSource,
              fmt::format("The database '{}' cannot be reached inside a transaction of the SQLite driver; "
                          "statement: {}",
                          database, st.original));
      // An alias can stand for one attachment at a time, so the read-only one has to go before the
      // writable one is made.
      if (found != attached_.end()) {
        c_.RunNoRows("DETACH " + QuoteIdentifier(alias), st.original);
        attached_.erase(found);
        c_.SchemaChanged();
      }
      // Looked up before ATTACH, so a file removed in the meantime gives the database error and
      // not one from the driver.
      if (!std::filesystem::exists(files_.FileOf(database)))
        Raise(errnum::DbNoSuchTable, kSource,
              fmt::format(
                  "Database '{}' does not exist. Make sure that the name is entered correctly; statement: {}",
                  database, st.original));
      c_.RunNoRows("ATTACH " +
                       dbserver::QuoteLiteral(dbserver::FileUri(files_.FileOf(database), forWriting)) +
                       " AS " + QuoteIdentifier(alias),
                   st.original);
      // Recorded after ATTACH succeeded, so a failure leaves no entry for a database that is not
      // there.
      attached_[alias] = forWriting;
    }
  }

  // Does nothing inside a transaction; the entries stay and a later call takes them up. An entry
  // is erased only after its DETACH worked, which keeps attached_ in step with the connection.
  void DetachAll() {
    if (attached_.empty() || c_.InTransaction()) return;
    for (auto it = attached_.begin(); it != attached_.end();) {
      try {
        c_.RunNoRows("DETACH " + QuoteIdentifier(it->first), "DETACH");
        it = attached_.erase(it);
      } catch (const TwError&) {
        ++it;  // still in use (a stream reads it); detached after a later statement
      }
    }
  }

  // Refills the table at each statement that reads it, because database files may have come or
  // gone since the last one.
  void RefreshSysDatabases() {
    const std::string table = "temp." + QuoteIdentifier(dbserver::kSysDatabasesTable);
    if (!sysDatabasesMade_) {
      const std::string ci(dbserver::kCaseInsensitiveCollation);
      c_.RunNoRows(
          fmt::format("CREATE TEMP TABLE IF NOT EXISTS {} (name NVARCHAR(128) COLLATE {} NOT NULL, "
                      "database_id INT NOT NULL, state TINYINT NOT NULL, state_desc NVARCHAR(60) COLLATE {} "
                      "NOT NULL)",
                      QuoteIdentifier(dbserver::kSysDatabasesTable), ci, ci),
          "sys.databases");
      sysDatabasesMade_ = true;
    }
    // With two databases A and B this collects ('A', 5, 0, 'ONLINE'), ('B', 6, 0, 'ONLINE'). The
    // ids follow the order of the list, so they may shift when a database is added.
    std::string insert;
    int id = 5;  // after the four system databases of SQL Server
    for (const std::string& name : files_.List())
      insert += fmt::format("{}({}, {}, 0, 'ONLINE')", insert.empty() ? "" : ", ",
                            dbserver::QuoteLiteral(name), id++);
    c_.RunNoRows("DELETE FROM " + table, "sys.databases");
    // VALUES needs at least one row, so an empty list leaves the table empty.
    if (!insert.empty()) c_.RunNoRows("INSERT INTO " + table + " VALUES " + insert, "sys.databases");
  }

  // Made once for the connection: these are views over sqlite_master, so tables created later
  // appear in them without a refresh.
  void EnsureInformationSchema() {
    if (informationSchemaMade_) return;
    const std::string ci(dbserver::kCaseInsensitiveCollation);
    const std::string catalog = dbserver::QuoteLiteral(c_.DatabaseName());
    // The backslash makes "_" an ordinary character, so "sqlite_sequence" is hidden while
    // "sqliteX" is shown. The prefix is needed in the second view, where both sides of the join
    // have columns called name and type.
    auto filter = [](const char* prefix) {
      return fmt::format("{0}type IN ('table','view') AND {0}name NOT LIKE 'sqlite\\_%' ESCAPE '\\'", prefix);
    };
    c_.RunNoRows(
        fmt::format("CREATE TEMP VIEW IF NOT EXISTS {} AS SELECT {} AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, "
                    "name COLLATE {} AS TABLE_NAME, CASE type WHEN 'view' THEN 'VIEW' ELSE 'BASE TABLE' END "
                    "AS TABLE_TYPE FROM main.sqlite_master WHERE {}",
                    QuoteIdentifier(dbserver::kInfoTablesView), catalog, ci, filter("")),
        "INFORMATION_SCHEMA.TABLES");
    // cid counts from 0 and ORDINAL_POSITION from 1. A key column is shown as not nullable even
    // without NOT NULL. tw_data_type and tw_char_length are not SQLite's own functions, so the
    // connection must have them registered.
    c_.RunNoRows(
        fmt::format(
            "CREATE TEMP VIEW IF NOT EXISTS {} AS SELECT {} AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, "
            "m.name COLLATE {} AS TABLE_NAME, p.name COLLATE {} AS COLUMN_NAME, p.cid + 1 AS "
            "ORDINAL_POSITION, p.dflt_value AS COLUMN_DEFAULT, CASE WHEN p.\"notnull\" OR p.pk > 0 THEN "
            "'NO' ELSE 'YES' END AS IS_NULLABLE, tw_data_type(p.type) AS DATA_TYPE, "
            "tw_char_length(p.type) AS CHARACTER_MAXIMUM_LENGTH FROM main.sqlite_master m JOIN "
            "pragma_table_info(m.name, 'main') p WHERE {}",
            QuoteIdentifier(dbserver::kInfoColumnsView), catalog, ci, ci, filter("m.")),
        "INFORMATION_SCHEMA.COLUMNS");
    informationSchemaMade_ = true;
  }

  static std::string SchemaPrefix(const std::string& schema) {
    return schema == "main" || schema == "temp" ? schema : QuoteIdentifier(schema);
  }

  // The table's stored name in the schema, or "" when there is none.
  std::string FindTable(const std::string& schema, const std::string& table, bool tablesOnly) {
    // SQLite keeps temporary objects in a catalog table of another name.
    const std::string master =
        SchemaPrefix(schema) + (schema == "temp" ? ".sqlite_temp_master" : ".sqlite_master");
    const auto rows = c_.QueryText("SELECT name FROM " + master + " WHERE type IN ('table'" +
                                       (tablesOnly ? std::string() : std::string(",'view'")) +
                                       ") AND name = ? COLLATE NOCASE",
                                   {table});
    // Gives the name as stored, which may differ in letter case from the one asked for; RunRename
    // relies on that.
    return rows.empty() || !rows[0][0] ? std::string() : *rows[0][0];
  }

  // Works in three steps: describe the query's columns, write a definition for each, then create
  // the table and fill it under one savepoint. definitions keeps the order of the result columns,
  // because the INSERT names none and matches them by position.
  Long RunSelectInto(const TranslatedStatement& st, Long timeoutSeconds) {
    const dbserver::TableName& target = st.table;
    if (!FindTable(target.schema, target.name, false).empty())
      Raise(errnum::DbSyntaxError, kSource,
            fmt::format("There is already an object named '{}' in the database; statement: {}", target.name,
                        st.original));
    // The result's columns as the driver describes the prepared statement (never run).
    struct Column {
      std::string name, table, origin, schema;
    };
    std::vector<Column> columns;
    {
      SQLHSTMT h = SQL_NULL_HSTMT;
      SQLAllocHandle(SQL_HANDLE_STMT, c_.ConnectionHandle(), &h);
      StatementHandle stmt(h);
      if (!SQL_SUCCEEDED(PrepareText(stmt.get(), st.sql, c_.Calls())))
        c_.Fail(SQL_HANDLE_STMT, stmt.get(), st.original, target.name);
      SQLSMALLINT n = 0;
      SQLNumResultCols(stmt.get(), &n);
      for (SQLSMALLINT i = 1; i <= n; ++i) {
        auto text = [&](SQLUSMALLINT field) {
          return ColumnAttributeText(stmt.get(), static_cast<SQLUSMALLINT>(i), field, c_.Calls());
        };
        columns.push_back({text(SQL_DESC_LABEL), text(SQL_DESC_BASE_TABLE_NAME),
                           text(SQL_DESC_BASE_COLUMN_NAME), text(SQL_DESC_CATALOG_NAME)});
      }
    }
    std::vector<std::string> definitions(columns.size());
    // Positions of the columns that have no base column to copy from; they are typed from the data
    // further down.
    std::vector<std::size_t> unknown;
    // A table can have one primary key, so only the first identity column keeps its property.
    bool rowidTaken = false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const Column& col = columns[i];
      std::string def = QuoteIdentifier(col.name);
      std::optional<std::vector<std::optional<std::string>>> info;
      if (!col.table.empty() && !col.origin.empty()) {
        const std::string schema = col.schema.empty() ? "main" : col.schema;
        for (auto& row :
             c_.QueryText("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?, ?)",
                          {col.table, schema}))
          if (row[0] && EqualsNoCase(*row[0], col.origin)) info = row;
        if (info) {
          const std::string decl = (*info)[1].value_or("");
          const bool notNull = (*info)[2].value_or("0") != "0";
          const bool pk = (*info)[4].value_or("0") != "0";
          bool autoIncrement = false;
          if (pk && dbserver::EqualsAsciiNoCase(decl, "INTEGER")) {
            const auto sql =
                c_.QueryText("SELECT sql FROM " + SchemaPrefix(schema) +
                                 ".sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
                             {col.table});
            autoIncrement =
                !sql.empty() && sql[0][0] && ToUpper(*sql[0][0]).find("AUTOINCREMENT") != std::string::npos;
          }
          def += " " + decl;
          // The identity column stays the identity (SQL Server copies the IDENTITY property).
          const bool identity = autoIncrement && !rowidTaken;
          if (identity) {
            def += " PRIMARY KEY AUTOINCREMENT";
            rowidTaken = true;
          }
          if (notNull) def += " NOT NULL";
          if ((*info)[3]) def += " DEFAULT " + *(*info)[3];
          const dbserver::ColumnType type = dbserver::ParseDeclaredType(decl);
          const std::string_view collation = dbserver::DefaultCollationFor(type);
          if (!collation.empty()) def += " COLLATE " + std::string(collation);
          if (!identity) def += dbserver::IntegerRangeConstraint(type, QuoteIdentifier(col.name));
        }
      }
      if (!info) unknown.push_back(i);
      definitions[i] = std::move(def);
    }
    if (!unknown.empty()) {
      // Expressions: typed by the first row's values.
      std::string names, types;
      // Columns get the names tw_c0, tw_c1 and so on, because an expression may have no usable
      // name and two columns may share one.
      for (std::size_t i = 0; i < columns.size(); ++i) names += fmt::format("{}\"tw_c{}\"", i ? ", " : "", i);
      for (std::size_t k = 0; k < unknown.size(); ++k)
        types += fmt::format("{}typeof(\"tw_c{}\")", k ? ", " : "", unknown[k]);
      // For "SELECT id, price * 2 FROM t" only position 1 is unknown, so the query asks for
      // typeof("tw_c1") over the first row.
      const auto rows = c_.QueryText("WITH tw_source(" + names + ") AS (" + st.sql + ") SELECT " + types +
                                     " FROM tw_source LIMIT 1");
      for (std::size_t k = 0; k < unknown.size(); ++k) {
        // An empty result and a NULL in the first row both count as "null", which ends in INT
        // below.
        const std::string storage = rows.empty() ? "null" : rows[0][k].value_or("null");
        std::string& def = definitions[unknown[k]];
        if (storage == "real") {
          def += " FLOAT";
        } else if (storage == "text") {
          def += " NVARCHAR(4000) COLLATE " + std::string(dbserver::kCaseInsensitiveCollation);
        } else if (storage == "blob") {
          def += " VARBINARY(2147483647)";
        } else if (storage == "integer") {
          // typeof does not tell how large an integer is, so a second query compares it with the
          // 32-bit range: 3000000000 answers 1 and gives BIGINT, 7 answers 0 and gives INT.
          const auto wide = c_.QueryText(
              fmt::format("WITH tw_source({}) AS ({}) SELECT \"tw_c{}\" NOT BETWEEN -2147483648 AND "
                          "2147483647 FROM tw_source LIMIT 1",
                          names, st.sql, unknown[k]));
          def += !wide.empty() && wide[0][0] && *wide[0][0] == "1" ? " BIGINT" : " INT";
        } else {
          def += " INT";
        }
      }
    }
    const std::string qualified = SchemaPrefix(target.schema) + "." + QuoteIdentifier(target.name);
    std::string create = "CREATE TABLE " + qualified + " (";
    for (std::size_t i = 0; i < definitions.size(); ++i) create += (i ? ", " : "") + definitions[i];
    create += ")";
    // A savepoint works both inside and outside a transaction, and makes the new table vanish
    // again when filling it fails.
    c_.RunNoRows("SAVEPOINT tw_select_into", st.original);
    try {
      c_.RunNoRows(create, st.original);
      OdbcConnection::RunOptions options;
      options.shown = st.original;
      options.table = target.name;
      options.timeoutSeconds = timeoutSeconds;
      Long inserted = -1;
      c_.Run("INSERT INTO " + qualified + " " + st.sql, &inserted, options);
      c_.RunNoRows("RELEASE tw_select_into", st.original);
      return inserted;
    } catch (...) {
      // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE has to follow.
      // Errors of this clean-up are swallowed so that the first one reaches the caller.
      try {
        c_.RunNoRows("ROLLBACK TO tw_select_into", st.original);
        c_.RunNoRows("RELEASE tw_select_into", st.original);
      } catch (...) {
      }
      throw;
    }
  }

  // Renames in the own database only. Both names are looked up without regard to letter case, and
  // the stored spelling decides which of the cases below applies.
  void RunRename(const TranslatedStatement& st) {
    const std::string current = FindTable("main", st.table.name, false);
    if (current.empty())
      Raise(errnum::DbNoSuchTable, kSource,
            fmt::format("No item by the name of '{}' could be found in the current database '{}', given that "
                        "@itemtype was input as '(null)'; statement: {}",
                        st.table.name, c_.DatabaseName(), st.original));
    const std::string taken = FindTable("main", st.newName, false);
    // A hit that is the table itself is no conflict: it means that only the letter case changes.
    if (!taken.empty() && !dbserver::EqualsAsciiNoCase(taken, current))
      Raise(
          errnum::DbSyntaxError, kSource,
          fmt::format(
              "Error: The new name '{}' is already in use as a object name and would cause a duplicate that "
              "is not permitted; statement: {}",
              st.newName, st.original));
    auto rename = [&](const std::string& from, const std::string& to) {
      c_.RunNoRows("ALTER TABLE main." + QuoteIdentifier(from) + " RENAME TO " + QuoteIdentifier(to),
                   st.original);
    };
    if (!taken.empty()) {
      if (taken == st.newName) return;  // already so named
      // A change of letter case only: SQLite sees the same name, so go through a name of its own.
      const std::string step = current + "~tw_rename";
      // "orders" to "Orders" goes through "orders~tw_rename". The savepoint covers both renames,
      // so a failure of the second does not leave the table under the name in between.
      c_.RunNoRows("SAVEPOINT tw_rename", st.original);
      try {
        rename(current, step);
        rename(step, st.newName);
        c_.RunNoRows("RELEASE tw_rename", st.original);
      } catch (...) {
        try {
          c_.RunNoRows("ROLLBACK TO tw_rename", st.original);
          c_.RunNoRows("RELEASE tw_rename", st.original);
        } catch (...) {
        }
        throw;
      }
      return;
    }
    rename(current, st.newName);
  }

  OdbcConnection& c_;
  dbserver::ServerCore& files_;
  // Keyed by the batch's text as it was given, so a difference in blanks alone is a new entry.
  std::unordered_map<std::string, std::vector<TranslatedStatement>> translations_;
  // From the stored database name to its alias; databaseOf_ is the reverse. Entries are added to
  // both together and not removed, since the size of this map numbers the next alias.
  std::unordered_map<std::string, std::string> aliasOf_;
  std::unordered_map<std::string, std::string> databaseOf_;
  // The aliases attached at present; the value says whether for writing.
  std::map<std::string, bool> attached_;
  // Temporary objects last as long as the connection, so this flag and the next are set once and
  // not cleared.
  bool sysDatabasesMade_ = false;
  bool informationSchemaMade_ = false;
  sqlite3* memory_ = nullptr;
  sqlite3_stmt* convert_ = nullptr;
};

// Holds no state of a connection, only the place of the files, which its sessions use by
// reference; the dialect must therefore outlive them.
class SqliteFilesDialect final : public ServerDialect {
 public:
  std::string ConnectionString(const OdbcSettings& settings, const std::string& database,
                               bool readOnly) const override {
    // Trailing separators are removed so that the Database entry can be added with a single one.
    // Without a database the text is returned right after that.
    std::string text = settings.connectionString;
    while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.pop_back();
    if (database.empty()) return text;
    // The URI escapes every character but letters, digits and "-._~/" (so no ';', '{' or '}'), and
    // the SQLite driver takes the value as it stands (it knows no braces).
    return text + ";Database=" + dbserver::FileUri(Files(settings).FileOf(database), !readOnly);
  }
  std::optional<std::string> Resolve(OdbcServerCore& core, const std::string& database) override {
    return Files(core.settings).Resolve(database);
  }
  std::vector<std::string> Databases(OdbcServerCore& core) override { return Files(core.settings).List(); }
  void CreateDatabase(OdbcServerCore& core, const std::string& database) override {
    dbserver::ServerCore& files = Files(core.settings);
    std::string why;
    if (!dbserver::IsAcceptableDatabaseName(database, &why))
      Raise(errnum::DbGeneric, kSource,
            fmt::format("The database name '{}' is not acceptable: {}.", database, why));
    std::error_code ec;
    // A failure here is not reported by itself: the open below then fails and gives the reason.
    std::filesystem::create_directories(files.folder, ec);
    const std::filesystem::path file = files.FileOf(database);
    // The file is claimed first (two creators cannot both succeed) and readable by its owner only.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Saved at once, because building the message may change errno.
      const int err = errno;
      Raise(err == EEXIST ? errnum::DbGeneric : ErrorCode(errnum::PermissionDenied), kSource,
            err == EEXIST
                ? fmt::format("Database '{}' already exists. Choose a different database name.", database)
                : fmt::format("Cannot create database '{}': {}.", database, std::strerror(err)));
    }
    ::close(fd);
    // An empty file is a valid empty SQLite database, so connecting is enough to start it. The WAL
    // mode is stored in the file and holds for later connections. When this fails the file is
    // removed, which frees the name again.
    try {
      OdbcConnection connection(Unowned(core), database, false);
      connection.RunNoRows("PRAGMA journal_mode=WAL", "CREATE DATABASE");
    } catch (...) {
      std::filesystem::remove(file, ec);
      throw;
    }
  }
  void DropDatabase(OdbcServerCore& core, const std::string& stored) override {
    const std::filesystem::path file = Files(core.settings).FileOf(stored);
    std::error_code ec;
    // The companion files go first, so a database created later under the same name does not meet
    // an old log. They often do not exist, so their errors are ignored.
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      std::filesystem::remove(file.string() + suffix, ec);
    // remove returns false without an error when the file was not there, so both the result and ec
    // are tested.
    if (!std::filesystem::remove(file, ec) || ec)
      Raise(errnum::PermissionDenied, kSource,
            fmt::format("Cannot drop database '{}': {}.", stored,
                        ec ? ec.message() : std::string("file not removed")));
  }
  std::unique_ptr<DialectSession> NewSession(OdbcConnection& connection) override {
    return std::make_unique<SqliteSession>(connection, Files(connection.Core().settings));
  }
  MappedError MapError(const std::vector<Diagnostic>& records) const override {
    return MapSqliteDriverError(records);
  }
  // The SQLite driver takes SQL_ATTR_QUERY_TIMEOUT but does not end a running statement by it.
  bool DriverHonoursQueryTimeout() const override { return false; }
  std::string QuoteName(std::string_view name) const override { return QuoteIdentifier(name); }
  // Debian's SQLite driver has no wide entry points.
  TextCalls Calls() const override { return TextCalls::Narrow; }
  // Gives the quoting of QuoteName as a plain function pointer, the form AppendResultColumns
  // takes.
  std::string (*Quoter() const)(std::string_view) override { return &QuoteIdentifier; }

 private:
  // Fills files_ from the settings of the first call, once even with several threads; later
  // settings are not looked at, so one dialect serves one folder. The members are mutable because
  // ConnectionString is const and may be that first call.
  dbserver::ServerCore& Files(const OdbcSettings& settings) const {
    std::call_once(once_, [&] {
      files_.folder = settings.folder;
      files_.name = settings.name;
    });
    return files_;
  }
  mutable std::once_flag once_;
  mutable dbserver::ServerCore files_;
};

}  // namespace

std::unique_ptr<ServerDialect> MakeSqliteFilesDialect() {
  return std::make_unique<SqliteFilesDialect>();
}

}  // namespace tw::odbc
