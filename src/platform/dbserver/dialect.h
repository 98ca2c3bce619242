// Translation of SQL Server statement text into SQLite statement text.
//
// This is the one place where the SQL Server dialect is handled. A connection to a real SQL Server
// would send the text unchanged; the embedded server runs every batch through TranslateBatch and
// executes the result. The translator works on tokens (sql_lexer.h) and never changes the content of
// string literals or quoted names. What it rewrites:
//
//   [name], "name"            -> "name" (quoted identifier, inner " doubled)
//   db.dbo.t, db..t, [db].[dbo].[t]
//                             -> "alias"."t" where alias is the SQLite schema under which the host
//                                reaches database db ("main" for the connection's own database,
//                                written unqualified); dbo.t -> t; dbo.t.c -> t.c
//   sys.databases             -> the host's list of databases (temp table, refreshed on use)
//   INFORMATION_SCHEMA.TABLES / .COLUMNS -> views over the SQLite schema of the own database
//   SELECT [DISTINCT] TOP (n) / TOP n ... -> ... LIMIT n at the end of that SELECT (also in subqueries);
//   UPDATE TOP (n) / DELETE TOP (n) -> ... LIMIT n
//   SELECT ... INTO t FROM ... -> a SelectInto statement: the host creates t from the declared types of
//                                the result columns and fills it (see TranslatedStatement)
//   a + b                     -> a || b when the additive chain holds a string literal and no numeric
//                                literal (see ConcatenationRule below)
//   ISNULL(, CONVERT(t, x), CURRENT_TIMESTAMP, @@IDENTITY, SCOPE_IDENTITY()
//                             -> ifnull(, CAST(x AS t), getdate(), last_insert_rowid()
//   CREATE TABLE              -> SQL Server column types kept as declared types (VARCHAR(MAX) as
//                                VARCHAR(2147483647)), COLLATE added to character, GUID and date columns,
//                                IDENTITY -> INTEGER PRIMARY KEY AUTOINCREMENT, primary key columns NOT NULL,
//                                TIMESTAMP/ROWVERSION filled by default, CLUSTERED / ON [PRIMARY] dropped
//   ALTER TABLE t ADD c type[, ...], DROP COLUMN c[, ...]  -> one SQLite ALTER TABLE per column
//   CREATE [UNIQUE] [NON]CLUSTERED INDEX, DROP INDEX t.i / i ON t, DROP TABLE a, b, TRUNCATE TABLE,
//   DELETE t (without FROM), INSERT t (without INTO), BEGIN/COMMIT/ROLLBACK TRAN[SACTION]
//   sp_rename old, new [, 'COLUMN'] (bare, [bracketed] or 'literal' names, also after EXEC/EXECUTE)
//   SET NOCOUNT / IDENTITY_INSERT / ANSI_... / QUOTED_IDENTIFIER ...  -> nothing to do
//
// ConcatenationRule: SQL Server decides between addition and concatenation from the operand types.
// The translator decides statically: in a chain of operands joined by + (at one nesting level,
// operands being literals, names, function calls, parenthesised expressions and CASE ... END, with *, /
// and % binding tighter), every + becomes || when at least one operand is a string literal and none is
// a numeric literal and the chain has no binary -. Otherwise + stays numeric. So tViewName + ' LUM' and
// a + ' ' + b concatenate, nID + 10000 and '5' + 3 add (SQL Server also converts '5' to a number).
// Two text columns added without a literal (tFirst + tLast) are not recognised and add numerically.
//
// Not supported (raise TwError errnum::DbSyntaxError naming the construct): TOP ... PERCENT / WITH
// TIES, TOP in a member of a UNION, variables (@name), four-part (linked server) names, schemas other
// than dbo, USE, ALTER TABLE ... ALTER COLUMN / ADD CONSTRAINT, sp_rename of an index, computed columns,
// IDENTITY with an increment other than 1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::dbserver {

// What the translator needs from the database side.
class DialectHost {
 public:
  virtual ~DialectHost() = default;
  // The SQLite schema under which the named database of the server is reached on this connection:
  // "main" for the connection's own database, otherwise an attachment alias the host chooses (stable
  // for the connection's life). Raises TwError (errnum::DbNoSuchTable) when the server has no such
  // database.
  virtual std::string SchemaForDatabase(std::string_view database) = 0;
};

enum class StatementKind {
  Select,      // rows
  SelectInto,  // create table + insert (sql is the SELECT producing the rows, table the target)
  Insert,
  Update,
  Delete,
  CreateTable,
  RenameTable,   // table = the table, newName = its new name
  RenameColumn,  // table, column = current name, newName
  Ddl,           // any other schema change
  Begin,
  Commit,
  Rollback,
  NoOp,  // a SET option that has no meaning here
  Other,
};

struct TableName {
  std::string schema = "main";  // SQLite schema
  std::string name;
};

// Name of the hidden row key column added to single-table SELECTs.
inline constexpr std::string_view kRowKeyColumn = "__tw_rowkey";
// Temp objects standing for sys.databases and INFORMATION_SCHEMA.
inline constexpr std::string_view kSysDatabasesTable = "tw_sys_databases";
inline constexpr std::string_view kInfoTablesView = "tw_information_schema_tables";
inline constexpr std::string_view kInfoColumnsView = "tw_information_schema_columns";

struct TranslatedStatement {
  StatementKind kind = StatementKind::Other;
  std::string original;  // the statement as written (for messages)
  std::string sql;       // SQLite text
  // For a SELECT over one base table of the own database (no join, grouping, aggregate, DISTINCT or
  // compound): the same statement with the table's rowid as last column kRowKeyColumn; empty otherwise.
  std::string sqlWithRowKey;
  TableName table;      // the table the statement is about, when known (for rows keys and messages)
  std::string newName;  // RenameTable, RenameColumn
  std::string column;   // RenameColumn
  std::vector<std::string> schemas;  // attachment schemas (other databases) the statement uses
  bool usesSysDatabases = false;
  bool usesInformationSchema = false;
};

// Translates a batch (statements separated by ';'). Raises TwError errnum::DbSyntaxError for text the
// translator cannot read or a construct it does not support.
std::vector<TranslatedStatement> TranslateBatch(std::string_view sql, DialectHost& host);

}  // namespace tw::dbserver
