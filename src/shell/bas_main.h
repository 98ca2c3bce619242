// Module basMain: the start of the program, the logon to the Kelvra server and the process's one
// server session.
//
//   Main              logs on (DoLogon) and, when that succeeds, shows the menu (or runs the
//                     choices asked for on the command line); returns when the menu is closed.
//   DoLogon           closes the session held so far, makes a new one (gSession) and logs it on with
//                     the LogonManager. True when logged on.
//   GetServerLocation the server folder as the registry records it (HKLM "SOFTWARE\TarnWick\" +
//                     "Ostrelweb", "OstrelPath"); empty text when it cannot be read.
//
// Each catches its own failures and reports them (event type 2, level 1) as ".Main",
// ".DoLogon, @Line#" + the step (0, 10, 30, 50, 70) and ".GetServerLocation".
//
// What the module works with (the terminal, the logon settings, the migrations of this build, the
// runs asked for on the command line) is the process's Environment; tests set it up and replace the
// ways the server components are made.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/server/db_table_tool.h"
#include "components/server/logon_manager.h"
#include "components/server/server_session.h"
#include "shell/console.h"
#include "shell/status_window.h"
#include "support/run_report.h"

namespace tw {

// The three choices of the menu, in the order the OK button tests them.
enum class MenuChoice { Users, Projects, WebViews };

namespace basMain {

inline constexpr const char* kApplicationTitle = "LUM to Kelvra Migration";
inline constexpr Long kHkeyLocalMachine = static_cast<Long>(0x80000002);
inline constexpr const char* kServerKeyPath = "SOFTWARE\\TarnWick\\";
inline constexpr const char* kServerSubkey = "Ostrelweb";
inline constexpr const char* kServerValueName = "OstrelPath";

// The process's one server session: empty until the first DoLogon, replaced by each DoLogon, never
// cleared. Every migration reads the server's stores and projects through it.
extern ServerSessionPtr gSession;

struct LogonSettings {
  std::string userName = "admin";
  std::string password;  // never shown, logged or put into a report
};

// A migration of the menu: runs to its end with the table tool and the status window of one run.
using MigrationProc = std::function<void(DbTableTool&, frmStatus&)>;
// The migrations of this build; an empty entry is one that is not built.
struct MigrationTable {
  MigrationProc users;
  MigrationProc projects;
  MigrationProc webViews;
};

struct Environment {
  Console* console = nullptr;  // nullptr: the process's standard console
  LogonSettings logonSettings;
  MigrationTable migrations;
  // The choices to run without the menu, in this order (empty: the menu is shown).
  std::vector<MenuChoice> runs;
  // The level mask of the reports the server's error log keeps; not set: the server's configured one.
  std::optional<Long> logLevelMask;
  // How each migration run of this process ended (the exit code is taken from them).
  std::vector<run::Outcome> outcomes;
  // The reconciliations asked for without a run (--verify), done after the runs, in this order.
  std::vector<MenuChoice> verifications;
  // Set when a reconciliation found a difference or could not be done (the exit code is then 3).
  bool reconciliationDiffers = false;

  // How the pieces are made. Left empty, the real ones are used.
  std::function<std::unique_ptr<LogonManager>()> createLogonManager;
  std::function<ServerSessionPtr()> createSession;
  std::function<bool(LogonManager& manager, const LogonSettings& settings, ServerSession& session,
                     const std::string& serverLocation)>
      logon;
  std::function<std::unique_ptr<StatusWindow>(Console& console)> createStatusWindow;
  // Shows the menu in place of the terminal's and returns when it is closed (the menu window).
  // Left empty, the menu is the terminal's.
  std::function<void(Environment& environment)> showMenu;

  Console& GetConsole() const { return console != nullptr ? *console : Console::Standard(); }
};

// The process's environment.
Environment& Env();

// What Main ended with.
enum class MainResult {
  NotLoggedOn,  // the logon was refused or failed: no menu was shown
  Closed,       // the menu (or the runs asked for) ended
  Failed,       // Main itself failed after the logon (reported as ".Main")
};

MainResult Main();
bool DoLogon();
std::string GetServerLocation();

// The name of a choice as the menu shows it ("Users", "Projects", "OstrelWeb").
std::string_view ChoiceName(MenuChoice choice);

}  // namespace basMain
}  // namespace tw
