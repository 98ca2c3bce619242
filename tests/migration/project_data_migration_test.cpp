// The data step of the projects migration against real embedded installations: record tables copied
// from a project's LUM data database, the Kelvra tables set aside, failed copies, user-ID shifts.
#include "migration/project_data_migration.h"

#include <gtest/gtest.h>

#include <algorithm>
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
#include "migration/users_migration.h"
#include "support/run_report.h"

namespace tw {
namespace {

using test::Column;
using test::Exec;
using test::QueryRows;
using test::Scalar;
using Rows = std::vector<std::string>;
namespace mig = basLUMToKelvra;

constexpr Long kProjectId = 3;

void AddRecord(const ado::ConnectionPtr& c, Long id, const std::string& title,
               const std::string& assigned = "NULL", const std::string& submitter = "NULL",
               const std::string& status = "1") {
  Exec(c, "INSERT INTO [tblDts] ([nID],[tTitle],[nStatus],[nAssignedTo],[nSubmitter]) VALUES (" +
              std::to_string(id) + "," + QuoteLiteral(title) + "," + status + "," + assigned + "," +
              submitter + ")");
}

void AddHistory(const ado::ConnectionPtr& c, Long id, Long record, const std::string& user) {
  Exec(c, "INSERT INTO [tblRevisionHistory] ([nID],[nRecordID],[nUserID],[tFieldName]) VALUES (" +
              std::to_string(id) + "," + std::to_string(record) + "," + user + ",'tTitle')");
}

// A Kelvra project and its LUM data database, both made from the catalogue, with records on both sides.
class ProjectDataTest : public ::testing::Test {
 protected:
  explicit ProjectDataTest(std::string projectName = "Support") : name_(std::move(projectName)) {}

  void SetUp() override {
    inst_.Builder().AddProject(kProjectId, name_, 1, 1, schema::Product::Kelvra, true);
    inst_.Builder().AddProject(kProjectId, name_, 1, 1, schema::Product::Lum, true);
    kelvra_ = inst_.Connect(ProjectDataDatabaseName(name_));
    lum_ = inst_.Connect(LumDatabaseName(ProjectDataDatabaseName(name_)));
    AddRecord(kelvra_, 1, "kelvra one", "18");
    AddRecord(kelvra_, 2, "kelvra two");
    AddHistory(kelvra_, 1, 1, "18");
    Exec(kelvra_, "CREATE INDEX [IX_Status] ON [tblDts] ([nStatus], [nPriority] DESC)");
    AddRecord(lum_, 5, "lum five", "17", "18");
    AddRecord(lum_, 6, "lum six", "9999", "10000");
    AddRecord(lum_, 7, "lum seven", "NULL", "1");
    AddHistory(lum_, 1, 5, "18");
    AddHistory(lum_, 2, 6, "3");
    Connect();
  }
  void TearDown() override {
    if (lumStore_ && lumStore_->IsOpen()) lumStore_->Close(4);
    if (session_) session_->Close();
  }

  // A session with the project open and the LUM data store, as the projects driver hands them over.
  void Connect() {
    if (lumStore_ && lumStore_->IsOpen()) lumStore_->Close(4);
    if (session_) session_->Close();
    session_ = inst_.Connect();
    Long state = 0;
    session_->OpenProject(Variant(name_), state);
    project_ = session_->CurrentProject();
    ASSERT_TRUE(project_ && project_->OpenState() == 1);
    const DataStorePtr data = project_->DataStores().Item(kStoreProjectData);
    lumStore_ = std::make_shared<DataStore>();
    ASSERT_TRUE(lumStore_->Open(LumDatabaseName(data->DatabaseName()), data->ServerName(), kStoreLum,
                                data->DBType(), data->UserName(), data->Password(), data->StoragePath()));
    failuresBefore_ = ErrorReporter::Instance().FailureCount();
  }

  bool Import(std::vector<std::string>* copied = nullptr) {
    return mig::ImportRecords(project_, lumStore_, tool_, status_, copied);
  }
  // The project's own data connection (the one the migration writes through).
  ado::ConnectionPtr Data() { return project_->DataStores().Item(kStoreProjectData)->GetConnection(1); }

