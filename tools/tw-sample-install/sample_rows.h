// Rows of several tables gathered in memory and written together in one transaction (the definition
// objects of a project: a few hundred rows at most).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/adodb/connection.h"

namespace tw::sample {

class RowSet {
 public:
  // A row of the table; every row of one table names the same columns.
  void Add(const std::string& table, const std::vector<std::string>& columns,
           std::vector<std::string> literals);
  // Inserts every row, table by table in the order the tables were first named, in one transaction.
  void WriteTo(const ado::ConnectionPtr& connection) const;
  Long Count(const std::string& table) const;

 private:
  struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
  };
  std::vector<std::string> order_;
  std::map<std::string, Table> tables_;
};

}  // namespace tw::sample
