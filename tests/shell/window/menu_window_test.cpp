// The menu window and the status window, driven as the operator would (offscreen: no display needed).
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>

#include "common/memory_sinks.h"
#include "components/helpers/error_reporter.h"
#include "components/server/test_installation.h"
#include "core/error.h"
#include "shell/window/dialogs.h"
#include "shell/window/frm_menu.h"
#include "support/run_report.h"
#include "window_test_support.h"

namespace tw {
namespace {

using test::CloseEndedStatusWindows;
using test::StatusWindowLog;
using test::WhenShown;
using window::frmMenu;
using window::frmStatus;

// The window with its frame in the middle of its screen's available area (to the pixel: halves round).
void ExpectCentred(const QWidget& window) {
  // The frame is measured, title bar included, not just the client area.
  const QPoint offset = window.frameGeometry().center() - window.screen()->availableGeometry().center();
  // The Manhattan length adds both directions: one pixel off across and one down gives 2 and still
  // passes.
  EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << ", " << offset.y();
}

// Drives a real menu whose three migrations are replaced by recorders, so a test sees what a press
// of OK hands to a migration without migrating anything. Tests that need another behaviour put
// their own function into env_.migrations.
class MenuWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The failure count and the stop request are shared by the whole process. A leftover count
    // would spoil the "0 failures reported" checks, and a leftover request would end a copy at its
    // first row.
    ErrorReporter::Instance().ResetFailureCount();
    run::ClearStopRequest();
    env_.migrations.users = Recorder("Users");
    env_.migrations.projects = Recorder("Projects");
    env_.migrations.webViews = Recorder("OstrelWeb");
  }
  void TearDown() override {
    ErrorReporter::Instance().ResetFailureCount();
    run::ClearStopRequest();
  }

  // Records what the migration was given: whether the table tool was fresh (AddAsNew still false),
  // the status window's number, whether it was shown with an empty label, and whether the menu
  // reacted meanwhile.
  basMain::MigrationProc Recorder(std::string name) {
    // The lambda keeps this, not the values, because SetUp makes it before there is a menu: menu_
    // and firstWindow_ are read when the migration runs.
    return [this, name](DbTableTool& tool, ::tw::frmStatus& status) {
      // The migration sees only the general ::tw::frmStatus. The cast to a reference throws if the
      // menu passes anything but the real window.
      auto& window = dynamic_cast<frmStatus&>(status);
      // Window numbers count on through the process, so they are made relative: if 6 windows were
      // made before the menu opened, firstWindow_ is 7, and windows 7 and 8 are recorded as 1 and
      // 2.
      calls_.push_back(
          fmt::format("{} {} window {} {}{}", name, tool.AddAsNew() ? "used-tool" : "fresh-tool",
                      window.Number() - firstWindow_ + 1,
                      window.isVisible() && window.Label1()->text().isEmpty() ? "shown-empty" : "?",
                      menu_ != nullptr && menu_->cmdOK->isEnabled() ? " menu-reacts" : ""));
      // Marks the tool as used: were it handed to a second run, that run would record "used-tool".
      tool.SetAddAsNew(true);
      status.SetStatusMsg("Migrating " + name);
    };
  }

  // The menu, shown and active, as the operator finds it.
  frmMenu& OpenMenu() {
    // A second call builds the new menu before the old one is destroyed; references to the old one
    // are invalid afterwards.
    menu_ = std::make_unique<frmMenu>(env_);
    menu_->show();
    // Focus and key presses depend on the window being active, so the tests wait for that here.
    EXPECT_TRUE(QTest::qWaitForWindowActive(menu_.get()));
    // Taken before OK is pressed, so the first status window of this menu becomes number 1.
    firstWindow_ = frmStatus::Made() + 1;
    return *menu_;
  }

  // Presses OK as the operator does (the status window of a run is closed once the run has ended).
  void ClickOK() { QTest::mouseClick(menu_->cmdOK, Qt::LeftButton); }

  // The menu works on this object and not on a copy: tests replace migrations after OpenMenu and
  // read outcomes after a run. Declared before menu_, it also outlives the menu.
  basMain::Environment env_;
  std::unique_ptr<frmMenu> menu_;
  std::vector<std::string> calls_;
  int firstWindow_ = 0;
};

