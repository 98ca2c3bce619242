/*
 * Writes listed tables that exist in the database to XML files, one per table, as streams of rows.
 * ExportAll takes the table, filter and file name at the same index, gets the query from
 * ExportSql, opens it as a stream and passes it to CTwXMLManip for saving. A save that returns
 * false only lowers the final result, while a raised error ends the loop and leaves files saved
 * earlier in place.
 */
#include "data/table_export.h"

#include <fmt/format.h>

#include "components/helpers/error_reporter.h"
#include "components/helpers/file_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "core/text.h"
#include "data/xml_manip.h"

namespace tw {

namespace {
constexpr const char* kClass = "CTwOstDBExp";

const Variant& Entry(const Variant& list, std::size_t i, const char* what) {
  if (!list.IsList()) Raise(errnum::TypeMismatch, kClass, fmt::format("The {} are not a list", what));
  const List& items = list.AsList();
  if (i >= items.size()) {
    Raise(errnum::SubscriptOutOfRange, kClass,
          fmt::format("The list of {} is shorter than the list of tables", what));
  }
  return items[i];
}
}  // namespace

// The table name is quoted, but the filter goes in as written, so it must be valid SQL for the
// database behind the connection.
std::string CTwOstDBExp::ExportSql(std::string_view table, const std::string& where) {
  std::string sql = "SELECT * FROM " + StringTools::Instance().QuoteName(table);
  if (!where.empty()) sql += " WHERE " + where;
  return sql;
}

bool CTwOstDBExp::ExportAll(const DataStorePtr& dsDataStore, std::string_view strFolder,
                            const Variant& arrTables, const Variant& arrWhere, DbTableTool& objDTMgr,
                            const Variant& arrTargetFileNames) {
  int line = 0;
  // Declared outside the try so that the handler can close a stream left open by a failure midway.
  ado::RecordsetPtr rs;
  try {
    line = 1;
    CTwXMLManip manip;
    FileTools& files = FileTools::Instance();
    const StringTools& strings = StringTools::Instance();
    bool result = true;
    if (!files.FolderExists(strFolder, true) && !files.CreateFolder(strFolder, true)) {
      FileTools::RaiseLastFailure(kClass, fmt::format("The folder '{}' could not be created", strFolder));
    }
    if (!dsDataStore) Raise(errnum::ObjectRequired, kClass, "No data store given");

    line = 2;
    if (!arrTables.IsList()) Raise(errnum::TypeMismatch, kClass, "The tables are not a list");
    const std::size_t count = arrTables.AsList().size();
    for (std::size_t i = 0; i < count; ++i) {
      const std::string table = Trim(strings.ToString(arrTables.AsList()[i]));
      const ado::ConnectionPtr connection = dsDataStore->GetConnection(1);
      // Tested before the other two lists are read: with three tables and two where clauses, the
      // short list is an error only if the third table exists.
      if (!objDTMgr.TableExists(connection, table)) continue;
      const std::string where = strings.ToString(Entry(arrWhere, i, "where clauses"));
      const std::string sql = ExportSql(table, where);
      std::string name = strings.ToString(Entry(arrTargetFileNames, i, "target file names"));
      if (name.empty()) name = table;
      // The extension is added before the check, so the name tested is the one used in the path;
      // an empty entry for table "Users" gives "Users.xml".
      name += ".xml";
      // A table or file name is one name inside the folder, never a way out of it.
      if (!FileTools::IsPlainName(name)) {
        Raise(errnum::InvalidProcedureCall, kClass, fmt::format("'{}' is not a file name", name));
      }

      // The rows are read as a stream and written a block at a time: a table of any size is
      // exported in bounded memory, into the file a disconnected recordset of all its rows gives.
      rs = ado::Recordset::Create();
      rs->OpenStream(sql, connection);
      const std::string path = files.BuildPath(strFolder, name);
      if (!manip.SaveStreamToXML(rs, path, true, true, 1)) result = false;
      RecordsetTools::Instance().CloseRecordset(rs);
      rs.reset();
    }

    line = 3;
    return result;
  } catch (...) {
    ReportCaught(fmt::format("{}.ExportAll, @Line#{}", kClass, line));
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    return false;
  }
}

}  // namespace tw
