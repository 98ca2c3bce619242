// The LUM project list, the database existence test and the copy of project access rights, over a
// test installation with its LUM databases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/memory_sinks.h"
#include "common/query_text.h"
#include "common/test_db_server.h"
#include "components/helpers/error_reporter.h"
#include "components/server/database_servers.h"
#include "components/server/db_table_tool.h"
#include "components/server/test_installation.h"
#include "data/data_test_util.h"
#include "migration/project_list.h"

namespace tw::basLUMToKelvra {
namespace {

using test::Exec;
using test::Failure;
using test::QueryRows;
using test::Seen;
using test::SeenReports;

class LumProjects : public ::testing::Test {
 protected:
  void SetUp() override {
    session = inst.Connect();  // registers the installation's database server under its name
    serverName = inst.Builder().Config().serverName;
    lumLicenses = std::make_shared<DataStore>();
    // The server is looked up by name, so this must follow the Connect above. A fatal failure here
    // skips the test body but still runs TearDown, which needs the store object to exist already.
    ASSERT_TRUE(lumLicenses->Open("Licenses_mdb_lum", serverName, kStoreLum, kDbSqlServer, "", "", ""));
  }
  void TearDown() override { lumLicenses->Close(4); }

  // Keeps the order of the list's keys, so comparisons check order as well as content.
  std::vector<Long> Ids(const ProjectList& list) {
    std::vector<Long> ids;
    for (const Variant& k : list.Keys()) ids.push_back(k.ToLong());
    return ids;
  }

