/*
 * Turns menu input or a list of choices into migration runs, one press of OK at a time. Show() and
 * RunChoices() both end in PressOK(), which puts the run's report and summary around
 * cmdOK_Click(); that in turn hands the selected choice to menu::RunChoice with a table tool and
 * status window of its own. The three option flags are the state shared between these steps, and a
 * requested stop keeps further runs from starting.
 */
#include "shell/frm_menu.h"

#include <fmt/format.h>

#include <memory>

#include "core/text.h"
#include "shell/menu_run.h"
#include "shell/run_frame.h"
#include "shell/stop_signals.h"

namespace tw {

frmMenu::frmMenu(basMain::Environment& environment)
    : environment_(environment), console_(environment.GetConsole()) {}

void frmMenu::Select(MenuChoice choice) {
  optUsers = choice == MenuChoice::Users;
  optProject = choice == MenuChoice::Projects;
  optWebDB = choice == MenuChoice::WebViews;
}

void frmMenu::ClearSelection() {
  optUsers = false;
  optProject = false;
  optWebDB = false;
}

void frmMenu::cmdOK_Click() {
  auto tool = std::make_unique<DbTableTool>();
  std::unique_ptr<StatusWindow> status = environment_.createStatusWindow
                                             ? environment_.createStatusWindow(console_)
                                             : std::make_unique<StatusWindow>(console_);
  status->Show();

  {
    // The tables the migration copies show on the status window while they are copied.
    menu::ScopedProgressListener listening(status.get());
    // With no option selected the window is still shown and unloaded, but nothing runs.
    if (const std::optional<MenuChoice> choice = SelectedChoice()) {
      menu::RunChoice(environment_, *choice, *tool, *status);
    }
  }

  // The listener's scope has ended by now, so the run report no longer points at the window that
  // is about to be destroyed.
  tool.reset();
  status->Unload();
  status.reset();
}

std::optional<MenuChoice> frmMenu::SelectedChoice() const {
  if (optUsers) return MenuChoice::Users;
  if (optProject) return MenuChoice::Projects;
  if (optWebDB) return MenuChoice::WebViews;
  return std::nullopt;
}

void frmMenu::PressOK() {
  const std::optional<MenuChoice> choice = SelectedChoice();
  // Without a choice, or with a migration that is not in this build, no RunFrame is opened;
  // cmdOK_Click() still runs, so that RunChoice can report the missing migration.
  if (!choice || !menu::MigrationOf(environment_, *choice)) {
    cmdOK_Click();
    return;
  }
  // The run's report, its lines in the log, the closing line and the summary.
  RunFrame frame(environment_, std::string(basMain::ChoiceName(*choice)));
  ActiveRun active;
  cmdOK_Click();
  frame.End();
}

std::string frmMenu::Text() const {
  auto mark = [](bool selected) { return selected ? "(*)" : "( )"; };
  return fmt::format(
      "{}\n{}\n  1  {} Users\n  2  {} Projects\n  3  {} OstrelWeb\n  O  OK     N  no option selected     Q  "
      "quit",
      kCaption, kLabel1, mark(optUsers), mark(optProject), mark(optWebDB));
}

bool frmMenu::HandleInput(std::string_view input) {
  const std::string choice = ToLower(Trim(input));
  if (choice == "q" || choice == "quit") return false;
  if (choice == "1") {
    Select(MenuChoice::Users);
  } else if (choice == "2") {
    Select(MenuChoice::Projects);
  } else if (choice == "3") {
    Select(MenuChoice::WebViews);
  } else if (choice == "n") {
    ClearSelection();
  } else if (choice == "o" || choice == "ok") {
    PressOK();
  } else if (!choice.empty()) {
    // The operator's own text is quoted back, so the line is cut to 200 characters and its control
    // characters become spaces. The menu is not painted again.
    console_.WriteLine(Console::FitLine(
        fmt::format("Unknown choice \"{}\": type 1, 2 or 3 to choose, O for OK, N for none, Q to quit.",
                    Trim(input)),
        200));
    return true;
  }
  console_.WriteLine(Text());
  return true;
}

void frmMenu::Show() {
  console_.WriteLine(Text());
  std::string line;
  while (console_.Prompt("Choice: ", line)) {
    if (!HandleInput(line)) return;
    if (run::StopRequested()) return;  // a run was interrupted: the program ends
  }
  // The end of the input closes the menu.
}

void frmMenu::RunChoices(const std::vector<MenuChoice>& choices) {
  for (MenuChoice choice : choices) {
    if (run::StopRequested()) return;  // the runs after an interrupted one are not started
    Select(choice);
    PressOK();
  }
}

}  // namespace tw
