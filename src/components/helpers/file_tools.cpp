/*
 * Does the file and folder work for paths written with either slash. Members that touch the disk
 * convert the path with FsPath, test their preconditions, and then let helpers make the change and
 * return errors in an error_code. A failure ends in Fail, which keeps it for the calling thread,
 * reports it and returns false; LastFailure and RaiseLastFailure read what was kept. Helpers and
 * members ask Refused before a change, so that tests can make that step fail.
 */
#include "components/helpers/file_tools.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "components/helpers/error_reporter.h"
#include "core/disk_faults.h"
#include "core/error.h"
#include "platform/eventlog/program.h"

namespace tw {

namespace fs = std::filesystem;

namespace {

// Bit 1 is not set in 32, so failures of these members reach the sinks but do not raise the
// reporter's FailureCount.
constexpr Long kWarningLevel = 32;

// Normalizing works on the text alone: "data\in\..\out" becomes "data/out" without looking at the
// disk, even if "in" is a symbolic link.
fs::path FsPath(std::string_view path) {
  return fs::path(FileTools::ToNativePath(path)).lexically_normal();
}

// aboutFolder only decides how a missing path is named: ENOENT gives PathNotFound for a folder and
// FileNotFound for a file. Codes without a case of their own, such as a full disk, become
// PathFileAccess; the system's own text in parentheses keeps them apart.
ErrorInfo ErrorFromCode(const std::error_code& ec, bool aboutFolder) {
  ErrorInfo e;
  switch (ec.value()) {
    case ENOENT:
    case ENOTDIR:
      e.number = aboutFolder ? errnum::PathNotFound : errnum::FileNotFound;
      e.description = aboutFolder ? "Path not found" : "File not found";
      break;
    case EEXIST:
    case ENOTEMPTY:
      e.number = errnum::FileAlreadyExists;
      e.description = "File already exists";
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      e.number = errnum::PermissionDenied;
      e.description = "Permission denied";
      break;
    default:
      e.number = errnum::PathFileAccess;
      e.description = "Path/File access error";
      break;
  }
  e.description += " (" + ec.message() + ")";
  return e;
}

// Each thread has its own last failure. A later success does not clear it, so it is meaningful
// only right after a member returned false on the same thread.
thread_local ErrorInfo gLastFailure;

// Reports a failed member and returns false, so that members can `return Fail(...)`.
bool Fail(const char* member, std::string_view path, const ErrorInfo& error) {
  ErrorInfo e = error;
  e.source = fmt::format("FileTools.{}", member);
  // Stored before reporting and whatever the sinks admit, because ReportLazy does nothing when no
  // sink wants the level.
  gLastFailure = e;
  ErrorReporter::Instance().ReportLazy([&] { return fmt::format("FileTools.{}, File:{}", member, path); }, &e,
                                       kEventWarning, kWarningLevel);
  return false;
}
bool Fail(const char* member, std::string_view path, const std::error_code& ec, bool aboutFolder) {
  return Fail(member, path, ErrorFromCode(ec, aboutFolder));
}
bool Fail(const char* member, std::string_view path, Long number, std::string description) {
  ErrorInfo e;
  e.number = number;
  e.description = std::move(description);
  return Fail(member, path, e);
}

// Looks at the owner's write bit, not at what this process may do. When the status cannot be read,
// the answer is false.
bool IsReadOnly(const fs::path& p) {
  std::error_code ec;
  const auto perms = fs::status(p, ec).permissions();
  return !ec && (perms & fs::perms::owner_write) == fs::perms::none;
}

// The path made absolute and resolved as far as it exists (for comparing folders).
fs::path Resolved(const fs::path& p) {
  std::error_code ec;
  auto r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  // This fallback is lexical only, so symbolic links in the path stay unresolved.
  return ec ? fs::absolute(p).lexically_normal() : r;
}

// True when `inner` is `outer` or lies below it (both resolved).
bool IsSameOrInside(const fs::path& inner, const fs::path& outer) {
  if (outer.empty()) return false;
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool IsProtectedFolder(const fs::path& resolved) {
  // The root and the folders directly below it.
  size_t depth = 0;
  for (const auto& part : resolved.relative_path()) {
    if (!part.empty()) ++depth;
  }
  // "/" has depth 0 and "/srv" depth 1, both protected; "/srv/data" has depth 2 and goes on to the
  // checks below.
  if (depth <= 1) return true;
  // The home, working and program folders are protected together with each folder above them, but
  // not what lies below them. With HOME at "/srv/app/home", "/srv/app" is protected and
  // "/srv/app/home/tmp" is not.
  std::vector<fs::path> keep;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    keep.push_back(Resolved(home));
  std::error_code ec;
  if (auto cwd = fs::current_path(ec); !ec) keep.push_back(Resolved(cwd));
  if (auto prog = platform::ProgramFolder(); !prog.empty()) keep.push_back(Resolved(prog));
  for (const auto& k : keep) {
    if (IsSameOrInside(k, resolved)) return true;  // the folder is k or holds it
  }
  return false;
}

std::string LocalStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm counts years from 1900 and months from 0, hence the additions: 29 February 2024, 13:30:05
  // gives "20240229_133005".
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The disk's fault seam (tests only): true, with the error in ec, when it fails the operation.
bool Refused(diskfaults::Effect effect, const fs::path& p, std::error_code& ec) {
  // When no fault is set, ec keeps what it held; callers rely on the operation that follows, or on
  // a fresh ec.
  if (const int error = diskfaults::Before(effect, p.native())) {
    ec.assign(error, std::generic_category());
    return true;
  }
  return false;
}

// create_directories, one folder at a time from the outermost missing one.
void MakeFolders(const fs::path& given, std::error_code& ec) {
  ec.clear();
  // "a/b/" has an empty last part, so its parent path "a/b" is taken; otherwise the walk below
  // would list the same folder twice.
  const fs::path p = given.has_filename() || !given.has_parent_path() ? given : given.parent_path();
  std::vector<fs::path> missing;
  // Walks outward until something exists. For "/srv/a/b" with only "/srv" present it collects
  // "/srv/a/b" and "/srv/a", and the reversed loop below then creates "/srv/a" first. A link whose
  // target is missing counts as existing.
  for (fs::path q = p; !q.empty(); q = q.parent_path()) {
    std::error_code st;
    if (fs::exists(fs::symlink_status(q, st))) break;
    missing.push_back(q);
    // The root is its own parent, so without this stop the walk would not end; a relative path
    // ends at the empty path instead.
    if (q == q.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (Refused(diskfaults::Effect::Create, *it, ec)) return;
    // Not an error when the folder has appeared since the walk, so two processes may create the
    // same path at once.
    fs::create_directory(*it, ec);
    if (ec) return;
  }
  if (missing.empty()) fs::create_directories(p, ec);  // reports a file in the folder's place
}

// copy_file: the target is made (or emptied), then filled. A failure while filling leaves the
// target empty, as an interrupted copy leaves it.
void CopyOneFile(const fs::path& from, const fs::path& to, bool overwrite, std::error_code& ec) {
  ec.clear();
  std::error_code st;
  if (!overwrite && fs::exists(fs::symlink_status(to, st))) {
    // The real call is made just to get the system's error; BackupFile recognizes its EEXIST and
    // tries another name.
    fs::copy_file(from, to, fs::copy_options::none, ec);  // fails: the target exists
    return;
  }
  if (Refused(diskfaults::Effect::Create, to, ec)) return;
  if (Refused(diskfaults::Effect::Write, to, ec)) {
    // Plays the interrupted copy: the target is created or cut to zero bytes, while ec already
    // holds the error to report.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) ::close(fd);
    return;
  }
  fs::copy_file(from, to, overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none, ec);
}

// remove_all, one entry at a time (a failure leaves the rest); a symbolic link is removed, never
// followed.
void RemoveTree(const fs::path& p, std::error_code& ec) {
  ec.clear();
  std::error_code st;
  const auto status = fs::symlink_status(p, st);
  // An entry that no longer exists leaves ec clear and so counts as removed.
  if (st || !fs::exists(status)) return;
  if (fs::is_directory(status)) {
    // The names are collected before the first removal, so the folder is not changed while it is
    // being listed.
    std::vector<fs::path> entries;
    for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      entries.push_back(it->path());
    }
    if (ec) return;
    for (const auto& entry : entries) {
      RemoveTree(entry, ec);
      if (ec) return;
    }
  }
  if (Refused(diskfaults::Effect::Remove, p, ec)) return;
  // Removes only a file, a link or an empty folder, which is why the entries had to go first.
  fs::remove(p, ec);
}

// Copies depth first and stops at the first error; what was copied up to then stays in the target.
// Without overwrite, a file already in the target is such an error.
bool CopyTree(const fs::path& from, const fs::path& to, bool overwrite, bool withSubfolders,
              std::error_code& ec) {
  MakeFolders(to, ec);
  if (ec) return false;
  for (auto it = fs::directory_iterator(from, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    const auto target = to / entry.path().filename();
    // The kind tests follow links, so a link to a folder is copied as a folder with its contents.
    // Entries that are neither folder nor regular file, such as pipes, are skipped.
    if (entry.is_directory(ec)) {
      if (withSubfolders && !CopyTree(entry.path(), target, overwrite, true, ec)) return false;
    } else if (entry.is_regular_file(ec)) {
      CopyOneFile(entry.path(), target, overwrite, ec);
      if (ec) return false;
    }
    // Catches an error of the kind tests above; the loop's increment would overwrite it in ec.
    if (ec) return false;
  }
  return !ec;
}

bool TreeHoldsReadOnlyFile(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && IsReadOnly(it->path())) return true;
  }
  return false;
}

}  // namespace

FileTools& FileTools::Instance() {
  static FileTools tools;
  return tools;
}

// Replaces each backslash and nothing else: "C:\data" becomes "C:/data", drive letter included. A
// file whose real name holds a backslash can therefore not be reached through this class.
std::string FileTools::ToNativePath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

ErrorInfo FileTools::LastFailure() {
  return gLastFailure;
}

// Must run on the thread whose member failed. The cause's number is kept and its text appended:
// "Copy" after a missing file gives "Copy: File not found" and so on. With no failure kept, the
// number is PathFileAccess and the text stands alone.
void FileTools::RaiseLastFailure(std::string source, const std::string& what) {
  const ErrorInfo& cause = gLastFailure;
  if (!cause.IsSet()) Raise(errnum::PathFileAccess, std::move(source), what);
  Raise(cause.number, std::move(source), what + ": " + cause.description);
}

bool FileTools::IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 is given because the set contains a NUL character, where a view made from the
  // bare literal would end.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool FileTools::FolderExists(std::string_view folder, bool followLinks) const {
  if (folder.empty()) return false;
  std::error_code ec;
  // Without followLinks a link to a folder is not a folder. A missing path is a plain false here,
  // with no failure kept or reported.
  const auto st = followLinks ? fs::status(FsPath(folder), ec) : fs::symlink_status(FsPath(folder), ec);
  return !ec && fs::is_directory(st);
}

