// SQL Server column types as the embedded server stores and reports them.
//
// A column keeps its SQL Server type as its SQLite declared type ("INT", "NVARCHAR(50)", "MONEY", ...),
// so the type can be read back from the schema and from sqlite3_column_decltype. VARCHAR(MAX) and its
// kin are stored with their largest length ("VARCHAR(2147483647)") because SQLite type names take
// numbers only. Values are stored as:
//   integers and BIT (0/1)      INTEGER
//   REAL, FLOAT, DECIMAL, MONEY REAL (MONEY read back as Currency, rounded to four decimals)
//   DATETIME, SMALLDATETIME     text "YYYY-MM-DD hh:mm:ss[.fff]" (compared as dates, see collations)
//   UNIQUEIDENTIFIER            text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (read back as "{...}")
//   character types             text (UTF-8)
//   binary types, TIMESTAMP     BLOB
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/variant.h"
#include "platform/adodb/backend.h"

namespace tw::dbserver {

enum class TypeFamily {
  Unknown,  // no declared type (an expression) or a type the server does not know
  Integer,  // INT, INTEGER
  SmallInt,
  TinyInt,
  BigInt,
  Bit,
  Real,
  Float,
  Money,     // MONEY, SMALLMONEY
  Decimal,   // DECIMAL, NUMERIC
  DateTime,  // DATETIME, SMALLDATETIME, DATETIME2, DATE
  Char,      // CHAR(n)
  VarChar,   // VARCHAR(n), VARCHAR(MAX)
  Text,      // TEXT
  NChar,
  NVarChar,
  NText,
  Guid,       // UNIQUEIDENTIFIER
  Binary,     // BINARY(n)
  VarBinary,  // VARBINARY(n), VARBINARY(MAX)
  Image,
  RowVersion  // TIMESTAMP, ROWVERSION
};

constexpr std::int64_t kMaxLength = 2147483647;      // VARCHAR(MAX), VARBINARY(MAX), TEXT, IMAGE
constexpr std::int64_t kMaxWideLength = 1073741823;  // NVARCHAR(MAX), NTEXT

struct ColumnType {
  TypeFamily family = TypeFamily::Unknown;
  std::int64_t length = 0;  // characters / bytes for sized types (kMaxLength etc. for MAX)
  int precision = 0;        // DECIMAL
  int scale = 0;

  bool IsText() const;
  bool IsBinary() const;
  bool IsDate() const { return family == TypeFamily::DateTime; }
  bool IsLong()
      const;  // stored out of row by SQL Server: TEXT, NTEXT, IMAGE, (N)VARCHAR(MAX), VARBINARY(MAX)
};

// Parses a declared type ("nvarchar (50)", "DECIMAL(10,2)", "VARCHAR(MAX)"). Unknown names give
// TypeFamily::Unknown.
ColumnType ParseDeclaredType(std::string_view declared);
// The declared type to store: upper case, no inner spaces, MAX as the largest length; the input is
// returned unchanged (trimmed) when the type is not known.
std::string CanonicalDeclaredType(std::string_view declared);

// The collation the server gives a column of the type ("" = none), see sqlite_functions.h.
std::string_view DefaultCollationFor(const ColumnType& type);

// SQL Server keeps integers in their type's range (INT, SMALLINT, TINYINT) and refuses a statement that
// would store one outside it ("Arithmetic overflow error converting expression to data type int").
// SQLite stores 64-bit integers in any column, so each such column gets a CHECK constraint named
// kIntegerRangePrefix + the type's name: the constraint of the column (" CONSTRAINT ... CHECK (...)")
// for the quoted column name, or "" for other types.
inline constexpr std::string_view kIntegerRangePrefix = "tw_range_";
std::string IntegerRangeConstraint(const ColumnType& type, std::string_view quotedColumn);

// ADO description of a column of the type: type, defined size, precision, scale, and the attribute
// bits the type implies (fixed, long, row version). Nullability and updatability are added by the caller.
void DescribeType(const ColumnType& type, ado::ColumnInfo& info);
// Description of an expression column from the storage class of its values.
void DescribeStorageClass(int sqliteType, ado::ColumnInfo& info);

// Value of a result column as a Variant of the kind the declared type implies.
Variant ReadColumn(sqlite3_stmt* stmt, int column, const ColumnType& type);

// Binds a value for a column of the declared type, converting it as the data-access client does
// when a field is assigned. A value the column cannot take raises TwError errnum::AdoDataConversion
// (a text that is not a number for a numeric column) or errnum::Overflow; a text or binary value
// longer than the column raises TwError kTruncation. columnName is for the messages. Nothing is copied:
// value and scratch (which receives converted text) must stay unchanged until the statement has run.
void BindValue(sqlite3_stmt* stmt, int index, const Variant& value, const ColumnType& type,
               std::string_view columnName, std::string& scratch);

// Error number of "String or binary data would be truncated."
constexpr Long kTruncation = static_cast<Long>(0x80040E57);

// Dates as stored: "YYYY-MM-DD hh:mm:ss" with ".fff" when the milliseconds are not zero.
std::string FormatStoredDate(Date d);
void FormatStoredDate(Date d, std::string& out);
// Parses a stored or literal date text: ISO "YYYY-MM-DD[( |T)hh:mm[:ss[.fff]]]", "YYYYMMDD[ hh:mm...]",
// and the forms tw::ParseDate accepts. nullopt when the text is no date.
std::optional<Date> ParseStoredDate(std::string_view text);
// The ISO and YYYYMMDD forms only, broken down; false when the text is not such a date.
bool ParseIsoParts(std::string_view text, int& year, int& month, int& day, int& hour, int& minute,
                   int& second, int& millisecond);
// Canonical GUID text without braces, upper case; nullopt when the text is not a GUID.
std::optional<std::string> CanonicalGuid(std::string_view text);

}  // namespace tw::dbserver
