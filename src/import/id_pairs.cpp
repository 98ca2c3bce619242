/*
 * Turns the value mappings an importer recorded into plain pairs of old and new ID, then into
 * lookup maps. FromRecords sends both record sets through Collect, whose flag decides what an
 * entry without a new ID becomes.
 */
#include "import/id_pairs.h"

#include "components/helpers/number_tools.h"
#include "records/value_mapping.h"

namespace tw {

namespace {
// keepsOwn: an object copied without a new ID (mechanism 3) keeps the ID it had.
void Collect(const Dictionary& records, bool keepsOwn, std::vector<std::pair<Long, Long>>& out) {
  const NumberTools& numbers = NumberTools::Instance();
  for (const Variant& item : records.Items()) {
    const auto mapping = item.ObjectAs<CTwValueMapping>();
    if (!mapping) continue;
    const Variant& newValue = mapping->NewValue();
    // Null and Empty both count as no new ID, a stored 0 does not: old 7 with new 0 gives the pair
    // (7, 0).
    const bool hasNew = !newValue.IsEmpty() && !newValue.IsNull();
    if (!hasNew && !keepsOwn) continue;
    const Long oldId = numbers.ToLong(mapping->OldValue());
    const Long newId = hasNew ? numbers.ToLong(newValue) : oldId;
    if (!hasNew && oldId == 0) continue;  // no ID field: nothing names these rows
    out.emplace_back(oldId, newId);
  }
}
}  // namespace

IdPairs IdPairs::FromRecords(const Dictionary& imported, const Dictionary& existing) {
  IdPairs pairs;
  Collect(imported, true, pairs.created);
  Collect(existing, false, pairs.matched);
  return pairs;
}

std::unordered_map<Long, Long> IdPairs::MapOf(const std::vector<std::pair<Long, Long>>& first,
                                              const std::vector<std::pair<Long, Long>>& second) {
  std::unordered_map<Long, Long> map;
  map.reserve(first.size() + second.size());
  // emplace leaves a key that is already there, so with (5, 8) in first and (5, 2) in second, 5
  // maps to 8.
  for (const auto& [oldId, newId] : first) map.emplace(oldId, newId);
  for (const auto& [oldId, newId] : second) map.emplace(oldId, newId);
  return map;
}

}  // namespace tw
