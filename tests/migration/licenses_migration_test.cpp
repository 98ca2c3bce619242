// The licenses step of the projects migration against real embedded installations: server settings,
// Kelvra projects created from their base projects, access rights, and the failures of single turns.
#include "migration/licenses_migration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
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
using test::FailingStatus;
using test::QueryRows;
using test::Scalar;
using Rows = std::vector<std::string>;
namespace mig = basLUMToKelvra;

constexpr Long kBaseId = 2;
constexpr Long kSupportId = 4;
constexpr const char* kAccessQuery =
    "SELECT [nID], [nUserID], [nGroupID], [nAccessLevel] FROM [tblProjectAccess] ORDER BY [nID], "
    "[nAccessLevel], [nUserID]";

void AddAccess(const ado::ConnectionPtr& c, const std::string& values) {
  Exec(c, "INSERT INTO [tblProjectAccess] ([nID],[nUserID],[nGroupID],[nAccessLevel]) VALUES " + values);
}

// Notices that are kept, and one that fails when shown.
class FailingNotice : public OperatorNotice {
 public:
  explicit FailingNotice(std::string failOn) : failOn_(std::move(failOn)) {}
  void ShowMessage(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.emplace_back(text);
    if (text == failOn_) Raise(errnum::DbGeneric, "OperatorNotice", "The notice cannot be shown");
  }
  Rows Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::string failOn_;
  mutable std::mutex mutex_;
  Rows messages_;
};

// Kelvra: the base project "Base" (2) and "Support" (4). LUM: Support (based on Kelvra 2, present in
// Kelvra), Helpdesk (to be created from Base), Orphan (based on a project Kelvra lacks), BASE (differs
// from its base project's name only in letter case) and NoData (no LUM data database), each with access
// rows.
class LicensesTest : public ::testing::Test {
 protected:
  explicit LicensesTest(bool lumDatabases = true)
      : inst_(test::TestInstallation::Options{lumDatabases, true}) {}

  void SetUp() override {
    kelvra_ = inst_.Connect("Licenses_mdb");
    inst_.Builder().AddProject(kBaseId, "Base", 1, 1, schema::Product::Kelvra, true, "The base of them all");
    inst_.Builder().AddProject(kSupportId, "Support", 1, kBaseId, schema::Product::Kelvra, true);
    if (!inst_.Builder().Server()->DatabaseExists("Licenses_mdb_lum")) return;
    lum_ = inst_.Connect("Licenses_mdb_lum");
    for (auto [id, name, base, withData] :
         std::vector<std::tuple<Long, std::string, Long, bool>>{{10, "Support", kBaseId, true},
                                                                {11, "Helpdesk", kBaseId, true},
                                                                {12, "Orphan", 7, true},
                                                                {13, "BASE", kBaseId, true},
                                                                {14, "NoData", kBaseId, false}}) {
      inst_.Builder().AddProject(id, name, 1, base, schema::Product::Lum, withData);
    }
    AddAccess(
        lum_,
        "(10,18,NULL,2), (10,NULL,5,1), (10,20,NULL,9), (11,19,NULL,3), (12,20,NULL,1), (13,21,NULL,4), "
        "(14,22,NULL,1)");
    // Kelvra's Support has one of the LUM rows already (Null where LUM has Null) and one of Kelvra's own
    // user 20 (LUM's user 20 is Kelvra's 10020).
    AddAccess(kelvra_, "(4,NULL,5,1), (4,20,NULL,8)");
    // The users and groups as the users migration leaves them: LUM users 18 to 22 copied as 10018 to
    // 10022, the group 5 of the same name on both sides.
    auto lumUsers = inst_.Connect("Users_mdb_lum");
    auto kelvraUsers = inst_.Connect("Users_mdb");
    for (Long id = 18; id <= 22; ++id) {
      Exec(lumUsers, "INSERT INTO [tblUser] ([nID],[tLoginName]) VALUES (" + std::to_string(id) + ",'u" +
                         std::to_string(id) + "')");
      Exec(kelvraUsers, "INSERT INTO [tblUser] ([nID],[tLoginName]) VALUES (" + std::to_string(id + 10000) +
                            ",'u" + std::to_string(id) + "')");
    }
    Exec(lumUsers, "INSERT INTO [tblGroup] ([nID],[tName]) VALUES (5,'Support')");
    Exec(kelvraUsers, "INSERT INTO [tblGroup] ([nID],[tName]) VALUES (5,'Support')");
  }

