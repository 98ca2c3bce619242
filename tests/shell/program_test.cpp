/*
 * Checks how the program reads its command line, where it takes the password from and how whole
 * runs end, with RunProgram called inside the test's own process. The parsing and password tests
 * call ParseCommandLine and ObtainPassword directly on a scripted console. ProgramTest hands
 * RunProgram recording migrations and recording windows through ProgramIo, while the later
 * fixtures run the migrations of BuiltMigrations and look at the console, the error log, the JSON
 * report and the migrated rows. A logged-on run leaves state behind in the process, so the
 * fixtures that run the program call ForgetProgramState after the test, and a test that logs on
 * again has it called in between.
 */
#include "shell/program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/memory_sinks.h"
#include "common/temp_folder.h"
#include "components/helpers/error_reporter.h"
#include "components/server/test_installation.h"
#include "migration/users_migration.h"
#include "platform/registry/registry.h"
#include "program_runs.h"
#include "shell/components_adapter.h"
#include "shell/frm_menu.h"
#include "shell/stop_signals.h"
#include "shell/window_front_end.h"
#include "shell_test_support.h"

namespace tw {
namespace {

using test::ScriptedConsole;

// argv for a list of arguments (the program's name first).
class Args {
 public:
  // Empty braces choose this constructor too, because the class has no default one: the case {}
  // yields argc() 1, the program's name alone.
  Args(std::initializer_list<std::string> args) : texts_{"TwLUMToKelvra"} {
    texts_.insert(texts_.end(), args);
  }
  // For arguments put together at run time. It is explicit, so a vector does not turn into Args
  // unnoticed where Run is called.
  explicit Args(const std::vector<std::string>& args) : texts_{"TwLUMToKelvra"} {
    texts_.insert(texts_.end(), args.begin(), args.end());
  }
  int argc() const { return static_cast<int>(texts_.size()); }
  // Points into this object's texts (made anew on each call, so that copies stay valid).
  const char* const* argv() const {
    // The array returned belongs to this object and is filled again here, so a pointer from an
    // earlier argv() call should not be used after a new one, nor after the object is gone.
    pointers_.clear();
    for (const std::string& t : texts_) pointers_.push_back(t.c_str());
    return pointers_.data();
  }

