#include <gtest/gtest.h>

#include "common/memory_sinks.h"
#include "components/helpers/error_reporter.h"
#include "shell/frm_menu.h"
#include "shell_test_support.h"

namespace tw {
namespace {

using test::RecordingStatusWindow;
using test::ScriptedConsole;
using test::WindowLog;

// A menu over a scripted console whose migrations record what they were given: whether the table
// tool was fresh (AddAsNew still at its initial false), and the status window's caption on entry.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorReporter::Instance().ResetFailureCount();
    Use("");
  }
  // Failures reported by one test would otherwise still be counted when the next one starts.
  void TearDown() override { ErrorReporter::Instance().ResetFailureCount(); }

  // Builds the console and the whole environment anew, so earlier changes to env_ are lost. Call
  // it first and override single members afterwards.
  void Use(std::string input, bool interactive = false) {
    terminal_ = std::make_unique<ScriptedConsole>(std::move(input), interactive);
    env_ = basMain::Environment{};
    // A raw pointer into terminal_: the assignment above destroyed the previous console, so the
    // pointer has to be set again here.
    env_.console = &terminal_->console;
    env_.createStatusWindow = [this](Console& console) {
      return std::make_unique<RecordingStatusWindow>(console, windows_);
    };
    env_.migrations.users = Recorder("Users");
    env_.migrations.projects = Recorder("Projects");
    env_.migrations.webViews = Recorder("OstrelWeb");
  }

  // The returned procedure notes the state it finds before it changes anything, for example "Users
  // fresh-tool empty-status shown".
  basMain::MigrationProc Recorder(std::string name) {
    return [this, name](DbTableTool& tool, frmStatus& status) {
      // The caption and visibility belong to StatusWindow, not to the frmStatus interface. A
      // window of another type makes this reference cast throw std::bad_cast.
      const auto& window = dynamic_cast<const StatusWindow&>(status);
      calls_.push_back(name + (tool.AddAsNew() ? " used-tool" : " fresh-tool") +
                       (window.Caption().empty() ? " empty-status" : " old-status") +
                       (window.Visible() ? " shown" : " hidden"));
      // Marks both objects as used: if the menu handed them to a second run, that run would record
      // "used-tool old-status".
      tool.SetAddAsNew(true);
      status.SetStatusMsg("Migrating " + name);
    };
  }

  // Declared before env_, which points into it, so it is destroyed after env_.
  std::unique_ptr<ScriptedConsole> terminal_;
  basMain::Environment env_;
  WindowLog windows_;
  std::vector<std::string> calls_;
};

TEST_F(MenuTest, OpensWithUsersSelectedAndTheCaptions) {
  frmMenu menu(env_);
  EXPECT_TRUE(menu.optUsers);
  EXPECT_FALSE(menu.optProject);
  EXPECT_FALSE(menu.optWebDB);
  const std::string text = menu.Text();
  // rfind from position 0 can match only at the start, so a result of 0 means the text begins with
  // these lines.
  EXPECT_EQ(text.rfind("LUM to Kelvra Migration\nChoose what to migrate from Lumora and click OK.\n", 0), 0u);
  EXPECT_NE(text.find("(*) Users"), std::string::npos);
  EXPECT_NE(text.find("( ) Projects"), std::string::npos);
  EXPECT_NE(text.find("( ) OstrelWeb"), std::string::npos);
}

// Sets the flags directly, which also allows combinations with several options on. With Projects
// and OstrelWeb both set, only Projects may run.
TEST_F(MenuTest, OkRunsTheFirstSelectedOptionInTheOrderUsersProjectsOstrelWeb) {
  struct Case {
    bool users, projects, webViews;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {true, true, true, {"Users fresh-tool empty-status shown"}},
      {false, true, true, {"Projects fresh-tool empty-status shown"}},
      {true, false, true, {"Users fresh-tool empty-status shown"}},
      {false, false, true, {"OstrelWeb fresh-tool empty-status shown"}},
      {false, false, false, {}},
  };
  for (const Case& c : cases) {
    // The log belongs to the fixture, so the calls of the previous case have to go first.
    calls_.clear();
    frmMenu menu(env_);
    menu.optUsers = c.users;
    menu.optProject = c.projects;
    menu.optWebDB = c.webViews;
    menu.cmdOK_Click();
    EXPECT_EQ(calls_, c.expected) << c.users << c.projects << c.webViews;
  }
}

TEST_F(MenuTest, OkWithNothingSelectedShowsAndUnloadsTheStatusWindowOnly) {
  Use("n\no\nq\n");
  test::ScopedMemorySink reports;
  frmMenu menu(env_);
  menu.Show();
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(windows_.events, (std::vector<std::string>{"new 1", "show 1", "unload 1"}));
  EXPECT_TRUE(reports->Reports().empty());
  EXPECT_EQ(ErrorReporter::Instance().FailureCount(), 0);
  EXPECT_EQ(terminal_->Err(), "");
  EXPECT_EQ(terminal_->Out().find("finished"), std::string::npos);
}

