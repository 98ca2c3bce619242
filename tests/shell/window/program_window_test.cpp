// The whole program with its windows, as the executable starts it when a display is there: the
// password dialog, the logon, the menu window and its end.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <fstream>

#include "common/environment.h"
#include "common/temp_folder.h"
#include "components/server/logon_manager.h"
#include "components/server/test_installation.h"
#include "shell/program.h"
#include "shell/shell_test_support.h"
#include "shell/stop_signals.h"
#include "shell/window/frm_menu.h"
#include "shell/window/windows.h"
#include "window_test_support.h"

namespace tw {
namespace {

using test::CloseEndedStatusWindows;
using test::ScriptedConsole;
using test::WhenShown;

class ProgramWindowTest : public ::testing::Test {
 protected:
  void TearDown() override { test::ForgetProgramState(); }

  int Run(std::vector<std::string> args, ScriptedConsole& t, std::map<std::string, std::string> vars) {
    args.insert(args.begin(), {"TwLUMToKelvra", "--registry", installation_.RegistryFile().string()});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    ProgramIo io;
    io.console = &t.console;
    io.getEnv = test::EnvironmentOf(vars);
    io.migrations.users = users_;
    io.windows = window::MakeWindows();
    return RunProgram(static_cast<int>(argv.size()), argv.data(), io);
  }

  int RunWith(basMain::MigrationProc users, ScriptedConsole& t) {
    users_ = std::move(users);
    return Run({}, t, {{"DISPLAY", ":0"}});
  }

  std::string Log() const { return test::ReadFile(installation_.ServerPath() / "Logs" / "OstrelServer.log"); }

  tw::test::TestInstallation installation_{tw::test::TestInstallation::Options{false, true}};
  std::vector<std::string> runs_;
  basMain::MigrationProc users_ = [this](DbTableTool&, frmStatus& status) {
    runs_.push_back("Users");
    status.SetStatusMsg("Migrating Users");
  };
};

// Types the password into the logon's dialog and presses OK.
WhenShown<QDialog> TypePassword(const std::string& password) {
  return WhenShown<QDialog>([password](QDialog& dialog) {
    if (dialog.objectName() != "PasswordDialog") return false;
    QTest::keyClicks(dialog.findChild<QLineEdit*>("txtPassword"), QString::fromStdString(password));
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    return true;
  });
}

TEST_F(ProgramWindowTest, ThePasswordDialogLogsOnTheMenuWindowRunsAndClosingItEndsTheProgram) {
  auto password = TypePassword(tw::test::kAdminPassword);
  CloseEndedStatusWindows closer;
  // The operator presses OK (Users holds the focus), reads the summary, then closes the menu.
  WhenShown<window::frmMenu> operate([](window::frmMenu& menu) {
    if (!menu.optUsers->isChecked()) return false;
    QTest::mouseClick(menu.cmdOK, Qt::LeftButton);
    menu.close();
    return true;
  });
  ScriptedConsole t("not read\n", /*interactive=*/true);
  EXPECT_EQ(Run({}, t, {{"DISPLAY", ":0"}}), kExitDone) << t.Err();
  EXPECT_EQ(password.Done(), 1);
  EXPECT_EQ(runs_, std::vector<std::string>{"Users"});
  EXPECT_EQ(closer.summaries,
            std::vector<std::string>{"The Users migration has finished: 0 failures reported."});
  EXPECT_EQ(t.Unread(), "not read\n");  // the terminal was neither the menu nor the password prompt
  // The terminal the program was started from hears the run's closing line too.
  EXPECT_NE(t.Out().find("The Users migration has finished: 0 failures reported."), std::string::npos)
      << t.Out();
  EXPECT_NE(Log().find("LogonManager.Logon: administrator logged on"), std::string::npos);
  EXPECT_EQ(Log().find(tw::test::kAdminPassword), std::string::npos);
  EXPECT_EQ(t.Out().find(tw::test::kAdminPassword), std::string::npos);
}

TEST_F(ProgramWindowTest, TheExitCodeFollowsTheLastRunOfTheMenuWindow) {
  // The operator stops the first run (its migration sees the request and ends interrupted); the
  // second, when there is one, runs to its end.
  struct Case {
    int runs;
    int exitCode;
  };
  for (const Case& c : {Case{1, kExitInterrupted}, Case{2, kExitDone}}) {
    test::ForgetProgramState();
    runs_.clear();
    auto password = TypePassword(tw::test::kAdminPassword);
    CloseEndedStatusWindows closer;
    WhenShown<window::frmMenu> operate([&](window::frmMenu& menu) {
      for (int i = 0; i < c.runs; ++i) QTest::mouseClick(menu.cmdOK, Qt::LeftButton);
      menu.close();
      return true;
    });
    ScriptedConsole t;
    int calls = 0;
    const int exitCode = RunWith(
        [&](DbTableTool&, frmStatus&) {
          if (++calls == 1) {
            run::RequestStop();  // as the Stop button does
            run::Current().Interrupted({});
          }
        },
        t);
    EXPECT_EQ(exitCode, c.exitCode) << c.runs << "\n" << t.Err();
    EXPECT_EQ(calls, c.runs);
    EXPECT_EQ(closer.summaries.front().find("The Users migration was interrupted"), 0u);
    if (c.exitCode == kExitInterrupted) {
      EXPECT_NE(t.Err().find("The run was interrupted; running the migration again completes it"),
                std::string::npos)
          << t.Err();
    }
  }
}

TEST_F(ProgramWindowTest, ARefusedLogonIsSaidInAMessageBoxAndNoMenuIsShown) {
  auto password = TypePassword("Wr0ng-pass");
  std::vector<std::string> boxes;
  WhenShown<QMessageBox> answer([&](QMessageBox& box) {
    boxes.push_back(box.text().toStdString());
    box.button(QMessageBox::Ok)->click();
    return true;
  });
  int menus = 0;
  WhenShown<window::frmMenu> menu([&](window::frmMenu& m) {
    ++menus;
    m.close();
    return true;
  });
  ScriptedConsole t;
  EXPECT_EQ(Run({}, t, {{"WAYLAND_DISPLAY", "wayland-0"}}), kExitLogon);
  EXPECT_EQ(boxes, std::vector<std::string>{kLogonRefusedMessage});
  EXPECT_EQ(menus, 0);
  EXPECT_TRUE(runs_.empty());
}

}  // namespace
}  // namespace tw
