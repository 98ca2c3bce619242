// How the process's heap gives memory back, set once at the start of a program that runs long and
// reads files of any size (the migration tool, the recordset tool).
//
// By default the C library raises the size from which a block is mapped on its own each time a large
// block is freed, so after the first big file every later block of a file's size stays in the heap,
// resident, and a process keeps the high-water mark of the largest file it read. A fixed threshold
// maps large blocks on their own and unmaps them when freed; the heap's free top is only trimmed
// beyond a few megabytes, so that the many small objects of an import do not grow and shrink it
// object by object.
#pragma once

#include <cstddef>

namespace tw {

struct MemoryPolicy {
  std::size_t mapFromBytes = std::size_t{128} << 10;   // blocks of this size and more are mapped alone
  std::size_t trimBeyondBytes = std::size_t{4} << 20;  // free heap top kept up to this size
};

// Applies the policy to the process; false when the C library refused a setting (the defaults then
// stay, which is harmless).
bool ApplyMemoryPolicy(const MemoryPolicy& policy = MemoryPolicy{});

}  // namespace tw
