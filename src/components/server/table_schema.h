// Reading and making table structures over a connection (used by DbTableTool and ProjectCreator).
// Internal to the server components.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/server/db_table_tool.h"
#include "platform/adodb/connection.h"

namespace tw::tableschema {

// The base tables of the database, in name order.
std::vector<std::string> ListTables(ado::Connection& connection);
bool TableExists(ado::Connection& connection, std::string_view table);
// The table's columns in column order; empty when the table does not exist.
std::vector<TableColumn> ReadColumns(ado::Connection& connection, std::string_view table);
// The same without the columns' defaults (one catalogue query fewer), for callers that need only
// names, types, nullability or keys.
std::vector<TableColumn> ReadColumnsWithoutDefaults(ado::Connection& connection, std::string_view table);
struct IndexInfo {
  std::string name;
  std::string createSql;  // the statement that makes it again
};
bool IndexExists(ado::Connection& connection, std::string_view table, std::string_view index);
// True when an index of that name exists on any table of the database (case-insensitive).
bool IndexNameTaken(ado::Connection& connection, std::string_view index);
// The indexes of the table other than its primary key.
std::vector<IndexInfo> ReadIndexes(ado::Connection& connection, std::string_view table);
// The names of every index of the database (those IndexNameTaken looks at); nullopt when the server
// has no catalogue to list them from.
std::optional<std::vector<std::string>> ReadIndexNames(ado::Connection& connection);
// The table's primary key and indexes (see DbTableTool::Indexes). Raises TwError when the server
// cannot list them.
std::vector<TableIndex> ReadIndexDescriptions(ado::Connection& connection, std::string_view table);
// The SQL Server type of a column as the client describes it.
std::string SqlTypeOf(const ado::ColumnInfo& column);
// "CREATE TABLE [name] ([a] INT NOT NULL DEFAULT 0, ..., PRIMARY KEY ([a], [b] DESC))": every name
// bracketed, each column with its type and its NOT NULL and DEFAULT clauses, the primary key clause
// over the key's fields (in their order, with DESC where descending) when a key with fields is given.
std::string CreateTableSql(std::string_view table, const std::vector<TableColumn>& columns,
                           const TableIndex* key);
// The same with the columns marked primaryKey as the key (in column order), only when withKey.
std::string CreateTableSql(std::string_view table, const std::vector<TableColumn>& columns, bool withKey);
// Inserts every row of the source table into the target table, the named columns only (by name).
// Returns the number of rows written. Runs inside the caller's transaction when there is one.
Long CopyRows(ado::Connection& source, std::string_view sourceTable, ado::Connection& target,
              std::string_view targetTable, const std::vector<std::string>& columns);

// Runs fn inside a transaction on the connection, unless one is open already (then fn joins it).
template <class Fn>
void InTransaction(ado::Connection& connection, Fn&& fn) {
  if (connection.Backend().InTransaction()) {
    fn();
    return;
  }
  connection.BeginTrans();
  try {
    fn();
    connection.CommitTrans();
  } catch (...) {
    try {
      connection.RollbackTrans();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace tw::tableschema
