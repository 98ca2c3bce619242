#include "migration/project_data_migration.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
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
#include "migration/migration_steps.h"
#include "migration/shared_tables.h"
#include "migration/statement_group.h"
#include "migration/statements.h"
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

// The columns of the record tables that name users or groups, and the values they take in Kelvra: the
// statement that brings a copied table in line (UpdateUserIDs), or the values its copy writes.
class IdTranslation {
 public:
  // Steps 1 to 3 of UpdateUserIDs over the given tables, whose columns columnsOf lists: the user and
  // group columns of each, and the pairs of the LUM users the rule does not give and of the groups,
  // written into the working table of the data database when there are any. Raises on failure, with
  // line at the step.
  static IdTranslation Plan(const ServerProjectPtr& project, const std::vector<std::string>& copiedTables,
                            const LumCounterparts* counterparts,
                            const std::function<std::vector<TableColumn>(const std::string&)>& columnsOf,
                            int& line) {
    IdTranslation t;
    // 1. The project's field definitions.
    line = 10;
    if (!project) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No project given");
    const List keys = project->Fields().Keys();
    const ado::ConnectionPtr data = project->DataStores().Item(kStoreProjectData)->GetConnection(1);
    DbTableTool tool;

    // 2. The columns of each copied table that name users or groups.
    std::unordered_set<std::string> seen;  // "table.column" of every column taken, in lower case
    // The columns of each copied table, read once (names compared without regard to case).
    std::unordered_map<std::string, std::unordered_set<std::string>> columnsByTable;
    auto hasColumn = [&](const std::string& table, const std::string& column) {
      if (Trim(column).empty()) return false;
      auto found = columnsByTable.find(FoldCase(table));
      if (found == columnsByTable.end()) {
        std::unordered_set<std::string> names;
        for (const TableColumn& c : columnsOf(table)) names.insert(FoldCase(c.name));
        found = columnsByTable.emplace(FoldCase(table), std::move(names)).first;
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
      auto entry = std::find_if(t.tables_.begin(), t.tables_.end(),
                                [&](const TableColumns& c) { return c.table == table; });
      if (entry == t.tables_.end()) entry = t.tables_.insert(t.tables_.end(), TableColumns{table, {}, {}});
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
    for (const TableColumns& c : t.tables_) anyGroupColumn = anyGroupColumn || !c.groups.empty();
    if (!anyGroupColumn) groupPairs.clear();
    t.userPairs_ = !userPairs.empty();
    t.groupPairs_ = !groupPairs.empty();
    if (t.userPairs_ || t.groupPairs_) {
      line = 60;
      tool.DropTable(data, std::string(kUserGroupPairsTable), true);
      data->Execute(statements::UserGroupPairsTable(std::string(kUserGroupPairsTable)), nullptr, kExecNoRows);
      ado::BackendConnection& backend = data->Backend();
      const std::vector<std::string> columns{"tKind", "nOldID", "nNewID"};
      StatementGroup group(data);
      for (const auto& [oldId, newId] : userPairs) {
        backend.InsertRow(std::string(kUserGroupPairsTable), columns,
                          {Variant(std::string("U")), Variant(oldId), Variant(newId)});
      }
      for (const auto& [oldId, newId] : groupPairs) {
        backend.InsertRow(std::string(kUserGroupPairsTable), columns,
                          {Variant(std::string("G")), Variant(oldId), Variant(newId)});
      }
      group.Commit();
    }
    return t;
  }

  // The tables with columns to bring in line, as the field definitions spell them.
  std::vector<std::string> Tables() const {
    std::vector<std::string> out;
    for (const TableColumns& c : tables_) {
      if (!c.users.empty() || (groupPairs_ && !c.groups.empty())) out.push_back(c.table);
    }
    return out;
  }

  // The statement that brings the copied table in line: every user and group column its value in Kelvra.
  std::string UpdateSql(const std::string& table) const {
    const TableColumns& c = Of(table);
    return statements::UserAndGroupIdsTranslated(c.table, c.users, c.groups,
                                                 std::string(kUserGroupPairsTable), userPairs_, groupPairs_);
  }

  // The copy of the LUM table into the working table (of the same columns, in their order) that writes
  // each user and group column with its value in Kelvra, every other column as it is. Empty when the
  // table has no column to bring in line.
  std::string CopySql(const std::string& workingTable, const std::string& lumDatabase,
                      const std::string& table, const std::vector<TableColumn>& columns) const {
    const auto found = std::find_if(tables_.begin(), tables_.end(),
                                    [&](const TableColumns& c) { return EqualsNoCase(c.table, table); });
    if (found == tables_.end()) return {};
    std::vector<std::string> names;
    names.reserve(columns.size());
    for (const TableColumn& column : columns) names.push_back(column.name);
    return statements::RecordRowsCopiedTranslated(workingTable, lumDatabase, table, names, found->users,
                                                  found->groups, std::string(kUserGroupPairsTable),
                                                  userPairs_, groupPairs_);
  }

 private:
  struct TableColumns {
    std::string table;
    std::vector<std::string> users;
    std::vector<std::string> groups;
  };

  const TableColumns& Of(const std::string& table) const {
    const auto found =
        std::find_if(tables_.begin(), tables_.end(), [&](const TableColumns& c) { return c.table == table; });
    if (found == tables_.end()) Raise(errnum::DbNoSuchTable, "basLUMToKelvra", "No user columns of " + table);
    return *found;
  }

  std::vector<TableColumns> tables_;
  bool userPairs_ = false;
  bool groupPairs_ = false;
};

struct TableCopy {
  Long rows = 0;
  bool setAside = false;  // Kelvra's table was set aside in this run
};

// The rows of the LUM table, for the progress of its copy; -1 when they cannot be counted (the copy
// itself then says what is wrong).
std::int64_t RowsToCopy(const ado::ConnectionPtr& lum, const std::string& table) {
  try {
    ado::RecordsetPtr rs = lum->Execute("SELECT COUNT(*) FROM " + Name(table), nullptr, ado::adCmdText);
    const std::int64_t n = rs->Eof() ? -1 : rs->GetFields().Item(0L).Value().ToLongLong();
    rs->Close();
    return n;
  } catch (...) {
    return -1;
  }
}

// The rows the server inserts are told to the run report in blocks of this many, so that the count
// costs next to nothing per row (the status line repaints a few times a second at most).
constexpr std::int64_t kProgressRows = 1024;

// While it lives, the connection's inserted rows are counted into the table's entry of the run report.
class InsertProgress {
 public:
  InsertProgress(const ado::ConnectionPtr& connection, run::TableCopy& entry)
      : connection_(connection), entry_(entry) {
    connection_->Backend().ObserveInsertedRows([this] {
      if (++pending_ == kProgressRows) {
        entry_.RowsCopied(pending_);
        told_ += pending_;
        pending_ = 0;
      }
    });
  }
  ~InsertProgress() { connection_->Backend().ObserveInsertedRows({}); }
  InsertProgress(const InsertProgress&) = delete;
  InsertProgress& operator=(const InsertProgress&) = delete;
  // The rows the entry was told of so far.
  std::int64_t Told() const { return told_; }

 private:
  ado::ConnectionPtr connection_;
  run::TableCopy& entry_;
  std::int64_t pending_ = 0;
  std::int64_t told_ = 0;
};

// One record table: the LUM rows copied by the server into the working table, then, in one
// transaction, the Kelvra table set aside (or an earlier run's copy dropped) and the copy renamed into
// its place with the indexes. Raises on failure; the Kelvra table is then as it was. While the server
// copies, the rows are counted into the table's entry (told: how many it was told of).
TableCopy CopyRecordTable(const std::string& table, const DataStorePtr& lumData,
                          const DataStorePtr& kelvraData, DbTableTool& tool, const IdTranslation* translation,
                          run::TableCopy& entry, std::int64_t& told) {
  const ado::ConnectionPtr lum = lumData->GetConnection(1);
  const ado::ConnectionPtr kelvra = kelvraData->GetConnection(1);
  const std::string work = table + std::string(kLumCopySuffix);
  const std::string orig = table + std::string(kKelvraOrigSuffix);

  const std::vector<TableColumn> columns = tool.Columns(lum, table);
  if (columns.empty()) {
    Raise(errnum::DbNoSuchTable, "basLUMToKelvra", "The LUM table " + table + " has no columns to copy");
  }
  const bool kelvraHasTable = tool.TableExists(kelvra, table);
  // A table an earlier run made (Kelvra had none) is that run's copy, as is one beside a set-aside
  // table: it is replaced, never set aside as Kelvra's own.
  const std::string copiedStep = "records " + table;
  const bool earlierCopy = kelvraHasTable && (tool.TableExists(kelvra, orig) || StepDone(kelvra, copiedStep));
  const std::vector<TableIndex> kelvraIndexes =
      kelvraHasTable ? tool.Indexes(kelvra, table) : std::vector<TableIndex>{};
  const std::vector<TableIndex> lumIndexes = tool.Indexes(lum, table);
  const CopyShape shape = ShapeOf(table, columns, kelvraIndexes, lumIndexes, kelvraHasTable);

  // A working table left by an interrupted run goes first.
  tool.DropTable(kelvra, work, true);
  kelvra->Execute(tableschema::CreateTableSql(work, columns, shape.key), nullptr, kExecNoRows);

  TableCopy result;
  try {
    // Both tables have the same columns in the same order, so the server copies the rows as they are
    // stored (SQLite's transfer of whole records between tables of one layout); the user and group
    // columns of a table that has some are written with their Kelvra values instead.
    const std::string translated =
        translation ? translation->CopySql(work, lumData->DatabaseName(), table, columns) : std::string();
    ado::Command command;
    command.SetCommandTimeout(kRecordCopyTimeout);
    command.SetActiveConnection(kelvra);
    command.SetCommandText(
        translated.empty() ? statements::RecordRowsCopied(work, lumData->DatabaseName(), table) : translated);
    {
      InsertProgress progress(kelvra, entry);
      try {
        command.Execute(&result.rows, kExecNoRows);
      } catch (...) {
        told = progress.Told();
        throw;
      }
      told = progress.Told();
    }

    kelvra->BeginTrans();
    try {
      if (kelvraHasTable) {
        if (!earlierCopy) {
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
          // What is here is an earlier run's copy.
          kelvra->Execute("DROP TABLE " + Name(table), nullptr, kExecNoRows);
        }
      }
      kelvra->Execute(RenameSql(work, table), nullptr, kExecNoRows);
      for (const TableIndex* index : shape.indexes) {
        kelvra->Execute(CreateIndexSql(*index, index->name, table), nullptr, kExecNoRows);
      }
      MarkStepDone(kelvra, copiedStep);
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

bool CopyRecordTables(const ServerProjectPtr& project, const DataStorePtr& lumData, DbTableTool& tool,
                      frmStatus& status, std::vector<std::string>* copiedTables,
                      const IdTranslation* translation);

}  // namespace

bool MigrateDatData_LUM(const ServerProjectPtr& project, const DataStorePtr& lumData, DbTableTool& tool,
                        frmStatus& status) {
  const std::shared_ptr<ServerSession> session = MigrationSessionOrReport(".MigrateDatData_LUM");
  if (!session) return false;
  return MigrateDatData_LUM(project, lumData, tool, status, *session);
}

bool MigrateDatData_LUM(const ServerProjectPtr& project, const DataStorePtr& lumData, DbTableTool& tool,
                        frmStatus& status, ServerSession& session, const LumCounterparts* counterparts) {
  try {
    if (!project) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No project given");
    const std::string& name = project->Name();

    // 1, 2. The users and groups of the records are written with their Kelvra IDs as the tables are
    // copied (the tables as UpdateUserIDs would leave them, without a second pass over their rows).
    status.SetStatusMsg("Migrating Project Data... (" + name + ")");
    std::optional<IdTranslation> translation;
    try {
      std::vector<std::string> lumTables;
      for (std::string_view table : kRecordTables) {
        if (tool.TableExists(lumData->GetConnection(1), std::string(table))) lumTables.emplace_back(table);
      }
      int line = 0;
      translation = IdTranslation::Plan(
          project, lumTables, counterparts,
          [&](const std::string& table) { return tool.Columns(lumData->GetConnection(1), table); }, line);
    } catch (...) {
      // Step 5 then brings the copies in line, and reports what failed here.
      translation.reset();
    }
    std::vector<std::string> copied;
    bool done =
        CopyRecordTables(project, lumData, tool, status, &copied, translation ? &*translation : nullptr);

    // 3. The next record number follows the copied records.
    UpdateTblNextDefect(project->DataStores().Item(kStoreProjectData), tool, "tblNextDefect", "tblDts");

    // 4, 5. Left to do only when the copies could not do it.
    status.SetStatusMsg("Migrating Project Data - updating user IDs... (" + name + ")");
    if (!translation) done = UpdateUserIDs(project, copied, counterparts) && done;

    // 6, 7. The check adds the columns of the project's fields to its record tables; while a table
    // is still Kelvra's own (its copy failed or was not reached), that would change Kelvra's table,
    // which the next run then sets aside with LUM's columns. It waits for a run that copied them all.
    if (!done) {
      ReportInfo(
          "The field integrity check of " + name + " is left to a run that copies all its record tables", 1);
      return false;
    }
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
  return CopyRecordTables(project, lumData, tool, status, copiedTables, nullptr);
}

namespace {

// ImportRecords; with a translation, every table is copied with the Kelvra IDs of its users and groups.
bool CopyRecordTables(const ServerProjectPtr& project, const DataStorePtr& lumData, DbTableTool& tool,
                      frmStatus& status, std::vector<std::string>* copiedTables,
                      const IdTranslation* translation) {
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
      // 1. Only the tables LUM has.
      if (!tool.TableExists(lumData->GetConnection(1), table)) continue;
      // 2. The status line names the table.
      status.SetStatusMsg("Migrating Project Data - " + table + "... (" + name + ")");
      // 3 to 5. The status line shows the rows as the server copies them ("n of m rows").
      const std::int64_t expected = RowsToCopy(lumData->GetConnection(1), table);
      run::TableCopy entry(kelvraData->DatabaseName(), table, expected);
      run::TableCounts& counts = run::Current().Table(kelvraData->DatabaseName(), table).counts;
      std::int64_t told = 0;
      TableCopy copy;
      try {
        copy = CopyRecordTable(table, lumData, kelvraData, tool, translation, entry, told);
      } catch (...) {
        // Nothing of a failed copy arrived: the rows counted while it ran are taken back.
        counts.read -= told;
        counts.copied -= told;
        throw;
      }
      // The server's count of the rows is the one that stands (the LUM table may have changed since
      // it was counted).
      if (expected < 0) {
        counts.toDo = (counts.toDo < 0 ? 0 : counts.toDo) + copy.rows;
      } else {
        counts.toDo += copy.rows - expected;
      }
      entry.RowsCopied(copy.rows - told);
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

}  // namespace

bool UpdateUserIDs(const ServerProjectPtr& project, const std::vector<std::string>& copiedTables,
                   const LumCounterparts* counterparts) {
  int line = 10;
  try {
    if (!project) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No project given");
    const ado::ConnectionPtr data = project->DataStores().Item(kStoreProjectData)->GetConnection(1);
    const IdTranslation translation = IdTranslation::Plan(
        project, copiedTables, counterparts,
        [&](const std::string& table) { return tableschema::ReadColumnsWithoutDefaults(*data, table); },
        line);
    // 4. One statement per table for all its columns: each value is read before any is written, so
    // none is translated twice.
    for (const std::string& table : translation.Tables()) {
      line = 70;
      data->Execute(translation.UpdateSql(table), nullptr, kExecNoRows);
    }
    line = 110;
    return true;
  } catch (...) {
    ReportCaught(fmt::format(".UpdateUserIDs, @Line#{}", line));
    return false;
  }
}

}  // namespace tw::basLUMToKelvra
