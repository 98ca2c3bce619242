// Growing and searching lists (a tw::List held in a Variant; a Variant that holds no list is "not a
// list"). Matching is textual and ignores case; elements whose text is empty are never matched.
#pragma once

#include <string_view>

#include "core/variant.h"

namespace tw::basCTwArrayMgr {

// Stores the value at the index, growing the list to 0..index+margin when the index lies beyond
// its end; a negative index appends, a negative margin counts as 0. A variable that holds no list
// becomes a list 0..margin with the value at 0, whatever the index. True on success; a failure is
// logged and raised again. A list never grows beyond the upper bound 16777215 (error 7 "Out of
// memory"; above the Long range error 6 "Overflow").
bool TwArrMgr_AddElement(Variant& list, const Variant& value, Long index, Long margin);
// TwArrMgr_AddElement with margin 0.
bool TwArrMgr_AddElementToArray(Variant& list, const Variant& value, Long index);
// Looks for the value from the start index on: position receives the index of the first element
// whose text is not empty and equals the value's text ignoring case, else -1. A start index below
// 0 raises error 9; a Null value matches nothing.
bool Exists(const Variant& list, const Variant& value, Long& position, Long start);
// Exists with the text as value.
bool TwArrMgr_IsValueInArray(std::string_view value, const Variant& list, Long& position, Long start);

}  // namespace tw::basCTwArrayMgr