 private:
  std::vector<std::string> texts_;
  // Mutable so that argv() can be const: the tests hold their Args in const case tables and loop
  // over them by const reference.
  mutable std::vector<const char*> pointers_;
};

// The last line of a text (without its line end).
std::string LastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // With the closing line ends gone, the last one left divides the lines: "a\nb\n\n" gives "b". A
  // text of one line has none and comes back whole, and an empty text stays empty.
  const std::size_t at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

TEST(CommandLine, OptionsAndTheirErrors) {
  struct Case {
    const char* name;
    Args args;
    int exitCode;
    // The defaults from here on are what parsing gives when the options are absent: no runs, no
    // mask, user admin. A row of the table therefore states only what differs, and rows that
    // expect an error need none of them.
    std::vector<MenuChoice> runs = {};
    std::optional<Long> mask = std::nullopt;
    std::string user = "admin";
  };
  // Several rows sit on an edge of the syntax: a run named twice is kept twice and in its place,
  // "-1" after --log-level is a value although it begins like an option, one --run takes several
  // names, and one bad name among them spoils the whole line. A registry file that does not exist
  // is refused while parsing, before any logon.
  const std::vector<Case> cases = {
      {"nothing: the menu", {}, kExitDone},
      {"runs in the order given",
       {"--run", "webviews", "--run", "users", "--run", "projects", "--run", "users"},
       kExitDone,
       {MenuChoice::WebViews, MenuChoice::Users, MenuChoice::Projects, MenuChoice::Users}},
      {"run names without regard to case", {"--run", "Users"}, kExitDone, {MenuChoice::Users}},
      {"an unknown run", {"--run", "everything"}, kExitUsage},
      {"a run without a name", {"--run"}, kExitUsage},
      {"several names after one --run",
       {"--run", "users", "projects"},
       kExitDone,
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
    // Starts at a value the parser is not expected to give, so the comparison with kExitDone also
    // shows that a successful parse sets the exit code.
    int exitCode = -1;
    std::optional<CommandLine> parsed = ParseCommandLine(c.args.argc(), c.args.argv(), t.console, exitCode);
    EXPECT_EQ(exitCode, c.exitCode) << c.name << "\n" << t.Err();
    EXPECT_EQ(parsed.has_value(), c.exitCode == kExitDone) << c.name;
    if (c.exitCode != kExitDone) {
      EXPECT_NE(t.Err(), "") << c.name;  // a usage error says what was wrong
      continue;
    }
    // A missing result was already reported by the has_value check above. Skipping the row here
    // avoids reading an empty optional and lets the remaining rows run.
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
    // No result together with kExitDone: a caller has to stop because the result is missing, and
    // cannot tell from the exit code that there is nothing to run.
    EXPECT_FALSE(ParseCommandLine(args.argc(), args.argv(), t.console, exitCode));
    EXPECT_EQ(exitCode, kExitDone);
    for (const char* option :
         {"--registry", "--user", "--password-file", "--run", "--log-level", "--version"}) {
      EXPECT_NE(t.Out().find(option), std::string::npos) << option;
    }
  }
  {
    ScriptedConsole t;
    int exitCode = -1;
    Args args{"--version"};
    EXPECT_FALSE(ParseCommandLine(args.argc(), args.argv(), t.console, exitCode));
    EXPECT_EQ(exitCode, kExitDone);
    // rfind with position 0 looks at the beginning of the text only, so this demands that the
    // output starts with the program's name and a space.
    EXPECT_EQ(t.Out().rfind("TwLUMToKelvra ", 0), 0u) << t.Out();
  }
}

TEST(CommandLine, APasswordIsNeverTakenNorRepeated) {
  // The shorter spellings have to lead to the same advice as --password, and the last one comes
  // after "--run users", where further words would be taken as run names. The value is looked for
  // in both streams, since either may end up in a terminal's history or a log.
  for (const Args& args : {Args{"--password", "S3cret-x"}, Args{"--password=S3cret-x"},
                           Args{"--passwd", "S3cret-x"}, Args{"--run", "users", "--pass", "S3cret-x"}}) {
    ScriptedConsole t;
    int exitCode = -1;
    EXPECT_FALSE(ParseCommandLine(args.argc(), args.argv(), t.console, exitCode));
    EXPECT_EQ(exitCode, kExitUsage);
    EXPECT_NE(t.Err().find("--password-file"), std::string::npos);
    EXPECT_EQ(t.Err().find("S3cret-x"), std::string::npos);
    EXPECT_EQ(t.Out().find("S3cret-x"), std::string::npos);
  }
}

TEST(CommandLine, UnknownArgumentsAreRefusedWithoutRepeatingTheirValues) {
  struct Case {
    Args args;
    std::string named;  // what the message names ("" = nothing of the arguments)
  };
  // An option is named up to its "=", so "--pw=S3cret-x" may be reported as "--pw" but not with
  // its value. A stray word that belongs to no option could itself be a password typed in the
  // wrong place, so those rows expect nothing of it to be named.
  const std::vector<Case> cases = {
      {Args{"--pw=S3cret-x"}, "--pw"},
      {Args{"--bogus=S3cret-x"}, "--bogus"},
      {Args{"--run", "users", "--token", "S3cret-x"}, "--token"},
      {Args{"-x", "S3cret-x"}, "-x"},
      {Args{"S3cret-x"}, ""},
      {Args{"--user", "ann", "S3cret-x"}, ""},
  };
  for (const Case& c : cases) {
    ScriptedConsole t;
    int exitCode = -1;
    EXPECT_FALSE(ParseCommandLine(c.args.argc(), c.args.argv(), t.console, exitCode));
    EXPECT_EQ(exitCode, kExitUsage);
    EXPECT_EQ(t.Err().find("S3cret-x"), std::string::npos) << t.Err();
    EXPECT_EQ(t.Out().find("S3cret-x"), std::string::npos) << t.Out();
    if (!c.named.empty()) {
      // The space after the name is part of the check: it fails if the message goes on with
      // "=S3cret-x" instead of ending the name there.
      EXPECT_NE(t.Err().find("Unknown option " + c.named + " "), std::string::npos) << t.Err();
    }
  }
  // A run name given without --run is said to be one.
  ScriptedConsole t;
  int exitCode = -1;
  Args users{"users"};
  EXPECT_FALSE(ParseCommandLine(users.argc(), users.argv(), t.console, exitCode));
  // Unlike the stray words in the table, this one is repeated in the message: it equals a known
  // run name, so it gives nothing away and the hint can be exact.
  EXPECT_NE(t.Err().find("give --run users"), std::string::npos) << t.Err();
}

class PasswordTest : public ::testing::Test {
 protected:
  std::function<std::optional<std::string>(const std::string&)> Env(std::map<std::string, std::string> vars) {
    return test::EnvironmentOf(std::move(vars));
  }
  // Writes into the test installation's root and gives the path as text, the form
  // CommandLine::passwordFile takes. Binary mode leaves the "\r\n" of the password file as the
  // test wrote it.
  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::filesystem::path path = folder_.Root() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  tw::test::TestInstallation folder_{tw::test::TestInstallation::Options{false, false}};
};

TEST_F(PasswordTest, TheFileComesFirstThenTheEnvironmentThenTheTerminal) {
  CommandLine withFile;
  // Only the first line is the password, and its carriage return does not belong to it: "from
  // file\r\nsecond line\n" has to give "from file".
  withFile.passwordFile = WriteFile("pw", "from file\r\nsecond line\n");
  CommandLine emptyFile;
  emptyFile.passwordFile = WriteFile("empty", "");
  const CommandLine none;
  struct Case {
    const char* name;
    // A reference, so the CommandLine objects above must live as long as the table. Copying a Case
    // into the vector keeps it pointing at the same object.
    const CommandLine& commandLine;
    std::map<std::string, std::string> env;
    bool interactive;
    std::string expected;
    bool prompted;
  };
  // The console is interactive in every row but the last, so a source wrongly passed over would
  // show up as a prompt. The two rows with empty text tell "given but empty" from "not given": the
  // first ends the search with the empty password, the second goes on to the terminal.
  const std::vector<Case> cases = {
      {"file before the environment", withFile, {{"TW_PASSWORD", "from env"}}, true, "from file", false},
      {"an empty file is the empty password", emptyFile, {}, true, "", false},
      {"the environment", none, {{"TW_PASSWORD", "from env"}}, true, "from env", false},
      {"set to the empty text still counts", none, {{"TW_PASSWORD", ""}}, true, "", false},
      {"asked on a terminal", none, {}, true, "typed", true},
      {"empty without a terminal", none, {}, false, "", false},
  };
  for (const Case& c : cases) {
    // The same line waits on the console in every case. Whether it is still unread afterwards
    // shows if the terminal was asked, independently of the prompt.
    ScriptedConsole t("typed\n", c.interactive);
    std::optional<std::string> password = ObtainPassword(c.commandLine, t.console, Env(c.env));
    ASSERT_TRUE(password.has_value()) << c.name;
    EXPECT_EQ(*password, c.expected) << c.name;
    EXPECT_EQ(t.Out().find("Password for admin: ") != std::string::npos, c.prompted) << c.name;
    // What is typed at the prompt must not be echoed into the program's output.
    EXPECT_EQ(t.Out().find("typed"), std::string::npos) << c.name;
    EXPECT_EQ(t.Unread(), c.prompted ? "" : "typed\n") << c.name;
  }
}

TEST_F(PasswordTest, TheDialogAsksInPlaceOfTheTerminalAndMayBeCancelled) {
  CommandLine withFile;
  withFile.passwordFile = WriteFile("pw", "from file\n");
  CommandLine ann;
  ann.userName = "ann";
  struct Case {
    const char* name;
    const CommandLine& commandLine;
    std::map<std::string, std::string> env;
    std::optional<std::string> typed;  // what the dialog gives (nullopt: cancelled)
    std::optional<std::string> expected;
    std::string asked;  // the user the dialog was asked for ("": not asked)
  };
  const std::vector<Case> cases = {
      {"the file first", withFile, {}, "typed", "from file", ""},
      {"then the environment", ann, {{"TW_PASSWORD", "from env"}}, "typed", "from env", ""},
      {"then the dialog", ann, {}, "typed", "typed", "ann"},
      {"cancelled", ann, {}, std::nullopt, std::nullopt, "ann"},
  };
  for (const Case& c : cases) {
    ScriptedConsole t("from the terminal\n", /*interactive=*/true);
    std::string asked;
    // Records the user it was asked for, so "asked" stays empty when the file or the environment
    // already gave the password. An empty optional returned from here stands for a cancelled
    // dialog.
    const PasswordDialog dialog = [&](const std::string& user) {
      asked = user;
      return c.typed;
    };
    bool cancelled = false;
    EXPECT_EQ(ObtainPassword(c.commandLine, t.console, Env(c.env), dialog, &cancelled), c.expected) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
    // In this table the cancelled dialog is the one case without a password. The flag is needed
    // because a password file that cannot be read gives no password either, and a caller must be
    // able to tell the two apart.
    EXPECT_EQ(cancelled, !c.expected.has_value()) << c.name;
    EXPECT_EQ(t.Unread(), "from the terminal\n") << c.name;  // the terminal is not asked
  }
}

TEST_F(PasswordTest, AFileThatCannotBeReadIsAUsageError) {
  CommandLine commandLine;
  // Reading a folder as a file fails whatever rights the test runs with, whereas a file without
  // read permission would still open for root.
  commandLine.passwordFile = folder_.Root().string();  // a folder
  ScriptedConsole t;
  EXPECT_FALSE(ObtainPassword(commandLine, t.console, Env({})).has_value());
  EXPECT_NE(t.Err().find("cannot be read"), std::string::npos);
}

// The whole program against a test installation, with migrations that record their runs.
class ProgramTest : public ::testing::Test {
 protected:
  void TearDown() override { test::ForgetProgramState(); }

  // The variables given replace the default map rather than add to it, so a test with its own must
  // name TW_PASSWORD again or the program finds none. migrations_ and windows_ are copied into
  // ProgramIo here, so a test has to change them before the call.
  int Run(const Args& args, ScriptedConsole& t,
          std::map<std::string, std::string> vars = {{"TW_PASSWORD", tw::test::kAdminPassword}}) {
    ProgramIo io;
    io.console = &t.console;
    io.getEnv = test::EnvironmentOf(vars);
    io.migrations = migrations_;
    io.windows = windows_;
    return RunProgram(args.argc(), args.argv(), io);
  }

  // Makes a migration that touches no database: it notes its name in runs_, then sends one status
  // message and one progress line. Those go through two separate channels, which lets tests see
  // how each is shown with and without a terminal.
  basMain::MigrationProc Counting(const std::string& name) {
    return [this, name](DbTableTool&, frmStatus& status) {
      runs_.push_back(name);
      status.SetStatusMsg("Migrating " + name);
      ReportInfo(name + " progress line", 1);
    };
  }

  tw::test::TestInstallation installation_{tw::test::TestInstallation::Options{false, true}};
  // Takes its value from installation_, so it has to stay declared after it: members are
  // initialised in the order of their declaration.
  std::string registry_ = installation_.RegistryFile().string();
  // The three procedures capture only the fixture's address and their name, so it does no harm
  // that runs_ is declared after them; they first touch it when a test runs the program.
  basMain::MigrationTable migrations_{Counting("Users"), Counting("Projects"), Counting("OstrelWeb")};
  std::vector<std::string> runs_;
  // Null unless a test sets it, and the program then works with the terminal alone.
  std::shared_ptr<WindowFrontEnd> windows_;
};

// Windows that record what the program asks of them. The menu runs Users once (as a press of OK in
// the terminal's menu would) when runUsers is set.
class RecordingWindows : public WindowFrontEnd {
 public:
  // whyNot serves as both answer and reason: empty means windows can be shown, any other text is
  // passed on as the explanation the program prints.
  bool Available(std::string& why) override {
    calls.push_back("available?");
    why = whyNot;
    return whyNot.empty();
  }
  void Start() override { calls.push_back("start"); }
  std::optional<std::string> AskPassword(const std::string& userName) override {
    calls.push_back("password for " + userName);
    return typed;
  }
  std::shared_ptr<OperatorNotice> Notices() override { return notices; }
  // Returns at once, as if the operator had closed the window. With runUsers it first sends the
  // choice through a real frmMenu on the program's environment, so the migration runs along the
  // same path as from the terminal's menu.
  void ShowMenu(basMain::Environment& environment) override {
    calls.push_back("menu");
    if (runUsers) {
      frmMenu menu(environment);
      menu.RunChoices({MenuChoice::Users});
    }
  }

  // The calls in the order they came. Tests compare the whole list, so an extra call or a changed
  // order fails just as a missing one does.
  std::vector<std::string> calls;
  std::string whyNot;  // empty: windows can be shown
  std::optional<std::string> typed = std::string(tw::test::kAdminPassword);
  bool runUsers = false;
  std::shared_ptr<test::MemoryNotice> notices = std::make_shared<test::MemoryNotice>();
};

TEST_F(ProgramTest, WithoutATerminalAMenuIsImpossibleSoRunIsNeeded) {
  // The input would be enough to work a menu, so the refusal comes from the console not being a
  // terminal and not from a lack of input.
  ScriptedConsole t("o\nq\n", /*interactive=*/false);
  EXPECT_EQ(Run({"--registry", registry_}, t), kExitUsage);
  EXPECT_NE(t.Err().find("--run"), std::string::npos);
  EXPECT_TRUE(runs_.empty());
}

TEST_F(ProgramTest, RunsGivenOnTheCommandLineFollowTheirOrder) {
  ScriptedConsole t;
  EXPECT_EQ(Run({"--registry", registry_, "--run", "webviews", "--run", "users"}, t), kExitDone) << t.Err();
  // The order is that of the command line, with the web views before the users; the program does
  // not rearrange the runs.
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
  // This migration returns normally after reporting the same error from two places. The exit code
  // and the "2 failures" of the last line therefore come from counting the reports, not from how
  // the migration ended.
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
  const std::string content = test::ReadFile(log);
  EXPECT_NE(content.find(".RecoverUserTables_LUM, @Line#20"), std::string::npos);
  // Each failure was shown as it happened.
  EXPECT_NE(t.Err().find("Warning: .MigrateUsersDB, @Line#40: Invalid object name 'tblUser'"),
            std::string::npos);
}

TEST_F(ProgramTest, AMigrationNotInThisBuildSaysSoAndGivesExitCode3) {
  // An empty procedure is how the table says that this build lacks a migration. It counts as one
  // failure and does not keep the runs after it from starting, so Users still runs.
  migrations_.projects = nullptr;
  ScriptedConsole t;
  EXPECT_EQ(Run({"--registry", registry_, "--run", "projects", "--run", "users"}, t), kExitFailures);
  EXPECT_EQ(runs_, std::vector<std::string>{"Users"});
  EXPECT_NE(t.Err().find("The Projects migration is not available in this build."), std::string::npos);
  EXPECT_NE(LastLine(t.Err()).find("1 failure;"), std::string::npos) << t.Err();
}

TEST_F(ProgramTest, TheMenuOnATerminalRunsUntilTheOperatorQuits) {
  // The script picks the third entry and starts it, then picks the first and starts it, then
  // quits. The second "o" runs Users alone, so the earlier choice does not carry over to it.
  ScriptedConsole t("3\no\n1\no\nq\n", /*interactive=*/true);
  EXPECT_EQ(Run({"--registry", registry_}, t), kExitDone) << t.Err();
  EXPECT_EQ(runs_, (std::vector<std::string>{"OstrelWeb", "Users"}));
  // On a terminal the progress lines are not written: the status line shows the progress.
  EXPECT_EQ(t.Out().find("progress line"), std::string::npos);
  // A carriage return and the sequence that erases to the end of the line come before the text:
  // the status line is written over in place instead of adding lines.
  EXPECT_NE(t.Out().find("\r\x1b[KMigrating Users"), std::string::npos);
}

TEST_F(ProgramTest, AMissingRegistryFileIsNamedWithTheWaysToGiveAnother) {
  ScriptedConsole t;
  EXPECT_EQ(
      Run({"--run", "users"}, t,
          {{"TW_PASSWORD", tw::test::kAdminPassword}, {"TW_REGISTRY_FILE", "/nonexistent/lum/registry.reg"}}),
      kExitUsage);
  EXPECT_TRUE(runs_.empty());
  const std::string err = t.Err();
  for (const char* part : {"/nonexistent/lum/registry.reg", "TW_REGISTRY_FILE", "--registry FILE"}) {
    EXPECT_NE(err.find(part), std::string::npos) << part << "\n" << err;
  }
  // Where the machine has a registry file at the default place, the program would go on to use it,
  // so this half is left out there.
  if (!std::filesystem::exists(registry::kDefaultRegistryFile)) {
    ScriptedConsole u;
    EXPECT_EQ(Run({"--run", "users"}, u), kExitUsage);
    EXPECT_NE(u.Err().find(std::string(registry::kDefaultRegistryFile) + " (the default)"), std::string::npos)
        << u.Err();
  }
}

TEST_F(ProgramTest, AnErrorLogThatCannotBeWrittenIsSaidAtTheStartAndNeverPointedAt) {
  const std::filesystem::path log = installation_.ServerPath() / "Logs" / "OstrelServer.log";
  // The file has to go first, because create_directories fails where a plain file already has that
  // name.
  std::filesystem::remove(log);
  std::filesystem::create_directories(log);  // a folder where the file should be: it cannot be opened
  migrations_.users = [](DbTableTool&, frmStatus&) {
    const ErrorInfo e{91, "", "Object variable not set", "", 0};
    ErrorReporter::Instance().ReportError(".MigrateUsersDB", &e, kEventWarning, 1);
  };
  ScriptedConsole t;
  // An unwritable log does not stop the run: the migration still starts and its one report decides
  // the exit code.
  EXPECT_EQ(Run({"--registry", registry_, "--run", "users"}, t), kExitFailures);
  const std::string err = t.Err();
  // The first line says why, in the system's words.
  EXPECT_EQ(err.rfind("The server's error log " + std::filesystem::absolute(log).string() +
                          " cannot be written: " + std::generic_category().message(EISDIR) +
                          "; the reports of this run are shown here only.\n",
                      0),
            0u)
      << err;
  EXPECT_NE(LastLine(err).find("could not be written, so the failures are only in the lines above"),
            std::string::npos)
      << err;
  EXPECT_EQ(LastLine(err).find("the error log is"), std::string::npos) << err;
}

TEST_F(ProgramTest, TheMenuIsAWindowWhenADisplayIsThereAndNoRunIsGiven) {
  const std::map<std::string, std::string> x11{{"DISPLAY", ":0"}, {"TW_PASSWORD", tw::test::kAdminPassword}};
  const std::map<std::string, std::string> wayland{{"WAYLAND_DISPLAY", "wayland-0"},
                                                   {"TW_PASSWORD", tw::test::kAdminPassword}};
  // A DISPLAY that is set but empty counts as no display.
  const std::map<std::string, std::string> none{{"DISPLAY", ""}, {"TW_PASSWORD", tw::test::kAdminPassword}};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> vars;
    std::string whyNot;
    std::vector<std::string> calls;
    bool terminalMenu;
  };
  // An empty list of calls means that the windows were not even asked whether they can be shown,
  // as with --no-window and --run. The last row shows the fallback: asked, refused with a reason,
  // then the terminal's menu. With --run neither kind of menu appears.
  const std::vector<Case> cases = {
      {"an X display", {}, x11, "", {"available?", "start", "menu"}, false},
      {"a Wayland display", {}, wayland, "", {"available?", "start", "menu"}, false},
      {"no display named", {}, none, "", {}, true},
      {"--no-window", {"--no-window"}, x11, "", {}, true},
      {"--run", {"--run", "users"}, x11, "", {}, false},
      {"a display that cannot be used", {}, x11, "could not connect to display :0", {"available?"}, true},
  };
  for (const Case& c : cases) {
    // Every case logs on anew in the same process, so what the case before left behind must be
    // gone first.
    test::ForgetProgramState();
    auto windows = std::make_shared<RecordingWindows>();
    windows->whyNot = c.whyNot;
    windows_ = windows;
    // Ends the terminal's menu at once in the cases that show it; without it those cases would
    // have no answer for the menu.
    ScriptedConsole t("q\n", /*interactive=*/true);
    std::vector<std::string> args = {"--registry", registry_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(Args(args), t, c.vars), kExitDone) << c.name << "\n" << t.Err();
    EXPECT_EQ(windows->calls, c.calls) << c.name;
    EXPECT_EQ(t.Out().find(frmMenu::kLabel1) != std::string::npos, c.terminalMenu) << c.name;
    if (!c.whyNot.empty()) {
      EXPECT_NE(t.Err().find(
                    "No window can be shown (could not connect to display :0); the menu is the terminal's."),
                std::string::npos)
          << t.Err();
    }
  }
}

TEST_F(ProgramTest, WithWindowsThePasswordIsAskedInTheDialogAndTheNoticesAreMessageBoxesKeptInTheLog) {
  // No TW_PASSWORD here: with one the program would not open the dialog.
  const std::map<std::string, std::string> display{{"DISPLAY", ":0"}};
  auto windows = std::make_shared<RecordingWindows>();
  windows->runUsers = true;
  windows_ = windows;
  migrations_.users = [](DbTableTool&, frmStatus&) {
    ShowMessage("Unable to open the Users_mdb_lum database");
  };
  ScriptedConsole t("not read\n", /*interactive=*/true);
  EXPECT_EQ(Run({"--registry", registry_}, t, display), kExitDone) << t.Err();
  // The windows are started before the password is asked, because the dialog is itself a window.
  EXPECT_EQ(windows->calls, (std::vector<std::string>{"available?", "start", "password for admin", "menu"}));
  EXPECT_EQ(windows->notices->Messages(),
            std::vector<std::string>{"Unable to open the Users_mdb_lum database"});
  EXPECT_EQ(t.Unread(), "not read\n");
  const std::string log = test::ReadFile(installation_.ServerPath() / "Logs" / "OstrelServer.log");
  EXPECT_NE(log.find("Unable to open the Users_mdb_lum database"), std::string::npos);

  // A refused logon is said in a message box; a cancelled dialog ends the program unlogged.
  struct Case {
    std::optional<std::string> typed;
    std::vector<std::string> notices;
    std::string err;
  };
  // Both end with kExitLogon and without a menu but differ in where they speak: a wrong password
  // gives a message box and nothing on the error stream, while a cancelled dialog gives one line
  // there and no further box.
  for (const Case& c : {Case{"Wr0ng-pass", {kLogonRefusedMessage}, ""},
                        Case{std::nullopt, {}, "The password dialog was cancelled: not logged on.\n"}}) {
    test::ForgetProgramState();
    windows = std::make_shared<RecordingWindows>();
    windows->typed = c.typed;
    windows_ = windows;
    ScriptedConsole u;
    EXPECT_EQ(Run({"--registry", registry_}, u, display), kExitLogon);
    EXPECT_EQ(windows->notices->Messages(), c.notices);
    EXPECT_EQ(u.Err(), c.err);
    EXPECT_EQ(std::count(windows->calls.begin(), windows->calls.end(), "menu"), 0);
    EXPECT_EQ(u.Out().find("Wr0ng-pass"), std::string::npos);
  }
}

TEST_F(ProgramTest, ThePasswordIsAskedOnATerminalWhenNotGivenOtherwise) {
  // One input serves two readers in turn: the first line answers the password prompt, and the "q"
  // is left for the menu.
  ScriptedConsole t(std::string(tw::test::kAdminPassword) + "\nq\n", /*interactive=*/true);
  EXPECT_EQ(Run({"--registry", registry_}, t, {}), kExitDone) << t.Err();
  EXPECT_NE(t.Out().find("Password for admin: "), std::string::npos);
  EXPECT_EQ(t.Out().find(tw::test::kAdminPassword), std::string::npos);
  EXPECT_NE(t.Out().find(frmMenu::kLabel1), std::string::npos);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// The migrations this build contains, on an installation with (empty) LUM databases beside it.
class BuiltProgramTest : public ::testing::Test {
 protected:
  void TearDown() override { test::ForgetProgramState(); }
  tw::test::TestInstallation installation_;
};

// The server's error log as lines, and the lines of one run: from its start line to its end line.
std::vector<std::string> LogLines(const std::filesystem::path& serverFolder) {
  // If the log does not exist the stream yields nothing and the result is empty, which is why
  // tests check for emptiness before they use front() or back().
  std::ifstream in(serverFolder / "Logs" / "OstrelServer.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
// Both framing lines are included. A run whose start line is not found gives an empty list; one
// without an end line gives everything up to the end of the log. The tab before "Run" ties the
// match to the start of a field, so a message that merely mentions the run does not open or close
// it.
std::vector<std::string> RunLines(const std::vector<std::string>& log, const std::string& runId) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : log) {
    if (line.find("\tRun " + runId + " started: ") != std::string::npos) in = true;
    if (in) out.push_back(line);
    if (line.find("\tRun " + runId + " ended: ") != std::string::npos) break;
  }
  return out;
}
std::string RunIdOf(const std::string& out) {
  const std::size_t at = out.find("migration (run ");
  if (at == std::string::npos) return {};
  // 15 is the length of "migration (run ". In "Users migration (run AB)" the match is at 6, the
  // identifier begins at 21 and the bracket is at 23, so the length is 23 - 6 - 15 = 2.
  return out.substr(at + 15, out.find(')', at) - at - 15);
}
// The text with every run of spaces made one space (the summary's columns are aligned with spaces).
std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A space is dropped only after another space, so a line's indentation shrinks to one space
    // but does not vanish: "\n   a   5" becomes "\n a 5". Tabs and line ends are kept, and the
    // expected texts rely on both.
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  }
  return out;
}
// Only the log line is squeezed, not the text sought, so that must be written with single spaces.
bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return Squeezed(l).find(part) != std::string::npos; });
}

