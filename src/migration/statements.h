// The statement texts the migrations send, named: the procedures that send them build them here, and
// the tests run these very texts on the embedded server. Table and column names go in bracketed with
// every ']' doubled, text values as literals with every ' doubled; a where clause is the caller's SQL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/server/names.h"
#include "core/variant.h"

namespace tw::basLUMToKelvra::statements {

// The ID shift and the last built-in user as the texts write them.
inline const std::string kShift = std::to_string(kLumIdShift);
inline const std::string kLastBuiltIn = std::to_string(kLastBuiltInUserId);

// ----- The users migration, on its working tables in the users database

// A LUM user keeps its ID in Previous_ID, unless the LUM table carries one already.
inline constexpr char kUsersKeepTheirLumIds[] =
    "UPDATE tblUser_LUMMigration SET [Previous_ID]=nID WHERE [Previous_ID] IS NULL";
// The users after the built-in ones (1 to 17) take their LUM ID raised by 10000.
inline const std::string kUserIdsRaised =
    "UPDATE tblUser_LUMMigration SET [nID]=nID+" + kShift + " WHERE nID >" + kLastBuiltIn;
// After a projects run: the authentications the migrated users name, under the IDs the projects gave them.
inline const std::string kUserAuthenticationsRaised =
    "UPDATE tblUser_LUMMigration SET [nAuthentication]=nAuthentication+" + kShift + " WHERE nID>" + kShift +
    " AND nAuthentication>1 AND nAuthentication<" + kShift;
// The users copied into tblUser.
inline const std::string kUsersCopied = "nID>=" + kShift;
// A LUM group without a Kelvra group of its name takes its ID raised by 10000.
inline const std::string kGroupIdsRaised = "UPDATE tblGroup_LUMMigration SET [nID]=nID+" + kShift +
                                           " WHERE [nID] < " + kShift +
                                           " AND tName NOT IN (SELECT tName FROM tblGroup)";
// The groups copied into tblGroup: those Kelvra has no group of the name of.
inline constexpr char kGroupsCopied[] = "tName NOT IN (SELECT tName FROM tblGroup)";
inline const std::string kMembershipUserIdsRaised =
    "UPDATE tblGroupMembership_LUMMigration SET [nUserID]=nUserID+" + kShift + " WHERE nUserID >" +
    kLastBuiltIn;
inline const std::string kAttachmentIdsRaised =
    "UPDATE tblAttachments_LUMMigration SET [nID]=nID+" + kShift + " WHERE nID >" + kLastBuiltIn;
inline const std::string kAttachmentsCopied = "nID>=" + kShift;
inline const std::string kHistoryRecordIdsRaised =
    "UPDATE tblRevisionHistory_LUMMigration SET [nRecordID]=nRecordID+" + kShift + " WHERE nRecordID >" +
    kLastBuiltIn;
inline const std::string kHistoryUserIdsRaised =
    "UPDATE tblRevisionHistory_LUMMigration SET [nUserID]=nUserID+" + kShift + " WHERE nUserID >" +
    kLastBuiltIn;
inline const std::string kHistoryCopied = "nRecordID>=" + kShift;

// ----- The shared table procedures

// CopyTableSameDB: the table copied into a new table of the same database; the where clause as given,
// "WHERE " put in front unless it starts with that word (in any case).
std::string CopyTableSameDb(const std::string& sourceTable, const std::string& targetTable,
                            const std::string& where);
// CopyTableInto: the table of another database on the same server copied into a new table.
std::string CopyTableInto(const std::string& targetTable, const std::string& sourceDatabase,
                          const std::string& sourceTable);
// CopyTableRecords: the source rows (the where clause as for CopyTableSameDb), how many there are, and
// the target table the rows are appended to.
std::string CopyRecordsSource(const std::string& sourceTable, const std::string& where);
std::string CopyRecordsCount(const std::string& sourceTable, const std::string& where);
std::string CopyRecordsTarget(const std::string& targetTable);
// UpdateTblNextDefect: the counter row of a next-ID table.
std::string NextIdRow(const std::string& nextIdTable);
// RenameTable: both names as string literals, the current one bracketed (sp_rename reads it as an
// object name), the new one as it is (sp_rename takes it literally).
std::string RenameTable(const std::string& oldName, const std::string& newName);
// GetFirstTabID
inline constexpr char kFirstTab[] = "SELECT TOP(1) nID FROM [tblTabs] ORDER BY nID";

// ----- The definitions of a project

// UpdateTblTabs: a tab without a subform name takes its tab name.
inline constexpr char kTabsTakeTheirNamesAsSubForms[] =
    "UPDATE [tblTabs] SET [tSubFormName]=[tTabName] WHERE [tSubFormName] IS NULL  OR [tSubFormName]=''";
// The rows the definitions export takes of tblDtsFields, tblMail and tblTabs: the fields of data views
// 2 and 3 and the tabs of data sources 2 and 3 stay out; those without a data view or data source
// (Null, which "<>" never admits) go with the others.
inline constexpr char kExportedFields[] = "(nDataViewID<>2 AND nDataViewID<>3) OR nDataViewID IS NULL";
inline constexpr char kExportedMail[] = "nID>0";
inline constexpr char kExportedTabs[] = "(tDataSource<>'2' AND tDataSource<>'3') OR tDataSource IS NULL";
// The counter of tblNextID a workflow table's new IDs come from (the where condition of its row), the
// counter set to the next ID once a table's IDs are taken, and the IDs a table holds.
std::string RuleCounterWhere(const std::string& table);
std::string RuleCounterSet(const std::string& table, Long next);
std::string IdsOf(const std::string& table);
// UpdateImpRuleIDs: a column of an import-rule working table raised by 10000 where it is above the
// given value and below 10000.
std::string RaiseWorkingIds(const std::string& workingTable, const std::string& column, int above);

// ----- The web views

// GetLUMViewsForProject
std::string LumViewsOfProject(Long projectId);
// UpdateViewSettings: the Kelvra view whose web-server settings migrated views take, and the mark of a
// migrated view's name.
inline constexpr char kTemplateView[] = "SELECT * FROM tblWebViews WHERE nViewID=1";
std::string ViewNamedAsLum(Long newViewId);
// GetOldAndNewIDs: the migrated objects of a Kelvra definitions table and the rows of its LUM table.
std::string MigratedDefinitionObjects(const std::string& table);
std::string LumDefinitionObjects(const std::string& table);
// The rows of a working table of the given views (a comma-separated list of view IDs), read and then
// replaced by their end state, and the rows parked at markers given their new view IDs.
std::string ViewRows(const std::string& workingTable, const std::string& viewIds);
std::string ViewRowsDeleted(const std::string& workingTable, const std::string& viewIds);
std::string MarkedViewRowsRestored(const std::string& workingTable, std::int64_t markerShift,
                                   std::int64_t highestOldView);

// ----- The project list

// Whether a database of the name is on the server (compared without regard to case).
std::string DatabaseCount(const std::string& databaseName);
// The access rows of the Kelvra licenses database, of all projects and of one.
std::string ProjectAccess();
std::string ProjectAccessOf(Long projectId);

// ----- The record tables of a project

// The LUM rows copied by the server into the working table of the same columns.
std::string RecordRowsCopied(const std::string& workingTable, const std::string& lumDatabase,
                             const std::string& table);
// The table of the pairs (kind "U" user or "G" group, LUM ID, Kelvra ID) the statements below look up.
std::string UserGroupPairsTable(const std::string& pairsTable);
// One statement for all the user and group columns of a table: a user ID after the built-in ones and
// below 10000 is raised by 10000, a user or group the pairs name takes its Kelvra ID (the pairs only
// when there are some); each value is read before any is written. "" when there is nothing to change.
std::string UserAndGroupIdsTranslated(const std::string& table, const std::vector<std::string>& userColumns,
                                      const std::vector<std::string>& groupColumns,
                                      const std::string& pairsTable, bool userPairs, bool groupPairs);
// RecordRowsCopied with the user and group columns (of the table's columns, listed in their order)
// written with the values UserAndGroupIdsTranslated gives them, every other column as it is. "" when
// no column of the table is to change.
std::string RecordRowsCopiedTranslated(const std::string& workingTable, const std::string& lumDatabase,
                                       const std::string& table, const std::vector<std::string>& columns,
                                       const std::vector<std::string>& userColumns,
                                       const std::vector<std::string>& groupColumns,
                                       const std::string& pairsTable, bool userPairs, bool groupPairs);

}  // namespace tw::basLUMToKelvra::statements
