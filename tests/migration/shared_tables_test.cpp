// The shared table procedures of the migration module against databases of the embedded server.
#include "migration/shared_tables.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "common/memory_sinks.h"
#include "common/query_text.h"
#include "common/temp_folder.h"
#include "common/test_db_server.h"
#include "components/helpers/error_reporter.h"
#include "components/server/db_table_tool.h"
#include "data/data_test_util.h"
#include "support/run_report.h"

namespace tw::basLUMToKelvra {
namespace {

using test::Exec;
using test::Failure;
using test::QueryRows;
using test::Seen;
using test::SeenReports;

// Members are destroyed in reverse order, so the connection and the store are gone before the
// server they came from. The procedures work through the store or the connection, while the checks
// read the same database through db.
class SharedTables : public ::testing::Test {
 protected:
  void SetUp() override {
    store = server.CreateStore("Proj01_Dat");
    db = server.Connect("Proj01_Dat");
  }
  bool Exists(const std::string& table) { return tool.TableExists(db, table); }
  // IDs come back as text in ascending order, so expectations don't depend on insertion order.
  // BracketName lets tests pass plain names that themselves hold brackets.
  std::vector<std::string> Ids(const std::string& table) {
    return QueryRows(db, "SELECT nID FROM " + BracketName(table) + " ORDER BY nID");
  }

