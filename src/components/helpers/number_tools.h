// Number helper of the server installation: turns field values, list elements and keys into Longs.
#pragma once

#include "core/variant.h"

namespace tw {

class NumberTools {
 public:
  static NumberTools& Instance();

  // The value as a Long, never raising:
  //  - numbers, Booleans (True = -1), dates (whole days) and numeric texts (" 12 ", "3.5") are
  //    converted as the platform's Long conversion does (halves round to even);
  //  - Null, Empty, non-numeric texts, objects, lists and values outside the Long range give 0.
  // Callers use it on field values and identifiers read from databases, files and lists, where a
  // missing value means "no identifier" (0) rather than a failure.
  Long ToLong(const Variant& value) const;
};

}  // namespace tw
