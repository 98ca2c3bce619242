/*
 * Judges each disk operation reported to Before() against one process-wide fault plan held behind
 * a mutex. Arm() resets the plan and its counter; Before() counts the matching operations, notes
 * the first strike and returns the errno to fail with. Two atomics sit outside the lock: one lets
 * a run that was never armed skip it, the other tells Before() and Dead() that the process counts
 * as dead.
 */
#include "core/disk_faults.h"

#include <atomic>
#include <cerrno>
#include <mutex>

namespace tw::diskfaults {
namespace {

struct State {
  std::mutex mutex;
  Fault fault = Fault::None;
  std::int64_t strikeAt = 0;
  std::int64_t count = 0;
  bool struck = false;
  std::string onlyPath;
  std::string struckAt;
};

// Set by the first Arm: until then Before() takes no lock.
std::atomic<bool> gArmed{false};
std::atomic<bool> gDead{false};

State& S() {
  static State state;
  return state;
}

bool EndsWith(std::string_view path, std::string_view suffix) {
  return path.size() >= suffix.size() &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool NeedsRoom(Effect effect) {
  return effect == Effect::Create || effect == Effect::Write;
}

}  // namespace

const char* EffectName(Effect effect) {
  switch (effect) {
    case Effect::Create:
      return "create";
    case Effect::Write:
      return "write";
    case Effect::Sync:
      return "sync";
    case Effect::Truncate:
      return "truncate";
    case Effect::Rename:
      return "rename";
    case Effect::Remove:
      return "remove";
    default:
      return "permissions";
  }
}

int Before(Effect effect, std::string_view path) noexcept {
  if (!gArmed.load(std::memory_order_acquire)) return 0;
  if (gDead.load(std::memory_order_acquire)) return EIO;
  State& s = S();
  std::lock_guard lock(s.mutex);
  // Another thread may have struck a Kill while this one waited for the lock; such a call must
  // neither be counted nor go ahead.
  if (gDead.load()) return EIO;
  if (!s.onlyPath.empty() && !EndsWith(path, s.onlyPath)) return 0;
  ++s.count;
  if (s.fault == Fault::None) return 0;
  // With strikeAt 3 the calls counted 1 and 2 pass and the third strikes; from then on struck
  // keeps this test from letting later calls through.
  if (!s.struck && s.count < s.strikeAt) return 0;
  const bool first = !s.struck;
  if (first) {
    s.struck = true;
    // The function is noexcept, so a failed allocation here must not escape; the fault still
    // strikes, only its place stays unrecorded.
    try {
      s.struckAt = std::string(EffectName(effect)) + " " + std::string(path);
    } catch (...) {
    }
  }
  switch (s.fault) {
    case Fault::FailOnce:
      return first ? EIO : 0;
    case Fault::FailFrom:
      return EIO;
    case Fault::DiskFull:
      // The strike is recorded even when the n-th operation is, say, a rename, which needs no room
      // and goes ahead.
      return NeedsRoom(effect) ? ENOSPC : 0;
    case Fault::Kill:
      gDead.store(true, std::memory_order_release);
      return EIO;
    default:
      return 0;
  }
}

bool Dead() noexcept {
  return gDead.load(std::memory_order_acquire);
}

void Arm(Fault fault, std::int64_t n, std::string onlyPath) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.fault = fault;
  s.strikeAt = n;
  s.count = 0;
  s.struck = false;
  s.onlyPath = std::move(onlyPath);
  s.struckAt.clear();
  gDead.store(false);
  gArmed.store(true, std::memory_order_release);
}

void Disarm() {
  std::lock_guard lock(S().mutex);
  S().fault = Fault::None;
}

void KillNow() {
  std::lock_guard lock(S().mutex);
  S().struck = true;
  gDead.store(true, std::memory_order_release);
  gArmed.store(true, std::memory_order_release);
}

std::int64_t Count() {
  std::lock_guard lock(S().mutex);
  return S().count;
}

bool Struck() {
  std::lock_guard lock(S().mutex);
  return S().struck;
}

std::string StruckAt() {
  std::lock_guard lock(S().mutex);
  return S().struckAt;
}

}  // namespace tw::diskfaults
