// The users migration of module basLUMToKelvra: the users, groups, group memberships, user attachments
// and user revision history of the LUM users database are added to the Kelvra users database, and every
// migrated user keeps its LUM identifier in the field "Previous ID" of the Users&Contacts project.
//
//   MigrateUsersDB          the menu's entry: opens the LUM users database (the Kelvra users database's
//                           name followed by "_lum", same server and credentials) and the Users&Contacts
//                           project, runs RecoverUserTables_LUM and closes both again.
//   RecoverUserTables_LUM   the table steps. Each LUM table is first copied into a working table named
//                           after it followed by "_LUMMigration" in the Kelvra users database (kept after
//                           the run); identifiers are shifted there by 10000 (users 1 to 17, the built-in
//                           rows both products share, keep theirs) and the chosen rows are then appended
//                           to the Kelvra table.
//   GetOldAndNewGroupIDs    pairs LUM group IDs with the IDs of the Kelvra groups of the same name (names
//                           compared as the database server compares them: without regard to case,
//                           trailing spaces not significant).
//
// Failures are reported (event type 2, level 1) as ".MigrateUsersDB", ".RecoverUserTables_LUM",
// ".RecoverUserTables_LUM (Integrity)" and ".GetOldAndNewGroupIDs"; none of them shows a notice.
// Passwords, password hashes and other secrets travel unchanged and never appear in a report.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "components/helpers/operator_notice.h"
#include "components/server/data_store.h"
#include "components/server/server_project.h"
#include "core/variant.h"

namespace tw {
class DbTableTool;
class ServerSession;
}  // namespace tw

namespace tw::basLUMToKelvra {

// The name of the Kelvra project whose field definitions describe tblUser.
inline constexpr std::string_view kUsersContactsProject = "Users&Contacts";
// The working table of the group ID pairs the memberships are translated through (nOldID, nNewID): the
// users migration writes every LUM group that has its Kelvra group, the same ID included.
inline constexpr std::string_view kGroupIdPairsTable = "tblGroupIDPairs_LUMMigration";

// The menu's entry: runs the users migration against the process's server session (see
// SetMigrationSession). Without a session the failure is reported as ".MigrateUsersDB".
void MigrateUsersDB(DbTableTool& tool, frmStatus& status);
// The same against the given session (the entry above passes the process's one).
void MigrateUsersDB(DbTableTool& tool, frmStatus& status, ServerSession& session);

// The session the menu's entries of this module work with: the shell sets its gSession here after the
// logon (nullptr clears it). The module keeps only a weak reference: the session lives as long as its
// owner keeps it. Both may be called from any thread (the reference is kept under a lock).
void SetMigrationSession(std::shared_ptr<ServerSession> session);
std::shared_ptr<ServerSession> MigrationSession();
// The session for a menu's entry: without one, "There is no server session to migrate into" is
// reported as the entry's source (".MigrateUsersDB") and nullptr returned.
std::shared_ptr<ServerSession> MigrationSessionOrReport(const std::string& source);

// The table steps of the users migration (see the header comment). The result is always false and is
// read by nobody; failures are reported. A failure of the field integrity check alone is reported as
// ".RecoverUserTables_LUM (Integrity)" and the steps go on; any other failure ends the steps, what was
// written before stays, and the steps not done are named (in the log and the run report). A stop
// request ends the steps the same way, as an interruption. Besides: the groups are copied in one
// transaction (a run killed half-way leaves all or none of them); memberships of a group that has no
// Kelvra group afterwards (neither copied nor paired) are not copied and are reported per group; each
// migrated user whose login equals a Kelvra user's login without regard to case is warned about.
bool RecoverUserTables_LUM(const DataStorePtr& lumStore, const DataStorePtr& usersStore,
                           const ServerProjectPtr& project, DbTableTool& tool, ServerSession& session,
                           frmStatus& status);

// Appends to the two parallel lists (a Variant that holds no list becomes one) a pair for every LUM group
// whose name (compared without regard to case) is the name of a Kelvra group with a different ID: the LUM
// ID to oldIds, the Kelvra ID to newIds, both as Long. Each LUM group is paired at most once: with the
// Kelvra group it was copied as (the same ID, or its ID + 10000) when there is one, otherwise with the
// first Kelvra group of its name in the order the Kelvra groups are read. True when every group was
// read; false after a failure (reported), with the pairs collected so far.
bool GetOldAndNewGroupIDs(Variant& oldIds, Variant& newIds, const DataStorePtr& usersStore,
                          const DataStorePtr& lumStore);

// Sets nGroupID of the membership table from each old ID to the new ID of the same position, so that
// every row is changed at most once whatever the order of the pairs (5->7 and 7->9 turn a 5 into 7, not
// 9; of two pairs with the same old ID the first counts). The pairs are written to the working table
// kGroupIdPairsTable (made afresh, kept after the run like the other working tables) and one UPDATE
// translates every row through it. Raises TwError when a statement fails or the lists differ in length.
void TranslateGroupIDs(const DataStorePtr& usersStore, DbTableTool& tool, const std::string& membershipTable,
                       const Variant& oldIds, const Variant& newIds);

}  // namespace tw::basLUMToKelvra
