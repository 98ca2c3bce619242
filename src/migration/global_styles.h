// Two steps of a project's definition migration (module basLUMToKelvra):
//
//   ImportProjGlobalStyles  makes the per-project folder "Proj_<name>" of the template folder afresh
//                           from "Originals" and runs the object import manager over it.
//   CopyCustomChoiceLists   brings over the project's editable choice lists (tables registered by name
//                           in tblDtsFieldValueTables); a Kelvra list of the same name, editable or
//                           not, keeps its registration and its table is set aside as
//                           "<name>_KelvraOrig" before the LUM list's table takes its name. A new list
//                           is registered only once its table has been copied.
//
// The per-project folder must be one folder name inside the template folder: a project name that
// would lead out of it (a separator, a relative step) is refused with a report.
//
// Failures are reported (event type 2, level 1) as ".ImportProjGlobalStyles, @ Line #" + step and
// ".CopyCustomChoiceLists".
#pragma once

#include <string>

#include "components/server/data_store.h"
#include "components/server/server_project.h"
#include "import/object_import_mgr.h"

namespace tw {
class DbTableTool;
}

namespace tw::basLUMToKelvra {

// The object import of the project into the definitions store; the manager's answer.
// pairsObserver, when given, is told the pairs of each object type (CTwObjectImportMgr::SetPairsObserver).
// sourceFolder: the folder of exported files the project's folder is copied from; empty for the
// template's "Originals".
bool ImportProjGlobalStyles(const DataStorePtr& kelvraDefs, const ServerProjectPtr& project, Long lngFlag,
                            const std::string& strServerPath,
                            const CTwObjectImportMgr::PairsObserver& pairsObserver = nullptr,
                            const std::string& sourceFolder = {});
// The choice lists step; true when every list was handled.
bool CopyCustomChoiceLists(const DataStorePtr& lumDefs, const DataStorePtr& kelvraDefs, DbTableTool& tool);

}  // namespace tw::basLUMToKelvra
