/*
 * Copies an installation (server folder, databases, registry file) into a separate folder, and
 * later shows whether the original stayed the same. MakeCopy first finds and checks everything
 * without writing, then lists the original with digests, copies the trees through TreeCopy, and
 * writes a configuration and a registry file that lead to the copy. The Copy it returns carries
 * the first listing and the listed roots; ProveUnchanged takes it after the runs, lists the same
 * roots again and compares. Helpers report errors through Fail, and these two functions turn them
 * into console messages and a refusal or false.
 */
#include "shell/rehearsal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "components/server/server_config.h"
#include "core/error.h"
#include "core/text.h"
#include "platform/eventlog/program.h"
#include "platform/registry/registry.h"
#include "shell/bas_main.h"
#include "support/run_lock.h"

namespace tw::rehearsal {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSource = "Rehearsal";

// Never returns, so callers need no code behind it, but whatever they hold open must be closed
// first. The texts carry no full stop, because the handlers in MakeCopy and ProveUnchanged
// continue the sentence themselves.
[[noreturn]] void Fail(const std::string& text) {
  Raise(errnum::PathFileAccess, kSource, text);
}

// True when the path lies in the folder or is the folder (both absolute and normal).
bool Within(const fs::path& path, const fs::path& folder) {
  // Compared component by component, not as text: /srv/kelvra2 does not lie in /srv/kelvra, though
  // the one string begins with the other.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// The absolute, normal form of a path whose links are resolved as far as it exists.
fs::path Resolved(const fs::path& path) {
  std::error_code ec;
  // weakly_canonical also accepts a path whose last parts do not exist yet, which the rehearsal's
  // folder needs. Within compares names only, so both of its paths must have come through here, or
  // a link could hide that one folder lies in the other. On an error the path is only tidied as
  // text.
  fs::path p = fs::weakly_canonical(fs::absolute(path), ec);
  return ec ? fs::absolute(path).lexically_normal() : p;
}

std::string RegText(const std::string& text) {
  // The backslashes are doubled before the quotes are escaped. The text a"b becomes a\"b; in the
  // other order the backslash just put before the quote would be doubled too, and the quote would
  // end the value.
  return "\"" + ReplaceAll(ReplaceAll(text, "\\", "\\\\"), "\"", "\\\"") + "\"";
}

bool HasControlCharacter(const std::string& text) {
  // Without the cast, bytes from 0x80 up (the parts of a UTF-8 letter) would be negative where
  // char is signed, and would count as control characters.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Copies a database through SQLite's online backup: a consistent copy of what it holds, also while a
// server writes into it. The source is opened read-only when it has a write-ahead log (nothing is
// then made or copied into it); without one it is opened for writing, so that SQLite removes the
// journal files it makes for the read again (nothing is written through the connection).
void BackupDatabase(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  const bool withLog = fs::exists(fs::path(source.string() + "-wal"), ec);
  const bool writable = ::access(source.c_str(), W_OK) == 0;
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  // Usable at any point below: closing a null connection does nothing, so it does not matter
  // whether the second database was opened yet.
  auto close = [&] {
    sqlite3_close_v2(src);
    sqlite3_close_v2(dst);
  };
  auto failWith = [&](sqlite3* db, const std::string& what) {
    // The message belongs to the connection, so it is copied into a string before close() ends
    // that connection. The pointer is null only when SQLite had no memory for the connection
    // itself.
    const std::string text = what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    close();
    Fail(text);
  };
  // A database this user may not write is opened read-only as well, with or without a log.
  // SQLITE_OPEN_NOFOLLOW refuses a path that is a symbolic link.
  const int flags =
      (writable && !withLog ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(source.c_str(), &src, flags, nullptr) != SQLITE_OK)
    failWith(src, "The database " + source.string() + " cannot be opened");
  sqlite3_busy_timeout(src, 30000);
  // The copy is the owner's alone, as the server makes its databases.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  // O_EXCL makes the open fail when something already has that name, so nothing is overwritten.
  // Making the empty file here, before SQLite sees it, puts the 0600 permissions in place before
  // any data arrives.
  if (fd < 0) {
    // Kept at once, because closing the databases can change errno.
    const int error = errno;
    close();
    Fail("The copy " + target.string() + " cannot be made: " + SystemErrorText(error));
  }
  ::close(fd);
  // There is no SQLITE_OPEN_CREATE: the file exists by now, and SQLite takes an empty file as an
  // empty database.
  if (sqlite3_open_v2(target.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK) {
    failWith(dst, "The copy " + target.string() + " cannot be opened");
  }
  // The backup's errors are recorded in the destination connection, which is why the failures from
  // here on are reported from dst even when the source is the cause.
  sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
  if (!backup) failWith(dst, "The database " + source.string() + " cannot be copied");
  int rc = SQLITE_OK;
  // -1 asks for the remaining pages in one step, so no writer gets in between two parts of the
  // copy. A busy or locked database is tried again up to 600 times with 50 ms between, 30 seconds
  // of pauses in addition to the busy timeout set above.
  for (int attempt = 0; attempt < 600; ++attempt) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Finished before rc is judged, so that the backup object is released on the failing path too,
  // ahead of its connections. Only SQLITE_DONE means that the last page was copied; a database
  // still busy after the last attempt ends as a failure.
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) failWith(dst, "The database " + source.string() + " could not be copied whole");
  // The copy keeps the source's journal mode (the server's databases use a write-ahead log).
  std::string mode;
  sqlite3_exec(
      src, "PRAGMA journal_mode",
      [](void* out, int, char** values, char**) {
        if (values[0]) *static_cast<std::string*>(out) = values[0];
        return 0;
      },
      &mode, nullptr);
  // Write-ahead logging is recorded in the database file itself, so setting it once here holds for
  // later connections to the copy.
  if (EqualsNoCase(mode, "wal") &&
      sqlite3_exec(dst, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    failWith(dst, "The copy " + target.string() + " cannot be given a write-ahead log");
  }
  close();
}

// One folder tree of the installation copied (see the header comment).
class TreeCopy {
 public:
  // The mapping names each real folder with its copy, for both trees when the databases lie apart,
  // so that a link in one tree can lead into the other. databaseFolder must be in the same
  // resolved form as the folders given to Copy, because files are matched to it by comparing
  // parent paths.
  TreeCopy(std::vector<std::pair<fs::path, fs::path>> mapping, fs::path databaseFolder)
      : mapping_(std::move(mapping)), databaseFolder_(std::move(databaseFolder)) {}

  // May be called for several trees; the counters and leftOut add up over the calls.
  void Copy(const fs::path& from, const fs::path& to) {
    MakeFolder(from, to);
    std::error_code ec;
    // Links to folders are not entered with these options; they arrive below as links. A folder
    // comes before its contents, so its copy exists when the first file goes into it.
    fs::recursive_directory_iterator it(from, fs::directory_options::none, ec);
    if (ec) Fail("The folder " + from.string() + " cannot be read: " + ec.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) Fail("The folder " + from.string() + " cannot be read: " + ec.message());
      const fs::path source = it->path();
      // With from /srv/K and to /tmp/r/K, the entry /srv/K/logs/a.txt goes to /tmp/r/K/logs/a.txt.
      const fs::path target = to / source.lexically_relative(from);
      // Looks at the entry itself; a status that follows links would report a link as the file or
      // folder behind it, and Link would never be reached.
      const fs::file_status status = it->symlink_status(ec);
      if (ec) Fail("The entry " + source.string() + " cannot be read: " + ec.message());
      switch (status.type()) {
        case fs::file_type::directory:
          MakeFolder(source, target);
          break;
        case fs::file_type::regular:
          File(source, target);
          break;
        case fs::file_type::symlink:
          Link(source, target);
          break;
        // Pipes, sockets and devices have no contents to copy, and opening a pipe could wait for
        // ever. They are noted instead of ending the copy.
        default:
          LeftOut(source, "it is neither a file, a folder nor a link");
          break;
      }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
    // done. Without this test, a tree read only in part would pass as whole.
    if (ec) Fail("The folder " + from.string() + " cannot be read: " + ec.message());
  }

  // Databases copied through the backup; files counts the plain copies, and skipped journal files
  // are in neither number.
  int databases = 0;
  int files = 0;
  int links = 0;
  // One text for each entry not copied, its path and the reason, which MakeCopy prints at the end.
  std::vector<std::string> leftOut;

 private:
  void MakeFolder(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_directory(target, ec) && !fs::create_directory(target, ec)) {
      Fail("The folder " + target.string() +
           " cannot be made: " + (ec ? ec.message() : std::string("it is in the way")));
    }
    const fs::perms perms = fs::status(source, ec).permissions();
    // The owner's rights are added to the original's: a folder with 0555 becomes 0755 in the copy,
    // otherwise nothing could be put into it.
    if (!ec) fs::permissions(target, perms | fs::perms::owner_all, ec);
  }

  bool IsDatabase(const fs::path& source) const {
    // Only files directly in the database folder count, and the extension is compared with its
    // case; a .db file in a subfolder is copied as a plain file.
    return source.parent_path() == databaseFolder_ && source.extension() == ".db";
  }
  // SQLite's journal files beside a database: the backup holds what they held.
  bool IsJournal(const fs::path& source) const {
    if (source.parent_path() != databaseFolder_) return false;
    const std::string name = source.filename().string();
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      const std::string s(suffix);
      if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
        std::error_code ec;
        // Main.db-wal is a journal when Main.db stands beside it. A file that merely ends in -wal,
        // with no such neighbour, is copied like any other.
        if (fs::exists(databaseFolder_ / name.substr(0, name.size() - s.size()), ec)) return true;
      }
    }
    return false;
  }

  void File(const fs::path& source, const fs::path& target) {
    // A journal copied along would belong to the original file, not to the newly written one, and
    // SQLite might try to apply it there.
    if (IsJournal(source)) return;
    if (IsDatabase(source)) {
      BackupDatabase(source, target);
      ++databases;
      return;
    }
    std::error_code ec;
    // With these options an existing target is an error, not something to replace.
    fs::copy_file(source, target, fs::copy_options::none, ec);
    if (ec)
      Fail("The file " + source.string() + " cannot be copied to " + target.string() + ": " + ec.message());
    ++files;
  }

  void Link(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    const fs::path pointsTo = fs::read_symlink(source, ec);
    if (ec) Fail("The link " + source.string() + " cannot be read: " + ec.message());
    // A relative link counts from the folder that holds it, not from the working directory.
    // Resolving also follows further links, so the place tested below is the final one.
    const fs::path resolved = Resolved(pointsTo.is_absolute() ? pointsTo : source.parent_path() / pointsTo);
    for (const auto& [real, copied] : mapping_) {
      if (!Within(resolved, real)) continue;
      // With /data/db mapped to /r/Databases, a link to /data/db/M.db becomes a link to
      // /r/Databases/M.db. It is made absolute, and its target may still be uncopied, since a link
      // can be made before what it names. A link leading outside the mapping is left out, so that
      // a run on the copy does not write through it into real files.
      fs::create_symlink(copied / resolved.lexically_relative(real), target, ec);
      if (ec) Fail("The link " + target.string() + " cannot be made: " + ec.message());
      ++links;
      return;
    }
    LeftOut(source, "it is a symbolic link to " + pointsTo.string() + ", outside the installation");
  }

  void LeftOut(const fs::path& source, const std::string& why) {
    leftOut.push_back(source.string() + ": " + why);
  }

  std::vector<std::pair<fs::path, fs::path>> mapping_;  // real folder -> its copy
  fs::path databaseFolder_;
};

// The copy's registry file: the server folder of the copy, and the event logger's levels of the
// original (the only values the tool reads).
void WriteRegistry(const fs::path& original, const fs::path& copy, const fs::path& serverFolder) {
  const registry::Registry real = registry::Registry::Load(original.string());
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  text += std::string("[HKEY_LOCAL_MACHINE\\") + basMain::kServerKeyPath + basMain::kServerSubkey + "]\r\n";
  text += std::string("\"") + basMain::kServerValueName + "\"=" + RegText(serverFolder.string()) + "\r\n";
  std::string levels;
  for (const std::string& name :
       {std::string("EventLogLevel_") + platform::ProgramName(), std::string("EventLogLevel")}) {
    const registry::Value* value = real.Find(registry::kLocalMachine, "SOFTWARE\\Tarnwick", name);
    // Values of another kind are passed over, as are missing ones. A level of 7 is written as
    // dword:00000007, eight hexadecimal digits.
    if (value && value->kind == registry::Value::Kind::Dword) {
      levels += fmt::format("{}=dword:{:08x}\r\n", RegText(name), static_cast<std::uint32_t>(value->number));
    }
  }
  // The section is written only when it has a value to hold.
  if (!levels.empty()) text += "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\r\n" + levels;
  const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) Fail("The registry file " + copy.string() + " cannot be written: " + SystemErrorText(errno));
  // One write for the whole text; an error (-1) and a short count both fail the comparison below.
  const ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size()))
    Fail("The registry file " + copy.string() + " could not be written whole");
}

