// The old and new IDs of the objects one import handled: those it copied (created) and those it found
// present by their uniqueness fields (matched), each in the importer's order. References to either kind
// take the new ID; the child rows of a matched object are not brought (the object Kelvra has keeps its
// own), those of a created one follow it.
#pragma once

#include <unordered_map>
#include <utility>
#include <vector>

#include "core/dictionary.h"
#include "core/variant.h"

namespace tw {

struct IdPairs {
  std::vector<std::pair<Long, Long>> created;
  std::vector<std::pair<Long, Long>> matched;

  bool Empty() const { return created.empty() && matched.empty(); }
  // Old ID -> new ID of the created objects, of the matched ones, of both (the first pair of an old ID
  // counts).
  std::unordered_map<Long, Long> CreatedMap() const { return MapOf(created, {}); }
  std::unordered_map<Long, Long> MatchedMap() const { return MapOf(matched, {}); }
  std::unordered_map<Long, Long> AllMap() const { return MapOf(created, matched); }

  // The pairs of an importer's records (ImportedIDs and ExistentIDs): each mapping's OldValue and
  // NewValue as Long; an object copied under its own ID (no new ID) pairs with itself, a matched one
  // without an ID field is left out.
  static IdPairs FromRecords(const Dictionary& imported, const Dictionary& existing);

 private:
  static std::unordered_map<Long, Long> MapOf(const std::vector<std::pair<Long, Long>>& first,
                                              const std::vector<std::pair<Long, Long>>& second);
};

}  // namespace tw