  Long NewFailures() const { return ErrorReporter::Instance().FailureCount() - failuresBefore_; }
  std::string FailureTexts() { return test::FailureTexts(sink_->Reports()); }
  Rows FailureSources() { return test::ErrorSources(sink_->Reports()); }
  // LUM and Kelvra users and groups as the users migration leaves them: user 17 kept, 9999 raised to
  // 19999, the LUM user numbered from 10000 up copied as 20500; group "Support" is Kelvra's 4 (Kelvra's
  // own 3 is another group), "Night Shift" 10007.
  void AddUsersAndGroupsOfBothSides() {
    auto lumUsers = inst_.Connect("Users_mdb_lum");
    auto users = inst_.Connect("Users_mdb");
    Exec(lumUsers,
         "INSERT INTO [tblUser] ([nID],[tLoginName]) VALUES (17,'system'),(9999,'last'),(10500,'customer')");
    Exec(users,
         "INSERT INTO [tblUser] ([nID],[tLoginName]) VALUES (17,'system'),(19999,'last'),(20500,'customer')");
    Exec(lumUsers, "INSERT INTO [tblGroup] ([nID],[tName]) VALUES (3,'Support'),(7,'Night Shift')");
    Exec(
        users,
        "INSERT INTO [tblGroup] ([nID],[tName]) VALUES (3,'Developers'),(4,'Support'),(10007,'Night Shift')");
  }
  bool Exists(const std::string& table) { return tool_.TableExists(Data(), table); }
  // The table's key and indexes as "kind:name:field,field DESC" (the key without its name, an index
  // name without the suffix given).
  Rows Shape(const std::string& table, const std::string& suffix = "") {
    Rows out;
    for (const TableIndex& index : tool_.Indexes(Data(), table)) {
      std::string name = index.kind == kIndexPrimaryKey ? "" : index.name;
      if (!suffix.empty() && name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        name.resize(name.size() - suffix.size());
      }
      std::string fields;
      for (size_t i = 0; i < index.fields.size(); ++i) {
        fields += (i ? "," : "") + index.fields[i] + (index.descending[i] ? " DESC" : "");
      }
      out.push_back(std::to_string(index.kind) + ":" + name + ":" + fields);
    }
    return out;
  }
  Rows Records(const std::string& table = "tblDts") {
    return QueryRows(Data(), "SELECT [nID], [tTitle], [nAssignedTo], [nSubmitter] FROM " +
                                 BracketName(table) + " ORDER BY [nID]");
  }

  test::ScopedMemorySink sink_{-1};
  test::ScopedMemoryNotice notices_;
  std::string name_;
  test::TestInstallation inst_;
  std::shared_ptr<ServerSession> session_;
  ServerProjectPtr project_;
  DataStorePtr lumStore_;
  ado::ConnectionPtr kelvra_;
  ado::ConnectionPtr lum_;
  DbTableTool tool_;
  test::MemoryStatus status_;
  Long failuresBefore_ = 0;
};

// ---------------------------------------------------------------------------------------------------
// ImportRecords

TEST_F(ProjectDataTest, LumRecordsReplaceTheKelvraTablesWhichAreSetAsideWithTheirIndexes) {
  const Rows kelvraShape = Shape("tblDts");
  run::RunReport report("Projects", {});
  run::ScopedCurrentReport current(report);
  std::vector<std::string> copied;
  ASSERT_TRUE(Import(&copied));

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  Rows expectedStatus;
  for (std::string_view table : mig::kRecordTables) {
    expectedStatus.push_back("Migrating Project Data - " + std::string(table) + "... (Support)");
  }
  EXPECT_EQ(status_.Messages(), expectedStatus);
  EXPECT_EQ(copied, (std::vector<std::string>(mig::kRecordTables.begin(), mig::kRecordTables.end())));

  // Exactly the LUM rows with the LUM record numbers, untouched values (the shift is a later step).
  EXPECT_EQ(Records(), (Rows{"5|lum five|17|18", "6|lum six|9999|10000", "7|lum seven|<null>|1"}));
  EXPECT_EQ(Records("tblDts_KelvraOrig"), (Rows{"1|kelvra one|18|<null>", "2|kelvra two|<null>|<null>"}));
  EXPECT_EQ(Column(Data(), "SELECT [nRecordID] FROM [tblRevisionHistory] ORDER BY [nID]"), (Rows{"5", "6"}));
  EXPECT_EQ(Column(Data(), "SELECT [nRecordID] FROM [tblRevisionHistory_KelvraOrig]"), (Rows{"1"}));
  EXPECT_FALSE(Exists("tblDts_LUMMigration"));

  // The copy has the Kelvra table's key and indexes: a second record 5 is refused.
  EXPECT_EQ(Shape("tblDts"), kelvraShape);
  EXPECT_NE(std::find(kelvraShape.begin(), kelvraShape.end(), "16:IX_Status:nStatus,nPriority DESC"),
            kelvraShape.end());
  EXPECT_THROW(AddRecord(Data(), 5, "again"), TwError);
  EXPECT_TRUE(tool_.Columns(Data(), "tblDts")[0].primaryKey);
  // The set-aside table keeps its rows, key and indexes (these under names of their own).
  EXPECT_EQ(Shape("tblDts_KelvraOrig", "_KelvraOrig"), kelvraShape);
  EXPECT_THROW(Exec(Data(), "INSERT INTO [tblDts_KelvraOrig] ([nID]) VALUES (2)"), TwError);

  // The run report counts each table's rows.
  ASSERT_EQ(report.Tables().size(), mig::kRecordTables.size());
  const run::TableReport& dts = *report.Tables()[0];
  EXPECT_EQ(dts.Label(), "Support01_Dat.tblDts");
  EXPECT_EQ(dts.counts.read, 3);
  EXPECT_EQ(dts.counts.copied, 3);
  EXPECT_TRUE(dts.done);
  EXPECT_EQ(report.GetOutcome(), run::Outcome::Finished);

  // A progress line per table and a summary.
  const auto reports = sink_->Reports();
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const Report& r) {
    return r.source ==
               "tblDts of Support: 3 rows copied from Support01_Dat_lum; Kelvra's rows are kept in "
               "tblDts_KelvraOrig" &&
           r.eventType == kEventInformation && r.level == 1;
  }));
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const Report& r) {
    return r.source == "Records of Support: 12 tables copied, 5 rows";
  }));
}

