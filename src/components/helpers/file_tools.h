// File and folder helper of the server installation.
//
// Paths may be written with backslashes (the form used by the server's settings and by the migration,
// e.g. "Import\#Template#3" or "..\..\..\UpdateWebViews.xml"): every member turns '\' into '/'
// before it touches the file system, and file operations resolve "." and ".." lexically (as the
// platform the paths were written for does), so "a/missing/../b" names "a/b".
//
// Members that change the file system return false on failure and report it to the ErrorReporter as
// a warning (event type 2, level 32) with the source "FileTools.<member>, File:" + path and the error.
// The error, with the system's own words for the cause ("Permission denied (Read-only file system)"),
// stays available to the caller through LastFailure, so that the caller's own report can say why.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/variant.h"

namespace tw {

class FileTools {
 public:
  static FileTools& Instance();

  // '\' -> '/'; nothing else changes.
  static std::string ToNativePath(std::string_view path);
  // True for a name that is one plain path component: not empty, not "." or "..", and without '/',
  // '\' or NUL. Callers check names taken from outside data (project names) before joining them.
  static bool IsPlainName(std::string_view name);
  // The error of the last member that failed on this thread (number and description with the
  // system's cause); no error before the first failure.
  static ErrorInfo LastFailure();
  // Raises the caller's own text followed by the cause of the last failure, with its number ("The
  // folder ... could not be moved to ...: Permission denied (Read-only file system)", error 70).
  [[noreturn]] static void RaiseLastFailure(std::string source, const std::string& what);

  // followLinks: a symbolic link counts when what it points to exists (false: the link itself).
  bool FolderExists(std::string_view folder, bool followLinks = true) const;
  bool FileExists(std::string_view path, bool followLinks = true) const;
  // The folder exists afterwards; withParents creates missing parent folders too (else the parent
  // must exist). True when it exists afterwards.
  bool CreateFolder(std::string_view folder, bool withParents = true) const;
  // Folder and name joined with exactly one '/' (separators at the seam are dropped, backslashes
  // translated). An empty folder gives the name; an empty name gives the folder with a trailing '/'.
  std::string BuildPath(std::string_view folder, std::string_view name) const;
  // The folder ending with one '/' (backslashes translated). The empty text stays empty, so that a
  // missing folder never turns into the root folder.
  std::string NormalizeFolder(std::string_view folder) const;
  // Makes the folder (its parent must exist) so that only its owner may enter it (mode 0700): for
  // files that hold secrets. Fails when something of that name exists already.
  bool CreatePrivateFolder(std::string_view folder) const;
  // Gives the folder the access rights of a private one (its owner only, mode 0700).
  bool MakeFolderPrivate(std::string_view folder) const;
  // Gives the file the access rights of a private one (its owner reads and writes it, mode 0600).
  bool MakeFilePrivate(std::string_view file) const;
  // Copies the file; an existing target file is replaced, missing parent folders of the target are
  // created. Copying a file onto itself fails (and leaves it intact). True when the target holds
  // the copy.
  bool CopyFile(std::string_view source, std::string_view target) const;
  // Copies the files of the source folder into the target folder (created when missing). overwrite:
  // existing target files are replaced (else such a file makes the copy fail). withSubfolders:
  // subfolders are copied as well (else only the files directly in the source folder).
  bool CopyFolder(std::string_view source, std::string_view target, bool overwrite = true,
                  bool withSubfolders = false) const;
  // Moves (renames) the folder; an existing target is never replaced. withParents creates missing
  // parent folders of the target. Works across file systems (copy, then remove).
  bool MoveFolder(std::string_view source, std::string_view target, bool withParents = true) const;
  // Removes the file. Without force a read-only file (no write permission for its owner) is kept.
  bool DeleteFile(std::string_view path, bool force) const;
  // Removes the folder and everything in it. Refuses the folders CanDeleteFolder refuses. Without
  // force nothing is removed when the tree holds a read-only file.
  bool DeleteFolder(std::string_view folder, bool force = true) const;
  // True when the folder exists and may be removed: never the root folder, a folder directly below
  // the root (/home, /tmp, /usr, ...), the home folder, the current folder, the program's folder or
  // a folder holding one of them. With a non-empty insideFolder the folder must also lie inside it.
  bool CanDeleteFolder(std::string_view folder, std::string_view insideFolder = {}) const;
  // Keeps a copy of the file, never replacing an earlier one. The copy goes into backupFolder, or,
  // when that is empty, into the folder "Backup" beside the file (created when missing); its name is
  // the file's name + "_" + local time "yyyyMMdd_hhmmss" (+ "_1", "_2", ... when taken) + extension,
  // e.g. Backup/tblRule_20240305_141502.xml. True when the copy was made.
  bool BackupFile(std::string_view path, std::string_view backupFolder = {}) const;
};

}  // namespace tw