bool FileTools::FileExists(std::string_view path, bool followLinks) const {
  if (path.empty()) return false;
  std::error_code ec;
  const auto st = followLinks ? fs::status(FsPath(path), ec) : fs::symlink_status(FsPath(path), ec);
  return !ec && fs::is_regular_file(st);
}

bool FileTools::CreateFolder(std::string_view folder, bool withParents) const {
  if (folder.empty()) return Fail("CreateFolder", folder, errnum::PathNotFound, "Path not found");
  const auto p = FsPath(folder);
  std::error_code ec;
  if (withParents) {
    MakeFolders(p, ec);
  } else if (!fs::exists(fs::symlink_status(p, ec)) && !Refused(diskfaults::Effect::Create, p, ec)) {
    fs::create_directory(p, ec);
  }
  if (ec) return Fail("CreateFolder", folder, ec, true);
  // An existing folder is a success. This test catches a file in its place, which the branch
  // without parents passes over without an error.
  if (!fs::is_directory(p, ec))
    return Fail("CreateFolder", folder, errnum::FileAlreadyExists, "File already exists");
  return true;
}

bool FileTools::CreatePrivateFolder(std::string_view folder) const {
  if (folder.empty()) return Fail("CreatePrivateFolder", folder, errnum::PathNotFound, "Path not found");
  const auto p = FsPath(folder);
  std::error_code ec;
  if (!Refused(diskfaults::Effect::Create, p, ec)) {
    // mkdir sets the narrow mode at creation, so the folder is at no moment open to others. Unlike
    // CreateFolder, it fails with EEXIST when the path already exists.
    if (::mkdir(p.c_str(), 0700) != 0) ec.assign(errno, std::generic_category());
  }
  if (ec) return Fail("CreatePrivateFolder", folder, ec, true);
  // The mask of the process may leave fewer rights, never more; the owner gets all of them.
  return MakeFolderPrivate(folder);
}

