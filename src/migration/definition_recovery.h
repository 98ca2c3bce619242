// The definitions step of the projects migration (module basLUMToKelvra): a few LUM definition tables
// are prepared, the definition tables are exported as XML files into the template's "Originals"
// folder (the template's own files set aside meanwhile), imported into the Kelvra project with new
// IDs, and the template folder is put back as it was; then the custom choice lists are copied.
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
// The import-rule working tables "<table>_LUMMigration", their IDs raised by 10000.
bool UpdateImpRuleIDs(const DataStorePtr& store, DbTableTool& tool);

}  // namespace tw::basLUMToKelvra
