// The data step of the projects migration (module basLUMToKelvra): the record tables of a project's LUM
// data database replace those of the Kelvra project's data database, with their record numbers; then
// the next-record-number table is reset, the columns that hold user IDs are shifted by the user-ID rule
// and the server's field integrity check runs over the project.
//
//   MigrateDatData_LUM   the four steps, with their status texts.
//   ImportRecords        the record tables, in a fixed order. Each LUM table is copied by the database
//                        server (no row passes through the tool) into a working table named after it
//                        followed by "_LUMMigration", made with the LUM table's columns and the Kelvra
//                        table's primary key and indexes; only when that copy is complete is the Kelvra
//                        table set aside as "<table>_KelvraOrig" (an earlier run's is kept: it holds
//                        Kelvra's own rows) or, when that exists already, dropped, and the copy renamed
//                        into its place, all in one transaction. A copy that fails leaves the Kelvra
//                        table and its rows as they were.
//   UpdateUserIDs        brings the user and group IDs of the tables copied in this run in line with
//                        Kelvra: the columns the project's field definitions mark as user or group IDs,
//                        and tblRevisionHistory.nUserID.
//
// MigrateDatData_LUM writes those columns with their Kelvra IDs as it copies each table (the same
// values UpdateUserIDs would give them afterwards, in the same statement as the copy, so that a copied
// table is never left with LUM's IDs); UpdateUserIDs runs after the copies only when that could not
// be prepared.
//
// Failures are reported (event type 2, level 1) as ".MigrateDatData_LUM", ".ImportRecords" and
// ".UpdateUserIDs, @Line#" + step. Each table copied is counted in the run report; a failure or a stop
// request (honoured between tables: one table's copy is a single statement) leaves the tables not
// copied listed there. The steps after ImportRecords still run over what was copied, so that every
// copied table has its user IDs shifted.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "components/helpers/operator_notice.h"
#include "components/server/data_store.h"
#include "components/server/server_project.h"
#include "migration/lum_counterparts.h"

namespace tw {
class DbTableTool;
class ServerSession;
}  // namespace tw

namespace tw::basLUMToKelvra {

// The record tables of a project's data database, in the order they are copied.
inline constexpr std::array<std::string_view, 12> kRecordTables = {"tblDts",
                                                                   "tblRevisionHistory",
                                                                   "tblAttachments",
                                                                   "tblFixInformation",
                                                                   "tblRelParChild",
                                                                   "tblSLA",
                                                                   "tblSLAAttachments",
                                                                   "tblSLA_History",
                                                                   "tblLastSLAEvaluation",
                                                                   "tblMailIntegrationUIDLs",
                                                                   "tblMailIntegrationQueue",
                                                                   "tblMailIntegrationAttachments"};

// The seconds one table's copy may take.
inline constexpr Long kRecordCopyTimeout = 1800;

// The data step for one project, against the process's session (SetMigrationSession) for the field
// integrity check. True when every step succeeded; the projects driver does not read it.
bool MigrateDatData_LUM(const ServerProjectPtr& project, const DataStorePtr& lumData, DbTableTool& tool,
                        frmStatus& status);
// The same against the given session. counterparts: see UpdateUserIDs.
bool MigrateDatData_LUM(const ServerProjectPtr& project, const DataStorePtr& lumData, DbTableTool& tool,
                        frmStatus& status, ServerSession& session,
                        const LumCounterparts* counterparts = nullptr);

// Copies the record tables the LUM data database has (see the header comment). A table the LUM
// database lacks is skipped without a status text, and the Kelvra table of its name stays as it is.
// When copiedTables is given, the name of every table copied is appended to it. True when all tables
// were handled; false after a failure, which ends the copying (the tables after it are not copied).
bool ImportRecords(const ServerProjectPtr& project, const DataStorePtr& lumData, DbTableTool& tool,
                   frmStatus& status, std::vector<std::string>* copiedTables = nullptr);

// Brings the users and groups the copied records name in line with Kelvra, in the given tables only:
// the user-ID columns (field definition with LookupTableName "tblUser", FieldType 103 and DataStoreType
// 32, names compared without regard to case, and tblRevisionHistory.nUserID) take the user-ID rule
// (users 1 to 17 keep their IDs, every other ID below 10000 is raised by 10000; Null stays Null), or,
// for the LUM users whose Kelvra counterpart the rule does not give, that counterpart; the group
// columns (LookupTableName "tblGroup", DataStoreType 32) take the Kelvra group of the LUM group's name.
// Without counterparts only the rule is applied. One UPDATE per table covers all its columns (the
// exceptions go through the working table tblUserGroupPairs_LUMMigration of the data database). A
// table not copied from LUM in this run holds Kelvra's own IDs and is never changed. A column the table
// does not have is passed over. True when done; false after a failure, which ends the shifting.
bool UpdateUserIDs(const ServerProjectPtr& project, const std::vector<std::string>& copiedTables,
                   const LumCounterparts* counterparts = nullptr);

}  // namespace tw::basLUMToKelvra
