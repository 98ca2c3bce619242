// Record copying and the existence test against real databases of the embedded server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/memory_sinks.h"
#include "common/query_text.h"
#include "common/test_db_server.h"
#include "components/helpers/error_reporter.h"
#include "core/error.h"
#include "data/data_test_util.h"
#include "data/record_copy.h"
#include "records/value_mapping.h"

namespace tw {
namespace {

using test::Exec;
using test::Failure;
using test::OpenTable;
using test::QueryRows;
using test::Seen;
using test::SeenReports;

// Runs ExistsInDB, RSRec_CopyRecord and CopyTableContentsForIssue against databases of an embedded
// test server and checks their return values, the rows they leave and the reports they raise.
// SetUp builds and fills a new database for each test. The calls under test work through the
// store, while the expected rows are read over a separate connection, so a test sees what reached
// the database and not what a recordset still holds. Where reports matter, a memory sink is opened
// after the seeding and before the call. A derived fixture adds a second database as the target of
// whole-table copies.
class RecordCopyDb : public ::testing::Test {
 protected:
  // The store and the checking connection name the same database, so rows inserted here are what
  // the calls under test find.
  void SetUp() override {
    store = server.CreateStore("Proj01_Dat");
    check = server.Connect("Proj01_Dat");
    Exec(check,
         "CREATE TABLE [tblItems] ([nID] INT NOT NULL PRIMARY KEY, [tName] NVARCHAR(20) NULL, [nOwner] INT "
         "NULL)");
    // The tests count on these rows: owner 5 twice, owner 6 once, no owner 7, and one name with an
    // apostrophe, doubled here as SQL requires.
    Exec(check,
         "INSERT INTO [tblItems] ([nID], [tName], [nOwner]) VALUES (1, 'one', 5), (2, 'two', 5), (3, "
         "'O''Neil', 6)");
  }

