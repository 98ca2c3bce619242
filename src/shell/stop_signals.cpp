#include "shell/stop_signals.h"

#include <signal.h>

#include <csignal>

#include "support/run_report.h"

namespace tw {

namespace {

volatile sig_atomic_t gRunActive = 0;
// Ctrl-C, a stop asked for by the system or a supervisor, and a closed terminal or SSH session: each
// ends a run at its next row boundary, with its summary and report.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction gPrevious[kSignalCount] {};

extern "C" void OnStopSignal(int signo) {
  if (gRunActive != 0 && !run::StopRequested()) {
    run::RequestStop();
    return;
  }
  // The signal is blocked while its handler runs, so the raised one is delivered with the default
  // action once the handler returns.
  signal(signo, SIG_DFL);
  raise(signo);
}

}  // namespace

StopSignals::StopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a stop request must not break a read or write in progress
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &gPrevious[i]);
}

StopSignals::~StopSignals() {
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
}

ActiveRun::ActiveRun() {
  gRunActive = 1;
}
ActiveRun::~ActiveRun() {
  gRunActive = 0;
}

}  // namespace tw