class BuiltProgramRuns : public ::testing::Test {
 protected:
  // The flag decides whether the installation gets its LUM databases; a derived fixture passes
  // false to test a run that cannot open them.
  explicit BuiltProgramRuns(bool lum = true)
      : installation_(tw::test::TestInstallation::Options{lum, true}) {}
  void TearDown() override { test::ForgetProgramState(); }
  // Clears the program's state before the run as well as after the test, so one test can run the
  // program twice on the same installation, as an administrator would in two separate starts.
  int Run(ScriptedConsole& t, basMain::MigrationTable migrations = BuiltMigrations()) {
    test::ForgetProgramState();
    const int code =
        test::RunProgramOn(installation_.RegistryFile(), {"--run", "users"},
                           test::AdministratorIo(t.console, test::kAdminPassword, std::move(migrations)));
    // The session can outlive RunProgram, so it is closed before the test opens the databases
    // itself or runs again. It is null when there was no logon.
    if (basMain::gSession) basMain::gSession->Close();
    return code;
  }
  // Adds users with IDs from 18 on, each with one membership in group 1: a count of 5 gives lum18
  // to lum22 and five memberships. The IDs and the group row are fixed, so it is meant to be
  // called once per installation.
  void AddLumUsers(int count) {
    auto lum = installation_.Connect("Users_mdb_lum");
    for (int id = 18; id < 18 + count; ++id) {
      lum->Execute("INSERT INTO [tblUser] ([nID],[tLoginName]) VALUES (" + std::to_string(id) + ",'lum" +
                       std::to_string(id) + "')",
                   nullptr, ado::adCmdText | ado::adExecuteNoRecords);
      lum->Execute(
          "INSERT INTO [tblGroupMembership] ([nUserID],[nGroupID]) VALUES (" + std::to_string(id) + ",1)",
          nullptr, ado::adCmdText | ado::adExecuteNoRecords);
    }
    lum->Execute("INSERT INTO [tblGroup] ([nID],[tName]) VALUES (1,'Everyone')", nullptr,
                 ado::adCmdText | ado::adExecuteNoRecords);
  }
  Long MigratedUsers() {
    auto users = installation_.Connect("Users_mdb");
    // Migrated users have IDs from 10000 up, so the condition leaves out the accounts the
    // installation had before. That is why the count can be 0 after an interrupted run although
    // the administrator exists.
    return users->Execute("SELECT COUNT(*) FROM [tblUser] WHERE [nID] >= 10000")
        ->GetFields()[0L]
        .Value()
        .ToLong();
  }
  tw::test::TestInstallation installation_;
};