TEST_F(MenuWindowTest, TheMenuIsLaidOutInTwipsAtTheScreensResolutionAndCentred) {
  frmMenu& menu = OpenMenu();
  // The pixel values below hold only at this resolution, so any other ends the test here. For
  // example, 6120 twips / 15 = 408 pixels.
  ASSERT_EQ(menu.screen()->logicalDotsPerInchX(), 96.0);  // 15 twips to the pixel
  EXPECT_EQ(menu.windowTitle().toStdString(), "LUM to Kelvra Migration");
  EXPECT_EQ(menu.size(), QSize(408, 208));  // 6120 x 3120 twips
  struct Control {
    QWidget* widget;
    const char* caption;
    QRect pixels;
  };
  const std::vector<Control> controls = {
      {menu.Label1, "Choose what to migrate from Lumora and click OK.", QRect(24, 16, 361, 41)},
      {menu.optUsers, "Users", QRect(24, 56, 81, 33)},
      {menu.optProject, "Projects", QRect(24, 96, 81, 33)},
      {menu.optWebDB, "OstrelWeb", QRect(24, 136, 145, 33)},
      {menu.cmdOK, "OK", QRect(320, 176, 81, 25)},
  };
  for (const Control& c : controls) {
    EXPECT_EQ(c.widget->geometry(), c.pixels) << c.caption;
    // The label is the one control that is no button; it must be singled out before the cast,
    // which is not checked at run time.
    const QString text =
        c.widget == menu.Label1 ? menu.Label1->text() : static_cast<QAbstractButton*>(c.widget)->text();
    EXPECT_EQ(text.toStdString(), c.caption);
  }
  ExpectCentred(menu);
  // One group of options, and no button to quit: OK is the only button.
  EXPECT_EQ(menu.optUsers->group(), menu.optWebDB->group());
  EXPECT_TRUE(menu.optUsers->group()->exclusive());
  // Radio buttons are not QPushButtons, so the three options do not count here.
  EXPECT_EQ(menu.findChildren<QPushButton*>().size(), 1);
}

TEST_F(MenuWindowTest, NoOptionIsPresetButUsersHoldsTheFocusAndSoIsSelectedAndTabFollowsTheTabIndexes) {
  // Built without OpenMenu, because the options must be looked at before the window is shown and
  // the focus selects one.
  menu_ = std::make_unique<frmMenu>(env_);
  EXPECT_FALSE(menu_->optUsers->isChecked() || menu_->optProject->isChecked() ||
               menu_->optWebDB->isChecked());
  menu_->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(menu_.get()));
  EXPECT_EQ(QApplication::focusWidget(), menu_->optUsers);
  EXPECT_TRUE(menu_->optUsers->isChecked());
  EXPECT_FALSE(menu_->optProject->isChecked() || menu_->optWebDB->isChecked());

  // The focus chain follows the tab indexes: optUsers 0, cmdOK 1, optProject 2, optWebDB 3.
  std::vector<std::string> chain;
  // The focus chain is a ring, so the walk ends on coming back to optUsers. The filter passes over
  // members that are not buttons, such as the label.
  for (QWidget* w = menu_->optUsers->nextInFocusChain(); w != menu_->optUsers; w = w->nextInFocusChain()) {
    if (dynamic_cast<QAbstractButton*>(w) != nullptr) chain.push_back(w->objectName().toStdString());
  }
  EXPECT_EQ(chain, (std::vector<std::string>{"cmdOK", "optProject", "optWebDB"}));

  // The group of options is one tab stop, its selected option (the others leave the chain's tab stops
  // while unselected); the arrow keys choose within it.
  auto focusAfter = [](Qt::Key key) {
    // The key goes to whatever has the focus now, so each call continues from where the one before
    // left off; the order of the checks below matters.
    QTest::keyClick(QApplication::focusWidget(), key);
    return QApplication::focusWidget()->objectName().toStdString();
  };
  EXPECT_EQ(focusAfter(Qt::Key_Tab), "cmdOK");
  // Tab passes over optProject and optWebDB, which are not selected, and comes back to optUsers.
  EXPECT_EQ(focusAfter(Qt::Key_Tab), "optUsers");
  EXPECT_EQ(focusAfter(Qt::Key_Down), "optProject");
  EXPECT_TRUE(menu_->optProject->isChecked());
  EXPECT_FALSE(menu_->optUsers->isChecked());
  EXPECT_EQ(focusAfter(Qt::Key_Tab), "cmdOK");
  // The same step now ends on optProject, since the Down key moved the selection and with it the
  // group's tab stop.
  EXPECT_EQ(focusAfter(Qt::Key_Tab), "optProject");
  EXPECT_EQ(focusAfter(Qt::Key_Backtab), "cmdOK");
}

