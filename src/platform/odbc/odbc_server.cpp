/*
 * Serves databases through ODBC by passing each request to a dialect object that is chosen once,
 * when the server is constructed. The dialect and the settings live in a core that is also handed
 * to each connection. For SQL Server, the dialect lists, creates and drops databases over one
 * connection of its own, and makes a session per connection that writes the row statements and
 * reads the indexes. Connecting and dropping first check the name, then resolve it to the spelling
 * the server stores, and go on with that spelling.
 */
#include "platform/odbc/odbc_server.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/error.h"
#include "core/text.h"
#include "platform/odbc/odbc_connection.h"
#include "platform/odbc/sqlite_files_dialect.h"

namespace tw::odbc {
namespace {

constexpr const char* kSource = "OdbcServer";

// A closing bracket inside the name is doubled, or it would end the identifier early: a]b becomes
// [a]]b].
std::string Bracket(std::string_view name) {
  return "[" + ReplaceAll(name, "]", "]]") + "]";
}

// A name SQL Server takes for a database: what the embedded server takes, so that an installation
// moves between the two (no path separators or control characters, at most 128 characters).
void CheckName(const std::string& database, ErrorCode number) {
  // Each check overwrites the reason of the one before, so a name that fails several is reported
  // with the last.
  std::string why;
  if (database.empty()) why = "the name is empty";
  for (char c : database) {
    // Where char is signed, the bytes of non-ASCII letters are negative and would pass for control
    // characters: 0xC3, the first byte of é, would be -61 and so below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) why = "the name holds a control character";
  }
  if (!IsValidUtf8(database)) why = "the name is not valid UTF-8 text";
  if (Len(database) > 128) why = "the name is longer than 128 characters";
  if (!why.empty())
    Raise(number, kSource, fmt::format("The database name '{}' is not acceptable: {}.", database, why));
}

// The type under which the text columns of the driver's catalogue results are read.
dbserver::ColumnType Text() {
  return dbserver::ColumnType{dbserver::TypeFamily::NVarChar, 4000};
}

// SQL Server: statement text unchanged; write-through by the primary key with OUTPUT INSERTED.
class SqlServerSession final : public DialectSession {
 public:
  // The session keeps a reference only, so the connection must outlive it.
  explicit SqlServerSession(OdbcConnection& c) : c_(c) {}

