/*
 * Walks a table's rows through a cursor and answers which tables and primary keys a database has.
 * The TableRows constructor picks the source of the rows, and Next then refills one shared block
 * from it whichever was picked. Next must return true before Row is read, and a row reference
 * lasts only until Next loads another block. TableCatalog lists the tables when built and looks up
 * keys on first request, so later schema changes go unnoticed.
 */
#include "verify/table_rows.h"

#include <optional>

#include "components/server/db_table_tool.h"
#include "core/text.h"
#include "platform/adodb/recordset.h"

namespace tw::verify {

namespace {
constexpr std::size_t kBlockRows = 2000;
}

TableRows::TableRows(const ado::ConnectionPtr& connection, const std::string& table)
    : connection_(connection) {
  const std::string sql = "SELECT * FROM " + BracketName(table);
  std::optional<ado::ResultSet> count =
      connection_->Backend().Execute("SELECT COUNT(*) FROM " + BracketName(table), nullptr, 0, false);
  // Without a count the value becomes 1001, one over the limit, so the table is streamed.
  const std::int64_t rows = count && !count->rows.empty() ? count->rows[0][0].ToLongLong() : kReadAtOnce + 1;
  if (rows <= kReadAtOnce) {
    std::optional<ado::ResultSet> all = connection_->Backend().Execute(sql, nullptr, 0, false);
    if (all) {
      stream_ = std::make_unique<ado::ResultSetStream>(std::move(*all));
      return;
    }
  }
  stream_ = connection_->Backend().OpenStream(sql, 0);
}

std::vector<ado::ColumnInfo> ColumnsOf(const ado::ConnectionPtr& connection, const std::string& table) {
  return connection->Backend().Describe("SELECT * FROM " + BracketName(table), 0, false).columns;
}

int TableRows::Find(std::string_view column) const {
  const auto& columns = Columns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (EqualsNoCase(columns[i].name, column)) return static_cast<int>(i);
  }
  return -1;
}

bool TableRows::Next() {
  // With 3 rows in the block, positions 1 and 2 are served here; the call after that fetches.
  if (started_ && position_ + 1 < block_.size()) {
    ++position_;
    return true;
  }
  started_ = true;
  block_.clear();
  // An empty block does not end the loop while more_ is true, and rows that arrive with the final
  // false are still served.
  position_ = 0;
  while (block_.empty() && more_) more_ = stream_->Fetch(block_, kBlockRows);
  return !block_.empty();
}

std::vector<std::string> ListTables(const ado::ConnectionPtr& connection) {
  std::vector<std::string> tables;
  ado::RecordsetPtr rs = connection->Execute(
      "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE='BASE TABLE' ORDER BY TABLE_NAME",
      nullptr, ado::adCmdText);
  for (; rs->State() == ado::adStateOpen && !rs->Eof(); rs->MoveNext()) {
    tables.push_back(ToText(rs->GetFields().Item(0L).Value()));
  }
  return tables;
}

bool HasTable(const ado::ConnectionPtr& connection, const std::string& table) {
  return DbTableTool().TableExists(connection, table);
}

std::vector<std::string> KeyColumns(const ado::ConnectionPtr& connection, const std::string& table) {
  std::vector<std::string> key;
  for (const TableIndex& index : DbTableTool().Indexes(connection, table)) {
    if (index.kind == kIndexPrimaryKey) return index.fields;
  }
  return key;
}

// connection_ is declared before tables_, so it is already set when ListTables uses it.
TableCatalog::TableCatalog(ado::ConnectionPtr connection)
    : connection_(std::move(connection)), tables_(ListTables(connection_)) {
  for (const std::string& t : tables_) folded_.insert(FoldCase(t));
}

bool TableCatalog::Has(std::string_view table) const {
  return folded_.count(FoldCase(table)) != 0;
}

const std::vector<std::string>& TableCatalog::Keys(const std::string& table) {
  const std::string key = FoldCase(table);
  auto found = keys_.find(key);
  // An unknown table gets an empty key list, cached too. References returned stay valid as the map
  // grows, because unordered_map does not move its elements.
  if (found == keys_.end())
    found =
        keys_.emplace(key, Has(table) ? KeyColumns(connection_, table) : std::vector<std::string>{}).first;
  return found->second;
}

}  // namespace tw::verify