  test::TestInstallation inst;
  std::shared_ptr<ServerSession> session;
  std::string serverName;
  DataStorePtr lumLicenses;
  DbTableTool tool;
};

TEST_F(LumProjects, OnlyProjectsWithALumDataDatabaseAreListed) {
  inst.Builder().AddProject(3, "Alpha", 1, 1, schema::Product::Lum, true);
  inst.Builder().AddProject(4, "Beta", 1, 1, schema::Product::Lum, false);
  inst.Builder().AddProject(5, "O'Hara", 1, 1, schema::Product::Lum, true);
  // A Kelvra database of a project's name does not count: the LUM one is "01_Dat_lum".
  inst.Builder().AddProject(6, "Beta", 1, 1, schema::Product::Kelvra, true);
  test::ScopedMemorySink sink(1);

  ProjectListPtr list = GetLUMProjects(lumLicenses, tool);

  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Ids(*list), (std::vector<Long>{3, 5}));
  EXPECT_EQ(list->Item(5)->Name(), "O'Hara");
  EXPECT_TRUE(sink->Reports().empty());
}

TEST_F(LumProjects, NoProjectsGivesAnEmptyList) {
  ProjectListPtr list = GetLUMProjects(lumLicenses, tool);
  ASSERT_NE(list, nullptr);
  // An empty list is a valid answer, distinct from the nullptr that signals failure.
  EXPECT_EQ(list->Count(), 0);
}

TEST_F(LumProjects, FailureGivesNoListAndIsReported) {
  test::ScopedMemorySink sink;
  EXPECT_EQ(GetLUMProjects(nullptr, tool), nullptr);
  // A store over a database without the project registry.
  auto users = std::make_shared<DataStore>();
  ASSERT_TRUE(users->Open("Users_mdb_lum", serverName, kStoreLum, kDbSqlServer, "", "", ""));
  EXPECT_EQ(GetLUMProjects(users, tool), nullptr);
  EXPECT_EQ(SeenReports(*sink), (std::vector<Seen>{Failure(".GetLUMProjects"), Failure(".GetLUMProjects")}));
}

// ----- DBExistsInSQL ------------------------------------------------------------------------------

TEST_F(LumProjects, DatabaseExistenceIsAskedOfTheServer) {
  test::ScopedMemorySink sink;
  EXPECT_TRUE(DBExistsInSQL("Licenses_mdb_lum", serverName, "sa", "pw"));
  EXPECT_TRUE(DBExistsInSQL("Users_mdb", serverName, "", ""));
  EXPECT_FALSE(DBExistsInSQL("Nothing01_Dat_lum", serverName, "", ""));
  EXPECT_TRUE(sink->Reports().empty());
}

TEST_F(LumProjects, UnknownServerIsNoDatabaseAndNoFailure) {
  test::ScopedMemorySink sink;
  EXPECT_FALSE(DBExistsInSQL("Licenses_mdb", "no-such-server", "", ""));
  EXPECT_TRUE(sink->Reports().empty());
}

// A name is compared as a literal: quotes in it neither break the query nor widen it.
TEST_F(LumProjects, NamesWithQuotesAndSeparatorsAreLiterals) {
  test::ScopedMemorySink sink;
  for (const char* odd :
       {"O'Hara01_Dat_lum", "x' OR '1'='1", "Licenses_mdb' --",
        "Licenses_mdb'; DROP DATABASE [Users_mdb]; --", "[Licenses_mdb]", "Licenses_mdb,Users_mdb"}) {
    EXPECT_FALSE(DBExistsInSQL(odd, serverName, "", "")) << odd;
  }
  EXPECT_TRUE(DBExistsInSQL("Users_mdb", serverName, "", ""));
  inst.Builder().AddProject(7, "O'Hara", 1, 1, schema::Product::Lum, true);
  inst.Builder().AddProject(8, "Semi;Colon,Comma]Bracket", 1, 1, schema::Product::Lum, true);
  EXPECT_TRUE(DBExistsInSQL("O'Hara01_Dat_lum", serverName, "", ""));
  EXPECT_TRUE(DBExistsInSQL("Semi;Colon,Comma]Bracket01_Dat_lum", serverName, "", ""));
  EXPECT_TRUE(sink->Reports().empty());
}

// ----- CopyProjectAccess --------------------------------------------------------------------------

// The users and groups as the users migration leaves them: LUM user 18 copied as 10018, LUM user 30
// refused (Kelvra's 10030 is someone else), LUM group 5 "Support" paired with Kelvra's 4, group 9
// "Night Shift" copied as 10009, group 11 without a Kelvra group.
void UsersAsMigrated(test::TestInstallation& inst) {
  auto lum = inst.Connect("Users_mdb_lum");
  auto kelvra = inst.Connect("Users_mdb");
  Exec(lum,
       "INSERT INTO [tblUser] ([nID],[tLoginName]) VALUES (17,'system'),(18,'ann.lee'),(19,'bob.ray'),"
       "(30,'carl.oh')");
  Exec(kelvra,
       "INSERT INTO [tblUser] ([nID],[tLoginName]) VALUES (17,'system'),(10018,'Ann.Lee'),(10019,'bob.ray'),"
       "(10030,'kelvra.own')");
  Exec(lum, "INSERT INTO [tblGroup] ([nID],[tName]) VALUES (5,'Support'),(9,'Night Shift'),(11,'Gone')");
  Exec(kelvra,
       "INSERT INTO [tblGroup] ([nID],[tName]) VALUES (4,'support'),(5,'Managers'),(10009,'Night Shift')");
}

TEST_F(LumProjects, AccessRowsArriveUnderTheKelvraIdNamingTheUsersAndGroupsTheirLumRowsNamed) {
  UsersAsMigrated(inst);
  auto lum = inst.Connect("Licenses_mdb_lum");
  auto kelvra = inst.Connect("Licenses_mdb");
  Exec(lum,
       "INSERT INTO [tblProjectAccess] ([nID], [nUserID], [nGroupID], [nAccessLevel]) VALUES "
       "(3, 18, NULL, 2), (3, NULL, 5, 1), (3, 17, NULL, 4), (3, NULL, 9, 5), (4, 19, NULL, 3)");
  Exec(
      kelvra,
      "INSERT INTO [tblProjectAccess] ([nID], [nUserID], [nGroupID], [nAccessLevel]) VALUES (1, 1, NULL, 9)");
  const auto lumBefore = QueryRows(lum, "SELECT * FROM [tblProjectAccess] ORDER BY nID, nUserID, nGroupID");
  const std::vector<std::string> expected{"1|1|<null>|9", "10003|<null>|4|1", "10003|10018|<null>|2",
                                          "10003|17|<null>|4", "10003|<null>|10009|5"};
  test::ScopedMemorySink sink(1);

  EXPECT_TRUE(CopyProjectAccess(tool, 10003, 3, *session, lumLicenses));

  const std::string query =
      "SELECT nID, nUserID, nGroupID, nAccessLevel FROM [tblProjectAccess] ORDER BY nID, nAccessLevel";
  EXPECT_EQ(QueryRows(kelvra, query), expected);
  EXPECT_EQ(QueryRows(lum, "SELECT * FROM [tblProjectAccess] ORDER BY nID, nUserID, nGroupID"), lumBefore);
  EXPECT_TRUE(sink->Reports().empty());
  // A second copy finds every row.
  EXPECT_TRUE(CopyProjectAccess(tool, 10003, 3, *session, lumLicenses));
  EXPECT_EQ(QueryRows(kelvra, query), expected);
}

TEST_F(LumProjects, AccessRowsNamingAUserOrGroupWithoutKelvraCounterpartAreLeftOutAndReported) {
  UsersAsMigrated(inst);
  auto lum = inst.Connect("Licenses_mdb_lum");
  Exec(lum,
       "INSERT INTO [tblProjectAccess] ([nID], [nUserID], [nGroupID], [nAccessLevel]) VALUES "
       "(3, 30, NULL, 2), (3, NULL, 11, 1), (3, 18, NULL, 3)");
  test::ScopedMemorySink sink(1);

  EXPECT_FALSE(CopyProjectAccess(tool, 10003, 3, *session, lumLicenses));

  EXPECT_EQ(QueryRows(inst.Connect("Licenses_mdb"), "SELECT nID, nUserID, nGroupID FROM [tblProjectAccess]"),
            (std::vector<std::string>{"10003|10018|<null>"}));
  ASSERT_EQ(sink->Reports().size(), 1u);
  EXPECT_THAT(sink->Reports()[0].source,
              ::testing::HasSubstr("2 access rights of the LUM project 3 name the LUM users 30 "
                                   "and the LUM groups 11"));
}

TEST_F(LumProjects, ProjectWithoutAccessRowsCopiesNothing) {
  EXPECT_TRUE(CopyProjectAccess(tool, 10009, 9, *session, lumLicenses));
  EXPECT_EQ(QueryRows(inst.Connect("Licenses_mdb"), "SELECT COUNT(*) FROM [tblProjectAccess]"),
            std::vector<std::string>{"0"});
}

TEST_F(LumProjects, AccessCopyFailuresAreReported) {
  test::ScopedMemorySink sink;
  // No source store: the copy itself reports and fails.
  EXPECT_FALSE(CopyProjectAccess(tool, 10003, 3, *session, nullptr));
  // A session without a licenses store: the procedure's own failure.
  ServerSession unconnected;
  EXPECT_FALSE(CopyProjectAccess(tool, 10003, 3, unconnected, lumLicenses));
  EXPECT_EQ(SeenReports(*sink),
            (std::vector<Seen>{Failure(".CopyProjectAccess"), Failure(".CopyProjectAccess")}));
}

}  // namespace
}  // namespace tw::basLUMToKelvra