  std::optional<ado::ResultSet> Execute(const std::string& sql, Long* recordsAffected, Long timeoutSeconds,
                                        bool withRowKey) override {
    OdbcConnection::RunOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.withRowKey = withRowKey;
    // The table option is set only if SingleTableOf finds one table in the statement; otherwise it
    // keeps its default.
    if (auto table = SingleTableOf(sql)) options.table = *table;
    return c_.Run(sql, recordsAffected, options);
  }
  // The text runs unchanged here, so the shown text and the returned one are the same. The table
  // comes back empty when the statement has no single table.
  std::string StreamText(const std::string& sql, std::string& shown, std::string& table) override {
    shown = sql;
    table = SingleTableOf(sql).value_or(std::string());
    return sql;
  }
  RowSql InsertSql(const TableMeta& table, const std::vector<std::string>& columns) override {
    std::string output;
    // rowKey holds positions in table.columns, not names. The key values come back in rowKey
    // order, which is how a key made by the server, such as an identity value, becomes known.
    for (std::size_t k = 0; k < table.rowKey.size(); ++k)
      output += (k ? ", INSERTED." : " OUTPUT INSERTED.") + Bracket(table.columns[table.rowKey[k]].name);
    // An INSERT cannot have an empty column list, so a row without given values needs DEFAULT
    // VALUES.
    if (columns.empty()) return {"INSERT INTO " + Bracket(table.name) + output + " DEFAULT VALUES", {}, true};
    std::string names, marks;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      names += (i ? ", " : "") + Bracket(columns[i]);
      marks += i ? ", ?" : "?";
    }
    // OUTPUT has to stand between the column list and VALUES. For table T with key Id and columns
    // A and B the text is INSERT INTO [T] ([A], [B]) OUTPUT INSERTED.[Id] VALUES (?, ?).
    return {"INSERT INTO " + Bracket(table.name) + " (" + names + ")" + output + " VALUES (" + marks + ")",
            {},
            true};
  }
  std::string InsertRowsSql(const TableMeta& table, const std::vector<std::string>& columns,
                            std::size_t rows) override {
    // There is no OUTPUT clause here, so unlike InsertSql this statement returns no keys.
    return "INSERT INTO " + Bracket(table.name) + MultiRowValues(columns, rows, Bracket);
  }
  std::string UpdateSql(const TableMeta& table, const std::vector<std::string>& columns,
                        const std::vector<bool>& keyIsNull) override {
    // Markers follow the text: first the new values in the order of columns, then the key values
    // that are not null. Parameters must be bound in that same order.
    std::string sets;
    for (std::size_t i = 0; i < columns.size(); ++i) sets += (i ? ", " : "") + Bracket(columns[i]) + " = ?";
    // Rows of a table without a key that hold the same values cannot be told apart: one of them changes.
    return std::string("UPDATE ") + (table.keyIsPrimary ? "" : "TOP (1) ") + Bracket(table.name) + " SET " +
           sets + Where(table, keyIsNull);
  }
  // As in UpdateSql, TOP (1) keeps the change to one row when the key is not a primary key.
  std::string DeleteSql(const TableMeta& table, const std::vector<bool>& keyIsNull) override {
    return std::string("DELETE ") + (table.keyIsPrimary ? "" : "TOP (1) ") + "FROM " + Bracket(table.name) +
           Where(table, keyIsNull);
  }
  // The driver's catalogue (SQLStatistics, SQLPrimaryKeys); the statement that makes an index again
  // is written from its columns.
  std::vector<ado::IndexDescription> Indexes(const std::string& table) override {
    const TableMeta* meta = c_.Meta(table);
    if (!meta) return {};
    std::string keyName;
    std::vector<ado::IndexDescription> indexes;
    {
      // The block ends the first statement's life before the second one is made, since a
      // connection may allow just one open result at a time.
      StatementHandle stmt = c_.CatalogStatement();
      if (SQL_SUCCEEDED(PrimaryKeysOf(stmt.get(), meta->name, c_.Calls()))) {
        ado::IndexDescription key;
        key.primaryKey = true;
        std::vector<std::pair<Long, std::string>> columns;
        while (SQL_SUCCEEDED(SQLFetch(stmt.get()))) {
          // Result columns 4, 5 and 6 of SQLPrimaryKeys are the column name, its place in the key
          // and the name of the key.
          const Variant column = ReadValue(stmt.get(), 4, Text());
          const Variant sequence =
              ReadValue(stmt.get(), 5, dbserver::ColumnType{dbserver::TypeFamily::Integer});
          const Variant name = ReadValue(stmt.get(), 6, Text());
          columns.emplace_back(sequence.IsNull() ? 0 : sequence.ToLong(), ToText(column));
          if (name.IsString()) key.name = keyName = name.Str();
        }
        // Pairs sort by their first member, the place in the key: (2, Line) and (1, Order) give
        // Order, Line. A null place counts as 0 and comes first.
        std::sort(columns.begin(), columns.end());
        for (auto& [sequence, name] : columns) {
          key.columns.push_back(name);
          key.descending.push_back(false);
        }
        if (!key.columns.empty()) indexes.push_back(std::move(key));
      }
    }
    StatementHandle stmt = c_.CatalogStatement();
    // A copy that can be written to, because the ODBC functions take the name through a pointer to
    // non-const characters.
    std::string name = meta->name;
    SQLRETURN rc;
    if (c_.Calls() == TextCalls::Narrow) {
      rc = SQLStatistics(stmt.get(), nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name.data()),
                         static_cast<SQLSMALLINT>(name.size()), SQL_INDEX_ALL, SQL_QUICK);
    } else {
      std::basic_string<SQLWCHAR> wide = ToWide(name);
      // The length is counted in SQLWCHAR units, as the W function expects, not in bytes.
      rc = SQLStatisticsW(stmt.get(), nullptr, 0, nullptr, 0, wide.data(),
                          static_cast<SQLSMALLINT>(wide.size()), SQL_INDEX_ALL, SQL_QUICK);
    }
    if (!SQL_SUCCEEDED(rc)) c_.Fail(SQL_HANDLE_STMT, stmt.get(), "SQLStatistics " + meta->name, meta->name);
    while (SQL_SUCCEEDED(SQLFetch(stmt.get()))) {
      const Variant tableName = ReadValue(stmt.get(), 3, Text());
      const Variant nonUnique = ReadValue(stmt.get(), 4, dbserver::ColumnType{dbserver::TypeFamily::Integer});
      const Variant indexName = ReadValue(stmt.get(), 6, Text());
      const Variant type = ReadValue(stmt.get(), 7, dbserver::ColumnType{dbserver::TypeFamily::Integer});
      const Variant column = ReadValue(stmt.get(), 9, Text());
      const Variant order = ReadValue(stmt.get(), 10, Text());
      const Variant filter = ReadValue(stmt.get(), 13, Text());
      // SQL_TABLE_STAT rows carry figures about the table itself and name no index.
      if (type.IsNull() || type.ToLong() == SQL_TABLE_STAT || !indexName.IsString()) continue;
      if (!tableName.IsString() || !EqualsNoCase(tableName.Str(), meta->name)) continue;
      if (!keyName.empty() && indexName.Str() == keyName) continue;  // the primary key, listed first
      // There is one row per index column, and the rows of an index follow each other, so a change
      // of name starts a new entry. Rows IX_A, IX_A, IX_B give two entries, the first with two
      // columns. The primaryKey test keeps columns from being added to the key's own entry.
      if (indexes.empty() || indexes.back().primaryKey || indexes.back().name != indexName.Str()) {
        ado::IndexDescription index;
        index.name = indexName.Str();
        // Uniqueness is claimed only on a clear 0; a null counts as not unique.
        index.unique = !nonUnique.IsNull() && nonUnique.ToLong() == 0;
        indexes.push_back(std::move(index));
      }
      ado::IndexDescription& index = indexes.back();
      // A filtered index is marked as not plain, because the statement written below has no place
      // for the filter. The same goes for a row without a column name.
      if (!filter.IsNull() && !ToText(filter).empty()) index.plain = false;
      if (column.IsNull()) {
        index.plain = false;
      } else {
        index.columns.push_back(column.Str());
        index.descending.push_back(order.IsString() && order.Str() == "D");
      }
    }
    for (ado::IndexDescription& index : indexes) {
      // Skipped entries stay in the list but get no createSql, so a caller must be ready to find
      // it empty.
      if (index.primaryKey || !index.plain || index.columns.empty()) continue;
      std::string columns;
      for (std::size_t i = 0; i < index.columns.size(); ++i)
        columns += (i ? ", " : "") + Bracket(index.columns[i]) + (index.descending[i] ? " DESC" : "");
      // A unique index IX on A and descending B of table T gives CREATE UNIQUE INDEX [IX] ON [T]
      // ([A], [B] DESC).
      index.createSql = std::string("CREATE ") + (index.unique ? "UNIQUE " : "") + "INDEX " +
                        Bracket(index.name) + " ON " + Bracket(meta->name) + " (" + columns + ")";
    }
    return indexes;
  }

