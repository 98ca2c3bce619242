// The users migration against real embedded installations in temporary folders.
#include "migration/users_migration.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/memory_sinks.h"
#include "common/query_text.h"
#include "components/helpers/error_reporter.h"
#include "components/helpers/operator_notice.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "components/server/server_session.h"
#include "components/server/test_installation.h"
#include "core/error.h"
#include "migration/migration_steps.h"
#include "migration/shared_tables.h"
#include "support/run_report.h"

namespace tw {
namespace {

using test::Column;
using test::Exec;
using test::QueryRows;
using test::Scalar;
using Rows = std::vector<std::string>;
namespace mig = basLUMToKelvra;

constexpr const char* kKelvraUsers = "Users_mdb";
constexpr const char* kLumUsers = "Users_mdb_lum";
const std::string kUsersDefinitions = ProjectDefinitionsDatabaseName(kUsersProjectName);

// The stored hash of a generated user: one text per product and user, so that a report holding any
// part of it is found.
std::string HashOf(const std::string& product, Long id) {
  // HashOf("LUM", 18) holds "LUMSALT18" and ends in "LUMDIGEST18". The fragments SALT, DIGEST and
  // $argon2id$ occur in every generated hash, and NoReportOfEitherRunShowsAPasswordHash searches
  // for exactly these, so keep both places in step.
  return "$argon2id$v=19$m=65536,t=2,p=1$" + product + "SALT" + std::to_string(id) + "$" + product +
         "DIGEST" + std::to_string(id);
}

// Every row of a table as one text per row, ordered by the given columns.
Rows Snapshot(const ado::ConnectionPtr& c, const std::string& table, const std::string& orderBy) {
  // The texts are later compared position by position, so the order has to be fixed by the query.
  // orderBy goes into the statement as it stands and may name several columns, as in
  // "[nUserID],[nGroupID]"; for a repeatable order it should identify a row uniquely.
  return QueryRows(c, "SELECT * FROM [" + table + "] ORDER BY " + orderBy);
}

// Base of the fixtures here. SetUp fills a Kelvra and, if present, a LUM users database, a test
// adds its own rows through the static helpers, Run performs one migration, and the query helpers
// read the result. The connections are replaced by Run, so a test must not keep a copy of kelvra_
// or lum_ across it.
class UsersMigrationTest : public ::testing::Test {
 protected:
  // The flag decides whether the installation has LUM databases. NoLumDatabaseTest passes false,
  // and then lum_ stays null for the whole test.
  explicit UsersMigrationTest(bool lumDatabases = true)
      : inst_(test::TestInstallation::Options{lumDatabases, true}) {}

  void SetUp() override {
    kelvra_ = inst_.Connect(kKelvraUsers);
    // The built-in users 2 to 17 and two of Kelvra's own users (user 1 is the fixture's admin).
    for (Long id = 2; id <= 19; ++id) AddUser(kelvra_, "KELVRA", id, "kelvra-user" + std::to_string(id));
    if (HasLum()) {
      lum_ = inst_.Connect(kLumUsers);
      // The IDs lie on both sides of the limit of 17: 1, 2, 3 and 17 are built-in users, while 18,
      // 19 and 25 are to arrive as 10018, 10019 and 10025. Kelvra has its own 18 and 19, so an
      // unshifted copy would collide with them.
      for (Long id : {1, 2, 3, 17, 18, 19, 25}) AddUser(lum_, "LUM", id, "lum-user" + std::to_string(id));
    }
    // Taken last, so that anything reported while the databases were being filled does not count
    // against the migration.
    failuresBefore_ = ErrorReporter::Instance().FailureCount();
  }

  // Asks the server rather than a remembered flag, so it can be used before lum_ is connected.
  bool HasLum() { return inst_.Builder().Server()->DatabaseExists(kLumUsers); }

  // The product name goes into the first name and the hash, which tells apart two rows with the
  // same ID. login and product are placed between quotes as they are and therefore must not
  // contain a single quote.
  static void AddUser(const ado::ConnectionPtr& c, const std::string& product, Long id,
                      const std::string& login) {
    Exec(c,
         "INSERT INTO [tblUser] ([nID],[tLoginName],[tFirstName],[tPasswordHash],[fAdministrator]) VALUES (" +
             std::to_string(id) + ",'" + login + "','" + product + "','" + HashOf(product, id) + "',0)");
  }
  // Group names go through QuoteLiteral because several tests use names that contain a single
  // quote.
  static void AddGroup(const ado::ConnectionPtr& c, Long id, const std::string& name) {
    Exec(c, "INSERT INTO [tblGroup] ([nID],[tName]) VALUES (" + std::to_string(id) + "," +
                QuoteLiteral(name) + ")");
  }
  // Neither ID is checked here. One test relies on that and enters a member of group 77, for which
  // no group row exists.
  static void AddMember(const ado::ConnectionPtr& c, Long user, Long group) {
    Exec(c, "INSERT INTO [tblGroupMembership] ([nUserID],[nGroupID]) VALUES (" + std::to_string(user) + "," +
                std::to_string(group) + ")");
  }
  // record is the user the entry is about, and by is the user who made the change. Both refer to
  // users, so a migrated entry may need both shifted: 25 changed by 25 becomes 10025 changed by
  // 10025.
  static void AddHistory(const ado::ConnectionPtr& c, Long id, Long record, Long by = 1) {
    Exec(c, "INSERT INTO [tblRevisionHistory] ([nID],[nRecordID],[nUserID],[tFieldName]) VALUES (" +
                std::to_string(id) + "," + std::to_string(record) + "," + std::to_string(by) + ",'tEmail')");
  }
  // nID is the user's ID and not a number of the attachment, so one user can have several rows.
  // hex needs two digits per byte because the size is half its length: "00FF10" is stored with
  // size 3.
  static void AddAttachment(const ado::ConnectionPtr& c, Long user, const std::string& file,
                            const std::string& hex) {
    Exec(c, "INSERT INTO [tblAttachments] ([nID],[tFileName],[nFileSize],[imgData]) VALUES (" +
                std::to_string(user) + ",'" + file + "'," + std::to_string(hex.size() / 2) + ",0x" + hex +
                ")");
  }

  // One run of the menu's entry against a new session, as the menu makes it.
  void Run() {
    // A failure is not returned from here. Tests find it afterwards in the failure counter, the
    // recorded reports, the notices or the current run report. statusTexts_ holds the texts of the
    // latest run only.
    auto session = inst_.Connect();
    DbTableTool tool;
    test::MemoryStatus status;
    mig::MigrateUsersDB(tool, status, *session);
    statusTexts_ = status.Messages();
    session->Close();
    // Read what the run left through connections made after it.
    kelvra_ = inst_.Connect(kKelvraUsers);
    // Without a LUM database there was no connection before, and connecting to it now would be
    // wrong, so a null lum_ is left null.
    if (lum_) lum_ = inst_.Connect(kLumUsers);
  }

  // The counter belongs to a single reporter shared by the whole process and keeps counting from
  // test to test, hence the difference. A test that wants to judge only its second run sets
  // failuresBefore_ again before it.
  Long NewFailures() const { return ErrorReporter::Instance().FailureCount() - failuresBefore_; }
  // Reads the recorded reports and not the counter, so warnings are included as well, and so is
  // everything since the sink was created or last cleared. The recorded order is kept: failures[0]
  // is the first one reported.
  std::vector<Report> Failures() {
    std::vector<Report> out;
    for (const auto& r : sink_->Reports()) {
      if (test::IsFailureOrWarning(r)) out.push_back(r);
    }
    return out;
  }
  std::string FailureTexts() { return test::FailureTexts(sink_->Reports()); }

