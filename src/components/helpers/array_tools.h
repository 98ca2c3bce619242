// List helper of the server installation: appending, searching and joining lists (tw::List held in
// a Variant; a Variant that holds no list counts as "no list").
#pragma once

#include "core/variant.h"

namespace tw {

class ArrayTools {
 public:
  static ArrayTools& Instance();

  // Appends the value at the end of the list. When the variable holds no list yet: with
  // createList it becomes a one-element list (true), without it nothing changes (false).
  bool AddElement(Variant& list, const Variant& value, bool createList = true) const;
  // True when the list holds an element equal to the value: both converted to text and compared
  // without regard to case ("1" finds 1, "abc" finds "ABC"). Null and Empty never match, neither
  // as the value nor as an element; "no list" holds nothing.
  bool IsInArray(const Variant& value, const Variant& list) const;
  // A new list: the first list's elements followed by the second's; "no list" counts as empty.
  Variant JoinLists(const Variant& first, const Variant& second) const;
};

}  // namespace tw
