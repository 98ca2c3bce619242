// The definition tables of a project, read back from the XML files exported from its LUM definitions
// database (module basLUMToKelvra): the object import (ImportProjGlobalStyles) first, then 38 tables
// one after the other, each with its own rule for matching existing rows and numbering new ones, and
// the statements that bring the references in line with the migration's ID rules.
//
// Only what this import writes is brought in line: the notifications it added take the new IDs of
// their mail templates (each reference replaced once), the user IDs of the exported tblWho rows are
// raised in the project folder's file before it is imported (so a second run matches the first run's
// rows), and Kelvra's working hours are replaced (and kept as tblWorkingHours_KelvraOrig) only when the
// export holds tblWorkingHours. A project name that cannot be one folder name inside the template
// folder is refused.
//
// Failures are reported (event type 2, level 1) as ".ImportTablesAndFieldsFromXML, @Line#" + step; a
// failure ends the procedure at the failing step.
#pragma once

#include <string>

#include "components/server/data_store.h"
#include "components/server/server_project.h"

namespace tw {
class DbTableTool;
}

namespace tw::basLUMToKelvra {

// strServerPath is the server's path (ServerSession::ServerPath); the template folder is below it.
void ImportTablesAndFieldsFromXML(const ServerProjectPtr& project, const DataStorePtr& kelvraDefs,
                                  const DataStorePtr& kelvraData, Long lngFlag, DbTableTool& tool,
                                  const std::string& strServerPath);

}  // namespace tw::basLUMToKelvra