nlohmann::json ReadJson(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions turned off, text that is not JSON gives a discarded value. A file that cannot
  // be read gives empty text and so the same result; callers must test the value before using it.
  return nlohmann::json::parse(text.str(), nullptr, false);
}

// True when the configuration names its database folder by an absolute path.
bool NamesAbsoluteFolder(const fs::path& configFile) {
  const nlohmann::json config = ReadJson(configFile);
  // A discarded value is not an object either, so an unreadable configuration answers false here.
  // Each contains test stands before the at that relies on it.
  if (!config.is_object() || !config.contains("databaseServer")) return false;
  const nlohmann::json& server = config.at("databaseServer");
  return server.is_object() && server.contains("folder") && server.at("folder").is_string() &&
         fs::path(server.at("folder").get<std::string>()).is_absolute();
}

// Points the copy's configuration at the copied database folder.
void PointConfigurationAt(const fs::path& configFile, const fs::path& databaseFolder) {
  nlohmann::json config = ReadJson(configFile);
  if (config.is_discarded() || !config.is_object())
    Fail("The configuration " + configFile.string() + " cannot be read");
  // Only this entry changes; the other settings are written back as they were read. A missing
  // databaseServer is made by the access.
  config["databaseServer"]["folder"] = databaseFolder.string();
  std::ofstream out(configFile, std::ios::binary | std::ios::trunc);
  out << config.dump(2) << "\n";
  // Flushed so that a full disk shows in the stream's state before it is tested, not first when
  // the stream closes.
  out.flush();
  if (!out) Fail("The configuration " + configFile.string() + " cannot be written");
}