  // The server sorts by the column's own type and only the result is text, so 10018 follows 19
  // instead of standing between 1 and 2.
  Rows Ids(const std::string& table, const std::string& column = "nID") {
    return Column(kelvra_, "SELECT [" + column + "] FROM [" + table + "] ORDER BY [" + column + "]");
  }
  Rows Memberships() {
    return QueryRows(kelvra_,
                     "SELECT [nUserID], [nGroupID] FROM [tblGroupMembership] ORDER BY [nUserID], [nGroupID]");
  }

  // The mask -1 has every bit set, so detailed reports such as those of level 32 are kept too; the
  // password hash test depends on that. The order of these members matters: the sink and the
  // notices exist before the installation and outlive it, and the connections are destroyed before
  // the installation they belong to.
  test::ScopedMemorySink sink_{-1};
  test::ScopedMemoryNotice notices_;
  test::TestInstallation inst_;
  ado::ConnectionPtr kelvra_;
  ado::ConnectionPtr lum_;
  std::vector<std::string> statusTexts_;
  Long failuresBefore_ = 0;
};

// ---------------------------------------------------------------------------------------------------
// Users

TEST_F(UsersMigrationTest, UsersAbove17ArriveShiftedWithTheirLumIdAsPreviousId) {
  Run();

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_TRUE(notices_->Messages().empty());
  EXPECT_EQ(statusTexts_, (std::vector<std::string>{"Migrating Users_mdb...",
                                                    "Migrating Users_mdb... Importing users..."}));
  const auto reports = sink_->Reports();
  // Searched by its source and not by position, because with the full mask other reports may come
  // before it.
  const auto start = std::find_if(reports.begin(), reports.end(),
                                  [](const Report& r) { return r.source == "Migrating Users_mdb"; });
  ASSERT_NE(start, reports.end());
  EXPECT_EQ(start->eventType, kEventInformation);
  EXPECT_EQ(start->level, 1);
  EXPECT_FALSE(start->error.has_value());

  // Kelvra's users 1 to 19 stay, followed by the three shifted LUM users. A LUM built-in user that
  // was copied, or a Kelvra user that was lost, would show as a difference in this list.
  Rows expected;
  for (Long id = 1; id <= 19; ++id) expected.push_back(std::to_string(id));
  for (const char* id : {"10018", "10019", "10025"}) expected.push_back(id);
  EXPECT_EQ(Ids("tblUser"), expected);

  // LUM 17 is a built-in user: Kelvra's row stays as it was.
  EXPECT_EQ(Scalar(kelvra_, "SELECT [tLoginName] FROM [tblUser] WHERE [nID]=17").ToStr(), "kelvra-user17");
  // LUM 18 arrives as 10018 with everything it had, its password hash unchanged.
  EXPECT_EQ(QueryRows(kelvra_,
                      "SELECT [tLoginName], [tPasswordHash], [Previous_ID] FROM [tblUser] WHERE [nID]=10018"),
            (Rows{"lum-user18|" + HashOf("LUM", 18) + "|18"}));
  EXPECT_EQ(Scalar(kelvra_, "SELECT [Previous_ID] FROM [tblUser] WHERE [nID]=10025").ToLong(), 25);
  // Kelvra's own users keep their IDs and have no previous ID.
  EXPECT_EQ(Column(kelvra_, "SELECT [tLoginName] FROM [tblUser] WHERE [nID]=18 AND [Previous_ID] IS NULL"),
            (Rows{"kelvra-user18"}));

  // The next free ID must lie above the highest migrated one: 10025 is the highest user now, so
  // 10026 follows. The exact list also shows that the table holds a single row.
  EXPECT_EQ(Column(kelvra_, "SELECT [nID] FROM [tblNextUserID]"), (Rows{"10026"}));

  // The working table stays, with every LUM row: built-in users unshifted, the rest shifted.
  EXPECT_EQ(QueryRows(kelvra_, "SELECT [nID], [Previous_ID] FROM [tblUser_LUMMigration] ORDER BY [nID]"),
            (Rows{"1|1", "2|2", "3|3", "17|17", "10018|18", "10019|19", "10025|25"}));

  // The field "Previous ID" of Users&Contacts, on the project's first tab.
  auto defs = inst_.Connect(kUsersDefinitions);
  EXPECT_EQ(
      QueryRows(defs,
                "SELECT [tCaption], [tColumnName], [nDestinationTabID], [nFieldType], [nFieldSize] FROM "
                "[tblDtsFields] WHERE [tName]='Previous ID'"),
      (Rows{"Previous ID|Previous_ID|3|102|4"}));
}

TEST_F(UsersMigrationTest, PreviousIdAlreadyHeldByALumUserIsKept) {
  // A LUM users table with the column already (a LUM installation that was itself migrated once).
  Exec(lum_, "ALTER TABLE [tblUser] ADD [Previous_ID] INT");
  // Only user 25 gets a value. Users 18 and 19 keep NULL in the same column and fall back to their
  // LUM ID, so the test covers both cases: 7025 wins over 25, while NULL gives 18 and 19.
  Exec(lum_, "UPDATE [tblUser] SET [Previous_ID]=7025 WHERE [nID]=25");

  Run();

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(
      QueryRows(kelvra_, "SELECT [nID], [Previous_ID] FROM [tblUser] WHERE [nID] >= 10000 ORDER BY [nID]"),
      (Rows{"10018|18", "10019|19", "10025|7025"}));
}

TEST_F(UsersMigrationTest, NoFieldIsAddedWhenKelvraUsersHavePreviousIdAlready) {
  // Only the column is added, not a definition for it. The column alone is what makes the
  // migration leave tblDtsFields untouched, while the values of Previous_ID are still filled in
  // for the migrated users.
  Exec(kelvra_, "ALTER TABLE [tblUser] ADD [Previous_ID] INT");
  auto defs = inst_.Connect(kUsersDefinitions);
  const Rows fieldsBefore = Snapshot(defs, "tblDtsFields", "[nID]");

  Run();

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(Snapshot(defs, "tblDtsFields", "[nID]"), fieldsBefore);
  EXPECT_EQ(Scalar(kelvra_, "SELECT [Previous_ID] FROM [tblUser] WHERE [nID]=10019").ToLong(), 19);
}

// ---------------------------------------------------------------------------------------------------
// Groups and memberships

// Kelvra and LUM groups whose names match in the same or another letter case, one holding a single
// quote, with pairs of old and new IDs that chain (LUM 7 -> 6, 6 -> 3, 3 -> 4, 4 -> 5): a row translated
// twice ends in the wrong group.
class GroupsMigrationTest : public UsersMigrationTest {
 protected:
  void SetUp() override {
    // The base must run first: it opens both connections used below and adds the users the
    // memberships name.
    UsersMigrationTest::SetUp();
    for (auto [id, name] : std::vector<std::pair<Long, std::string>>{{1, "Administrators"},
                                                                     {3, "Developers"},
                                                                     {4, "Support"},
                                                                     {5, "Managers"},
                                                                     {6, "O'Brien's Team"},
                                                                     {8, "Auditors"}}) {
      AddGroup(kelvra_, id, name);
    }
    AddMember(kelvra_, 1, 1);
    AddMember(kelvra_, 2, 3);
    // Kelvra's own user 18 is a different person from LUM's 18, who becomes 10018. This membership
    // has to remain 18|8 and must not be mixed with those of the LUM user.
    AddMember(kelvra_, 18, 8);
    for (auto [id, name] : std::vector<std::pair<Long, std::string>>{{1, "Administrators"},
                                                                     {3, "Support"},
                                                                     {4, "MANAGERS"},
                                                                     {5, "Field Engineers"},
                                                                     {6, "developers"},
                                                                     {7, "o'brien's team"},
                                                                     {9, "Night O'Shift"},
                                                                     {12000, "Escalation Board"}}) {
      AddGroup(lum_, id, name);
      // User 18 belongs to every LUM group, so a single user's rows show the outcome for each
      // group: 1, 3, 4, 5, 6, 7, 9 and 12000 become 1, 4, 5, 10005, 3, 6, 10009 and 12000.
      AddMember(lum_, 18, id);
    }
    AddMember(lum_, 2, 7);   // built-in user in a group Kelvra has (O'Brien's Team, 6)
    AddMember(lum_, 2, 5);   // built-in user in a new group
    AddMember(lum_, 3, 4);   // built-in user in MANAGERS (Kelvra Managers, 5)
    AddMember(lum_, 19, 6);  // developers -> Developers (3), not Support (4) or Managers (5)
  }
};

TEST_F(GroupsMigrationTest, GroupsOfAKelvraNameAreNotCopiedAndNewOnesAreShiftedBelow10000Only) {
  Run();

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  // Matching ignores letter case and keeps Kelvra's spelling: MANAGERS adds no row and 5 is still
  // "Managers". New groups below 10000 gain 10000, such as 9 to 10009, whereas 12000 is high
  // enough already and keeps its ID.
  EXPECT_EQ(QueryRows(kelvra_, "SELECT [nID], [tName] FROM [tblGroup] ORDER BY [nID]"),
            (Rows{"1|Administrators", "3|Developers", "4|Support", "5|Managers", "6|O'Brien's Team",
                  "8|Auditors", "10005|Field Engineers", "10009|Night O'Shift", "12000|Escalation Board"}));
}

TEST_F(GroupsMigrationTest, MembershipsFollowTheirGroupAndAreTranslatedOnce) {
  // User 2 in LUM group 7 must end in 6. Were the pair 6 to 3 applied to that row as well, the
  // result would be 2|3, a membership Kelvra already has, and 2|6 would be missing from the list.
  Run();

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  // Ordered by user and group: Kelvra's own 1:1, 2:3 and 18:8; the built-in users 2 and 3 keep their IDs.
  EXPECT_EQ(Memberships(), (Rows{"1|1", "2|3", "2|6", "2|10005", "3|5", "18|8",
                                 // LUM 18 in every LUM group
                                 "10018|1", "10018|3", "10018|4", "10018|5", "10018|6", "10018|10005",
                                 "10018|10009", "10018|12000",
                                 // LUM 19 in developers
                                 "10019|3"}));
}

TEST_F(GroupsMigrationTest, PairsNameEveryMatchingGroupWithADifferentId) {
  // After the groups step, as the migration calls it: the new groups are in Kelvra already.
  AddGroup(kelvra_, 10005, "Field Engineers");
  AddGroup(kelvra_, 10009, "Night O'Shift");
  AddGroup(kelvra_, 12000, "Escalation Board");
  auto session = inst_.Connect();
  auto lumStore = std::make_shared<DataStore>();
  ASSERT_TRUE(lumStore->Open(kLumUsers, session->Config().serverName, kStoreLum, kDbSqlServer, "", "", ""));

  // Each list starts with one entry of its own. If the function replaced the lists instead of
  // appending, the check of the first element below would find something other than 99.
  Variant oldIds(List{Variant(99)});  // the lists are appended to
  Variant newIds(List{Variant(98)});
  EXPECT_TRUE(mig::GetOldAndNewGroupIDs(oldIds, newIds, session->DataStores().Item(kStoreUsers), lumStore));

  ASSERT_TRUE(oldIds.IsList());
  ASSERT_TRUE(newIds.IsList());
  // The two lists belong together by index, so unequal lengths would make the pairing meaningless
  // and the loop below would read past the shorter one.
  ASSERT_EQ(oldIds.AsList().size(), newIds.AsList().size());
  EXPECT_EQ(oldIds.AsList()[0].ToLong(), 99);
  // Groups 5 and 9 are paired by name with the copies 10005 and 10009. That works only because the
  // groups are copied before the pairs are made; otherwise these names would have no counterpart
  // in Kelvra.
  std::map<Long, Long> pairs;
  // Starts at 1 to pass over the entries that were put in before the call.
  for (size_t i = 1; i < oldIds.AsList().size(); ++i) {
    EXPECT_TRUE(pairs.emplace(oldIds.AsList()[i].ToLong(), newIds.AsList()[i].ToLong()).second)
        << "LUM group paired twice";
  }
  // Administrators (1 = 1) and Escalation Board (12000 = 12000) need no pair.
  EXPECT_EQ(pairs, (std::map<Long, Long>{{3, 4}, {4, 5}, {5, 10005}, {6, 3}, {7, 6}, {9, 10009}}));
  lumStore->Close(4);
}

TEST_F(UsersMigrationTest, LumGroupsWhoseNamesDifferOnlyInLetterCaseEachKeepTheirMembers) {
  AddGroup(kelvra_, 8, "Auditors");
  // Testers and TESTERS have no counterpart in Kelvra, so both are copied and each keeps its own
  // member. The two spellings of Auditors both match Kelvra's group 8 and share it: LUM 13 and 14
  // both lead to 8.
  AddGroup(lum_, 5, "Testers");
  AddGroup(lum_, 6, "TESTERS");
  AddGroup(lum_, 13, "auditors");
  AddGroup(lum_, 14, "AUDITORS");
  AddMember(lum_, 18, 5);
  AddMember(lum_, 19, 6);
  AddMember(lum_, 18, 13);
  AddMember(lum_, 25, 14);

  Run();

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(QueryRows(kelvra_, "SELECT [nID], [tName] FROM [tblGroup] ORDER BY [nID]"),
            (Rows{"8|Auditors", "10005|Testers", "10006|TESTERS"}));
  EXPECT_EQ(Memberships(), (Rows{"10018|8", "10018|10005", "10019|10006", "10025|8"}));
}

// The translation itself, with pair orders chosen to catch a row that is changed twice.
struct TranslationCase {
  const char* name;
  // Old ID first, new ID second, in the order in which they are handed over. The order is part of
  // the case: {5,7},{7,9} carried out as two plain updates would take the row holding 5 on to 9,
  // and the expected result is 7.
  std::vector<std::pair<Long, Long>> pairs;
  Rows expected;  // nGroupID of the rows that held 5, 7, 9 and 11, in that order
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const TranslationCase& c, std::ostream* os) {
  *os << c.name;
}

class GroupTranslationTest : public UsersMigrationTest,
                             public ::testing::WithParamInterface<TranslationCase> {};

TEST_P(GroupTranslationTest, EveryRowIsTranslatedAtMostOnce) {
  const TranslationCase& c = GetParam();
  // No migration has run in this test, so the working table that the translation expects is made
  // by hand.
  Exec(kelvra_,
       "CREATE TABLE [tblGroupMembership_LUMMigration] ([nUserID] INT NOT NULL, [nGroupID] INT NOT NULL)");
  // The users 1 to 4 only number the rows, so that reading them back by user gives the order of
  // insertion, which is the order of c.expected.
  Long user = 1;
  for (Long group : {5, 7, 9, 11}) {
    Exec(kelvra_, "INSERT INTO [tblGroupMembership_LUMMigration] VALUES (" + std::to_string(user++) + "," +
                      std::to_string(group) + ")");
  }
  Variant oldIds;
  Variant newIds;
  for (auto [from, to] : c.pairs) {
    // The variants become lists with the first pair only. In the case NoPairs they are therefore
    // passed on as they were constructed, not as lists, and the translation has to accept that and
    // change nothing.
    if (!oldIds.IsList()) {
      oldIds = Variant(List{});
      newIds = Variant(List{});
    }
    oldIds.AsList().push_back(Variant(from));
    newIds.AsList().push_back(Variant(to));
  }
  auto session = inst_.Connect();
  DbTableTool tool;
  mig::TranslateGroupIDs(session->DataStores().Item(kStoreUsers), tool, "tblGroupMembership_LUMMigration",
                         oldIds, newIds);

  EXPECT_EQ(Column(kelvra_, "SELECT [nGroupID] FROM [tblGroupMembership_LUMMigration] ORDER BY [nUserID]"),
            c.expected);
}

// Swap shows the rule best: rows 5 and 7 must become 7 and 5, while two plain updates would leave
// both at 5. In ChainForward the result holds 9 twice, once translated from 7 and once from the
// row that held 9 and has no pair. TargetAboveEveryId uses 12, which is higher than any ID in the
// table. The names become part of the test names, so they must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    PairOrders, GroupTranslationTest,
    ::testing::Values(TranslationCase{"ChainForward", {{5, 7}, {7, 9}}, {"7", "9", "9", "11"}},
                      TranslationCase{"ChainBackward", {{7, 9}, {5, 7}}, {"7", "9", "9", "11"}},
                      TranslationCase{"Swap", {{5, 7}, {7, 5}}, {"7", "5", "9", "11"}},
                      TranslationCase{"Cycle", {{5, 7}, {7, 9}, {9, 5}}, {"7", "9", "5", "11"}},
                      TranslationCase{
                          "LongChain", {{5, 7}, {7, 9}, {9, 11}, {11, 13}}, {"7", "9", "11", "13"}},
                      TranslationCase{"SameOldIdTwiceFirstCounts", {{5, 7}, {5, 9}}, {"7", "7", "9", "11"}},
                      TranslationCase{"TargetAboveEveryId", {{5, 12}, {11, 5}}, {"12", "7", "9", "5"}},
                      TranslationCase{"NoPairs", {}, {"5", "7", "9", "11"}}),
    [](const ::testing::TestParamInfo<TranslationCase>& c) { return std::string(c.param.name); });

TEST_F(UsersMigrationTest, AGroupNameWithTrailingSpacesIsTheKelvraGroupOfThatName) {
  AddGroup(kelvra_, 3, "Developers");
  // Kelvra's Support has the same ID as LUM's "developers ". A membership that was copied without
  // translation would therefore land silently in Support instead of Developers.
  AddGroup(kelvra_, 6, "Support");
  AddGroup(lum_, 6, "developers ");  // the same name to the server: not copied, its members go to 3
  AddMember(lum_, 18, 6);

  Run();

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(QueryRows(kelvra_, "SELECT [nID], [tName] FROM [tblGroup] ORDER BY [nID]"),
            (Rows{"3|Developers", "6|Support"}));
  EXPECT_EQ(Memberships(), (Rows{"10018|3"}));
}

TEST_F(UsersMigrationTest, MembershipsOfAGroupThatWasNeitherCopiedNorPairedAreLeftOutAndNamed) {
  AddGroup(kelvra_, 5, "Support");
  AddGroup(kelvra_, 10005, "Kelvra Team");  // takes the ID LUM's Testers would get: Testers is refused
  AddGroup(lum_, 5, "Testers");
  AddMember(lum_, 18, 5);
  AddMember(lum_, 19, 5);
  AddMember(lum_, 25, 77);  // a group LUM does not have
  // The report is declared outside the inner block because it is read after the run. The block
  // ends its time as the current report before the checks begin.
  run::RunReport report("Users", {});
  {
    run::ScopedCurrentReport current(report);
    Run();
  }

  EXPECT_EQ(QueryRows(kelvra_, "SELECT [nID], [tName] FROM [tblGroup] ORDER BY [nID]"),
            (Rows{"5|Support", "10005|Kelvra Team"}));
  // Neither Support nor any other Kelvra group receives the members.
  EXPECT_TRUE(Memberships().empty());
  const std::string texts = FailureTexts();
  EXPECT_NE(texts.find("2 memberships of the LUM group 'Testers' (ID 5) were not copied"), std::string::npos)
      << texts;
  EXPECT_NE(texts.find("1 membership of the group ID 77, which names no LUM group was not copied"),
            std::string::npos)
      << texts;
  EXPECT_NE(texts.find("the row's key: nID=10005"), std::string::npos) << texts;  // the refused group
  // Two groups had memberships left out, yet the run report carries a single note.
  EXPECT_EQ(report.Notes().size(), 1u);
}

// ---------------------------------------------------------------------------------------------------
// Attachments and revision history

TEST_F(UsersMigrationTest, AttachmentsOfUsersAbove17ArriveWithTheirContent) {
  // Belongs to a built-in user and is not expected in Kelvra, where user 2 keeps only the
  // attachment of its own.
  AddAttachment(lum_, 2, "builtin.txt", "0102");
  AddAttachment(lum_, 18, "cv.pdf", "00FF10");
  AddAttachment(lum_, 18, "photo.jpg", "CAFE");
  AddAttachment(kelvra_, 2, "kelvra.txt", "AA");
  AddAttachment(kelvra_, 19, "k.pdf", "BB");

  Run();

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(QueryRows(kelvra_, "SELECT [nID], [tFileName] FROM [tblAttachments] ORDER BY [nID], [tFileName]"),
            (Rows{"2|kelvra.txt", "19|k.pdf", "10018|cv.pdf", "10018|photo.jpg"}));
  // User 10018 has two attachments, so the file name is needed to pick one row.
  const Variant data =
      Scalar(kelvra_, "SELECT [imgData] FROM [tblAttachments] WHERE [nID]=10018 AND [tFileName]='cv.pdf'");
  ASSERT_TRUE(data.IsBytes());
  // The content starts with a zero byte and contains 0xFF, so a copy that treated it as text would
  // be likely to show here.
  EXPECT_EQ(data.AsBytes(), (Bytes{0x00, 0xFF, 0x10}));
}

TEST_F(UsersMigrationTest, KelvraHistoryStaysAndMigratedUsersHistoryJoinsItUnderFreeNumbers) {
  // A Kelvra user in the shifted range that was not migrated. Its history entry 3 has to stay as
  // it is: an ID above 10000 alone does not mark a row as coming from LUM.
  AddUser(kelvra_, "KELVRA", 10050, "kelvra-user10050");
  AddHistory(kelvra_, 1, 5);
  AddHistory(kelvra_, 2, 19);
  AddHistory(kelvra_, 3, 10050);
  AddHistory(lum_, 1, 18);   // its number is Kelvra's: it takes one of its own
  AddHistory(lum_, 101, 3);  // a built-in user's history: not copied
  AddHistory(lum_, 102, 18);
  AddHistory(lum_, 103, 25, 25);  // changed by the LUM user 25 itself: names its Kelvra counterpart
  AddHistory(lum_, 104, 17);
  // LUM entries 102 and 103 keep their numbers because these are free in Kelvra. Entry 1 is taken
  // there and moves to 105, one past 104, the highest number in LUM, although 104 itself belongs
  // to a built-in user and is not copied. The user 1 who made the changes is built-in and stays 1.
  const Rows expected{"1|5|1", "2|19|1", "3|10050|1", "102|10018|1", "103|10025|10025", "105|10018|1"};

  Run();

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(
      QueryRows(kelvra_, "SELECT [nID], [nRecordID], [nUserID] FROM [tblRevisionHistory] ORDER BY [nID]"),
      expected);
  // A second run finds the entry under the number it took and copies nothing twice.
  Run();
  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(
      QueryRows(kelvra_, "SELECT [nID], [nRecordID], [nUserID] FROM [tblRevisionHistory] ORDER BY [nID]"),
      expected);
}

// ---------------------------------------------------------------------------------------------------
// Failures

TEST_F(UsersMigrationTest, AFailingIntegrityCheckIsReportedAndTheImportStillRuns) {
  // Step 1 adds no field (the column exists), and the check cannot read the field definitions.
  Exec(kelvra_, "ALTER TABLE [tblUser] ADD [Previous_ID] INT");
  Exec(inst_.Connect(kUsersDefinitions), "DROP TABLE [tblDtsFields]");

  Run();

  // The number of reports is left open, since one unreadable table may be reported more than once.
  // The loop below limits where they may come from instead.
  EXPECT_GT(NewFailures(), 0);
  for (const auto& r : Failures()) {
    // rfind with position 0 tests whether the text starts with the given prefix.
    EXPECT_TRUE(r.source.rfind("FieldIntegrityChecker", 0) == 0 ||
                r.source == ".RecoverUserTables_LUM (Integrity)")
        << r.source;
  }
  EXPECT_EQ(statusTexts_.back(), "Migrating Users_mdb... Importing users...");
  EXPECT_EQ(Scalar(kelvra_, "SELECT COUNT(*) FROM [tblUser] WHERE [nID] >= 10000").ToLong(), 3);
}

TEST_F(UsersMigrationTest, AFailingStepIsReportedAndEndsTheSteps) {
  AddHistory(kelvra_, 1, 5);
  AddMember(lum_, 18, 1);
  AddGroup(lum_, 1, "Administrators");
  // The memberships come after users and groups and before attachments and history, so a failure
  // here leaves finished steps on one side and untouched ones on the other. The membership added
  // above had to be entered while the table still existed.
  Exec(lum_, "DROP TABLE [tblGroupMembership]");

  Run();

  const auto failures = Failures();
  ASSERT_EQ(failures.size(), 1u) << FailureTexts();
  EXPECT_EQ(failures[0].source, ".RecoverUserTables_LUM");
  EXPECT_EQ(failures[0].eventType, kEventWarning);
  EXPECT_EQ(failures[0].level, 1);
  EXPECT_TRUE(notices_->Messages().empty());
  // What came before stays; nothing after the failing step ran.
  EXPECT_EQ(Scalar(kelvra_, "SELECT COUNT(*) FROM [tblUser] WHERE [nID] >= 10000").ToLong(), 3);
  // Kelvra has no groups in this test, so LUM's group 1 counts as new and was copied as 10001
  // before the failure.
  EXPECT_EQ(Ids("tblGroup"), (Rows{"10001"}));
  EXPECT_EQ(Ids("tblRevisionHistory", "nRecordID"), (Rows{"5"}));
  DbTableTool tool;
  // The working table of the next step was not even created, which shows that the steps ended and
  // did not merely fail one by one.
  EXPECT_FALSE(tool.TableExists(kelvra_, "tblAttachments_LUMMigration"));
}

TEST_F(UsersMigrationTest, GroupPairingFailureIsReportedAndGivesFalse) {
  Exec(lum_, "DROP TABLE [tblGroup]");
  auto session = inst_.Connect();
  auto lumStore = std::make_shared<DataStore>();
  ASSERT_TRUE(lumStore->Open(kLumUsers, session->Config().serverName, kStoreLum, kDbSqlServer, "", "", ""));
  Variant oldIds;
  Variant newIds;

  EXPECT_FALSE(mig::GetOldAndNewGroupIDs(oldIds, newIds, session->DataStores().Item(kStoreUsers), lumStore));

  EXPECT_EQ(sink_->Sources().back(), ".GetOldAndNewGroupIDs");
  // After a failure the output variants are still not lists, so a caller must look at the returned
  // value before using them as such.
  EXPECT_FALSE(oldIds.IsList());
  lumStore->Close(4);
}

TEST_F(UsersMigrationTest, UsersContactsProjectMissingShowsItsMessageAndChangesNothing) {
  auto licenses = inst_.Connect("Licenses_mdb");
  // The rows that refer to the project are removed before the project itself.
  Exec(licenses, "DELETE FROM [tblProjectDataStores] WHERE [nProjectID]=1");
  Exec(licenses, "DELETE FROM [tblProjects] WHERE [nID]=1");
  const Rows usersBefore = Snapshot(kelvra_, "tblUser", "[nID]");

  Run();

  // The condition is shown to the operator as a notice and is not counted as a failure, so a
  // caller watching only the failure counter would not see it.
  EXPECT_EQ(notices_->Messages(), (std::vector<std::string>{"Unable to open the Users&Contacts project."}));
  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(Snapshot(kelvra_, "tblUser", "[nID]"), usersBefore);
  DbTableTool tool;
  EXPECT_FALSE(tool.TableExists(kelvra_, "tblUser_LUMMigration"));
}

TEST_F(UsersMigrationTest, WithoutASessionTheEntryReportsItsFailure) {
  // The call without a session argument uses the one shared through SetMigrationSession. Null
  // takes it away, whatever was set before.
  mig::SetMigrationSession(nullptr);
  DbTableTool tool;
  test::MemoryStatus status;

  mig::MigrateUsersDB(tool, status);

  EXPECT_EQ(sink_->Sources(), (std::vector<std::string>{".MigrateUsersDB"}));
  EXPECT_TRUE(status.Messages().empty());
  EXPECT_EQ(Scalar(kelvra_, "SELECT COUNT(*) FROM [tblUser] WHERE [nID] >= 10000").ToLong(), 0);

  // With the process's session shared (its owner keeps it), the same entry migrates.
  auto session = inst_.Connect();
  mig::SetMigrationSession(session);
  mig::MigrateUsersDB(tool, status);
  // The shared session must be taken back before it is closed, or later calls without a session
  // argument would work on a closed one.
  mig::SetMigrationSession(nullptr);
  session->Close();
  kelvra_ = inst_.Connect(kKelvraUsers);
  EXPECT_EQ(Scalar(kelvra_, "SELECT COUNT(*) FROM [tblUser] WHERE [nID] >= 10000").ToLong(), 3);
}

TEST_F(UsersMigrationTest, AFailingIntegrityCheckSurfacesAsTheStepsFailure) {
  Exec(kelvra_, "ALTER TABLE [tblUser] ADD [Previous_ID] INT");
  Exec(inst_.Connect(kUsersDefinitions), "DROP TABLE [tblDtsFields]");

  Run();

  const auto failures = Failures();
  // Besides the source, the report must carry the error itself, so that the cause is not lost on
  // the way from the check to the step.
  EXPECT_TRUE(std::any_of(failures.begin(), failures.end(), [](const Report& r) {
    return r.source == ".RecoverUserTables_LUM (Integrity)" && r.error.has_value();
  })) << FailureTexts();
  EXPECT_EQ(Scalar(kelvra_, "SELECT COUNT(*) FROM [tblUser] WHERE [nID] >= 10000").ToLong(), 3);
}

TEST_F(UsersMigrationTest, AValueTooLongForItsColumnIsReportedAtLevel1WithoutTheValueAndCounted) {
  Exec(lum_, "ALTER TABLE [tblUser] ADD [tNickName] NVARCHAR(400)");
  // Kelvra's column is narrower than LUM's. The 17 characters of the first nickname exceed its 10,
  // while "Bo" fits; the row of user 18 still arrives, with NULL in this column alone.
  Exec(kelvra_, "ALTER TABLE [tblUser] ADD [tNickName] NVARCHAR(10)");
  Exec(lum_, "UPDATE [tblUser] SET [tNickName]='Annabel-the-Great' WHERE [nID]=18");
  Exec(lum_, "UPDATE [tblUser] SET [tNickName]='Bo' WHERE [nID]=19");
  // From here on the sink keeps level 1 reports only, so finding the failure below also shows that
  // it is visible at that level.
  sink_->SetMask(1);
  run::RunReport report("Users", {});
  {
    run::ScopedCurrentReport current(report);
    Run();
  }

  EXPECT_EQ(
      QueryRows(kelvra_,
                "SELECT [nID], [tNickName] FROM [tblUser] WHERE [nID] IN (10018, 10019) ORDER BY [nID]"),
      (Rows{"10018|<null>", "10019|Bo"}));
  const auto failures = Failures();
  ASSERT_EQ(failures.size(), 1u) << FailureTexts();
  EXPECT_EQ(failures[0].level, 1);
  // The whole text is compared, so the test would fail if the value itself, and not just its
  // length, appeared in the report.
  EXPECT_EQ(failures[0].source,
            ".CopyFieldValue, Field: tNickName, Table: tblUser, Row: nID=10018. The value (17 characters) is "
            "longer "
            "than the 10 characters the column takes and was not copied.");
  // Added up over the tables, so the drop must be counted exactly once and in no second place.
  std::int64_t dropped = 0;
  for (const auto& t : report.Tables()) dropped += t->counts.valuesDropped;
  EXPECT_EQ(dropped, 1);
}

TEST_F(UsersMigrationTest, AFailureThatEndsTheStepsNamesWhatWasNotDone) {
  // A login longer than the LUM column's declared size cannot be copied into the working table.
  Exec(lum_, "UPDATE [tblUser] SET [tLoginName]='" + std::string(300, 'x') + "' WHERE [nID]=18");
  run::RunReport report("Users", {});
  {
    run::ScopedCurrentReport current(report);
    Run();
  }

  EXPECT_EQ(Scalar(kelvra_, "SELECT COUNT(*) FROM [tblUser] WHERE [nID] >= 10000").ToLong(), 0);
  EXPECT_EQ(report.GetOutcome(), run::Outcome::CouldNotFinish);
  // The failure occurs in the first step, so all five are listed, in the order in which they would
  // have run. The reported text further down joins the same names with semicolons.
  const std::vector<std::string> notDone{
      "users (tblUser)", "groups (tblGroup)", "group memberships (tblGroupMembership)",
      "attachments (tblAttachments)", "revision history (tblRevisionHistory)"};
  EXPECT_EQ(report.NotDone(), notDone);
  EXPECT_TRUE(sink_->Contains(
      "The users migration did not finish after the failure above. Not done: users (tblUser); "
      "groups (tblGroup); group memberships (tblGroupMembership); attachments "
      "(tblAttachments); revision history (tblRevisionHistory)."))
      << FailureTexts();
}

TEST_F(UsersMigrationTest, LoginsThatEqualAKelvraLoginButForLetterCaseAreWarnedAboutPerPair) {
  // Three cases: 30 differs from Kelvra's user 18 only in letter case, 31 equals user 19 exactly
  // and is reported without the words "but for letter case", and 32 matches nobody and gives no
  // warning.
  AddUser(lum_, "LUM", 30, "KELVRA-USER18");
  AddUser(lum_, "LUM", 31, "kelvra-user19");
  AddUser(lum_, "LUM", 32, "someone-new");

  Run();

  const auto failures = Failures();
  ASSERT_EQ(failures.size(), 2u) << FailureTexts();
  EXPECT_EQ(
      failures[0].source,
      ".RecoverUserTables_LUM: the migrated user 10030 has the login 'KELVRA-USER18', which equals the login "
      "'kelvra-user18' of the Kelvra user 18 but for letter case: a logon by this name is ambiguous");
  EXPECT_EQ(
      failures[1].source,
      ".RecoverUserTables_LUM: the migrated user 10031 has the login 'kelvra-user19', which equals the login "
      "'kelvra-user19' of the Kelvra user 19: a logon by this name is ambiguous");
  // The warning does not hold anyone back: the three users from SetUp and the three added here
  // have all arrived.
  EXPECT_EQ(Scalar(kelvra_, "SELECT COUNT(*) FROM [tblUser] WHERE [nID] >= 10000").ToLong(), 6);
}

TEST_F(UsersMigrationTest, AShiftedIdBeyondTheIntRangeIsRefusedAsTheServerDoes) {
  // 2147480000 is a valid INT, but adding 10000 gives 2147490000, which exceeds the maximum of
  // 2147483647.
  AddUser(lum_, "LUM", 2147480000, "far-away");

  Run();

  const auto failures = Failures();
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures[0].source, ".RecoverUserTables_LUM");
  ASSERT_TRUE(failures[0].error.has_value());
  EXPECT_NE(
      failures[0].error->description.find("Arithmetic overflow error converting expression to data type int"),
      std::string::npos)
      << failures[0].error->description;
  // The overflow of one row also keeps out users 18, 19 and 25, whose shifted IDs would fit.
  EXPECT_EQ(Scalar(kelvra_, "SELECT COUNT(*) FROM [tblUser] WHERE [nID] >= 10000").ToLong(), 0);
}