// The copy is declared as the LUM table is (types, nullability, defaults, collations) with the same
// key, so the server can move the LUM records as they are stored instead of row by row.
TEST_F(ProjectDataTest, CopyHasTheLumTablesLayout) {
  Exec(lum_,
       "ALTER TABLE [tblDts] ADD [fDone] BIT NOT NULL DEFAULT 0, [tKind] NVARCHAR(20) DEFAULT 'open', "
       "[mCost] MONEY, [dtDue] DATETIME DEFAULT '2024-01-31'");
  Connect();
  ASSERT_TRUE(Import());

  auto table = [](const ado::ConnectionPtr& c, const std::string& name) {
    const std::string sql =
        Scalar(c, "SELECT sql FROM sqlite_master WHERE type='table' AND name=" + QuoteLiteral(name)).ToStr();
    return sql.substr(sql.find('('));
  };
  EXPECT_EQ(table(Data(), "tblDts"), table(lum_, "tblDts"));
  EXPECT_EQ(Column(Data(), "SELECT [tKind] FROM [tblDts] ORDER BY [nID]"), (Rows{"open", "open", "open"}));
}

TEST_F(ProjectDataTest, TablesMissingOnEitherSide) {
  // Missing in LUM: skipped without a status text, the Kelvra table as it was.
  Exec(lum_, "DROP TABLE [tblSLA]");
  Exec(kelvra_, "INSERT INTO [tblSLA] ([nID],[nRecordID]) VALUES (4,1)");
  // Missing in Kelvra: made by the copy, with the LUM table's key.
  Exec(kelvra_, "DROP TABLE [tblFixInformation]");
  Exec(lum_, "INSERT INTO [tblFixInformation] ([nID],[nRecordID],[tVersion]) VALUES (9,5,'2.1')");
  Connect();

  std::vector<std::string> copied;
  ASSERT_TRUE(Import(&copied));

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(std::count(copied.begin(), copied.end(), "tblSLA"), 0);
  EXPECT_EQ(std::count(copied.begin(), copied.end(), "tblFixInformation"), 1);
  const auto& messages = status_.Messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Migrating Project Data - tblSLA... (Support)"), 0);
  EXPECT_EQ(QueryRows(Data(), "SELECT [nID], [nRecordID] FROM [tblSLA]"), (Rows{"4|1"}));
  EXPECT_FALSE(Exists("tblSLA_KelvraOrig"));
  EXPECT_EQ(QueryRows(Data(), "SELECT [nID], [tVersion] FROM [tblFixInformation]"), (Rows{"9|2.1"}));
  EXPECT_FALSE(Exists("tblFixInformation_KelvraOrig"));
  EXPECT_EQ(tool_.Indexes(Data(), "tblFixInformation").at(0).kind, kIndexPrimaryKey);

  // A second run replaces the table the first one made: it is never set aside as Kelvra's own.
  Connect();
  ASSERT_TRUE(Import());
  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(QueryRows(Data(), "SELECT [nID], [tVersion] FROM [tblFixInformation]"), (Rows{"9|2.1"}));
  EXPECT_FALSE(Exists("tblFixInformation_KelvraOrig"));
}

TEST_F(ProjectDataTest, IndexOverAColumnLumLacksIsLeftOutWithAWarning) {
  Exec(kelvra_, "ALTER TABLE [tblDts] ADD [tRegion] NVARCHAR(50)");
  Exec(kelvra_, "CREATE INDEX [IX_Region] ON [tblDts] ([tRegion])");
  Connect();
  run::RunReport report("Projects", {});
  run::ScopedCurrentReport current(report);

  ASSERT_TRUE(Import());

  EXPECT_EQ(FailureSources(), Rows{});
  const Rows shape = Shape("tblDts");
  EXPECT_EQ(std::count_if(shape.begin(), shape.end(),
                          [](const std::string& s) { return s.find("IX_Region") != std::string::npos; }),
            0);
  ASSERT_EQ(report.Notes().size(), 1u);
  EXPECT_NE(report.Notes()[0].find("IX_Region"), std::string::npos);
  // The set-aside table keeps the index under a name of its own; the name is free again.
  const Rows aside = Shape("tblDts_KelvraOrig");
  EXPECT_NE(std::find(aside.begin(), aside.end(), "16:IX_Region_KelvraOrig:tRegion"), aside.end());
  EXPECT_NO_THROW(Exec(Data(), "CREATE INDEX [IX_Region] ON [tblDts] ([tTitle])"));
}

