// The definition tables of a project, read back from the XML files exported from its LUM definitions
// database (module basLUMToKelvra): the object import (ImportProjGlobalStyles) first, then 38 tables
// one after the other, each with its own rule for matching existing rows and numbering new ones, and
// the statements that bring the references in line with the migration's ID rules.
//
// Every reference a row holds names, in Kelvra, what its LUM row named: the notifications it added take
// the IDs of the mails their LUM mails became (created or found present, each reference replaced
// once); the users and groups of tblWho, of the user queries and their security are translated to
// their Kelvra counterparts in the project folder's files before they are imported; the rows of a
// table that belong to objects of another (security rows, a query's rows, a mailbox's rules, the
// conditions of a custom condition, the recipients of a notification ...) follow the objects the
// import created and stay out with an object it found present (that object keeps its own rows); the
// workflow templates Kelvra lacks arrive with their rules and the rules' rows under new IDs of their
// own, those Kelvra has stay out with everything under them. Kelvra's working hours are replaced (and
// kept as tblWorkingHours_KelvraOrig) only when the export holds tblWorkingHours. What each LUM object
// became is kept in tblIDPairs_LUMMigration. A project name that cannot be one folder name inside the
// template folder is refused.
//
// Failures are reported (event type 2, level 1) as ".ImportTablesAndFieldsFromXML, @Line#" + step; a
// failure ends the procedure at the failing step.
#pragma once

#include <string>
#include <string_view>

#include "components/server/data_store.h"
#include "components/server/server_project.h"
#include "migration/lum_counterparts.h"

namespace tw {
class DbTableTool;
}

namespace tw::basLUMToKelvra {

// What each LUM object of a project's definitions became: the working table of the project's Kelvra
// definitions database (tTable, nOldID, nNewID, tHow "created" or "matched"), made afresh by every
// import and kept.
inline constexpr std::string_view kIdPairsTable = "tblIDPairs_LUMMigration";

// strServerPath is the server's path (ServerSession::ServerPath); the template folder is below it.
// counterparts: the Kelvra users and groups of LUM's; without it users take the user-ID rule and groups
// stay as LUM numbers them. exportFolder: the folder the definitions were exported into; empty for the
// template's "Originals".
void ImportTablesAndFieldsFromXML(const ServerProjectPtr& project, const DataStorePtr& kelvraDefs,
                                  const DataStorePtr& kelvraData, Long lngFlag, DbTableTool& tool,
                                  const std::string& strServerPath,
                                  const LumCounterparts* counterparts = nullptr,
                                  const std::string& exportFolder = {});

}  // namespace tw::basLUMToKelvra
