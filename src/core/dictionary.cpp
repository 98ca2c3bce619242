#include "core/dictionary.h"

#include <functional>
#include <limits>
#include <utility>

#include "core/error.h"

namespace tw {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kMinIndex = 16;

std::size_t HashOf(std::string_view norm) { return std::hash<std::string_view>()(norm); }

// True when the stored key, folded, equals the folded text; ASCII keys are compared without folding
// a copy.
bool FoldedEquals(std::string_view stored, std::string_view norm) {
  bool ascii = true;
  for (const char c : stored) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) return FoldCase(stored) == norm;
  if (stored.size() != norm.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    char c = stored[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != norm[i]) return false;
  }
  return true;
}

}  // namespace

Dictionary::Dictionary(CompareMethod method) : method_(method) {}

std::string Dictionary::KeyOf(std::string_view key) const {
  return method_ == CompareMethod::Text ? FoldCase(key) : std::string(key);
}

bool Dictionary::SlotMatches(std::size_t slot, std::string_view norm, std::size_t hash) const {
  const Slot& s = slots_[slot];
  if (s.hash != hash) return false;
  return method_ == CompareMethod::Text ? FoldedEquals(s.key, norm) : s.key == norm;
}

std::size_t Dictionary::Find(std::string_view norm, std::size_t hash) const {
  if (index_.empty()) return kNone;
  const std::size_t mask = index_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t entry = index_[i];
    if (entry == 0) return kNone;
    if (entry != kRemoved && SlotMatches(entry - 1, norm, hash)) return entry - 1;
  }
}

void Dictionary::Insert(std::size_t slot) {
  const std::size_t mask = index_.size() - 1;
  std::size_t i = slots_[slot].hash & mask;
  while (index_[i] != 0) i = (i + 1) & mask;  // removed entries are dropped by the next rebuild
  index_[i] = static_cast<std::uint32_t>(slot + 1);
  ++indexUsed_;
}

void Dictionary::Rebuild(std::size_t capacity) {
  std::vector<std::uint32_t>(capacity, 0).swap(index_);
  indexUsed_ = 0;
  const std::size_t mask = capacity - 1;
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    if (!slots_[slot].live) continue;
    std::size_t i = slots_[slot].hash & mask;
    while (index_[i] != 0) i = (i + 1) & mask;
    index_[i] = static_cast<std::uint32_t>(slot + 1);
    ++indexUsed_;
  }
}

Long Dictionary::Count() const { return count_; }

bool Dictionary::Exists(std::string_view key) const {
  const std::string norm = KeyOf(key);
  return Find(norm, HashOf(norm)) != kNone;
}

void Dictionary::Add(std::string_view key, Variant item) {
  const std::string norm = KeyOf(key);
  const std::size_t hash = HashOf(norm);
  if (Find(norm, hash) != kNone) Raise(errnum::KeyAlreadyExists, "Dictionary", "");
  if (slots_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    Raise(errnum::OutOfMemory, "Dictionary", "too many keys");
  }
  if ((indexUsed_ + 1) * 2 > index_.size()) {
    // Room for one more, removed entries dropped; the index doubles only when the live keys need it.
    std::size_t capacity = kMinIndex;
    while (static_cast<std::size_t>(count_ + 1) * 2 > capacity) capacity *= 2;
    Rebuild(capacity);
  }
  slots_.push_back(Slot{std::string(key), std::move(item), hash, true});
  ++count_;
  Insert(slots_.size() - 1);
}

Variant Dictionary::Item(std::string_view key) const {
  const std::string norm = KeyOf(key);
  const std::size_t slot = Find(norm, HashOf(norm));
  return slot == kNone ? Variant() : slots_[slot].item;
}

void Dictionary::SetItem(std::string_view key, Variant item) {
  const std::string norm = KeyOf(key);
  const std::size_t slot = Find(norm, HashOf(norm));
  if (slot == kNone) {
    Add(key, std::move(item));
  } else {
    slots_[slot].item = std::move(item);
  }
}

void Dictionary::Remove(std::string_view key) {
  const std::string norm = KeyOf(key);
  const std::size_t hash = HashOf(norm);
  const std::size_t slot = Find(norm, hash);
  if (slot == kNone) Raise(errnum::ElementNotFound, "Dictionary", "");
  const std::size_t mask = index_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (index_[i] == slot + 1) {
      index_[i] = kRemoved;
      break;
    }
  }
  Slot& dead = slots_[slot];
  dead.live = false;
  std::string().swap(dead.key);
  dead.item = Variant();  // release the item now, not at the next compaction
  --count_;
  const size_t deadSlots = slots_.size() - static_cast<size_t>(count_);
  if (deadSlots > 16 && deadSlots > static_cast<size_t>(count_)) Compact();
}

void Dictionary::RemoveAll() {
  // The storage goes too: a dictionary of many keys emptied for the next use gives its memory back.
  std::deque<Slot>().swap(slots_);
  std::vector<std::uint32_t>().swap(index_);
  indexUsed_ = 0;
  count_ = 0;
}

void Dictionary::Compact() {
  size_t to = 0;
  for (size_t from = 0; from < slots_.size(); ++from) {
    if (!slots_[from].live) continue;
    if (to != from) slots_[to] = std::move(slots_[from]);
    ++to;
  }
  slots_.resize(to);
  std::size_t capacity = kMinIndex;
  while (to * 2 > capacity) capacity *= 2;
  Rebuild(capacity);
}

List Dictionary::Keys() const {
  List out;
  out.reserve(static_cast<size_t>(count_));
  for (const Slot& s : slots_) {
    if (s.live) out.emplace_back(s.key);
  }
  return out;
}

List Dictionary::Items() const {
  List out;
  out.reserve(static_cast<size_t>(count_));
  for (const Slot& s : slots_) {
    if (s.live) out.push_back(s.item);
  }
  return out;
}

}  // namespace tw