TEST_F(ProjectDataTest, SecondRunReplacesTheCopyAndKeepsKelvrasOwnRows) {
  const Rows kelvraShape = Shape("tblDts");
  ASSERT_TRUE(Import());
  Exec(lum_, "DELETE FROM [tblDts] WHERE [nID]=6");
  AddRecord(lum_, 8, "lum eight");
  Connect();

  ASSERT_TRUE(Import());

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(Column(Data(), "SELECT [nID] FROM [tblDts] ORDER BY [nID]"), (Rows{"5", "7", "8"}));
  EXPECT_EQ(Column(Data(), "SELECT [nID] FROM [tblDts_KelvraOrig] ORDER BY [nID]"), (Rows{"1", "2"}));
  EXPECT_EQ(Shape("tblDts"), kelvraShape);
  EXPECT_EQ(Shape("tblDts_KelvraOrig", "_KelvraOrig"), kelvraShape);
  EXPECT_FALSE(Exists("tblDts_LUMMigration"));
}

// The server copies a record table in one statement; its rows are counted as they arrive, so that the
// status line shows "n of m rows" while it runs, in blocks (not a call per row).
TEST_F(ProjectDataTest, TheRecordTableCopyShowsItsRowsWhileTheServerCopiesThem) {
  for (Long first = 100; first < 3100; first += 500) {
    std::string values;
    for (Long id = first; id < first + 500; ++id) {
      values += (values.empty() ? "" : ",") + ("(" + std::to_string(id) + ",'r',1)");
    }
    Exec(lum_, "INSERT INTO [tblDts] ([nID],[tTitle],[nStatus]) VALUES " + values);
  }
  Connect();
  struct Progress : run::ProgressListener {
    std::vector<std::string> seen;  // "read of toDo" of tblDts, as each report came
    void TableStarted(const run::TableReport&) override {}
    void RowsDone(const run::TableReport& t) override {
      if (t.table == "tblDts")
        seen.push_back(std::to_string(t.counts.read) + " of " + std::to_string(t.counts.toDo));
    }
    void TableEnded(const run::TableReport&) override {}
  } progress;
  run::RunReport report("Projects", {});
  run::ScopedCurrentReport current(report);
  report.SetProgressListener(&progress);
  ASSERT_TRUE(Import());
  report.SetProgressListener(nullptr);

  EXPECT_EQ(progress.seen, (Rows{"1024 of 3003", "2048 of 3003", "3003 of 3003"}));
  EXPECT_EQ(report.Tables()[0]->counts.copied, 3003);
  EXPECT_EQ(Column(Data(), "SELECT COUNT(*) FROM [tblDts]"), Rows{"3003"});
}

// A copy the server cannot complete, at each of its stages: the Kelvra table keeps its rows, key and
// indexes, nothing is set aside, no working table is left, the tables after it are not copied, and the
// failure is reported.
struct FailedCopyCase {
  const char* name;
  void (*prepare)(const ado::ConnectionPtr& lum, const ado::ConnectionPtr& kelvra);
};

const FailedCopyCase kFailedCopies[] = {
    // A record number twice in LUM, which the key refuses.
    {"RefusedStatement",
     [](const ado::ConnectionPtr& lum, const ado::ConnectionPtr&) {
       Exec(lum, "DROP TABLE [tblDts]");
       Exec(lum,
            "CREATE TABLE [tblDts] ([nID] INT NOT NULL, [tTitle] NVARCHAR(255), [nStatus] INT, [nPriority] "
            "INT, "
            "[nAssignedTo] INT, [nSubmitter] INT, [dtCreated] DATETIME, [dtModified] DATETIME, "
            "[tDescription] NTEXT)");
       AddRecord(lum, 5, "first five");
       AddRecord(lum, 5, "second five");
     }},
    {"DiskFull",
     [](const ado::ConnectionPtr& lum, const ado::ConnectionPtr& kelvra) {
       const std::string text(4000, 'x');
       for (Long id = 100; id < 400; ++id) AddRecord(lum, id, text);
       const Long pages = Scalar(kelvra, "PRAGMA page_count").ToLong();
       Exec(kelvra, "PRAGMA max_page_count=" + std::to_string(pages + 20));
     }},
    // A unique Kelvra index the LUM rows contradict: the last stage.
    {"IndexRefused",
     [](const ado::ConnectionPtr& lum, const ado::ConnectionPtr& kelvra) {
       Exec(kelvra, "CREATE UNIQUE INDEX [IX_Submitter] ON [tblDts] ([nSubmitter])");
       AddRecord(lum, 8, "same submitter as 5", "NULL", "18");
     }},
};