TEST_F(MenuTest, TwoRunsInOneProcessEachGetANewToolAndStatusWindow) {
  Use("o\no\nq\nnot read\n");
  frmMenu menu(env_);
  menu.Show();
  EXPECT_EQ(calls_, (std::vector<std::string>{"Users fresh-tool empty-status shown",
                                              "Users fresh-tool empty-status shown"}));
  EXPECT_EQ(windows_.events,
            (std::vector<std::string>{"new 1", "show 1", "msg 1: Migrating Users", "unload 1", "new 2",
                                      "show 2", "msg 2: Migrating Users", "unload 2"}));
  EXPECT_EQ(terminal_->Unread(), "not read\n");  // Q closed the menu
}

// The script selects OstrelWeb and runs it, selects Projects and runs it, goes back to Users,
// tries an unknown key and quits. Letter case and surrounding spaces must not matter.
TEST_F(MenuTest, KeysChooseOneOptionOfTheGroupAndTheMenuComesBackAfterEachRun) {
  Use("3\nO\n 2 \nok\n1\nx\nQ\n");
  frmMenu menu(env_);
  menu.Show();
  EXPECT_EQ(calls_, (std::vector<std::string>{"OstrelWeb fresh-tool empty-status shown",
                                              "Projects fresh-tool empty-status shown"}));
  EXPECT_TRUE(menu.optUsers);
  EXPECT_FALSE(menu.optProject);
  EXPECT_FALSE(menu.optWebDB);
  const std::string out = terminal_->Out();
  EXPECT_NE(out.find("The OstrelWeb migration has finished: 0 failures reported."), std::string::npos);
  EXPECT_NE(out.find("Unknown choice \"x\""), std::string::npos);
  // Painted at the start, after each of the six handled lines but the unknown one.
  std::size_t paints = 0;
  for (std::size_t at = out.find(frmMenu::kLabel1); at != std::string::npos;
       at = out.find(frmMenu::kLabel1, at + 1)) {
    ++paints;
  }
  // One paint at the start and one after each of 3, O, 2, ok and 1 make six; x and Q add none.
  EXPECT_EQ(paints, 6u);
}

// The script ends without Q, so Show must return by itself, keeping the selection and running
// nothing.
TEST_F(MenuTest, TheEndOfInputClosesTheMenu) {
  Use("2\n");
  frmMenu menu(env_);
  menu.Show();
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(menu.optProject);
}

TEST_F(MenuTest, AMigrationNotInThisBuildSaysSoAndCountsAsAFailure) {
  env_.migrations.projects = nullptr;
  test::ScopedMemorySink reports;
  frmMenu menu(env_);
  menu.RunChoices({MenuChoice::Projects, MenuChoice::Users});
  EXPECT_EQ(calls_, std::vector<std::string>{"Users fresh-tool empty-status shown"});
  ASSERT_EQ(reports->Reports().size(), 1u);
  EXPECT_EQ(reports->Reports()[0].source, "The Projects migration is not available in this build.");
  EXPECT_EQ(reports->Reports()[0].eventType, kEventWarning);
  EXPECT_EQ(reports->Reports()[0].level, 1);
  EXPECT_EQ(ErrorReporter::Instance().FailureCount(), 1);
  // The status window of the refused run came and went all the same.
  EXPECT_EQ(windows_.events.front(), "new 1");
  EXPECT_EQ(windows_.events[2], "unload 1");
  EXPECT_EQ(terminal_->Out(), "Migrating Users\nThe Users migration has finished: 0 failures reported.\n");
}

// Two ReportError calls and one ReportInfo must give 2, because progress reports do not count.
TEST_F(MenuTest, FailuresOfARunAreCountedInItsClosingLine) {
  env_.migrations.webViews = [](DbTableTool&, frmStatus&) {
    const ErrorInfo e{91, "", "Object variable or With block variable not set", "", 0};
    ErrorReporter::Instance().ReportError(".MigrateWebViews, @Line#20", &e, kEventWarning, 1);
    ReportInfo("progress is no failure", 1);
    ErrorReporter::Instance().ReportError(".MigrateWebViews, @Line#30", &e, kEventWarning, 1);
  };
  frmMenu menu(env_);
  menu.RunChoices({MenuChoice::WebViews});
  EXPECT_EQ(terminal_->Out(), "The OstrelWeb migration has finished: 2 failures reported.\n");
}

TEST_F(MenuTest, AStatusWindowIsUnloadedEvenWhenAMigrationThrows) {
  // Migrations catch their own failures; one that does not must still not leave a status line behind.
  Use("", /*interactive=*/true);
  // Without the recording factory the run uses the window the menu provides by itself.
  env_.createStatusWindow = nullptr;
  env_.migrations.users = [](DbTableTool&, frmStatus& status) {
    status.SetStatusMsg("half way");
    Raise(5, "test", "escaped");
  };
  frmMenu menu(env_);
  // The exception has to reach the caller, and the status line must be gone by then.
  EXPECT_THROW(menu.cmdOK_Click(), TwError);
  EXPECT_FALSE(terminal_->console.StatusShown());
}

}  // namespace
}  // namespace tw
