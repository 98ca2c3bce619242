/*
 * Finds the migration procedure of a menu choice and calls it while holding the installation's run
 * lock. A migration that is absent or locked out is reported as a warning and returns normally, so
 * the caller's clean-up goes on as after a run.
 */
#include "shell/menu_run.h"

#include <fmt/format.h>

#include <optional>

#include "components/helpers/error_reporter.h"
#include "components/server/server_session.h"
#include "support/run_lock.h"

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
  // One run at a time per installation: a second one refuses at once, before it writes anything.
  std::string heldBy;
  // The lock is a local of this function, so it outlives the proc() call below and is given up on
  // return. Without a session no lock is asked for.
  const std::optional<run::RunLock> lock =
      basMain::gSession ? run::RunLock::TryAcquire(basMain::gSession->ServerPath(), heldBy) : std::nullopt;
  if (basMain::gSession) {
    if (!lock) {
      const std::string why = "another run is using this installation (" + heldBy +
                              "): one run at a time; start this one when that one has ended";
      ErrorReporter::Instance().ReportError(
          fmt::format("The {} migration did not start: {}", basMain::ChoiceName(choice), why), nullptr,
          kEventWarning, 1);
      // Puts the reason into the run's report too, beside the reported error.
      run::Current().CouldNotStart(why);
      return;
    }
  }
  proc(tool, status);
}

}  // namespace tw::menu