  bool Run(frmStatus& status) {
    session_ = inst_.Connect();
    failuresBefore_ = ErrorReporter::Instance().FailureCount();
    return mig::MigrateLicensesDB(tool_, status, *session_);
  }
  bool Run() {
    status_ = test::MemoryStatus();
    return Run(status_);
  }

  Long NewFailures() const { return ErrorReporter::Instance().FailureCount() - failuresBefore_; }
  std::string FailureTexts() { return test::FailureTexts(sink_->Reports()); }
  Rows FailureSources() { return test::ErrorSources(sink_->Reports()); }
  Rows Projects() {
    return QueryRows(kelvra_, "SELECT [nID], [tName], [nBaseProjectID] FROM [tblProjects] ORDER BY [nID]");
  }

  test::ScopedMemorySink sink_{-1};
  test::ScopedMemoryNotice notices_;
  test::TestInstallation inst_;
  ado::ConnectionPtr kelvra_;
  ado::ConnectionPtr lum_;
  std::shared_ptr<ServerSession> session_;
  DbTableTool tool_;
  test::MemoryStatus status_;
  Long failuresBefore_ = 0;
};

const Rows kNoticesOfARun = {"Support already exists in the Kelvra server. It's not being created.",
                             "There is no base project with ID 7 (Orphan)",
                             "BASE already exists in the Kelvra server. It's not being created."};

TEST_F(LicensesTest, ProjectsAreCreatedFromTheirBaseAndReceiveTheirAccessRights) {
  run::RunReport report("Projects", {});
  {
    run::ScopedCurrentReport current(report);
    EXPECT_TRUE(Run());
  }

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(notices_->Messages(), kNoticesOfARun);
  EXPECT_EQ(status_.Messages(), Rows{"Creating Project Helpdesk..."});
  EXPECT_EQ(Projects(), (Rows{"1|Users&Contacts|0", "2|Base|1", "4|Support|2", "5|Helpdesk|2"}));
  EXPECT_EQ(Scalar(kelvra_, "SELECT [tDescription] FROM [tblProjects] WHERE [nID]=5").ToStr(),
            "The base of them all");
  EXPECT_TRUE(inst_.Builder().Server()->DatabaseExists("Helpdesk01_Dat"));
  // Support's rows join Kelvra's Support without the one it had; a name that differs from its base
  // project's only in letter case is that project, and its rows go to it. Orphan and NoData get none.
  EXPECT_EQ(QueryRows(kelvra_, kAccessQuery),
            (Rows{"2|10021|<null>|4", "4|<null>|5|1", "4|10018|<null>|2", "4|20|<null>|8", "4|10020|<null>|9",
                  "5|10019|<null>|3"}));
  // The run's report says what became of each LUM project that got no Kelvra project of its own.
  Rows notCreated;
  for (const run::ProjectNote& p : report.ProjectsNotCreated()) {
    notCreated.push_back(std::to_string(p.lumId) + " " + p.name + ": " + p.why);
  }
  EXPECT_EQ(notCreated,
            (Rows{"14 NoData: not migratable: there is no database NoData01_Dat_lum",
                  "10 Support: the Kelvra project Support has that name; the project is migrated into it",
                  "12 Orphan: there is no base project with ID 7 in the Kelvra server",
                  "13 BASE: the Kelvra project Base has that name; the project is migrated into it"}));
  // The base project opened for the creation is closed again.
  EXPECT_EQ(session_->Projects().Item(kBaseId)->OpenState(), 0);
  const auto reports = sink_->Reports();
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const Report& r) {
    return r.source ==
               "Licenses_mdb: 4 LUM projects: 1 created, 2 already in the Kelvra server, 1 not created, 0 "
               "failed" &&
           r.eventType == kEventInformation && r.level == 1;
  }));
}