TEST_F(MenuWindowTest, OkRunsTheSelectedOptionWithAFreshToolAndStatusWindowAndTheMenuWaitsAndStaysOpen) {
  struct Case {
    // A pointer to a member, not to a button: the table is filled before any menu exists and is
    // applied to the new menu of each case.
    QRadioButton* frmMenu::*option;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {&frmMenu::optUsers, "Users fresh-tool window 1 shown-empty"},
      {&frmMenu::optProject, "Projects fresh-tool window 1 shown-empty"},
      {&frmMenu::optWebDB, "OstrelWeb fresh-tool window 1 shown-empty"},
  };
  for (const Case& c : cases) {
    calls_.clear();
    // Each case opens its own menu, which resets firstWindow_; that is why all three expect window
    // 1.
    frmMenu& menu = OpenMenu();
    // Must exist before OK is pressed: the status window stays after a run until it is closed, and
    // the click does not return before that.
    CloseEndedStatusWindows closer;
    StatusWindowLog windows;
    QTest::mouseClick(menu.*c.option, Qt::LeftButton);
    ClickOK();
    EXPECT_EQ(calls_, std::vector<std::string>{c.expected});
    EXPECT_EQ(windows.events, (std::vector<std::string>{"show 1", "hide 1"}));
    ASSERT_EQ(closer.summaries.size(), 1u);
    EXPECT_NE(closer.summaries[0].find("migration has finished: 0 failures reported."), std::string::npos);
    EXPECT_TRUE(menu.isVisible());
    EXPECT_TRUE(menu.cmdOK->isEnabled());
    EXPECT_FALSE(menu.Running());
  }
}

TEST_F(MenuWindowTest, OkWithNoOptionSelectedShowsAndUnloadsTheStatusWindowOnly) {
  frmMenu& menu = OpenMenu();
  // Needed because showing the menu has already selected optUsers through the focus.
  menu.ClearSelection();
  test::ScopedMemorySink reports;
  StatusWindowLog windows;
  // No CloseEndedStatusWindows here: with no run there is no summary to wait on, and the window
  // goes by itself.
  ClickOK();
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(windows.events, (std::vector<std::string>{"show 1", "hide 1"}));
  EXPECT_TRUE(reports->Reports().empty());  // no run: no start and end lines, nothing counted
  EXPECT_EQ(ErrorReporter::Instance().FailureCount(), 0);
  EXPECT_TRUE(menu.cmdOK->isEnabled());
}

TEST_F(MenuWindowTest, PressingOkTwiceRunsTwiceEachTimeWithANewToolAndANewStatusWindow) {
  OpenMenu();
  CloseEndedStatusWindows closer;
  StatusWindowLog windows;
  ClickOK();
  // The menu is not reopened in between, so the numbering goes on to window 2. The first recorder
  // call set AddAsNew, so "fresh-tool" the second time proves that the tool is new.
  ClickOK();
  EXPECT_EQ(calls_, (std::vector<std::string>{"Users fresh-tool window 1 shown-empty",
                                              "Users fresh-tool window 2 shown-empty"}));
  EXPECT_EQ(windows.events, (std::vector<std::string>{"show 1", "hide 1", "show 2", "hide 2"}));
  EXPECT_EQ(closer.summaries.size(), 2u);
}

TEST_F(MenuWindowTest, WhileARunGoesOnTheMenuDoesNotReactAndCannotBeClosed) {
  frmMenu& menu = OpenMenu();
  bool closedDuringRun = false;
  bool closedAfter = false;
  menu.OnClosed([&] { closedAfter = true; });
  std::vector<std::string> seen;
  // Replaces the recorder after the menu was opened. The body runs inside ClickOK, while the menu
  // is waiting.
  env_.migrations.users = [&](DbTableTool&, ::tw::frmStatus& status) {
    auto& window = dynamic_cast<frmStatus&>(status);
    seen.push_back(menu.cmdOK->isEnabled() || menu.optProject->isEnabled() ? "menu enabled"
                                                                           : "menu disabled");
    // The operator tries to close the menu, to start another run, and to close the status window.
    menu.close();
    // Either sign counts as closed: the menu is hidden, or its OnClosed callback was called.
    closedDuringRun = !menu.isVisible() || closedAfter;
    // If this click started another run, a second summary would turn up in closer.
    QTest::mouseClick(menu.cmdOK, Qt::LeftButton);
    window.close();
    QTest::keyClick(&window, Qt::Key_Escape);
    seen.push_back(window.isVisible() ? "status stays" : "status closed");
  };
  CloseEndedStatusWindows closer;
  ClickOK();
  EXPECT_EQ(seen, (std::vector<std::string>{"menu disabled", "status stays"}));
  EXPECT_FALSE(closedDuringRun);
  EXPECT_EQ(closer.summaries.size(), 1u);  // the second OK ran nothing
  // The same call that had no effect during the run now closes the menu and calls the callback.
  menu.close();
  EXPECT_TRUE(closedAfter);
  EXPECT_FALSE(menu.isVisible());
}