class FailedCopyTest : public ProjectDataTest, public ::testing::WithParamInterface<FailedCopyCase> {};

TEST_P(FailedCopyTest, LeavesTheKelvraTableAsItWas) {
  run::RunReport report("Projects", {});
  run::ScopedCurrentReport current(report);
  GetParam().prepare(lum_, Data());
  const Rows before = Records();
  const Rows shapeBefore = Shape("tblDts");
  const Rows historyBefore = Column(Data(), "SELECT [nRecordID] FROM [tblRevisionHistory]");

  std::vector<std::string> copied;
  EXPECT_FALSE(Import(&copied));

  EXPECT_EQ(FailureSources(), Rows{".ImportRecords"}) << FailureTexts();
  EXPECT_TRUE(copied.empty());
  EXPECT_EQ(Records(), before);
  EXPECT_EQ(Shape("tblDts"), shapeBefore);
  EXPECT_FALSE(Exists("tblDts_KelvraOrig"));
  EXPECT_FALSE(Exists("tblDts_LUMMigration"));
  EXPECT_EQ(Column(Data(), "SELECT [nRecordID] FROM [tblRevisionHistory]"), historyBefore);
  EXPECT_FALSE(Exists("tblRevisionHistory_KelvraOrig"));
  EXPECT_EQ(report.GetOutcome(), run::Outcome::CouldNotFinish);
  ASSERT_EQ(report.NotDone().size(), 1u);
  EXPECT_EQ(report.NotDone()[0].rfind("records of Support: tblDts, tblRevisionHistory, ", 0), 0u)
      << report.NotDone()[0];
  // The table is still in use: a new record can be written and a taken number is refused.
  Exec(Data(), "PRAGMA max_page_count=1073741823");
  EXPECT_NO_THROW(AddRecord(Data(), 50, "after the failure"));
  EXPECT_THROW(AddRecord(Data(), 1, "taken"), TwError);
  auto rs = ado::Recordset::Create();
  rs->Open("SELECT * FROM [tblDts]", Data(), ado::adOpenStatic, ado::adLockOptimistic);
  rs->AddNew();
  rs->GetFields().Item("nID").SetValue(Variant(Long{51}));
  rs->GetFields().Item("tTitle").SetValue(Variant(std::string("written through")));
  EXPECT_NO_THROW(rs->Update());
  rs->Close();
  EXPECT_EQ(Column(Data(), "SELECT [tTitle] FROM [tblDts] WHERE [nID]=51"), Rows{"written through"});
}

INSTANTIATE_TEST_SUITE_P(Stages, FailedCopyTest, ::testing::ValuesIn(kFailedCopies),
                         [](const ::testing::TestParamInfo<FailedCopyCase>& c) {
                           return std::string(c.param.name);
                         });

// Names from data go into the statements in the safe form: a project (and so a LUM database) whose name
// holds "]" and "'".
class OddProjectNameTest : public ProjectDataTest {
 protected:
  OddProjectNameTest() : ProjectDataTest("O'Neil]s [Desk]") {}
};

TEST_F(OddProjectNameTest, DatabaseNamesAreQuoted) {
  ASSERT_TRUE(Import());
  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(Column(Data(), "SELECT [nID] FROM [tblDts] ORDER BY [nID]"), (Rows{"5", "6", "7"}));
}

// ---------------------------------------------------------------------------------------------------
// UpdateUserIDs and the whole data step

