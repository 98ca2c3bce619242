// A fault seam under every change the program makes to the disk, for tests that prove a run survives
// the disk failing under it or the process dying at any moment.
//
// Every place that creates, writes, renames or removes a file or folder of an installation, or changes
// its permissions, calls Before() first and fails as the system call would when it returns an error
// number. The embedded server's database writes join through the test library's fault VFS, so that file
// operations and database writes are points of one timeline: the n-th disk effect of a run is the n-th
// call, whatever it is. Logs and reports (the event log, the server log, the run's JSON report and
// reject files) are no points: they are no part of the installation's state.
//
// Armed at the n-th point with
//   FailOnce  that operation fails with EIO; the disk works again afterwards;
//   FailFrom  that operation and every later one fail with EIO (a broken disk);
//   DiskFull  from that operation on every one that needs room (Create, Write) fails with ENOSPC;
//   Kill      the process "dies" there: that operation and every later one, reads included (Dead()),
//             fail, so that nothing more reaches the disk whatever the run does afterwards.
//
// Nothing in the program arms it: unarmed, Before() reads one flag and lets everything go ahead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::diskfaults {

// What an operation does to the disk.
enum class Effect {
  Create,      // a file opened anew for writing, a folder made
  Write,       // bytes written into a file (the content of a copy included)
  Sync,        // a file's content made durable
  Truncate,    // a file cut short
  Rename,      // a file or folder moved to another name
  Remove,      // a file or folder removed
  Attributes,  // a file's or folder's permissions changed
};

enum class Fault { None, FailOnce, FailFrom, DiskFull, Kill };

// Before an operation with that effect on the path: 0 when it may go ahead, else the error number
// (EIO, ENOSPC) it must fail with.
int Before(Effect effect, std::string_view path) noexcept;
// True once an armed Kill struck: every operation fails, also those that only read.
bool Dead() noexcept;

// --- test seam: for tests only, nothing in the program calls these ---

// Starts counting the points again from 0 and arms the fault for the n-th one (1-based); the fault
// None only counts. With a path suffix only the operations on paths ending with it are counted and
// struck. Revives a killed process.
void Arm(Fault fault, std::int64_t n, std::string onlyPath = {});
// No more faults (a killed process stays dead until the next Arm); counting goes on.
void Disarm();
// The process "dies" here, as at an armed Kill.
void KillNow();
// Points since the last Arm.
std::int64_t Count();
bool Struck();
// Where the fault struck: the effect and the path ("rename /srv/Import/#Template#2/..."), empty before.
std::string StruckAt();
const char* EffectName(Effect effect);

}  // namespace tw::diskfaults