class NoLumDatabaseTest : public UsersMigrationTest {
 protected:
  // lum_ remains null in this fixture, so the Add helpers can be used with kelvra_ only.
  NoLumDatabaseTest() : UsersMigrationTest(false) {}
};

TEST_F(NoLumDatabaseTest, ShowsTheMessageAndChangesNothing) {
  AddHistory(kelvra_, 1, 5);
  const Rows usersBefore = Snapshot(kelvra_, "tblUser", "[nID]");
  const Rows historyBefore = Snapshot(kelvra_, "tblRevisionHistory", "[nID]");
  const Rows fieldsBefore = Snapshot(inst_.Connect(kUsersDefinitions), "tblDtsFields", "[nID]");

  Run();

  EXPECT_EQ(notices_->Messages(),
            (std::vector<std::string>{"Unable to open the Users_mdb_lum database on (local)"}));
  // The second status text is missing: the run ended before the import of users began.
  EXPECT_EQ(statusTexts_, (std::vector<std::string>{"Migrating Users_mdb..."}));
  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(Snapshot(kelvra_, "tblUser", "[nID]"), usersBefore);
  EXPECT_EQ(Snapshot(kelvra_, "tblRevisionHistory", "[nID]"), historyBefore);
  EXPECT_EQ(Snapshot(inst_.Connect(kUsersDefinitions), "tblDtsFields", "[nID]"), fieldsBefore);
  // The LUM database is found to be unavailable before Previous_ID is added, so Kelvra's table
  // structure is unchanged too.
  EXPECT_FALSE(DbTableTool().FieldExists(kelvra_, "tblUser", "Previous_ID"));
}

