/*
 * Builds the SQL text of the migration steps and runs none of it; callers execute the strings on
 * their own connections. Table names given by the caller are quoted as identifiers and text values
 * as literals, while where clauses and ID lists go in as they come and must already be valid SQL.
 * The longer statements translate user and group IDs: IdValues supplies the expressions, and the
 * last two builders put them into an UPDATE of copied rows or into the copying INSERT itself. Both
 * return empty text when there is nothing to translate.
 */
#include "migration/statements.h"

#include <fmt/format.h>

#include "components/helpers/string_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "core/text.h"
#include "support/string_manipulation.h"

namespace tw::basLUMToKelvra::statements {

namespace {

std::string Name(std::string_view name) {
  return StringTools::Instance().QuoteName(name);
}

// The where clause as it is appended to a statement: trimmed, with "WHERE " in front unless it already
// starts with that word (in any case); empty when there is no clause.
std::string WithWhere(std::string sql, const std::string& where) {
  // A clause of blanks only counts as none, and the statement then covers the whole table. The
  // clause " nID>5 " is appended as " WHERE nID>5".
  const std::string trimmed = Trim(where);
  if (!trimmed.empty()) sql += " " + basCTwStringManipulation::TwStrMan_EnsurePrefix(trimmed, "WHERE ");
  return sql;
}

}  // namespace

std::string CopyTableSameDb(const std::string& sourceTable, const std::string& targetTable,
                            const std::string& where) {
  return WithWhere("SELECT * INTO " + Name(targetTable) + " FROM " + Name(sourceTable), where);
}

std::string CopyTableInto(const std::string& targetTable, const std::string& sourceDatabase,
                          const std::string& sourceTable) {
  // The source is looked up in the dbo schema of its database, while the target name has no schema
  // and goes to the default one of the connection.
  return "SELECT * INTO " + Name(targetTable) + " FROM " + Name(sourceDatabase) + ".dbo." + Name(sourceTable);
}

std::string CopyRecordsSource(const std::string& sourceTable, const std::string& where) {
  return WithWhere("SELECT * FROM " + Name(sourceTable), where);
}

std::string CopyRecordsCount(const std::string& sourceTable, const std::string& where) {
  // Takes the same where clause as CopyRecordsSource, so that the count fits the rows that
  // statement reads.
  return WithWhere("SELECT COUNT(*) FROM " + Name(sourceTable), where);
}

std::string CopyRecordsTarget(const std::string& targetTable) {
  return "SELECT * FROM " + Name(targetTable);
}

std::string NextIdRow(const std::string& nextIdTable) {
  return "SELECT [nID] FROM " + Name(nextIdTable);
}

std::string RenameTable(const std::string& oldName, const std::string& newName) {
  // sp_rename parses its first argument as an object name, so that one is quoted as an identifier.
  // The second is taken literally: brackets there would become part of the new table name. Without
  // EXEC the call must be the first statement of its batch.
  return "sp_rename " + QuoteLiteral(Name(oldName)) + "," + QuoteLiteral(newName);
}

std::string RuleCounterWhere(const std::string& table) {
  // Has no WHERE of its own; RuleCounterSet puts the word in front.
  return "tName=" + QuoteLiteral(table);
}

std::string RuleCounterSet(const std::string& table, Long next) {
  // Changes an existing counter row only: when the table has none, the statement succeeds and
  // nothing is stored.
  return "UPDATE [tblNextID] SET [nID]=" + std::to_string(next) + " WHERE " + RuleCounterWhere(table);
}

std::string IdsOf(const std::string& table) {
  return "SELECT [nID] FROM " + Name(table);
}

std::string RaiseWorkingIds(const std::string& workingTable, const std::string& column, int above) {
  const std::string name = basCTwStringManipulation::TwStrMan_BracketName(workingTable);
  const std::string col = basCTwStringManipulation::TwStrMan_BracketName(column);
  // Both bounds are exclusive, so IDs up to the given one keep their value. With a bound of 0 or
  // more, a raised ID lies beyond kShift and no longer matches, so a second run does not raise it
  // again.
  return "UPDATE " + name + " SET " + col + "=" + col + "+" + kShift + " WHERE " + col + " < " + kShift +
         " AND " + col + " >" + std::to_string(above);
}

std::string LumViewsOfProject(Long projectId) {
  return "SELECT nViewID FROM tblWebViews WHERE nProjectID=" + std::to_string(projectId);
}

std::string ViewNamedAsLum(Long newViewId) {
  // Adds to the name that is there: "Open" becomes "Open LUM", and running it again would add the
  // suffix once more.
  return "UPDATE [tblWebViews_LUMMigration] SET tViewName=tViewName + ' LUM' WHERE nViewID=" +
         std::to_string(newViewId);
}

std::string MigratedDefinitionObjects(const std::string& table) {
  // Selects by the value of nID alone: IDs at or above kShift, the range into which
  // RaiseWorkingIds moves them.
  return "SELECT * FROM " + Name(table) + " WHERE nID>=" + kShift;
}

std::string LumDefinitionObjects(const std::string& table) {
  return "SELECT * FROM " + Name(table);
}

std::string ViewRows(const std::string& workingTable, const std::string& viewIds) {
  // The list goes in unquoted, for example "3,7,12". It must not be empty, since "IN ()" is not
  // valid SQL; IdLists keeps to this by returning no list at all when there are no IDs.
  return "SELECT * FROM " + Name(workingTable) + " WHERE [nViewID] IN (" + viewIds + ")";
}

std::string ViewRowsDeleted(const std::string& workingTable, const std::string& viewIds) {
  return "DELETE FROM " + Name(workingTable) + " WHERE [nViewID] IN (" + viewIds + ")";
}

std::string MarkedViewRowsRestored(const std::string& workingTable, std::int64_t markerShift,
                                   std::int64_t highestOldView) {
  // Marked rows are told apart by size alone. With a shift of 1000 and a highest old view of 400,
  // 1007 goes back to 7 while 12 stays. The shift must therefore be large enough to lift every
  // marked ID above the highest old one.
  return fmt::format("UPDATE {} SET [nViewID]=[nViewID]-{} WHERE [nViewID]>{}", Name(workingTable),
                     markerShift, highestOldView);
}

std::string DatabaseCount(const std::string& databaseName) {
  // Gives 1 or 0, because a database name is unique on its server.
  return "SELECT COUNT(*) FROM sys.databases WHERE Name=" + QuoteLiteral(databaseName);
}

std::string ProjectAccess() {
  return "SELECT * FROM " + Name("tblProjectAccess");
}

std::string ProjectAccessOf(Long projectId) {
  return "SELECT * FROM " + Name("tblProjectAccess") + " WHERE [nID]=" + std::to_string(projectId);
}

std::string RecordRowsCopied(const std::string& workingTable, const std::string& lumDatabase,
                             const std::string& table) {
  // Without a column list the values are matched by position, so both tables need the same columns
  // in the same order.
  return "INSERT INTO " + Name(workingTable) + " SELECT * FROM " + Name(lumDatabase) + ".dbo." + Name(table);
}

std::string UserGroupPairsTable(const std::string& pairsTable) {
  // The key over kind and old ID lets the same number stand for a user and a group, and guarantees
  // PairLookup at most one row; a subquery used as a value fails when it returns more.
  return "CREATE TABLE " + Name(pairsTable) +
         " ([tKind] NVARCHAR(1) NOT NULL, [nOldID] INT NOT NULL, [nNewID] INT NOT NULL, PRIMARY KEY "
         "([tKind], [nOldID]))";
}

namespace {

bool Among(const std::vector<std::string>& names, const std::string& name) {
  // Compared without regard to case, so a column is found however its name is written in the
  // lists.
  for (const std::string& n : names) {
    if (EqualsNoCase(n, name)) return true;
  }
  return false;
}

// The pieces of the statements that bring user and group IDs in line; c is a reference to the column.
struct IdValues {
  std::string pairs;  // the pairs table, bracketed
  bool userPairs;

