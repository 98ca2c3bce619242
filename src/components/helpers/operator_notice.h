// What the operator sees while a migration runs: the status window and the operator notices.
//
// frmStatus is the status window every migration procedure is handed: SetStatusMsg shows the message
// at once. The shell makes one for each run (on a terminal: one status line repainted in place).
//
// Operator notices are the message boxes with an OK button that the migrations show ("Unable to open
// the ... database on ..."). None of them stops a run; the caller carries on once the notice is
// passed. The migrations call ShowMessage(text). How a notice reaches the operator is up to the
// program: the shell installs a presenter that shows it on the terminal and waits for Enter, or
// writes it as a line when nobody is there to acknowledge it. Until one is installed, notices go to
// stderr.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class frmStatus {
 public:
  virtual ~frmStatus() = default;
  // Shows the message and repaints at once. No failure handling: a failure goes back to the caller.
  virtual void SetStatusMsg(std::string_view message) = 0;
};

class OperatorNotice {
 public:
  virtual ~OperatorNotice() = default;
  // Shows the text and returns once it has been acknowledged (or passed over).
  virtual void ShowMessage(std::string_view text) = 0;

  // The process-wide presenter. Installing nullptr puts the default (stderr) back.
  static void Install(std::shared_ptr<OperatorNotice> notice);
  static std::shared_ptr<OperatorNotice> Installed();
};

// Shows a notice with the installed presenter.
void ShowMessage(std::string_view text);

}  // namespace tw