TEST_F(ProjectDataTest, UserIdsOfTheCopiedTablesAreShiftedByTheUserRule) {
  // A user column of the record table whose name needs quoting, defined as a user field.
  Exec(lum_, "ALTER TABLE [tblDts] ADD [n]]Odd' Owner] INT");
  Exec(lum_, "UPDATE [tblDts] SET [nStatus]=30, [nPriority]=40");
  Exec(lum_, "UPDATE [tblDts] SET [n]]Odd' Owner]=nID+13");  // 18, 19, 20
  auto defs = inst_.Connect(ProjectDefinitionsDatabaseName(name_));
  Exec(defs,
       "INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tColumnName],[tLookupTableName],[nFieldType],"
       "[nDataStoreType]) VALUES (50,'Owner','TBLDTS','n]Odd'' Owner','TBLUSER',103,32)");
  // Not user columns: another lookup, another type, another store.
  Exec(defs,
       "INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tColumnName],[tLookupTableName],[nFieldType],"
       "[nDataStoreType]) VALUES (51,'S1','tblDts','nStatus','tblStatus',103,32), "
       "(52,'S2','tblDts','nPriority',"
       "'tblUser',4,32), (53,'S3','tblDts','nStatus','tblUser',103,64)");
  Connect();
  std::vector<std::string> copied;
  ASSERT_TRUE(Import(&copied));

  ASSERT_TRUE(mig::UpdateUserIDs(project_, copied));

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  // 17 and 10000 stay, 18 and 9999 are raised by 10000, Null and 1 stay.
  EXPECT_EQ(Records(), (Rows{"5|lum five|17|10018", "6|lum six|19999|10000", "7|lum seven|<null>|1"}));
  EXPECT_EQ(Column(Data(), "SELECT [n]]Odd' Owner] FROM [tblDts] ORDER BY [nID]"),
            (Rows{"10018", "10019", "10020"}));
  EXPECT_EQ(QueryRows(Data(), "SELECT DISTINCT [nStatus], [nPriority] FROM [tblDts]"), (Rows{"30|40"}));
  EXPECT_EQ(Column(Data(), "SELECT [nUserID] FROM [tblRevisionHistory] ORDER BY [nID]"),
            (Rows{"10018", "3"}));
  // Kelvra's own rows, set aside, keep Kelvra's user IDs.
  EXPECT_EQ(Records("tblDts_KelvraOrig"), (Rows{"1|kelvra one|18|<null>", "2|kelvra two|<null>|<null>"}));
}

// With the users migration's result: a LUM user the rule does not give (one numbered from 10000 up,
// copied as its ID + 10000) takes its Kelvra counterpart, the rest the rule; a record's team takes the
// Kelvra group of its name.
TEST_F(ProjectDataTest, UsersAndGroupsOfTheRecordsNameTheirKelvraCounterparts) {
  Exec(lum_, "ALTER TABLE [tblDts] ADD [nTeam] INT");
  Exec(lum_, "UPDATE [tblDts] SET [nTeam]=CASE [nID] WHEN 5 THEN 3 WHEN 6 THEN 7 ELSE NULL END");
  Exec(lum_, "UPDATE [tblDts] SET [nAssignedTo]=10500 WHERE [nID]=7");
  auto defs = inst_.Connect(ProjectDefinitionsDatabaseName(name_));
  Exec(defs,
       "INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tColumnName],[tLookupTableName],[nFieldType],"
       "[nDataStoreType]) VALUES (50,'Team','tblDts','nTeam','tblGroup',103,32),"
       "(51,'Assigned','tblDts','nAssignedTo','tblUser',103,32)");
  AddUsersAndGroupsOfBothSides();
  Connect();
  const mig::LumCounterparts counterparts = mig::LumCounterparts::Read(*session_);
  std::vector<std::string> copied;
  ASSERT_TRUE(Import(&copied));

  ASSERT_TRUE(mig::UpdateUserIDs(project_, copied, &counterparts));

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(QueryRows(Data(), "SELECT [nID],[nAssignedTo],[nTeam] FROM [tblDts] ORDER BY [nID]"),
            (Rows{"5|17|4", "6|19999|10007", "7|20500|<null>"}));
  EXPECT_EQ(Records("tblDts_KelvraOrig"), (Rows{"1|kelvra one|18|<null>", "2|kelvra two|<null>|<null>"}));
}

TEST_F(ProjectDataTest, TablesNotCopiedKeepKelvrasUserIds) {
  Exec(lum_, "DROP TABLE [tblDts]");
  Connect();
  std::vector<std::string> copied;
  ASSERT_TRUE(Import(&copied));
  ASSERT_EQ(std::count(copied.begin(), copied.end(), "tblDts"), 0);

  ASSERT_TRUE(mig::UpdateUserIDs(project_, copied));

  EXPECT_EQ(Records(), (Rows{"1|kelvra one|18|<null>", "2|kelvra two|<null>|<null>"}));
  // The revision history was copied: its users move.
  EXPECT_EQ(Column(Data(), "SELECT [nUserID] FROM [tblRevisionHistory] ORDER BY [nID]"),
            (Rows{"10018", "3"}));
  // Nothing copied: nothing shifted anywhere.
  ASSERT_TRUE(mig::UpdateUserIDs(project_, {}));
  EXPECT_EQ(Column(Data(), "SELECT [nUserID] FROM [tblRevisionHistory] ORDER BY [nID]"),
            (Rows{"10018", "3"}));
}