bool FileTools::MakeFolderPrivate(std::string_view folder) const {
  const auto p = FsPath(folder);
  std::error_code ec;
  if (!Refused(diskfaults::Effect::Attributes, p, ec)) {
    // Replace drops the rights of group and others instead of adding to what is there.
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  if (ec) return Fail("MakeFolderPrivate", folder, ec, true);
  return true;
}

bool FileTools::MakeFilePrivate(std::string_view file) const {
  const auto p = FsPath(file);
  std::error_code ec;
  if (!Refused(diskfaults::Effect::Attributes, p, ec)) {
    // Leaves 0600, so an execute right is lost as well.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  }
  if (ec) return Fail("MakeFilePrivate", file, ec, false);
  return true;
}

// Joins with exactly one slash: folder "data\" and name "\in\a.txt" give "data/in/a.txt". Leading
// slashes of the name are dropped, so an absolute name also lands below the folder, though ".."
// parts are kept as they are. An empty folder returns the name with its leading slashes, and an
// empty name gives "data/".
std::string FileTools::BuildPath(std::string_view folder, std::string_view name) const {
  std::string base = ToNativePath(folder);
  std::string rest = ToNativePath(name);
  if (base.empty()) return rest;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  size_t skip = 0;
  while (skip < rest.size() && rest[skip] == '/') ++skip;
  rest.erase(0, skip);
  if (base == "/") return base + rest;
  return base + "/" + rest;
}

std::string FileTools::NormalizeFolder(std::string_view folder) const {
  std::string out = ToNativePath(folder);
  // An empty path stays empty; adding the slash below would turn it into the root.
  if (out.empty()) return out;
  while (out.size() > 1 && out.back() == '/' && out[out.size() - 2] == '/') out.pop_back();
  // The result ends in one slash: "data" and "data//" both become "data/", and "/" stays "/".
  if (out.back() != '/') out.push_back('/');
  return out;
}

bool FileTools::CopyFile(std::string_view source, std::string_view target) const {
  const auto from = FsPath(source);
  const auto to = FsPath(target);
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) return Fail("CopyFile", source, errnum::FileNotFound, "File not found");
  // Recognizes one file under two names, through links too. The existence test comes first because
  // equivalent reports an error for a missing target.
  if (fs::exists(to, ec) && fs::equivalent(from, to, ec)) {
    return Fail("CopyFile", target, errnum::PermissionDenied,
                "Permission denied (source and target are one file)");
  }
  if (to.has_parent_path()) {
    MakeFolders(to.parent_path(), ec);
    if (ec) return Fail("CopyFile", target, ec, true);
  }
  CopyOneFile(from, to, true, ec);
  if (ec) return Fail("CopyFile", target, ec, false);
  return true;
}

bool FileTools::CopyFolder(std::string_view source, std::string_view target, bool overwrite,
                           bool withSubfolders) const {
  const auto from = FsPath(source);
  const auto to = FsPath(target);
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return Fail("CopyFolder", source, errnum::PathNotFound, "Path not found");
  // A recursive copy into its own source would meet the folders it is making. Without subfolders
  // nothing below the source is entered, so such a target is allowed.
  if (withSubfolders && IsSameOrInside(Resolved(to), Resolved(from))) {
    return Fail("CopyFolder", target, errnum::PermissionDenied,
                "Permission denied (target lies inside the source)");
  }
  if (!CopyTree(from, to, overwrite, withSubfolders, ec)) return Fail("CopyFolder", target, ec, false);
  return true;
}

bool FileTools::MoveFolder(std::string_view source, std::string_view target, bool withParents) const {
  const auto from = FsPath(source);
  const auto to = FsPath(target);
  std::error_code ec;
  // A link to a folder is refused as the source, since the link's own status is read.
  if (!fs::is_directory(fs::symlink_status(from, ec))) {
    return Fail("MoveFolder", source, errnum::PathNotFound, "Path not found");
  }
  // The target must not exist at all, not even as a broken link. The clean-up after a failed copy
  // below relies on this: it removes the whole target, which then holds only what this call put
  // there.
  if (fs::exists(fs::symlink_status(to, ec))) {
    return Fail("MoveFolder", target, errnum::FileAlreadyExists, "File already exists");
  }
  if (IsSameOrInside(Resolved(to), Resolved(from))) {
    return Fail("MoveFolder", target, errnum::PermissionDenied,
                "Permission denied (target lies inside the source)");
  }
  if (withParents && to.has_parent_path()) {
    MakeFolders(to.parent_path(), ec);
    if (ec) return Fail("MoveFolder", target, ec, true);
  }
  if (!Refused(diskfaults::Effect::Rename, to, ec)) fs::rename(from, to, ec);
  if (ec.value() == EXDEV) {
    // Another file system: copy everything, then remove the source.
    ec.clear();
    if (!CopyTree(from, to, false, true, ec)) {
      // The clean-up gets its own error code, so that ec still holds the reason the copy failed.
      std::error_code ignored;
      RemoveTree(to, ignored);
      return Fail("MoveFolder", target, ec, true);
    }
    // If this fails, the full copy stays in the target beside what is left of the source, and the
    // move is reported as failed.
    RemoveTree(from, ec);
  }
  if (ec) return Fail("MoveFolder", target, ec, true);
  return true;
}

bool FileTools::DeleteFile(std::string_view path, bool force) const {
  const auto p = FsPath(path);
  std::error_code ec;
  // Reads the link itself, so deleting a link, even a broken one, leaves its target alone.
  const auto st = fs::symlink_status(p, ec);
  if (ec || !(fs::is_regular_file(st) || fs::is_symlink(st))) {
    return Fail("DeleteFile", path, errnum::FileNotFound, "File not found");
  }
  // The system would not refuse here: on POSIX, removing a file needs write access to its folder,
  // not to the file.
  if (!force && fs::is_regular_file(st) && IsReadOnly(p)) {
    return Fail("DeleteFile", path, errnum::PermissionDenied, "Permission denied (read-only file)");
  }
  if (Refused(diskfaults::Effect::Remove, p, ec) || !fs::remove(p, ec) || ec)
    return Fail("DeleteFile", path, ec, false);
  return true;
}

bool FileTools::DeleteFolder(std::string_view folder, bool force) const {
  // This check applies with force as well; force only lifts the read-only test below.
  if (!CanDeleteFolder(folder)) {
    return Fail("DeleteFolder", folder, errnum::PermissionDenied,
                "Permission denied (folder may not be removed)");
  }
  const auto p = FsPath(folder);
  // Searches the whole tree before the first removal, so this refusal leaves the folder complete.
  if (!force && TreeHoldsReadOnlyFile(p)) {
    return Fail("DeleteFolder", folder, errnum::PermissionDenied, "Permission denied (read-only file)");
  }
  std::error_code ec;
  RemoveTree(p, ec);
  if (ec) return Fail("DeleteFolder", folder, ec, true);
  return true;
}

bool FileTools::CanDeleteFolder(std::string_view folder, std::string_view insideFolder) const {
  if (folder.empty()) return false;
  const auto p = FsPath(folder);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(p, ec))) return false;
  // From here on the resolved path is compared, so a link among the parent folders cannot hide
  // where the folder really lies.
  const auto resolved = Resolved(p);
  if (IsProtectedFolder(resolved)) return false;
  if (!insideFolder.empty()) {
    const auto root = Resolved(FsPath(insideFolder));
    // Only folders strictly below insideFolder pass: with "/srv/data", "/srv/data/tmp" may go,
    // "/srv/data" itself may not.
    if (resolved == root || !IsSameOrInside(resolved, root)) return false;
  }
  return true;
}

