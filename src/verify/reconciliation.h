// The reconciliation: reads the databases of an installation, LUM and Kelvra side by side, and says
// table by table whether the migrated result means what LUM meant. It uses no pairing of the
// migrations (they may be wrong); every pairing comes from the data: users by login, groups by name,
// projects by name, definition objects by the import's uniqueness fields, record rows by key, views by
// project and name. Kelvra's own rows are told from migrated ones by the baseline (baseline.h).
//
//   users     Users_mdb: users, groups, memberships, attachments, revision history
//   projects  Licenses_mdb (settings, projects, access rights), every migrated project's definitions
//             and records, the users' authentication, and Kelvra's own rows of every other project
//   webviews  OstrelWeb_mdb: the views and their rows
//
// The result goes into the report's Verification (one VerifiedTable per table), the ID maps (one CSV
// file per kind of object: project, LUM ID, Kelvra ID, name, how it was paired) beside the report.
// Each table that cannot be compared is reported (".Reconcile (<database>.<table>)") and counts as
// not verified; the others are still compared.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "components/server/server_session.h"
#include "support/run_report.h"

namespace tw::verify {

enum class Scope { Users, Projects, WebViews };
// "users", "projects", "webviews".
const char* ScopeName(Scope scope);

// Takes the baseline into the folder unless one is there or the installation shows that a migration
// has written into it already (then it says so in the log and takes none). Failures are reported as
// ".TakeBaseline". Returns the baseline's path when one is there afterwards.
std::filesystem::path EnsureBaseline(ServerSession& session, const std::filesystem::path& reportFolder);

// Runs the reconciliation of the scopes into the report's Verification and writes the ID maps beside
// the report. The baseline is read from the report folder.
void Reconcile(ServerSession& session, const std::vector<Scope>& scopes,
               const std::filesystem::path& reportFolder, run::RunReport& report);

}  // namespace tw::verify