  // Declared first and therefore destroyed last: the connection and the store are released before
  // the server goes away.
  test::TestDbServer server;
  DataStorePtr store;
  ado::ConnectionPtr check;
};

// ----- ExistsInDB ---------------------------------------------------------------------------------

TEST_F(RecordCopyDb, ExistsInDBCountsMatchingRows) {
  test::ScopedMemorySink sink;
  EXPECT_TRUE(ExistsInDB(store, "tblItems", "nOwner=5", "", nullptr));
  EXPECT_TRUE(ExistsInDB(store, "tblItems", "tName='O''Neil'", "", nullptr));
  EXPECT_FALSE(ExistsInDB(store, "tblItems", "nOwner=7", "", nullptr));
  // A field name without a mapping object counts rows: the field is not even read.
  EXPECT_TRUE(ExistsInDB(store, "tblItems", "nOwner=6", "nNoSuchColumn", nullptr));
  EXPECT_TRUE(sink->Reports().empty());
}

TEST_F(RecordCopyDb, ExistsInDBReadsTheFieldIntoTheMapping) {
  test::ScopedMemorySink sink(1);
  CTwValueMapping mapping;
  mapping.SetOldValue(42);
  EXPECT_TRUE(ExistsInDB(store, "tblItems", "tName='two'", "nID", &mapping));
  EXPECT_EQ(mapping.NewValue().Type(), VarType::Long);
  EXPECT_EQ(mapping.NewValue().ToLong(), 2);
  EXPECT_EQ(mapping.OldValue().ToLong(), 42);

  CTwValueMapping untouched;
  EXPECT_FALSE(ExistsInDB(store, "tblItems", "tName='none'", "nID", &untouched));
  EXPECT_TRUE(untouched.NewValue().IsEmpty());
  // A blank field name counts instead of reading.
  EXPECT_TRUE(ExistsInDB(store, "tblItems", "nID=3", "   ", &untouched));
  EXPECT_TRUE(untouched.NewValue().IsEmpty());
  EXPECT_TRUE(sink->Reports().empty());
}

TEST_F(RecordCopyDb, ExistsInDBWithoutWhereClauseDoesNotTouchTheDatabase) {
  test::ScopedMemorySink sink(1);
  // A store on a server nobody registered: any query would fail and be reported.
  auto unreachable = std::make_shared<DataStore>(32, "no-such-server", "NoSuchDb");
  CTwValueMapping mapping;
  EXPECT_FALSE(ExistsInDB(unreachable, "tblItems", "", "nID", &mapping));
  EXPECT_FALSE(ExistsInDB(unreachable, "tblItems", "   ", "", nullptr));
  EXPECT_FALSE(unreachable->IsOpen());
  EXPECT_TRUE(sink->Reports().empty());
}

TEST_F(RecordCopyDb, ExistsInDBReportsTheFailingStatement) {
  test::ScopedMemorySink sink(1);
  CTwValueMapping mapping;
  EXPECT_FALSE(ExistsInDB(store, "tblNope", "nID=1", "", nullptr));
  EXPECT_FALSE(ExistsInDB(store, "tblNope", "nID=1", "nID", &mapping));
  EXPECT_FALSE(ExistsInDB(nullptr, "tblItems", "nID=1", "", nullptr));
  EXPECT_EQ(SeenReports(*sink),
            (std::vector<Seen>{
                Failure(".ExistsInDB, @Line#30; strSQL=SELECT Count(*) FROM [tblNope] WHERE nID=1"),
                Failure(".ExistsInDB, @Line#30; strSQL=SELECT [nID] FROM [tblNope] WHERE nID=1"),
                Failure(".ExistsInDB, @Line#30; strSQL=SELECT Count(*) FROM [tblItems] WHERE nID=1")}));
  EXPECT_TRUE(mapping.NewValue().IsEmpty());
}

// A column the table lacks is an error of the statement, not a row holding the column's name: the
// mapping must never receive a made-up identifier.
TEST_F(RecordCopyDb, ExistsInDBWithAFieldTheTableLacksFails) {
  test::ScopedMemorySink sink(1);
  CTwValueMapping mapping;
  EXPECT_FALSE(ExistsInDB(store, "tblItems", "nID=1", "tMissing", &mapping));
  EXPECT_TRUE(mapping.NewValue().IsEmpty()) << ToText(mapping.NewValue());
  EXPECT_EQ(SeenReports(*sink),
            std::vector<Seen>{
                Failure(".ExistsInDB, @Line#30; strSQL=SELECT [tMissing] FROM [tblItems] WHERE nID=1")});
}

TEST_F(RecordCopyDb, ExistsInDBQuotesTableAndFieldNames) {
  Exec(check, "CREATE TABLE [odd]]name] ([a]]b] INT NULL)");
  Exec(check, "INSERT INTO [odd]]name] ([a]]b]) VALUES (9)");
  test::ScopedMemorySink sink(1);
  CTwValueMapping mapping;
  EXPECT_TRUE(ExistsInDB(store, "odd]name", "1=1", "a]b", &mapping));
  EXPECT_EQ(mapping.NewValue().ToLong(), 9);
  EXPECT_TRUE(sink->Reports().empty());
}

// ----- RSRec_CopyRecord against a table with a primary key ---------------------------------------

TEST_F(RecordCopyDb, DuplicateKeyIsReportedCancelledAndTheCopyGoesOn) {
  Exec(check, "CREATE TABLE [tblCopy] ([nID] INT NOT NULL PRIMARY KEY, [tName] NVARCHAR(20) NULL)");
  Exec(check, "INSERT INTO [tblCopy] ([nID], [tName]) VALUES (2, 'already here')");
  auto source = store->GetConnection(1)->Execute("SELECT * FROM [tblItems] ORDER BY nID");
  auto target = OpenTable(store->GetConnection(1), "tblCopy");

  test::ScopedMemorySink sink(1);
  std::vector<bool> results;
  while (!source->Eof()) {
    results.push_back(RSRec_CopyRecord(source, target, true, true, 1, false));
    source->MoveNext();
  }

  EXPECT_EQ(results, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(target->EditMode(), ado::adEditNone);
  EXPECT_EQ(QueryRows(check, "SELECT nID, tName FROM [tblCopy] ORDER BY nID"),
            (std::vector<std::string>{"1|one", "2|already here", "3|O'Neil"}));
  const auto reports = sink->Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].source, ".RSRec_CopyRecord, Line# 30, SourcePosition: 2, SourceStatus: " +
                                   std::to_string(ado::adRecUnmodified) +
                                   ", Target: SELECT * FROM [tblCopy]");
  EXPECT_EQ(reports[0].eventType, kEventWarning);
  EXPECT_EQ(reports[0].level, 1);
  ASSERT_TRUE(reports[0].error.has_value());
  EXPECT_EQ(reports[0].error->number, errnum::DbIntegrityViolation);
}

TEST_F(RecordCopyDb, RowVersionColumnOfARealTableIsNotWritten) {
  Exec(check, "CREATE TABLE [tblStamped] ([nID] INT NOT NULL PRIMARY KEY, [tsRow] TIMESTAMP NULL)");
  Exec(check, "CREATE TABLE [tblStampedCopy] ([nID] INT NOT NULL PRIMARY KEY, [tsRow] TIMESTAMP NULL)");
  Exec(check, "INSERT INTO [tblStamped] ([nID]) VALUES (1)");
  auto source = store->GetConnection(1)->Execute("SELECT * FROM [tblStamped]");
  auto target = OpenTable(store->GetConnection(1), "tblStampedCopy");
  ASSERT_NE(target->GetFields().Item("tsRow").Attributes() & ado::adFldRowVersion, 0);

  test::ScopedMemorySink sink;
  EXPECT_TRUE(RSRec_CopyRecord(source, target, true, true, 1, false));
  // Only the key was set; the row version is the server's.
  EXPECT_EQ(SeenReports(*sink),
            std::vector<Seen>{test::Info32(
                ".CopyFieldValue, Setting field: [nID] to value: [1] (previous value was null)")});
  EXPECT_EQ(QueryRows(check, "SELECT nID FROM [tblStampedCopy]"), std::vector<std::string>{"1"});
}

// ----- CopyTableContentsForIssue -------------------------------------------------------------------

class CopyTableContents : public RecordCopyDb {
 protected:
  void SetUp() override {
    RecordCopyDb::SetUp();
    target = server.CreateStore("Licenses_mdb", 8);
    targetCheck = server.Connect("Licenses_mdb");
    const char* access =
        "CREATE TABLE [tblProjectAccess] ([nAccessID] INT NOT NULL PRIMARY KEY, [nID] INT NOT NULL, "
        "[nGroupID] INT NULL, [tRights] NVARCHAR(10) NULL)";
    Exec(check, access);
    Exec(targetCheck, access);
    Exec(check,
         "INSERT INTO [tblProjectAccess] VALUES (1, 3, 100, 'rw'), (2, 3, 101, 'r'), (3, 4, 100, 'rw'), "
         "(4, 3, 102, NULL)");
    Exec(targetCheck, "INSERT INTO [tblProjectAccess] VALUES (50, 1, 1, 'rw')");
    before = QueryRows(check, "SELECT * FROM [tblProjectAccess] ORDER BY nAccessID");
  }

