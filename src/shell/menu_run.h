// What a press of OK does in either menu (the terminal's and the window), beyond the menu itself:
// finding the migration of the choice, running it (one not in this build is reported as a failure),
// and telling the status window of the run about the tables as they are copied.
#pragma once

#include "components/helpers/operator_notice.h"
#include "components/server/db_table_tool.h"
#include "shell/bas_main.h"
#include "support/run_report.h"

namespace tw::menu {

// The migration of the choice in the environment's table (empty: not in this build).
const basMain::MigrationProc& MigrationOf(const basMain::Environment& environment, MenuChoice choice);

// Runs the migration of the choice with the run's table tool and status window. One that is not in
// this build is reported as a failure (counted, so that the program ends with exit code 3).
void RunChoice(const basMain::Environment& environment, MenuChoice choice, DbTableTool& tool,
               frmStatus& status);

// The listener of the current run's report for the scope's life: the status window sees every table
// the migration copies.
class ScopedProgressListener {
 public:
  explicit ScopedProgressListener(run::ProgressListener* listener) : report_(run::Current()) {
    report_.SetProgressListener(listener);
  }
  ~ScopedProgressListener() { report_.SetProgressListener(nullptr); }
  ScopedProgressListener(const ScopedProgressListener&) = delete;
  ScopedProgressListener& operator=(const ScopedProgressListener&) = delete;

 private:
  run::RunReport& report_;
};

}  // namespace tw::menu
