// Column types and values between an ODBC driver and the data-access client: the declared type of a
// column from what the driver says of it, values read into the client's Variant kinds (the same kinds
// the embedded server gives for the same declared type), and values bound as statement parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"
#include "platform/adodb/backend.h"
#include "platform/dbserver/column_types.h"
#include "platform/odbc/odbc_api.h"

namespace tw::odbc {

// The SQL Server declared type ("nvarchar(50)", "decimal(10,2)", "varbinary(max)", "int") of a column
// the driver describes by its type name, SQL type, column size and decimal digits. A type name that
// already carries its length ("NVARCHAR(50)") is kept; "int identity" gives "int" and sets identity.
// An unknown type name is replaced by the SQL type's counterpart.
std::string DeclaredTypeOf(std::string_view typeName, SQLSMALLINT sqlType, SQLULEN columnSize,
                           SQLSMALLINT digits, bool* identity = nullptr);

// How a column's values are read: by the family of its declared type, or by the look of each value
// (Unknown: expressions a driver cannot type, read as text and taken as a number when they are one).
Variant ReadValue(SQLHSTMT stmt, SQLUSMALLINT column, const dbserver::ColumnType& type);

// The parameters of a statement. A statement run again with values of the same kinds keeps its
// bindings: only the buffers change (texts are bound with a fixed size, 4000 characters or more).
class BoundParameters {
 public:
  // Binds the value as parameter number (1-based). sqlType is the column's SQL type, used for a Null
  // (a server refuses some implicit conversions of a typeless Null, e.g. into a binary column). The
  // object keeps the buffers until the statement has run.
  void Bind(SQLHSTMT stmt, SQLUSMALLINT number, const Variant& value, SQLSMALLINT sqlType);
  void Clear() { slots_.clear(); }

 private:
  struct Binding {
    SQLSMALLINT cType = 0;
    SQLSMALLINT paramType = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLPOINTER data = nullptr;
    SQLLEN bufferLength = 0;
    bool operator==(const Binding&) const = default;
  };
  struct Slot {
    std::basic_string<SQLWCHAR> wide;
    std::string narrow;
    Bytes bytes;
    std::int64_t integer = 0;
    double real = 0;
    SQL_TIMESTAMP_STRUCT timestamp{};
    unsigned char bit = 0;
    SQLLEN indicator = 0;
    Binding bound;  // what the driver has for the parameter
    SQLHSTMT stmt = SQL_NULL_HSTMT;
  };
  std::vector<std::unique_ptr<Slot>> slots_;
};

// The SQL type a parameter of the declared type is bound as when its value is Null.
SQLSMALLINT SqlTypeForNull(const dbserver::ColumnType& type);

// For a statement that reads one table of the connection's database with a plain select list ("*"
// or column names; no join, grouping, DISTINCT or compound): that table's name. nullopt otherwise,
// and for text that is not such a SELECT.
std::optional<std::string> SingleTableOf(std::string_view sql);

// The SELECT with further result columns at the end of its select list (each "column AS alias",
// names quoted by quote), or nullopt when the text has no top-level FROM to put them before.
std::optional<std::string> AppendResultColumns(std::string_view sql, const std::vector<std::string>& columns,
                                               const std::vector<std::string>& aliases,
                                               std::string (*quote)(std::string_view));

}  // namespace tw::odbc
