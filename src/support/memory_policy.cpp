/*
 * Hands both thresholds to mallopt, which takes ints and returns 1 on success; larger values are
 * turned down before either is set.
 */
#include "support/memory_policy.h"

#include <malloc.h>

#include <climits>

namespace tw {

bool ApplyMemoryPolicy(const MemoryPolicy& policy) {
  if (policy.mapFromBytes > INT_MAX || policy.trimBeyondBytes > INT_MAX) return false;
  const bool mapped = mallopt(M_MMAP_THRESHOLD, static_cast<int>(policy.mapFromBytes)) == 1;
  const bool trimmed = mallopt(M_TRIM_THRESHOLD, static_cast<int>(policy.trimBeyondBytes)) == 1;
  return mapped && trimmed;
}

}  // namespace tw
