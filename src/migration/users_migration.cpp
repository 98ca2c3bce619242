#include "migration/users_migration.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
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
#include "migration/shared_tables.h"
#include "platform/adodb/recordset.h"
#include "support/array_manager.h"
#include "support/run_report.h"

namespace tw::basLUMToKelvra {

namespace {

// Suffix of the working tables made in the Kelvra users database.
constexpr const char* kWorkSuffix = "_LUMMigration";

// The process's session as the shell shares it. Held weakly: the module never keeps a session alive
// beyond its owner (the shell's gSession), whose end decides when the session's log sink goes.
std::mutex gSessionMutex;
std::weak_ptr<ServerSession> gMigrationSession;

// Runs SQL text on a connection of the users store (no rows returned).
void ExecuteOn(const DataStorePtr& store, const std::string& sql) {
  store->GetConnection(1)->Execute(sql, nullptr, ado::adCmdText | ado::adExecuteNoRecords);
}

// The LUM table copied into its working table in the users store; a copy the tool reports as not made
// ends the steps, so that no later step works on what an earlier run left in the working table.
void CopyToWorkingTable(DbTableTool& tool, const DataStorePtr& lumStore, const std::string& table,
                        const DataStorePtr& usersStore) {
  const std::string working = table + kWorkSuffix;
  if (!tool.CopyTable(table, lumStore->GetConnection(1), working, usersStore, 4)) {
    Raise(errnum::DbGeneric, "DbTableTool", "The table " + table + " could not be copied to " + working);
  }
}

// The rows of a working table copied into its Kelvra table. A copy that failed as a whole (reported by
// CopyTableRecords; a disk error, for one) ends the steps: the later ones rely on these rows. A copy
// stopped at the operator's request gives false: the steps end without a further report.
bool CopyRowsOrStop(const std::string& from, const DataStorePtr& usersStore, const std::string& to,
                    const std::string& where) {
  if (CopyTableRecords(from, usersStore, to, usersStore, where)) return true;
  if (run::StopRequested()) return false;
  Raise(errnum::DbGeneric, "basLUMToKelvra", "The rows of " + from + " could not be copied to " + to);
}

// One group as read for the pairing.
struct Group {
  Long id = 0;
  std::string name;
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

// ---------------------------------------------------------------------------------------------------

void MigrateUsersDB(DbTableTool& tool, frmStatus& status) {
  const std::shared_ptr<ServerSession> session = MigrationSession();
  if (!session) {
    try {
      Raise(errnum::ObjectNotSet, "basLUMToKelvra", "There is no server session to migrate into");
    } catch (...) {
      ReportCaught(".MigrateUsersDB");
    }
    return;
  }
  MigrateUsersDB(tool, status, *session);
}

void MigrateUsersDB(DbTableTool& tool, frmStatus& status, ServerSession& session) {
  DataStorePtr lumStore;
  try {
    // 1
    lumStore = std::make_shared<DataStore>();

    // 2
    status.SetStatusMsg("Migrating Users_mdb...");
    ErrorReporter::Instance().ReportError("Migrating Users_mdb", nullptr, kEventInformation, 1);

    // 3
    const DataStorePtr usersStore = session.DataStores().Item(kStoreUsers);
    const std::string databaseName = usersStore->DatabaseName();
    const std::string serverName = usersStore->ServerName();
    const Long dbType = usersStore->DBType();
    const std::string userName = usersStore->UserName();
    const std::string password = usersStore->Password();
    const std::string storagePath = usersStore->StoragePath();

    // 4
    const bool opened = lumStore->Open(databaseName + "_lum", serverName, kStoreLum, dbType, userName, password,
                                       storagePath);

    // 5
    if (!opened) {
      ShowMessage("Unable to open the " + databaseName + "_lum database on " + serverName);
      lumStore.reset();
      return;
    }

    // 6. The project opened here is only used when it really is Users&Contacts: a project left current by
    // an earlier run must not receive the users' field.
    Long state = 0;
    const ServerProjectPtr openedProject = session.OpenProject(Variant(std::string(kUsersContactsProject)), state);
    const ServerProjectPtr project = session.CurrentProject();
    const bool usable = openedProject && project && project == openedProject && project->OpenState() == 1 &&
                        EqualsNoCase(project->Name(), kUsersContactsProject);
    if (usable) {
      RecoverUserTables_LUM(lumStore, session.DataStores().Item(kStoreUsers), project, tool, session, status);
      if (const ServerProjectPtr current = session.CurrentProject()) current->Close(state);
    } else {
      ShowMessage("Unable to open the Users&Contacts project.");
    }
    lumStore->Close(4);

    // 7
    lumStore.reset();
  } catch (...) {
    // The LUM store is released without Close.
    ReportCaught(".MigrateUsersDB");
    lumStore.reset();
  }
}

// ---------------------------------------------------------------------------------------------------

bool RecoverUserTables_LUM(const DataStorePtr& lumStore, const DataStorePtr& usersStore,
                           const ServerProjectPtr& project, DbTableTool& tool, ServerSession& session,
                           frmStatus& status) {
  std::unique_ptr<FieldIntegrityChecker> checker;
  try {
    if (!lumStore || !usersStore || !project) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "");

    // 1. The field "Previous ID" of the Users&Contacts project, when tblUser has no column for it yet.
    if (!tool.FieldExists(usersStore->GetConnection(1), "tblUser", "Previous_ID")) {
      ProjectFieldManager fieldManager;
      fieldManager.Initialize(session, project);
      const Long firstTab = GetFirstTabID(project->DataStores().Item(kStoreProjectDefinitions));
      fieldManager.AddField("8=Previous ID&20=Previous ID&23=" + std::to_string(firstTab) + "&6=102&7=4&13=1");
      project->InvalidateFields();
    }

    // 2. Field integrity: a failure here alone does not stop the import.
    try {
      checker = std::make_unique<FieldIntegrityChecker>();
      checker->Check(project, session);
    } catch (...) {
      ReportCaught(".RecoverUserTables_LUM (Integrity)");
    }

    // 3
    status.SetStatusMsg("Migrating Users_mdb... Importing users...");

    // 4. Users.
    CopyToWorkingTable(tool, lumStore, "tblUser", usersStore);
    // A LUM users table that has the column already (its rows keep their values) needs none added.
    if (!tool.FieldExists(usersStore->GetConnection(1), "tblUser_LUMMigration", "Previous_ID")) {
      tool.AddField(usersStore, "tblUser_LUMMigration", "Previous_ID", 4, 0, true, true);
    }
    ExecuteOn(usersStore, "UPDATE tblUser_LUMMigration SET [Previous_ID]=nID WHERE [Previous_ID] IS NULL");
    ExecuteOn(usersStore, "UPDATE tblUser_LUMMigration SET [nID]=nID+10000 WHERE nID >17");
    if (!CopyRowsOrStop("tblUser_LUMMigration", usersStore, "tblUser", "nID>=10000")) return false;
    UpdateTblNextDefect(usersStore, tool, "tblNextUserID", "tblUser");

    // 5. Groups.
    CopyToWorkingTable(tool, lumStore, "tblGroup", usersStore);
    ExecuteOn(usersStore,
              "UPDATE tblGroup_LUMMigration SET [nID]=nID+10000 WHERE [nID] < 10000 AND tName NOT IN (SELECT "
              "tName FROM tblGroup)");
    if (!CopyRowsOrStop("tblGroup_LUMMigration", usersStore, "tblGroup",
                        "tName NOT IN (SELECT tName FROM tblGroup)")) return false;

    // 6. Group memberships.
    CopyToWorkingTable(tool, lumStore, "tblGroupMembership", usersStore);
    ExecuteOn(usersStore, "UPDATE tblGroupMembership_LUMMigration SET [nUserID]=nUserID+10000 WHERE nUserID >17");
    Variant oldIds;
    Variant newIds;
    GetOldAndNewGroupIDs(oldIds, newIds, usersStore, lumStore);
    if (oldIds.IsList()) {
      TranslateGroupIDs(usersStore, tool, "tblGroupMembership_LUMMigration", oldIds, newIds);
    }
    if (!CopyRowsOrStop("tblGroupMembership_LUMMigration", usersStore, "tblGroupMembership", "")) return false;

    // 7. Attachments.
    CopyToWorkingTable(tool, lumStore, "tblAttachments", usersStore);
    ExecuteOn(usersStore, "UPDATE tblAttachments_LUMMigration SET [nID]=nID+10000 WHERE nID >17");
    if (!CopyRowsOrStop("tblAttachments_LUMMigration", usersStore, "tblAttachments", "nID>=10000")) return false;

    // 8. Revision history.
    CopyToWorkingTable(tool, lumStore, "tblRevisionHistory", usersStore);
    ExecuteOn(usersStore,
              "UPDATE tblRevisionHistory_LUMMigration SET [nRecordID]=nRecordID+10000 WHERE nRecordID >17");
    usersStore->DeleteRecords("tblRevisionHistory", "nRecordID<10000", 0);
    if (!CopyRowsOrStop("tblRevisionHistory_LUMMigration", usersStore, "tblRevisionHistory",
                        "nRecordID>=10000")) return false;

    // 9
    checker.reset();
    return false;
  } catch (...) {
    ReportCaught(".RecoverUserTables_LUM");
    checker.reset();
    return false;
  }
}

// ---------------------------------------------------------------------------------------------------

void TranslateGroupIDs(const DataStorePtr& usersStore, DbTableTool& tool, const std::string& membershipTable,
                       const Variant& oldIds, const Variant& newIds) {
  if (!oldIds.IsList()) return;
  if (!usersStore) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "");
  const List& olds = oldIds.AsList();
  static const List kNone;
  const List& news = newIds.IsList() ? newIds.AsList() : kNone;
  if (news.size() < olds.size()) {
    Raise(errnum::SubscriptOutOfRange, "basLUMToKelvra", "The lists of old and new group IDs differ in length");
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

  // Markers: IDs above every ID the table holds and every ID of the pairs, one per pair, so a moved row
  // can be matched neither by a later pair's old ID nor by another pair's marker.
  std::int64_t highest =
      numbers.ToLong(RecordsetTools::Instance().GetMaxValue(usersStore->GetConnection(1), membershipTable, "nGroupID"));
  for (const auto& [from, to] : pairs) highest = std::max<std::int64_t>({highest, from, to});
  if (highest + static_cast<std::int64_t>(pairs.size()) > std::numeric_limits<Long>::max()) {
    Raise(errnum::Overflow, "basLUMToKelvra", "No free group IDs are left to translate the memberships");
  }
  const Long firstMarker = static_cast<Long>(highest + 1);

  const std::string where = "nGroupID=";
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Long from = pairs[i].first;
    const Long marker = firstMarker + static_cast<Long>(i);
    tool.UpdateFieldValue(usersStore->GetConnection(1), membershipTable, "nGroupID", where + std::to_string(from),
                          Variant(from), Variant(marker), 4);
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Long marker = firstMarker + static_cast<Long>(i);
    tool.UpdateFieldValue(usersStore->GetConnection(1), membershipTable, "nGroupID",
                          where + std::to_string(marker), Variant(marker), Variant(pairs[i].second), 4);
  }
}

// ---------------------------------------------------------------------------------------------------

bool GetOldAndNewGroupIDs(Variant& oldIds, Variant& newIds, const DataStorePtr& usersStore,
                          const DataStorePtr& lumStore) {
  ado::RecordsetPtr kelvraGroups;
  ado::RecordsetPtr lumGroups;
  try {
    if (!usersStore || !lumStore) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "");
    const StringTools& strings = StringTools::Instance();
    const NumberTools& numbers = NumberTools::Instance();

    // 1
    kelvraGroups = ado::Recordset::Create();
    kelvraGroups->Open("SELECT * FROM [tblGroup]", usersStore->GetConnection(1), ado::adOpenStatic,
                       ado::adLockReadOnly);
    lumGroups = ado::Recordset::Create();
    lumGroups->Open("SELECT * FROM [tblGroup]", lumStore->GetConnection(1), ado::adOpenStatic, ado::adLockReadOnly);

    std::vector<Group> kelvra;
    for (; !kelvraGroups->Eof(); kelvraGroups->MoveNext()) {
      // A group without a name names no LUM group.
      const Variant name = kelvraGroups->GetFields().Item("tName").Value();
      if (name.IsNull()) continue;
      kelvra.push_back({numbers.ToLong(kelvraGroups->GetFields().Item("nID").Value()), strings.ToString(name)});
    }
    RecordsetTools::Instance().CloseRecordset(kelvraGroups);

    // 2. The LUM groups of each Kelvra group's name, found with the recordset's filter (which compares
    // text without regard to case, as the database server does). A LUM group is paired with one Kelvra
    // group only: first with the one it was copied as (same ID, or its ID + 10000), then, for the rest,
    // with the first Kelvra group of its name.
    std::unordered_set<Long> paired;  // LUM IDs that have their Kelvra group
    auto isPaired = [&](Long id) { return paired.count(id) != 0; };
    auto pair = [&](Long lumId, Long kelvraId) {
      paired.insert(lumId);
      if (lumId != kelvraId) {
        basCTwArrayMgr::TwArrMgr_AddElementToArray(oldIds, Variant(lumId), -1);
        basCTwArrayMgr::TwArrMgr_AddElementToArray(newIds, Variant(kelvraId), -1);
      }
    };
    for (int round = 0; round < 2; ++round) {
      for (const Group& group : kelvra) {
        lumGroups->SetFilter(Variant("tName=" + QuoteLiteral(group.name)));
        for (; !lumGroups->Eof(); lumGroups->MoveNext()) {
          const Long lumId = numbers.ToLong(lumGroups->GetFields().Item("nID").Value());
          if (isPaired(lumId)) continue;
          const bool copiedAsThis = lumId == group.id || static_cast<std::int64_t>(lumId) + kLumIdShift == group.id;
          if (round == 0 && !copiedAsThis) continue;
          pair(lumId, group.id);
        }
      }
    }

    // 3
    RecordsetTools::Instance().CloseRecordset(lumGroups);
    return true;
  } catch (...) {
    ReportCaught(".GetOldAndNewGroupIDs");
    RecordsetTools::Instance().CloseRecordsetQuietly(kelvraGroups);
    RecordsetTools::Instance().CloseRecordsetQuietly(lumGroups);
    return false;
  }
}

}  // namespace tw::basLUMToKelvra
