/*
 * Builds a table's index descriptions by running catalog queries as ordinary SQL text through the
 * given connection. ReadSqliteIndexes first lists the indexes, then fills each one's columns and
 * creation statement, and last adds a key entry of its own when no index backs the primary key.
 * Table and index names go into the SQL through QuoteLiteral.
 */
#include "platform/dbserver/sqlite_catalog.h"

#include <algorithm>

#include "core/error.h"
#include "core/text.h"
#include "platform/dbserver/sql_lexer.h"

namespace tw::dbserver {
namespace {

std::vector<std::vector<Variant>> Rows(ado::BackendConnection& connection, const std::string& sql) {
  std::optional<ado::ResultSet> rs = connection.Execute(sql, nullptr, 0, false);
  return rs ? std::move(rs->rows) : std::vector<std::vector<Variant>>{};
}

}  // namespace

std::vector<ado::IndexDescription> ReadSqliteIndexes(ado::BackendConnection& connection,
                                                     const std::string& table) {
  std::vector<ado::IndexDescription> indexes;
  const std::string literal = QuoteLiteral(table);
  bool hasKey = false;
  for (const auto& row : Rows(connection, "SELECT name, [unique], origin, partial FROM pragma_index_list(" +
                                              literal + ") ORDER BY seq DESC")) {
    ado::IndexDescription index;
    index.name = ToText(row[0]);
    index.primaryKey = ToText(row[2]) == "pk";
    // SQLite reports a key's index as unique too; here it counts as primaryKey only.
    index.unique = !index.primaryKey && row[1].ToLong() != 0;
    index.plain = row[3].ToLong() == 0;
    hasKey = hasKey || index.primaryKey;
    indexes.push_back(std::move(index));
  }
  std::vector<std::pair<std::string, std::string>> statements;
  if (!indexes.empty()) {
    // SQLite keeps a NULL sql for indexes it makes itself for PRIMARY KEY and UNIQUE constraints,
    // so those get no createSql.
    for (const auto& row : Rows(connection,
                                "SELECT name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL "
                                "AND tbl_name=" +
                                    literal))
      statements.emplace_back(ToText(row[0]), ToText(row[1]));
  }
  for (ado::IndexDescription& index : indexes) {
    // key=1 leaves out the auxiliary columns, such as the rowid, that SQLite appends to an index.
    for (const auto& row :
         Rows(connection, "SELECT name, [desc] FROM pragma_index_xinfo(" + QuoteLiteral(index.name) +
                              ") WHERE [key]=1 ORDER BY seqno")) {
      if (row[0].IsNull()) {
        index.plain = false;  // an expression
      } else {
        index.columns.push_back(ToText(row[0]));
        index.descending.push_back(row[1].ToLong() != 0);
      }
    }
    if (!index.primaryKey)
      for (const auto& [name, sql] : statements)
        if (name == index.name) index.createSql = sql;
  }
  if (!hasKey) {
    ado::IndexDescription key;
    key.primaryKey = true;
    // pk is the column's 1-based place within the key and 0 outside it, so a key declared (b, a)
    // is read as b, a.
    for (const auto& row :
         Rows(connection, "SELECT name FROM pragma_table_info(" + literal + ") WHERE pk>0 ORDER BY pk")) {
      key.columns.push_back(ToText(row[0]));
      key.descending.push_back(false);
    }
    if (!key.columns.empty()) indexes.insert(indexes.begin(), std::move(key));
  }
  // Puts the primary key first and keeps the order of the others.
  std::stable_partition(indexes.begin(), indexes.end(),
                        [](const ado::IndexDescription& i) { return i.primaryKey; });
  return indexes;
}

// Looks through the whole database and not one table, because SQLite index names are shared by all
// tables of a schema.
bool SqliteIndexNameTaken(ado::BackendConnection& connection, const std::string& index) {
  const auto rows =
      Rows(connection, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND lower(name)=lower(" +
                           QuoteLiteral(index) + ")");
  return !rows.empty() && rows[0][0].ToLong() > 0;
}

}  // namespace tw::dbserver
