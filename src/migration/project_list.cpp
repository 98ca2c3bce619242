#include "migration/project_list.h"

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/recordset_tools.h"
#include "components/server/server_session.h"
#include "components/server/sql_query_tool.h"
#include "core/error.h"
#include "data/record_copy.h"
#include "platform/adodb/recordset.h"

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

bool CopyProjectAccess(DbTableTool& /*tool*/, Long kelvraProjectId, Long lumProjectId, ServerSession& session,
                       const DataStorePtr& lumLicenses) {
  ado::RecordsetPtr target;
  try {
    target = ado::Recordset::Create();
    target->Open("SELECT * FROM " + StringTools::Instance().QuoteName("tblProjectAccess"),
                 session.DataStores().Item(kStoreLicenses)->GetConnection(1), ado::adOpenStatic,
                 ado::adLockOptimistic);
    const bool copied = CopyTableContentsForIssue(lumProjectId, kelvraProjectId, true, true,
                                                  "tblProjectAccess", "", target, lumLicenses, "nID");
    RecordsetTools::Instance().CloseRecordset(target);
    return copied;
  } catch (...) {
    ReportCaught(".CopyProjectAccess");
    RecordsetTools::Instance().CloseRecordsetQuietly(target);
    return false;
  }
}

}  // namespace tw::basLUMToKelvra