TEST_F(LicensesTest, SecondRunCreatesAndDoublesNothing) {
  ASSERT_TRUE(Run());
  const Rows access = QueryRows(kelvra_, kAccessQuery);
  const Rows projects = Projects();

  EXPECT_TRUE(Run());

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(Projects(), projects);
  EXPECT_EQ(QueryRows(kelvra_, kAccessQuery), access);
  EXPECT_EQ(notices_->Messages().size(), 7u);
  EXPECT_EQ(notices_->Messages()[4], "Helpdesk already exists in the Kelvra server. It's not being created.");
  EXPECT_TRUE(status_.Messages().empty());
}

// A LUM project based on the ID the migration gives a project it makes (Helpdesk becomes 5) is refused,
// in the run that makes it and in every later one.
TEST_F(LicensesTest, AProjectTheMigrationMadeIsNeverABaseProject) {
  inst_.Builder().AddProject(15, "Field", 1, 5, schema::Product::Lum, true);
  const std::string refused =
      "There is no base project with ID 5 (Field): the Kelvra project 5 (Helpdesk) was made by this "
      "migration from a "
      "LUM project and is not taken as a base project";

  for (int runNumber = 1; runNumber <= 2; ++runNumber) {
    SCOPED_TRACE(runNumber);
    EXPECT_TRUE(Run());
    EXPECT_EQ(NewFailures(), 0) << FailureTexts();
    EXPECT_EQ(Projects(), (Rows{"1|Users&Contacts|0", "2|Base|1", "4|Support|2", "5|Helpdesk|2"}));
    EXPECT_EQ(notices_->Messages().back(), refused);
  }
}

// A creation a killed run left half-done (recorded as begun, a database made, nothing registered) is made
// again from the start; a database the migration did not make is never removed.
TEST_F(LicensesTest, ACreationAKilledRunLeftIsMadeAgain) {
  Exec(kelvra_,
       "CREATE TABLE [tblProjects_LUMMigration] ([tName] NVARCHAR(255) NOT NULL PRIMARY KEY, [nLumProjectID] "
       "INT, [nProjectID] INT, [tState] NVARCHAR(20) NOT NULL, [dtChanged] DATETIME)");
  Exec(kelvra_, "INSERT INTO [tblProjects_LUMMigration] VALUES ('Helpdesk', 11, NULL, 'creating', NULL)");
  inst_.Builder().Server()->CreateDatabase("Helpdesk01_Def");

  EXPECT_TRUE(Run());

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(Projects(), (Rows{"1|Users&Contacts|0", "2|Base|1", "4|Support|2", "5|Helpdesk|2"}));
  EXPECT_EQ(Scalar(inst_.Connect("Helpdesk01_Def"), "SELECT COUNT(*) FROM [tblDtsFields]").ToLong(),
            Scalar(inst_.Connect("Base01_Def"), "SELECT COUNT(*) FROM [tblDtsFields]").ToLong());
  EXPECT_EQ(Column(kelvra_, "SELECT [tState] FROM [tblProjects_LUMMigration] WHERE [tName]='Helpdesk'"),
            Rows{"created"});
}

// Every failure in a turn ends only that turn: reported with the project's name, the opened project
// closed, the next project handled; the run counts the failures.
TEST_F(LicensesTest, FailedTurnsEndOnlyThemselves) {
  run::RunReport report("Projects", {});
  run::ScopedCurrentReport current(report);
  auto notice = std::make_shared<FailingNotice>("There is no base project with ID 7 (Orphan)");
  const auto previous = OperatorNotice::Installed();
  OperatorNotice::Install(notice);
  FailingStatus status("Creating Project Helpdesk...");

  const bool result = Run(status);
  OperatorNotice::Install(previous);

  EXPECT_TRUE(result);
  EXPECT_EQ(FailureSources(), (Rows{".MigrateLicensesDB (Helpdesk)", ".MigrateLicensesDB (Orphan)"}));
  EXPECT_EQ(NewFailures(), 2);
  EXPECT_EQ(notice->Messages(), kNoticesOfARun);
  EXPECT_EQ(session_->Projects().Item(kBaseId)->OpenState(), 0);
  EXPECT_EQ(Projects(), (Rows{"1|Users&Contacts|0", "2|Base|1", "4|Support|2"}));
  // The turns after the failures were handled; nobody received Helpdesk's rows.
  EXPECT_EQ(QueryRows(kelvra_, kAccessQuery), (Rows{"2|10021|<null>|4", "4|<null>|5|1", "4|10018|<null>|2",
                                                    "4|20|<null>|8", "4|10020|<null>|9"}));
  const auto reports = sink_->Reports();
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const Report& r) {
    return r.source ==
           "Licenses_mdb: 4 LUM projects: 0 created, 2 already in the Kelvra server, 0 not created, 2 failed";
  }));
  EXPECT_EQ(report.GetOutcome(), run::Outcome::CouldNotFinish);
  EXPECT_EQ(report.NotDone(), (Rows{"the Kelvra project and access rights of Helpdesk",
                                    "the Kelvra project and access rights of Orphan"}));
}