// The columns of a copied table are matched with the field definitions without regard to case: one
// column named twice is shifted once, and a definition naming a column the table lacks is said.
TEST_F(ProjectDataTest, UserColumnsAreMatchedWithoutRegardToCaseAndAMissingOneIsSaid) {
  auto defs = inst_.Connect(ProjectDefinitionsDatabaseName(name_));
  Exec(defs,
       "INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tColumnName],[tLookupTableName],[nFieldType],"
       "[nDataStoreType]) VALUES (60,'Assigned again','tblDts','NASSIGNEDTO','tblUser',103,32), "
       "(61,'Gone','tblDts','nGone','tblUser',103,32)");
  Connect();
  std::vector<std::string> copied;
  ASSERT_TRUE(Import(&copied));

  ASSERT_TRUE(mig::UpdateUserIDs(project_, copied));

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(Records(), (Rows{"5|lum five|17|10018", "6|lum six|19999|10000", "7|lum seven|<null>|1"}));
  Rows said;
  for (const auto& r : sink_->Reports()) {
    if (r.source.rfind("UpdateUserIDs:", 0) == 0) said.push_back(r.source + " @" + std::to_string(r.level));
  }
  EXPECT_EQ(said, Rows{"UpdateUserIDs: tblDts has no column nGone; nothing to shift @32"});
}

// The data step writes the users and groups of the records with their Kelvra IDs as it copies the
// tables: they end as the copies brought in line afterwards by UpdateUserIDs end, column for column
// and row for row (a user column named as a column of the pairs included).
TEST_F(ProjectDataTest, UsersAndGroupsWrittenByTheCopyEndAsTheUpdateAfterTheCopyLeavesThem) {
  Exec(lum_, "ALTER TABLE [tblDts] ADD [nTeam] INT");
  Exec(lum_, "ALTER TABLE [tblDts] ADD [nNewID] INT");
  Exec(lum_,
       "UPDATE [tblDts] SET [nTeam]=CASE [nID] WHEN 5 THEN 3 WHEN 6 THEN 7 ELSE 9 END, [nNewID]=[nID]+14");
  Exec(lum_, "UPDATE [tblDts] SET [nAssignedTo]=10500 WHERE [nID]=7");
  Exec(lum_, "UPDATE [tblDts] SET [nNewID]=10500 WHERE [nID]=5");
  auto defs = inst_.Connect(ProjectDefinitionsDatabaseName(name_));
  Exec(defs,
       "INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tColumnName],[tLookupTableName],[nFieldType],"
       "[nDataStoreType]) VALUES (50,'Team','tblDts','nTeam','tblGroup',103,32),"
       "(51,'Assigned','tblDts','nAssignedTo','tblUser',103,32), "
       "(52,'Reviewer','tblDts','nNewID','tblUser',103,32)");
  AddUsersAndGroupsOfBothSides();
  Connect();
  const mig::LumCounterparts counterparts = mig::LumCounterparts::Read(*session_);
  const auto tables = [&] {
    Rows out;
    for (std::string_view table : mig::kRecordTables) {
      if (!Exists(std::string(table))) continue;
      out.push_back(std::string(table) + ":");
      for (const std::string& row :
           QueryRows(Data(), "SELECT * FROM " + BracketName(std::string(table)) + " ORDER BY 1, 2"))
        out.push_back(row);
    }
    return out;
  };
  std::vector<std::string> copied;
  ASSERT_TRUE(Import(&copied));
  ASSERT_TRUE(mig::UpdateUserIDs(project_, copied, &counterparts));
  const Rows updated = tables();
  const Rows pairs = QueryRows(Data(), "SELECT * FROM [tblUserGroupPairs_LUMMigration] ORDER BY 1, 2");
  EXPECT_EQ(QueryRows(Data(), "SELECT [nID],[nAssignedTo],[nTeam],[nNewID] FROM [tblDts] ORDER BY [nID]"),
            (Rows{"5|17|4|20500", "6|19999|10007|10020", "7|20500|9|10021"}));

  ASSERT_TRUE(mig::MigrateDatData_LUM(project_, lumStore_, tool_, status_, *session_, &counterparts));

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(tables(), updated);
  EXPECT_EQ(QueryRows(Data(), "SELECT * FROM [tblUserGroupPairs_LUMMigration] ORDER BY 1, 2"), pairs);
}

TEST_F(ProjectDataTest, ProjectWithoutUserColumnsChangesNothing) {
  auto defs = inst_.Connect(ProjectDefinitionsDatabaseName(name_));
  Exec(defs, "DELETE FROM [tblDtsFields] WHERE [tLookupTableName]='tblUser'");
  Connect();
  const Rows before = Records();

  EXPECT_TRUE(mig::UpdateUserIDs(project_, {"tblDts"}));
  EXPECT_EQ(Records(), before);
  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
}

