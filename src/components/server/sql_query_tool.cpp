/*
 * Runs single statements over one ADO connection, which Connect gets from DatabaseServers,
 * ExecuteScalar needs open, and Disconnect closes and drops.
 */
#include "components/server/sql_query_tool.h"

#include "components/server/database_servers.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "platform/adodb/recordset.h"

namespace tw {

bool SqlQueryTool::Connect(const std::string&, const std::string&, const std::string& databaseName,
                           const std::string& serverName) {
  // The old connection goes first, so a failed lookup leaves the tool unconnected instead of on
  // the earlier database.
  Disconnect();
  connection_ = DatabaseServers::Instance().ConnectExisting(serverName, databaseName);
  return connection_ != nullptr;
}

Variant SqlQueryTool::ExecuteScalar(const std::string& sql, const std::string&) {
  if (!connection_ || connection_->State() != ado::adStateOpen) {
    Raise(errnum::AdoObjectClosed, "SqlQueryTool.ExecuteScalar", "The query tool is not connected");
  }
  auto rs = connection_->Execute(sql, nullptr, ado::adCmdText);
  Variant value;
  // A statement without a result set, such as an UPDATE, gives a closed recordset, so the state is
  // tested before Eof and the fields.
  if (rs->State() == ado::adStateOpen && !rs->Eof() && rs->GetFields().Count() > 0) {
    value = rs->GetFields().Item(0).Value();
  }
  RecordsetTools::Instance().CloseRecordset(rs);
  return value;
}

void SqlQueryTool::Disconnect() {
  if (connection_ && connection_->State() == ado::adStateOpen) connection_->Close();
  connection_.reset();
}

}  // namespace tw