  bool TransactionStillOpen() override {
    // Some errors end the transaction on the server (a deadlock victim, XACT_ABORT).
    try {
      const auto rows = c_.QueryText("SELECT @@TRANCOUNT");
      // The count arrives as text, hence the comparison with "0". A missing row or a null counts
      // as no open transaction.
      return !rows.empty() && rows[0][0] && *rows[0][0] != "0";
    } catch (const TwError&) {
      // A connection that cannot even answer this query is treated as having lost its transaction.
      return false;
    }
  }
  bool IsOwnCatalog(const std::string& catalog) const override {
    // An empty catalog means that the name was written without a database, so it belongs to the
    // current one.
    return catalog.empty() || EqualsNoCase(catalog, c_.DatabaseName());
  }

 private:
  // A null key part needs IS NULL, since "= NULL" matches no row, and it takes no marker. With
  // keys A and B where B is null the result is " WHERE [A] = ? AND [B] IS NULL", with one value to
  // bind. keyIsNull needs an entry for each part of rowKey.
  static std::string Where(const TableMeta& table, const std::vector<bool>& keyIsNull) {
    std::string where;
    for (std::size_t k = 0; k < table.rowKey.size(); ++k)
      where += (k ? " AND " : " WHERE ") + Bracket(table.columns[table.rowKey[k]].name) +
               (keyIsNull[k] ? " IS NULL" : " = ?");
    return where;
  }
  OdbcConnection& c_;
};

