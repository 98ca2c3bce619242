// The LUM projects that can be migrated, the existence test for databases on the database server, and
// the copy of one project's access rights.
//
// A LUM project can be migrated only when its data database (the project's name followed by
// "01_Dat_lum") exists on the database server.
#pragma once

#include <cstddef>
#include <string>

#include "components/server/data_store.h"
#include "components/server/server_project.h"
#include "core/variant.h"
#include "migration/lum_counterparts.h"

namespace tw {
class DbTableTool;
class ServerSession;
}  // namespace tw

namespace tw::basLUMToKelvra {

// Suffix of a LUM project's data database name.
inline constexpr std::string_view kLumProjectDataSuffix = "01_Dat_lum";

// The projects of the LUM licenses database whose data database exists on its server; nullptr after a
// failure. The table tool is not used.
ProjectListPtr GetLUMProjects(const DataStorePtr& lumLicenses, DbTableTool& tool);

// True when a database of that name exists on the server; false when it does not, when no connection
// can be made, or after a failure.
bool DBExistsInSQL(const std::string& databaseName, const std::string& serverName,
                   const std::string& userName, const std::string& password);

// Appends the LUM project's rows of tblProjectAccess (from the LUM licenses store) to the Kelvra
// licenses database's tblProjectAccess, with nID set to the Kelvra project's ID and the user and the
// group each row names translated to their Kelvra counterparts (LumCounterparts: users by the users
// migration's ID rule and login, groups by name). A row whose user or group has no Kelvra counterpart is
// not copied (reported per project with the IDs it names, as a failure). A row the Kelvra project holds
// already (the same values, once translated, in every other column both tables have; Null matching
// Null) is not added again, so a second run doubles nothing. True when every row was copied or found.
// counterparts: read from the session's users databases when not given.
bool CopyProjectAccess(DbTableTool& tool, Long kelvraProjectId, Long lumProjectId, ServerSession& session,
                       const DataStorePtr& lumLicenses, const LumCounterparts* counterparts = nullptr);

// The turns over the LUM projects (the licenses and the projects steps) share these.
//
// A stop before the turn of keys[turn]: the run is recorded as interrupted, with what was not done so
// far and the work named (e.g. "the definitions and records of ") followed by the names of the projects
// from that turn on.
void InterruptedBeforeTurn(const ProjectList& lumProjects, const List& keys, std::size_t turn,
                           const std::string& work);
// Closes the project a turn opened: the list's project of the session's current project's ID.
void CloseCurrentProject(ServerSession& session, Long& state);
// The same after a turn's failure: a failure to close is reported as the source, not raised.
void CloseCurrentProjectQuietly(ServerSession& session, Long& state, const std::string& source);

}  // namespace tw::basLUMToKelvra