// ---------------------------------------------------------------------------------------------------
// A second run, and secrets

class SecondRunTest : public GroupsMigrationTest {
 protected:
  // Gives every kind of data that is copied at least one row, on top of the users and groups of
  // the base fixtures. Kelvra's history entry 1 must survive beside the LUM entries 102 and 103.
  void SetUp() override {
    GroupsMigrationTest::SetUp();
    AddAttachment(lum_, 18, "cv.pdf", "00FF10");
    AddAttachment(lum_, 25, "photo.jpg", "CAFE");
    AddHistory(kelvra_, 1, 5);
    AddHistory(lum_, 102, 18);
    AddHistory(lum_, 103, 25);
  }
  // Keyed by table name, so that a failed comparison shows which table differs. The working tables
  // ending in _LUMMigration are left out and may differ between runs.
  std::map<std::string, Rows> All() {
    return {{"tblUser", Snapshot(kelvra_, "tblUser", "[nID]")},
            {"tblGroup", Snapshot(kelvra_, "tblGroup", "[nID]")},
            {"tblGroupMembership", Snapshot(kelvra_, "tblGroupMembership", "[nUserID],[nGroupID]")},
            {"tblAttachments", Snapshot(kelvra_, "tblAttachments", "[nID],[tFileName]")},
            {"tblRevisionHistory", Snapshot(kelvra_, "tblRevisionHistory", "[nID]")},
            {"tblNextUserID", Snapshot(kelvra_, "tblNextUserID", "[nID]")},
            {"tblDtsFields", Snapshot(inst_.Connect(kUsersDefinitions), "tblDtsFields", "[nID]")}};
  }
};

