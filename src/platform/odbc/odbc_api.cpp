/*
 * Wraps the text-carrying ODBC calls so that the rest of the program handles UTF-8 strings only.
 * Most functions take a TextCalls value: Narrow passes the bytes as they are to the plain entry
 * points, otherwise ToWide and FromWide convert to and from UTF-16 around the W entry points.
 * Statement and connection functions return the driver's code unchanged, and the caller fetches
 * the details with ReadDiagnostics on the same handle. Environment supplies the one environment
 * handle shared by the process.
 */
#include "platform/odbc/odbc_api.h"

#include <mutex>

#include "core/error.h"
#include "core/text.h"

namespace tw::odbc {

// Should run right after the failing call, because the next ODBC call on the handle discards its
// records.
std::vector<Diagnostic> ReadDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle, TextCalls calls) {
  std::vector<Diagnostic> records;
  if (handle == SQL_NULL_HANDLE) return records;
  // Records are numbered from 1. The loop ends at the first one that cannot be read, normally
  // SQL_NO_DATA, and after 31 at the latest.
  for (SQLSMALLINT i = 1; i < 32; ++i) {
    if (calls == TextCalls::Narrow) {
      // A SQLSTATE has five characters, plus the terminator.
      SQLCHAR state[6] = {};
      SQLINTEGER native = 0;
      SQLCHAR message[2048];
      SQLSMALLINT length = 0;
      const SQLRETURN rc = SQLGetDiagRec(handleType, handle, i, state, &native, message,
                                         static_cast<SQLSMALLINT>(sizeof message), &length);
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
      Diagnostic d;
      d.state.assign(reinterpret_cast<const char*>(state), 5);
      d.native = native;
      // The driver reports the full length even when it had to cut the message: 3000 is limited to
      // the 2047 bytes that precede the terminator. A negative length counts as 0.
      d.message.assign(reinterpret_cast<const char*>(message),
                       std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                             sizeof message - 1));
      records.push_back(std::move(d));
      continue;
    }
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[2048];
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, i, state, &native, message,
                                        static_cast<SQLSMALLINT>(std::size(message)), &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    Diagnostic d;
    d.state = FromWide(state, 5);
    d.native = native;
    // Here length and limit count SQLWCHAR units, not bytes.
    d.message =
        FromWide(message, std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                                std::size(message) - 1));
    records.push_back(std::move(d));
  }
  return records;
}

// The result is UTF-16, so one character may take two units and the size may differ from both the
// byte and the character count.
std::basic_string<SQLWCHAR> ToWide(std::string_view utf8) {
  std::basic_string<SQLWCHAR> out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = 0xFFFD;
    std::size_t n = Utf8SequenceLength(utf8, i);
    if (n == 0) {
      n = 1;  // an invalid byte becomes the replacement character
    } else if (n == 1) {
      cp = c;
    } else {
      // The mask keeps the payload bits of the lead byte, and each following byte adds six. For E2
      // 82 AC, n is 3 and the mask 0x0F: 0x2, then 0x82, then 0x20AC.
      cp = c & (0xFF >> (n + 1));
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += n;
    // Code points above the 16-bit range become a surrogate pair: 0x1F600 leaves 0xF600, which
    // gives 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<SQLWCHAR>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<SQLWCHAR>(cp));
    }
  }
  return out;
}

std::string FromWide(const SQLWCHAR* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    char32_t cp = text[i];
    // ReadDiagnostics always asks for five units of state, and a driver may have filled fewer; the
    // zeros after them must not end up in the text.
    if (cp == 0 && length == 5) break;  // a SQLSTATE buffer
    // A high surrogate is joined only with a low one directly behind it and inside the given
    // length; 0xD83D 0xDE00 gives back 0x1F600.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      // Half a pair has no valid UTF-8 form and becomes the replacement character.
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// The length is passed explicitly, in bytes for the narrow call and in SQLWCHAR units for the wide
// one. const_cast is needed only because the ODBC prototype takes a non-const pointer.
SQLRETURN ExecDirectText(SQLHSTMT stmt, const std::string& text, TextCalls calls) {
  if (calls == TextCalls::Narrow)
    return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data())),
                         static_cast<SQLINTEGER>(text.size()));
  std::basic_string<SQLWCHAR> wide = ToWide(text);
  return SQLExecDirectW(stmt, wide.data(), static_cast<SQLINTEGER>(wide.size()));
}

// Only prepares the statement; parameters are bound and the statement executed by the caller on
// the same handle.
SQLRETURN PrepareText(SQLHSTMT stmt, const std::string& text, TextCalls calls) {
  if (calls == TextCalls::Narrow)
    return SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data())),
                      static_cast<SQLINTEGER>(text.size()));
  std::basic_string<SQLWCHAR> wide = ToWide(text);
  return SQLPrepareW(stmt, wide.data(), static_cast<SQLINTEGER>(wide.size()));
}

