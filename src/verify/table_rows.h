// The rows of a table read in blocks, so that a table of any size passes in bounded memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/adodb/backend.h"
#include "platform/adodb/connection.h"

namespace tw::verify {

class TableRows {
 public:
  // "SELECT * FROM [table]" over the connection. Raises TwError when the table cannot be read.
  TableRows(const ado::ConnectionPtr& connection, const std::string& table);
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

// The base tables of the database behind the connection (without the working and set-aside tables
// unless asked), in name order.
std::vector<std::string> ListTables(const ado::ConnectionPtr& connection);
bool HasTable(const ado::ConnectionPtr& connection, const std::string& table);
// The primary key columns of a table, in key order (empty when it has none).
std::vector<std::string> KeyColumns(const ado::ConnectionPtr& connection, const std::string& table);

}  // namespace tw::verify