TEST_F(SecondRunTest, LeavesEveryTableAsTheFirstRunLeftItAndSaysOncePerTableWhatWasThere) {
  Run();
  ASSERT_EQ(NewFailures(), 0) << FailureTexts();
  const auto afterFirst = All();
  // Both the sink and the starting count are reset, so that everything checked below stems from
  // the second run alone.
  sink_->Clear();
  failuresBefore_ = ErrorReporter::Instance().FailureCount();

  run::RunReport report("Users", {});
  {
    run::ScopedCurrentReport current(report);
    Run();
  }

  EXPECT_EQ(All(), afterFirst);
  // The rows the first run added are offered again, found with the same content and counted, not
  // reported one by one.
  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  std::map<std::string, std::int64_t> present;
  for (const auto& table : report.Tables()) {
    EXPECT_EQ(table->counts.refused, 0) << table->Label();
    EXPECT_EQ(table->counts.copied, 0) << table->Label();
    if (table->counts.alreadyPresent > 0) present[table->Label()] = table->counts.alreadyPresent;
  }
  // The 12 memberships are the eight of LUM user 18 and the four added separately; the users are
  // 18, 19 and 25. tblGroup is absent because each LUM group now has a Kelvra group of its name
  // and is not offered again.
  EXPECT_EQ(present, (std::map<std::string, std::int64_t>{{"Users_mdb.tblUser", 3},
                                                          {"Users_mdb.tblGroupMembership", 12},
                                                          {"Users_mdb.tblAttachments", 2},
                                                          {"Users_mdb.tblRevisionHistory", 2}}));
  const auto sources = sink_->Sources();
  // One report for each of the four tables in the map above, however many rows were found in it.
  EXPECT_EQ(
      std::count_if(sources.begin(), sources.end(),
                    [](const std::string& s) { return s.find("already present") != std::string::npos; }),
      4);
  EXPECT_TRUE(notices_->Messages().empty());
}

