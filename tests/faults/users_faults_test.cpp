// The users migration under a failed write, a full disk, a killed process and a crash at every write
// operation of a small run: the run after the fault always ends with the tables of a run that had none.
#include <gtest/gtest.h>

#include <string>

#include "common/memory_sinks.h"
#include "common/query_text.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "components/server/project_field_manager.h"
#include "faults/fault_trials.h"
#include "migration/users_migration.h"

namespace tw::test {
namespace {

using test::Exec;

// A few users, groups (one name on both sides), memberships, an attachment and history rows, with a
// LUM users database kept in rollback-journal mode (a source that must not be switched to WAL).
class UsersScenario : public Scenario {
 public:
  std::filesystem::path Prepare(test::TestInstallation& inst) override {
    auto kelvra = inst.Connect("Users_mdb");
    auto lum = inst.Connect("Users_mdb_lum");
    for (int id : {2, 17, 18}) AddUser(kelvra, id, "kelvra" + std::to_string(id));
    for (int id : {2, 17, 18, 25}) AddUser(lum, id, "lum" + std::to_string(id));
    Exec(kelvra, "INSERT INTO [tblGroup] ([nID],[tName]) VALUES (3,'Support')");
    Exec(lum, "INSERT INTO [tblGroup] ([nID],[tName]) VALUES (4,'support'),(5,'Field')");
    Exec(lum, "INSERT INTO [tblGroupMembership] ([nUserID],[nGroupID]) VALUES (18,4),(25,5),(2,5)");
    Exec(lum,
         "INSERT INTO [tblAttachments] ([nID],[tFileName],[nFileSize],[imgData]) VALUES "
         "(25,'a.bin',3,0x00FF10)");
    Exec(kelvra,
         "INSERT INTO [tblRevisionHistory] ([nID],[nRecordID],[nUserID],[tFieldName]) VALUES "
         "(1,2,1,'tEmail')");
    Exec(
        lum,
        "INSERT INTO [tblRevisionHistory] ([nID],[nRecordID],[nUserID],[tFieldName],[tOldValue],[tNewValue]) "
        "VALUES (7,25,1,'tEmail','a@x','b@x'),(8,2,1,'tEmail','c@x','d@x')");
    lum.reset();
    kelvra.reset();
    // The LUM file in rollback-journal mode, as a LUM installation may hold it.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((inst.DatabaseFolder() / "Users_mdb_lum.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    return inst.ServerPath();
  }

  void Run(ServerSession& session) override {
    DbTableTool tool;
    test::MemoryStatus status;
    basLUMToKelvra::MigrateUsersDB(tool, status, session);
  }

 private:
  static void AddUser(const ado::ConnectionPtr& c, int id, const std::string& login) {
    Exec(c, "INSERT INTO [tblUser] ([nID],[tLoginName],[tPasswordHash],[fAdministrator]) VALUES (" +
                std::to_string(id) + ",'" + login + "','$argon2id$" + login + "',0)");
  }
};

// A run killed between saving the field definition "Previous ID" and adding its column made every
// later run stop at "has a field Previous ID already".
TEST(UsersMigrationFaultsTest, ARunCompletesTheFieldThatAKilledRunLeftWithoutItsColumn) {
  UsersScenario scenario;
  FaultTrials trials(scenario);
  trials.Reference();
  trials.RunFrom([](ServerSession& session) {
    Long state = 0;
    auto project = session.OpenProject(Variant(std::string(kUsersProjectName)), state);
    ProjectFieldManager manager;
    manager.Initialize(session, project);
    manager.AddField("8=Previous ID&20=Previous ID&23=3&6=102&7=4&13=1");
    Exec(session.DataStores().Item(kStoreUsers)->GetConnection(1),
         "ALTER TABLE [tblUser] DROP COLUMN [Previous_ID]");
  });
}

// Every 16th write operation (each kind at another quarter of the stride) by default, to keep CI short; every
// one with TW_FAULT_ALL=1 (about two minutes in the Debug build), or another stride with TW_FAULT_STRIDE.
TEST(UsersMigrationFaultsTest, ARunAfterAnyFaultEndsWithTheTablesOfARunWithout) {
  UsersScenario scenario;
  FaultTrials trials(scenario);
  trials.RunAll(FaultTrials::Stride(16));
}

}  // namespace
}  // namespace tw::test
