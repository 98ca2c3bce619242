/*
 * Checks a project name before database and folder names are formed from it.
 */
#include "components/server/names.h"

#include "core/text.h"

namespace tw {

bool IsAcceptableProjectName(std::string_view name) {
  if (name.empty() || Len(name) > 100 || !IsValidUtf8(name)) return false;
  if (Trim(name) != name) return false;
  // Unsigned, so the bytes of multi-byte UTF-8 characters stay above 0x7F and pass.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '/':
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        return false;
      default:
        break;
    }
  }
  return name != "." && name != "..";
}

}  // namespace tw