bool FileTools::BackupFile(std::string_view path, std::string_view backupFolder) const {
  const auto file = FsPath(path);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return Fail("BackupFile", path, errnum::FileNotFound, "File not found");
  const fs::path folder = backupFolder.empty() ? file.parent_path() / "Backup" : FsPath(backupFolder);
  MakeFolders(folder, ec);
  if (ec) return Fail("BackupFile", path, ec, true);
  const std::string stem = file.stem().string() + "_" + LocalStamp();
  const std::string ext = file.extension().string();
  // The stamp is taken once, and a number is added while the name is taken:
  // "log_20240229_133005.txt", then "log_20240229_133005_1.txt".
  for (int n = 0; n < 10000; ++n) {
    const auto candidate = folder / (n == 0 ? stem + ext : fmt::format("{}_{}{}", stem, n, ext));
    if (fs::exists(fs::symlink_status(candidate, ec))) continue;
    CopyOneFile(file, candidate, false, ec);
    if (!ec) return true;
    // EEXIST means the name was taken between the check and the copy; the loop goes on to the next
    // number and overwrites nothing.
    if (ec.value() != EEXIST) return Fail("BackupFile", path, ec, false);
  }
  return Fail("BackupFile", path, errnum::FileAlreadyExists, "File already exists");
}

}  // namespace tw