class SqlServerDialect final : public ServerDialect {
 public:
  std::string ConnectionString(const OdbcSettings& settings, const std::string& database,
                               bool) const override {
    // Trailing semicolons and blanks are cut so that the database part joins with exactly one
    // semicolon. With no database the login lands in its default one, which is what Master relies
    // on.
    std::string text = settings.connectionString;
    while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.pop_back();
    if (!database.empty()) text += ";Database=" + ConnectionStringValue(database);
    return text;
  }
  std::optional<std::string> Resolve(OdbcServerCore& core, const std::string& database) override {
    // The exact spelling is tried over the whole list before case is ignored, because a
    // case-sensitive server can hold both Shop and shop. System databases are not in the list, so
    // their names do not resolve.
    const std::vector<std::string> names = Databases(core);
    for (const std::string& stored : names)
      if (stored == database) return stored;
    for (const std::string& stored : names)
      if (EqualsNoCase(stored, database)) return stored;
    return std::nullopt;
  }
  std::vector<std::string> Databases(OdbcServerCore& core) override {
    // The system databases are the server's own, not the installation's.
    const auto rows = Master(core).QueryText(
        "SELECT name FROM sys.databases WHERE name NOT IN ('master', 'tempdb', 'model', 'msdb') ORDER BY "
        "name");
    std::vector<std::string> names;
    for (const auto& row : rows)
      if (!row.empty() && row[0]) names.push_back(*row[0]);
    return names;
  }
  void CreateDatabase(OdbcServerCore& core, const std::string& database) override {
    // Runs on the server-wide connection, as the new database cannot be connected to yet.
    Master(core).RunNoRows("CREATE DATABASE " + Bracket(database), "CREATE DATABASE " + Bracket(database));
  }
  void DropDatabase(OdbcServerCore& core, const std::string& stored) override {
    Master(core).RunNoRows("DROP DATABASE " + Bracket(stored), "DROP DATABASE " + Bracket(stored));
  }
  std::unique_ptr<DialectSession> NewSession(OdbcConnection& connection) override {
    return std::make_unique<SqlServerSession>(connection);
  }
  MappedError MapError(const std::vector<Diagnostic>& records) const override {
    return MapServerError(records);
  }
  bool DriverHonoursQueryTimeout() const override { return true; }
  std::string QuoteName(std::string_view name) const override { return Bracket(name); }
  TextCalls Calls() const override { return TextCalls::Wide; }
  // Bracket keeps no state, so a plain function pointer is enough for callers that quote names
  // without holding the dialect.
  std::string (*Quoter() const)(std::string_view) override { return &Bracket; }

 private:
  // One connection to the login's default database for the server-wide statements.
  OdbcConnection& Master(OdbcServerCore& core) {
    // The lock keeps two threads from both making the connection. If making it throws, master_
    // stays null and the next call tries again.
    std::lock_guard lock(mutex_);
    if (!master_) master_ = std::make_unique<OdbcConnection>(Shared(core), std::string(), false);
    return *master_;
  }
  // An owning pointer would close a ring from core to dialect to master_ and back to core, and
  // none of them would ever be freed.
  static std::shared_ptr<OdbcServerCore> Shared(OdbcServerCore& core) {
    // The core outlives its dialect (it owns it): an aliasing pointer that owns nothing.
    return std::shared_ptr<OdbcServerCore>(std::shared_ptr<OdbcServerCore>(), &core);
  }
  std::mutex mutex_;
  std::unique_ptr<OdbcConnection> master_;
};

}  // namespace