  test::TestDbServer server;
  DataStorePtr store;
  ado::ConnectionPtr db;
  DbTableTool tool;
};

// ----- UpdateTblNextDefect ------------------------------------------------------------------------

TEST_F(SharedTables, NextIdTableEndsWithOneRowAboveTheHighestId) {
  Exec(db, "CREATE TABLE [tblDts] ([nID] INT NOT NULL PRIMARY KEY, [tTitle] NVARCHAR(50) NULL)");
  // The highest ID is neither first nor last here: 10009 gives the expected 10010.
  Exec(db, "INSERT INTO [tblDts] ([nID]) VALUES (4), (10009), (2)");
  Exec(db, "CREATE TABLE [tblNextDefect] ([nID] INT NOT NULL)");
  // Two old rows, so that the single row expected below proves that surplus rows go, not just that
  // one value is raised.
  Exec(db, "INSERT INTO [tblNextDefect] ([nID]) VALUES (1), (7)");
  test::ScopedMemorySink sink(1);

  EXPECT_TRUE(UpdateTblNextDefect(store, tool, "tblNextDefect", "tblDts"));

  EXPECT_EQ(Ids("tblNextDefect"), std::vector<std::string>{"10010"});
  EXPECT_TRUE(sink->Reports().empty());
}

TEST_F(SharedTables, NextIdOfAnEmptyTableIsOne) {
  Exec(db, "CREATE TABLE [tblUser] ([nID] INT NOT NULL PRIMARY KEY)");
  Exec(db, "CREATE TABLE [tblNextUserID] ([nID] INT NOT NULL)");
  // With no rows in tblUser there is no maximum to add one to. The old 55 must still give way to
  // 1, not stay or be counted up.
  Exec(db, "INSERT INTO [tblNextUserID] ([nID]) VALUES (55)");
  EXPECT_TRUE(UpdateTblNextDefect(store, tool, "tblNextUserID", "tblUser"));
  EXPECT_EQ(Ids("tblNextUserID"), std::vector<std::string>{"1"});
}

TEST_F(SharedTables, MissingNextIdTableIsNotCreated) {
  Exec(db, "CREATE TABLE [tblDts] ([nID] INT NOT NULL PRIMARY KEY)");
  test::ScopedMemorySink sink;
  // A missing next-ID table gives false without any report. The failure test below, where that
  // table exists but the source table doesn't, expects a report as well.
  EXPECT_FALSE(UpdateTblNextDefect(store, tool, "tblNextDefect", "tblDts"));
  EXPECT_FALSE(Exists("tblNextDefect"));
  EXPECT_TRUE(sink->Reports().empty());
}

TEST_F(SharedTables, NextIdFailureIsReported) {
  Exec(db, "CREATE TABLE [tblNextDefect] ([nID] INT NOT NULL)");
  test::ScopedMemorySink sink;
  EXPECT_FALSE(UpdateTblNextDefect(store, tool, "tblNextDefect", "tblNoSuchTable"));
  EXPECT_EQ(SeenReports(*sink), std::vector<Seen>{Failure(".UpdateTblNextDefect")});
}

// ----- CopyTableSameDB ----------------------------------------------------------------------------

struct WhereCase {
  // Becomes part of the test's name through the lambda at the instantiation, so it must be unique
  // and hold only characters GoogleTest accepts there.
  const char* name;
  const char* where;
  // The nIDs expected in the copy, in ascending order as Ids returns them.
  std::vector<std::string> ids;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WhereCase. The quotes make the empty and the blank clause visible in a failure message.
void PrintTo(const WhereCase& c, std::ostream* os) {
  *os << "\"" << c.where << "\"";
}

class CopyTableSameDBWhere : public SharedTables, public ::testing::WithParamInterface<WhereCase> {};

TEST_P(CopyTableSameDBWhere, PutsWhereInFrontOnlyWhenMissing) {
  Exec(db, "CREATE TABLE [tblRules] ([nID] INT NOT NULL PRIMARY KEY, [tName] NVARCHAR(50) NULL)");
  // Row 3 holds the keyword as data, for the clause that compares tName with it.
  Exec(db, "INSERT INTO [tblRules] VALUES (1, 'a'), (2, 'b'), (3, 'where')");
  test::ScopedMemorySink sink(1);

  // The target table doesn't exist before the call; the copy creates it.
  EXPECT_TRUE(CopyTableSameDB("tblRules", "tblRules_LUMMigration", store, GetParam().where));

  EXPECT_EQ(Ids("tblRules_LUMMigration"), GetParam().ids);
  EXPECT_EQ(Ids("tblRules"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(sink->Reports().empty());
}

// "nID > 1" needs the keyword added and selects 2 and 3. "  WhErE nID <> 2  " already begins with
// it once leading spaces and case are ignored, and gives 1 and 3. "tName = 'where'" contains the
// word but doesn't begin with it, so it still needs the keyword and gives 3. A blank clause must
// add nothing, since WHERE without a condition is a syntax error.
INSTANTIATE_TEST_SUITE_P(
    Clauses, CopyTableSameDBWhere,
    ::testing::Values(WhereCase{"None", "", {"1", "2", "3"}}, WhereCase{"Blank", "   ", {"1", "2", "3"}},
                      WhereCase{"WithoutKeyword", "nID > 1", {"2", "3"}},
                      WhereCase{"WithKeyword", "WHERE nID > 1", {"2", "3"}},
                      WhereCase{"KeywordInLowerCase", "where nID > 1", {"2", "3"}},
                      WhereCase{"KeywordInMixedCaseWithSpaces", "  WhErE nID <> 2  ", {"1", "3"}},
                      WhereCase{"ClauseStartingWithAColumnNamedLikeTheKeyword", "tName = 'where'", {"3"}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SharedTables, CopyTableSameDBRefusesAnExistingTarget) {
  Exec(db, "CREATE TABLE [tblA] ([nID] INT NOT NULL)");
  Exec(db, "INSERT INTO [tblA] VALUES (1)");
  // Left empty, so a single row copied into the existing target would show.
  Exec(db, "CREATE TABLE [tblB] ([nID] INT NOT NULL)");
  test::ScopedMemorySink sink;
  EXPECT_FALSE(CopyTableSameDB("tblA", "tblB", store, ""));
  EXPECT_TRUE(Ids("tblB").empty());
  EXPECT_EQ(SeenReports(*sink), std::vector<Seen>{Failure(".CopyTableSameDB")});
}

TEST_F(SharedTables, CopyTableSameDBQuotesNames) {
  // Inside brackets a closing bracket is written twice, so this table's name is src]x, which is
  // how the call below passes it.
  Exec(db, "CREATE TABLE [src]]x] ([nID] INT NOT NULL)");
  Exec(db, "INSERT INTO [src]]x] VALUES (5)");
  Exec(db, "CREATE TABLE [tblKeep] ([nID] INT NOT NULL)");
  // Put between brackets without doubling, the target name would end the bracket after dst and add
  // a statement that drops tblKeep. Quoted properly, the whole text is just one odd table name.
  EXPECT_TRUE(CopyTableSameDB("src]x", "dst]; DROP TABLE [tblKeep", store, ""));
  EXPECT_EQ(Ids("dst]; DROP TABLE [tblKeep"), std::vector<std::string>{"5"});
  EXPECT_TRUE(Exists("tblKeep"));
}

// ----- CopyTableRecords ---------------------------------------------------------------------------

class CopyRecords : public SharedTables {
 protected:
  void SetUp() override {
    // The base must run first: it makes the db connection used for the target table below.
    SharedTables::SetUp();
    lum = server.CreateStore("Users_mdb_lum", 0x4000);
    lumDb = server.Connect("Users_mdb_lum");
    // tLumOnly exists only on this side, so the copies show what becomes of a source column
    // without a counterpart.
    Exec(lumDb,
         "CREATE TABLE [tblUser] ([nID] INT NOT NULL PRIMARY KEY, [tLoginName] NVARCHAR(50) NULL, "
         "[tPassword] NVARCHAR(200) NULL, [tLumOnly] NVARCHAR(10) NULL)");
    Exec(lumDb,
         "INSERT INTO [tblUser] VALUES (1, 'admin', 'h1', 'x'), (18, 'ann', 'h18', 'y'), (19, 'bob', NULL, "
         "'z'), "
         "(20, 'cy', 'h20', NULL)");
    Exec(db,
         "CREATE TABLE [tblUser] ([nID] INT NOT NULL PRIMARY KEY, [tLoginName] NVARCHAR(50) NULL, "
         "[tPassword] NVARCHAR(200) NULL)");
    // Shares key 1 with the source but has another password, so a copy that selects row 1 meets a
    // key already taken.
    Exec(db, "INSERT INTO [tblUser] VALUES (1, 'admin', 'kelvra')");
  }
  DataStorePtr lum;
  ado::ConnectionPtr lumDb;
};

TEST_F(CopyRecords, AppendsTheSelectedRowsWithTheColumnsBothTablesHave) {
  test::ScopedMemorySink sink(1);
  // The clause leaves out row 1, the only key both tables hold, so nothing is refused and no
  // report is expected.
  EXPECT_TRUE(CopyTableRecords("tblUser", lum, "tblUser", store, "nID >= 18"));
  EXPECT_EQ(QueryRows(db, "SELECT * FROM [tblUser] ORDER BY nID"),
            (std::vector<std::string>{"1|admin|kelvra", "18|ann|h18", "19|bob|<null>", "20|cy|h20"}));
  EXPECT_TRUE(sink->Reports().empty());
}

TEST_F(CopyRecords, ARefusedRowIsReportedAndTheCopyGoesOn) {
  test::ScopedMemorySink sink(1);
  // Row 1 is refused because its key is taken, yet the result is still true and rows 18 and 20
  // behind it arrive. Callers can't learn of refused rows from the return value.
  EXPECT_TRUE(CopyTableRecords("tblUser", lum, "tblUser", store, "WHERE nID IN (1, 18, 20)"));
  EXPECT_EQ(Ids("tblUser"), (std::vector<std::string>{"1", "18", "20"}));
  ASSERT_EQ(sink->Reports().size(), 1u);
  // The report carries the position in the source rows, the record status and the target query.
  // Row 1 is the first selected row, hence position 1.
  EXPECT_EQ(sink->Reports()[0].source, ".RSRec_CopyRecord, Line# 30, SourcePosition: 1, SourceStatus: " +
                                           std::to_string(ado::adRecUnmodified) +
                                           ", Target: SELECT * FROM [tblUser]");
  EXPECT_EQ(sink->Reports()[0].error->number, errnum::DbIntegrityViolation);
}

TEST_F(CopyRecords, RowsAlreadyPresentAreCountedAndConflictsGoToTheRejectFileWithTheirKey) {
  // 18 is there with the same content (a run made before); 1 and 19 are there with other content.
  Exec(db, "INSERT INTO [tblUser] VALUES (18, 'ann', 'h18'), (19, 'robert', NULL)");
  // Declared before the report, so the folder outlives it.
  test::TempFolder folder;
  run::RunReport report("Users", folder.Path());
  // The copy isn't handed the report; it finds the current one, which this object sets for its
  // scope.
  run::ScopedCurrentReport current(report);
  test::ScopedMemorySink sink(1);

  EXPECT_TRUE(CopyTableRecords("tblUser", lum, "tblUser", store, ""));

  EXPECT_EQ(QueryRows(db, "SELECT * FROM [tblUser] ORDER BY nID"),
            (std::vector<std::string>{"1|admin|kelvra", "18|ann|h18", "19|robert|<null>", "20|cy|h20"}));
  ASSERT_EQ(report.Tables().size(), 1u);
  const run::TableReport& table = *report.Tables()[0];
  // The four rows read split into one copied (20), one already present (18) and two refused (1 and
  // 19). Both refused rows are also conflicts, since their keys exist with other content.
  EXPECT_EQ(table.counts.read, 4);
  EXPECT_EQ(table.counts.copied, 1);
  // Row 18 counts as the same although its source has 'y' in tLumOnly: a column the target lacks
  // takes no part in the comparison.
  EXPECT_EQ(table.counts.alreadyPresent, 1);
  EXPECT_EQ(table.counts.refused, 2);
  EXPECT_EQ(table.counts.conflicts, 2);
  ASSERT_EQ(table.conflicts.size(), 2u);
  EXPECT_EQ(table.conflicts[0].key, "nID=1");
  EXPECT_EQ(table.conflicts[1].key, "nID=19");

  // Each conflict is a failure naming its row by the key and the reject file; the row already present
  // is one line for the table.
  const auto reports = sink->Reports();
  // Two conflicts, in the order the rows were read, then the summary line of the table.
  ASSERT_EQ(reports.size(), 3u);
  for (int i : {0, 1}) {
    ASSERT_TRUE(reports[i].error.has_value());
    EXPECT_NE(reports[i].error->description.find(i == 0 ? "the row's key: nID=1;" : "the row's key: nID=19;"),
              std::string::npos)
        << reports[i].error->description;
    EXPECT_NE(reports[i].error->description.find(table.rejectFile.string()), std::string::npos);
  }
  EXPECT_EQ(reports[2].source,
            "Proj01_Dat.tblUser: 1 row was already present with the same content and was left as it is");
  EXPECT_FALSE(reports[2].error.has_value());

  // The reject file holds the source rows, secrets masked.
  report.Finish(2, "");
  EXPECT_EQ(table.rejectFile.parent_path(), folder.Path());
  // Binary mode keeps the line ends as written, so the comparison below really checks for CR LF.
  std::ifstream in(table.rejectFile, std::ios::binary);
  const std::string csv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file has the source's columns, including tLumOnly, which the target lacks. Row 1's
  // password is masked, while row 19's null stays an empty field and isn't shown as a secret.
  EXPECT_EQ(csv, "nID,tLoginName,tPassword,tLumOnly\r\n1,admin,********,x\r\n19,bob,,z\r\n");
  // Readable by the owner only.
  namespace fs = std::filesystem;
  // Only the group and other bits are kept by the mask; the owner's own rights aren't checked.
  EXPECT_EQ(fs::status(table.rejectFile).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
}

TEST_F(CopyRecords, PasswordsAreCopiedButNeverShownInDataChangeReports) {
  // At 32 the sink also receives a report for each field set; the copies above with 1 don't see
  // these.
  test::ScopedMemorySink sink(32);
  EXPECT_TRUE(CopyTableRecords("tblUser", lum, "tblUser", store, "nID = 18"));
  EXPECT_EQ(QueryRows(db, "SELECT tPassword FROM [tblUser] WHERE nID = 18"), std::vector<std::string>{"h18"});
  // The query above found the real value h18 in the target, so the mask applies to the report text
  // alone. The skipped tLumOnly is reported with its value.
  EXPECT_EQ(sink->Sources(),
            (std::vector<std::string>{
                ".CopyFieldValue, Setting field: [nID] to value: [18] (previous value was null)",
                ".CopyFieldValue, Setting field: [tLoginName] to value: [ann] (previous value was null)",
                ".CopyFieldValue, Setting field: [tPassword] to value: [********] (previous value was null)",
                ".CopyFieldValue, Not copying the field : tLumOnly because it does not exist in the target, "
                "Value: y"}));
}

TEST_F(CopyRecords, MissingTablesAreReported) {
  test::ScopedMemorySink sink;
  // First the source table is missing, then the target. Both give false and the same failure
  // source, and the target keeps its one row.
  EXPECT_FALSE(CopyTableRecords("tblNope", lum, "tblUser", store, ""));
  EXPECT_FALSE(CopyTableRecords("tblUser", lum, "tblNope", store, ""));
  EXPECT_EQ(SeenReports(*sink),
            (std::vector<Seen>{Failure(".CopyTableRecords"), Failure(".CopyTableRecords")}));
  EXPECT_EQ(Ids("tblUser"), std::vector<std::string>{"1"});
}

// ----- CopyTableRecords in batches ----------------------------------------------------------------

// Twenty source rows into a target that already holds three of their keys (4, 5 and 11), with batches
// of every size from a commit per row on: the batch boundaries must change nothing.
class CopyInBatches : public SharedTables {
 protected:
  void SetUp() override {
    SharedTables::SetUp();
    lum = server.CreateStore("Users_mdb_lum", 0x4000);
    lumDb = server.Connect("Users_mdb_lum");
    // Both tables share one definition, so any difference in the result comes from the rows and
    // not from the columns.
    const std::string columns = "([nID] INT NOT NULL PRIMARY KEY, [tName] NVARCHAR(20) NULL)";
    Exec(lumDb, "CREATE TABLE [tblRows] " + columns);
    std::string values;
    for (int id = 1; id <= kSourceRows; ++id) {
      // Builds one list for a single INSERT: "(1, 'row1'), (2, 'row2')" and so on.
      values += (id > 1 ? ", (" : "(") + std::to_string(id) + ", 'row" + std::to_string(id) + "')";
    }
    Exec(lumDb, "INSERT INTO [tblRows] VALUES " + values);
    Exec(db, "CREATE TABLE [tblRows] " + columns);
    Exec(db, "INSERT INTO [tblRows] VALUES (4, 'kelvra4'), (5, 'kelvra5'), (11, 'kelvra11')");
  }
  void TearDown() override {
    // Batch settings and the stop request are set through free functions and outlast the fixture.
    // Restoring them here covers tests that end early on a failed assertion too; otherwise later
    // copies would run with them.
    SetRowCopyBatching(saved_);
    run::ClearStopRequest();
  }
  std::vector<std::string> Target() { return QueryRows(db, "SELECT * FROM [tblRows] ORDER BY nID"); }
  // What an uninterrupted copy leaves.
  static std::vector<std::string> Expected() {
    std::vector<std::string> out;
    for (int id = 1; id <= kSourceRows; ++id) {
      // The three keys the target held beforehand keep their own text: ID 4 gives "4|kelvra4", ID
      // 6 gives "6|row6".
      const bool kelvra = id == 4 || id == 5 || id == 11;
      out.push_back(std::to_string(id) + "|" + (kelvra ? "kelvra" : "row") + std::to_string(id));
    }
    return out;
  }
  bool Copy() { return CopyTableRecords("tblRows", lum, "tblRows", store, ""); }
  // Opens the database file directly with SQLite, past the embedded server. It returns void
  // because ASSERT_EQ can only be used in a function that does.
  void RawSql(const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((server.Folder() / "Proj01_Dat.db").c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }

  static constexpr int kSourceRows = 20;
  DataStorePtr lum;
  ado::ConnectionPtr lumDb;
  // Read when the fixture is constructed, before a test body can change the setting.
  RowCopyBatching saved_ = GetRowCopyBatching();
};

// Stops the run when the copy has read the given number of rows (as Ctrl-C would).
class StopAfter : public run::ProgressListener {
 public:
  explicit StopAfter(std::int64_t rows) : rows_(rows) {}
  void TableStarted(const run::TableReport&) override {}
  void RowsDone(const run::TableReport& table) override {
    // Compares for equality, so the request comes only if the listener is told at exactly this
    // count. Tests use counts inside a batch, which needs calls between commits.
    if (table.counts.read == rows_) run::RequestStop();
  }
  void TableEnded(const run::TableReport&) override {}

 private:
  std::int64_t rows_;
};

TEST_F(CopyInBatches, RefusedRowsInsideABatchUndoNothingAndAreReportedAsWithACommitPerRow) {
  std::vector<std::vector<Seen>> reports;
  // For 20 rows, 1 commits after each row, 4 divides them evenly, 3 and 7 leave a short last
  // batch, and 1000 is never reached, so only the end of the copy commits.
  for (Long rows : {1, 3, 4, 7, 1000}) {
    SCOPED_TRACE("batches of " + std::to_string(rows) + " rows");
    // Takes out what the previous round copied, leaving the three rows that the refusals depend
    // on.
    Exec(db, "DELETE FROM [tblRows] WHERE [nID] NOT IN (4, 5, 11)");
    // An hour keeps time from ending a batch, so the row count alone decides.
    SetRowCopyBatching({rows, std::chrono::hours(1)});
    test::ScopedMemorySink sink(1);
    run::RunReport report("Test", {});
    run::ScopedCurrentReport current(report);

    EXPECT_TRUE(Copy());

    EXPECT_EQ(Target(), Expected());
    reports.push_back(SeenReports(*sink));
    ASSERT_EQ(report.Tables().size(), 1u);
    const run::TableCounts& counts = report.Tables()[0]->counts;
    EXPECT_EQ(counts.toDo, kSourceRows);
    EXPECT_EQ(counts.read, kSourceRows);
    EXPECT_EQ(counts.copied, kSourceRows - 3);
    EXPECT_EQ(counts.refused, 3);
  }
  // Equal lists could all be empty, so the count is checked as well: one report each for rows 4, 5
  // and 11.
  EXPECT_EQ(reports.front().size(), 3u);
  for (const auto& r : reports) EXPECT_EQ(r, reports.front());
}

TEST_F(CopyInBatches, ATimedBatchCommitsEvenWhenFewRowsCame) {
  // Every row waits past the batch time, so every row is a batch of its own.
  SetRowCopyBatching({1000, std::chrono::milliseconds(0)});
  EXPECT_TRUE(Copy());
  EXPECT_EQ(Target(), Expected());
}

TEST_F(CopyInBatches, AFailureThatEndsTheCopyKeepsTheCommittedBatchesAndARunAgainCompletesIt) {
  // Row 8 makes the database undo the whole open transaction (rows 7 and 8 of the batch from 7 on).
  // The embedded server's dialect has no triggers: the trigger is made on the database file itself.
  RawSql(
      "CREATE TRIGGER trgRefuse8 BEFORE INSERT ON tblRows WHEN NEW.nID = 8 BEGIN SELECT RAISE(ROLLBACK, "
      "'row 8 is refused'); END");
  // The batches are rows 1 to 3, 4 to 6 and 7 to 9. A taken key fails just its own statement in
  // SQLite, but RAISE(ROLLBACK) ends the whole transaction, which the copy can't continue from.
  SetRowCopyBatching({3, std::chrono::hours(1)});
  {
    // The block ends the sink before the second run, whose refusals would otherwise join these
    // reports.
    test::ScopedMemorySink sink(1);
    EXPECT_FALSE(Copy());
    const auto seen = SeenReports(*sink);
    // The refusals of rows 4 and 5, the one of row 8, and the failure that ends the copy.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].source.rfind(".RSRec_CopyRecord", 0), 0u) << seen[2].source;  // row 8
    EXPECT_EQ(seen[3], Failure(".CopyTableRecords"));
    // The one row undone is row 7; row 8 was never written.
    EXPECT_NE(sink->Reports()[3].error->description.find("undid the 1 row written"), std::string::npos)
        << sink->Reports()[3].error->description;
  }
  // Rows 1, 2, 3 and 6 come from the two committed batches. Row 7 is missing although its own
  // insert succeeded.
  EXPECT_EQ(Target(), (std::vector<std::string>{"1|row1", "2|row2", "3|row3", "4|kelvra4", "5|kelvra5",
                                                "6|row6", "11|kelvra11"}));

  RawSql("DROP TRIGGER trgRefuse8");
  // The rows of the first run are now taken keys like 4, 5 and 11, and the copy passes over them
  // to bring the rest.
  EXPECT_TRUE(Copy());
  EXPECT_EQ(Target(), Expected());
}

TEST_F(CopyInBatches, AStoppedCopyCommitsWhatItWroteAndARunAgainCompletesIt) {
  SetRowCopyBatching({4, std::chrono::hours(1)});
  run::RunReport report("Test", {});
  run::ScopedCurrentReport current(report);
  // Six lies in the middle of the second batch, rows 5 to 8, so row 6 survives only if stopping
  // commits the open batch.
  StopAfter stop(6);
  report.SetProgressListener(&stop);
  test::ScopedMemorySink sink(1);

  // A stop also gives false; the interrupted mark in the table's report tells it from a failure.
  EXPECT_FALSE(Copy());

  // Only the refusals of rows 4 and 5: a stop is no failure.
  const auto seen = SeenReports(*sink);
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& r : seen) EXPECT_EQ(r.source.rfind(".RSRec_CopyRecord", 0), 0u) << r.source;
  EXPECT_EQ(Target(), (std::vector<std::string>{"1|row1", "2|row2", "3|row3", "4|kelvra4", "5|kelvra5",
                                                "6|row6", "11|kelvra11"}));
  ASSERT_EQ(report.Tables().size(), 1u);
  EXPECT_TRUE(report.Tables()[0]->interrupted);
  EXPECT_EQ(report.Tables()[0]->counts.read, 6);

  // The request outlasts the copy it stopped, so it is cleared before the next run.
  run::ClearStopRequest();
  // The listener is detached so it can't ask for another stop during the second copy.
  report.SetProgressListener(nullptr);
  EXPECT_TRUE(Copy());
  EXPECT_EQ(Target(), Expected());
}

TEST_F(CopyInBatches, ACopyKilledInTheMiddleOfABatchLosesOnlyThatBatchAndARunAgainCompletesIt) {
  SetRowCopyBatching({4, std::chrono::hours(1)});
  // A SQLite connection must not be carried across a fork and used in the child, so the store is
  // closed first. The Copy calls in child and parent then work from a closed store.
  store->Close();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The process ends without a word after the copy has read row 7 (rows 5 to 7 are not committed).
    class Kill : public run::ProgressListener {
     public:
      void TableStarted(const run::TableReport&) override {}
      void RowsDone(const run::TableReport& table) override {
        // _exit runs no destructors or exit handlers, so nothing in the child can commit or roll
        // back the open batch in an orderly way.
        if (table.counts.read == 7) _exit(0);
      }
      void TableEnded(const run::TableReport&) override {}
    } kill;
    run::RunReport report("Test", {});
    run::ScopedCurrentReport current(report);
    report.SetProgressListener(&kill);
    Copy();
    // Reached only if the copy ends without reading row 7; the status 1 then fails the parent's
    // check.
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Rows 1 to 3 come from the committed batch. Row 6 is absent here, unlike after a stop, because
  // nothing committed the open batch.
  EXPECT_EQ(Target(), (std::vector<std::string>{"1|row1", "2|row2", "3|row3", "4|kelvra4", "5|kelvra5",
                                                "11|kelvra11"}));

  EXPECT_TRUE(Copy());
  EXPECT_EQ(Target(), Expected());
}

// ----- RenameTable --------------------------------------------------------------------------------

TEST_F(SharedTables, RenameTableRenames) {
  Exec(db, "CREATE TABLE [tblStyles] ([nID] INT NOT NULL)");
  Exec(db, "INSERT INTO [tblStyles] VALUES (3)");
  test::ScopedMemorySink sink;
  RenameTable(db, tool, "tblStyles", "tblStyles_KelvraOrig");
  EXPECT_FALSE(Exists("tblStyles"));
  EXPECT_EQ(Ids("tblStyles_KelvraOrig"), std::vector<std::string>{"3"});
  EXPECT_TRUE(sink->Reports().empty());
}

TEST_F(SharedTables, RenameTableNeverReplacesAnExistingTable) {
  Exec(db, "CREATE TABLE [tblA] ([nID] INT NOT NULL)");
  Exec(db, "INSERT INTO [tblA] VALUES (1)");
  Exec(db, "CREATE TABLE [tblB] ([nID] INT NOT NULL)");
  Exec(db, "INSERT INTO [tblB] VALUES (2)");
  test::ScopedMemorySink sink;
  // An existing target and, in the next call, a missing source both leave everything as it was,
  // without a report. Callers have to look at the tables to see whether a rename took place.
  RenameTable(db, tool, "tblA", "tblB");
  RenameTable(db, tool, "tblMissing", "tblC");
  EXPECT_EQ(Ids("tblA"), std::vector<std::string>{"1"});
  EXPECT_EQ(Ids("tblB"), std::vector<std::string>{"2"});
  EXPECT_FALSE(Exists("tblC"));
  EXPECT_TRUE(sink->Reports().empty());
}

struct RenameCase {
  const char* name;
  // Both names are plain, without quoting; the test brackets them for its own SQL and hands them
  // to RenameTable as they are.
  std::string from;
  std::string to;
};
void PrintTo(const RenameCase& c, std::ostream* os) {
  *os << c.from << " -> " << c.to;
}

class RenameTableNames : public SharedTables, public ::testing::WithParamInterface<RenameCase> {};

// Names holding brackets, quotes, commas and semicolons rename exactly the named table; no name can
// add a statement.
TEST_P(RenameTableNames, RenamesExactlyTheNamedTable) {
  const RenameCase& c = GetParam();
  Exec(db, "CREATE TABLE " + BracketName(c.from) + " ([nID] INT NOT NULL)");
  // The value 8 identifies the table by its content after the rename.
  Exec(db, "INSERT INTO " + BracketName(c.from) + " VALUES (8)");
  // Several names below contain a statement that would drop this table if part of a name were run
  // as SQL.
  Exec(db, "CREATE TABLE [tblKeep] ([nID] INT NOT NULL)");
  // A new name of "old,c" cut at its comma would point at this table.
  Exec(db, "CREATE TABLE [old] ([nID] INT NOT NULL)");
  test::ScopedMemorySink sink;

  RenameTable(db, tool, c.from, c.to);

  // The message reads the first report only if there is one, as it is built from a list that may
  // be empty.
  EXPECT_TRUE(sink->Reports().empty()) << (sink->Reports().empty() ? "" : sink->Reports()[0].source);
  EXPECT_FALSE(Exists(c.from));
  EXPECT_EQ(Ids(c.to), std::vector<std::string>{"8"});
  EXPECT_TRUE(Exists("tblKeep"));
  EXPECT_TRUE(Exists("old"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, RenameTableNames,
    ::testing::Values(RenameCase{"Bracket", "we]ird", "we]ird_KelvraOrig"},
                      RenameCase{"Quote", "O'Brien", "O'Brien_KelvraOrig"},
                      RenameCase{"QuotedNewName", "plain", "'new'"}, RenameCase{"Comma", "a,b", "old,c"},
                      RenameCase{"Semicolon", "x; DROP TABLE tblKeep; --", "y;z"},
                      RenameCase{"QuoteAndStatement", "t", "u'; DROP TABLE [tblKeep]; --"},
                      RenameCase{"BracketAndStatement", "s", "v]; DROP TABLE [tblKeep"},
                      RenameCase{"Dot", "my.table", "my.table2"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(SharedTables, RenameTableFailureNamesBothTablesAndTheStep) {
  Exec(db, "CREATE TABLE [tblA] ([nID] INT NOT NULL)");
  test::ScopedMemorySink sink;
  // Without a connection the failure comes at an earlier step, 10, than the refused rename at step
  // 70. The step in the source text tells the two apart.
  RenameTable(nullptr, tool, "tblA", "tblB");
  // No table has the empty name, so the rename itself is tried and refused.
  RenameTable(db, tool, "tblA", "");
  EXPECT_EQ(SeenReports(*sink), (std::vector<Seen>{Failure(".RenameTable tblA to tblB, @ Line #10"),
                                                   Failure(".RenameTable tblA to , @ Line #70")}));
  EXPECT_TRUE(Exists("tblA"));
}

// ----- GetFirstTabID ------------------------------------------------------------------------------

TEST_F(SharedTables, FirstTabIdIsTheLowestOrZero) {
  Exec(db, "CREATE TABLE [tblTabs] ([nID] INT NOT NULL PRIMARY KEY, [tTabName] NVARCHAR(50) NULL)");
  test::ScopedMemorySink sink;
  // An empty table gives 0 without a report.
  EXPECT_EQ(GetFirstTabID(store), 0);
  Exec(db, "INSERT INTO [tblTabs] VALUES (10007, 'b'), (10003, 'a'), (10009, 'c')");
  // The lowest ID counts, not the first inserted, which was 10007.
  EXPECT_EQ(GetFirstTabID(store), 10003);
  EXPECT_TRUE(sink->Reports().empty());
}

TEST_F(SharedTables, FirstTabIdFailureIsReported) {
  test::ScopedMemorySink sink;
  // tblTabs doesn't exist in this test. The result 0 is the same as for an empty table, so only
  // the report tells failure from emptiness; a null store is treated alike.
  EXPECT_EQ(GetFirstTabID(store), 0);
  EXPECT_EQ(GetFirstTabID(nullptr), 0);
  EXPECT_EQ(SeenReports(*sink), (std::vector<Seen>{Failure(".GetFirstTabID"), Failure(".GetFirstTabID")}));
}

}  // namespace
}  // namespace tw::basLUMToKelvra
