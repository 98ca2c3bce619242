// A fault seam under the embedded server's file I/O, for tests that prove a run survives the disk
// failing under it: a SQLite VFS that passes every call on to the system's default VFS and, when armed,
// strikes at the n-th write operation. Each write, sync or truncate of a database file is a point of
// the disk's one fault timeline (core/disk_faults.h), which the program's file operations share: arming
// the seam arms that timeline, and its count is the count of both.
//
//   FailOnce  that one operation fails with an I/O error; the disk works again afterwards.
//   FailFrom  that operation and every later one fail with an I/O error (a broken disk).
//   DiskFull  that write and every later one fail as on a full disk (syncs still succeed).
//   Kill      the process "dies" there: that operation and every later database and file operation
//             fail, so nothing more reaches the disk (what the run does afterwards only meets errors).
//
// After a Kill, DropUnsynced() turns what the files hold into what a crash of the machine could leave:
// every file written through the seam goes back to its content at its last sync (or, never synced, to
// what it was before the first write). Without it, a Kill is a killed process whose writes had
// reached the operating system. Call DropUnsynced and start the next run only when every connection
// of the killed run is closed, as after a real crash no connection survives.
//
// Install() makes the seam the default VFS of the process, so every database opened afterwards goes
// through it; nothing is struck until Arm is called. It lives in the test library: nothing in the
// program installs it.
#pragma once

#include <cstdint>
#include <string>

namespace tw::test {

class FaultVfs {
 public:
  enum class Fault { None, FailOnce, FailFrom, DiskFull, Kill };

  // Registers the seam (once per process) and returns it.
  static FaultVfs& Install();

  // Starts counting the points again from 0 and arms the fault for the n-th one (1-based); the fault
  // None only counts. Takes what the files hold now as synced. With a file name, only the operations
  // on files whose path ends with it are counted and struck ("Users_mdb.db": that database file, not
  // its write-ahead log).
  void Arm(Fault fault, std::int64_t n, std::string onlyFile = {});
  // No more faults (a killed process stays dead until the next Arm); counting goes on.
  void Disarm();
  // Points since the last Arm: database write operations and file operations.
  std::int64_t WriteOperations() const;
  // The armed fault has struck.
  bool Struck() const;

  // See the header comment. Also forgets what was unsynced.
  void DropUnsynced();
  // Forgets what is unsynced without touching the files (the next run starts from them as they are).
  void ForgetUnsynced();

 private:
  FaultVfs() = default;
};

}  // namespace tw::test
