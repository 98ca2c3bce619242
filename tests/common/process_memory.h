// What this process holds in memory, as the kernel tells it in /proc/self/status, and a fresh start
// of its peak, for benchmarks that measure what a piece of work holds.
#pragma once

#include <fstream>
#include <string>

namespace tw::test {

// The value, in KiB, of a line of /proc/self/status ("VmHWM" the peak, "VmRSS" the current resident
// size); -1 when the file has no such line.
inline long StatusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  const std::string prefix = key + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// The peak resident size as it stands ("VmHWM").
inline long OwnPeakKiB() {
  return StatusKiB("VmHWM");
}

// Starts a new peak: the peak resident size becomes the current one. False where the kernel refuses.
inline bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace tw::test
