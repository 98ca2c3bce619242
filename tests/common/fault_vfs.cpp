/*
 * Wraps SQLite's default VFS so that writes, syncs and truncations can be made to fail and their
 * effects taken back. Each such call first asks the shared fault timeline whether it may proceed,
 * then records the bytes it is about to replace, then goes to the real file. A sync discards the
 * record of its file, so what remains is what a crash would lose, and DropUnsynced writes it back.
 * The record lives in one process-wide State, whose mutex guards it across connections. Install
 * has to run before a database is opened, and Arm starts each experiment with an empty record.
 */
#include "common/fault_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/disk_faults.h"

namespace tw::test {
namespace {

enum class Op { Write, Sync, Truncate };

// What a file held before one write or truncation: its size and the bytes the operation replaced.
struct Undo {
  // First byte the operation touched; the saved bytes go back here.
  sqlite3_int64 offset = 0;
  // Shorter than the write, or empty, where the write reached past the end of the file.
  std::string bytes;
  sqlite3_int64 sizeBefore = 0;
};

// The mutex guards only the unsynced map; the two VFS members are filled once by Install. SQLite
// keeps a pointer to the registered VFS, so this object has to live as long as the process uses
// SQLite.
struct State {
  std::mutex mutex;
  sqlite3_vfs* real = nullptr;
  sqlite3_vfs vfs{};
  std::map<std::string, std::vector<Undo>> unsynced;  // by file path, oldest first
};

State& S() {
  static State state;
  return state;
}

// The seam's file: its own part, then the real VFS's file in the same allocation.
struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;
  std::string* path;  // files whose unsynced writes a crash drops; nullptr for temporary files
};

// The size of ShimFile rounded up to a multiple of 16, so the real VFS's structure starts suitably
// aligned. With 8-byte pointers ShimFile takes 24 bytes: (24 + 15) / 16 * 16 = 32.
constexpr std::size_t kRealOffset = (sizeof(ShimFile) + 15) / 16 * 16;

ShimFile* Shim(sqlite3_file* f) {
  return reinterpret_cast<ShimFile*>(f);
}
sqlite3_file* Real(sqlite3_file* f) {
  return Shim(f)->real;
}

bool Dead() {
  return diskfaults::Dead();
}

int ErrorOf(Op op) {
  switch (op) {
    case Op::Write:
      return SQLITE_IOERR_WRITE;
    case Op::Sync:
      return SQLITE_IOERR_FSYNC;
    default:
      return SQLITE_IOERR_TRUNCATE;
  }
}

diskfaults::Effect EffectOf(Op op) {
  switch (op) {
    case Op::Write:
      return diskfaults::Effect::Write;
    case Op::Sync:
      return diskfaults::Effect::Sync;
    default:
      return diskfaults::Effect::Truncate;
  }
}

// The write operation on the file is a point of the disk's fault timeline: SQLITE_OK to carry it
// out, else its error.
int Strike(Op op, sqlite3_file* f) {
  // Temporary files have no path and are put to the timeline with an empty name.
  const std::string* path = Shim(f)->path;
  const int error =
      diskfaults::Before(EffectOf(op), path != nullptr ? std::string_view(*path) : std::string_view());
  if (error == 0) return SQLITE_OK;
  // A full disk has its own SQLite code whatever the operation; other errors become the I/O error
  // of that operation.
  return error == ENOSPC ? SQLITE_FULL : ErrorOf(op);
}

// Keeps what [offset, end) of the file holds now (and its size), before a write or truncation.
void Remember(sqlite3_file* f, sqlite3_int64 offset, sqlite3_int64 end) {
  ShimFile* shim = Shim(f);
  if (shim->path == nullptr) return;
  sqlite3_file* real = shim->real;
  sqlite3_int64 size = 0;
  if (real->pMethods->xFileSize(real, &size) != SQLITE_OK) return;
  Undo undo;
  undo.offset = offset;
  undo.sizeBefore = size;
  // Only bytes that exist can be saved. For a file of 100 bytes and a write to [80, 130), stop is
  // 100 and 20 bytes are kept; a write starting at 100 keeps none, and the old size alone undoes
  // it.
  const sqlite3_int64 stop = std::min(end, size);
  if (stop > offset) {
    undo.bytes.resize(static_cast<std::size_t>(stop - offset));
    real->pMethods->xRead(real, undo.bytes.data(), static_cast<int>(undo.bytes.size()), offset);
  }
  std::lock_guard lock(S().mutex);
  S().unsynced[*shim->path].push_back(std::move(undo));
}

// --- file methods -------------------------------------------------------------------------------

int Close(sqlite3_file* f) {
  // Closing, like Unlock, is not refused after a Kill, so the connections of the dead run can
  // still release their locks and descriptors.
  sqlite3_file* real = Real(f);
  const int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
  delete Shim(f)->path;
  Shim(f)->path = nullptr;
  return rc;
}

int Read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  if (Dead()) return SQLITE_IOERR_READ;
  return Real(f)->pMethods->xRead(Real(f), buffer, amount, offset);
}