TEST_F(BuiltProgramRuns, ARunEndsWithItsSummaryOnTheConsoleAndInTheLogAndAJsonReport) {
  AddLumUsers(5);
  ScriptedConsole t;
  ASSERT_EQ(Run(t), kExitDone) << t.Out() << t.Err();
  const std::string out = t.Out();
  EXPECT_NE(out.find("The Users migration has finished: 0 failures reported.\nUsers migration (run "),
            std::string::npos)
      << out;
  // The numbers follow the heading: 5 read, 5 copied, none already present, refused or dropped.
  // The line ends on both sides make the check cover the whole row, so a further column or digit
  // would fail it.
  for (const char* part :
       {"\n Table Read Copied Already present Refused Values dropped\n", "\n Users_mdb.tblUser 5 5 0 0 0\n",
        "\n Users_mdb.tblGroupMembership 5 5 0 0 0\n"}) {
    EXPECT_NE(Squeezed(out).find(part), std::string::npos) << part << "\n" << out;
  }
  // The run's lines in the log are framed by its start and end line, which carry its identifier.
  const std::string id = RunIdOf(out);
  ASSERT_FALSE(id.empty()) << out;
  const std::vector<std::string> lines = RunLines(LogLines(installation_.ServerPath()), id);
  // The start line, the end line and at least one line between them; it also makes front() and
  // back() below valid.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines.front().find("Run " + id + " started: Users migration"), std::string::npos);
  EXPECT_NE(lines.back().find("Run " + id + " ended: finished; 0 failures reported; the report is "),
            std::string::npos)
      << lines.back();
  EXPECT_TRUE(HasLine(lines, "\tMigrating Users_mdb\t"));
  EXPECT_TRUE(HasLine(lines, " Users_mdb.tblUser 5 5 0 0 0\t"));
  // The JSON report beside the log, named with the run's start time.
  const std::vector<std::filesystem::path> reports = test::ReportFiles(installation_.ServerPath() / "Logs");
  ASSERT_EQ(reports.size(), 1u);
  // The file name takes characters 0 to 7 and 9 to 14 of the identifier and puts an underscore
  // where character 8 stands, so a change to the identifier's form shows up here.
  EXPECT_EQ(
      reports[0].filename().string().rfind("TwLUMToKelvra_" + id.substr(0, 8) + "_" + id.substr(9, 6), 0), 0u)
      << reports[0];
  // No permission bit for the group or others may be set: the report is for its owner alone.
  EXPECT_EQ(std::filesystem::status(reports[0]).permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  std::ifstream in(reports[0]);
  const nlohmann::json report = nlohmann::json::parse(in);
  EXPECT_EQ(report["run"], id);
  EXPECT_EQ(report["outcome"], "finished");
  ASSERT_EQ(report["tables"].size(), 5u);
  EXPECT_EQ(report["tables"][0]["table"], "tblUser");
  EXPECT_EQ(report["tables"][0]["copied"], 5);
  EXPECT_EQ(report["errorLog"],
            std::filesystem::absolute(installation_.ServerPath() / "Logs" / "OstrelServer.log").string());
}

TEST_F(BuiltProgramRuns, ASecondRunSaysWhatWasThereInAFewLines) {
  AddLumUsers(40);
  ScriptedConsole first;
  ASSERT_EQ(Run(first), kExitDone) << first.Err();
  ScriptedConsole second;
  // Run on the same databases without any cleaning up: each of the 40 users is read and recognised
  // as already present, so nothing is copied and nothing counts as a failure.
  EXPECT_EQ(Run(second), kExitDone) << second.Err();
  EXPECT_EQ(second.Err(), "");
  EXPECT_NE(Squeezed(second.Out()).find("\n Users_mdb.tblUser 40 0 40 0 0\n"), std::string::npos)
      << second.Out();
  std::size_t lines = 0;
  for (char c : second.Out()) lines += c == '\n';
  // With 40 users already there, fewer than 40 lines shows that the run does not write a line for
  // each of them.
  EXPECT_LT(lines, 40u) << second.Out();
  EXPECT_EQ(MigratedUsers(), 40);
}

TEST_F(BuiltProgramRuns, AnInterruptedRunSaysSoAndExits130AndTheNextRunCompletesIt) {
  AddLumUsers(5);
  basMain::MigrationTable interrupted = BuiltMigrations();
  interrupted.users = [](DbTableTool& tool, frmStatus& status) {
    // raise returns after the signal's handler has run, so the stop request is in place before the
    // real migration starts. It relies on the program having installed its handler by then; the
    // default action would end the test process.
    std::raise(SIGINT);  // Ctrl-C as the run begins: the steps stop at their first boundary
    basLUMToKelvra::MigrateUsersDB(tool, status);
  };
  ScriptedConsole t;
  EXPECT_EQ(Run(t, interrupted), kExitInterrupted) << t.Out() << t.Err();
  EXPECT_NE(t.Out().find("The Users migration was interrupted"), std::string::npos) << t.Out();
  EXPECT_NE(t.Out().find("Users migration (run " + RunIdOf(t.Out()) + "): interrupted in "),
            std::string::npos)
      << t.Out();
  EXPECT_NE(LastLine(t.Err()).find("interrupted"), std::string::npos) << t.Err();
  const std::vector<std::string> lines = RunLines(LogLines(installation_.ServerPath()), RunIdOf(t.Out()));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("ended: interrupted"), std::string::npos) << lines.back();
  // The stop came before the first step, so no user was copied, and the next run has all five
  // still to do.
  EXPECT_EQ(MigratedUsers(), 0);

  ScriptedConsole again;
  // The earlier stop request must not carry over: this run goes to its end and copies all five
  // users.
  EXPECT_EQ(Run(again), kExitDone) << again.Err();
  EXPECT_EQ(MigratedUsers(), 5);
}

