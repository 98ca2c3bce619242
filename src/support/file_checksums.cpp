/*
 * Lists folder trees with a digest for each regular file, writes such a listing as text, and
 * compares two of them. DigestFiles walks each root and hands every entry to Add, which decides by
 * file type whether to hash, to read a link's target or to record the kind alone. Failures to list
 * or read raise an error instead of leaving an entry out, so a finished listing can be compared
 * with another by path. Reading and writing both work in blocks of 64 KiB.
 */
#include "support/file_checksums.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "core/error.h"

namespace tw::files {

namespace {

constexpr const char* kSource = "DigestFiles";
constexpr std::size_t kBlock = std::size_t{1} << 16;

std::string Hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    // The high half of the byte comes first: 0xAF gives 10 and 15, hence "af".
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// The error number is a parameter because a close or another call made before this one may change
// errno.
[[noreturn]] void Fail(const std::filesystem::path& path, const char* what, int error) {
  Raise(errnum::PathFileAccess, kSource,
        "The " + std::string(what) + " " + path.string() + " cannot be read: " + SystemErrorText(error));
}

// The caller chooses how the status was obtained: roots are resolved through links, entries inside
// are not, so the symlink case arises only for the latter.
void Add(std::vector<FileDigest>& out, const std::filesystem::path& path,
         const std::filesystem::file_status& status) {
  FileDigest d;
  d.path = path;
  switch (status.type()) {
    case std::filesystem::file_type::directory:
      d.kind = FileDigest::Kind::Folder;
      break;
    case std::filesystem::file_type::regular: {
      d.kind = FileDigest::Kind::File;
      std::error_code ec;
      d.size = std::filesystem::file_size(path, ec);
      d.sha256 = Sha256OfFile(path);
      break;
    }
    case std::filesystem::file_type::symlink: {
      d.kind = FileDigest::Kind::Link;
      std::error_code ec;
      // The target goes into the digest field, so CompareDigests notices a redirected link without
      // a case of its own.
      d.sha256 = std::filesystem::read_symlink(path, ec).string();
      if (ec) Fail(path, "link", ec.value());
      break;
    }
    default:
      // Such entries are not opened, since reading a pipe or a device could block or never end.
      d.kind = FileDigest::Kind::Other;
      break;
  }
  out.push_back(std::move(d));
}

const char* KindText(FileDigest::Kind kind) {
  switch (kind) {
    case FileDigest::Kind::Folder:
      return "folder";
    case FileDigest::Kind::File:
      return "file";
    case FileDigest::Kind::Link:
      return "link";
    case FileDigest::Kind::Other:
      return "other";
  }
  return "other";
}

}  // namespace

std::string Sha256OfFile(const std::filesystem::path& file) {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure and repeated calls do no harm.
  if (sodium_init() < 0) Raise(errnum::OutOfMemory, kSource, "The hashing library cannot start");
  // O_NOFOLLOW makes the open fail if a link has taken the file's place since its type was
  // examined.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) Fail(file, "file", errno);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> buffer(kBlock);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      Fail(file, "file", error);
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
  }
  ::close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return Hex(digest, sizeof digest);
}

std::vector<FileDigest> DigestFiles(const std::vector<std::filesystem::path>& roots) {
  namespace fs = std::filesystem;
  std::vector<FileDigest> out;
  for (const fs::path& root : roots) {
    std::error_code ec;
    const fs::file_status rootStatus = fs::status(root, ec);  // a root that is a link: what it names
    if (ec) Fail(root, "folder", ec.value());
    // Marks where this root's entries begin, so that the sort below leaves the earlier roots in
    // the order given.
    const std::size_t first = out.size();
    Add(out, root, rootStatus);
    if (rootStatus.type() != fs::file_type::directory) continue;
    // With no options set, the walk does not descend into linked folders, and a folder without
    // read permission is an error rather than skipped.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) Fail(root, "folder", ec.value());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) Fail(it->path(), "folder", ec.value());
      const fs::file_status status = it->symlink_status(ec);
      if (ec) Fail(it->path(), "entry", ec.value());
      Add(out, it->path(), status);
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if the
    // walk were complete; this check keeps a shortened listing from being returned.
    if (ec) Fail(root, "folder", ec.value());
    // Paths compare name by name, not as plain strings: "r/a/b" comes before "r/a-b" because "a"
    // sorts before "a-b", which keeps a folder's contents directly behind it.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
              [](const FileDigest& a, const FileDigest& b) { return a.path < b.path; });
  }
  return out;
}

void WriteDigests(const std::vector<FileDigest>& digests, const std::filesystem::path& file) {
  auto fail = [&](int error) {
    Raise(errnum::PathFileAccess, "WriteDigests",
          "The file " + file.string() + " cannot be written: " + SystemErrorText(error));
  };
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail(errno);
  std::string text;
  // Lines collect until at least 65536 bytes are waiting; the last call writes whatever remains.
  auto flush = [&](bool last) {
    if (!last && text.size() < kBlock) return;
    std::size_t done = 0;
    // write may take less than it was offered: if 40000 of 65536 bytes go out, the next call
    // offers the remaining 25536.
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        ::close(fd);
        fail(error);
      }
      done += static_cast<std::size_t>(n);
    }
    text.clear();
  };
  for (const FileDigest& d : digests) {
    switch (d.kind) {
      case FileDigest::Kind::File:
        text += "file " + d.sha256 + " " + std::to_string(d.size) + " " + d.path.string() + "\n";
        break;
      case FileDigest::Kind::Link:
        text += "link " + d.path.string() + " -> " + d.sha256 + "\n";
        break;
      default:
        text += std::string(KindText(d.kind)) + " " + d.path.string() + "\n";
        break;
    }
    flush(false);
  }
  flush(true);
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) fail(errno);
}

std::vector<std::string> CompareDigests(const std::vector<FileDigest>& before,
                                        const std::vector<FileDigest>& after) {
  // The map points into before, which must stay unchanged while the comparison runs. Entries are
  // removed as they are matched, so what is left at the end has gone. With a and b before, and a
  // changed b and a new c after, b is found and differs, c is not found and a remains: "gone: a",
  // "changed: b", "added: c".
  std::map<std::filesystem::path, const FileDigest*> was;
  for (const FileDigest& d : before) was.emplace(d.path, &d);
  std::map<std::filesystem::path, std::string> differences;
  for (const FileDigest& d : after) {
    const auto it = was.find(d.path);
    if (it == was.end()) {
      differences.emplace(d.path, "added: " + d.path.string());
      continue;
    }
    const FileDigest& old = *it->second;
    if (old.kind != d.kind || old.size != d.size || old.sha256 != d.sha256) {
      differences.emplace(d.path, "changed: " + d.path.string());
    }
    was.erase(it);
  }
  for (const auto& [path, d] : was) differences.emplace(path, "gone: " + path.string());
  std::vector<std::string> out;
  out.reserve(differences.size());
  // The map is ordered by path, so the three sorts of difference come out mixed in path order, not
  // grouped.
  for (auto& [path, text] : differences) out.push_back(std::move(text));
  return out;
}

}  // namespace tw::files
