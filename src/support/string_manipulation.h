// Small text helpers for building SQL (bracketed names, quoted literals) and cutting texts. Prefix
// and suffix tests ignore case (Unicode-aware); quote doubling is binary. Lengths count UTF-16 units.
#pragma once

#include <string>
#include <string_view>

#include "core/variant.h"

namespace tw::basCTwStringManipulation {

// "" for Empty and Null, else the value's text (raises for values without one, e.g. objects).
std::string TwStrMan_VarToString(const Variant& value);
// The text before the first NUL character (all of it when there is none).
std::string TwStrMan_GetNullTerminatedString(std::string_view text);
// Case-insensitive over the length of the prefix / suffix; an empty prefix or suffix always matches.
bool TwStrMan_StartsWith(std::string_view text, std::string_view prefix);
bool TwStrMan_EndsWith(std::string_view text, std::string_view suffix);
std::string TwStrMan_EnsurePrefix(std::string_view text, std::string_view prefix);
std::string TwStrMan_EnsureSuffix(std::string_view text, std::string_view suffix);
// The name without surrounding spaces, with "[" and "]" added where missing.
std::string TwStrMan_BracketName(std::string_view name);
// The text between two delimiters. With onlyIfMissing a delimiter already at an end is not doubled.
// An empty text sets the caller's onlyIfMissing to false and gives the delimiter twice.
std::string TwStrMan_SurroundString(std::string_view text, std::string_view delimiter, bool& onlyIfMissing);
// The value's text with every ' doubled. Null raises error 94 "Invalid use of Null".
std::string TwStrMan_EscapeQuotes(const Variant& value);
// The text trimmed of spaces, then without one leading prefix / trailing suffix (case-insensitive).
std::string TwStrMan_StripLeading(std::string_view text, std::string_view prefix);
std::string TwStrMan_StripTrailing(std::string_view text, std::string_view suffix);

}  // namespace tw::basCTwStringManipulation
