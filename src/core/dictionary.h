// Insertion-ordered keyed dictionary (the scripting runtime's Dictionary). Keys are texts compared
// either binary (the default, as the runtime's) or case-insensitively; items are Variants.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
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
  std::string KeyOf(std::string_view key) const;
  void Compact();
  CompareMethod method_;
  // Slots in insertion order; a removed key leaves a dead slot ("" is a valid key, so liveness is
  // kept apart). Dead slots are squeezed out once they outnumber the live ones.
  std::vector<std::string> keys_;
  std::vector<Variant> items_;
  std::vector<bool> live_;
  std::unordered_map<std::string, size_t> index_;  // normalised key -> slot
  Long count_ = 0;
};

}  // namespace tw
