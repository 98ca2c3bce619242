#include "import/id_pairs.h"

#include "components/helpers/number_tools.h"
#include "import/records/value_mapping.h"

namespace tw {

namespace {
void Collect(const Dictionary& records, std::vector<std::pair<Long, Long>>& out) {
  const NumberTools& numbers = NumberTools::Instance();
  for (const Variant& item : records.Items()) {
    const auto mapping = item.ObjectAs<CTwValueMapping>();
    if (!mapping || mapping->NewValue().IsEmpty() || mapping->NewValue().IsNull()) continue;
    out.emplace_back(numbers.ToLong(mapping->OldValue()), numbers.ToLong(mapping->NewValue()));
  }
}
}  // namespace

IdPairs IdPairs::FromRecords(const Dictionary& imported, const Dictionary& existing) {
  IdPairs pairs;
  Collect(imported, pairs.created);
  Collect(existing, pairs.matched);
  return pairs;
}

std::unordered_map<Long, Long> IdPairs::MapOf(const std::vector<std::pair<Long, Long>>& first,
                                              const std::vector<std::pair<Long, Long>>& second) {
  std::unordered_map<Long, Long> map;
  map.reserve(first.size() + second.size());
  for (const auto& [oldId, newId] : first) map.emplace(oldId, newId);
  for (const auto& [oldId, newId] : second) map.emplace(oldId, newId);
  return map;
}

}  // namespace tw