TEST_F(MenuWindowTest, AMessageBoxOfTheRunIsModalWithOkOnlyAndTheRunGoesOnOnceAnswered) {
  // The installed notice is global, so the earlier one is kept and put back once the run is over.
  const std::shared_ptr<OperatorNotice> previous = OperatorNotice::Installed();
  OperatorNotice::Install(std::make_shared<window::MessageBoxNotice>());
  OpenMenu();
  std::vector<std::string> steps;
  env_.migrations.users = [&](DbTableTool&, ::tw::frmStatus&) {
    // Blocks until the box is answered. The order in steps proves it: "answered" has to come
    // before "went on".
    ShowMessage("Unable to open the Users_mdb_lum database on <b>(local)</b>");
    steps.push_back("went on");
  };
  std::vector<std::string> boxes;
  // Set up before the run, since the test itself is held in ClickOK while the box is open.
  WhenShown<QMessageBox> answer([&](QMessageBox& box) {
    boxes.push_back(
        fmt::format("{} | {} | {} | modal {} | plain {}", box.windowTitle().toStdString(),
                    box.text().toStdString(), box.standardButtons() == QMessageBox::Ok ? "OK only" : "?",
                    box.windowModality() == Qt::ApplicationModal, box.textFormat() == Qt::PlainText));
    steps.push_back("answered");
    QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton);
    return true;
  });
  CloseEndedStatusWindows closer;
  ClickOK();
  OperatorNotice::Install(previous);
  EXPECT_EQ(boxes,
            std::vector<std::string>{"LUM to Kelvra Migration | Unable to open the Users_mdb_lum database on "
                                     "<b>(local)</b> | OK only | modal true | plain true"});
  EXPECT_EQ(steps, (std::vector<std::string>{"answered", "went on"}));
}

// A table of many rows copied row by row, watching for a stop request at every row boundary, as the
// migrations' copies do.
basMain::MigrationProc RowByRow(std::int64_t rows, std::int64_t* copied) {
  // Only the pointer is captured, so the caller's counter must live until the run has ended. The
  // count is added to, never reset here.
  return [rows, copied](DbTableTool&, ::tw::frmStatus& status) {
    status.SetStatusMsg("Migrating Users_mdb... Importing users...");
    run::TableCopy copy("Users_mdb", "tblUser", rows);
    for (std::int64_t i = 0; i < rows; ++i) {
      // Asked before a row is begun, so a stop never falls inside a row and *copied counts whole
      // rows only.
      if (run::StopRequested()) {
        // End(true) marks the table as "(interrupted)" in the summary, and the name given to
        // Interrupted appears there after "Not done:".
        copy.End(true);
        run::Current().Interrupted({"the groups"});
        return;
      }
      copy.RowRead();
      copy.Copied();
      ++*copied;
    }
    copy.End();
  };
}

