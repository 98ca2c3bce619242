/*
 * Finds the running executable through Linux's /proc/self/exe link and derives its folder and
 * name, with a mutex-guarded override for the name only.
 */
#include "platform/eventlog/program.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace tw::platform {

namespace {
std::mutex& NameMutex() {
  static std::mutex m;
  return m;
}
std::string& NameOverride() {
  static std::string name;
  return name;
}
std::filesystem::path ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty path, and so an empty folder and name, rather than an
  // exception.
  return ec ? std::filesystem::path() : p;
}
}  // namespace

std::string ProgramFolder() {
  return ExecutablePath().parent_path().string();
}

std::string ProgramName() {
  {
    std::lock_guard lock(NameMutex());
    // The copy for the caller is made while the lock is held.
    if (!NameOverride().empty()) return NameOverride();
  }
  return ExecutablePath().stem().string();
}

void SetProgramName(std::string name) {
  std::lock_guard lock(NameMutex());
  NameOverride() = std::move(name);
}

}  // namespace tw::platform
