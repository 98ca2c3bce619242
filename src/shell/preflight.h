// The pre-flight check (--check): what the chosen migrations need, looked at before the real run, with
// nothing changed: no baseline, no lock kept, no database or file of the installation written (the
// session connects without the server's error log; databases are only read, and read so that SQLite
// leaves no journal files behind; the run lock is tried and let go at once). The one file it writes is
// its own report beside the run reports.
//
// It says, as a table on the console and in the JSON report "TwLUMToKelvra_<yyyyMMdd_HHmmss>_check.json"
// in the server's Logs folder:
//   - the registry file, the server folder it names, the configuration, the database, Logs and Import
//     folders, and the logon;
//   - each database the chosen migrations read or write: present, readable (an SQLite database file
//     that can be read), writable where the migrations write (the Kelvra databases; the LUM ones are
//     only read, the working tables going to the migration's working database);
//   - the free space of the database folder and of the server folder against what the migrations
//     are estimated to need (kSpaceEstimate);
//   - whether the run lock is free;
//   - the order of the migrations: the projects need the users migration done (or before them in this
//     run), a project's web views need its definitions migrated, as the migrations themselves decide;
//   - for every LUM project, what the projects migration will do with it (the licenses step's own
//     decision, basLUMToKelvra::PlanLumProject): created from its base project, migrated into the
//     existing Kelvra project of its name, refused or not migratable, with the reason.
//
// Exit codes: 0 when everything the migrations need is there; 1 when the logon is refused; 3 otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/bas_main.h"

namespace tw::preflight {

// The free bytes of the file system a folder lies on; nullopt when they cannot be told.
using FreeSpace = std::function<std::optional<std::uintmax_t>(const std::filesystem::path& folder)>;
// statvfs: the bytes an unprivileged user may still write.
std::optional<std::uintmax_t> FileSystemFreeSpace(const std::filesystem::path& folder);

// How the space the migrations need is estimated (the table's and the guide's words).
inline constexpr const char* kSpaceEstimate =
    "databases: 1.5 times the LUM databases the migrations read, plus the databases of the base project "
    "of each project to be created; server folder: 15 times the template folders, plus the size of the "
    "Kelvra databases the migrations use for the logs, the baseline, the reports and the ID maps";

struct CheckRequest {
  // The migrations to check, in the order they would run; empty: all three.
  std::vector<MenuChoice> migrations;
  std::string registryFile;
  std::string registryOrigin;  // "given with --registry", ...
  FreeSpace freeSpace;         // empty: FileSystemFreeSpace
};

// Runs the check with the environment's console and logon settings and returns the exit code. The
// session it logs on with (basMain::gSession) is closed again at the end.
int RunCheck(basMain::Environment& environment, const CheckRequest& request);

}  // namespace tw::preflight