int Write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  // The order matters: a struck write must leave neither a change nor a record, and the old bytes
  // have to be read before the real write replaces them.
  if (const int rc = Strike(Op::Write, f)) return rc;
  Remember(f, offset, offset + amount);
  return Real(f)->pMethods->xWrite(Real(f), buffer, amount, offset);
}

int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (const int rc = Strike(Op::Truncate, f)) return rc;
  // The open end makes Remember keep everything from the new size to the present end, which is
  // what the truncation cuts off.
  Remember(f, size, INT64_MAX);
  return Real(f)->pMethods->xTruncate(Real(f), size);
}

// The seam's record of what is synced stands for the disk's: the sync is not passed on (a test then
// runs at the speed of its writes, not of the disk's flushes).
int Sync(sqlite3_file* f, int) {
  if (const int rc = Strike(Op::Sync, f)) return rc;
  // With its entries gone, the file's present content becomes the state that DropUnsynced returns
  // to.
  if (Shim(f)->path != nullptr) {
    std::lock_guard lock(S().mutex);
    S().unsynced.erase(*Shim(f)->path);
  }
  return SQLITE_OK;
}

int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  if (Dead()) return SQLITE_IOERR_FSTAT;
  return Real(f)->pMethods->xFileSize(Real(f), size);
}

int Lock(sqlite3_file* f, int level) {
  if (Dead()) return SQLITE_IOERR_LOCK;
  return Real(f)->pMethods->xLock(Real(f), level);
}

int Unlock(sqlite3_file* f, int level) {
  return Real(f)->pMethods->xUnlock(Real(f), level);
}

int CheckReservedLock(sqlite3_file* f, int* out) {
  if (Dead()) return SQLITE_IOERR_CHECKRESERVEDLOCK;
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}

int FileControl(sqlite3_file* f, int op, void* arg) {
  if (Dead()) return SQLITE_IOERR;
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}

int SectorSize(sqlite3_file* f) {
  return Real(f)->pMethods->xSectorSize(Real(f));
}

int DeviceCharacteristics(sqlite3_file* f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}

int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  if (Dead()) return SQLITE_IOERR_SHMMAP;
  return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}

int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  // Releasing a lock is allowed even when dead, so a connection can still be closed; only taking
  // one fails.
  if ((flags & SQLITE_SHM_UNLOCK) == 0 && Dead()) return SQLITE_IOERR_SHMLOCK;
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}

void ShmBarrier(sqlite3_file* f) {
  Real(f)->pMethods->xShmBarrier(Real(f));
}

int ShmUnmap(sqlite3_file* f, int deleteFlag) {
  return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}