// A stop asked for during a turn ends the step after that turn; the result stops the projects migration.
TEST_F(LicensesTest, StopRequestEndsTheStepAfterTheCurrentTurn) {
  class StoppingStatus : public test::MemoryStatus {
   public:
    void SetStatusMsg(std::string_view message) override {
      test::MemoryStatus::SetStatusMsg(message);
      run::RequestStop();
    }
  } status;
  run::RunReport report("Projects", {});
  run::ScopedCurrentReport current(report);

  const bool result = Run(status);
  run::ClearStopRequest();

  EXPECT_FALSE(result);
  EXPECT_TRUE(FailureSources().empty()) << FailureTexts();
  EXPECT_EQ(Projects(), (Rows{"1|Users&Contacts|0", "2|Base|1", "4|Support|2", "5|Helpdesk|2"}));
  EXPECT_EQ(Column(kelvra_, "SELECT COUNT(*) FROM [tblProjectAccess] WHERE [nID]=5"), Rows{"1"});
  EXPECT_EQ(notices_->Messages().size(), 1u);  // Support's; Orphan and BASE were not handled
  EXPECT_EQ(report.GetOutcome(), run::Outcome::Interrupted);
  EXPECT_EQ(report.NotDone(), Rows{"the Kelvra projects and access rights of Orphan, BASE"});
}

TEST_F(LicensesTest, FailedCreationCopiesNoAccessRightsInItsPlace) {
  // A database of the new project's name is in the way, one this migration did not make: the project is
  // not created, and the database is left alone.
  inst_.Builder().Server()->CreateDatabase("Helpdesk01_Dat");

  EXPECT_TRUE(Run());

  EXPECT_EQ(FailureSources(), Rows{".MigrateLicensesDB (Helpdesk)"}) << FailureTexts();
  EXPECT_EQ(Projects(), (Rows{"1|Users&Contacts|0", "2|Base|1", "4|Support|2"}));
  EXPECT_TRUE(inst_.Builder().Server()->DatabaseExists("Helpdesk01_Dat"));
  EXPECT_EQ(Column(kelvra_, "SELECT COUNT(*) FROM [tblProjectAccess] WHERE [nUserID]=10019"), Rows{"0"});
  EXPECT_EQ(Column(kelvra_, "SELECT [nID] FROM [tblProjectAccess] WHERE [nUserID]=10021"), Rows{"2"});
}

TEST_F(LicensesTest, WithoutAProjectListTheResultIsThatOfTheSettings) {
  Exec(lum_, "DROP TABLE [tblProjects]");
  EXPECT_TRUE(Run());
  EXPECT_EQ(FailureSources(), Rows{".GetLUMProjects"});

  Exec(lum_, "DROP TABLE [tblSettings]");
  EXPECT_FALSE(Run());
  EXPECT_EQ(FailureSources(), (Rows{".GetLUMProjects", ".UpdateTblSettings", ".GetLUMProjects"}));
  EXPECT_EQ(Projects().size(), 3u);
}