// After a projects run gave the migrated users the authentications' new IDs, a users run again finds
// its users unchanged (none refused as "present with other content") and copies a new LUM user so too.
TEST_F(SecondRunTest, AfterTheProjectsGaveTheAuthenticationsTheirIdsAUsersRunAgreesWithThem) {
  Exec(lum_, "UPDATE [tblUser] SET [nAuthentication]=2 WHERE [nID] IN (18,25)");
  Run();
  ASSERT_EQ(NewFailures(), 0) << FailureTexts();
  // What the projects migration does once the definitions brought the authentications.
  Exec(kelvra_,
       "UPDATE [tblUser] SET [nAuthentication]=[nAuthentication]+10000 WHERE [nID]>10000 AND "
       "[Previous_ID] IS NOT NULL AND [nAuthentication]>1 AND [nAuthentication]<10000");
  // The mark tells the next users run that the authentications have their new IDs. It then has to
  // shift them when copying and comparing: the new user's 3 becomes 10003, and the 10002 of users
  // 18 and 25 agrees with LUM's 2.
  basLUMToKelvra::MarkStepDone(kelvra_, basLUMToKelvra::kStepAuthentications);
  AddUser(lum_, "LUM", 40, "lum-user40");
  Exec(lum_, "UPDATE [tblUser] SET [nAuthentication]=3 WHERE [nID]=40");
  failuresBefore_ = ErrorReporter::Instance().FailureCount();

  Run();

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  // User 10019 keeps authentication 1, because the update above changes only values greater than
  // 1.
  EXPECT_EQ(
      QueryRows(kelvra_, "SELECT [nID], [nAuthentication] FROM [tblUser] WHERE [nID]>10000 ORDER BY [nID]"),
      (Rows{"10018|10002", "10019|1", "10025|10002", "10040|10003"}));
}