// The real installation as the proof lists it: SQLite's shared-memory index beside a database (-shm)
// is left out, since every reader of the database writes into it and it holds no data.
std::vector<files::FileDigest> ListReal(const std::vector<fs::path>& roots, const fs::path& databaseFolder) {
  // Used for the listing before and the one after, so that both leave out the same files; a filter
  // in only one of them would show up as differences.
  std::vector<files::FileDigest> list = files::DigestFiles(roots);
  std::error_code ec;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const files::FileDigest& d) {
                              const std::string name = d.path.filename().string();
                              // Main.db-shm loses its last 4 characters and is left out when
                              // Main.db exists; without that neighbour it stays in the list like
                              // other files.
                              return d.path.parent_path() == databaseFolder && name.ends_with("-shm") &&
                                     fs::exists(databaseFolder / name.substr(0, name.size() - 4), ec);
                            }),
             list.end());
  return list;
}

std::size_t CountKind(const std::vector<files::FileDigest>& list, files::FileDigest::Kind kind) {
  return static_cast<std::size_t>(
      std::count_if(list.begin(), list.end(), [&](const files::FileDigest& d) { return d.kind == kind; }));
}

}  // namespace

// Returns nullopt with refusal set to Usage when the folder given is unsuitable, and to Failure
// when the installation cannot be used or copied. With a Copy returned, refusal is None.
std::optional<Copy> MakeCopy(Console& console, const fs::path& registryFile, const fs::path& folder,
                             Refusal& refusal) {
  refusal = Refusal::None;
  const fs::path registry = Resolved(registryFile);
  const fs::path target = Resolved(folder);
  fs::path server;
  fs::path databases;
  // What the copy is made of; nothing is written before all of it is known.
  try {
    const registry::Registry real = registry::Registry::Load(registry.string());
    const registry::Value* location =
        real.Find(registry::kLocalMachine, std::string(basMain::kServerKeyPath) + basMain::kServerSubkey,
                  basMain::kServerValueName);
    if (!location || location->text.empty()) {
      Fail("The registry file " + registry.string() + " records no value " + basMain::kServerValueName +
           " under HKEY_LOCAL_MACHINE\\" + basMain::kServerKeyPath + basMain::kServerSubkey);
    }
    server = Resolved(location->text);
    std::error_code ec;
    if (!fs::is_directory(server, ec))
      Fail("The Kelvra server folder " + server.string() + " does not exist");
    databases = Resolved(ServerConfig::Load(server).databaseFolder);
    if (!fs::is_directory(databases, ec))
      Fail("The database folder " + databases.string() + " does not exist");
  } catch (const TwError& e) {
    console.WriteErrorLine("The rehearsal could not start: " + e.Info().description + ".");
    refusal = Refusal::Failure;
    return std::nullopt;
  }

  // A run at work would be copied half-way through.
  std::string heldBy;
  if (!run::RunLock::IsFree(server.string(), heldBy)) {
    console.WriteErrorLine("The rehearsal did not start: another run is using the installation (" + heldBy +
                           "); rehearse when it has ended.");
    refusal = Refusal::Failure;
    return std::nullopt;
  }
  // Decides the layout from here on: databases outside the server folder are a second root to
  // list, a second tree to copy and a folder the copy's configuration must be pointed at.
  const bool databasesApart = !Within(databases, server);
  auto refuse = [&](const std::string& text) {
    console.WriteErrorLine(text);
    refusal = Refusal::Usage;
    return std::nullopt;
  };
  // The folder's path goes into the copy's registry file, where a line break would split the
  // value; RegText escapes only backslashes and quotes.
  if (HasControlCharacter(target.string()))
    return refuse("The rehearsal's folder may not hold control characters.");
  for (const fs::path& real : {server, databases}) {
    // Tested both ways. A target inside the installation would change what is to stay unchanged
    // and be copied into itself; an installation inside the target, as with /srv for /srv/K, would
    // mix the original with its copy.
    if (Within(target, real) || Within(real, target)) {
      return refuse(
          fmt::format("The rehearsal's folder {} and the installation's folder {} lie one in the other: give "
                      "a folder outside the installation.",
                      target.string(), real.string()));
    }
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    // A folder whose contents cannot be read counts as not empty and is refused too.
    if (!fs::is_directory(fs::symlink_status(target, ec)) || !fs::is_empty(target, ec)) {
      return refuse(
          "The rehearsal's folder " + target.string() +
          " is not empty: give an empty folder or one that does not exist (the copy of the installation "
          "goes there).");
    }
  }

  Copy copy;
  copy.folder = target;
  copy.realRoots = {server};
  if (databasesApart) copy.realRoots.push_back(databases);
  // The registry file is a root of its own only when no listed folder holds it, else it would be
  // listed twice.
  if (!Within(registry, server) && !(databasesApart && Within(registry, databases))) {
    copy.realRoots.insert(copy.realRoots.begin(), registry);
  }
  // A path ending in a separator has an empty file name, and the copy of the server would then
  // have no folder of its own; it gets a fixed name instead.
  const std::string serverName =
      server.filename().empty() ? std::string("KelvraServer") : server.filename().string();
  copy.serverFolder = target / serverName;
  copy.registryFile = target / kRegistryCopy;
  // With the server in /srv/Databases and its databases in /data/db, both copies would land in the
  // target's Databases, so the second becomes Databases_copy. Databases inside the server folder
  // keep their place: /srv/K/data becomes K/data in the target.
  const fs::path copiedDatabases = databasesApart
                                       ? target / (serverName == "Databases" ? "Databases_copy" : "Databases")
                                       : copy.serverFolder / databases.lexically_relative(server);
  try {
    copy.databaseFolder = databases;
    // Listed before the copying starts, so that a change caused by the copying itself would also
    // show in the comparison.
    copy.before = ListReal(copy.realRoots, databases);
    fs::create_directories(target, ec);
    if (ec) Fail("The folder " + target.string() + " cannot be made: " + ec.message());
    // Replaces the folder's permissions and does not add to them, so 0755 becomes 0700; this is
    // done before the first file is written into it.
    fs::permissions(target, fs::perms::owner_all, ec);  // the copy holds the installation's secrets
    files::WriteDigests(copy.before, target / kBeforeList);
    console.WriteLine(
        fmt::format("Rehearsal: the installation ({}) is copied into {}; the migrations run on the copy, the "
                    "real installation is "
                    "only read.",
                    server.string(), target.string()));
    console.WriteLine(fmt::format(
        "  The real installation: {} files and {} folders, listed with the SHA-256 of each "
        "file in {}",
        CountKind(copy.before, files::FileDigest::Kind::File),
        CountKind(copy.before, files::FileDigest::Kind::Folder), (target / kBeforeList).string()));

    std::vector<std::pair<fs::path, fs::path>> mapping = {{server, copy.serverFolder}};
    if (databasesApart) mapping.emplace_back(databases, copiedDatabases);
    TreeCopy tree(mapping, databases);
    tree.Copy(server, copy.serverFolder);
    // The configuration came over with the server folder and still names the original's database
    // folder, so it is rewritten only after that copy. Databases lying apart always need this, and
    // so does an absolute path inside the server folder, or the migrations would write into the
    // real databases. A relative folder inside the server folder stays as copied.
    if (databasesApart) {
      tree.Copy(databases, copiedDatabases);
      PointConfigurationAt(copy.serverFolder / kServerConfigFileName, copiedDatabases);
    } else if (NamesAbsoluteFolder(server / kServerConfigFileName)) {
      // An absolute path to a folder inside the server folder names the copy's.
      PointConfigurationAt(copy.serverFolder / kServerConfigFileName, copiedDatabases);
    }
    WriteRegistry(registry, copy.registryFile, copy.serverFolder);
    console.WriteLine(fmt::format(
        "  Copied: {} databases through SQLite's online backup, {} other files{}; the copy's "
        "registry file {} names {}",
        tree.databases, tree.files, tree.links > 0 ? fmt::format(", {} links", tree.links) : std::string(),
        copy.registryFile.string(), copy.serverFolder.string()));
    for (const std::string& left : tree.leftOut) console.WriteLine("  Not copied: " + left);
  } catch (const TwError& e) {
    // Nothing is removed after a failure. Another attempt needs this folder emptied or a different
    // one, since a folder with contents is refused above.
    console.WriteErrorLine("The rehearsal could not copy the installation: " + e.Info().description +
                           ". What was copied is left in " + target.string() +
                           "; the real installation was only read.");
    refusal = Refusal::Failure;
    return std::nullopt;
  }
  return copy;
}