OdbcServer::OdbcServer(OdbcSettings settings) : core_(std::make_shared<OdbcServerCore>()) {
  // The settings are moved first, so the choice of dialect below has to read them from the core
  // and not from the parameter.
  core_->settings = std::move(settings);
  if (core_->settings.dialect == Dialect::SqliteFiles) {
    core_->dialect = MakeSqliteFilesDialect();
  } else {
    core_->dialect = std::make_unique<SqlServerDialect>();
  }
}

OdbcServer::~OdbcServer() = default;

std::string OdbcServer::Name() const {
  return core_->settings.name;
}

std::string OdbcServer::ShownConnectionString() const {
  return core_->Shown(core_->settings.connectionString);
}

void OdbcServer::CheckLogon() {
  // The list itself is dropped; the call matters because it has to reach the server, and whatever
  // it raises goes on to the caller.
  core_->dialect->Databases(*core_);
}

std::shared_ptr<ado::BackendConnection> OdbcServer::Connect(const std::string& database) {
  CheckName(database, errnum::DbCannotOpenDatabase);
  std::optional<std::string> stored = core_->dialect->Resolve(*core_, database);
  if (!stored)
    Raise(errnum::DbCannotOpenDatabase, kSource,
          fmt::format("Cannot open database '{}' requested by the login: server '{}' has no such database.",
                      database, core_->settings.name));
  // The connection gets the stored spelling, not the caller's, so that connections opened as shop
  // and Shop count for the same database in DropDatabase.
  return std::make_shared<OdbcConnection>(core_, *stored, false);
}

// Takes the same steps as Connect and differs only in the last argument given to the connection; a
// change to one usually belongs in both.
std::shared_ptr<ado::BackendConnection> OdbcServer::ConnectReadOnly(const std::string& database) {
  CheckName(database, errnum::DbCannotOpenDatabase);
  std::optional<std::string> stored = core_->dialect->Resolve(*core_, database);
  if (!stored)
    Raise(errnum::DbCannotOpenDatabase, kSource,
          fmt::format("Cannot open database '{}' requested by the login: server '{}' has no such database.",
                      database, core_->settings.name));
  return std::make_shared<OdbcConnection>(core_, *stored, true);
}

bool OdbcServer::DatabaseExists(const std::string& database) {
  // Asking about an unusable name is no error here: an empty one is answered at once, and any
  // other goes to Resolve without CheckName.
  if (database.empty()) return false;
  return core_->dialect->Resolve(*core_, database).has_value();
}

std::vector<std::string> OdbcServer::Databases() {
  return core_->dialect->Databases(*core_);
}

void OdbcServer::CreateDatabase(const std::string& database) {
  CheckName(database, errnum::DbGeneric);
  // With the SQL Server dialect Resolve also matches without regard to case, so shop is refused
  // where Shop exists, and the message shows the existing spelling.
  if (auto existing = core_->dialect->Resolve(*core_, database))
    Raise(errnum::DbGeneric, kSource,
          fmt::format("Database '{}' already exists. Choose a different database name.", *existing));
  core_->dialect->CreateDatabase(*core_, database);
}

void OdbcServer::DropDatabase(const std::string& database) {
  CheckName(database, errnum::DbGeneric);
  std::optional<std::string> stored = core_->dialect->Resolve(*core_, database);
  if (!stored)
    Raise(
        errnum::DbGeneric, kSource,
        fmt::format("Cannot drop the database '{}', because it does not exist or you do not have permission.",
                    database));
  // The count is looked up by the stored name, so Resolve has to come first. On SQL Server, use by
  // other programs is noticed only by the server, whose refusal 3702 is mapped to a similar text.
  if (core_->OpenCount(*stored) > 0)
    Raise(errnum::DbGeneric, kSource,
          fmt::format("Cannot drop database \"{}\" because it is currently in use.", *stored));
  core_->dialect->DropDatabase(*core_, *stored);
}

}  // namespace tw::odbc
