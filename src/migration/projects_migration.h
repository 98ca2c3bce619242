// The "Projects" choice (module basLUMToKelvra): the licenses step, then for every LUM project that has
// a Kelvra project of its name and both LUM databases, its definitions and its records.
//
// Failures are reported (event type 2, level 1) as ".MigrateProjects"; a failure inside one project's
// turn ends only that turn (reported with the project's name), and the next project is handled.
#pragma once

#include "components/helpers/operator_notice.h"

namespace tw {
class DbTableTool;
class ServerSession;
}  // namespace tw

namespace tw::basLUMToKelvra {

// Against the process's session (SetMigrationSession).
void MigrateProjects(DbTableTool& tool, frmStatus& status);
void MigrateProjects(DbTableTool& tool, frmStatus& status, ServerSession& session);

}  // namespace tw::basLUMToKelvra
