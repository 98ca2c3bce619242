// The frame of one migration run as the operator and the log see it. Made when OK is pressed and ended
// when the migration returns, it
//  - makes the run's report (support/run_report.h) and installs it as the current one, so that every
//    table the migration copies, and how it ends, is gathered there;
//  - writes "Run <id> started: <migration> migration" into the server's error log;
//  - at the end writes the closing line and, when there is more to say than that line does, the
//    summary to the console, the summary into the log, the JSON report beside the log, and
//    "Run <id> ended: <outcome> ..." into the log; the outcome is kept for the exit code.
// The run identifier of the start and end lines and of the summary is one and the same.
//
// Before the migration writes, the frame takes the baseline of Kelvra's own rows when there is none
// (src/verify); when the migration has run (to its end or not), the frame reconciles what it migrated
// and the report's summary and JSON carry the verdict. RunReconciliation frames a reconciliation
// without a migration (--verify).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/bas_main.h"
#include "support/run_report.h"

namespace tw {

class RunFrame {
 public:
  // The closing line and the summary go to the console given (the environment's when none is): the
  // window gives one whose lines it shows in the run's status window.
  RunFrame(basMain::Environment& environment, std::string migration, Console* console = nullptr);
  // A frame left without End (the migration raised) is ended then.
  ~RunFrame();
  RunFrame(const RunFrame&) = delete;
  RunFrame& operator=(const RunFrame&) = delete;

  void End();
  const run::RunReport& Report() const { return *report_; }

 private:
  void Log(Long eventType, const std::string& text) const;

  basMain::Environment& environment_;
  Console& console_;
  std::string migration_;
  std::unique_ptr<run::RunReport> report_;
  std::optional<run::ScopedCurrentReport> current_;
  Long failuresBefore_ = 0;
  bool ended_ = false;
};

// Reconciles the scopes of the choices (users, projects, web views) without running a migration: the
// start and end lines in the log, the summary and the JSON report. A difference sets
// environment.reconciliationDiffers.
void RunReconciliation(basMain::Environment& environment, const std::vector<MenuChoice>& choices);

}  // namespace tw
