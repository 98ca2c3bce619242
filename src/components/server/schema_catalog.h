// The one catalogue of the tables of every kind of database of a Kelvra (and a LUM) installation:
// licenses, users, web views, project definitions and project data, with their keys, indexes and the
// rows a new database starts with (the definitions counters hand out IDs from 10000 up: both
// products number their built-in objects below). Column types are SQL Server type names; columns
// that need no value allow Null or have a default. The sample builder, the project creator and the
// tests make their databases from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/adodb/backend.h"
#include "platform/adodb/connection.h"

namespace tw::schema {

enum class DatabaseKind { Licenses, Users, WebViews, ProjectDefinitions, ProjectData };
// LUM databases have the same layouts, with the few differences the catalogue records
// (LUM tblUser has no Previous_ID).
enum class Product { Kelvra, Lum };

struct Column {
  std::string name;
  std::string type;            // SQL Server type, e.g. "INT", "NVARCHAR(255)", "NTEXT", "BIT", "DATETIME"
  bool nullable = true;
  std::string defaultValue;    // SQL literal, empty = none
};

// A secondary index. Names are unique within a database ("IX_" + table + "_" + columns joined by "_").
struct Index {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::string> primaryKey;  // column names; empty = no primary key
  // Rows every new database of the kind starts with (SQL INSERT statements), e.g. counters.
  std::vector<std::string> seedRows;
  // The indexes besides the primary key (foreign keys and the names rows are looked up by).
  std::vector<Index> indexes = {};
  const Column* FindColumn(std::string_view column) const;  // case-insensitive
};

// The tables of a kind of database, in creation order.
const std::vector<Table>& Tables(DatabaseKind kind, Product product = Product::Kelvra);
// The table of that name (case-insensitive), or nullptr.
const Table* FindTable(DatabaseKind kind, std::string_view table, Product product = Product::Kelvra);

// "CREATE TABLE [name] (...)" with names bracketed, NOT NULL, DEFAULT and PRIMARY KEY clauses.
std::string CreateTableSql(const Table& table);

// "CREATE [UNIQUE] INDEX [name] ON [table] ([a], [b])", one statement per index of the table.
std::vector<std::string> CreateIndexSql(const Table& table);

// Creates every table of the kind (with its indexes and seed rows) over an open connection.
void CreateTables(ado::Connection& connection, DatabaseKind kind, Product product = Product::Kelvra);
// Creates a database on the server and its tables. Raises TwError when it exists already.
void CreateDatabase(ado::DatabaseServer& server, const std::string& database, DatabaseKind kind,
                    Product product = Product::Kelvra);

}  // namespace tw::schema
