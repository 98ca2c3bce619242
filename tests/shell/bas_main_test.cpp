#include "shell/bas_main.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/memory_sinks.h"
#include "components/helpers/error_reporter.h"
#include "components/helpers/operator_notice.h"
#include "components/server/test_installation.h"
#include "migration/users_migration.h"
#include "platform/registry/registry.h"
#include "shell/frm_menu.h"
#include "shell_test_support.h"

namespace tw {
namespace {

using test::ScriptedConsole;

[[noreturn]] void FailOnPurpose() {
  Raise(errnum::OutOfMemory, "test", "broken on purpose");
}

// The process's environment over a scripted console, the registry of a test installation, and no
// session left behind.
class BasMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorReporter::Instance().ResetFailureCount();
    registry::SetRegistryFile(installation_.RegistryFile().string());
    Script("");
  }
  void TearDown() override { test::ForgetProgramState(); }

  void Script(std::string input) {
    terminal_ = std::make_unique<ScriptedConsole>(std::move(input));
    basMain::Environment& env = basMain::Env();
    env = basMain::Environment{};
    env.console = &terminal_->console;
    env.logonSettings.password = tw::test::kAdminPassword;
  }

  // Failures (reports with an error object) the reporter recorded, as their source texts.
  static std::vector<std::string> FailureSources(const MemorySink& sink) {
    return tw::test::ErrorSources(sink.Reports());
  }

  tw::test::TestInstallation installation_{tw::test::TestInstallation::Options{false, true}};
  std::unique_ptr<ScriptedConsole> terminal_;
};

TEST_F(BasMainTest, GetServerLocationReadsTheRegistryValue) {
  EXPECT_EQ(basMain::GetServerLocation(), std::filesystem::absolute(installation_.ServerPath()).string());
}

TEST_F(BasMainTest, DoLogonLogsTheSessionOnAsTheDefaultAdministrator) {
  // Script sets the password but no user name, so this one is the Environment's own default.
  EXPECT_EQ(basMain::Env().logonSettings.userName, "admin");
  ASSERT_TRUE(basMain::DoLogon());
  ASSERT_NE(basMain::gSession, nullptr);
  EXPECT_TRUE(basMain::gSession->IsConnected());
  EXPECT_EQ(std::filesystem::path(basMain::gSession->ServerPath()),
            std::filesystem::absolute(installation_.ServerPath()));
}

TEST_F(BasMainTest, ARefusedLogonIsNotReportedAndNeverShowsThePassword) {
  basMain::Env().logonSettings.password = "wrong-Passw0rd";
  test::ScopedMemorySink reports;
  test::ScopedMemoryNotice notices;
  EXPECT_FALSE(basMain::DoLogon());
  EXPECT_FALSE(basMain::gSession->IsConnected());
  EXPECT_TRUE(FailureSources(*reports).empty());
  EXPECT_EQ(notices->Messages(), std::vector<std::string>{kLogonRefusedMessage});
  for (const Report& r : reports->Reports()) EXPECT_EQ(r.source.find("wrong-Passw0rd"), std::string::npos);
  EXPECT_EQ(terminal_->Out().find("wrong-Passw0rd"), std::string::npos);
  EXPECT_EQ(terminal_->Err().find("wrong-Passw0rd"), std::string::npos);
}

TEST_F(BasMainTest, ASecondLogonClosesThePreviousSessionFirst) {
  ASSERT_TRUE(basMain::DoLogon());
  // This copy keeps the old session alive after gSession has moved on, so that its state can still
  // be asked.
  const ServerSessionPtr first = basMain::gSession;
  ASSERT_TRUE(basMain::DoLogon());
  EXPECT_NE(basMain::gSession, first);
  EXPECT_FALSE(first->IsConnected());
  EXPECT_TRUE(basMain::gSession->IsConnected());
  // The migrations work with the new session, not the closed one.
  EXPECT_EQ(basLUMToKelvra::MigrationSession(), basMain::gSession);
}

