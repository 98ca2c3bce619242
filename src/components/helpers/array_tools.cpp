/*
 * Appends to, searches and joins lists held in a Variant, with IsList deciding first whether there
 * is a list to work on. The helper has no state, so its members depend on their arguments alone.
 */
#include "components/helpers/array_tools.h"

#include "components/helpers/string_tools.h"
#include "core/text.h"

namespace tw {

ArrayTools& ArrayTools::Instance() {
  static ArrayTools tools;
  return tools;
}

bool ArrayTools::AddElement(Variant& list, const Variant& value, bool createList) const {
  if (!list.IsList()) {
    if (!createList) return false;
    // Whatever the variable held before, such as a number, is replaced and does not become the
    // first element.
    list = Variant(List{value});
    return true;
  }
  list.AsList().push_back(value);
  return true;
}

bool ArrayTools::IsInArray(const Variant& value, const Variant& list) const {
  if (!list.IsList() || value.IsNull() || value.IsEmpty()) return false;
  const auto& strings = StringTools::Instance();
  // Converted once, before the loop, since each element is compared with the same text.
  const std::string wanted = strings.ToString(value);
  for (const auto& element : list.AsList()) {
    if (element.IsNull() || element.IsEmpty()) continue;
    if (EqualsNoCase(strings.ToString(element), wanted)) return true;
  }
  return false;
}

Variant ArrayTools::JoinLists(const Variant& first, const Variant& second) const {
  List joined;
  if (first.IsList()) joined = first.AsList();
  if (second.IsList()) {
    const auto& more = second.AsList();
    joined.insert(joined.end(), more.begin(), more.end());
  }
  return Variant(std::move(joined));
}

}  // namespace tw
