// The definitions step of the projects migration (module basLUMToKelvra): a few LUM definition tables
// are prepared (in copies in the migration's working database: the LUM database is only read), the
// definition tables are exported as XML files into a folder of the turn beside the template's
// "Originals" (which is never moved: the template's files stay where they are), imported into the
// Kelvra project with new IDs from there, and the export is kept as the turn's
// "Backup_from_LUMMigration<stamp>" folder; then the custom choice lists are copied. The export and the
// project's template copy are folders only their owner can enter (the definitions hold passwords); a
// symbolic link where the template folder or the project's copy is expected is refused.
//
// Failures are reported (event type 2, level 1) as ".RecoverDefTables_LUM", ".GetDefTablesToImport",
// ".UpdateTblTabs" and ".UpdateImpRuleIDs".
#pragma once

#include <string>

#include "components/helpers/operator_notice.h"
#include "components/server/data_store.h"
#include "components/server/server_project.h"
#include "core/variant.h"
#include "migration/lum_counterparts.h"

namespace tw {
class DbTableTool;
}

namespace tw::basLUMToKelvra {

// The definitions of a project land whole or not at all: the import and the choice lists run in one
// transaction of the Kelvra definitions database, committed with the record that the project's
// definitions are migrated (tblMigrationSteps_LUMMigration) only when no failure was reported; after a
// failure nothing of them is kept, and a later run does them again. A project whose definitions an
// earlier run migrated is not exported or imported again. The result is true when the definitions are
// migrated (now or before). counterparts: see ImportTablesAndFieldsFromXML.
bool RecoverDefTables_LUM(const std::string& strServerPath, const ServerProjectPtr& project,
                          const DataStorePtr& lumDefs, const DataStorePtr& kelvraDefs, DbTableTool& tool,
                          frmStatus& status, const LumCounterparts* counterparts = nullptr);
// The tables to export (the 52 of old and the 8 more the import reads), their row filters and their
// file names (empty = the table's name).
bool GetDefTablesToImport(Variant& varTables, Variant& varWhere, Variant& varNames);
// Every tab without a sub-form name takes its tab name as sub-form name.
void UpdateTblTabs(const DataStorePtr& store);
// The import-rule working tables "<table>_LUMMigration", their IDs raised by 10000, in the store itself.
bool UpdateImpRuleIDs(const DataStorePtr& store, DbTableTool& tool);
// The same with the working tables made in the work store (the migration's working database) from
// the store's tables: the store is only read.
bool UpdateImpRuleIDs(const DataStorePtr& store, DbTableTool& tool, const DataStorePtr& work);

}  // namespace tw::basLUMToKelvra
