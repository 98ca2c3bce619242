// The rows of a table read in blocks, so that a table of any size passes in bounded memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/adodb/backend.h"
#include "platform/adodb/connection.h"

namespace tw::verify {

class TableRows {
 public:
  // "SELECT * FROM [table]" over the connection. A table of up to kReadAtOnce rows is read at once
  // over the connection itself; a larger one is streamed (the server reads a stream over a connection
  // of its own, which costs more to open). Raises TwError when the table cannot be read.
  TableRows(const ado::ConnectionPtr& connection, const std::string& table);
  static constexpr std::int64_t kReadAtOnce = 1000;
  const std::vector<ado::ColumnInfo>& Columns() const { return stream_->Columns(); }
  // The column's position (case-insensitive), -1 when the table has none of that name.
  int Find(std::string_view column) const;
  // Moves to the next row; false at the end.
  bool Next();
  const std::vector<Variant>& Row() const { return block_[position_]; }

 private:
  ado::ConnectionPtr connection_;
  std::unique_ptr<ado::RowStream> stream_;
  std::vector<std::vector<Variant>> block_;
  std::size_t position_ = 0;
  bool started_ = false;
  bool more_ = true;
};

// The columns "SELECT * FROM [table]" gives, without reading a row.
std::vector<ado::ColumnInfo> ColumnsOf(const ado::ConnectionPtr& connection, const std::string& table);
// The base tables of the database behind the connection, in name order.
std::vector<std::string> ListTables(const ado::ConnectionPtr& connection);
bool HasTable(const ado::ConnectionPtr& connection, const std::string& table);
// The primary key columns of a table, in key order (empty when it has none).
std::vector<std::string> KeyColumns(const ado::ConnectionPtr& connection, const std::string& table);

// The tables of one database and their keys, read once (a reconciliation asks for them table by table).
class TableCatalog {
 public:
  explicit TableCatalog(ado::ConnectionPtr connection);
  const ado::ConnectionPtr& Connection() const { return connection_; }
  const std::vector<std::string>& Tables() const { return tables_; }
  bool Has(std::string_view table) const;
  const std::vector<std::string>& Keys(const std::string& table);

 private:
  ado::ConnectionPtr connection_;
  std::vector<std::string> tables_;
  std::unordered_set<std::string> folded_;
  std::unordered_map<std::string, std::vector<std::string>> keys_;
};

}  // namespace tw::verify