TEST_F(BasMainTest, AMissingRegistryValueGivesTheEmptyLocationWhichIsPassedOnUnchanged) {
  const std::filesystem::path empty = installation_.Root() / "empty.reg";
  std::ofstream(empty)
      << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\TarnWick]\r\n";
  registry::SetRegistryFile(empty.string());
  test::ScopedMemorySink reports;
  EXPECT_EQ(basMain::GetServerLocation(), "");

  std::vector<std::string> locations;
  basMain::Env().logon = [&](LogonManager&, const basMain::LogonSettings& settings, ServerSession&,
                             const std::string& location) {
    EXPECT_EQ(settings.userName, "admin");
    locations.push_back(location);
    return false;
  };
  EXPECT_FALSE(basMain::DoLogon());
  EXPECT_EQ(locations, std::vector<std::string>{""});
  EXPECT_TRUE(FailureSources(*reports).empty());  // an absent value is no failure
}

TEST_F(BasMainTest, AFailingStepIsReportedWithItsNumber) {
  struct Case {
    int step;
    std::function<void(basMain::Environment&)> breakIt;
  };
  const std::vector<Case> cases = {
      {0,
       [](basMain::Environment& env) {
         env.createLogonManager = []() -> std::unique_ptr<LogonManager> { FailOnPurpose(); };
       }},
      {30,
       [](basMain::Environment& env) { env.createSession = []() -> ServerSessionPtr { FailOnPurpose(); }; }},
      {50,
       [](basMain::Environment& env) {
         env.logon = [](LogonManager&, const basMain::LogonSettings&, ServerSession&,
                        const std::string&) -> bool { FailOnPurpose(); };
       }},
  };
  for (const Case& c : cases) {
    Script("");
    c.breakIt(basMain::Env());
    test::ScopedMemorySink reports;
    EXPECT_FALSE(basMain::DoLogon()) << c.step;
    const std::vector<Report> all = reports->Reports();
    ASSERT_EQ(all.size(), 1u) << c.step;
    EXPECT_EQ(all[0].source, ".DoLogon, @Line#" + std::to_string(c.step));
    EXPECT_EQ(all[0].eventType, kEventWarning);
    EXPECT_EQ(all[0].level, 1);
    ASSERT_TRUE(all[0].error.has_value());
    EXPECT_EQ(all[0].error->description, "broken on purpose");
  }
}

TEST_F(BasMainTest, MainShowsNoMenuWhenTheLogonFails) {
  Script("o\nq\n");
  basMain::Env().logonSettings.password = "not it";
  int runs = 0;
  basMain::Env().migrations.users = [&](DbTableTool&, frmStatus&) { ++runs; };
  EXPECT_EQ(basMain::Main(), basMain::MainResult::NotLoggedOn);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(terminal_->Out().find(frmMenu::kLabel1), std::string::npos);
  // The input the menu would have taken is still there in full, so nothing was read from the
  // console.
  EXPECT_EQ(terminal_->Unread(), "o\nq\n");
}

TEST_F(BasMainTest, MainShowsTheMenuAndTheMigrationsWorkOnTheLoggedOnSession) {
  Script("o\nq\n");
  std::vector<ServerSession*> seen;
  // The assertions run inside the migration, while the menu is open. A fatal one leaves just this
  // lambda, so the checks after Main still run.
  basMain::Env().migrations.users = [&](DbTableTool&, frmStatus&) {
    ASSERT_NE(basMain::gSession, nullptr);
    EXPECT_TRUE(basMain::gSession->IsConnected());
    EXPECT_TRUE(basMain::gSession->DataStores().Exists(kStoreUsers));
    seen.push_back(basMain::gSession.get());
  };
  EXPECT_EQ(basMain::Main(), basMain::MainResult::Closed);
  ASSERT_EQ(seen.size(), 1u);
  // Compares addresses: the migration saw the very session that is still in place after the menu
  // has closed.
  EXPECT_EQ(seen[0], basMain::gSession.get());
  EXPECT_NE(terminal_->Out().find(frmMenu::kLabel1), std::string::npos);
  // The menu closing does not close the session: it goes with the process.
  EXPECT_TRUE(basMain::gSession->IsConnected());
}

TEST_F(BasMainTest, MainReportsAFailureThatEscapesAMigration) {
  basMain::Env().runs = {MenuChoice::Users, MenuChoice::Users};
  int runs = 0;
  basMain::Env().migrations.users = [&](DbTableTool&, frmStatus&) {
    ++runs;
    Raise(errnum::TypeMismatch, "test", "");
  };
  test::ScopedMemorySink reports;
  EXPECT_EQ(basMain::Main(), basMain::MainResult::Failed);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(FailureSources(*reports), std::vector<std::string>{".Main"});
  EXPECT_FALSE(terminal_->console.StatusShown());
}

}  // namespace
}  // namespace tw
