/*
 * Takes, probes and releases an exclusive flock on one file of the server folder. TryAcquire moves
 * the locked descriptor into a RunLock, whose destructor closes it; IsFree holds the lock for a
 * moment only. When the lock is taken, both get the holder's text from Holder, so a run writes
 * that text only once it has the lock.
 */
#include "support/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

namespace tw::run {

namespace {

// An empty file, as between another run's lock and its write, gives the general wording.
std::string Holder(int fd) {
  char buffer[256] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof(buffer) - 1, 0);
  std::string text = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.empty() ? "another run of TwLUMToKelvra" : text;
}

}  // namespace

std::optional<RunLock> RunLock::TryAcquire(const std::string& serverFolder, std::string& heldBy) {
  const std::string path = (std::filesystem::path(serverFolder) / kLockFileName).string();
  // O_CLOEXEC keeps a program started by this run from inheriting the descriptor, which would hold
  // the lock beyond the run's end.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    heldBy = "the lock file " + path + " cannot be made: " + std::strerror(errno);
    return std::nullopt;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before Holder or close can change errno.
    const int error = errno;
    heldBy = error == EWOULDBLOCK ? Holder(fd)
                                  : "the lock file " + path + " cannot be locked: " + std::strerror(error);
    ::close(fd);
    return std::nullopt;
  }
  // Who holds it now, for a run that finds it taken.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char when[32] = {};
  std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local);
  const std::string text = "process " + std::to_string(::getpid()) + ", started " + when + "\n";
  // Emptied first, since the old text may be longer than the new. A failure here costs the
  // description, not the lock.
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
  }
  return RunLock(fd);
}

bool RunLock::IsFree(const std::string& serverFolder, std::string& heldBy) {
  const std::string path = (std::filesystem::path(serverFolder) / kLockFileName).string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return true;  // no run has taken it yet
    heldBy = "the lock file " + path + " cannot be opened: " + std::strerror(error);
    return false;
  }
  // The lock is taken and let go at once; the file is neither truncated nor written.
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (!free) {
    const int error = errno;
    heldBy = error == EWOULDBLOCK ? Holder(fd)
                                  : "the lock file " + path + " cannot be locked: " + std::strerror(error);
  } else {
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return free;
}

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

}  // namespace tw::run