TEST_F(LicensesTest, NoMigratableProjectStillCopiesTheSettings) {
  Exec(lum_, "DELETE FROM [tblProjects]");
  Exec(lum_, "INSERT INTO [tblSettings] ([nID],[tValue]) VALUES (12,'A')");
  Exec(kelvra_, "INSERT INTO [tblSettings] ([nID],[tValue]) VALUES (12,'a')");

  EXPECT_TRUE(Run());

  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_TRUE(notices_->Messages().empty());
  EXPECT_EQ(Column(kelvra_, "SELECT [tValue] FROM [tblSettings] WHERE [nID]=12"), Rows{"A"});
}

TEST_F(LicensesTest, SettingsTakeTheLumValuesOfTheSameId) {
  Exec(lum_,
       "INSERT INTO [tblSettings] ([nID],[tValue]) VALUES (12,'A'), (13,'same'), (14,'LUM only'), "
       "(16,NULL), (17,'O''Brien''s')");
  Exec(kelvra_,
       "INSERT INTO [tblSettings] ([nID],[tValue]) VALUES (12,'a'), (13,'same'), (15,'Kelvra only'), "
       "(16,'set'), (17,'x')");
  auto lumStore = std::make_shared<DataStore>();
  session_ = inst_.Connect();
  ASSERT_TRUE(
      lumStore->Open("Licenses_mdb_lum", session_->Config().serverName, kStoreLum, kDbSqlServer, "", "", ""));

  run::RunReport report("Projects", {});
  {
    run::ScopedCurrentReport current(report);
    EXPECT_TRUE(mig::UpdateTblSettings(lumStore, session_->DataStores().Item(kStoreLicenses)));
  }
  lumStore->Close(4);
  ASSERT_EQ(report.Tables().size(), 1u);
  EXPECT_EQ(report.Tables()[0]->Label(), "Licenses_mdb.tblSettings");
  EXPECT_EQ(report.Tables()[0]->counts.read, 5);
  EXPECT_EQ(report.Tables()[0]->counts.copied, 3);
  EXPECT_EQ(report.Tables()[0]->counts.alreadyPresent, 1);
  // The LUM setting Kelvra does not have is accounted for: every row read is copied, present, refused
  // or not copied.
  const run::TableCounts& counts = report.Tables()[0]->counts;
  EXPECT_EQ(counts.notCopied, 1);
  EXPECT_EQ(counts.read, counts.copied + counts.alreadyPresent + counts.refused + counts.notCopied);
  EXPECT_EQ(report.Tables()[0]->notCopiedWhy, "not in Kelvra (a setting Kelvra does not have is not added)");

  EXPECT_TRUE(FailureSources().empty()) << FailureTexts();
  // A LUM Null is the empty text.
  EXPECT_EQ(QueryRows(kelvra_, "SELECT [nID], [tValue] FROM [tblSettings] ORDER BY [nID]"),
            (Rows{"12|A", "13|same", "15|Kelvra only", "16|", "17|O'Brien's"}));
  EXPECT_FALSE(mig::UpdateTblSettings(nullptr, session_->DataStores().Item(kStoreLicenses)));
  EXPECT_EQ(FailureSources(), Rows{".UpdateTblSettings"});
}

TEST_F(LicensesTest, WithoutASessionNothingHappens) {
  mig::SetMigrationSession(nullptr);
  EXPECT_FALSE(mig::MigrateLicensesDB(tool_, status_));
  EXPECT_EQ(FailureSources(), Rows{".MigrateLicensesDB"});
  EXPECT_EQ(Projects().size(), 3u);
}

class LicensesWithoutLumTest : public LicensesTest {
 protected:
  LicensesWithoutLumTest() : LicensesTest(false) {}
};

TEST_F(LicensesWithoutLumTest, UnopenableLumLicensesStopsTheStep) {
  Exec(kelvra_, "INSERT INTO [tblSettings] ([nID],[tValue]) VALUES (12,'a')");

  EXPECT_FALSE(Run());

  EXPECT_EQ(notices_->Messages(), Rows{"Unable to open the Licenses_mdb_lum database on (local)"});
  EXPECT_EQ(NewFailures(), 0) << FailureTexts();
  EXPECT_EQ(Column(kelvra_, "SELECT [tValue] FROM [tblSettings]"), Rows{"a"});
}

}  // namespace
}  // namespace tw
