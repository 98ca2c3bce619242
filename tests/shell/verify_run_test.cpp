// The reconciliation as the administrator runs it: "--verify" alone on an installation, and at the end of
// every "--run"; the verdict in the summary, the JSON report and the exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_runs.h"
#include "shell/components_adapter.h"
#include "shell/program.h"
#include "shell_test_support.h"
#include "verify/reconciliation_fixture.h"

namespace tw {
namespace {

using test::ScriptedConsole;

// Each test gets an installation of its own. Run drives the program on it as often as the test
// likes, the fixture changes rows between the runs, and the outcome is read from the exit code,
// the console text and the report files.
class VerifyRunTest : public ::testing::Test {
 protected:
  // GoogleTest calls this after a failed ASSERT too, so a test that stops early leaves no program
  // state to the next one.
  void TearDown() override { test::ForgetProgramState(); }

  int Run(const std::vector<std::string>& args, ScriptedConsole& t) {
    // Also needed before the run, because a test may call Run several times: each call starts like
    // a new process, and only what lies in the installation (data, baseline, reports) carries
    // over.
    test::ForgetProgramState();
    const int code =
        test::RunProgramOn(installation_.RegistryFile(), args,
                           test::AdministratorIo(t.console, test::kAdminPassword, BuiltMigrations()));
    // A run may end without a session, hence the test of the pointer.
    if (basMain::gSession) basMain::gSession->Close();
    return code;
  }

  // The JSON reports beside the log, oldest first.
  std::vector<std::string> Reports() {
    std::vector<std::string> texts;
    for (const auto& p : test::ReportFiles(installation_.ServerPath() / "Logs"))
      texts.push_back(test::ReadFile(p));
    return texts;
  }