TEST_F(MenuWindowTest, TheStatusWindowShowsTheTableWithItsCountsAndStopStopsTheRunAtTheNextRow) {
  constexpr std::int64_t kRows = 50'000'000;  // far more than a run gets through before Stop is heard
  std::int64_t copied = 0;
  env_.migrations.users = RowByRow(kRows, &copied);
  OpenMenu();
  std::string progress;
  std::string label;
  int barValue = -1;
  // Returning false leaves the window for a later look; true means the answer is done.
  WhenShown<frmStatus> stop([&](frmStatus& status) {
    // Waiting for the progress bar and 1000 rows makes sure there are counts to read before Stop
    // is pressed.
    if (status.RunHasEnded() || !status.ProgressBar()->isVisible() || copied < 1000) return false;
    progress = status.ProgressLabel()->text().toStdString();
    label = status.Label1()->text().toStdString();
    barValue = status.ProgressBar()->value();
    QTest::mouseClick(status.StopButton(), Qt::LeftButton);
    return true;
  });
  std::string ending;
  std::string summary;
  WhenShown<frmStatus> close([&](frmStatus& status) {
    // The same button is Stop during a run and Close after it. Without this check, the click could
    // stop the run instead of closing its summary.
    if (!status.RunHasEnded()) return false;
    ending = status.Label1()->text().toStdString();
    summary = status.SummaryBox()->toPlainText().toStdString();
    EXPECT_EQ(status.StopButton()->text().toStdString(), "Close");
    QTest::mouseClick(status.StopButton(), Qt::LeftButton);
    return true;
  });
  ClickOK();

  EXPECT_EQ(label, "Migrating Users_mdb... Importing users...");
  // rfind with position 0 tests whether the text begins with the table's name.
  EXPECT_EQ(progress.rfind("Users_mdb.tblUser: ", 0), 0u) << progress;
  EXPECT_NE(progress.find(" of 50,000,000 rows"), std::string::npos) << progress;
  EXPECT_GE(barValue, 0);
  // The proof that Stop took effect: the copy ended short of its rows.
  EXPECT_LT(copied, kRows);
  EXPECT_EQ(ending,
            "The Users migration was interrupted: 0 failures reported; running it again completes it.");
  EXPECT_NE(summary.find("Users migration (run "), std::string::npos) << summary;
  EXPECT_NE(summary.find("Users_mdb.tblUser"), std::string::npos) << summary;
  EXPECT_NE(summary.find("(interrupted)"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Not done: the groups"), std::string::npos) << summary;
  ASSERT_FALSE(env_.outcomes.empty());
  EXPECT_EQ(env_.outcomes.back(), run::Outcome::Interrupted);
  // The request was this run's: the next run starts without it.
  EXPECT_FALSE(run::StopRequested());
  // RowByRow adds to the counter, so it must start again from 0 for the exact count below.
  copied = 0;
  env_.migrations.users = RowByRow(3000, &copied);
  CloseEndedStatusWindows closer;
  ClickOK();
  EXPECT_EQ(copied, 3000);
  EXPECT_EQ(env_.outcomes.back(), run::Outcome::Finished);
}

TEST_F(MenuWindowTest, TheEndOfARunShowsItsSummaryWithTheLogAndTheReportUntilTheOperatorClosesIt) {
  tw::test::TestInstallation installation(tw::test::TestInstallation::Options{false, true});
  // Here the run has a session, so that its summary can name the error log and the report in this
  // installation's Logs folder.
  basMain::gSession = installation.Connect();
  std::int64_t copied = 0;
  env_.migrations.users = RowByRow(2500, &copied);
  frmMenu& menu = OpenMenu();
  std::vector<std::string> seen;
  WhenShown<frmStatus> close([&](frmStatus& status) {
    if (!status.RunHasEnded()) return false;
    seen.push_back(status.Label1()->text().toStdString());
    seen.push_back(status.SummaryBox()->toPlainText().toStdString());
    // Though the run has ended, the menu must still wait while the summary is open; it is usable
    // only after the window is closed.
    seen.push_back(menu.cmdOK->isEnabled() ? "menu reacts" : "menu waits");
    // Wider than at first, to show the summary's lines whole, and still in the middle of the screen.
    seen.push_back(status.width() > 312 && status.SummaryBox()->isVisible() ? "grown" : "not grown");
    ExpectCentred(status);
    QTest::keyClick(status.StopButton(), Qt::Key_Space);  // Close has the focus
    return true;
  });
  ClickOK();
  // The session is global but the installation is local to this test, so the session is closed and
  // dropped before the installation is destroyed.
  basMain::gSession->Close();
  basMain::gSession.reset();

  // Stops before the entries are read by index, in case the watcher never saw an ended run.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "The Users migration has finished: 0 failures reported.");
  const std::string& summary = seen[1];
  const std::string log =
      std::filesystem::absolute(installation.ServerPath() / "Logs" / "OstrelServer.log").string();
  EXPECT_NE(summary.find("  The error log: " + log), std::string::npos) << summary;
  EXPECT_NE(summary.find("  The report: " + (installation.ServerPath() / "Logs").string()), std::string::npos)
      << summary;
  EXPECT_NE(summary.find("Users_mdb.tblUser"), std::string::npos) << summary;
  // Counts are written with a thousands separator, so 2500 rows read as 2,500.
  EXPECT_NE(summary.find("2,500"), std::string::npos) << summary;
  EXPECT_EQ(seen[2], "menu waits");
  EXPECT_EQ(seen[3], "grown");
  EXPECT_TRUE(menu.cmdOK->isEnabled());
}

TEST_F(MenuWindowTest, SetStatusMsgShowsTheTextAsItIsAndPaintsAtOnce) {
  // Used directly, without a menu or a run, so no migration can cause the paint counted below.
  frmStatus status;
  status.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&status));
  // The trimming lets a title made only of spaces pass as empty.
  EXPECT_TRUE(status.windowTitle().trimmed().isEmpty());
  EXPECT_TRUE(status.Label1()->text().isEmpty());
  EXPECT_EQ(status.Label1()->geometry(), QRect(24, 32, 265, 57));  // 360, 480, 3975 x 855 twips
  EXPECT_EQ(status.width(), 312);                                  // 4680 twips
  ExpectCentred(status);

  // A paint is counted on the label before SetStatusMsg returns, with no event loop run by the test.
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      // False lets the event go on to the label, which therefore still paints itself.
      return false;
    }
  } counter;
  // Installed only once the window is exposed, so that the first paint of showing it is not
  // counted.
  status.Label1()->installEventFilter(&counter);
  status.SetStatusMsg("Copying <i>tblUser</i>\nline two");
  EXPECT_GE(counter.paints, 1);
  EXPECT_EQ(status.Label1()->text().toStdString(), "Copying <i>tblUser</i>\nline two");
  EXPECT_EQ(status.Label1()->textFormat(), Qt::PlainText);
  status.Label1()->removeEventFilter(&counter);
  status.Unload();
  EXPECT_FALSE(status.isVisible());
}

