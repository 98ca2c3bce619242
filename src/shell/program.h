// The command line of TwLUMToKelvra and the run of the whole program.
//
//   TwLUMToKelvra [--registry FILE] [--user NAME] [--password-file FILE]
//                 [--run users|projects|webviews ...] [--verify users|projects|webviews ...]
//                 [--check [users|projects|webviews] ...] [--rehearse DIR]
//                 [--no-window] [--log-level MASK] [--help] [--version]
//
// --check (shell/preflight.h) looks at what the migrations named with it need (all three when none is
// named) and changes nothing; it stands alone. --rehearse DIR (shell/rehearsal.h) copies the
// installation into DIR and runs the migrations named with --run (all three when none is) on the copy,
// then shows that the real installation is unchanged.
//
// Without --run or --verify the menu is shown: in a window when a display is there (DISPLAY or
// WAYLAND_DISPLAY set and the window system starting) and --no-window is not given, else on the
// terminal (a terminal is needed for it then). With --run the migrations named run one after the
// other, in the order given, without the menu and unattended (their notices are printed and logged,
// never waited for), each reconciled at its end; --verify reconciles without running a migration
// (after the runs, when both are given).
//
// The password: the first line of --password-file; else the environment variable TW_PASSWORD when it
// is set (even to the empty text); else asked for in a dialog when the menu is a window, or without
// echo on a terminal; else empty. It is never taken on the command line.
//
// Exit codes: 0 done; 1 logon refused or failed; 2 usage error; 3 the run reported failures (a
// migration not available in this build counts as one) or the reconciliation found a difference, with
// the number of failures and the error log's path in the last line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/variant.h"
#include "shell/bas_main.h"
#include "shell/console.h"
#include "shell/window_front_end.h"

namespace tw {

enum ExitCode : int { kExitDone = 0, kExitLogon = 1, kExitUsage = 2, kExitFailures = 3 };

struct CommandLine {
  std::string registryFile;
  std::string userName = "admin";
  std::string passwordFile;
  std::vector<MenuChoice> runs;
  bool noWindow = false;                  // --no-window: the terminal's menu even with a display
  std::vector<MenuChoice> verifications;  // --verify
  std::optional<Long> logLevelMask;       // not given: the server's configured mask stays
  bool check = false;                     // --check: the pre-flight check
  std::vector<MenuChoice> checks;         // the migrations it checks (empty: all three)
  std::string rehearseFolder;             // --rehearse DIR: the runs on a copy of the installation in DIR
};

struct ProgramIo {
  Console* console = nullptr;  // nullptr: the standard console
  // Reads an environment variable (nullopt when it is not set).
  std::function<std::optional<std::string>(const std::string& name)> getEnv;
  // The migrations the menu offers.
  basMain::MigrationTable migrations;
  // The menu window and its dialogs (empty: the terminal only).
  std::shared_ptr<WindowFrontEnd> windows;
  // The free bytes of the file system of a folder, for the pre-flight check (empty: the system's).
  std::function<std::optional<std::uintmax_t>(const std::filesystem::path& folder)> freeSpace;
};

// Parses the arguments. Returns nullopt with the exit code set when the program ends here (help,
// version: 0; a usage error: 2, after saying what was wrong on the console's error stream).
std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv, Console& console,
                                            int& exitCode);

// Asks for the user's password in a dialog; nullopt when the operator cancels it.
using PasswordDialog = std::function<std::optional<std::string>(const std::string& userName)>;

// The logon password as described above (the dialog, when given, asks in place of the terminal).
// nullopt (after saying why) when the password file cannot be read, or when the operator cancelled
// the dialog (cancelled is then set).
std::optional<std::string> ObtainPassword(
    const CommandLine& commandLine, Console& console,
    const std::function<std::optional<std::string>(const std::string&)>& getEnv,
    const PasswordDialog& dialog = {}, bool* cancelled = nullptr);

// The whole program: command line, logon, menu or runs, exit code.
int RunProgram(int argc, const char* const* argv, const ProgramIo& io);

}  // namespace tw
