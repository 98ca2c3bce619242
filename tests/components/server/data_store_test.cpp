#include "components/server/data_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/query_text.h"
#include "components/server/recordset_tools.h"
#include "components/server/server_config.h"
#include "components/server/sql_query_tool.h"
#include "test_installation.h"

namespace tw {
namespace {

using test::Column;
using test::Exec;
using test::Scalar;

class DataStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { session_ = inst_.Connect(); }
  std::string Server() const { return session_->Config().serverName; }
  test::TestInstallation inst_;
  std::shared_ptr<ServerSession> session_;
};

TEST_F(DataStoreTest, OpeningTheLumCounterpartWithTheKelvraStoresValues) {
  auto users = session_->DataStores().Item(kStoreUsers);
  DataStore lum;
  ASSERT_TRUE(lum.Open(LumDatabaseName(users->DatabaseName()), users->ServerName(), kStoreLum,
                       users->DBType(), users->UserName(), users->Password(), users->StoragePath()));
  EXPECT_EQ(lum.DatabaseName(), "Users_mdb_lum");
  EXPECT_EQ(lum.TypeCode(), kStoreLum);
  auto c = lum.GetConnection(1);
  EXPECT_EQ(c, lum.GetConnection(1));  // one connection per store
  EXPECT_EQ(c->DefaultDatabase(), "Users_mdb_lum");
  lum.Close(4);
  EXPECT_FALSE(lum.IsOpen());
  EXPECT_EQ(c->State(), ado::adStateClosed);
}

// A LUM database is a source: its store reads, and writes only when the caller allows it.
TEST_F(DataStoreTest, ALumStoreOnlyReadsUnlessWritesAreAllowed) {
  const std::string server = Server();
  DataStore lum;
  ASSERT_TRUE(lum.Open("Users_mdb_lum", server, kStoreLum, kDbSqlServer, "", "", ""));
  EXPECT_TRUE(lum.ReadOnly());
  EXPECT_EQ(Scalar(lum.GetConnection(1), "SELECT COUNT(*) FROM [tblUser]").ToLong(), 0);
  EXPECT_THROW(Exec(lum.GetConnection(1), "INSERT INTO [tblGroup] ([nID],[tName]) VALUES (5,'x')"), TwError);
  lum.Close(4);
  // Reopened by GetConnection after Close: still for reading only.
  EXPECT_THROW(lum.DeleteRecords("tblGroup", "", 0), TwError);

  DataStore writable;
  writable.AllowWrites(true);
  ASSERT_TRUE(writable.Open("Users_mdb_lum", server, kStoreLum, kDbSqlServer, "", "", ""));
  Exec(writable.GetConnection(1), "INSERT INTO [tblGroup] ([nID],[tName]) VALUES (5,'x')");
  EXPECT_EQ(Scalar(writable.GetConnection(1), "SELECT COUNT(*) FROM [tblGroup]").ToLong(), 1);
  // Kelvra's own stores write as ever.
  EXPECT_FALSE(session_->DataStores().Item(kStoreUsers)->ReadOnly());
}

TEST_F(DataStoreTest, OpeningAMissingDatabaseFailsAndCreatesNothing) {
  auto before = inst_.Builder().Server()->Databases();
  DataStore lum;
  EXPECT_FALSE(lum.Open("Nothing01_Dat_lum", Server(), kStoreLum, kDbSqlServer, "", "", ""));
  EXPECT_FALSE(lum.IsOpen());
  EXPECT_FALSE(inst_.Builder().Server()->DatabaseExists("Nothing01_Dat_lum"));
  EXPECT_EQ(inst_.Builder().Server()->Databases(), before);
  for (const auto& entry : std::filesystem::directory_iterator(inst_.DatabaseFolder())) {
    EXPECT_EQ(entry.path().filename().string().find("Nothing"), std::string::npos);
  }
  EXPECT_FALSE(lum.Open("Users_mdb_lum", "(no such server)", kStoreLum, kDbSqlServer, "", "", ""));
  EXPECT_THROW(lum.GetConnection(1), TwError);
  // A path in the name does not lead out of the database folder.
  EXPECT_FALSE(lum.Open("../../etc/passwd", Server(), kStoreLum, kDbSqlServer, "", "", ""));
}

TEST_F(DataStoreTest, DeleteRecordsWithAndWithoutCondition) {
  auto store = session_->DataStores().Item(kStoreUsers);
  auto c = store->GetConnection(1);
  for (int id : {5, 17, 10005})
    Exec(c, "INSERT INTO [tblRevisionHistory] ([nID],[nRecordID]) VALUES (" + std::to_string(id) + "," +
                std::to_string(id) + ")");
  EXPECT_EQ(store->DeleteRecords("tblRevisionHistory", "nRecordID<10000", 0), 2);
  EXPECT_EQ(Column(c, "SELECT [nRecordID] FROM [tblRevisionHistory]"), std::vector<std::string>{"10005"});
  EXPECT_EQ(store->DeleteRecords("tblRevisionHistory", "", 0), 1);
  EXPECT_THROW(store->DeleteRecords("tblNone", "", 0), TwError);
}

TEST_F(DataStoreTest, DataStoreListByType) {
  DataStoreList list;
  list.Add(std::make_shared<DataStore>(kStoreProjectData, Server(), "A01_Dat"));
  list.Add(std::make_shared<DataStore>(kStoreProjectDefinitions, Server(), "A01_Def"));
  list.Add(std::make_shared<DataStore>(kStoreProjectData, Server(), "B01_Dat"));  // replaces
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Item(kStoreProjectData)->DatabaseName(), "B01_Dat");
  EXPECT_THROW(list.Item(kStoreUsers), TwError);
}