  std::string PairLookup(const char* kind, const std::string& c) const {
    // Yields NULL when there is no pair, so it is used only behind a matching InPairs test.
    return "(SELECT p.[nNewID] FROM " + pairs + " p WHERE p.[tKind]='" + kind + "' AND p.[nOldID]=" + c + ")";
  }
  std::string InPairs(const char* kind, const std::string& c) const {
    return c + " IN (SELECT p.[nOldID] FROM " + pairs + " p WHERE p.[tKind]='" + kind + "')";
  }
  static std::string Rule(const std::string& c) {
    // Both ends are excluded. If the constants were 10 and 1000, 11 would become 1011, while 10
    // and 1000 would stay; a shifted ID is thus not shifted twice.
    return c + ">" + std::to_string(kLastBuiltInUserId) + " AND " + c + "<" + std::to_string(kLumIdShift);
  }
  static std::string Shifted(const std::string& c) { return c + "+" + std::to_string(kLumIdShift); }
  std::string User(const std::string& c) const {
    if (userPairs) {
      // CASE takes the first match, so a pair wins over the general shift for an ID that meets
      // both. A NULL matches neither and stays NULL.
      return "CASE WHEN " + InPairs("U", c) + " THEN " + PairLookup("U", c) + " WHEN " + Rule(c) + " THEN " +
             Shifted(c) + " ELSE " + c + " END";
    }
    return "CASE WHEN " + Rule(c) + " THEN " + Shifted(c) + " ELSE " + c + " END";
  }
  std::string UserChanges(const std::string& c) const {
    // Must test the same conditions as User; a case added only there would never be reached by the
    // UPDATE, whose WHERE is built from this.
    return userPairs ? "(" + Rule(c) + ") OR " + InPairs("U", c) : "(" + Rule(c) + ")";
  }
  std::string Group(const std::string& c) const {
    // Groups have no general shift: an ID without a pair is kept.
    return "CASE WHEN " + InPairs("G", c) + " THEN " + PairLookup("G", c) + " ELSE " + c + " END";
  }
};

}  // namespace

std::string UserAndGroupIdsTranslated(const std::string& table, const std::vector<std::string>& userColumns,
                                      const std::vector<std::string>& groupColumns,
                                      const std::string& pairsTable, bool userPairs, bool groupPairs) {
  // The conditions of the columns are joined with OR, so a row picked for one column has all the
  // listed columns set. This is harmless because each expression ends in an ELSE that gives back
  // the old value.
  const IdValues values{Name(pairsTable), userPairs};
  std::string set;
  std::string where;
  // The column is named with its table in the values, so that inside the pairs' subqueries it is never
  // taken for a column of theirs.
  for (const std::string& column : userColumns) {
    const std::string ref = Name(table) + "." + Name(column);
    set += (set.empty() ? "" : ", ") + Name(column) + "=" + values.User(ref);
    where += (where.empty() ? "" : " OR ") + values.UserChanges(ref);
  }
  if (groupPairs) {
    for (const std::string& column : groupColumns) {
      const std::string ref = Name(table) + "." + Name(column);
      set += (set.empty() ? "" : ", ") + Name(column) + "=" + values.Group(ref);
      where += (where.empty() ? "" : " OR ") + values.InPairs("G", ref);
    }
  }
  // Empty text means that no column needs translating; it is not a statement to run.
  if (set.empty()) return {};
  return "UPDATE " + Name(table) + " SET " + set + " WHERE " + where;
}

std::string RecordRowsCopiedTranslated(const std::string& workingTable, const std::string& lumDatabase,
                                       const std::string& table, const std::vector<std::string>& columns,
                                       const std::vector<std::string>& userColumns,
                                       const std::vector<std::string>& groupColumns,
                                       const std::string& pairsTable, bool userPairs, bool groupPairs) {
  // The INSERT below names no target columns, so the given columns must be all those of the
  // working table, in its order.
  const IdValues values{Name(pairsTable), userPairs};
  std::string list;
  bool changes = false;
  for (const std::string& column : columns) {
    const std::string ref = "[s]." + Name(column);
    std::string value = ref;
    // The user list is asked first, so a column named in both lists is treated as a user column.
    if (Among(userColumns, column)) {
      value = values.User(ref);
    } else if (groupPairs && Among(groupColumns, column)) {
      value = values.Group(ref);
    }
    // A column counts as changed when its expression is no longer the bare reference.
    changes = changes || value != ref;
    list += (list.empty() ? "" : ", ") + value;
  }
  // With no translated column the plain copy of RecordRowsCopied serves instead.
  if (!changes) return {};
  return "INSERT INTO " + Name(workingTable) + " SELECT " + list + " FROM " + Name(lumDatabase) + ".dbo." +
         Name(table) + " AS [s]";
}

}  // namespace tw::basLUMToKelvra::statements
