#include "shell/menu_run.h"

#include <fmt/format.h>

#include "components/helpers/error_reporter.h"

namespace tw::menu {

const basMain::MigrationProc& MigrationOf(const basMain::Environment& environment, MenuChoice choice) {
  const basMain::MigrationTable& table = environment.migrations;
  return choice == MenuChoice::Users      ? table.users
         : choice == MenuChoice::Projects ? table.projects
                                          : table.webViews;
}

void RunChoice(const basMain::Environment& environment, MenuChoice choice, DbTableTool& tool,
               frmStatus& status) {
  const basMain::MigrationProc& proc = MigrationOf(environment, choice);
  if (!proc) {
    ErrorReporter::Instance().ReportError(
        fmt::format("The {} migration is not available in this build.", basMain::ChoiceName(choice)), nullptr,
        kEventWarning, 1);
    return;
  }
  proc(tool, status);
}

}  // namespace tw::menu
