// Thin helpers over the ODBC driver manager (unixODBC): the process's environment, handles that free
// themselves, diagnostics, and UTF-8 / UTF-16 text (the wide entry points are used throughout, so
// names and values outside ASCII reach every driver unchanged).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>
#include <vector>

namespace tw::odbc {

// One diagnostic record of a handle.
struct Diagnostic {
  std::string state;  // SQLSTATE, five characters
  long native = 0;    // the server's (or driver's) own error number
  std::string message;
};

// How statement text, names and messages travel: wide (UTF-16) for a Unicode driver (SQL Server's,
// FreeTDS), narrow (UTF-8 bytes) for an ANSI driver such as Debian's SQLite driver, whose text the
// driver manager would otherwise narrow to Latin-1. Values always travel wide.
enum class TextCalls { Wide, Narrow };

// The records of the handle, in order.
std::vector<Diagnostic> ReadDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle,
                                        TextCalls calls = TextCalls::Wide);

SQLRETURN ExecDirectText(SQLHSTMT stmt, const std::string& text, TextCalls calls);
SQLRETURN PrepareText(SQLHSTMT stmt, const std::string& text, TextCalls calls);
SQLRETURN DriverConnectText(SQLHDBC dbc, const std::string& text, TextCalls calls);
// A text field of a result column (SQLColAttribute); "" when the driver has none.
std::string ColumnAttributeText(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field, TextCalls calls);
struct ColumnDescription {
  std::string name;
  SQLSMALLINT sqlType = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
};
ColumnDescription DescribeColumn(SQLHSTMT stmt, SQLUSMALLINT column, TextCalls calls);
// The catalogue functions for one table name (no pattern characters are special to the caller).
SQLRETURN ColumnsOf(SQLHSTMT stmt, const std::string& table, TextCalls calls);
SQLRETURN PrimaryKeysOf(SQLHSTMT stmt, const std::string& table, TextCalls calls);

std::basic_string<SQLWCHAR> ToWide(std::string_view utf8);
std::string FromWide(const SQLWCHAR* text, std::size_t length);
// Wide text the driver wrote with a length in bytes (SQLGetData, SQLColAttribute).
inline std::string FromWideBytes(const SQLWCHAR* text, SQLLEN bytes) {
  return FromWide(text, bytes > 0 ? static_cast<std::size_t>(bytes) / sizeof(SQLWCHAR) : 0);
}

// The process's ODBC 3 environment (made on first use, kept for the process's life).
SQLHENV Environment();

// A statement handle freed when the object goes.
class StatementHandle {
 public:
  StatementHandle() = default;
  explicit StatementHandle(SQLHSTMT h) : h_(h) {}
  ~StatementHandle() { Reset(); }
  StatementHandle(StatementHandle&& o) noexcept : h_(o.h_) { o.h_ = SQL_NULL_HSTMT; }
  StatementHandle& operator=(StatementHandle&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = o.h_;
      o.h_ = SQL_NULL_HSTMT;
    }
    return *this;
  }
  StatementHandle(const StatementHandle&) = delete;
  StatementHandle& operator=(const StatementHandle&) = delete;
  SQLHSTMT get() const { return h_; }
  explicit operator bool() const { return h_ != SQL_NULL_HSTMT; }
  void Reset() {
    if (h_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h_);
    h_ = SQL_NULL_HSTMT;
  }

 private:
  SQLHSTMT h_ = SQL_NULL_HSTMT;
};

// A value of an ODBC connection string: braced when it holds a character the syntax gives a meaning
// ("}" doubled inside), so that no value can add a keyword of its own.
std::string ConnectionStringValue(std::string_view value);

}  // namespace tw::odbc
