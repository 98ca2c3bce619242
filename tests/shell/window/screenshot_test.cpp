// Screenshots of the windows as an X server shows them: this program runs again under Xvfb, where the
// inner test shows the menu, a run's status window while a table is copied and at the end, a message
// box and the password dialog, and saves what the screen holds into the build folder
// (test-artefacts/window/*.png). Skipped, saying why, when xvfb-run is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "common/child_process.h"
#include "components/server/test_installation.h"
#include "shell/window/dialogs.h"
#include "shell/window/frm_menu.h"
#include "window_test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::WhenShown;

const char* const kShots[] = {"menu.png",        "status-during-run.png", "screen-during-run.png",
                              "message-box.png", "status-at-the-end.png", "password-dialog.png"};

std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string::npos) break;
    rest = rest.substr(colon + 1);
  }
  return {};
}

std::string Self() {
  return fs::read_symlink("/proc/self/exe").string();
}

// What the X server shows of the window, with its frame.
void Shoot(QWidget& window, const std::string& name) {
  QTest::qWait(300);  // the last paint has reached the server, and the frame is drawn
  const QRect frame = window.frameGeometry();
  const QPixmap shot = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  const fs::path file = fs::path(std::getenv("TW_SCREENSHOT_DIR")) / name;
  EXPECT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG")) << file;
}

// The whole screen: the windows as they stand over each other.
void ShootScreen(const std::string& name) {
  const fs::path file = fs::path(std::getenv("TW_SCREENSHOT_DIR")) / name;
  EXPECT_TRUE(
      QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(file.string()), "PNG"));
}

TEST(WindowScreenshots, TheMenuTheStatusWindowAndTheDialogsUnderXvfb) {
  const std::string xvfbRun = OnPath("xvfb-run");
  if (xvfbRun.empty()) {
    GTEST_SKIP() << "xvfb-run is not installed (Debian package xvfb, which scripts/setup.sh installs): no "
                    "screenshots of the windows were taken";
  }
  const fs::path folder = fs::path(TW_ARTEFACT_DIR) / "window";
  fs::create_directories(folder);
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") fs::remove(entry.path());
  }

  // A window manager (where installed) draws the frames with their captions, as on a desktop.
  const std::string inner = "TW_UNDER_XVFB=1 TW_SCREENSHOT_DIR=" + test::ShellQuote(folder.string()) + " " +
                            test::ShellQuote(Self()) + " --gtest_filter=WindowScreenshotsUnderXvfb.*";
  const std::string script =
      "wm=; if command -v openbox >/dev/null; then openbox --sm-disable & wm=$!; sleep 0.5; fi; " + inner +
      "; rc=$?; [ -z \"$wm\" ] || kill $wm; exit $rc";
  const std::string command = test::ShellQuote(xvfbRun) +
                              " -a -s '-screen 0 1280x800x24 -dpi 96 -nolisten tcp' sh -c " +
                              test::ShellQuote(script);
  const test::ProcessOutcome run = test::RunCommand(command, folder);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  ASSERT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;

  for (const char* name : kShots) {
    const QImage image(QString::fromStdString((folder / name).string()));
    ASSERT_FALSE(image.isNull()) << name;
    // A window drawn, not an empty screen: text and controls in several shades.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
      for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 8u) << name;
  }
  // At 96 dots per inch, as Xvfb was told: the menu's 6120 x 3120 twips within its frame.
  const QSize menu = QImage(QString::fromStdString((folder / "menu.png").string())).size();
  EXPECT_GE(menu.width(), 408);
  EXPECT_GE(menu.height(), 208);
  std::cout << "The screenshots are in " << folder.string() << "\n";
}

// The inner test, registered only under Xvfb (see RegisterScreenshotsUnderXvfb).
class ScreenshotsUnderXvfb : public ::testing::Test {
 public:
  void TestBody() override;
};

void ScreenshotsUnderXvfb::TestBody() {
  ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");

  tw::test::TestInstallation installation(tw::test::TestInstallation::Options{false, true});
  basMain::gSession = installation.Connect();
  const std::shared_ptr<OperatorNotice> previous = OperatorNotice::Installed();
  OperatorNotice::Install(std::make_shared<window::MessageBoxNotice>());

  basMain::Environment env;
  env.migrations.users = [](DbTableTool&, frmStatus& status) {
    status.SetStatusMsg("Migrating Users_mdb... Importing users...");
    {
      run::TableCopy groups("Users_mdb", "tblGroup", 12);
      for (int i = 0; i < 12; ++i) {
        groups.RowRead();
        groups.Copied();
      }
      groups.End();
    }
    ShowMessage("Unable to open the Projects01_Dat_lum database on (local)");
    run::TableCopy users("Users_mdb", "tblUser", 40000);
    for (int i = 0; i < 40000; ++i) {
      if (i == 12344) QThread::msleep(window::frmStatus::kRepaint.count() + 20);  // the next row is painted
      users.RowRead();
      if (i < 1999) {
        users.AlreadyPresent();  // a second run: the rows of the first are there
      } else {
        users.Copied();
      }
      if (i == 12344) {
        Shoot(dynamic_cast<window::frmStatus&>(status), "status-during-run.png");
        ShootScreen("screen-during-run.png");
      }
    }
    users.End();
  };

  window::frmMenu menu(env);
  menu.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  Shoot(menu, "menu.png");

  WhenShown<QMessageBox> answer([](QMessageBox& box) {
    Shoot(box, "message-box.png");
    box.button(QMessageBox::Ok)->click();
    return true;
  });
  WhenShown<window::frmStatus> close([](window::frmStatus& status) {
    if (!status.RunHasEnded()) return false;
    Shoot(status, "status-at-the-end.png");
    status.StopButton()->click();
    return true;
  });
  menu.cmdOK->click();
  EXPECT_EQ(answer.Done(), 1);
  EXPECT_EQ(close.Done(), 1);

  WhenShown<QDialog> password([](QDialog& dialog) {
    if (dialog.objectName() != "PasswordDialog") return false;
    QTest::keyClicks(dialog.focusWidget(), "secret");
    Shoot(dialog, "password-dialog.png");
    dialog.reject();
    return true;
  });
  EXPECT_FALSE(window::AskPassword("admin").has_value());

  OperatorNotice::Install(previous);
  basMain::gSession->Close();
  basMain::gSession.reset();
}

}  // namespace

namespace test {

void RegisterScreenshotsUnderXvfb() {
  ::testing::RegisterTest("WindowScreenshotsUnderXvfb", "TheMenuTheStatusWindowAndTheDialogs", nullptr,
                          nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new ScreenshotsUnderXvfb; });
}

}  // namespace test
}  // namespace tw
