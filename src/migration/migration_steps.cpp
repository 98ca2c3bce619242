#include "migration/migration_steps.h"

#include <string>

#include "components/server/db_table_tool.h"
#include "platform/adodb/recordset.h"

namespace tw::basLUMToKelvra {

namespace {
constexpr Long kExecNoRows = ado::adCmdText | ado::adExecuteNoRecords;

std::string Table() {
  return BracketName(kStepsTable);
}
}  // namespace

std::string ProjectsNeedUsersWhy() {
  return "the users migration has not run on this installation yet: run it first (--run users, or the menu's "
         "Users); the projects name users and groups that are found in Kelvra through what it made";
}

bool StepDone(const ado::ConnectionPtr& connection, std::string_view step) {
  if (!DbTableTool().TableExists(connection, std::string(kStepsTable))) return false;
  ado::RecordsetPtr rs = connection->Execute(
      "SELECT COUNT(*) FROM " + Table() + " WHERE [tStep]=" + QuoteLiteral(step), nullptr, ado::adCmdText);
  const bool done = !rs->Eof() && rs->GetFields().Item(0L).Value().ToLong() > 0;
  rs->Close();
  return done;
}

void MarkStepDone(const ado::ConnectionPtr& connection, std::string_view step) {
  if (!DbTableTool().TableExists(connection, std::string(kStepsTable))) {
    connection->Execute(
        "CREATE TABLE " + Table() + " ([tStep] NVARCHAR(100) NOT NULL PRIMARY KEY, [dtDone] DATETIME)",
        nullptr, kExecNoRows);
  }
  connection->Execute("DELETE FROM " + Table() + " WHERE [tStep]=" + QuoteLiteral(step), nullptr,
                      kExecNoRows);
  connection->Execute(
      "INSERT INTO " + Table() + " ([tStep],[dtDone]) VALUES (" + QuoteLiteral(step) + ", GETDATE())",
      nullptr, kExecNoRows);
}

}  // namespace tw::basLUMToKelvra
