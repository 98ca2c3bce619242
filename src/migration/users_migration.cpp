#include "migration/users_migration.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/field_integrity_checker.h"
#include "components/server/names.h"
#include "components/server/project_field_manager.h"
#include "components/server/recordset_tools.h"
#include "components/server/server_session.h"
#include "core/error.h"
#include "core/text.h"
#include "migration/lum_counterparts.h"
#include "migration/migration_steps.h"
#include "migration/shared_tables.h"
#include "migration/statements.h"
#include "platform/adodb/recordset.h"
#include "support/array_manager.h"
#include "support/run_report.h"

namespace tw::basLUMToKelvra {

namespace {

// The process's session as the shell shares it. Held weakly: the module never keeps a session alive
// beyond its owner (the shell's gSession), whose end decides when the session's log sink goes.
std::mutex gSessionMutex;
std::weak_ptr<ServerSession> gMigrationSession;

// Runs SQL text on a connection of the users store (no rows returned).
void ExecuteOn(const DataStorePtr& store, const std::string& sql) {
  store->GetConnection(1)->Execute(sql, nullptr, ado::adCmdText | ado::adExecuteNoRecords);
}

// The LUM table copied into its working table in the users store, whose name is returned; a copy the
// tool reports as not made ends the steps, so that no later step works on what an earlier run left in
// the working table.
std::string CopyToWorkingTable(DbTableTool& tool, const DataStorePtr& lumStore, const std::string& table,
                               const DataStorePtr& usersStore) {
  const std::string working = LumCopyTableName(table);
  if (!tool.CopyTable(table, lumStore->GetConnection(1), working, usersStore, 4)) {
    Raise(errnum::DbGeneric, "DbTableTool", "The table " + table + " could not be copied to " + working);
  }
  return working;
}

// The rows of a working table copied into its Kelvra table. A copy that failed as a whole (reported by
// CopyTableRecords; a disk error, for one) ends the steps: the later ones rely on these rows. A copy
// stopped at the operator's request ends them as a stop.
void CopyRowsOrEnd(const std::string& from, const DataStorePtr& usersStore, const std::string& to,
                   const std::string& where) {
  if (CopyTableRecords(from, usersStore, to, usersStore, where)) return;
  if (run::StopRequested()) Raise(run::kInterruptedError, "basLUMToKelvra", "A stop was requested");
  Raise(errnum::DbGeneric, "basLUMToKelvra", "The rows of " + from + " could not be copied to " + to);
}

// A transaction on a connection for a step that must be all or nothing. Ended without Commit (a
// failure), it is committed all the same: what a step wrote before its failure stays, as it does
// without a transaction; only a process that dies inside it leaves nothing of it.
class Transaction {
 public:
  explicit Transaction(ado::ConnectionPtr connection) : connection_(std::move(connection)) {
    connection_->BeginTrans();
  }
  ~Transaction() {
    try {
      Commit();
    } catch (...) {
      ReportCaught(".RecoverUserTables_LUM");
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    if (done_) return;
    done_ = true;
    ado::BackendConnection& backend = connection_->Backend();
    if (!backend.InTransaction()) return;
    try {
      connection_->CommitTrans();
    } catch (...) {
      // The step's writes are lost with the transaction; the connection is freed for the report.
      if (backend.InTransaction()) connection_->RollbackTrans();
      throw;
    }
  }

 private:
  ado::ConnectionPtr connection_;
  bool done_ = false;
};

}  // namespace

void SetMigrationSession(std::shared_ptr<ServerSession> session) {
  std::lock_guard<std::mutex> lock(gSessionMutex);
  gMigrationSession = std::move(session);
}

std::shared_ptr<ServerSession> MigrationSession() {
  std::lock_guard<std::mutex> lock(gSessionMutex);
  return gMigrationSession.lock();
}

std::shared_ptr<ServerSession> MigrationSessionOrReport(const std::string& source) {
  std::shared_ptr<ServerSession> session = MigrationSession();
  if (!session) {
    try {
      Raise(errnum::ObjectNotSet, "basLUMToKelvra", "There is no server session to migrate into");
    } catch (...) {
      ReportCaught(source);
    }
  }
  return session;
}

// ---------------------------------------------------------------------------------------------------

void MigrateUsersDB(DbTableTool& tool, frmStatus& status) {
  if (const auto session = MigrationSessionOrReport(".MigrateUsersDB"))
    MigrateUsersDB(tool, status, *session);
}

void MigrateUsersDB(DbTableTool& tool, frmStatus& status, ServerSession& session) {
  DataStorePtr lumStore;
  try {
    // 1. A store for the LUM users database.
    lumStore = std::make_shared<DataStore>();

    // 2. Said before the migration.
    status.SetStatusMsg("Migrating Users_mdb...");
    ErrorReporter::Instance().ReportError("Migrating Users_mdb", nullptr, kEventInformation, 1);

    // 3, 4. The LUM users database beside the Kelvra one.
    const DataStorePtr usersStore = session.DataStores().Item(kStoreUsers);
    const bool opened = OpenLumCounterpart(*lumStore, *usersStore);

    // 5. Without it nothing is migrated.
    if (!opened) {
      const std::string message = LumCounterpartNotOpened(*usersStore);
      ShowMessage(message);
      run::Current().CouldNotStart(message);
      lumStore.reset();
      return;
    }

    // 6. The project opened here is only used when it really is Users&Contacts: a project left current by
    // an earlier run must not receive the users' field.
    Long state = 0;
    const ServerProjectPtr openedProject =
        session.OpenProject(Variant(std::string(kUsersContactsProject)), state);
    const ServerProjectPtr project = session.CurrentProject();
    const bool usable = openedProject && project && project == openedProject && project->OpenState() == 1 &&
                        EqualsNoCase(project->Name(), kUsersContactsProject);
    if (usable) {
      RecoverUserTables_LUM(lumStore, session.DataStores().Item(kStoreUsers), project, tool, session, status);
      if (const ServerProjectPtr current = session.CurrentProject()) current->Close(state);
    } else {
      const std::string message = "Unable to open the Users&Contacts project.";
      ShowMessage(message);
      run::Current().CouldNotStart(message);
    }
    lumStore->Close(4);

    // 7. The LUM store is released.
    lumStore.reset();
  } catch (...) {
    // The LUM store is released without Close.
    const ErrorInfo info = ReportCaught(".MigrateUsersDB");
    run::Current().CouldNotStart("the users migration failed: " + info.description);
    lumStore.reset();
  }
}

// ---------------------------------------------------------------------------------------------------

namespace {

// Ends the steps when a stop was requested (Ctrl-C, SIGTERM): what was committed stays.
void StopIfRequested() {
  if (run::StopRequested()) Raise(run::kInterruptedError, "basLUMToKelvra", "A stop was requested");
}

// GetOldAndNewGroupIDs, giving the whole pairing as well when asked.
bool PairGroups(Variant& oldIds, Variant& newIds, const DataStorePtr& usersStore,
                const DataStorePtr& lumStore, GroupPairing* pairing) {
  try {
    if (!usersStore || !lumStore) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "");
    GroupPairing found = PairGroupsByName(usersStore, lumStore);
    for (const auto& [lumId, kelvraId] : found.all) {
      if (lumId == kelvraId) continue;
      basCTwArrayMgr::TwArrMgr_AddElementToArray(oldIds, Variant(lumId), -1);
      basCTwArrayMgr::TwArrMgr_AddElementToArray(newIds, Variant(kelvraId), -1);
    }
    if (pairing != nullptr) *pairing = std::move(found);
    return true;
  } catch (...) {
    ReportCaught(".GetOldAndNewGroupIDs");
    return false;
  }
}

void RunSql(const ado::ConnectionPtr& connection, const std::string& sql) {
  connection->Execute(sql, nullptr, ado::adCmdText | ado::adExecuteNoRecords);
}

std::string PairsTable() {
  return StringTools::Instance().QuoteName(kGroupIdPairsTable);
}

// The pairs (LUM group ID, Kelvra group ID) into the pairs working table, made afresh.
void WriteGroupIdPairs(const ado::ConnectionPtr& connection,
                       const std::vector<std::pair<Long, Long>>& pairs) {
  const std::string map = PairsTable();
  if (DbTableTool().TableExists(connection, std::string(kGroupIdPairsTable)))
    RunSql(connection, "DROP TABLE " + map);
  RunSql(connection, "CREATE TABLE " + map + " ([nOldID] INT NOT NULL PRIMARY KEY, [nNewID] INT NOT NULL)");
  constexpr size_t kPairsPerStatement = 400;
  for (size_t first = 0; first < pairs.size(); first += kPairsPerStatement) {
    std::string values;
    for (size_t i = first; i < std::min(pairs.size(), first + kPairsPerStatement); ++i) {
      values += fmt::format("{}({}, {})", values.empty() ? "" : ", ", pairs[i].first, pairs[i].second);
    }
    RunSql(connection, "INSERT INTO " + map + " ([nOldID], [nNewID]) VALUES " + values);
  }
}

// One UPDATE sets every membership row's group ID through the pairs table: each row is read once,
// before any is changed, so none is translated twice whatever the pairs chain.
void TranslateThroughPairs(const ado::ConnectionPtr& connection, const std::string& membershipTable) {
  const std::string map = PairsTable();
  const std::string table = StringTools::Instance().QuoteName(membershipTable);
  RunSql(connection, "UPDATE " + table + " SET [nGroupID] = (SELECT m.[nNewID] FROM " + map +
                         " m WHERE m.[nOldID] = " + table +
                         ".[nGroupID]) WHERE [nGroupID] IN (SELECT [nOldID] FROM " + map +
                         " WHERE [nOldID] <> [nNewID])");
}

// The memberships of groups that have no Kelvra group (a LUM group that was neither copied nor paired,
// or a group LUM does not have) are taken out of the working table, and said per group: copied, they
// would join whatever Kelvra group has that ID.
void LeaveOutMembershipsWithoutGroup(const ado::ConnectionPtr& connection, const std::string& membershipTable,
                                     const GroupPairing& pairing) {
  const std::string table = StringTools::Instance().QuoteName(membershipTable);
  const std::string outside = " WHERE [nGroupID] NOT IN (SELECT [nOldID] FROM " + PairsTable() + ")";
  ado::RecordsetPtr rs = connection->Execute("SELECT [nGroupID], COUNT(*) AS [nMembers] FROM " + table +
                                                 outside + " GROUP BY [nGroupID] ORDER BY [nGroupID]",
                                             nullptr, ado::adCmdText);
  std::int64_t members = 0;
  std::int64_t groups = 0;
  for (; !rs->Eof(); rs->MoveNext()) {
    const Long group = NumberTools::Instance().ToLong(rs->GetFields().Item(0L).Value());
    const std::int64_t count = rs->GetFields().Item(1L).Value().ToLongLong();
    members += count;
    ++groups;
    const auto name = pairing.lumNames.find(group);
    const std::string which = name != pairing.lumNames.end()
                                  ? fmt::format("the LUM group '{}' (ID {})", name->second, group)
                                  : fmt::format("the group ID {}, which names no LUM group", group);
    ErrorReporter::Instance().ReportError(
        fmt::format(
            ".RecoverUserTables_LUM: {} {} of {} {} not copied: the group was neither copied to Kelvra nor "
            "paired with a Kelvra group of its name",
            count, count == 1 ? "membership" : "memberships", which, count == 1 ? "was" : "were"),
        nullptr, kEventWarning, 1);
  }
  rs->Close();
  if (members == 0) return;
  RunSql(connection, "DELETE FROM " + table + outside);
  run::Current().Note(
      fmt::format("{} group {} of {} LUM {} without a Kelvra group {} not copied (see the log)", members,
                  members == 1 ? "membership" : "memberships", groups, groups == 1 ? "group" : "groups",
                  members == 1 ? "was" : "were"));
}

// Warns about every migrated user whose login equals, without regard to case, the login of a Kelvra
// user of its own: a logon by that name becomes ambiguous.
void WarnAboutLoginsOfOtherUsers(const DataStorePtr& usersStore) {
  ado::RecordsetPtr rs = usersStore->GetConnection(1)->Execute(
      fmt::format(
          "SELECT w.[nID], w.[tLoginName], k.[nID], k.[tLoginName] FROM [tblUser_LUMMigration] w INNER JOIN "
          "[tblUser] k ON k.[tLoginName] = w.[tLoginName] WHERE w.[nID] >= {0} AND k.[nID] NOT IN (SELECT "
          "[nID] FROM [tblUser_LUMMigration] WHERE [nID] >= {0}) ORDER BY w.[nID], k.[nID]",
          kLumIdShift),
      nullptr, ado::adCmdText);
  const StringTools& strings = StringTools::Instance();
  std::int64_t pairs = 0;
  for (; !rs->Eof(); rs->MoveNext()) {
    ado::Fields& f = rs->GetFields();
    const std::string lumLogin = strings.ToString(f.Item(1L).Value());
    const std::string kelvraLogin = strings.ToString(f.Item(3L).Value());
    if (Trim(lumLogin).empty()) continue;  // users without a login cannot log on by it
    ++pairs;
    ErrorReporter::Instance().ReportError(
        fmt::format(
            ".RecoverUserTables_LUM: the migrated user {} has the login '{}', which equals the login '{}' of "
            "the Kelvra user {}{}: a logon by this name is ambiguous",
            strings.ToString(f.Item(0L).Value()), lumLogin, kelvraLogin, strings.ToString(f.Item(2L).Value()),
            lumLogin == kelvraLogin ? "" : " but for letter case"),
        nullptr, kEventWarning, 1);
  }
  rs->Close();
  if (pairs > 0) {
    run::Current().Note(fmt::format("{} migrated {} a login that a Kelvra user has too (see the log)", pairs,
                                    pairs == 1 ? "user has" : "users have"));
  }
}

// The LUM history entries to copy (those of migrated users) whose number Kelvra's history uses for
// another entry: an entry an earlier run copied (the same values in every other column) takes the
// number it has in Kelvra, any other takes a number above every number of both tables. Entries keep
// their own numbers where they are free, so a repeated run finds what it copied.
void NumberHistoryEntries(const DataStorePtr& usersStore, DbTableTool& tool) {
  const ado::ConnectionPtr connection = usersStore->GetConnection(1);
  const std::string workingTable = "[tblRevisionHistory_LUMMigration]";
  const std::vector<TableColumn> working = tool.Columns(connection, "tblRevisionHistory_LUMMigration");
  const std::vector<TableColumn> kelvra = tool.Columns(connection, "tblRevisionHistory");
  // The condition that a Kelvra entry k holds the values of the working entry w in every other column.
  auto same = [&](const std::string& w) {
    std::string condition;
    for (const TableColumn& column : working) {
      if (EqualsNoCase(column.name, "nID")) continue;
      const bool shared = std::any_of(kelvra.begin(), kelvra.end(), [&](const TableColumn& k) {
        return EqualsNoCase(k.name, column.name);
      });
      if (!shared) continue;
      const std::string name = BracketName(column.name);
      condition += " AND (k." + name + "=" + w + "." + name + " OR (k." + name + " IS NULL AND " + w + "." +
                   name + " IS NULL))";
    }
    return condition;
  };
  // Copied by an earlier run: the number Kelvra gave it. The entry's record number (never Null here)
  // is compared on its own too, so that the search goes through the index of the record numbers
  // instead of every Kelvra entry for each migrated one.
  const std::string copied = " FROM [tblRevisionHistory] k WHERE k.[nRecordID]=" + workingTable +
                             ".[nRecordID] AND k.[nID]<>" + workingTable + ".[nID]" + same(workingTable);
  const std::string migrated = "[nRecordID]>=" + std::to_string(kLumIdShift);
  RunSql(connection,
         "UPDATE " + workingTable + " SET [nID]=(SELECT MIN(k.[nID])" + copied + ") WHERE " + migrated +
             " AND NOT EXISTS (SELECT 1 FROM [tblRevisionHistory] k WHERE k.[nID]=" + workingTable +
             ".[nID]" + same(workingTable) + ") AND EXISTS (SELECT 1" + copied + ")");
  // Numbers Kelvra uses for other entries.
  ado::RecordsetPtr taken =
      connection->Execute("SELECT w.[nID] FROM " + workingTable + " w WHERE w." + migrated +
                              " AND EXISTS (SELECT 1 FROM "
                              "[tblRevisionHistory] k WHERE k.[nID]=w.[nID]) AND NOT EXISTS (SELECT 1 FROM "
                              "[tblRevisionHistory] k WHERE "
                              "k.[nID]=w.[nID]" +
                              same("w") + ") ORDER BY w.[nID]",
                          nullptr, ado::adCmdText);
  std::vector<Long> renumber;
  const NumberTools& numbers = NumberTools::Instance();
  for (; !taken->Eof(); taken->MoveNext())
    renumber.push_back(numbers.ToLong(taken->GetFields().Item(0L).Value()));
  taken->Close();
  if (renumber.empty()) return;
  RecordsetTools& records = RecordsetTools::Instance();
  Long next =
      std::max(numbers.ToLong(records.GetMaxValue(connection, "tblRevisionHistory", "nID")),
               numbers.ToLong(records.GetMaxValue(connection, "tblRevisionHistory_LUMMigration", "nID"))) +
      1;
  Transaction numbering(connection);
  for (const Long id : renumber) {
    RunSql(connection,
           fmt::format("UPDATE {} SET [nID]={} WHERE [nID]={} AND {}", workingTable, next++, id, migrated));
  }
  numbering.Commit();
  ReportInfo(
      fmt::format("tblRevisionHistory: {} LUM history {} numbers of their own (Kelvra's history uses theirs)",
                  renumber.size(), renumber.size() == 1 ? "entry takes a number" : "entries take"),
      1);
}

// The table steps of RecoverUserTables_LUM, one function each; each raises to end the steps.

// 1. The field "Previous ID" of the Users&Contacts project, when tblUser has no column for it yet.
void AddPreviousIdField(const DataStorePtr& usersStore, const ServerProjectPtr& project, DbTableTool& tool,
                        ServerSession& session) {
  if (tool.FieldExists(usersStore->GetConnection(1), "tblUser", "Previous_ID")) return;
  ProjectFieldManager fieldManager;
  fieldManager.Initialize(session, project);
  const Long firstTab = GetFirstTabID(project->DataStores().Item(kStoreProjectDefinitions));
  fieldManager.AddField("8=Previous ID&20=Previous ID&23=" + std::to_string(firstTab) + "&6=102&7=4&13=1");
  project->InvalidateFields();
}

// 2. Field integrity: a failure here alone does not stop the import. The checker is kept until the
// steps end.
std::unique_ptr<FieldIntegrityChecker> CheckFieldIntegrity(const ServerProjectPtr& project,
                                                           ServerSession& session) {
  std::unique_ptr<FieldIntegrityChecker> checker;
  try {
    checker = std::make_unique<FieldIntegrityChecker>();
    checker->Check(project, session);
  } catch (...) {
    ReportCaught(".RecoverUserTables_LUM (Integrity)");
  }
  return checker;
}

// 4. Users: the LUM users keep their LUM ID in Previous_ID and take their new IDs, then those after
// the built-in ones are appended to tblUser.
void CopyUsers(const DataStorePtr& lumStore, const DataStorePtr& usersStore, DbTableTool& tool) {
  const std::string working = CopyToWorkingTable(tool, lumStore, "tblUser", usersStore);
  // A LUM users table that has the column already (its rows keep their values) needs none added.
  if (!tool.FieldExists(usersStore->GetConnection(1), working, "Previous_ID")) {
    tool.AddField(usersStore, working, "Previous_ID", 4, 0, true, true);
  }
  ExecuteOn(usersStore, statements::kUsersKeepTheirLumIds);
  ExecuteOn(usersStore, statements::kUserIdsRaised);
  // After a projects run the migrated users name the authentications under the IDs the projects gave
  // them: a repeated users run copies its users so too (and finds those it copied before unchanged).
  if (StepDone(usersStore->GetConnection(1), kStepAuthentications) &&
      tool.FieldExists(usersStore->GetConnection(1), working, "nAuthentication")) {
    ExecuteOn(usersStore, statements::kUserAuthenticationsRaised);
  }
  CopyRowsOrEnd(working, usersStore, "tblUser", statements::kUsersCopied);
  StopIfRequested();
  UpdateTblNextDefect(usersStore, tool, "tblNextUserID", "tblUser");
  WarnAboutLoginsOfOtherUsers(usersStore);
}

// 5. Groups, in one transaction: which LUM groups are copied depends on the Kelvra groups there are,
// so a run that stops or is killed half-way must leave either all or none of them, or the next run
// would take the groups copied so far for Kelvra's own.
void CopyGroups(const DataStorePtr& lumStore, const DataStorePtr& usersStore, DbTableTool& tool) {
  const std::string working = CopyToWorkingTable(tool, lumStore, "tblGroup", usersStore);
  Transaction groups(usersStore->GetConnection(1));
  ExecuteOn(usersStore, statements::kGroupIdsRaised);
  CopyRowsOrEnd(working, usersStore, "tblGroup", statements::kGroupsCopied);
  groups.Commit();
}

// 6. Group memberships: those of LUM groups that now have a Kelvra group, translated to its ID;
// those of any other group (one that was refused, or that LUM does not have) are not copied.
void CopyMemberships(const DataStorePtr& lumStore, const DataStorePtr& usersStore, DbTableTool& tool) {
  const std::string working = CopyToWorkingTable(tool, lumStore, "tblGroupMembership", usersStore);
  ExecuteOn(usersStore, statements::kMembershipUserIdsRaised);
  GroupPairing pairing;
  Variant oldIds;
  Variant newIds;
  if (PairGroups(oldIds, newIds, usersStore, lumStore, &pairing)) {
    const ado::ConnectionPtr connection = usersStore->GetConnection(1);
    WriteGroupIdPairs(connection, pairing.all);
    LeaveOutMembershipsWithoutGroup(connection, working, pairing);
    TranslateThroughPairs(connection, working);
  } else if (oldIds.IsList()) {
    TranslateGroupIDs(usersStore, tool, working, oldIds, newIds);
  }
  CopyRowsOrEnd(working, usersStore, "tblGroupMembership", "");
}

// 7. Attachments.
void CopyAttachments(const DataStorePtr& lumStore, const DataStorePtr& usersStore, DbTableTool& tool) {
  const std::string working = CopyToWorkingTable(tool, lumStore, "tblAttachments", usersStore);
  ExecuteOn(usersStore, statements::kAttachmentIdsRaised);
  CopyRowsOrEnd(working, usersStore, "tblAttachments", statements::kAttachmentsCopied);
}

// 8. Revision history.
void CopyHistory(const DataStorePtr& lumStore, const DataStorePtr& usersStore, DbTableTool& tool) {
  const std::string working = CopyToWorkingTable(tool, lumStore, "tblRevisionHistory", usersStore);
  ExecuteOn(usersStore, statements::kHistoryRecordIdsRaised);
  // The user who made the change is a LUM user too: it names that user's Kelvra counterpart.
  for (const TableColumn& column : tool.Columns(usersStore->GetConnection(1), working)) {
    if (EqualsNoCase(column.name, "nUserID")) {
      ExecuteOn(usersStore, statements::kHistoryUserIdsRaised);
    }
  }
  // Kelvra's own history (of its users below 10000) stays: the history of migrated users joins it,
  // entries whose number Kelvra uses taking numbers of their own.
  NumberHistoryEntries(usersStore, tool);
  CopyRowsOrEnd(working, usersStore, "tblRevisionHistory", statements::kHistoryCopied);
}

// The steps not done after a failure or a stop (the one under way and those after it), said in the
// log and recorded in the run report.
void ReportStepsNotDone(const std::vector<std::string>& notDone) {
  std::string steps;
  for (const std::string& s : notDone) steps += (steps.empty() ? "" : "; ") + s;
  const ErrorInfo info = CaptureError();
  if (info.number == run::kInterruptedError) {
    run::Current().Interrupted(notDone);
    ReportInfo("The users migration was interrupted. Not done: " + steps +
                   ". What was committed stays; running the migration again completes it.",
               1);
  } else {
    ErrorReporter::Instance().ReportError(".RecoverUserTables_LUM", &info, kEventWarning, 1);
    run::Current().StepsNotDone(info.description, notDone);
    ReportInfo("The users migration did not finish after the failure above. Not done: " + steps + ".", 1);
  }
}

}  // namespace

bool RecoverUserTables_LUM(const DataStorePtr& lumStore, const DataStorePtr& usersStore,
                           const ServerProjectPtr& project, DbTableTool& tool, ServerSession& session,
                           frmStatus& status) {
  std::unique_ptr<FieldIntegrityChecker> checker;
  // The table steps, in order; a failure or a stop leaves the current one and those after it undone.
  static const std::vector<std::string> kSteps = {"the field \"Previous ID\"",
                                                  "users (tblUser)",
                                                  "groups (tblGroup)",
                                                  "group memberships (tblGroupMembership)",
                                                  "attachments (tblAttachments)",
                                                  "revision history (tblRevisionHistory)"};
  std::size_t step = 0;
  auto next = [&](std::size_t index) {
    StopIfRequested();
    step = index;
  };
  try {
    if (!lumStore || !usersStore || !project) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "");
    next(0);
    AddPreviousIdField(usersStore, project, tool, session);
    checker = CheckFieldIntegrity(project, session);
    // 3. Said before the tables.
    status.SetStatusMsg("Migrating Users_mdb... Importing users...");
    next(1);
    CopyUsers(lumStore, usersStore, tool);
    next(2);
    CopyGroups(lumStore, usersStore, tool);
    next(3);
    CopyMemberships(lumStore, usersStore, tool);
    next(4);
    CopyAttachments(lumStore, usersStore, tool);
    next(5);
    CopyHistory(lumStore, usersStore, tool);
    StopIfRequested();
    step = kSteps.size();
    // The other migrations translate the users and groups LUM rows name through what this one made.
    MarkStepDone(usersStore->GetConnection(1), kStepUsers);

    // 9. The checker is released.
    checker.reset();
    return false;
  } catch (...) {
    ReportStepsNotDone(
        {kSteps.begin() + static_cast<std::ptrdiff_t>(std::min(step, kSteps.size())), kSteps.end()});
    checker.reset();
    return false;
  }
}

