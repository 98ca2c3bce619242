/*
 * Small helpers without state of their own, reached through one shared instance, that close
 * recordsets, test them for records and read a column's maximum.
 */
#include "components/server/recordset_tools.h"

#include "components/server/db_table_tool.h"

namespace tw {

RecordsetTools& RecordsetTools::Instance() {
  static RecordsetTools instance;
  return instance;
}

void RecordsetTools::CloseRecordset(const ado::RecordsetPtr& recordset) {
  if (recordset && recordset->State() == ado::adStateOpen) recordset->Close();
}

void RecordsetTools::CloseRecordsetQuietly(const ado::RecordsetPtr& recordset) noexcept {
  try {
    CloseRecordset(recordset);
  } catch (...) {
  }
}

Variant RecordsetTools::GetMaxValue(const ado::ConnectionPtr& connection, const std::string& table,
                                    const std::string& field, const std::string& where) {
  // Field and table names are bracketed, but the condition is appended as it stands, so the caller
  // must quote its literals.
  std::string sql = "SELECT MAX(" + BracketName(field) + ") FROM " + BracketName(table);
  if (!where.empty()) sql += " WHERE " + where;
  auto rs = connection->Execute(sql, nullptr, ado::adCmdText);
  Variant value;
  if (rs->State() == ado::adStateOpen && !rs->Eof()) value = rs->GetFields().Item(0).Value();
  CloseRecordset(rs);
  // MAX over no rows still yields one row, which holds Null; it becomes 0 here.
  if (value.IsNull() || value.IsEmpty()) return Variant(0);
  return value;
}

bool RecordsetTools::HasRecords(const ado::RecordsetPtr& recordset) {
  if (!recordset || recordset->State() != ado::adStateOpen) return false;
  return recordset->RecordCount() > 0;
}

}  // namespace tw
