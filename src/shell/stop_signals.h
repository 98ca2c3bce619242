// Ctrl-C (SIGINT) and SIGTERM. While a migration runs, the first one asks it to stop at the next row
// boundary (run::RequestStop): what was committed stays, the run says "interrupted", and the program
// ends with exit code 130. A second one, or one that comes while no migration runs (at the menu or
// the password prompt), ends the program at once, as without these handlers.
#pragma once

namespace tw {

// Installs the handlers for its lifetime (the previous ones come back after).
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};

// Marks a migration as running for its lifetime.
class ActiveRun {
 public:
  ActiveRun();
  ~ActiveRun();
  ActiveRun(const ActiveRun&) = delete;
  ActiveRun& operator=(const ActiveRun&) = delete;
};

// The exit code of a program whose run was interrupted (128 + SIGINT, as shells report Ctrl-C).
inline constexpr int kExitInterrupted = 130;

}  // namespace tw