int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  if (Dead()) {
    *out = nullptr;
    return SQLITE_OK;  // no mapping: SQLite reads instead, and that fails
  }
  return Real(f)->pMethods->xFetch(Real(f), offset, amount, out);
}

int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  return Real(f)->pMethods->xUnfetch(Real(f), offset, p);
}

// The entries are positional and must follow the member order of sqlite3_io_methods. Version 3
// tells SQLite that the shared-memory methods and the Fetch pair are present.
const sqlite3_io_methods kMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

// --- VFS methods --------------------------------------------------------------------------------

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  ShimFile* shim = Shim(f);
  // SQLite calls xClose after a failed open if pMethods is set, so it stays null until the real
  // file is open. The early returns below therefore need no cleanup.
  shim->base.pMethods = nullptr;
  shim->path = nullptr;
  shim->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kRealOffset);
  if (Dead()) return SQLITE_CANTOPEN;
  sqlite3_vfs* real = S().real;
  const int rc = real->xOpen(real, name, shim->real, flags, outFlags);
  if (rc != SQLITE_OK) return rc;
  constexpr int kDurable =
      SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;
  // Databases, their journals and write-ahead logs get a path and so an undo record. Other files,
  // or those without a name, keep a null path and are not rolled back. Close deletes the string.
  if (name != nullptr && (flags & kDurable) != 0) shim->path = new std::string(name);
  shim->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int syncDir) {
  if (Dead()) return SQLITE_IOERR_DELETE;
  const int rc = S().real->xDelete(S().real, name, syncDir);
  // The old entries belong to the deleted file; kept, they would be written into a new file
  // created under the same name. A deletion thus counts as durable at once.
  if (rc == SQLITE_OK) {
    std::lock_guard lock(S().mutex);
    S().unsynced.erase(name);
  }
  return rc;
}

int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  if (Dead()) return SQLITE_IOERR_ACCESS;
  return S().real->xAccess(S().real, name, flags, out);
}

// From here to CurrentTimeInt64 the calls handle no file contents and pass on even after a Kill.
// Each gives the real VFS its own pointer, since an implementation may find its data through it.
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return S().real->xFullPathname(S().real, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) {
  return S().real->xDlOpen(S().real, name);
}
void DlError(sqlite3_vfs*, int n, char* out) {
  S().real->xDlError(S().real, n, out);
}
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return S().real->xDlSym(S().real, handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle) {
  S().real->xDlClose(S().real, handle);
}
int Randomness(sqlite3_vfs*, int n, char* out) {
  return S().real->xRandomness(S().real, n, out);
}
int Sleep(sqlite3_vfs*, int microseconds) {
  return S().real->xSleep(S().real, microseconds);
}
int CurrentTime(sqlite3_vfs*, double* out) {
  return S().real->xCurrentTime(S().real, out);
}
int GetLastError(sqlite3_vfs*, int n, char* out) {
  return S().real->xGetLastError(S().real, n, out);
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return S().real->xCurrentTimeInt64(S().real, out);
}

// Writes the undo entries of one file back, newest first.
void Restore(const std::string& path, const std::vector<Undo>& entries) {
  // Plain system calls bypass the seam, so this works while the disk still counts as dead. Closing
  // a descriptor also drops the process's POSIX locks on that file, one more reason for no
  // connection to have it open.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;  // removed since: nothing to restore
  // Each entry holds the state just before its own operation, so they must be undone backwards. If
  // a byte went from A to B to C, the entries hold A, then B; newest first writes B, then A, and
  // ends at A.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::size_t done = 0;
    while (done < it->bytes.size()) {
      // pwrite may write less than asked, so the loop continues from what is done.
      const ssize_t n = ::pwrite(fd, it->bytes.data() + done, it->bytes.size() - done,
                                 static_cast<off_t>(it->offset) + static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Cuts off what a write had appended. After a truncation from 100 to 40 bytes, the 60 saved
    // bytes have already grown the file back to 100, and this leaves it so.
    if (::ftruncate(fd, static_cast<off_t>(it->sizeBefore)) != 0) break;
  }
  ::close(fd);
}

}  // namespace

