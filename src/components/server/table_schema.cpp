/*
 * Reads the structure of tables and indexes over a connection, writes CREATE TABLE statements from
 * it and copies rows between databases. Columns are found by running a query that returns no rows
 * and translating the client's column types into SQL Server type names; defaults are added from a
 * catalogue view. The resulting column list is what CreateTableSql takes, and its names can serve
 * CopyRows. The functions share no state but a counter in Probe. Some turn a server's inability to
 * answer into an empty or negative result, while others let the error through.
 */
#include "components/server/table_schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "core/error.h"
#include "core/text.h"
#include "platform/adodb/recordset.h"

namespace tw::tableschema {
namespace {

constexpr Long kExecText = ado::adCmdText;

// A size outside 1 to maxSize selects the long type: with a limit of 8000, VARCHAR of size 50
// gives VARCHAR(50), while sizes 0 and 9000 both give TEXT.
std::string Sized(const char* type, Long size, Long maxSize, const char* longType) {
  if (size <= 0 || size > maxSize) return longType;
  return fmt::format("{}({})", type, size);
}

// Rows of the probe "SELECT * FROM [t] WHERE 1=0": the columns without any row. Raises the server's
// error when the table does not exist. The text differs from call to call so that the server
// prepares it afresh: a statement it kept from before a change of the table can still describe the
// old columns.
ado::RecordsetPtr Probe(ado::Connection& connection, std::string_view table) {
  // Atomic, so that calls on several threads still get different numbers. The seventh call ends in
  // "WHERE 1=0 AND 7=7", which changes the text but not the result.
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = ++counter;
  return connection.Execute(fmt::format("SELECT * FROM {} WHERE 1=0 AND {}={}", BracketName(table), n, n),
                            nullptr, kExecText);
}

}  // namespace

std::vector<std::string> ListTables(ado::Connection& connection) {
  auto rs = connection.Execute(
      "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE='BASE TABLE' ORDER BY TABLE_NAME",
      nullptr, kExecText);
  std::vector<std::string> tables;
  // The state is tested before Eof, here and in the other readers, so that a result that is not
  // open counts as having no rows.
  while (rs->State() == ado::adStateOpen && !rs->Eof()) {
    tables.push_back(ToText(rs->GetFields().Item(0).Value()));
    rs->MoveNext();
  }
  if (rs->State() == ado::adStateOpen) rs->Close();
  return tables;
}

bool TableExists(ado::Connection& connection, std::string_view table) {
  // The name is compared as a value here, so it goes through QuoteLiteral; where a name stands as
  // an identifier, BracketName is used instead.
  auto rs = connection.Execute(
      "SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE='BASE TABLE' AND TABLE_NAME=" +
          QuoteLiteral(table),
      nullptr, kExecText);
  bool exists = rs->State() == ado::adStateOpen && !rs->Eof() && rs->GetFields().Item(0).Value().ToLong() > 0;
  if (rs->State() == ado::adStateOpen) rs->Close();
  return exists;
}

std::vector<TableColumn> ReadColumnsWithoutDefaults(ado::Connection& connection, std::string_view table) {
  std::vector<TableColumn> columns;
  // Probe raises an error for a missing table, so existence is settled first and a missing table
  // gives an empty list.
  if (!TableExists(connection, table)) return columns;
  auto rs = Probe(connection, table);
  for (auto& field : rs->GetFields()) {
    const ado::ColumnInfo& info = field.Info();
    if (info.hidden) continue;
    TableColumn c;
    c.name = info.name;
    c.type = SqlTypeOf(info);
    // Either flag is enough: a column that only may be null is treated as nullable, so
    // CreateTableSql puts no NOT NULL on it and copied nulls are not refused for that reason.
    c.nullable = (info.attributes & (ado::adFldIsNullable | ado::adFldMayBeNull)) != 0;
    c.primaryKey = info.keyColumn;
    columns.push_back(std::move(c));
  }
  if (rs->State() == ado::adStateOpen) rs->Close();
  return columns;
}

std::vector<TableColumn> ReadColumns(ado::Connection& connection, std::string_view table) {
  std::vector<TableColumn> columns = ReadColumnsWithoutDefaults(connection, table);
  if (columns.empty()) return columns;  // no table, or no column to take a default
  // Defaults come from the standard catalogue view, when the server has one. Each goes to the
  // columns of its name without regard to case, found by name (not by a search per default).
  std::unordered_map<std::string, std::vector<std::size_t>> byName;
  // Maps each folded name to column positions. It holds a list because names that differ only in
  // case fold to the same key; all of those columns then get the default.
  for (std::size_t i = 0; i < columns.size(); ++i) byName[FoldCase(columns[i].name)].push_back(i);
  // Defaults are optional: on a TwError the columns are still returned, with the defaults read up
  // to then.
  try {
    auto defaults = connection.Execute(
        "SELECT COLUMN_NAME, COLUMN_DEFAULT FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME=" +
            QuoteLiteral(table),
        nullptr, kExecText);
    while (defaults->State() == ado::adStateOpen && !defaults->Eof()) {
      auto& f = defaults->GetFields();
      const std::string name = ToText(f.Item(0).Value());
      const Variant value = f.Item(1).Value();
      const auto found = byName.find(FoldCase(name));
      // A null means the column has no default. Its defaultValue then stays as it was, and an
      // empty one makes CreateTableSql leave out the DEFAULT clause.
      if (found != byName.end() && !value.IsNull()) {
        for (const std::size_t i : found->second) columns[i].defaultValue = ToText(value);
      }
      defaults->MoveNext();
    }
    if (defaults->State() == ado::adStateOpen) defaults->Close();
  } catch (const TwError&) {
  }
  return columns;
}

// The server lists the indexes (BackendConnection::Indexes); a server that cannot has no index list
// to read here, and the table tool then works without one.
std::vector<IndexInfo> ReadIndexes(ado::Connection& connection, std::string_view table) {
  // Only indexes that can be made again are returned: the primary key belongs to CREATE TABLE, and
  // an index without a statement could not be recreated from this list.
  std::vector<IndexInfo> indexes;
  try {
    for (const ado::IndexDescription& index : connection.Backend().Indexes(std::string(table)))
      if (!index.primaryKey && !index.createSql.empty()) indexes.push_back({index.name, index.createSql});
  } catch (const TwError&) {
    // Drops whatever was collected before the error, so that callers get the whole list or none of
    // it.
    indexes.clear();
  }
  return indexes;
}

// Unlike ReadIndexes, this keeps the primary key and indexes without a creating statement, and
// lets the server's error reach the caller.
std::vector<TableIndex> ReadIndexDescriptions(ado::Connection& connection, std::string_view table) {
  std::vector<TableIndex> indexes;
  for (ado::IndexDescription& d : connection.Backend().Indexes(std::string(table))) {
    TableIndex index;
    index.name = std::move(d.name);
    // The primary key is tested first, so a key that is also marked unique is still reported as
    // the primary key.
    index.kind = d.primaryKey ? kIndexPrimaryKey : d.unique ? kIndexUnique : kIndexOther;
    index.fields = std::move(d.columns);
    index.descending = std::move(d.descending);
    index.plain = d.plain;
    indexes.push_back(std::move(index));
  }
  return indexes;
}

// Searches what ReadIndexes returns, so a primary key's index is not found, and a server that
// cannot list its indexes gives false.
bool IndexExists(ado::Connection& connection, std::string_view table, std::string_view index) {
  for (const auto& i : ReadIndexes(connection, table)) {
    if (EqualsNoCase(i.name, index)) return true;
  }
  return false;
}

std::optional<std::vector<std::string>> ReadIndexNames(ado::Connection& connection) {
  // sqlite_master is SQLite's own catalogue. An empty list means that the database has no indexes,
  // whereas nullopt means that the question could not be answered, so callers must keep the two
  // apart.
  try {
    std::vector<std::string> names;
    auto rs = connection.Execute("SELECT name FROM sqlite_master WHERE type='index'", nullptr, kExecText);
    while (rs->State() == ado::adStateOpen && !rs->Eof()) {
      names.push_back(ToText(rs->GetFields().Item(0).Value()));
      rs->MoveNext();
    }
    if (rs->State() == ado::adStateOpen) rs->Close();
    return names;
  } catch (const TwError&) {
    return std::nullopt;  // a server without the catalogue names indexes per table
  }
}

bool IndexNameTaken(ado::Connection& connection, std::string_view index) {
  try {
    return connection.Backend().IndexNameTaken(std::string(index));
  } catch (const TwError&) {
    return false;  // a server that cannot tell names indexes per table
  }
}

// The result goes unchanged into CreateTableSql. Several client types can share one SQL type, so
// the original client type cannot be told from the text.
std::string SqlTypeOf(const ado::ColumnInfo& c) {
  using namespace ado;
  switch (c.type) {
    case adSmallInt:
      return "SMALLINT";
    case adInteger:
      return "INT";
    case adBigInt:
      return "BIGINT";
    case adTinyInt:
    case adUnsignedTinyInt:
      return "TINYINT";
    case adSingle:
      return "REAL";
    case adDouble:
      return "FLOAT";
    case adCurrency:
      return "MONEY";
    case adBoolean:
      return "BIT";
    case adDate:
    case adDBDate:
    case adDBTime:
    case adDBTimeStamp:
    case adFileTime:
      return "DATETIME";
    case adGUID:
      return "UNIQUEIDENTIFIER";
    case adNumeric:
    case adDecimal:
    case adVarNumeric:
      // Precision 10 with scale 2 gives DECIMAL(10,2). Without a known precision the text names
      // SQL Server's default, DECIMAL(18,0).
      return c.precision > 0 ? fmt::format("DECIMAL({},{})", c.precision, c.numericScale) : "DECIMAL(18,0)";
    case adChar:
      return Sized("CHAR", c.definedSize, 8000, "TEXT");
    case adWChar:
      // The limit is 4000 for the N types and 8000 for the others because SQL Server stores N
      // characters in two-byte units, and both limits come to 8000 bytes.
      return Sized("NCHAR", c.definedSize, 4000, "NTEXT");
    case adVarChar:
      return Sized("VARCHAR", c.definedSize, 8000, "TEXT");
    case adVarWChar:
    case adBSTR:
      return Sized("NVARCHAR", c.definedSize, 4000, "NTEXT");
    case adLongVarChar:
      return "TEXT";
    case adLongVarWChar:
      return "NTEXT";
    case adBinary:
      return Sized("BINARY", c.definedSize, 8000, "IMAGE");
    case adVarBinary:
      return Sized("VARBINARY", c.definedSize, 8000, "IMAGE");
    case adLongVarBinary:
      return "IMAGE";
    default:
      return "NTEXT";  // a value the client cannot type is kept as text rather than lost
  }
}

// Names are bracketed here, but each type and default is inserted as it stands and must already be
// valid SQL text. A null key, or one without fields, gives a table without a primary key.
std::string CreateTableSql(std::string_view table, const std::vector<TableColumn>& columns,
                           const TableIndex* key) {
  std::string sql = "CREATE TABLE " + BracketName(table) + " (";
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& c = columns[i];
    if (i > 0) sql += ", ";
    sql += BracketName(c.name) + " " + c.type;
    if (!c.nullable) sql += " NOT NULL";
    if (!c.defaultValue.empty()) sql += " DEFAULT " + c.defaultValue;
  }
  if (key && !key->fields.empty()) {
    sql += ", PRIMARY KEY (";
    for (size_t i = 0; i < key->fields.size(); ++i) {
      sql += (i ? ", " : "") + BracketName(key->fields[i]);
      // The descending list may be shorter than the field list; fields beyond its end are
      // ascending. The overload below relies on this and leaves the list empty.
      if (i < key->descending.size() && key->descending[i]) sql += " DESC";
    }
    sql += ")";
  }
  return sql + ")";
}

