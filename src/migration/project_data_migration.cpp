#include "migration/project_data_migration.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/field_integrity_checker.h"
#include "components/server/names.h"
#include "components/server/server_session.h"
#include "components/server/table_schema.h"
#include "core/error.h"
#include "core/text.h"
#include "migration/shared_tables.h"
#include "migration/statement_group.h"
#include "migration/users_migration.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"
#include "support/run_report.h"

namespace tw::basLUMToKelvra {

namespace {

constexpr Long kExecNoRows = ado::adCmdText | ado::adExecuteNoRecords;

std::string Name(std::string_view name) {
  return StringTools::Instance().QuoteName(name);
}

// A warning the run's summary repeats.
void Warn(const std::string& text) {
  ErrorReporter::Instance().ReportError(text, nullptr, kEventWarning, 1);
  run::Current().Note(text);
}

bool HasColumn(const std::vector<TableColumn>& columns, std::string_view name) {
  return std::any_of(columns.begin(), columns.end(),
                     [&](const TableColumn& c) { return EqualsNoCase(c.name, name); });
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

bool CoversFields(const std::vector<TableColumn>& columns, const TableIndex& index) {
  return std::all_of(index.fields.begin(), index.fields.end(),
                     [&](const std::string& field) { return HasColumn(columns, field); });
}

// "([a], [b] DESC)"
std::string FieldList(const TableIndex& index) {
  std::string list = "(";
  for (size_t i = 0; i < index.fields.size(); ++i) {
    if (i > 0) list += ", ";
    list += Name(index.fields[i]);
    if (i < index.descending.size() && index.descending[i]) list += " DESC";
  }
  return list + ")";
}

std::string CreateIndexSql(const TableIndex& index, const std::string& indexName, const std::string& table) {
  return std::string("CREATE ") + (index.kind == kIndexUnique ? "UNIQUE " : "") + "INDEX " + Name(indexName) +
         " ON " + Name(table) + " " + FieldList(index);
}

// sp_rename with both names as string literals: the current one bracketed (read as an object name),
// the new one taken as written.
std::string RenameSql(const std::string& oldName, const std::string& newName) {
  return "sp_rename " + QuoteLiteral(Name(oldName)) + "," + QuoteLiteral(newName);
}

// The structure a copied record table takes: the key and indexes of the Kelvra table it replaces, or of
// the LUM table when Kelvra has no table of the name. What the LUM columns cannot carry is left out
// with a warning.
struct CopyShape {
  const TableIndex* key = nullptr;
  std::vector<const TableIndex*> indexes;  // plain indexes other than the key, made again on the copy
};

CopyShape ShapeOf(const std::string& table, const std::vector<TableColumn>& lumColumns,
                  const std::vector<TableIndex>& kelvraIndexes, const std::vector<TableIndex>& lumIndexes,
                  bool kelvraHasTable) {
  CopyShape shape;
  const std::vector<TableIndex>& model = kelvraHasTable ? kelvraIndexes : lumIndexes;
  for (const TableIndex& index : model) {
    if (index.kind == kIndexPrimaryKey) {
      if (CoversFields(lumColumns, index)) {
        shape.key = &index;
      } else {
        Warn(fmt::format(
            "The key of the Kelvra table {} ({}) names columns the LUM table lacks; the copy takes the "
            "LUM table's key",
            table, Joined(index.fields)));
        for (const TableIndex& lum : lumIndexes) {
          if (lum.kind == kIndexPrimaryKey) shape.key = &lum;
        }
      }
    } else if (!index.plain || !CoversFields(lumColumns, index)) {
      Warn(fmt::format(
          "The index {} of the table {} cannot be made on the LUM copy (it is over expressions, part of "
          "the rows or columns the LUM table lacks); the copy has no such index",
          index.name, table));
    } else {
      shape.indexes.push_back(&index);
    }
  }
  return shape;
}

std::string CreateTableSql(const std::string& table, const std::vector<TableColumn>& columns,
                           const TableIndex* key) {
  std::string sql = "CREATE TABLE " + Name(table) + " (";
  for (size_t i = 0; i < columns.size(); ++i) {
    const TableColumn& c = columns[i];
    if (i > 0) sql += ", ";
    sql += Name(c.name) + " " + c.type;
    if (!c.nullable) sql += " NOT NULL";
    if (!c.defaultValue.empty()) sql += " DEFAULT " + c.defaultValue;
  }
  if (key && !key->fields.empty()) sql += ", PRIMARY KEY " + FieldList(*key);
  return sql + ")";
}

struct TableCopy {
  Long rows = 0;
  bool setAside = false;  // Kelvra's table was set aside in this run
};

// One record table: the LUM rows copied by the server into the working table, then, in one
// transaction, the Kelvra table set aside (or an earlier run's copy dropped) and the copy renamed into
// its place with the indexes. Raises on failure; the Kelvra table is then as it was.
TableCopy CopyRecordTable(const std::string& table, const DataStorePtr& lumData,
                          const DataStorePtr& kelvraData, DbTableTool& tool) {
  const ado::ConnectionPtr lum = lumData->GetConnection(1);
  const ado::ConnectionPtr kelvra = kelvraData->GetConnection(1);
  const std::string work = table + std::string(kLumCopySuffix);
  const std::string orig = table + std::string(kKelvraOrigSuffix);

  const std::vector<TableColumn> columns = tool.Columns(lum, table);
  if (columns.empty()) {
    Raise(errnum::DbNoSuchTable, "basLUMToKelvra", "The LUM table " + table + " has no columns to copy");
  }
  const bool kelvraHasTable = tool.TableExists(kelvra, table);
  const std::vector<TableIndex> kelvraIndexes =
      kelvraHasTable ? tool.Indexes(kelvra, table) : std::vector<TableIndex>{};
  const std::vector<TableIndex> lumIndexes = tool.Indexes(lum, table);
  const CopyShape shape = ShapeOf(table, columns, kelvraIndexes, lumIndexes, kelvraHasTable);

  // A working table left by an interrupted run goes first.
  tool.DropTable(kelvra, work, true);
  kelvra->Execute(CreateTableSql(work, columns, shape.key), nullptr, kExecNoRows);

  TableCopy result;
  try {
    // Both tables have the same columns in the same order, so the server copies the rows as they are
    // stored (SQLite's transfer of whole records between tables of one layout).
    ado::Command command;
    command.SetCommandTimeout(kRecordCopyTimeout);
    command.SetActiveConnection(kelvra);
    command.SetCommandText("INSERT INTO " + Name(work) + " SELECT * FROM " + Name(lumData->DatabaseName()) +
                           ".dbo." + Name(table));
    command.Execute(&result.rows, kExecNoRows);

    kelvra->BeginTrans();
    try {
      if (kelvraHasTable) {
        if (!tool.TableExists(kelvra, orig)) {
          // Kelvra's own rows are kept. The set-aside table's indexes take names of their own, so that
          // the table's index names stay free for the table (they are unique within a database).
          kelvra->Execute(RenameSql(table, orig), nullptr, kExecNoRows);
          for (const TableIndex& index : kelvraIndexes) {
            if (index.kind == kIndexPrimaryKey || !index.plain || index.fields.empty()) continue;
            kelvra->Execute("DROP INDEX " + Name(index.name) + " ON " + Name(orig), nullptr, kExecNoRows);
            kelvra->Execute(CreateIndexSql(index, index.name + std::string(kKelvraOrigSuffix), orig), nullptr,
                            kExecNoRows);
          }
          result.setAside = true;
        } else {
          // An earlier run set Kelvra's table aside; what is here is that run's copy.
          kelvra->Execute("DROP TABLE " + Name(table), nullptr, kExecNoRows);
        }
      }
      kelvra->Execute(RenameSql(work, table), nullptr, kExecNoRows);
      for (const TableIndex* index : shape.indexes) {
        kelvra->Execute(CreateIndexSql(*index, index->name, table), nullptr, kExecNoRows);
      }
      kelvra->CommitTrans();
    } catch (...) {
      try {
        kelvra->RollbackTrans();
      } catch (...) {
      }
      throw;
    }
  } catch (...) {
    try {
      tool.DropTable(kelvra, work, true);
    } catch (...) {
      // Dropped by the next run before it copies.
    }
    throw;
  }
  return result;
}

// Tells the run report which record tables of the project were not copied, from the one at index
// `first` on: after a failure (with its description) or a stop request (without).
void LeftUndone(const std::string& project, std::size_t first, const ErrorInfo* failure) {
  if (first >= kRecordTables.size()) return;
  std::string tables;
  for (std::size_t i = first; i < kRecordTables.size(); ++i)
    tables += (tables.empty() ? "" : ", ") + std::string(kRecordTables[i]);
  run::RunReport& report = run::Current();
  std::vector<std::string> steps = report.NotDone();
  steps.push_back(
      fmt::format("records of {}: {}", project.empty() ? std::string("a project") : project, tables));
  if (failure) {
    report.StepsNotDone(
        fmt::format("the records of {} could not all be copied: {}", project, failure->description),
        std::move(steps));
  } else {
    report.Interrupted(std::move(steps));
  }
}

// The record table's own spelling of a copied table's name, or empty when it was not copied.
std::string CopiedTable(const std::vector<std::string>& copiedTables, std::string_view name) {
  for (const std::string& table : copiedTables) {
    if (EqualsNoCase(table, name)) return table;
  }
  return {};
}

bool IsUserIdColumn(const FieldDefinition& field) {
  return EqualsNoCase(field.LookupTableName, "tblUser") && field.FieldType == 103 &&
         field.DataStoreType == kStoreProjectData;
}

// A column of group IDs: its field looks the group up.
bool IsGroupIdColumn(const FieldDefinition& field) {
  return EqualsNoCase(field.LookupTableName, "tblGroup") && field.DataStoreType == kStoreProjectData;
}

// The pairs the translation of the exceptions goes through (tKind "U" users, "G" groups).
constexpr std::string_view kUserGroupPairsTable = "tblUserGroupPairs_LUMMigration";

}  // namespace

bool MigrateDatData_LUM(const ServerProjectPtr& project, const DataStorePtr& lumData, DbTableTool& tool,
                        frmStatus& status) {
  const std::shared_ptr<ServerSession> session = MigrationSession();
  if (!session) {
    try {
      Raise(errnum::ObjectNotSet, "basLUMToKelvra", "There is no server session to migrate into");
    } catch (...) {
      ReportCaught(".MigrateDatData_LUM");
    }
    return false;
  }
  return MigrateDatData_LUM(project, lumData, tool, status, *session);
}

bool MigrateDatData_LUM(const ServerProjectPtr& project, const DataStorePtr& lumData, DbTableTool& tool,
                        frmStatus& status, ServerSession& session, const LumCounterparts* counterparts) {
  try {
    if (!project) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No project given");
    const std::string& name = project->Name();

    // 1, 2
    status.SetStatusMsg("Migrating Project Data... (" + name + ")");
    std::vector<std::string> copied;
    bool done = ImportRecords(project, lumData, tool, status, &copied);

    // 3
    UpdateTblNextDefect(project->DataStores().Item(kStoreProjectData), tool, "tblNextDefect", "tblDts");

    // 4, 5
    status.SetStatusMsg("Migrating Project Data - updating user IDs... (" + name + ")");
    done = UpdateUserIDs(project, copied, counterparts) && done;

    // 6, 7
    status.SetStatusMsg("Migrating Project Data - checking field integrity... (" + name + ")");
    auto checker = std::make_unique<FieldIntegrityChecker>();
    checker->Check(project, session);
    checker.reset();
    return done;
  } catch (...) {
    ReportCaught(".MigrateDatData_LUM");
    return false;
  }
}

bool ImportRecords(const ServerProjectPtr& project, const DataStorePtr& lumData, DbTableTool& tool,
                   frmStatus& status, std::vector<std::string>* copiedTables) {
  std::size_t next = 0;  // the record table being handled
  std::string name;
  try {
    if (!project || !lumData)
      Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No project or LUM data store given");
    const DataStorePtr kelvraData = project->DataStores().Item(kStoreProjectData);
    name = project->Name();
    Long tables = 0;
    long long rows = 0;
    for (; next < kRecordTables.size(); ++next) {
      const std::string table(kRecordTables[next]);
      if (run::StopRequested()) {
        LeftUndone(name, next, nullptr);
        return false;
      }
      // 1
      if (!tool.TableExists(lumData->GetConnection(1), table)) continue;
      // 2
      status.SetStatusMsg("Migrating Project Data - " + table + "... (" + name + ")");
      // 3 to 5
      run::TableCopy entry(kelvraData->DatabaseName(), table, -1);
      const TableCopy copy = CopyRecordTable(table, lumData, kelvraData, tool);
      run::TableCounts& counts = run::Current().Table(kelvraData->DatabaseName(), table).counts;
      counts.toDo = (counts.toDo < 0 ? 0 : counts.toDo) + copy.rows;
      counts.read += copy.rows;
      counts.copied += copy.rows;
      entry.End();
      if (copiedTables) copiedTables->push_back(table);
      ++tables;
      rows += copy.rows;
      ReportInfo(
          fmt::format("{} of {}: {} rows copied from {}{}", table, name, copy.rows, lumData->DatabaseName(),
                      copy.setAside ? "; Kelvra's rows are kept in " + table + std::string(kKelvraOrigSuffix)
                                    : std::string()),
          1);
    }
    ReportInfo(fmt::format("Records of {}: {} tables copied, {} rows", name, tables, rows), 1);
    return true;
  } catch (...) {
    const ErrorInfo failure = ReportCaught(".ImportRecords");
    LeftUndone(name, next, &failure);
    return false;
  }
}

bool UpdateUserIDs(const ServerProjectPtr& project, const std::vector<std::string>& copiedTables,
                   const LumCounterparts* counterparts) {
  int line = 0;
  try {
    // 1
    line = 10;
    if (!project) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No project given");
    const List keys = project->Fields().Keys();
    const ado::ConnectionPtr data = project->DataStores().Item(kStoreProjectData)->GetConnection(1);
    DbTableTool tool;

    // 2. The columns of each copied table that name users or groups.
    struct TableColumns {
      std::string table;
      std::vector<std::string> users;
      std::vector<std::string> groups;
    };
    std::vector<TableColumns> tables;
    std::unordered_set<std::string> seen;  // "table.column" of every column taken, in lower case
    // The columns of each copied table, read once (names compared without regard to case).
    std::unordered_map<std::string, std::unordered_set<std::string>> columnsOf;
    auto hasColumn = [&](const std::string& table, const std::string& column) {
      if (Trim(column).empty()) return false;
      auto found = columnsOf.find(FoldCase(table));
      if (found == columnsOf.end()) {
        std::unordered_set<std::string> names;
        for (const TableColumn& c : tableschema::ReadColumnsWithoutDefaults(*data, table)) names.insert(FoldCase(c.name));
        found = columnsOf.emplace(FoldCase(table), std::move(names)).first;
      }
      return found->second.count(FoldCase(column)) != 0;
    };
    auto take = [&](const std::string& table, const std::string& column, bool group) {
      line = 50;
      const std::string id = FoldCase(table + "." + column);
      if (column.empty() || !seen.insert(id).second) return;
      if (!hasColumn(table, column)) {
        ReportInfo(fmt::format("UpdateUserIDs: {} has no column {}; nothing to shift", table, column), 32);
        return;
      }
      auto entry = std::find_if(tables.begin(), tables.end(), [&](const TableColumns& t) { return t.table == table; });
      if (entry == tables.end()) entry = tables.insert(tables.end(), TableColumns{table, {}, {}});
      (group ? entry->groups : entry->users).push_back(column);
    };
    for (const Variant& key : keys) {
      line = 30;
      FieldDefinitionPtr field = project->Fields().Item(NumberTools::Instance().ToLong(key));
      const std::string table = CopiedTable(copiedTables, field->TableName);
      if (!table.empty() && IsUserIdColumn(*field)) take(table, field->ColumnName, false);
      if (!table.empty() && IsGroupIdColumn(*field)) take(table, field->ColumnName, true);
      line = 90;
      field.reset();
    }
    // The revision history names the user of each change.
    const std::string history = CopiedTable(copiedTables, "tblRevisionHistory");
    if (!history.empty()) take(history, "nUserID", false);

    // 3. The LUM users whose Kelvra ID the rule does not give, and the groups of other IDs, as pairs the
    // statements look up.
    std::vector<std::pair<Long, Long>> userPairs;
    std::vector<std::pair<Long, Long>> groupPairs;
    if (counterparts) {
      userPairs = counterparts->UsersOutsideTheRule();
      for (const auto& [lumId, kelvraId] : counterparts->Groups()) {
        if (lumId != kelvraId) groupPairs.emplace_back(lumId, kelvraId);
      }
      std::sort(groupPairs.begin(), groupPairs.end());
    }
    bool anyGroupColumn = false;
    for (const TableColumns& t : tables) anyGroupColumn = anyGroupColumn || !t.groups.empty();
    if (!anyGroupColumn) groupPairs.clear();
    const std::string pairsTable = Name(kUserGroupPairsTable);
    const bool withPairs = !userPairs.empty() || !groupPairs.empty();
    if (withPairs) {
      line = 60;
      tool.DropTable(data, std::string(kUserGroupPairsTable), true);
      data->Execute("CREATE TABLE " + pairsTable +
                        " ([tKind] NVARCHAR(1) NOT NULL, [nOldID] INT NOT NULL, [nNewID] INT NOT NULL, PRIMARY KEY "
                        "([tKind], [nOldID]))",
                    nullptr, kExecNoRows);
      ado::BackendConnection& backend = data->Backend();
      const std::vector<std::string> columns{"tKind", "nOldID", "nNewID"};
      StatementGroup group(data);
      for (const auto& [oldId, newId] : userPairs) {
        backend.InsertRow(std::string(kUserGroupPairsTable), columns, {Variant(std::string("U")), Variant(oldId), Variant(newId)});
      }
      for (const auto& [oldId, newId] : groupPairs) {
        backend.InsertRow(std::string(kUserGroupPairsTable), columns, {Variant(std::string("G")), Variant(oldId), Variant(newId)});
      }
      group.Commit();
    }

    // 4. One statement per table for all its columns: each value is read before any is written, so
    // none is translated twice.
    const auto pairLookup = [&](const char* kind, const std::string& c) {
      return "(SELECT p.[nNewID] FROM " + pairsTable + " p WHERE p.[tKind]='" + kind + "' AND p.[nOldID]=" + c + ")";
    };
    const auto inPairs = [&](const char* kind, const std::string& c) {
      return c + " IN (SELECT p.[nOldID] FROM " + pairsTable + " p WHERE p.[tKind]='" + kind + "')";
    };
    for (const TableColumns& t : tables) {
      line = 70;
      std::string set;
      std::string where;
      for (const std::string& column : t.users) {
        const std::string c = Name(column);
        const std::string rule = c + ">17 AND " + c + "<10000";
        if (!userPairs.empty()) {
          set += (set.empty() ? "" : ", ") + c + "=CASE WHEN " + inPairs("U", c) + " THEN " + pairLookup("U", c) +
                 " WHEN " + rule + " THEN " + c + "+10000 ELSE " + c + " END";
          where += (where.empty() ? "" : " OR ") + ("(" + rule + ") OR " + inPairs("U", c));
        } else {
          set += (set.empty() ? "" : ", ") + c + "=CASE WHEN " + rule + " THEN " + c + "+10000 ELSE " + c + " END";
          where += (where.empty() ? "" : " OR ") + ("(" + rule + ")");
        }
      }
      if (!groupPairs.empty()) {
        for (const std::string& column : t.groups) {
          const std::string c = Name(column);
          set += (set.empty() ? "" : ", ") + c + "=CASE WHEN " + inPairs("G", c) + " THEN " + pairLookup("G", c) +
                 " ELSE " + c + " END";
          where += (where.empty() ? "" : " OR ") + inPairs("G", c);
        }
      }
      if (set.empty()) continue;
      data->Execute("UPDATE " + Name(t.table) + " SET " + set + " WHERE " + where, nullptr, kExecNoRows);
    }
    line = 110;
    return true;
  } catch (...) {
    ReportCaught(fmt::format(".UpdateUserIDs, @Line#{}", line));
    return false;
  }
}

}  // namespace tw::basLUMToKelvra
