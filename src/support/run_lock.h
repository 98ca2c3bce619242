// One run at a time per installation: a run holds an advisory lock on a file of the server folder
// ("TwLUMToKelvra.lock") for as long as it works. The kernel lets the lock go when the process ends,
// however it ends (a kill included), so a lock is never left behind; the file stays and says which
// process took the lock last and when.
#pragma once

#include <optional>
#include <string>

namespace tw::run {

inline constexpr const char* kLockFileName = "TwLUMToKelvra.lock";

class RunLock {
 public:
  // Takes the lock of the installation whose server folder is given, at once or not at all. When
  // another run holds it, nullopt, and heldBy receives what that run wrote into the file ("process
  // 1234, started 2027-01-05 10:12:03"); when the file cannot be made, nullopt and heldBy says why.
  static std::optional<RunLock> TryAcquire(const std::string& serverFolder, std::string& heldBy);
  // Whether a run could take the lock now, without keeping it and without making or writing the file
  // (a pre-flight check changes nothing): true when the file is not there or its lock is free; false
  // when another run holds it (heldBy: what that run wrote into the file) or the file cannot be
  // opened or locked (heldBy says why).
  static bool IsFree(const std::string& serverFolder, std::string& heldBy);

  RunLock(RunLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RunLock& operator=(RunLock&&) = delete;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();

 private:
  explicit RunLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tw::run