// A run interrupted at a row boundary (a stop request) or killed between two commits, then run again,
// leaves every table as one uninterrupted run does.
struct InterruptionCase {
  const char* name;
  const char* table;  // the table being copied when it happens
  std::int64_t rows;  // after this many of its rows
  bool kill;          // the process ends without a word (else: a stop is requested)
};
// Found by GoogleTest through the type's namespace, like the one for TranslationCase.
void PrintTo(const InterruptionCase& c, std::ostream* os) {
  *os << c.name;
}

class InterruptedRunTest : public SecondRunTest, public ::testing::WithParamInterface<InterruptionCase> {
 protected:
  void SetUp() override {
    SecondRunTest::SetUp();
    // Two new LUM groups whose names differ in letter case only: a run that copied the first and not
    // the second would take the first for Kelvra's own the next time and put both groups' members in it.
    AddGroup(lum_, 13, "Testers");
    AddGroup(lum_, 14, "TESTERS");
    AddMember(lum_, 19, 13);
    AddMember(lum_, 25, 14);
    // The batching is a setting outside the fixture, so the former value is kept and put back in
    // TearDown; otherwise later tests would run with these small batches.
    saved_ = mig::GetRowCopyBatching();
    mig::SetRowCopyBatching({2, std::chrono::hours(1)});  // several batches even in these small tables
  }
  // GoogleTest also calls this after a failed assertion, so a stop request left behind by a test
  // that ended early cannot halt the runs of later tests.
  void TearDown() override {
    mig::SetRowCopyBatching(saved_);
    run::ClearStopRequest();
  }

