/*
 * Converts a Variant to a Long without letting a TwError out: types with no numeric meaning give 0
 * at once, texts must pass IsNumeric first, and a conversion that still raises gives 0.
 */
#include "components/helpers/number_tools.h"

#include "core/error.h"

namespace tw {

NumberTools& NumberTools::Instance() {
  static NumberTools tools;
  return tools;
}

Long NumberTools::ToLong(const Variant& value) const {
  switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
    case VarType::Object:
    case VarType::List:
    case VarType::Bytes:
      return 0;
    case VarType::String:
      if (!IsNumeric(value)) return 0;
      break;
    default:
      break;
  }
  try {
    return value.ToLong();
  } catch (const TwError&) {
    return 0;  // overflow
  }
}

}  // namespace tw
