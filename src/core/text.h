// Text helpers shared by every layer. Text is UTF-8 throughout the system.
#pragma once

#include <string>
#include <string_view>

#include "core/variant.h"

namespace tw {

// Case-insensitive, Unicode-aware comparison (full case folding; accents are significant, as in the
// database server's default collation). Returns <0, 0, >0. An ASCII fast path avoids conversions.
int CompareTextNoCase(std::string_view a, std::string_view b);
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return CompareTextNoCase(a, b) == 0;
}
// True when the text ends with the other, compared as EqualsNoCase compares.
inline bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && EqualsNoCase(text.substr(text.size() - end.size()), end);
}
// Binary comparison of the texts' UTF-16 code units (the platform's binary compare).
int CompareBinary(std::string_view a, std::string_view b);

// Length in UTF-16 code units (the platform's Len). Invalid UTF-8 bytes count one each.
Long Len(std::string_view s);
// The first n UTF-16 units / from unit start (0-based); never splits a code point.
std::string Left(std::string_view s, Long n);
std::string Mid(std::string_view s, Long start, Long n = -1);

// Removes leading and trailing spaces (U+0020 only, as the platform's Trim).
std::string Trim(std::string_view s);
std::string LTrim(std::string_view s);
std::string RTrim(std::string_view s);

// Replaces every occurrence of what by with (binary comparison). An empty what returns s unchanged.
std::string ReplaceAll(std::string_view s, std::string_view what, std::string_view with);
// Case-insensitive (Unicode-aware) variant.
std::string ReplaceAllNoCase(std::string_view s, std::string_view what, std::string_view with);
// Splits at every occurrence of delimiter; "" gives one empty element (the platform's Split gives
// an empty list for "": SplitText returns an empty list for empty input when emptyGivesNone).
List SplitText(std::string_view s, std::string_view delimiter, bool emptyGivesNone = true);

std::string ToUpper(std::string_view s);  // Unicode-aware
std::string ToLower(std::string_view s);
// Full Unicode case folding: two texts are equal under CompareTextNoCase exactly when their folded
// forms are byte-equal, so the folded form can key a hash map (the Text mode of Dictionary).
std::string FoldCase(std::string_view s);

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at s[i]; 0 when the bytes there are
// not one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);
// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t codePoint);

// True when s is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view s);

}  // namespace tw