// Must be given the Copy from MakeCopy after the runs have ended. False means that the proof was
// not given: either something differs or the second listing failed.
bool ProveUnchanged(Console& console, const Copy& copy) {
  try {
    const std::vector<files::FileDigest> after = ListReal(copy.realRoots, copy.databaseFolder);
    // Written before the comparison, so that the operator has both lists to look at when something
    // differs.
    files::WriteDigests(after, copy.folder / kAfterList);
    // The first listing comes from memory, not from the file in the rehearsal's folder, so a
    // change to that file does not affect the result.
    const std::vector<std::string> differences = files::CompareDigests(copy.before, after);
    if (differences.empty()) {
      console.WriteLine(fmt::format(
          "The real installation is unchanged: its {} files and {} folders are the same, each file with the "
          "same "
          "SHA-256, before and after the rehearsal ({}, {}).",
          CountKind(after, files::FileDigest::Kind::File), CountKind(after, files::FileDigest::Kind::Folder),
          (copy.folder / kBeforeList).string(), (copy.folder / kAfterList).string()));
      return true;
    }
    console.WriteErrorLine(
        fmt::format("The real installation changed while the rehearsal ran ({} {}; the rehearsal only read "
                    "it, so another program "
                    "wrote into it, a Kelvra server for instance); the lists are {} and {}:",
                    differences.size(), differences.size() == 1 ? "difference" : "differences",
                    (copy.folder / kBeforeList).string(), (copy.folder / kAfterList).string()));
    // Of 23 differences, 20 are printed and the line after them says that there are 3 more.
    for (std::size_t i = 0; i < differences.size() && i < 20; ++i)
      console.WriteErrorLine("  " + differences[i]);
    if (differences.size() > 20)
      console.WriteErrorLine(fmt::format("  and {} more", differences.size() - 20));
    return false;
  } catch (const TwError& e) {
    console.WriteErrorLine("The real installation could not be listed again: " + e.Info().description +
                           "; that it is unchanged is not shown.");
    return false;
  }
}

}  // namespace tw::rehearsal