std::string CreateTableSql(std::string_view table, const std::vector<TableColumn>& columns, bool withKey) {
  TableIndex key;
  key.kind = kIndexPrimaryKey;
  for (const auto& c : columns) {
    if (c.primaryKey) key.fields.push_back(c.name);
  }
  // When no column is marked, the key has no fields and the clause is left out even if withKey is
  // true.
  return CreateTableSql(table, columns, withKey ? &key : nullptr);
}

// No transaction is started here. If a later block fails, undoing the earlier ones is up to a
// transaction the caller holds on the target, for example through InTransaction.
Long CopyRows(ado::Connection& source, std::string_view sourceTable, ado::Connection& target,
              std::string_view targetTable, const std::vector<std::string>& columns) {
  if (columns.empty()) return 0;
  std::string select = "SELECT ";
  for (size_t i = 0; i < columns.size(); ++i) select += (i ? "," : "") + BracketName(columns[i]);
  select += " FROM " + BracketName(sourceTable);
  // Read as a stream: a table of any size is copied in bounded memory.
  auto rs = ado::Recordset::Create();
  // shared_from_this requires the source connection to be owned by a shared_ptr; one living on the
  // stack would fail here.
  rs->OpenStream(select, source.shared_from_this());
  Long rows = 0;
  auto& backend = target.Backend();
  const std::string table(targetTable);
  // Written in blocks, so that a server can take many rows per statement.
  constexpr std::size_t kBlockRows = 500;
  std::vector<std::vector<Variant>> block;
  block.reserve(kBlockRows);
  while (rs->State() == ado::adStateOpen && !rs->Eof()) {
    auto& fields = rs->GetFields();
    std::vector<Variant>& values = block.emplace_back(columns.size());
    // Values are taken by position, which matches because the SELECT names the columns in the
    // order of the list. InsertRows gets the same list.
    for (size_t i = 0; i < columns.size(); ++i) values[i] = fields.Item(static_cast<Long>(i)).Value();
    // A full block is written and emptied before the next row is read: 1200 rows go out as 500,
    // 500 and 200, the last by the step after the loop.
    if (block.size() == kBlockRows) {
      backend.InsertRows(table, columns, block);
      rows += static_cast<Long>(block.size());
      block.clear();
    }
    rs->MoveNext();
  }
  if (!block.empty()) {
    backend.InsertRows(table, columns, block);
    rows += static_cast<Long>(block.size());
  }
  if (rs->State() == ado::adStateOpen) rs->Close();
  return rows;
}

}  // namespace tw::tableschema
