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

std::string Sized(const char* type, Long size, Long maxSize, const char* longType) {
  if (size <= 0 || size > maxSize) return longType;
  return fmt::format("{}({})", type, size);
}

// Rows of the probe "SELECT * FROM [t] WHERE 1=0": the columns without any row. Raises the server's
// error when the table does not exist. The text differs from call to call so that the server
// prepares it afresh: a statement it kept from before a change of the table can still describe the
// old columns.
ado::RecordsetPtr Probe(ado::Connection& connection, std::string_view table) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = ++counter;
  return connection.Execute(fmt::format("SELECT * FROM {} WHERE 1=0 AND {}={}", BracketName(table), n, n), nullptr,
                            kExecText);
}

}  // namespace

std::vector<std::string> ListTables(ado::Connection& connection) {
  auto rs = connection.Execute(
      "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE='BASE TABLE' ORDER BY TABLE_NAME", nullptr,
      kExecText);
  std::vector<std::string> tables;
  while (rs->State() == ado::adStateOpen && !rs->Eof()) {
    tables.push_back(ToText(rs->GetFields().Item(0).Value()));
    rs->MoveNext();
  }
  if (rs->State() == ado::adStateOpen) rs->Close();
  return tables;
}

bool TableExists(ado::Connection& connection, std::string_view table) {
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
  if (!TableExists(connection, table)) return columns;
  auto rs = Probe(connection, table);
  for (auto& field : rs->GetFields()) {
    const ado::ColumnInfo& info = field.Info();
    if (info.hidden) continue;
    TableColumn c;
    c.name = info.name;
    c.type = SqlTypeOf(info);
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
  for (std::size_t i = 0; i < columns.size(); ++i) byName[FoldCase(columns[i].name)].push_back(i);
  try {
    auto defaults = connection.Execute(
        "SELECT COLUMN_NAME, COLUMN_DEFAULT FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME=" + QuoteLiteral(table),
        nullptr, kExecText);
    while (defaults->State() == ado::adStateOpen && !defaults->Eof()) {
      auto& f = defaults->GetFields();
      const std::string name = ToText(f.Item(0).Value());
      const Variant value = f.Item(1).Value();
      const auto found = byName.find(FoldCase(name));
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

// The embedded server keeps its indexes in the SQLite schema table; a server without it has no
// index list to read here, and the table tool then works without one.
std::vector<IndexInfo> ReadIndexes(ado::Connection& connection, std::string_view table) {
  std::vector<IndexInfo> indexes;
  try {
    auto rs = connection.Execute("SELECT name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL AND "
                                 "tbl_name=" + QuoteLiteral(table),
                                 nullptr, kExecText);
    while (rs->State() == ado::adStateOpen && !rs->Eof()) {
      auto& f = rs->GetFields();
      indexes.push_back({ToText(f.Item(0).Value()), ToText(f.Item(1).Value())});
      rs->MoveNext();
    }
    if (rs->State() == ado::adStateOpen) rs->Close();
  } catch (const TwError&) {
    indexes.clear();
  }
  return indexes;
}

// The embedded server answers SQLite's index pragmas as table functions. A primary key over a rowid
// column (an identity) has no index of its own: it is read from the table's columns.
std::vector<TableIndex> ReadIndexDescriptions(ado::Connection& connection, std::string_view table) {
  std::vector<TableIndex> indexes;
  auto list = connection.Execute("SELECT name, [unique], origin, partial FROM pragma_index_list(" +
                                     QuoteLiteral(table) + ") ORDER BY seq DESC",
                                 nullptr, kExecText);
  bool hasKey = false;
  while (list->State() == ado::adStateOpen && !list->Eof()) {
    auto& f = list->GetFields();
    TableIndex index;
    index.name = ToText(f.Item(0).Value());
    const std::string origin = ToText(f.Item(2).Value());
    if (origin == "pk") {
      index.kind = kIndexPrimaryKey;
    } else {
      index.kind = f.Item(1).Value().ToLong() != 0 ? kIndexUnique : kIndexOther;
    }
    index.plain = f.Item(3).Value().ToLong() == 0;
    hasKey = hasKey || index.kind == kIndexPrimaryKey;
    indexes.push_back(std::move(index));
    list->MoveNext();
  }
  if (list->State() == ado::adStateOpen) list->Close();
  for (auto& index : indexes) {
    auto columns = connection.Execute("SELECT name, [desc] FROM pragma_index_xinfo(" +
                                          QuoteLiteral(index.name) + ") WHERE [key]=1 ORDER BY seqno",
                                      nullptr, kExecText);
    while (columns->State() == ado::adStateOpen && !columns->Eof()) {
      auto& f = columns->GetFields();
      const Variant field = f.Item(0).Value();
      const Variant descending = f.Item(1).Value();
      if (field.IsNull()) {
        index.plain = false;  // an expression
      } else {
        index.fields.push_back(ToText(field));
        index.descending.push_back(descending.ToLong() != 0);
      }
      columns->MoveNext();
    }
    if (columns->State() == ado::adStateOpen) columns->Close();
  }
  if (!hasKey) {
    auto key = connection.Execute(
        "SELECT name FROM pragma_table_info(" + QuoteLiteral(table) + ") WHERE pk>0 ORDER BY pk", nullptr,
        kExecText);
    TableIndex index;
    index.kind = kIndexPrimaryKey;
    while (key->State() == ado::adStateOpen && !key->Eof()) {
      index.fields.push_back(ToText(key->GetFields().Item(0).Value()));
      index.descending.push_back(false);
      key->MoveNext();
    }
    if (key->State() == ado::adStateOpen) key->Close();
    if (!index.fields.empty()) indexes.insert(indexes.begin(), std::move(index));
  }
  std::stable_partition(indexes.begin(), indexes.end(),
                        [](const TableIndex& i) { return i.kind == kIndexPrimaryKey; });
  return indexes;
}

bool IndexExists(ado::Connection& connection, std::string_view table, std::string_view index) {
  for (const auto& i : ReadIndexes(connection, table)) {
    if (EqualsNoCase(i.name, index)) return true;
  }
  return false;
}

std::optional<std::vector<std::string>> ReadIndexNames(ado::Connection& connection) {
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
    auto rs = connection.Execute("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND lower(name)=lower(" +
                                     QuoteLiteral(index) + ")",
                                 nullptr, kExecText);
    const bool taken = rs->State() == ado::adStateOpen && !rs->Eof() && rs->GetFields().Item(0).Value().ToLong() > 0;
    if (rs->State() == ado::adStateOpen) rs->Close();
    return taken;
  } catch (const TwError&) {
    return false;  // a server without the catalogue names indexes per table
  }
}

std::string SqlTypeOf(const ado::ColumnInfo& c) {
  using namespace ado;
  switch (c.type) {
    case adSmallInt: return "SMALLINT";
    case adInteger: return "INT";
    case adBigInt: return "BIGINT";
    case adTinyInt:
    case adUnsignedTinyInt: return "TINYINT";
    case adSingle: return "REAL";
    case adDouble: return "FLOAT";
    case adCurrency: return "MONEY";
    case adBoolean: return "BIT";
    case adDate:
    case adDBDate:
    case adDBTime:
    case adDBTimeStamp:
    case adFileTime: return "DATETIME";
    case adGUID: return "UNIQUEIDENTIFIER";
    case adNumeric:
    case adDecimal:
    case adVarNumeric:
      return c.precision > 0 ? fmt::format("DECIMAL({},{})", c.precision, c.numericScale) : "DECIMAL(18,0)";
    case adChar: return Sized("CHAR", c.definedSize, 8000, "TEXT");
    case adWChar: return Sized("NCHAR", c.definedSize, 4000, "NTEXT");
    case adVarChar: return Sized("VARCHAR", c.definedSize, 8000, "TEXT");
    case adVarWChar:
    case adBSTR: return Sized("NVARCHAR", c.definedSize, 4000, "NTEXT");
    case adLongVarChar: return "TEXT";
    case adLongVarWChar: return "NTEXT";
    case adBinary: return Sized("BINARY", c.definedSize, 8000, "IMAGE");
    case adVarBinary: return Sized("VARBINARY", c.definedSize, 8000, "IMAGE");
    case adLongVarBinary: return "IMAGE";
    default: return "NTEXT";  // a value the client cannot type is kept as text rather than lost
  }
}

std::string CreateTableSql(std::string_view table, const std::vector<TableColumn>& columns, bool withKey) {
  std::string sql = "CREATE TABLE " + BracketName(table) + " (";
  std::vector<std::string> key;
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& c = columns[i];
    if (i > 0) sql += ", ";
    sql += BracketName(c.name) + " " + c.type;
    if (!c.nullable) sql += " NOT NULL";
    if (!c.defaultValue.empty()) sql += " DEFAULT " + c.defaultValue;
    if (c.primaryKey) key.push_back(c.name);
  }
  if (withKey && !key.empty()) {
    sql += ", PRIMARY KEY (";
    for (size_t i = 0; i < key.size(); ++i) sql += (i ? ", " : "") + BracketName(key[i]);
    sql += ")";
  }
  return sql + ")";
}

Long CopyRows(ado::Connection& source, std::string_view sourceTable, ado::Connection& target,
              std::string_view targetTable, const std::vector<std::string>& columns) {
  if (columns.empty()) return 0;
  std::string select = "SELECT ";
  for (size_t i = 0; i < columns.size(); ++i) select += (i ? "," : "") + BracketName(columns[i]);
  select += " FROM " + BracketName(sourceTable);
  // Read as a stream: a table of any size is copied in bounded memory.
  auto rs = ado::Recordset::Create();
  rs->OpenStream(select, source.shared_from_this());
  Long rows = 0;
  auto& backend = target.Backend();
  const std::string table(targetTable);
  std::vector<Variant> values(columns.size());
  while (rs->State() == ado::adStateOpen && !rs->Eof()) {
    auto& fields = rs->GetFields();
    for (size_t i = 0; i < columns.size(); ++i) values[i] = fields.Item(static_cast<Long>(i)).Value();
    backend.InsertRow(table, columns, values);
    ++rows;
    rs->MoveNext();
  }
  if (rs->State() == ado::adStateOpen) rs->Close();
  return rows;
}

}  // namespace tw::tableschema
