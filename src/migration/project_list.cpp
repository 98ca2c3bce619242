#include "migration/project_list.h"

#include <algorithm>
#include <vector>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/recordset_tools.h"
#include "components/server/server_session.h"
#include "components/server/sql_query_tool.h"
#include "core/error.h"
#include "core/text.h"
#include "data/record_copy.h"
#include "platform/adodb/recordset.h"
#include "support/run_report.h"

namespace tw::basLUMToKelvra {

namespace {
void RequireStore(const DataStorePtr& store) {
  if (!store) Raise(errnum::ObjectNotSet, "", "");
}
}  // namespace

ProjectListPtr GetLUMProjects(const DataStorePtr& lumLicenses, DbTableTool& /*tool*/) {
  try {
    RequireStore(lumLicenses);
    auto projects = std::make_shared<ProjectList>();
    projects->Load(lumLicenses->GetConnection(1), "");

    const List keys = projects->Keys();
    for (const Variant& key : keys) {
      const Long id = NumberTools::Instance().ToLong(key);
      const std::string name = projects->Item(id)->Name();
      if (!DBExistsInSQL(name + std::string(kLumProjectDataSuffix), lumLicenses->ServerName(),
                         lumLicenses->UserName(), lumLicenses->Password())) {
        run::Current().ProjectNotCreated(
            id, name, "not migratable: there is no database " + name + std::string(kLumProjectDataSuffix));
        projects->Remove(id);
      }
    }
    return projects;
  } catch (...) {
    ReportCaught(".GetLUMProjects");
    return nullptr;
  }
}

bool DBExistsInSQL(const std::string& databaseName, const std::string& serverName,
                   const std::string& userName, const std::string& password) {
  try {
    SqlQueryTool tool;
    if (!tool.Connect(userName, password, "Licenses_mdb", serverName)) return false;
    // The name is compared as a string literal, its single quotes doubled.
    const std::string sql = "SELECT COUNT(*) FROM sys.databases WHERE Name=" + QuoteLiteral(databaseName);
    const bool exists = NumberTools::Instance().ToLong(tool.ExecuteScalar(sql, "")) != 0;
    tool.Disconnect();
    return exists;
  } catch (...) {
    ReportCaught(".DBExistsInSQL");
    return false;
  }
}

namespace {

// The condition on the LUM rows that leaves out every row the Kelvra project holds already: a Kelvra
// row of the project with the same value (both Null counting as the same) in every other column both
// tables have. The Kelvra table is named by database, so the condition runs on the LUM connection.
std::string NotInKelvraYet(DbTableTool& tool, const DataStorePtr& kelvraLicenses,
                           const DataStorePtr& lumLicenses, Long kelvraProjectId) {
  const StringTools& strings = StringTools::Instance();
  const std::string table = "tblProjectAccess";
  const std::string lumTable = strings.QuoteName(table);
  const std::vector<TableColumn> kelvraColumns = tool.Columns(kelvraLicenses->GetConnection(1), table);
  std::string same;
  for (const TableColumn& column : tool.Columns(lumLicenses->GetConnection(1), table)) {
    if (EqualsNoCase(column.name, "nID")) continue;
    const bool shared = std::any_of(kelvraColumns.begin(), kelvraColumns.end(),
                                    [&](const TableColumn& k) { return EqualsNoCase(k.name, column.name); });
    if (!shared) continue;
    const std::string k = "[k]." + strings.QuoteName(column.name);
    const std::string l = lumTable + "." + strings.QuoteName(column.name);
    same += " AND (" + k + "=" + l + " OR (" + k + " IS NULL AND " + l + " IS NULL))";
  }
  return "NOT EXISTS (SELECT 1 FROM " + strings.QuoteName(kelvraLicenses->DatabaseName()) + ".dbo." +
         lumTable + " AS [k] WHERE [k].[nID]=" + std::to_string(kelvraProjectId) + same + ")";
}

}  // namespace

bool CopyProjectAccess(DbTableTool& tool, Long kelvraProjectId, Long lumProjectId, ServerSession& session,
                       const DataStorePtr& lumLicenses) {
  ado::RecordsetPtr target;
  try {
    const DataStorePtr kelvraLicenses = session.DataStores().Item(kStoreLicenses);
    target = ado::Recordset::Create();
    target->Open("SELECT * FROM " + StringTools::Instance().QuoteName("tblProjectAccess"),
                 kelvraLicenses->GetConnection(1), ado::adOpenStatic, ado::adLockOptimistic);
    // Rows the Kelvra project has already (an earlier run copied them) are not added again.
    const std::string notThereYet =
        lumLicenses ? NotInKelvraYet(tool, kelvraLicenses, lumLicenses, kelvraProjectId) : std::string();
    const bool copied =
        CopyTableContentsForIssue(lumProjectId, kelvraProjectId, true, true, "tblProjectAccess", notThereYet,
                                  target, lumLicenses, "nID");
    RecordsetTools::Instance().CloseRecordset(target);
    return copied;
  } catch (...) {
    ReportCaught(".CopyProjectAccess");
    RecordsetTools::Instance().CloseRecordsetQuietly(target);
    return false;
  }
}

}  // namespace tw::basLUMToKelvra
