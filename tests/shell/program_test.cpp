#include "shell/program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "components/helpers/error_reporter.h"
#include "components/test_installation.h"
#include "migration/users_migration.h"
#include "platform/registry/registry.h"
#include "shell/components_adapter.h"
#include "shell/frm_menu.h"
#include "shell_test_support.h"

namespace tw {
namespace {

using testing_support::ScriptedConsole;

// argv for a list of arguments (the program's name first).
class Args {
 public:
  Args(std::initializer_list<std::string> args) : texts_{"TwLUMToKelvra"} { texts_.insert(texts_.end(), args); }
  int argc() const { return static_cast<int>(texts_.size()); }
  // Points into this object's texts (made anew on each call, so that copies stay valid).
  const char* const* argv() const {
    pointers_.clear();
    for (const std::string& t : texts_) pointers_.push_back(t.c_str());
    return pointers_.data();
  }

 private:
  std::vector<std::string> texts_;
  mutable std::vector<const char*> pointers_;
};

// The last line of a text (without its line end).
std::string LastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

TEST(CommandLine, OptionsAndTheirErrors) {
  struct Case {
    const char* name;
    Args args;
    int exitCode;
    std::vector<MenuChoice> runs = {};
    std::optional<Long> mask = std::nullopt;
    std::string user = "admin";
  };
  const std::vector<Case> cases = {
      {"nothing: the menu", {}, kExitDone},
      {"runs in the order given",
       {"--run", "webviews", "--run", "users", "--run", "projects", "--run", "users"},
       kExitDone,
       {MenuChoice::WebViews, MenuChoice::Users, MenuChoice::Projects, MenuChoice::Users}},
      {"run names without regard to case", {"--run", "Users"}, kExitDone, {MenuChoice::Users}},
      {"an unknown run", {"--run", "everything"}, kExitUsage},
      {"a run without a name", {"--run"}, kExitUsage},
      {"several names after one --run", {"--run", "users", "projects"}, kExitDone,
       {MenuChoice::Users, MenuChoice::Projects}},
      {"a bad name among several", {"--run", "users", "nothing"}, kExitUsage},
      {"mask -1 as a separate value", {"--log-level", "-1"}, kExitDone, {}, -1},
      {"mask -1 after =", {"--log-level=-1"}, kExitDone, {}, -1},
      {"mask 33", {"--log-level", "33"}, kExitDone, {}, 33},
      {"a mask that is no number", {"--log-level", "all"}, kExitUsage},
      {"another user", {"--user", "ann"}, kExitDone, {}, std::nullopt, "ann"},
      {"a registry file that does not exist", {"--registry", "/nonexistent/registry.reg"}, kExitUsage},
      {"an unknown option", {"--bogus"}, kExitUsage},
      {"an argument nobody takes", {"users"}, kExitUsage},
  };
  for (const Case& c : cases) {
    ScriptedConsole t;
    int exitCode = -1;
    std::optional<CommandLine> parsed = ParseCommandLine(c.args.argc(), c.args.argv(), t.console, exitCode);
    EXPECT_EQ(exitCode, c.exitCode) << c.name << "\n" << t.Err();
    EXPECT_EQ(parsed.has_value(), c.exitCode == kExitDone) << c.name;
    if (c.exitCode != kExitDone) {
      EXPECT_NE(t.Err(), "") << c.name;  // a usage error says what was wrong
      continue;
    }
    if (!parsed) continue;
    EXPECT_EQ(parsed->runs, c.runs) << c.name;
    EXPECT_EQ(parsed->logLevelMask, c.mask) << c.name;
    EXPECT_EQ(parsed->userName, c.user) << c.name;
  }
}

TEST(CommandLine, HelpAndVersionEndTheProgramWithoutError) {
  {
    ScriptedConsole t;
    int exitCode = -1;
    Args args{"--help"};
    EXPECT_FALSE(ParseCommandLine(args.argc(), args.argv(), t.console, exitCode));
    EXPECT_EQ(exitCode, kExitDone);
    for (const char* option : {"--registry", "--user", "--password-file", "--run", "--log-level", "--version"}) {
      EXPECT_NE(t.Out().find(option), std::string::npos) << option;
    }
  }
  {
    ScriptedConsole t;
    int exitCode = -1;
    Args args{"--version"};
    EXPECT_FALSE(ParseCommandLine(args.argc(), args.argv(), t.console, exitCode));
    EXPECT_EQ(exitCode, kExitDone);
    EXPECT_EQ(t.Out().rfind("TwLUMToKelvra ", 0), 0u) << t.Out();
  }
}

TEST(CommandLine, APasswordIsNeverTakenNorRepeated) {
  for (const Args& args : {Args{"--password", "S3cret-x"}, Args{"--password=S3cret-x"}, Args{"--passwd", "S3cret-x"},
                           Args{"--run", "users", "--pass", "S3cret-x"}}) {
    ScriptedConsole t;
    int exitCode = -1;
    EXPECT_FALSE(ParseCommandLine(args.argc(), args.argv(), t.console, exitCode));
    EXPECT_EQ(exitCode, kExitUsage);
    EXPECT_NE(t.Err().find("--password-file"), std::string::npos);
    EXPECT_EQ(t.Err().find("S3cret-x"), std::string::npos);
    EXPECT_EQ(t.Out().find("S3cret-x"), std::string::npos);
  }
}

class PasswordTest : public ::testing::Test {
 protected:
  std::function<std::optional<std::string>(const std::string&)> Env(std::map<std::string, std::string> vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::filesystem::path path = folder_.Root() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  tw::testing::TestInstallation folder_{tw::testing::TestInstallation::Options{false, false}};
};

TEST_F(PasswordTest, TheFileComesFirstThenTheEnvironmentThenTheTerminal) {
  CommandLine withFile;
  withFile.passwordFile = WriteFile("pw", "from file\r\nsecond line\n");
  CommandLine emptyFile;
  emptyFile.passwordFile = WriteFile("empty", "");
  const CommandLine none;
  struct Case {
    const char* name;
    const CommandLine& commandLine;
    std::map<std::string, std::string> env;
    bool interactive;
    std::string expected;
    bool prompted;
  };
  const std::vector<Case> cases = {
      {"file before the environment", withFile, {{"TW_PASSWORD", "from env"}}, true, "from file", false},
      {"an empty file is the empty password", emptyFile, {}, true, "", false},
      {"the environment", none, {{"TW_PASSWORD", "from env"}}, true, "from env", false},
      {"set to the empty text still counts", none, {{"TW_PASSWORD", ""}}, true, "", false},
      {"asked on a terminal", none, {}, true, "typed", true},
      {"empty without a terminal", none, {}, false, "", false},
  };
  for (const Case& c : cases) {
    ScriptedConsole t("typed\n", c.interactive);
    std::optional<std::string> password = ObtainPassword(c.commandLine, t.console, Env(c.env));
    ASSERT_TRUE(password.has_value()) << c.name;
    EXPECT_EQ(*password, c.expected) << c.name;
    EXPECT_EQ(t.Out().find("Password for admin: ") != std::string::npos, c.prompted) << c.name;
    EXPECT_EQ(t.Out().find("typed"), std::string::npos) << c.name;
    EXPECT_EQ(t.Unread(), c.prompted ? "" : "typed\n") << c.name;
  }
}

TEST_F(PasswordTest, AFileThatCannotBeReadIsAUsageError) {
  CommandLine commandLine;
  commandLine.passwordFile = folder_.Root().string();  // a folder
  ScriptedConsole t;
  EXPECT_FALSE(ObtainPassword(commandLine, t.console, Env({})).has_value());
  EXPECT_NE(t.Err().find("cannot be read"), std::string::npos);
}

// The whole program against a test installation, with migrations that record their runs.
class ProgramTest : public ::testing::Test {
 protected:
  void TearDown() override { testing_support::ForgetProgramState(); }

