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
  std::string type;  // SQL Server type, e.g. "INT", "NVARCHAR(255)", "NTEXT", "BIT", "DATETIME"
  bool nullable = true;
  std::string defaultValue;  // SQL literal, empty = none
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

// ----- What the columns name ---------------------------------------------------------------------
//
// The objects of an installation that rows refer to by ID, where each kind is kept, and every column
// of the tables the migrations write that names one. Both products use the same layouts, so the
// lists hold for LUM and Kelvra alike. A reference holds its ID in one of a few ways, and some hold
// one only in some rows (tblPossibleValue.tValue lists fields only for the action types 2, 3 and 5).

enum class ObjectKind {
  User,
  Group,
  Project,
  View,
  Field,
  Tab,
  DataView,
  Query,
  Sort,
  Layout,
  ReportPage,
  Report,
  Condition,
  Notification,
  Mail,
  Macro,
  Rule,
  SystemQuery,
  UserQuery,
  Property,
  ChoiceList,
  Authentication,
  LdapServer,
  NtDomain,
  ImportDatabase,
  ImportRule,
  MailIntegration,
  MailIntegrationRule,
  NewIssue,
  SlaRule,
  ServiceLevel,
  Record,
  Sla,
  MailQueueEntry,
};
// "user", "group", "field", "report page", ...
const char* ObjectKindName(ObjectKind kind);

// How a column holds the IDs it names.
enum class Holding {
  Id,                 // one ID (0 and Null name nothing)
  IdList,             // IDs separated by ";" in a text ("12;57;12")
  ValOfFieldMarkers,  // IDs inside "<ValOfField>ID</ValOfField>" markers of a text
  TextId,             // one ID written as text ("4")
  FieldDefinition,    // the record columns whose field definition looks the kind up (tblUser, tblGroup)
};

// Where the objects of a kind are kept: the table, the column holding their IDs and the column that
// names them in a report.
struct ObjectTable {
  ObjectKind kind;
  DatabaseKind database;
  std::string table;
  std::string idColumn;
  std::string nameColumn;  // empty: the ID alone names the object
};

struct Reference {
  DatabaseKind database;
  std::string table;
  std::string column;  // "*" for Holding::FieldDefinition (every record column so defined)
  ObjectKind kind;
  Holding holding = Holding::Id;
  // The row belongs to the object it names here (security rows, the rows of a query, the members of a
  // group): the rows go and come with their object.
  bool owner = false;
  // When not empty, the column names an object only in rows whose conditionColumn holds one of the
  // values (or, with negate, none of them): tblWho.nSelectedID names a group for nType 2, else a user.
  std::string conditionColumn = {};
  std::vector<long> conditionValues = {};
  bool negate = false;
};

// Every kind of object that rows refer to, with its table.
const std::vector<ObjectTable>& ObjectTables();
const ObjectTable* FindObjectTable(ObjectKind kind);
// The reference columns of every table of the kind of database, in catalogue order.
const std::vector<Reference>& References(DatabaseKind kind);
// Those of one table (case-insensitive), in catalogue order.
std::vector<const Reference*> ReferencesOf(DatabaseKind kind, std::string_view table);

}  // namespace tw::schema