FaultVfs& FaultVfs::Install() {
  static FaultVfs seam;
  static std::once_flag once;
  // If the function throws, the flag stays unset and the next Install tries again.
  std::call_once(once, [] {
    State& s = S();
    // Has to be looked up before the registration below: afterwards the default is the seam
    // itself, and its calls would recurse without end.
    s.real = sqlite3_vfs_find(nullptr);
    if (s.real == nullptr || s.real->iVersion < 3)
      throw std::runtime_error("no default SQLite VFS of version 3");
    s.vfs.iVersion = 3;
    // SQLite allocates this many bytes for each open file, so it must hold both the seam's part
    // and the real VFS's file behind it.
    s.vfs.szOsFile = static_cast<int>(kRealOffset) + s.real->szOsFile;
    s.vfs.mxPathname = s.real->mxPathname;
    s.vfs.zName = "tw-fault-seam";
    s.vfs.xOpen = Open;
    s.vfs.xDelete = Delete;
    s.vfs.xAccess = Access;
    s.vfs.xFullPathname = FullPathname;
    s.vfs.xDlOpen = DlOpen;
    s.vfs.xDlError = DlError;
    s.vfs.xDlSym = DlSym;
    s.vfs.xDlClose = DlClose;
    s.vfs.xRandomness = Randomness;
    s.vfs.xSleep = Sleep;
    s.vfs.xCurrentTime = CurrentTime;
    s.vfs.xGetLastError = GetLastError;
    s.vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    s.vfs.xSetSystemCall = s.real->xSetSystemCall;
    s.vfs.xGetSystemCall = s.real->xGetSystemCall;
    s.vfs.xNextSystemCall = s.real->xNextSystemCall;
    // The 1 makes it the default, so databases opened without naming a VFS use it.
    if (sqlite3_vfs_register(&s.vfs, 1) != SQLITE_OK)
      throw std::runtime_error("the fault seam cannot be registered");
  });
  return seam;
}

void FaultVfs::Arm(Fault fault, std::int64_t n, std::string onlyFile) {
  {
    // Emptying the record makes the files' present content the baseline. The lock ends with this
    // block, before the timeline is armed.
    std::lock_guard lock(S().mutex);
    S().unsynced.clear();
  }
  diskfaults::Fault shared = diskfaults::Fault::None;
  // Fault::None takes the default branch and keeps the shared None, which counts without striking.
  switch (fault) {
    case Fault::FailOnce:
      shared = diskfaults::Fault::FailOnce;
      break;
    case Fault::FailFrom:
      shared = diskfaults::Fault::FailFrom;
      break;
    case Fault::DiskFull:
      shared = diskfaults::Fault::DiskFull;
      break;
    case Fault::Kill:
      shared = diskfaults::Fault::Kill;
      break;
    default:
      break;
  }
  diskfaults::Arm(shared, n, std::move(onlyFile));
}

// Leaves the undo record alone, so DropUnsynced still works afterwards.
void FaultVfs::Disarm() {
  diskfaults::Disarm();
}

std::int64_t FaultVfs::WriteOperations() const {
  return diskfaults::Count();
}

bool FaultVfs::Struck() const {
  return diskfaults::Struck();
}

void FaultVfs::DropUnsynced() {
  std::map<std::string, std::vector<Undo>> unsynced;
  {
    std::lock_guard lock(S().mutex);
    // Taking the whole map under the lock empties the shared one, so a second call finds nothing
    // to undo, and the file writes below run without holding the mutex.
    unsynced.swap(S().unsynced);
  }
  for (const auto& [path, entries] : unsynced) Restore(path, entries);
}

void FaultVfs::ForgetUnsynced() {
  std::lock_guard lock(S().mutex);
  S().unsynced.clear();
}

}  // namespace tw::test