// A closed terminal (SIGHUP) ends a run as Ctrl-C does: its summary, its report, exit 130.
TEST_F(BuiltProgramRuns, AClosedTerminalEndsARunAsAStopRequestDoes) {
  AddLumUsers(5);
  basMain::MigrationTable hungUp = BuiltMigrations();
  hungUp.users = [](DbTableTool& tool, frmStatus& status) {
    // The default action of this signal ends the process too, so reaching the checks below already
    // shows that the program handles it.
    std::raise(SIGHUP);
    basLUMToKelvra::MigrateUsersDB(tool, status);
  };
  ScriptedConsole t;
  EXPECT_EQ(Run(t, hungUp), kExitInterrupted) << t.Out() << t.Err();
  EXPECT_NE(t.Out().find("The Users migration was interrupted"), std::string::npos) << t.Out();
  const std::vector<std::string> lines = RunLines(LogLines(installation_.ServerPath()), RunIdOf(t.Out()));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("ended: interrupted"), std::string::npos) << lines.back();
}

class BuiltProgramWithoutLum : public BuiltProgramRuns {
 protected:
  BuiltProgramWithoutLum() : BuiltProgramRuns(false) {}
};

TEST_F(BuiltProgramWithoutLum, AMigrationThatCannotStartExits3AndItsMessageIsInTheLog) {
  ScriptedConsole t;
  EXPECT_EQ(Run(t), kExitFailures) << t.Out() << t.Err();
  const std::string message = "Unable to open the Users_mdb_lum database on (local)";
  EXPECT_NE(t.Out().find("The Users migration could not start: " + message), std::string::npos) << t.Out();
  // The last line speaks of a migration that did not do its work instead of a number of failures,
  // so the administrator does not take this for a run with some rows refused.
  EXPECT_NE(LastLine(t.Err()).find("did not do its work (a migration could not start); the error log is "),
            std::string::npos)
      << t.Err();
  const std::vector<std::string> lines = RunLines(LogLines(installation_.ServerPath()), RunIdOf(t.Out()));
  // The tabs separate the fields of a log line: kind, number, then the message, which has to stand
  // there as the console showed it.
  EXPECT_TRUE(HasLine(lines, "\twarning\t1\t" + message));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("ended: could not start"), std::string::npos) << lines.back();
}

TEST_F(BuiltProgramTest, TheUsersMigrationOfThisBuildRunsOnAFreshInstallation) {
  const basMain::MigrationTable built = BuiltMigrations();
  // Without this procedure the run would end as "not available in this build", so the test stops
  // here with the plainer cause.
  ASSERT_TRUE(built.users);
  ScriptedConsole t;
  ProgramIo io;
  io.console = &t.console;
  // Any name but TW_PASSWORD counts as unset, so a display or registry file named in the tester's
  // own environment cannot change the run.
  io.getEnv = [](const std::string& name) -> std::optional<std::string> {
    if (name == "TW_PASSWORD") return std::string(tw::test::kAdminPassword);
    return std::nullopt;
  };
  io.migrations = built;
  const Args users{"--registry", installation_.RegistryFile().string(), "--run", "users"};
  EXPECT_EQ(RunProgram(users.argc(), users.argv(), io), kExitDone) << t.Out() << t.Err();
  EXPECT_NE(t.Out().find("The Users migration has finished: 0 failures reported."), std::string::npos)
      << t.Out();
}

}  // namespace
}  // namespace tw
