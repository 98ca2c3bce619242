// Insertion-ordered keyed dictionary (the scripting runtime's Dictionary). Keys are texts compared
// either binary (the default, as the runtime's) or case-insensitively; items are Variants.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "core/variant.h"

namespace tw {

class Dictionary : public Object {
 public:
  explicit Dictionary(CompareMethod method = CompareMethod::Binary);

  Long Count() const;
  bool Exists(std::string_view key) const;
  // Adds a new key; error 457 "This key is already associated with an element" when present.
  void Add(std::string_view key, Variant item);
  // Item of a key; Empty when absent (reading does not add the key).
  Variant Item(std::string_view key) const;
  // Sets the item, adding the key at the end when absent.
  void SetItem(std::string_view key, Variant item);
  void Remove(std::string_view key);  // error 32811 when absent
  void RemoveAll();
  // Keys and items in insertion order, as lists.
  List Keys() const;
  List Items() const;
  CompareMethod Method() const { return method_; }

 private:
  // The key as it is compared: folded in Text mode.
  std::string KeyOf(std::string_view key) const;
  // The index entry / the slot holding the normalised key, or the largest size_t when none does.
  std::size_t FindEntry(std::string_view norm, std::size_t hash) const;
  std::size_t Find(std::string_view norm, std::size_t hash) const;
  bool SlotMatches(std::size_t slot, std::string_view norm, std::size_t hash) const;
  void Insert(std::size_t slot);   // enters a slot into the index (room made, the key absent)
  void Rebuild(std::size_t size);  // a fresh index of that size over the live slots
  void Compact();
  CompareMethod method_;
  // Slots in insertion order; a removed key leaves a dead slot ("" is a valid key, so liveness is
  // kept apart). Dead slots are squeezed out once they outnumber the live ones. A deque: growing
  // never copies the slots nor holds room for as many again.
  struct Slot {
    std::string key;
    Variant item;
    std::size_t hash = 0;  // of the normalised key
    bool live = true;
  };
  std::deque<Slot> slots_;
  // The index: open addressing over the slots, each key held once (in its slot). An entry is 0 (free),
  // kRemoved, or slot + 1. Its size is a power of two and at most half of it is in use.
  static constexpr std::uint32_t kRemoved = 0xFFFFFFFFu;
  std::vector<std::uint32_t> index_;
  std::size_t indexUsed_ = 0;  // entries that are not free (live and removed)
  Long count_ = 0;
};

}  // namespace tw
