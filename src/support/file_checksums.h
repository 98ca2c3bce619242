// The files of an installation with a SHA-256 digest of each, to show that something left them as
// they were: listed before and after, and compared.
//
// A listing holds every entry below each root: folders, regular files (size and digest), symbolic
// links (their target, never followed) and other entries (sockets, devices: their kind only). Files
// are read in blocks, so a listing takes memory in proportion to the number of entries, not to their
// sizes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tw::files {

struct FileDigest {
  enum class Kind { Folder, File, Link, Other };
  Kind kind = Kind::File;
  std::filesystem::path path;  // as found below its root (the root as given, then the names inside)
  std::uintmax_t size = 0;     // files
  std::string sha256;          // files: the digest in hexadecimal; links: their target
};

// Every entry below the roots (a root may also be a single file), in path order within each root. A
// root that is a symbolic link is taken for what it names; links inside are listed, not followed.
// Raises TwError (the system's cause in its description) when a folder cannot be listed or a file
// cannot be read: a listing with a gap proves nothing.
std::vector<FileDigest> DigestFiles(const std::vector<std::filesystem::path>& roots);

// The SHA-256 of one regular file in hexadecimal, read without following a symbolic link. Raises
// TwError when it cannot be read.
std::string Sha256OfFile(const std::filesystem::path& file);

// Writes the listing as text, one line per entry ("file <sha256> <size> <path>", "folder <path>",
// "link <path> -> <target>", "other <path>"); the file is readable by its owner only. Raises TwError
// when it cannot be written.
void WriteDigests(const std::vector<FileDigest>& digests, const std::filesystem::path& file);

// What differs between two listings, in path order: "changed: <path>", "added: <path>", "gone:
// <path>" ("changed" covers another kind, size, digest or link target).
std::vector<std::string> CompareDigests(const std::vector<FileDigest>& before,
                                        const std::vector<FileDigest>& after);

}  // namespace tw::files