  int Run(const Args& args, ScriptedConsole& t, std::map<std::string, std::string> vars = {
                                                     {"TW_PASSWORD", tw::testing::kAdminPassword}}) {
    ProgramIo io;
    io.console = &t.console;
    io.getEnv = [vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    io.migrations = migrations_;
    return RunProgram(args.argc(), args.argv(), io);
  }

  basMain::MigrationProc Counting(const std::string& name) {
    return [this, name](DbTableTool&, frmStatus& status) {
      runs_.push_back(name);
      status.SetStatusMsg("Migrating " + name);
      ReportInfo(name + " progress line", 1);
    };
  }

  tw::testing::TestInstallation installation_{tw::testing::TestInstallation::Options{false, true}};
  std::string registry_ = installation_.RegistryFile().string();
  basMain::MigrationTable migrations_{Counting("Users"), Counting("Projects"), Counting("OstrelWeb")};
  std::vector<std::string> runs_;
};

TEST_F(ProgramTest, WithoutATerminalAMenuIsImpossibleSoRunIsNeeded) {
  ScriptedConsole t("o\nq\n", /*interactive=*/false);
  EXPECT_EQ(Run({"--registry", registry_}, t), kExitUsage);
  EXPECT_NE(t.Err().find("--run"), std::string::npos);
  EXPECT_TRUE(runs_.empty());
}

TEST_F(ProgramTest, RunsGivenOnTheCommandLineFollowTheirOrder) {
  ScriptedConsole t;
  EXPECT_EQ(Run({"--registry", registry_, "--run", "webviews", "--run", "users"}, t), kExitDone) << t.Err();
  EXPECT_EQ(runs_, (std::vector<std::string>{"OstrelWeb", "Users"}));
  // Without a terminal: status messages and progress lines one per line, and each run's closing line.
  const std::string out = t.Out();
  EXPECT_NE(out.find("Migrating OstrelWeb\nOstrelWeb progress line\nThe OstrelWeb migration has finished: 0 "
                     "failures reported.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(t.Err(), "");
}

TEST_F(ProgramTest, ARefusedLogonEndsWithExitCode1AndNoRun) {
  ScriptedConsole t;
  EXPECT_EQ(Run({"--registry", registry_, "--run", "users"}, t, {{"TW_PASSWORD", "Wr0ng-pass"}}), kExitLogon);
  EXPECT_TRUE(runs_.empty());
  EXPECT_NE(t.Out().find(kLogonRefusedMessage), std::string::npos);
  EXPECT_EQ(t.Out().find("Wr0ng-pass"), std::string::npos);
  EXPECT_EQ(t.Err().find("Wr0ng-pass"), std::string::npos);
}

TEST_F(ProgramTest, ReportedFailuresGiveExitCode3WithTheirNumberAndTheLogInTheLastLine) {
  migrations_.users = [](DbTableTool&, frmStatus&) {
    const ErrorInfo e{-2147217865, "dbserver", "Invalid object name 'tblUser'", "", 0};
    ErrorReporter::Instance().ReportError(".RecoverUserTables_LUM, @Line#20", &e, kEventWarning, 1);
    ErrorReporter::Instance().ReportError(".MigrateUsersDB, @Line#40", &e, kEventWarning, 1);
  };
  ScriptedConsole t;
  EXPECT_EQ(Run({"--registry", registry_, "--run", "users"}, t), kExitFailures);
  const std::filesystem::path log = installation_.ServerPath() / "Logs" / "OstrelServer.log";
  const std::string last = LastLine(t.Err());
  EXPECT_NE(last.find("2 failures"), std::string::npos) << last;
  EXPECT_NE(last.find(std::filesystem::absolute(log).string()), std::string::npos) << last;
  // The path named is the file the failures went to.
  std::ifstream in(log);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(content.find(".RecoverUserTables_LUM, @Line#20"), std::string::npos);
  // Each failure was shown as it happened.
  EXPECT_NE(t.Err().find("Warning: .MigrateUsersDB, @Line#40: Invalid object name 'tblUser'"), std::string::npos);
}

TEST_F(ProgramTest, AMigrationNotInThisBuildSaysSoAndGivesExitCode3) {
  migrations_.projects = nullptr;
  ScriptedConsole t;
  EXPECT_EQ(Run({"--registry", registry_, "--run", "projects", "--run", "users"}, t), kExitFailures);
  EXPECT_EQ(runs_, std::vector<std::string>{"Users"});
  EXPECT_NE(t.Err().find("The Projects migration is not available in this build."), std::string::npos);
  EXPECT_NE(LastLine(t.Err()).find("1 failure;"), std::string::npos) << t.Err();
}

TEST_F(ProgramTest, TheMenuOnATerminalRunsUntilTheOperatorQuits) {
  ScriptedConsole t("3\no\n1\no\nq\n", /*interactive=*/true);
  EXPECT_EQ(Run({"--registry", registry_}, t), kExitDone) << t.Err();
  EXPECT_EQ(runs_, (std::vector<std::string>{"OstrelWeb", "Users"}));
  // On a terminal the progress lines are not written: the status line shows the progress.
  EXPECT_EQ(t.Out().find("progress line"), std::string::npos);
  EXPECT_NE(t.Out().find("\r\x1b[KMigrating Users"), std::string::npos);
}

TEST_F(ProgramTest, ThePasswordIsAskedOnATerminalWhenNotGivenOtherwise) {
  ScriptedConsole t(std::string(tw::testing::kAdminPassword) + "\nq\n", /*interactive=*/true);
  EXPECT_EQ(Run({"--registry", registry_}, t, {}), kExitDone) << t.Err();
  EXPECT_NE(t.Out().find("Password for admin: "), std::string::npos);
  EXPECT_EQ(t.Out().find(tw::testing::kAdminPassword), std::string::npos);
  EXPECT_NE(t.Out().find(frmMenu::kLabel1), std::string::npos);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// The migrations this build contains, on an installation with (empty) LUM databases beside it.
class BuiltProgramTest : public ::testing::Test {
 protected:
  void TearDown() override { testing_support::ForgetProgramState(); }
  tw::testing::TestInstallation installation_;
};

TEST_F(BuiltProgramTest, TheUsersMigrationOfThisBuildRunsOnAFreshInstallation) {
  const basMain::MigrationTable built = BuiltMigrations();
  ASSERT_TRUE(built.users);
  ScriptedConsole t;
  ProgramIo io;
  io.console = &t.console;
  io.getEnv = [](const std::string& name) -> std::optional<std::string> {
    if (name == "TW_PASSWORD") return std::string(tw::testing::kAdminPassword);
    return std::nullopt;
  };
  io.migrations = built;
  const Args users{"--registry", installation_.RegistryFile().string(), "--run", "users"};
  EXPECT_EQ(RunProgram(users.argc(), users.argv(), io), kExitDone) << t.Out() << t.Err();
  EXPECT_NE(t.Out().find("The Users migration has finished: 0 failures reported."), std::string::npos) << t.Out();
}

}  // namespace
}  // namespace tw