  ado::RecordsetPtr Target() { return OpenTable(target->GetConnection(1), "tblProjectAccess"); }

  DataStorePtr target;
  ado::ConnectionPtr targetCheck;
  std::vector<std::string> before;
};

// The rows of the old key, narrowed by the extra condition, arrive under the new key; none matching is
// success with nothing copied. The source stays as it was and nothing is reported.
TEST_F(CopyTableContents, CopiesTheRowsOfTheOldKeyUnderTheNewKeyAndLeavesTheSourceAlone) {
  struct Case {
    const char* what;
    Long oldKey;
    Long newKey;
    const char* extraCondition;
    const char* targetQuery;
    std::vector<std::string> targetRows;
  };
  const std::vector<Case> cases{
      {"every row of the key",
       3,
       10003,
       "",
       "SELECT * FROM [tblProjectAccess] ORDER BY nAccessID",
       {"1|10003|100|rw", "2|10003|101|r", "4|10003|102|<null>", "50|1|1|rw"}},
      {"an extra condition narrows the rows",
       3,
       7,
       "tRights='rw'",
       "SELECT nAccessID, nID FROM [tblProjectAccess] WHERE nID=7",
       {"1|7"}},
      {"no matching rows", 99, 5, "", "SELECT COUNT(*) FROM [tblProjectAccess]", {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec(targetCheck, "DELETE FROM [tblProjectAccess] WHERE nAccessID<>50");
    test::ScopedMemorySink sink(1);
    auto rs = Target();
    EXPECT_TRUE(CopyTableContentsForIssue(c.oldKey, c.newKey, true, true, "tblProjectAccess",
                                          c.extraCondition, rs, store, "nID"));
    EXPECT_EQ(QueryRows(targetCheck, c.targetQuery), c.targetRows);
    EXPECT_EQ(QueryRows(check, "SELECT * FROM [tblProjectAccess] ORDER BY nAccessID"), before);
    EXPECT_TRUE(sink->Reports().empty());
  }
}

TEST_F(CopyTableContents, ARefusedRowMakesTheResultFalseButTheOthersAreCopied) {
  Exec(targetCheck, "INSERT INTO [tblProjectAccess] VALUES (2, 9, 9, 'x')");  // takes nAccessID 2
  test::ScopedMemorySink sink(1);
  auto rs = Target();
  EXPECT_FALSE(CopyTableContentsForIssue(3, 10003, true, true, "tblProjectAccess", "", rs, store, "nID"));
  EXPECT_EQ(
      QueryRows(targetCheck, "SELECT nAccessID FROM [tblProjectAccess] WHERE nID=10003 ORDER BY nAccessID"),
      (std::vector<std::string>{"1", "4"}));
  ASSERT_EQ(sink->Reports().size(), 1u);
  EXPECT_EQ(sink->Reports()[0].error->number, errnum::DbIntegrityViolation);
  EXPECT_EQ(QueryRows(check, "SELECT * FROM [tblProjectAccess] ORDER BY nAccessID"), before);
}

TEST_F(CopyTableContents, FailuresAreReportedWithTheirStep) {
  // A key column too small for the new key fails while the keys are rewritten.
  Exec(check, "CREATE TABLE [tblSmall] ([nID] TINYINT NOT NULL, [tName] NVARCHAR(10) NULL)");
  Exec(check, "INSERT INTO [tblSmall] VALUES (3, 'a')");
  test::ScopedMemorySink sink(1);
  auto rs = Target();
  EXPECT_FALSE(CopyTableContentsForIssue(3, 4, true, true, "tblMissing", "", rs, store, "nID"));
  EXPECT_FALSE(CopyTableContentsForIssue(3, 4, true, true, "tblProjectAccess", "", rs, nullptr, "nID"));
  EXPECT_FALSE(CopyTableContentsForIssue(3, 10003, true, true, "tblSmall", "", rs, store, "nID"));
  EXPECT_EQ(SeenReports(*sink), (std::vector<Seen>{Failure(".CopyTableContentsForIssue, @Line#20"),
                                                   Failure(".CopyTableContentsForIssue, @Line#20"),
                                                   Failure(".CopyTableContentsForIssue, @Line#30")}));
  EXPECT_EQ(QueryRows(targetCheck, "SELECT COUNT(*) FROM [tblProjectAccess]"), std::vector<std::string>{"1"});
  EXPECT_EQ(QueryRows(check, "SELECT * FROM [tblSmall]"), std::vector<std::string>{"3|a"});
}

}  // namespace
}  // namespace tw