TEST_F(ProjectDataTest, UserIdFailureIsReportedWithItsStep) {
  EXPECT_FALSE(mig::UpdateUserIDs(nullptr, {"tblDts"}));
  // A definitions database without field definitions.
  auto defs = inst_.Connect(ProjectDefinitionsDatabaseName(name_));
  Exec(defs, "DROP TABLE [tblDtsFields]");
  Connect();
  EXPECT_FALSE(mig::UpdateUserIDs(project_, {"tblDts"}));
  EXPECT_EQ(FailureSources(), (Rows{".UpdateUserIDs, @Line#10", ".UpdateUserIDs, @Line#10"}));
}

TEST_F(ProjectDataTest, DataStepCopiesResetsTheNextNumberShiftsAndChecksTheFields) {
  // A field whose column the LUM table lacks: the integrity check adds it to the copy.
  auto defs = inst_.Connect(ProjectDefinitionsDatabaseName(name_));
  Exec(defs,
       "INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tColumnName],[nFieldType],[nFieldSize],"
       "[nDataStoreType]) VALUES (60,'Region','tblDts','tRegion',10,50,32)");
  Connect();

  EXPECT_TRUE(mig::MigrateDatData_LUM(project_, lumStore_, tool_, status_, *session_));

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  const auto& messages = status_.Messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), "Migrating Project Data... (Support)");
  EXPECT_EQ(messages[messages.size() - 2], "Migrating Project Data - updating user IDs... (Support)");
  EXPECT_EQ(messages.back(), "Migrating Project Data - checking field integrity... (Support)");
  EXPECT_EQ(Column(Data(), "SELECT [nID] FROM [tblNextDefect]"), (Rows{"8"}));
  EXPECT_EQ(Records(), (Rows{"5|lum five|17|10018", "6|lum six|19999|10000", "7|lum seven|<null>|1"}));
  EXPECT_TRUE(tool_.FieldExists(Data(), "tblDts", "tRegion"));
}

// A stop asked for while a table is copied ends the copying after that table; the tables copied are
// still brought in line (user IDs, next number), the rest stay Kelvra's, unchanged: the field check,
// which would add a field's column to Kelvra's own table, waits for a run that copies them all.
TEST_F(ProjectDataTest, StopRequestEndsTheCopyingAfterTheCurrentTable) {
  class StoppingStatus : public test::MemoryStatus {
   public:
    void SetStatusMsg(std::string_view message) override {
      test::MemoryStatus::SetStatusMsg(message);
      if (message == "Migrating Project Data - tblDts... (Support)") run::RequestStop();
    }
  } status;
  auto defs = inst_.Connect(ProjectDefinitionsDatabaseName(name_));
  Exec(defs,
       "INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tColumnName],[nFieldType],[nFieldSize],"
       "[nDataStoreType]) VALUES (60,'Note','tblRevisionHistory','tNote',10,50,32)");
  Connect();
  run::RunReport report("Projects", {});
  run::ScopedCurrentReport current(report);

  const bool done = mig::MigrateDatData_LUM(project_, lumStore_, tool_, status, *session_);
  run::ClearStopRequest();

  EXPECT_FALSE(done);
  EXPECT_TRUE(FailureSources().empty()) << FailureTexts();
  EXPECT_EQ(Records(), (Rows{"5|lum five|17|10018", "6|lum six|19999|10000", "7|lum seven|<null>|1"}));
  EXPECT_EQ(QueryRows(Data(), "SELECT [nRecordID], [nUserID] FROM [tblRevisionHistory]"), (Rows{"1|18"}));
  EXPECT_FALSE(Exists("tblRevisionHistory_KelvraOrig"));
  EXPECT_EQ(Column(Data(), "SELECT [nID] FROM [tblNextDefect]"), (Rows{"8"}));
  EXPECT_EQ(status.Messages().back(), "Migrating Project Data - updating user IDs... (Support)");
  EXPECT_FALSE(tool_.FieldExists(Data(), "tblRevisionHistory", "tNote"));
  EXPECT_EQ(report.GetOutcome(), run::Outcome::Interrupted);
  ASSERT_EQ(report.NotDone().size(), 1u);
  EXPECT_EQ(report.NotDone()[0].rfind("records of Support: tblRevisionHistory, tblAttachments, ", 0), 0u);
}

TEST_F(ProjectDataTest, DataStepWithoutASessionOrProjectIsReported) {
  mig::SetMigrationSession(nullptr);
  EXPECT_FALSE(mig::MigrateDatData_LUM(project_, lumStore_, tool_, status_));
  EXPECT_FALSE(mig::MigrateDatData_LUM(nullptr, lumStore_, tool_, status_, *session_));
  EXPECT_FALSE(mig::ImportRecords(project_, nullptr, tool_, status_));
  EXPECT_EQ(FailureSources(), (Rows{".MigrateDatData_LUM", ".MigrateDatData_LUM", ".ImportRecords"}));
  EXPECT_EQ(Records().size(), 2u);
}

}  // namespace
}  // namespace tw
