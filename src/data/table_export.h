// CTwOstDBExp: exports whole tables, or filtered parts of them, from a database into XML recordset
// files (CTwXMLManip), one file per table. An export description is three lists indexed alike:
// table names, where clauses (SQL text without the word WHERE, empty for all rows; the caller's
// own filter text) and target file names (without ".xml"; empty for the table's name).
//
// Reports (ErrorReporter): failures with the error object, event type 2 and level 1, source
// "CTwOstDBExp.ExportAll, @Line#" and the step; a failed save is reported by CTwXMLManip.
#pragma once

#include <string>
#include <string_view>

#include "components/server/data_store.h"
#include "components/server/db_table_tool.h"
#include "core/variant.h"

namespace tw {

class CTwOstDBExp {
 public:
  // True when the folder exists (it is created when missing) and every table of the list that
  // exists in the database was saved; a table the database lacks is skipped without a report. An
  // existing file is backed up and replaced. A failed save leaves that file as it was and the
  // export goes on with the next table (the result is then false); any other failure ends it.
  bool ExportAll(const DataStorePtr& dsDataStore, std::string_view strFolder, const Variant& arrTables,
                 const Variant& arrWhere, DbTableTool& objDTMgr, const Variant& arrTargetFileNames);

  // The rows of one table the export reads: all of them, or those of the where clause.
  static std::string ExportSql(std::string_view table, const std::string& where);
};

}  // namespace tw
