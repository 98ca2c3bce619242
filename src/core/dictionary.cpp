/*
 * Keeps key and item pairs in the order they were added, with a hash index for lookup. The pairs
 * lie in slots_, and index_ holds slot numbers plus one, with 0 for a free place and kRemoved for
 * a deleted one. Lookups normalize the key, hash it and walk the index from the hash's place.
 * Removal only marks the slot dead; Compact later closes the gaps, and Rebuild makes the index
 * anew.
 */
#include "core/dictionary.h"

#include <functional>
#include <limits>
#include <utility>

#include "core/error.h"

namespace tw {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kMinIndex = 16;

std::size_t HashOf(std::string_view norm) {
  return std::hash<std::string_view>()(norm);
}

// Size of an index with room for this many keys: a power of two, at most half of it in use.
std::size_t IndexSizeFor(std::size_t keys) {
  // Sizes stay powers of two because lookups use size - 1 as a bit mask. 8 keys fit in 16 places;
  // 9 keys need 18, so the size becomes 32.
  std::size_t size = kMinIndex;
  while (keys * 2 > size) size *= 2;
  return size;
}

}  // namespace

Dictionary::Dictionary(CompareMethod method) : method_(method) {}

std::string Dictionary::KeyOf(std::string_view key) const {
  return method_ == CompareMethod::Text ? FoldCase(key) : std::string(key);
}

bool Dictionary::SlotMatches(std::size_t slot, std::string_view norm, std::size_t hash) const {
  const Slot& s = slots_[slot];
  // The stored hash is compared first, so the text is compared only when the hashes agree. The
  // slot keeps the key as the caller spelled it, hence the caseless comparison in Text mode.
  if (s.hash != hash) return false;
  return method_ == CompareMethod::Text ? EqualsNoCase(s.key, norm) : s.key == norm;
}

std::size_t Dictionary::FindEntry(std::string_view norm, std::size_t hash) const {
  if (index_.empty()) return kNone;
  const std::size_t mask = index_.size() - 1;
  // The walk wraps around at the end and stops at a free place, which exists because Add keeps at
  // least half of the index free. Removed places are passed over, since a key that collided may
  // lie behind them.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t entry = index_[i];
    if (entry == 0) return kNone;
    if (entry != kRemoved && SlotMatches(entry - 1, norm, hash)) return i;
  }
}

std::size_t Dictionary::Find(std::string_view norm, std::size_t hash) const {
  const std::size_t entry = FindEntry(norm, hash);
  return entry == kNone ? kNone : index_[entry] - 1;
}

// Does not look for duplicates and needs a free place in the index; callers see to both
// beforehand.
void Dictionary::Insert(std::size_t slot) {
  const std::size_t mask = index_.size() - 1;
  std::size_t i = slots_[slot].hash & mask;
  while (index_[i] != 0) i = (i + 1) & mask;  // removed entries are dropped by the next rebuild
  index_[i] = static_cast<std::uint32_t>(slot + 1);
  ++indexUsed_;
}

void Dictionary::Rebuild(std::size_t size) {
  std::vector<std::uint32_t>(size, 0).swap(index_);
  indexUsed_ = 0;
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    // The hash kept in the slot is used again, so no key is normalized or hashed anew.
    if (slots_[slot].live) Insert(slot);
  }
}

Long Dictionary::Count() const {
  return count_;
}

bool Dictionary::Exists(std::string_view key) const {
  const std::string norm = KeyOf(key);
  return Find(norm, HashOf(norm)) != kNone;
}

void Dictionary::Add(std::string_view key, Variant item) {
  const std::string norm = KeyOf(key);
  const std::size_t hash = HashOf(norm);
  if (Find(norm, hash) != kNone) Raise(errnum::KeyAlreadyExists, "Dictionary", "");
  // Index entries are 32-bit slot numbers plus one; this limit keeps them from overflowing and
  // from reaching the largest 32-bit value.
  if (slots_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    Raise(errnum::OutOfMemory, "Dictionary", "too many keys");
  }
  // indexUsed_ still counts removed entries. With 16 places, 8 used and 3 live, the next key
  // causes a rebuild at 16; with 8 live it grows to 32. This must precede the push_back, or
  // Rebuild would enter the new slot and Insert would enter it again.
  if ((indexUsed_ + 1) * 2 > index_.size()) {
    // Room for one more, removed entries dropped; the index doubles only when the live keys need it.
    Rebuild(IndexSizeFor(static_cast<std::size_t>(count_) + 1));
  }
  slots_.push_back(Slot{std::string(key), std::move(item), hash, true});
  ++count_;
  Insert(slots_.size() - 1);
}

Variant Dictionary::Item(std::string_view key) const {
  const std::string norm = KeyOf(key);
  const std::size_t slot = Find(norm, HashOf(norm));
  // A missing key gives an empty Variant and is not added.
  return slot == kNone ? Variant() : slots_[slot].item;
}

void Dictionary::SetItem(std::string_view key, Variant item) {
  const std::string norm = KeyOf(key);
  const std::size_t slot = Find(norm, HashOf(norm));
  if (slot == kNone) {
    Add(key, std::move(item));
  } else {
    // Replacing keeps the slot, so the key keeps its place in the order and its first spelling.
    slots_[slot].item = std::move(item);
  }
}

void Dictionary::Remove(std::string_view key) {
  const std::string norm = KeyOf(key);
  const std::size_t hash = HashOf(norm);
  const std::size_t entry = FindEntry(norm, hash);
  if (entry == kNone) Raise(errnum::ElementNotFound, "Dictionary", "");
  Slot& dead = slots_[index_[entry] - 1];
  // Setting 0 here would end the walk too early for keys placed further on.
  index_[entry] = kRemoved;
  dead.live = false;
  std::string().swap(dead.key);
  dead.item = Variant();  // release the item now, not at the next compaction
  --count_;
  const size_t deadSlots = slots_.size() - static_cast<size_t>(count_);
  // Compaction waits until more than 16 slots are dead and they outnumber the live ones: 17 dead
  // with 16 live compacts, 17 with 17 does not. This spreads its cost over many removals.
  if (deadSlots > 16 && deadSlots > static_cast<size_t>(count_)) Compact();
}

void Dictionary::RemoveAll() {
  // The storage goes too: a dictionary of many keys emptied for the next use gives its memory back.
  std::deque<Slot>().swap(slots_);
  std::vector<std::uint32_t>().swap(index_);
  indexUsed_ = 0;
  count_ = 0;
}

// Moves live slots forward in their order. Slot numbers change by this, so the index must be
// rebuilt afterwards.
void Dictionary::Compact() {
  size_t to = 0;
  for (size_t from = 0; from < slots_.size(); ++from) {
    if (!slots_[from].live) continue;
    if (to != from) slots_[to] = std::move(slots_[from]);
    ++to;
  }
  slots_.resize(to);
  Rebuild(IndexSizeFor(to));
}

// Gives keys as first spelled, in slot order; Items walks the same way, so equal positions in both
// lists belong together.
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
