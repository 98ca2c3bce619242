// Collations and SQL functions that every connection of the embedded server registers, so that
// SQLite compares and computes text as SQL Server does with its default collation.
#pragma once

#include <sqlite3.h>

#include <string_view>

namespace tw::dbserver {

// Case-insensitive, accent-sensitive, Unicode-aware comparison (tw::CompareTextNoCase); trailing
// spaces are not significant (SQL Server pads the shorter text before comparing). Given to every
// character and GUID column the server creates.
inline constexpr std::string_view kCaseInsensitiveCollation = "TW_CI_AS";
// Dates stored as text compared as points in time: "2024-03-02" equals "2024-03-02 00:00:00", and
// "20240302", "2024-03-02T00:00" and the other literal forms SQL Server accepts compare correctly
// against stored values. Given to every DATETIME column.
inline constexpr std::string_view kDateTimeCollation = "TW_DATETIME";

// Registers the collations and functions on the connection:
//   like(pattern, text[, escape])  LIKE, case-insensitive, with SQL Server's [set], [a-z] and [^set]
//   getdate(), getutcdate()        the current local / UTC time as stored dates ("YYYY-MM-DD hh:mm:ss.fff")
//   newid()                        a random GUID
//   len(text)                      length in characters without trailing spaces
//   upper(text), lower(text)       Unicode-aware
//   charindex(find, text[, start]) 1-based position, case-insensitive; 0 when absent
//   tw_data_type(declared)         lower-case SQL Server type name (INFORMATION_SCHEMA.COLUMNS.DATA_TYPE)
//   tw_char_length(declared)       character length of a character type, -1 for MAX, NULL otherwise
// Returns the first SQLite error code, SQLITE_OK when all were registered.
int RegisterServerFunctions(sqlite3* db);

// The comparisons behind the collations (exposed for tests and for the server's own lookups).
int CompareCaseInsensitive(std::string_view a, std::string_view b);
int CompareDateTimeText(std::string_view a, std::string_view b);
// LIKE as SQL Server evaluates it under the default collation. escape 0 = none.
bool LikeMatch(std::string_view pattern, std::string_view text, char32_t escape = 0);

}  // namespace tw::dbserver
