/*
 * Tests, adds and removes prefixes and suffixes of texts, and prepares names and values for SQL.
 * The Ensure and Strip functions rest on the two tests StartsWith and EndsWith, so they ignore
 * case as well, and BracketName and SurroundString are built from the Ensure pair. Failures are
 * handled in different ways: some functions log and return an empty text, one logs and raises
 * again, the rest let the error through.
 */
#include "support/string_manipulation.h"

#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"
#include "support/event_logger.h"

namespace tw::basCTwStringManipulation {

namespace {

std::string Right(std::string_view text, Long n) {
  const Long len = Len(text);
  // Mid counts from 0: the last 2 of "abcde" start at 5 - 2 = 3, which gives "de". The length test
  // keeps the start from going negative.
  return n >= len ? std::string(text) : Mid(text, len - n);
}

}  // namespace

std::string TwStrMan_VarToString(const Variant& value) {
  if (value.IsEmpty() || value.IsNull()) return {};
  return value.ToStr();
}

std::string TwStrMan_GetNullTerminatedString(std::string_view text) {
  try {
    const size_t nul = text.find('\0');
    return std::string(nul == std::string_view::npos ? text : text.substr(0, nul));
  } catch (...) {
    RaiseAgain(basEventLogger::LogCaught(".TwStrMan_GetNullTerminatedString"));
  }
}

bool TwStrMan_StartsWith(std::string_view text, std::string_view prefix) {
  const Long n = Len(prefix);
  if (n == 0) return true;
  if (Len(text) < n) return false;
  return EqualsNoCase(Left(text, n), prefix);
}

bool TwStrMan_EndsWith(std::string_view text, std::string_view suffix) {
  const Long n = Len(suffix);
  if (n == 0) return true;
  if (Len(text) < n) return false;
  return EqualsNoCase(Right(text, n), suffix);
}

std::string TwStrMan_EnsurePrefix(std::string_view text, std::string_view prefix) {
  if (TwStrMan_StartsWith(text, prefix)) return std::string(text);
  return std::string(prefix) + std::string(text);
}

std::string TwStrMan_EnsureSuffix(std::string_view text, std::string_view suffix) {
  if (TwStrMan_EndsWith(text, suffix)) return std::string(text);
  return std::string(text) + std::string(suffix);
}

std::string TwStrMan_BracketName(std::string_view name) {
  // Trimming comes first, or a bracket behind a space would not be recognized: " tblUser] "
  // becomes "[tblUser]".
  return TwStrMan_EnsureSuffix(TwStrMan_EnsurePrefix(Trim(name), "["), "]");
}

std::string TwStrMan_SurroundString(std::string_view text, std::string_view delimiter, bool& onlyIfMissing) {
  int line = 0;
  try {
    line = 10;
    // Without this, an empty text and the delimiter ' would give a single ': the prefix step adds
    // it, and the suffix step then takes that same character for the closing one.
    if (text.empty()) onlyIfMissing = false;
    if (onlyIfMissing) {
      line = 20;
      return TwStrMan_EnsureSuffix(TwStrMan_EnsurePrefix(text, delimiter), delimiter);
    }
    line = 30;
    return std::string(delimiter) + std::string(text) + std::string(delimiter);
  } catch (...) {
    basEventLogger::LogCaught(fmt::format(".TwStrMan_SurroundString, Line#{}", line));
    return {};
  }
}

std::string TwStrMan_EscapeQuotes(const Variant& value) {
  return ReplaceAll(value.ToStr(), "'", "''");
}

std::string TwStrMan_StripLeading(std::string_view text, std::string_view prefix) {
  try {
    std::string result = Trim(text);
    // Cuts one prefix only and does not trim again, so spaces behind the prefix stay.
    if (!result.empty() && TwStrMan_StartsWith(result, prefix)) result = Mid(result, Len(prefix));
    return result;
  } catch (...) {
    basEventLogger::LogCaught("TwStrMan_StripLeading");
    return {};
  }
}

std::string TwStrMan_StripTrailing(std::string_view text, std::string_view suffix) {
  try {
    std::string result = Trim(text);
    // A match means the suffix is no longer than the text, so the length cannot go negative:
    // "report.MDB" without ".mdb" keeps 10 - 4 = 6 characters.
    if (!result.empty() && TwStrMan_EndsWith(result, suffix))
      result = Left(result, Len(result) - Len(suffix));
    return result;
  } catch (...) {
    basEventLogger::LogCaught("TwStrMan_StripTrailing");
    return {};
  }
}

}  // namespace tw::basCTwStringManipulation
