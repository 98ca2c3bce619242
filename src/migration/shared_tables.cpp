#include "migration/shared_tables.h"

#include <fmt/format.h>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "core/text.h"
#include "data/record_copy.h"
#include "platform/adodb/recordset.h"
#include "support/string_manipulation.h"

namespace tw::basLUMToKelvra {

namespace {

const StringTools& Strings() {
  return StringTools::Instance();
}

// Names go into SQL between square brackets with every ']' doubled, so that no name can end the
// bracket early and change what a statement does.
std::string Name(const std::string& name) {
  return Strings().QuoteName(name);
}

// The where clause as it is appended to a statement: trimmed, with "WHERE " in front unless it already
// starts with that word (in any case); empty when there is no clause.
std::string WhereClause(const std::string& where) {
  const std::string trimmed = Trim(where);
  if (trimmed.empty()) return {};
  return basCTwStringManipulation::TwStrMan_EnsurePrefix(trimmed, "WHERE ");
}

std::string WithWhere(std::string sql, const std::string& where) {
  const std::string clause = WhereClause(where);
  if (!clause.empty()) sql += " " + clause;
  return sql;
}

void RequireStore(const DataStorePtr& store) {
  if (!store) Raise(errnum::ObjectNotSet, "", "");
}

}  // namespace

bool UpdateTblNextDefect(const DataStorePtr& store, DbTableTool& tool, const std::string& nextIdTable,
                         const std::string& table) {
  ado::RecordsetPtr rs;
  try {
    RequireStore(store);
    const ado::ConnectionPtr connection = store->GetConnection(1);
    if (!tool.TableExists(connection, nextIdTable)) return false;

    store->DeleteRecords(nextIdTable, "", 0);

    rs = ado::Recordset::Create();
    rs->Open("SELECT [nID] FROM " + Name(nextIdTable), connection, ado::adOpenStatic, ado::adLockOptimistic);

    const Long next =
        NumberTools::Instance().ToLong(RecordsetTools::Instance().GetMaxValue(connection, table, "nID", "")) +
        1;
    if (rs->Eof()) {
      rs->AddNew();
      rs->GetFields().Item("nID").SetValue(next);
      rs->Update();
    }
    RecordsetTools::Instance().CloseRecordset(rs);
    return true;
  } catch (...) {
    ReportCaught(".UpdateTblNextDefect");
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    return false;
  }
}

bool CopyTableSameDB(const std::string& sourceTable, const std::string& targetTable,
                     const DataStorePtr& store, const std::string& where) {
  try {
    RequireStore(store);
    const std::string sql =
        WithWhere("SELECT * INTO " + Name(targetTable) + " FROM " + Name(sourceTable), where);
    store->GetConnection(1)->Execute(sql, nullptr, ado::adCmdText);
    return true;
  } catch (...) {
    ReportCaught(".CopyTableSameDB");
    return false;
  }
}

bool CopyTableRecords(const std::string& sourceTable, const DataStorePtr& sourceStore,
                      const std::string& targetTable, const DataStorePtr& targetStore,
                      const std::string& where) {
  ado::RecordsetPtr source;
  ado::RecordsetPtr target;
  try {
    RequireStore(sourceStore);
    RequireStore(targetStore);
    source = sourceStore->GetConnection(1)->Execute(WithWhere("SELECT * FROM " + Name(sourceTable), where),
                                                    nullptr, ado::adCmdText);

    target = ado::Recordset::Create();
    target->Open("SELECT * FROM " + Name(targetTable), targetStore->GetConnection(1), ado::adOpenStatic,
                 ado::adLockOptimistic);

    while (!source->Eof()) {
      RSRec_CopyRecord(source, target, true, true, 1, false);
      source->MoveNext();
    }

    RecordsetTools::Instance().CloseRecordset(source);
    RecordsetTools::Instance().CloseRecordset(target);
    return true;
  } catch (...) {
    ReportCaught(".CopyTableRecords");
    RecordsetTools::Instance().CloseRecordsetQuietly(source);
    RecordsetTools::Instance().CloseRecordsetQuietly(target);
    return false;
  }
}

void RenameTable(const ado::ConnectionPtr& connection, DbTableTool& tool, const std::string& oldName,
                 const std::string& newName) {
  int line = 0;
  try {
    line = 10;
    if (!tool.TableExists(connection, oldName)) return;
    line = 50;
    if (tool.TableExists(connection, newName)) return;
    line = 70;
    // Both names travel as string literals: the current name bracketed (sp_rename reads it as an object
    // name), the new name as it is (sp_rename takes it literally).
    const std::string sql = "sp_rename " + QuoteLiteral(Name(oldName)) + "," + QuoteLiteral(newName);
    if (!connection) Raise(errnum::ObjectNotSet, "", "");
    connection->Execute(sql, nullptr, -1);
  } catch (...) {
    ReportCaught(fmt::format(".RenameTable {} to {}, @ Line #{}", oldName, newName, line));
  }
}

Long GetFirstTabID(const DataStorePtr& store) {
  ado::RecordsetPtr rs;
  try {
    RequireStore(store);
    rs = store->GetConnection(1)->Execute("SELECT TOP(1) nID FROM " + Name("tblTabs") + " ORDER BY nID",
                                          nullptr, ado::adCmdText);
    Long result = 0;
    if (!rs->Eof()) result = NumberTools::Instance().ToLong(rs->GetFields().Item("nID").Value());
    RecordsetTools::Instance().CloseRecordset(rs);
    return result;
  } catch (...) {
    ReportCaught(".GetFirstTabID");
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    return 0;
  }
}

}  // namespace tw::basLUMToKelvra
