// The projects driver against real embedded installations: which LUM projects get a turn, and what a
// failure or a database that cannot be opened does to one turn and to the turns after it.
#include "migration/projects_migration.h"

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
#include "migration/migration_steps.h"
#include "support/run_report.h"

namespace tw {
namespace {

using test::Column;
using test::Exec;
using test::FailingStatus;
using Rows = std::vector<std::string>;
namespace mig = basLUMToKelvra;

constexpr Long kBaseId = 2;

// Kelvra: the base project "Base" (2). LUM: Alpha, Beta and Gamma (to be created from Base), each with
// one record of its own; Delta whose definitions database is missing; "Epsilon" that Kelvra records
// already but whose Kelvra databases are missing.
class ProjectsDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.Builder().AddProject(kBaseId, "Base", 2, 1, schema::Product::Kelvra, true);
    inst_.Builder().AddProject(3, "Epsilon", 2, kBaseId, schema::Product::Kelvra, false);
    Long id = 10;
    for (const char* name : {"Alpha", "Beta", "Gamma", "Delta", "Epsilon"}) {
      inst_.Builder().AddProject(id, name, 2, kBaseId, schema::Product::Lum, true);
      Exec(inst_.Connect(LumDatabaseName(ProjectDataDatabaseName(name))),
           "INSERT INTO [tblDts] ([nID],[tTitle]) VALUES (" + std::to_string(id) + ",'" + name + " record')");
      ++id;
    }
    inst_.Builder().Server()->DropDatabase(LumDatabaseName(ProjectDefinitionsDatabaseName("Delta")));
    // The projects follow the users migration.
    mig::MarkStepDone(inst_.Connect(std::string(kUsersDatabase)), mig::kStepUsers);
  }

  void Run(frmStatus& status) {
    session_ = inst_.Connect();
    failuresBefore_ = ErrorReporter::Instance().FailureCount();
    mig::MigrateProjects(tool_, status, *session_);
  }
  Rows Records(const std::string& project) {
    return Column(inst_.Connect(ProjectDataDatabaseName(project)),
                  "SELECT [tTitle] FROM [tblDts] ORDER BY [nID]");
  }
  Rows ErrorSources() { return test::ErrorSources(sink_->Reports()); }
  bool Logged(const std::string& text) {
    const auto reports = sink_->Reports();
    return std::any_of(reports.begin(), reports.end(), [&](const Report& r) { return r.source == text; });
  }
  void ExpectEveryProjectClosed() {
    for (const Variant& key : session_->Projects().Keys()) {
      EXPECT_EQ(session_->Projects().Item(key.ToLong())->OpenState(), 0) << key.ToStr();
    }
  }

  test::ScopedMemorySink sink_{-1};
  test::ScopedMemoryNotice notices_;
  run::RunReport report_{"Projects", {}};
  run::ScopedCurrentReport current_{report_};
  test::TestInstallation inst_;
  std::shared_ptr<ServerSession> session_;
  DbTableTool tool_;
  Long failuresBefore_ = 0;
};

TEST_F(ProjectsDriverTest, EveryProjectWithKelvraAndLumDatabasesIsMigratedAndTheOthersAreSkipped) {
  test::MemoryStatus status;
  Run(status);
  for (const char* name : {"Alpha", "Beta", "Gamma"}) {
    EXPECT_EQ(Records(name), Rows{std::string(name) + " record"}) << name;
  }
  EXPECT_NE(
      std::find(notices_->Messages().begin(), notices_->Messages().end(),
                "Unable to open the Delta01_Def_lum database on " + inst_.Builder().Config().serverName),
      notices_->Messages().end())
      << ::testing::PrintToString(notices_->Messages());
  EXPECT_TRUE(Logged("Migrating Project Alpha"));
  EXPECT_EQ(Records("Delta"), Rows{});
  EXPECT_FALSE(Logged("Migrating Project Epsilon"));  // its Kelvra databases did not open
  EXPECT_TRUE(Logged("Projects: 5 LUM projects: 3 migrated, 0 migrated with failures, 2 skipped"))
      << ::testing::PrintToString(sink_->Sources());
  ExpectEveryProjectClosed();
}

TEST_F(ProjectsDriverTest, AFailureInsideOneTurnEndsOnlyThatTurn) {
  FailingStatus status("Migrating Project... (Beta)");
  Run(status);
  const Rows errors = ErrorSources();
  EXPECT_NE(std::find(errors.begin(), errors.end(), ".MigrateProjects (Beta)"), errors.end())
      << ::testing::PrintToString(errors);
  EXPECT_EQ(Records("Alpha"), Rows{"Alpha record"});
  EXPECT_EQ(Records("Beta"), Rows{});
  EXPECT_EQ(Records("Gamma"), Rows{"Gamma record"});
  EXPECT_TRUE(Logged("Projects: 5 LUM projects: 2 migrated, 1 migrated with failures, 2 skipped"))
      << ::testing::PrintToString(sink_->Sources());
  ExpectEveryProjectClosed();
  const Rows notDone = report_.NotDone();
  EXPECT_NE(std::find(notDone.begin(), notDone.end(), "the rest of the definitions and records of Beta"),
            notDone.end())
      << ::testing::PrintToString(notDone);
}

// Asks the run to stop when the named message is shown.
class StoppingStatus : public test::MemoryStatus {
 public:
  explicit StoppingStatus(std::string stopOn) : stopOn_(std::move(stopOn)) {}
  void SetStatusMsg(std::string_view message) override {
    test::MemoryStatus::SetStatusMsg(message);
    if (message == stopOn_) run::RequestStop();
  }

 private:
  std::string stopOn_;
};

TEST_F(ProjectsDriverTest, AStopRequestEndsTheRunBetweenProjectsAndNamesTheOnesNotHandled) {
  StoppingStatus status("Migrating Project Definitions... (Alpha)");
  Run(status);
  run::ClearStopRequest();
  // The stop comes during Alpha's definitions: its records are not copied, and no project after it.
  EXPECT_EQ(Records("Alpha"), Rows{});
  EXPECT_EQ(Records("Beta"), Rows{});
  EXPECT_EQ(Records("Gamma"), Rows{});
  EXPECT_EQ(report_.GetOutcome(), run::Outcome::Interrupted);
  EXPECT_EQ(report_.NotDone(),
            (Rows{"the records of Alpha", "the definitions and records of Beta, Gamma, Delta, Epsilon"}));
  ExpectEveryProjectClosed();
}

TEST_F(ProjectsDriverTest, WithoutTheLicensesStepNoProjectIsMigrated) {
  inst_.Builder().Server()->DropDatabase("Licenses_mdb_lum");
  test::MemoryStatus status;
  Run(status);
  EXPECT_EQ(status.Messages(), Rows{"Migrating Licenses_mdb..."});
  EXPECT_FALSE(inst_.Builder().Server()->DatabaseExists("Alpha01_Dat"));
}

}  // namespace
}  // namespace tw
