// The OstrelWeb migration of this build run as the administrator runs it: "--run webviews" on an
// installation with LUM web views, their projects and the migrated objects they refer to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migration/webviews_fixture.h"
#include "program_runs.h"
#include "shell/components_adapter.h"
#include "shell/program.h"
#include "shell_test_support.h"

namespace tw {
namespace {

using test::QueryRows;
using test::Rows;

class WebViewsRunTest : public ::testing::Test {
 protected:
  void TearDown() override { test::ForgetProgramState(); }
  tw::test::TestInstallation installation_;
};

TEST_F(WebViewsRunTest, RunWebviewsMigratesEveryViewAndEndsWithTheReconciliationsVerdict) {
  tw::test::WebViewsFixture fixture(installation_);
  fixture.Build();

  test::ScriptedConsole t;

  // No failure: 0, or 3 when the reconciliation at the end found a difference (this fixture's Kelvra
  // objects were there before the run, so they count as Kelvra's own).
  const int exitCode =
      test::RunProgramOn(installation_.RegistryFile(), {"--run", "webviews"},
                         test::AdministratorIo(t.console, test::kAdminPassword, BuiltMigrations()));
  const bool differs = t.Out().find("the reconciliation found differences") != std::string::npos;
  EXPECT_TRUE(differs || t.Out().find("the reconciliation verified") != std::string::npos) << t.Out();
  EXPECT_EQ(exitCode, differs ? kExitFailures : kExitDone) << t.Out() << t.Err();
  EXPECT_NE(t.Out().find("The OstrelWeb migration has finished: 0 failures reported."), std::string::npos)
      << t.Out();
  // Every view, its project, its settings from view 1 and every reference, as the migration tests expect.
  tw::test::WebViewsFixture::ExpectMigrated(fixture.Kelvra(), tw::test::ViewQueries{"", 2, 2147483647});
  EXPECT_EQ(
      QueryRows(fixture.Kelvra(),
                "SELECT DISTINCT [tFileLocation],[tLastFileLocation],[tAnonPwd] FROM [tblWebViews] WHERE "
                "[nViewID]<>1"),
      (Rows{tw::test::kKelvraView1.fileLocation + "|" + tw::test::kKelvraView1.fileLocation + "|" +
            tw::test::kKelvraView1.anonPwd}));
  EXPECT_EQ(t.Out().find(tw::test::kKelvraView1.anonPwd), std::string::npos);
}

}  // namespace
}  // namespace tw