// ---------------------------------------------------------------------------------------------------

void TranslateGroupIDs(const DataStorePtr& usersStore, DbTableTool& /*tool*/,
                       const std::string& membershipTable, const Variant& oldIds, const Variant& newIds) {
  if (!oldIds.IsList()) return;
  if (!usersStore) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "");
  const List& olds = oldIds.AsList();
  static const List kNone;
  const List& news = newIds.IsList() ? newIds.AsList() : kNone;
  if (news.size() < olds.size()) {
    Raise(errnum::SubscriptOutOfRange, "basLUMToKelvra",
          "The lists of old and new group IDs differ in length");
  }
  const NumberTools& numbers = NumberTools::Instance();

  // The pairs that count: of two pairs with the same old ID the first (the later one would find no row
  // holding that ID any more), and none whose IDs are equal.
  std::vector<std::pair<Long, Long>> pairs;
  pairs.reserve(olds.size());
  std::unordered_set<Long> seen;
  for (size_t i = 0; i < olds.size(); ++i) {
    const Long from = numbers.ToLong(olds[i]);
    const Long to = numbers.ToLong(news[i]);
    if (from == to) continue;
    if (seen.insert(from).second) pairs.emplace_back(from, to);
  }
  if (pairs.empty()) return;
  const ado::ConnectionPtr connection = usersStore->GetConnection(1);
  WriteGroupIdPairs(connection, pairs);
  TranslateThroughPairs(connection, membershipTable);
}

bool GetOldAndNewGroupIDs(Variant& oldIds, Variant& newIds, const DataStorePtr& usersStore,
                          const DataStorePtr& lumStore) {
  return PairGroups(oldIds, newIds, usersStore, lumStore, nullptr);
}

}  // namespace tw::basLUMToKelvra