TEST_F(MenuWindowTest, AMigrationThatThrowsIsReportedAndTheMenuIsUsableAgain) {
  test::ScopedMemoryNotice notices;
  // The exception leaves the migration itself, so it is the menu's click handler that has to catch
  // it.
  env_.migrations.projects = [](DbTableTool&, ::tw::frmStatus&) { Raise(5, "test", "escaped"); };
  frmMenu& menu = OpenMenu();
  test::ScopedMemorySink reports;
  StatusWindowLog windows;
  QTest::mouseClick(menu.optProject, Qt::LeftButton);
  // Returns without anyone closing the status window: after an escaped exception it is unloaded at
  // once.
  ClickOK();
  EXPECT_EQ(windows.events, (std::vector<std::string>{"show 1", "hide 1"}));
  bool reported = false;
  // The report must name the menu's handler as its source, not "test", the source given to Raise.
  for (const Report& r : reports->Reports()) reported = reported || r.source == "frmMenu.cmdOK_Click";
  EXPECT_TRUE(reported);
  EXPECT_EQ(notices->Messages(),
            std::vector<std::string>{"The migration ended with an unexpected failure: escaped"});
  EXPECT_TRUE(menu.cmdOK->isEnabled());
  EXPECT_FALSE(menu.Running());
}

TEST(PasswordDialog, WhatIsTypedIsNotShownAndCancelGivesNothing) {
  // Both cases type the same text, so cancelling must discard what was entered and give no value,
  // which differs from an empty password.
  struct Case {
    bool accept;
    std::optional<std::string> expected;
  };
  for (const Case& c : {Case{true, "s3cret pass"}, Case{false, std::nullopt}}) {
    std::string shown;
    WhenShown<QDialog> answer([&](QDialog& dialog) {
      // The watcher takes any QDialog, so others are left alone by name.
      if (dialog.objectName() != "PasswordDialog") return false;
      auto* edit = dialog.findChild<QLineEdit*>("txtPassword");
      EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
      QTest::keyClicks(edit, "s3cret pass");
      // displayText gives what the field shows, the masking characters, whereas text() would give
      // the password itself.
      shown = edit->displayText().toStdString();
      // The labels are added as well, so the search below would find the password anywhere in the
      // dialog's texts. The "|" before each label lets the last check match a label from its
      // beginning.
      for (QLabel* label : dialog.findChildren<QLabel*>()) shown += "|" + label->text().toStdString();
      if (c.accept) {
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
      } else {
        QTest::keyClick(edit, Qt::Key_Escape);
      }
      return true;
    });
    // Blocks until the dialog is answered, so the watcher must be in place before this call.
    EXPECT_EQ(window::AskPassword("ann <admin>"), c.expected);
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    EXPECT_NE(shown.find("|Password for ann <admin> on the Kelvra server:"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace tw