  tw::test::TestInstallation installation_;
  // Must stay below installation_: members are initialised in the order of declaration, and the
  // fixture is built from the installation.
  tw::test::ReconciliationFixture fixture_{installation_};
};

TEST_F(VerifyRunTest, VerifyAloneGivesTheVerdictAndExitCode0WhenEqualAnd3WhenNot) {
  fixture_.Build();
  ScriptedConsole equal;
  // The option may be repeated. The three scopes make one reconciliation with one report, which
  // the count of reports below checks.
  ASSERT_EQ(Run({"--verify", "users", "--verify", "projects", "--verify", "webviews"}, equal), kExitDone)
      << equal.Out() << equal.Err();
  EXPECT_NE(
      equal.Out().find("The reconciliation has finished: the reconciliation verified 93 tables: equal."),
      std::string::npos)
      << equal.Out();
  EXPECT_NE(equal.Out().find("Reconciliation (run "), std::string::npos);
  ASSERT_EQ(Reports().size(), 1u);
  // No migration ran, so the name in the report is empty.
  EXPECT_NE(Reports().back().find("\"migration\": \"\""), std::string::npos);
  // This compares the report's text, line breaks and indentation included, so a change to the JSON
  // layout fails here too. The scopes stand in the order given.
  EXPECT_NE(Reports().back().find(
                "\"scopes\": [\n      \"users\",\n      \"projects\",\n      \"webviews\"\n    ]"),
            std::string::npos)
      << Reports().back();

  // The row stays and only its user changes, from 10018 to 18. So the verdict counts 0 rows but 1
  // reference.
  fixture_.Exec("Licenses_mdb", "UPDATE [tblProjectAccess] SET [nUserID]=18 WHERE [nUserID]=10018");
  ScriptedConsole differs;
  ASSERT_EQ(Run({"--verify", "projects"}, differs), kExitFailures) << differs.Out() << differs.Err();
  EXPECT_NE(
      differs.Out().find("    Licenses_mdb.tblProjectAccess: differs: 0 rows, 1 reference (first: nID=2, "
                         "nUserID=18"),
      std::string::npos)
      << differs.Out();
  // The differing tables go to the output, the verdict that explains the exit code to the error
  // stream.
  EXPECT_NE(differs.Err().find("The reconciliation found differences"), std::string::npos) << differs.Err();
  EXPECT_NE(Reports().back().find("\"verdict\": \"differs\""), std::string::npos);
}

TEST_F(VerifyRunTest, ARunTakesTheBaselineFirstAndReconcilesWhatItMigrated) {
  // What the users migration handles soundly: new users and groups, memberships, an attachment, the
  // history of a migrated user.
  installation_.Builder().AddUser(18, "kelvra.ann", "", false);
  // Number 18 is taken on both sides, by kelvra.ann and lum.bo. The migrated lum.bo gets 10018,
  // the number the update further down looks for.
  installation_.Builder().AddUser(1, "admin", "", true, schema::Product::Lum);
  installation_.Builder().AddUser(18, "lum.bo", "", false, schema::Product::Lum);
  installation_.Builder().AddUser(19, "lum.cy", "", false, schema::Product::Lum);
  fixture_.ExecAll("Users_mdb",
                   {"INSERT INTO [tblGroup] ([nID],[tName]) VALUES (1,'Everyone'),(2,'Support')"});
  // Group 1 differs from Kelvra's only in case, while group 4 has no counterpart there.
  fixture_.ExecAll("Users_mdb_lum",
                   {"INSERT INTO [tblGroup] ([nID],[tName]) VALUES (1,'everyone'),(4,'Night Shift')",
                    "INSERT INTO [tblGroupMembership] VALUES (18,1),(19,4)",
                    "INSERT INTO [tblAttachments] ([nID],[tFileName],[nFileSize]) VALUES (19,'c.txt',1)",
                    "INSERT INTO [tblRevisionHistory] ([nID],[nRecordID],[nUserID],[tFieldName]) VALUES "
                    "(7,19,1,'tEmail')"});
  ScriptedConsole t;
  ASSERT_EQ(Run({"--run", "users"}, t), kExitDone) << t.Out() << t.Err();
  EXPECT_NE(t.Out().find("The Users migration: the reconciliation verified"), std::string::npos) << t.Out();
  EXPECT_TRUE(std::filesystem::exists(installation_.ServerPath() / "Logs" / verify::kBaselineFileName));
  ASSERT_EQ(Reports().size(), 1u);
  const std::string json = Reports().back();
  EXPECT_NE(json.find("\"migration\": \"Users\""), std::string::npos);
  EXPECT_NE(json.find("\"hasBaseline\": true"), std::string::npos);
  EXPECT_NE(json.find("\"verdict\": \"equal\""), std::string::npos);

  // A second run is reconciled against the first run's baseline (it takes none of its own): equal.
  const std::string baseline = installation_.ServerPath() / "Logs" / verify::kBaselineFileName;
  // The file's time serves as the proof: if the second run wrote a baseline of its own, the time
  // compared below would have changed.
  const auto taken = std::filesystem::last_write_time(baseline);
  ScriptedConsole again;
  EXPECT_EQ(Run({"--run", "users"}, again), kExitDone) << again.Out();
  EXPECT_NE(again.Out().find("The Users migration: the reconciliation verified"), std::string::npos)
      << again.Out();
  EXPECT_EQ(std::filesystem::last_write_time(baseline), taken);

  // A difference made afterwards: the next --verify finds it.
  fixture_.Exec("Users_mdb", "UPDATE [tblGroupMembership] SET [nGroupID]=2 WHERE [nUserID]=10018");
  ScriptedConsole later;
  // The membership now names group 2, which exists, so no row is missing or added and just the
  // reference differs.
  EXPECT_EQ(Run({"--verify", "users"}, later), kExitFailures) << later.Out();
  EXPECT_NE(later.Out().find("Users_mdb.tblGroupMembership: differs: 0 rows, 1 reference"), std::string::npos)
      << later.Out();
}

TEST_F(VerifyRunTest, VerifyTakesOnlyTheNamesOfTheMigrations) {
  ScriptedConsole t;
  // A wrong name is a usage error, told apart from the code for differences, and the message names
  // the option at fault.
  EXPECT_EQ(Run({"--verify", "everything"}, t), kExitUsage);
  EXPECT_NE(t.Err().find("--verify"), std::string::npos) << t.Err();
}

}  // namespace
}  // namespace tw
