// The rehearsal (--rehearse DIR): the installation copied into DIR, the chosen migrations run on the
// copy exactly as on the real one (with the reconciliation at the end of each run, the same summary
// and report), and the proof that the real installation was left as it was.
//
// The copy: the server folder the registry file names, with everything in it; the database folder
// when the configuration puts it elsewhere (its path in the copy's configuration then names the copy);
// a registry file naming the copied server folder. Every database of the database folder is copied
// through SQLite's online backup, so the copy is consistent even while a server writes into it (its
// write-ahead log and index files are not copied: the backup holds what they held). Symbolic links
// are never followed: a link to something inside the installation is made again in the copy, pointing
// at the copied entry; a link leading out of it, and entries that are neither files, folders nor links,
// are left out and said. DIR must be an empty folder or not exist, and lie outside the installation;
// no run may hold the installation's run lock meanwhile.
//
// The proof: every entry of the real installation (the registry file, the server folder, the database
// folder) is listed with the SHA-256 of each file before the copy and again after the runs; both
// lists are written into DIR ("TwLUMToKelvra_real_before.txt", "TwLUMToKelvra_real_after.txt") and
// compared (SQLite's shared-memory index files beside the databases, "-shm", are left out: every
// reader writes into them and they hold no data). The real installation is only ever read: the
// logon, the log and the runs are the copy's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/console.h"
#include "support/file_checksums.h"

namespace tw::rehearsal {

inline constexpr const char* kBeforeList = "TwLUMToKelvra_real_before.txt";
inline constexpr const char* kAfterList = "TwLUMToKelvra_real_after.txt";
inline constexpr const char* kRegistryCopy = "registry.reg";

// The copy, ready for the runs.
struct Copy {
  std::filesystem::path folder;                  // DIR
  std::filesystem::path registryFile;            // the copy's registry file
  std::filesystem::path serverFolder;            // the copied server folder
  std::vector<std::filesystem::path> realRoots;  // what the proof lists
  std::filesystem::path databaseFolder;          // the real one
  std::vector<files::FileDigest> before;
};

// Why a rehearsal did not start.
enum class Refusal { None, Usage, Failure };

// Copies the installation whose registry file is given into the folder (see above) and says what it
// copied. nullopt after saying why not: refusal Usage for a folder that is not empty or lies inside the
// installation, Failure for an installation that cannot be read or a copy that fails (a partial copy
// is left in the folder, said).
std::optional<Copy> MakeCopy(Console& console, const std::filesystem::path& registryFile,
                             const std::filesystem::path& folder, Refusal& refusal);

// Lists the real installation again, writes both lists and says whether anything changed. True when
// nothing did.
bool ProveUnchanged(Console& console, const Copy& copy);

}  // namespace tw::rehearsal