TEST_F(DataStoreTest, GetMaxValueGivesZeroForNoRows) {
  auto c = session_->DataStores().Item(kStoreUsers)->GetConnection(1);
  auto& tools = RecordsetTools::Instance();
  EXPECT_EQ(tools.GetMaxValue(c, "tblGroup", "nID", "").ToLong(), 0);
  Exec(c, "INSERT INTO [tblGroup] ([nID],[tName]) VALUES (4,'a'),(9,'b'),(12000,'c')");
  EXPECT_EQ(tools.GetMaxValue(c, "tblGroup", "nID", "").ToLong(), 12000);
  EXPECT_EQ(tools.GetMaxValue(c, "tblGroup", "nID", "nID<10000").ToLong(), 9);
  EXPECT_EQ(tools.GetMaxValue(c, "tblGroup", "nID", "nID>20000").ToLong(), 0);
  Exec(c, "INSERT INTO [tblUser] ([nID]) VALUES (30)");
  EXPECT_EQ(tools.GetMaxValue(c, "tblUser", "tEmail", "").ToLong(), 0);  // only Null values
  EXPECT_THROW(tools.GetMaxValue(c, "tblNone", "nID", ""), TwError);
}

TEST_F(DataStoreTest, HasRecordsFollowsTheFilterAndCloseRecordsetIsSafe) {
  auto c = session_->DataStores().Item(kStoreUsers)->GetConnection(1);
  Exec(c, "INSERT INTO [tblGroup] ([nID],[tName]) VALUES (4,'a'),(9,'b')");
  auto& tools = RecordsetTools::Instance();
  auto rs = ado::Recordset::Create();
  rs->Open("SELECT * FROM [tblGroup]", c, ado::adOpenStatic, ado::adLockReadOnly);
  EXPECT_TRUE(tools.HasRecords(rs));
  rs->SetFilter(Variant("tName='zz'"));
  EXPECT_FALSE(tools.HasRecords(rs));
  tools.CloseRecordset(rs);
  EXPECT_EQ(rs->State(), ado::adStateClosed);
  tools.CloseRecordset(rs);       // closed already
  tools.CloseRecordset(nullptr);  // none
  EXPECT_FALSE(tools.HasRecords(rs));
}

TEST_F(DataStoreTest, SqlQueryToolAnswersTheDatabaseExistenceQuery) {
  SqlQueryTool tool;
  EXPECT_FALSE(tool.Connect("sa", "", "Licenses_mdb", "(no such server)"));
  EXPECT_FALSE(tool.Connect("sa", "", "Missing_mdb", Server()));
  ASSERT_TRUE(tool.Connect("sa", "", "Licenses_mdb", Server()));
  EXPECT_EQ(tool.ExecuteScalar("SELECT COUNT(*) FROM sys.databases WHERE Name='Users_mdb_lum'", "").ToLong(),
            1);
  EXPECT_EQ(
      tool.ExecuteScalar("SELECT COUNT(*) FROM sys.databases WHERE Name='O''Neil01_Dat_lum'", "").ToLong(),
      0);
  EXPECT_TRUE(tool.ExecuteScalar("SELECT [nID] FROM [tblProjects] WHERE [nID]=-1", "").IsEmpty());
  EXPECT_THROW(tool.ExecuteScalar("SELECT * FROM [tblNone]", ""), TwError);
}

TEST(ServerConfigFile, RoundTripAndRefusals) {
  test::TestInstallation inst({.lumDatabases = false, .adminUser = false});
  ServerConfig config = ServerConfig::Load(inst.ServerPath());
  EXPECT_EQ(config.serverName, "(local)");
  EXPECT_EQ(config.databaseFolder, (inst.ServerPath() / "Databases").lexically_normal());
  EXPECT_EQ(config.usersDatabase, "Users_mdb");
  EXPECT_EQ(config.logLevelMask, 1);
  auto write = [&](const std::string& text) {
    std::ofstream(inst.ServerPath() / kServerConfigFileName, std::ios::trunc) << text;
  };
  write(R"({"databaseServer":{"name":"db1","kind":"embedded","folder":"/srv/dbs"},"logLevelMask":33})");
  config = ServerConfig::Load(inst.ServerPath());
  EXPECT_EQ(config.serverName, "db1");
  EXPECT_EQ(config.databaseFolder, std::filesystem::path("/srv/dbs"));
  EXPECT_EQ(config.logLevelMask, 33);
  for (const char* bad : {R"({"databaseServer":{"name":"x","kind":"embedded","folder":"d","password":"pw"}})",
                          R"({"databaseServer":{"name":"x","kind":"remote","folder":"d"}})",
                          R"({"databaseServer":{"kind":"embedded","folder":"d"}})", "not json", "[]"}) {
    write(bad);
    EXPECT_THROW(ServerConfig::Load(inst.ServerPath()), TwError) << bad;
  }
  std::filesystem::remove(inst.ServerPath() / kServerConfigFileName);
  try {
    ServerConfig::Load(inst.ServerPath());
    FAIL();
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, errnum::FileNotFound);
  }
}

}  // namespace
}  // namespace tw