  // Acts when the named table has had the given number of rows.
  class At : public run::ProgressListener {
   public:
    explicit At(const InterruptionCase& c) : c_(c) {}
    void TableStarted(const run::TableReport&) override {}
    void RowsDone(const run::TableReport& table) override {
      // The comparison is with exactly the given number of rows read, so the action happens at one
      // point of the table. Rows that were read but not copied count as well.
      if (table.table != c_.table || table.counts.read != c_.rows) return;
      // _exit runs no destructors and no exit handlers, so connections are not closed and open
      // work is not completed in an orderly way, as with a killed process. The code 0 tells the
      // parent that the point was reached.
      if (c_.kill) _exit(0);
      // This only records a request. The run itself notices it and ends in its own orderly way,
      // with the outcome Interrupted.
      run::RequestStop();
    }
    void TableEnded(const run::TableReport&) override {}

   private:
    // A reference, so the case must outlive the listener; here it is the test's parameter, which
    // does.
    const InterruptionCase& c_;
  };

  // A stop is played through in this process. A kill needs a child process, because _exit would
  // otherwise end the test program itself. Both ways leave kelvra_ and lum_ connected for the run
  // that follows.
  void Interrupted(const InterruptionCase& c) {
    if (!c.kill) {
      run::RunReport report("Users", {});
      At at(c);
      report.SetProgressListener(&at);
      run::ScopedCurrentReport current(report);
      Run();
      EXPECT_EQ(report.GetOutcome(), run::Outcome::Interrupted);
      // Without this the request would still stand and stop the next run as well.
      run::ClearStopRequest();
      return;
    }
    // The connections are given up before the fork, so that parent and child do not share them and
    // nothing of the parent's is open while the child works on the databases.
    kelvra_.reset();
    lum_.reset();
    const pid_t child = fork();
    // A failed ASSERT leaves only this method, not the test that called it.
    ASSERT_GE(child, 0);
    if (child == 0) {
      run::RunReport report("Users", {});
      At at(c);
      report.SetProgressListener(&at);
      run::ScopedCurrentReport current(report);
      Run();
      // The child must not return from here, or it would carry on with the remaining tests as a
      // second copy of the program. Checks that fail in the child do not reach the parent; the
      // exit code is all that is passed on.
      _exit(1);  // the point was never reached
    }
    int status = 0;
    // Waits until the child has ended, so that the parent connects again only when nobody else is
    // using the databases.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run did not reach " << c.name;
    kelvra_ = inst_.Connect(kKelvraUsers);
    lum_ = inst_.Connect(kLumUsers);
  }

  // The database files as they are, and put back.
  std::filesystem::path SaveDatabases() {
    // The connections are closed so that the files are not in use while they are copied. They stay
    // null afterwards, and the caller has to connect again.
    kelvra_.reset();
    lum_.reset();
    const std::filesystem::path copy = inst_.Root() / "pristine";
    std::filesystem::copy(inst_.DatabaseFolder(), copy, std::filesystem::copy_options::recursive);
    return copy;
  }
  void RestoreDatabases(const std::filesystem::path& copy) {
    kelvra_.reset();
    lum_.reset();
    // The folder is emptied first, because copying over it would leave files in place that were
    // created after the saving.
    std::filesystem::remove_all(inst_.DatabaseFolder());
    std::filesystem::copy(copy, inst_.DatabaseFolder(), std::filesystem::copy_options::recursive);
    kelvra_ = inst_.Connect(kKelvraUsers);
    lum_ = inst_.Connect(kLumUsers);
  }

  mig::RowCopyBatching saved_;
};

TEST_P(InterruptedRunTest, ARunAgainEndsAsOneUninterruptedRun) {
  const InterruptionCase& c = GetParam();
  // Saved after SetUp, so the copy already holds all the rows of the fixtures and both runs start
  // from the same data.
  const std::filesystem::path pristine = SaveDatabases();
  kelvra_ = inst_.Connect(kKelvraUsers);
  lum_ = inst_.Connect(kLumUsers);
  Run();
  ASSERT_EQ(NewFailures(), 0) << FailureTexts();
  // The uninterrupted run provides the expected state, so no expected rows need to be written out
  // here.
  const auto once = All();

  RestoreDatabases(pristine);
  Interrupted(c);
  Run();

  EXPECT_EQ(All(), once);
  // The count goes back to SetUp and covers the reference run, a stopped run and the final one. A
  // killed run took place in another process, whose failures are not in this counter.
  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
}

// The points fall in the users, groups, memberships and history, with stops as well as kills. The
// number is that of rows read in the named table; if it were higher than the rows there are, a
// kill case would fail with "did not reach" and a stop case at the check of its outcome.
INSTANTIATE_TEST_SUITE_P(
    Points, InterruptedRunTest,
    ::testing::Values(InterruptionCase{"StoppedInTheUsers", "tblUser", 1, false},
                      InterruptionCase{"KilledInTheMiddleOfAUsersBatch", "tblUser", 2, true},
                      InterruptionCase{"KilledWhileTheGroupsAreCopied", "tblGroup", 5, true},
                      InterruptionCase{"StoppedInTheMemberships", "tblGroupMembership", 5, false},
                      InterruptionCase{"KilledInTheMiddleOfAMembershipsBatch", "tblGroupMembership", 7, true},
                      InterruptionCase{"KilledInTheHistory", "tblRevisionHistory", 1, true}),
    [](const ::testing::TestParamInfo<InterruptionCase>& c) { return std::string(c.param.name); });

TEST_F(SecondRunTest, NoReportOfEitherRunShowsAPasswordHash) {
  // Two runs, because the second takes another path: it compares rows that are already present
  // instead of copying them, and its reports must be free of hashes too.
  Run();
  Run();

  // With no reports at all, the search below would pass without having looked at anything.
  ASSERT_FALSE(sink_->Reports().empty());
  const auto reports = sink_->Reports();
  // Level 32 (single data changes) was recorded too: the copies did report their field values.
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const Report& r) { return r.level == 32; }));
  for (const auto& r : reports) {
    // The error's description and source are searched too, since a database error can quote the
    // values of a statement.
    const std::string text = r.source + "\n" + (r.error ? r.error->description + "\n" + r.error->source : "");
    for (const char* secret : {"SALT", "DIGEST", "$argon2id$"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
  // The hashes did travel.
  EXPECT_EQ(Scalar(kelvra_, "SELECT [tPasswordHash] FROM [tblUser] WHERE [nID]=10025").ToStr(),
            HashOf("LUM", 25));
}

}  // namespace
}  // namespace tw