// SQL_DRIVER_NOPROMPT makes an incomplete connection string fail instead of opening a dialog. The
// completed string the driver could return is not asked for.
SQLRETURN DriverConnectText(SQLHDBC dbc, const std::string& text, TextCalls calls) {
  if (calls == TextCalls::Narrow) {
    std::string copy = text;
    const SQLRETURN rc =
        SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(copy.data()),
                         static_cast<SQLSMALLINT>(copy.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    std::fill(copy.begin(), copy.end(), '\0');
    return rc;
  }
  std::basic_string<SQLWCHAR> wide = ToWide(text);
  const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, wide.data(), static_cast<SQLSMALLINT>(wide.size()),
                                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  std::fill(wide.begin(), wide.end(), SQLWCHAR{0});
  return rc;
}

// Returns an empty text when the attribute cannot be read, which looks the same as an attribute
// that is empty.
std::string ColumnAttributeText(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field, TextCalls calls) {
  SQLSMALLINT length = 0;
  if (calls == TextCalls::Narrow) {
    char buffer[1024];
    if (!SQL_SUCCEEDED(SQLColAttribute(stmt, column, field, buffer, sizeof buffer, &length, nullptr)))
      return {};
    return std::string(
        buffer,
        std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), sizeof buffer - 1));
  }
  SQLWCHAR buffer[512];
  if (!SQL_SUCCEEDED(SQLColAttributeW(stmt, column, field, buffer, sizeof buffer, &length, nullptr)))
    return {};
  // SQLColAttributeW counts in bytes, unlike the other wide calls here, hence FromWideBytes. The
  // limit is the buffer less one SQLWCHAR for the terminator.
  return FromWideBytes(buffer,
                       std::min<SQLLEN>(length, static_cast<SQLLEN>(sizeof buffer - sizeof(SQLWCHAR))));
}

ColumnDescription DescribeColumn(SQLHSTMT stmt, SQLUSMALLINT column, TextCalls calls) {
  ColumnDescription d;
  SQLSMALLINT length = 0;
  if (calls == TextCalls::Narrow) {
    SQLCHAR name[1024];
    SQLDescribeCol(stmt, column, name, sizeof name, &length, &d.sqlType, &d.size, &d.digits, &d.nullable);
    d.name.assign(
        reinterpret_cast<const char*>(name),
        std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), sizeof name - 1));
    return d;
  }
  SQLWCHAR name[512];
  SQLDescribeColW(stmt, column, name, static_cast<SQLSMALLINT>(std::size(name)), &length, &d.sqlType, &d.size,
                  &d.digits, &d.nullable);
  // SQLDescribeColW gives the name's length in characters, so FromWide can take it directly once
  // it is limited to the buffer.
  d.name = FromWide(name, std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                                std::size(name) - 1));
  return d;
}

// The null catalog and schema leave those two unrestricted, and the null column name asks for
// every column. The rows are then fetched from stmt like those of a query.
SQLRETURN ColumnsOf(SQLHSTMT stmt, const std::string& table, TextCalls calls) {
  if (calls == TextCalls::Narrow) {
    std::string name = table;
    return SQLColumns(stmt, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name.data()),
                      static_cast<SQLSMALLINT>(name.size()), nullptr, 0);
  }
  std::basic_string<SQLWCHAR> name = ToWide(table);
  return SQLColumnsW(stmt, nullptr, 0, nullptr, 0, name.data(), static_cast<SQLSMALLINT>(name.size()),
                     nullptr, 0);
}

SQLRETURN PrimaryKeysOf(SQLHSTMT stmt, const std::string& table, TextCalls calls) {
  if (calls == TextCalls::Narrow) {
    std::string name = table;
    return SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name.data()),
                          static_cast<SQLSMALLINT>(name.size()));
  }
  std::basic_string<SQLWCHAR> name = ToWide(table);
  return SQLPrimaryKeysW(stmt, nullptr, 0, nullptr, 0, name.data(), static_cast<SQLSMALLINT>(name.size()));
}

SQLHENV Environment() {
  // The initializer runs once even when several threads arrive together. The handle is kept until
  // the process ends, as connections depend on it.
  static SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
      Raise(errnum::DbCannotOpenDatabase, "OdbcServer", "The ODBC driver manager cannot be started.");
    // ODBC requires the version to be set before a connection handle is allocated from the
    // environment.
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
  }();
  return env;
}

std::string ConnectionStringValue(std::string_view value) {
  // A plain value goes in unchanged. One with a separator, brace, equals sign or blank is put in
  // braces with each '}' doubled, so "a;b}" becomes "{a;b}}}"; an empty value becomes "{}".
  if (value.find_first_of(";{}= \t") == std::string_view::npos && !value.empty()) return std::string(value);
  return "{" + ReplaceAll(value, "}", "}}") + "}";
}

}  // namespace tw::odbc
