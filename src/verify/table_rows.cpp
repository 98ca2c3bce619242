#include "verify/table_rows.h"

#include "components/server/db_table_tool.h"
#include "core/text.h"
#include "platform/adodb/recordset.h"

namespace tw::verify {

namespace {
constexpr std::size_t kBlockRows = 2000;
}

TableRows::TableRows(const ado::ConnectionPtr& connection, const std::string& table) : connection_(connection) {
  stream_ = connection_->Backend().OpenStream("SELECT * FROM " + BracketName(table), 0);
}

int TableRows::Find(std::string_view column) const {
  const auto& columns = Columns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (EqualsNoCase(columns[i].name, column)) return static_cast<int>(i);
  }
  return -1;
}

bool TableRows::Next() {
  if (started_ && position_ + 1 < block_.size()) {
    ++position_;
    return true;
  }
  started_ = true;
  block_.clear();
  position_ = 0;
  while (block_.empty() && more_) more_ = stream_->Fetch(block_, kBlockRows);
  return !block_.empty();
}

std::vector<std::string> ListTables(const ado::ConnectionPtr& connection) {
  std::vector<std::string> tables;
  ado::RecordsetPtr rs = connection->Execute(
      "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE='BASE TABLE' ORDER BY TABLE_NAME", nullptr,
      ado::adCmdText);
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

}  // namespace tw::verify
