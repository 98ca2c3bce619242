#include "shell/window/frm_menu.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <sstream>

#include "components/helpers/error_reporter.h"
#include "components/helpers/operator_notice.h"
#include "shell/menu_run.h"
#include "shell/run_frame.h"
#include "shell/stop_signals.h"

namespace tw::window {

namespace {

// Twips: the client area and the controls (left, top, width, height).
constexpr int kClientWidth = 6120, kClientHeight = 3120;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

frmMenu::frmMenu(basMain::Environment& environment) : environment_(environment) {
  const Resolution at = Resolution::Of(QGuiApplication::primaryScreen());
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle(QString::fromUtf8(kCaption));
  setFixedSize(at.Size(kClientWidth, kClientHeight));

  Label1 = new QLabel(QString::fromUtf8(kLabel1), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label1->setGeometry(at.Rect(360, 240, 5415, 615));

  optUsers = new QRadioButton(QStringLiteral("Users"), this);
  optUsers->setObjectName(QStringLiteral("optUsers"));
  optUsers->setGeometry(at.Rect(360, 840, 1215, 495));
  optProject = new QRadioButton(QStringLiteral("Projects"), this);
  optProject->setObjectName(QStringLiteral("optProject"));
  optProject->setGeometry(at.Rect(360, 1440, 1215, 495));
  optWebDB = new QRadioButton(QStringLiteral("OstrelWeb"), this);
  optWebDB->setObjectName(QStringLiteral("optWebDB"));
  optWebDB->setGeometry(at.Rect(360, 2040, 2175, 495));
  group_ = new QButtonGroup(this);
  group_->addButton(optUsers);
  group_->addButton(optProject);
  group_->addButton(optWebDB);

  cmdOK = new QPushButton(QStringLiteral("OK"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdOK->setGeometry(at.Rect(4800, 2640, 1215, 375));
  QObject::connect(cmdOK, &QPushButton::clicked, this, [this] { Press(); });

  // Tab indexes: optUsers 0, cmdOK 1, optProject 2, optWebDB 3 (Label1 takes no focus).
  QWidget::setTabOrder(optUsers, cmdOK);
  QWidget::setTabOrder(cmdOK, optProject);
  QWidget::setTabOrder(optProject, optWebDB);
}

frmMenu::~frmMenu() = default;

void frmMenu::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shownOnce_) return;
  shownOnce_ = true;
  // The frame, once the window has one, is what sits in the middle.
  const QSize frame = frameGeometry().size();
  move(CentredOn(QGuiApplication::primaryScreen(), frame.isValid() ? frame : size()));
  // First in the tab order, optUsers holds the focus when the menu opens, and so is the one selected.
  optUsers->setFocus(Qt::TabFocusReason);
  if (group_->checkedButton() == nullptr) optUsers->setChecked(true);
}

void frmMenu::closeEvent(QCloseEvent* event) {
  if (running_) {
    event->ignore();  // the run ends first: its status window has the Stop button
    return;
  }
  QWidget::closeEvent(event);
  if (closed_) closed_();
}

void frmMenu::SetControlsEnabled(bool enabled) {
  // The controls, not the window: the status window, the menu's own, stays usable.
  for (QWidget* control :
       {static_cast<QWidget*>(Label1), static_cast<QWidget*>(optUsers), static_cast<QWidget*>(optProject),
        static_cast<QWidget*>(optWebDB), static_cast<QWidget*>(cmdOK)}) {
    control->setEnabled(enabled);
  }
}

void frmMenu::ClearSelection() {
  group_->setExclusive(false);
  optUsers->setChecked(false);
  optProject->setChecked(false);
  optWebDB->setChecked(false);
  group_->setExclusive(true);
}

std::optional<MenuChoice> frmMenu::SelectedChoice() const {
  if (optUsers->isChecked()) return MenuChoice::Users;
  if (optProject->isChecked()) return MenuChoice::Projects;
  if (optWebDB->isChecked()) return MenuChoice::WebViews;
  return std::nullopt;
}

void frmMenu::Press() {
  // Nothing may leave a click handler of the window system: what a migration lets escape is
  // reported here, and the operator told.
  try {
    cmdOK_Click();
  } catch (...) {
    const ErrorInfo e = ReportCaught("frmMenu.cmdOK_Click");
    ShowMessage("The migration ended with an unexpected failure: " + e.description);
  }
}

void frmMenu::cmdOK_Click() {
  if (running_) return;
  running_ = true;
  SetControlsEnabled(false);
  struct Idle {
    frmMenu& menu;
    ~Idle() {
      menu.running_ = false;
      menu.SetControlsEnabled(true);
    }
  } idle{*this};

  // A run is framed (its report, its lines in the log, the summary) when it runs a migration. The
  // frame says its closing line and summary on a console of its own, read back into the status window.
  const std::optional<MenuChoice> choice = SelectedChoice();
  std::istringstream noInput;
  std::ostringstream said;
  std::ostringstream saidAmiss;
  Console frameConsole(noInput, said, saidAmiss, Console::Options{});
  std::optional<RunFrame> frame;
  std::optional<ActiveRun> active;
  if (choice && menu::MigrationOf(environment_, *choice)) {
    run::ClearStopRequest();  // a stop asked for in an earlier run is not this one's
    frame.emplace(environment_, std::string(basMain::ChoiceName(*choice)), &frameConsole);
    active.emplace();
  }

  auto tool = std::make_unique<DbTableTool>();
  auto status = std::make_unique<frmStatus>(this);
  status->Show();
  {
    menu::ScopedProgressListener listening(status.get());
    if (choice) menu::RunChoice(environment_, *choice, *tool, *status);
  }
  tool.reset();

  if (frame) {
    active.reset();
    frame->End();
    run::ClearStopRequest();
    std::vector<std::string> lines = Lines(said.str());
    const std::vector<std::string> amiss = Lines(saidAmiss.str());
    // The terminal the program was started from, if any, hears the same.
    Console& console = environment_.GetConsole();
    for (const std::string& line : lines) console.WriteLine(line);
    for (const std::string& line : amiss) console.WriteErrorLine(line);
    // A run with nothing to tell beyond its closing line still says where the log is.
    if (lines.size() <= 1) {
      for (const std::string& line : frame->Report().SummaryLines()) lines.push_back(line);
    }
    lines.insert(lines.end(), amiss.begin(), amiss.end());
    status->ShowRunEnd(lines);
    status->WaitForClose();
  }
  status->Unload();
  status.reset();
}

}  // namespace tw::window
