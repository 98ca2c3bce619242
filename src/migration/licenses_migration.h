// The licenses step of the projects migration (module basLUMToKelvra): the LUM server settings are
// copied over the Kelvra ones, every migratable LUM project gets a Kelvra project of its name (created
// from the Kelvra project it was based on, unless one of that name exists already) and the LUM
// project's access rights are copied to that Kelvra project.
//
//   MigrateLicensesDB   opens the LUM licenses database (the Kelvra licenses database's name followed
//                       by "_lum", same server and credentials), runs UpdateTblSettings, then handles
//                       the LUM projects of GetLUMProjects one turn each, and closes the LUM database.
//   UpdateTblSettings   copies each LUM setting's value onto the Kelvra setting of the same nID.
//
// Project names are compared without regard to case throughout, as the database server compares them:
// a LUM project whose name differs from a Kelvra project's only in letter case belongs to that Kelvra
// project (it receives the access rights and, later, the definitions and records).
//
// Failures: a failure before the project turns is reported as ".MigrateLicensesDB" and the result is
// false. A failure inside a turn ends only that turn: it is reported as ".MigrateLicensesDB (" + the
// project's name + ")", the project opened in the turn is closed and the next project is handled; the
// run's failure count holds it, the closing summary line counts it and the run report lists what it
// left undone. UpdateTblSettings reports ".UpdateTblSettings" and counts the settings in the run report.
// A stop request (run::RequestStop) ends the step after the current turn; the result is then false, so
// the projects migration goes no further, and the run report names the projects not handled.
#pragma once

#include "components/helpers/operator_notice.h"
#include "components/server/data_store.h"

namespace tw {
class DbTableTool;
class ServerSession;
}  // namespace tw

namespace tw::basLUMToKelvra {

// The projects migration's first step, against the process's session (SetMigrationSession). True when
// the project turns ran to their end (also when some projects were not created or a turn failed); the
// result of UpdateTblSettings when there is no LUM project list; false when the LUM licenses database
// cannot be opened, after a failure before the project turns, or after a stop request.
bool MigrateLicensesDB(DbTableTool& tool, frmStatus& status);
// The same against the given session.
bool MigrateLicensesDB(DbTableTool& tool, frmStatus& status, ServerSession& session);

// Sets the tValue of every Kelvra setting to the LUM setting's value of the same nID when the two
// texts differ (compared with regard to case). LUM settings that Kelvra lacks are not added; Kelvra
// settings that LUM lacks stay. True when all settings were compared; false after a failure.
bool UpdateTblSettings(const DataStorePtr& lumLicenses, const DataStorePtr& kelvraLicenses);

}  // namespace tw::basLUMToKelvra
