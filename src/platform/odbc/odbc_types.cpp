/*
 * Carries types, values and parameters between an ODBC driver and Variant, and looks into SELECT
 * texts by their tokens. DeclaredTypeOf makes a declared type from the driver's description;
 * ReadValue takes the parsed form of such a type, picks a C type by its family and falls back to
 * reading text when the driver refuses that C type. BoundParameters goes the other way: Bind puts
 * a Variant into a slot buffer whose address the driver keeps until the statement runs, so the
 * object must outlive that run. SingleTableOf and AppendResultColumns work on tokens, so words
 * inside quoted text or brackets do not mislead them, and they answer nullopt when the text does
 * not fit.
 */
#include "platform/odbc/odbc_types.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/text.h"
#include "platform/dbserver/sql_lexer.h"

namespace tw::odbc {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of other
// characters pass unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A size of 0 or one above the type's limit becomes "max": with a limit of 4000, size 50 gives
// "nvarchar(50)" and size 5000 gives "nvarchar(max)".
std::string Sized(const char* name, SQLULEN size, SQLULEN maxSized) {
  if (size == 0 || size > maxSized) return fmt::format("{}(max)", name);
  return fmt::format("{}({})", name, size);
}

// The last resort of DeclaredTypeOf, used when the type name says nothing known. A code without a
// case here gives an empty string, which the caller passes on.
std::string BySqlType(SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits) {
  switch (sqlType) {
    case SQL_INTEGER:
      return "int";
    case SQL_SMALLINT:
      return "smallint";
    case SQL_TINYINT:
      return "tinyint";
    case SQL_BIGINT:
      return "bigint";
    case SQL_BIT:
      return "bit";
    case SQL_REAL:
      return "real";
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return "float";
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      // A driver that reports no precision gets 18: size 0 with 2 digits gives "decimal(18,2)".
      return fmt::format("decimal({},{})", size == 0 ? 18 : size, digits);
    case SQL_TYPE_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_DATETIME:
      return "datetime";
    case SQL_GUID:
      return "uniqueidentifier";
    case SQL_CHAR:
      // A fixed-length type has no "max" form, so an unreported size becomes 1.
      return fmt::format("char({})", size == 0 ? 1 : size);
    case SQL_WCHAR:
      return fmt::format("nchar({})", size == 0 ? 1 : size);
    case SQL_VARCHAR:
      return Sized("varchar", size, 8000);
    case SQL_WVARCHAR:
      return Sized("nvarchar", size, 4000);
    case SQL_LONGVARCHAR:
      return "varchar(max)";
    case SQL_WLONGVARCHAR:
      return "nvarchar(max)";
    case SQL_BINARY:
      return fmt::format("binary({})", size == 0 ? 1 : size);
    case SQL_VARBINARY:
      return Sized("varbinary", size, 8000);
    case SQL_LONGVARBINARY:
      return "varbinary(max)";
    default:
      return {};
  }
}

// Text of a column read in pieces (long values come in several).
bool ReadWide(SQLHSTMT stmt, SQLUSMALLINT column, std::string& out) {
  SQLWCHAR buffer[2048];
  std::basic_string<SQLWCHAR> wide;
  // Repeated SQLGetData calls on one column go on where the last one stopped. A call that cut the
  // value returns SQL_SUCCESS_WITH_INFO and the loop continues; SQL_SUCCESS marks the last piece.
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return false;
    // ReadText has already answered for a Null its probe found, so one met here counts as a failed
    // read.
    if (indicator == SQL_NULL_DATA) return false;
    // The driver ends each piece with a terminator, so 2047 of the 2048 units carry text.
    const std::size_t capacity = std::size(buffer) - 1;
    // The indicator holds the bytes that were left before this call, not the bytes delivered. With
    // two-byte units a text of 5000 characters reports 10000, 5906 and 1812 bytes, from which
    // 2047, 2047 and 906 units are taken. SQL_NO_TOTAL means the driver does not know the rest, so
    // the buffer is taken as full.
    const std::size_t got =
        indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR) > capacity
            ? capacity
            : static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR);
    wide.append(buffer, got);
    if (rc == SQL_SUCCESS) break;
  }
  out = FromWide(wide.data(), wide.size());
  return true;
}

// Keeps Null apart from failure: ReadValue returns a Null variant for the first, and tries another
// way or raises for the second.
enum class Got { Value, Null, Failed };

// Probes the column first and lets ReadWide fetch the text only when the probe neither settles the
// answer nor fails.
Got ReadText(SQLHSTMT stmt, SQLUSMALLINT column, std::string& out) {
  SQLLEN indicator = 0;
  SQLWCHAR probe[1];
  // A first call of length 0 tells Null apart from the empty text without reading anything.
  const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_WCHAR, probe, 0, &indicator);
  if (rc == SQL_SUCCESS && indicator == SQL_NULL_DATA) return Got::Null;
  if (rc == SQL_SUCCESS && indicator == 0) {
    out.clear();
    return Got::Value;
  }
  // A driver that reports nothing left at the probe is taken to hold the empty text.
  if (rc == SQL_NO_DATA) {
    out.clear();
    return Got::Value;
  }
  if (!SQL_SUCCEEDED(rc)) return Got::Failed;
  return ReadWide(stmt, column, out) ? Got::Value : Got::Failed;
}

// One call without a loop, meant for the short texts of money and dates: up to 127 characters fit
// beside the terminator. A failure leaves out untouched.
Got ReadNarrow(SQLHSTMT stmt, SQLUSMALLINT column, std::string& out) {
  char buffer[128];
  SQLLEN indicator = 0;
  const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
  if (!SQL_SUCCEEDED(rc)) return Got::Failed;
  if (indicator == SQL_NULL_DATA) return Got::Null;
  const std::size_t n = indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer)
                            ? sizeof buffer - 1
                            : static_cast<std::size_t>(indicator);
  out.assign(buffer, n);
  return Got::Value;
}

// Takes the smaller kind that holds the value: 2147483647 becomes an int, 2147483648 stays 64 bits
// wide.
Variant IntegerValue(std::int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<int>(v));
  return Variant(v);
}

// A value the driver gives as text, taken as a number when it is one (expressions of a driver that
// cannot type them).
Variant ByLook(std::string text) {
  // The whole text must be consumed to count as a number: "12" gives an integer, "1.50" the double
  // 1.5, and "12a" stays text. The empty text stays text too.
  if (!text.empty()) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so an old value
    // would spoil the test below.
    errno = 0;
    const long long integer = std::strtoll(begin, &end, 10);
    if (end == begin + text.size() && errno == 0 &&
        (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
      return IntegerValue(integer);
    // Integers too large for 64 bits arrive here as well, so "9223372036854775808" becomes a
    // double. The test of the first character keeps out leading blanks, "+", "inf" and "nan",
    // which the C functions would accept; isfinite keeps out "-inf".
    const double real = std::strtod(begin, &end);
    if (end == begin + text.size() && std::isfinite(real) &&
        (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '.'))
      return Variant(real);
  }
  return Variant(std::move(text));
}

// Money as the server writes it ("1234.5600", "-0.5"): exact, four decimals.
std::optional<Currency> ParseMoney(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t whole = 0;
  int digits = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
    // Stops before another digit could push the scaled result out of 64 bits. A whole part of at
    // most 92233720368546 can take one more digit and still be multiplied by 10000, with the
    // fraction and a rounding unit added.
    if (whole > (INT64_MAX / 10000 - 9) / 10) return std::nullopt;
    whole = whole * 10 + (text[i] - '0');
  }
  std::int64_t fraction = 0;
  int places = 0;
  bool roundUp = false;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
      // Four decimals are kept, the fifth decides the rounding, and later ones need only be
      // digits. "1.23456" collects 2345 and rounds up, giving a scaled value of 12346.
      if (places < 4) {
        fraction = fraction * 10 + (text[i] - '0');
        ++places;
      } else if (places == 4) {
        roundUp = text[i] >= '5';
        ++places;
      }
    }
  }
  // Anything left over, or no digit at all, refuses the text: "12 x", "-" and "." give nullopt.
  if (i != text.size() || digits == 0) return std::nullopt;
  // Fills a short fraction up to four places: "-0.5" has the fraction 5 after one place, which
  // becomes 5000 and in the end -5000. places reaches 5 when a rounding digit was seen, hence the
  // min.
  for (int p = std::min(places, 4); p < 4; ++p) fraction *= 10;
  Currency c;
  // The sign is applied after rounding, so halves go away from zero: "-0.00005" gives a scaled
  // value of -1.
  c.scaled = whole * 10000 + fraction + (roundUp ? 1 : 0);
  if (negative) c.scaled = -c.scaled;
  return c;
}

}  // namespace

// Tries the sources in order of detail: the name with its own length, then a known name completed
// from columnSize and digits, then the SQL type code. The order matters because the name can tell
// apart types that share one code, such as money and decimal.
std::string DeclaredTypeOf(std::string_view typeName, SQLSMALLINT sqlType, SQLULEN columnSize,
                           SQLSMALLINT digits, bool* identity) {
  std::string name = Lower(Trim(typeName));
  // Cleared at the start, so a flag the caller uses for several columns does not keep the answer
  // of an earlier one.
  if (identity) *identity = false;
  if (const std::size_t at = name.find(" identity"); at != std::string::npos) {
    // Cuts everything from the word on, so "int identity(1,1)" leaves "int" and its brackets are
    // not taken for a length.
    name.erase(at);
    if (identity) *identity = true;
  }
  if (name.find('(') != std::string::npos) {
    // A name with brackets that parses is returned in lower case as it stands. Otherwise the
    // brackets are dropped and the length comes from the driver's column size below.
    if (dbserver::ParseDeclaredType(name).family != dbserver::TypeFamily::Unknown) return name;
    name.erase(name.find('('));
    name = Trim(name);
  }
  static const char* const kPlain[] = {
      "int",   "integer", "smallint",   "tinyint",          "bigint",        "bit",       "real",
      "float", "money",   "smallmoney", "datetime",         "smalldatetime", "date",      "datetime2",
      "text",  "ntext",   "image",      "uniqueidentifier", "timestamp",     "rowversion"};
  for (const char* plain : kPlain)
    if (name == plain) return name == "integer" ? "int" : name;
  if (name == "decimal" || name == "numeric")
    return fmt::format("{}({},{})", name, columnSize == 0 ? 18 : columnSize, digits);
  if (name == "varchar" || name == "varbinary") return Sized(name.c_str(), columnSize, 8000);
  if (name == "nvarchar") return Sized("nvarchar", columnSize, 4000);
  if (name == "char" || name == "nchar" || name == "binary")
    return fmt::format("{}({})", name, columnSize == 0 ? 1 : columnSize);
  // Reached with names that match nothing above. The result may be empty when the type code is
  // unknown as well.
  return BySqlType(sqlType, columnSize, digits);
}

// Columns are read through SQLGetData, and Null is found from the indicator after a successful
// call, never from the value itself.
Variant ReadValue(SQLHSTMT stmt, SQLUSMALLINT column, const dbserver::ColumnType& type) {
  using dbserver::TypeFamily;
  SQLLEN indicator = 0;
  std::string text;
  // The common way out when a typed read fails: the stored value is given as text, Null stays
  // Null, and an error is raised only when the text cannot be had either.
  auto asText = [&]() -> Variant {
    switch (ReadText(stmt, column, text)) {
      case Got::Null:
        return Variant::Null();
      case Got::Failed:
        Raise(errnum::DbGeneric, "OdbcConnection",
              "The driver could not give a value of column " + std::to_string(column));
      default:
        return Variant(std::move(text));
    }
  };
  switch (type.family) {
    case TypeFamily::Integer:
    case TypeFamily::SmallInt:
    case TypeFamily::TinyInt:
    case TypeFamily::BigInt:
    case TypeFamily::Bit: {
      std::int64_t v = 0;
      // All integer families are read as 64 bits and narrowed afterwards, so a value wider than
      // the declared type is not lost in the driver's conversion.
      const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_SBIGINT, &v, sizeof v, &indicator);
      if (!SQL_SUCCEEDED(rc)) return asText();  // a value that does not fit the type is shown as stored
      if (indicator == SQL_NULL_DATA) return Variant::Null();
      if (type.family == TypeFamily::Bit) return Variant(v != 0);
      if (type.family == TypeFamily::BigInt) return Variant(v);
      // A value outside 16 bits goes on to IntegerValue: 40000 found in a smallint column comes
      // back as an int.
      if ((type.family == TypeFamily::SmallInt || type.family == TypeFamily::TinyInt) && v >= -32768 &&
          v <= 32767)
        return Variant(static_cast<Integer>(v));
      return IntegerValue(v);
    }
    case TypeFamily::Real:
    case TypeFamily::Float:
    case TypeFamily::Decimal: {
      double v = 0;
      const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_DOUBLE, &v, sizeof v, &indicator);
      if (!SQL_SUCCEEDED(rc)) return asText();
      if (indicator == SQL_NULL_DATA) return Variant::Null();
      return Variant(v);
    }
    case TypeFamily::Money: {
      // Money is fetched as characters because a double could not hold four decimals exactly for
      // large amounts. Text that ParseMoney refuses is returned as it is; only a failed read goes
      // to asText.
      const Got got = ReadNarrow(stmt, column, text);
      if (got == Got::Null) return Variant::Null();
      if (got == Got::Value)
        if (auto c = ParseMoney(text)) return Variant(*c);
      return got == Got::Value ? Variant(std::move(text)) : asText();
    }
    case TypeFamily::DateTime: {
      // The same pattern as for money: a text that is no date is handed on as text instead of
      // raising.
      const Got got = ReadNarrow(stmt, column, text);
      if (got == Got::Null) return Variant::Null();
      if (got == Got::Value)
        if (auto d = dbserver::ParseStoredDate(text)) return Variant(*d);
      return got == Got::Value ? Variant(std::move(text)) : asText();
    }
    case TypeFamily::Guid: {
      Variant v = asText();
      // A recognised GUID is given in its canonical form within braces. Other text and Null pass
      // through unchanged.
      if (v.IsString())
        if (auto g = dbserver::CanonicalGuid(v.Str())) return Variant("{" + *g + "}");
      return v;
    }
    case TypeFamily::Char:
    case TypeFamily::NChar: {
      Variant v = asText();
      if (!v.IsString()) return v;
      // Fixed-length text comes back padded to its length (a driver over a store that keeps it
      // unpadded gives it shorter).
      std::string s = v.Str();
      const Long have = Len(s);
      // "ab" in a char(5) column gains three blanks. Text that already has the full length is left
      // alone.
      if (type.length < 8000 && have < type.length)
        s.append(static_cast<std::size_t>(type.length - have), ' ');
      return Variant(std::move(s));
    }
    case TypeFamily::Binary:
    case TypeFamily::VarBinary:
    case TypeFamily::Image:
    case TypeFamily::RowVersion: {
      Bytes bytes;
      unsigned char buffer[8192];
      for (;;) {
        const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_BINARY, buffer, sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return asText();
        if (indicator == SQL_NULL_DATA) return Variant::Null();
        // Binary pieces have no terminator, so the whole buffer counts: 10000 bytes come as 8192
        // and then 1808. As with text, the indicator tells what was left before the call.
        const std::size_t got =
            indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > sizeof buffer
                ? sizeof buffer
                : static_cast<std::size_t>(indicator);
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (rc == SQL_SUCCESS) break;
      }
      return Variant(std::move(bytes));
    }
    case TypeFamily::Unknown: {
      Variant v = asText();
      // A Null is no string and so keeps its kind; only real text is examined for a number.
      return v.IsString() ? ByLook(v.Str()) : v;
    }
    default:
      return asText();
  }
}

// Gives the sqlType that Bind uses for a Null. Families without a case, Char, NChar, Guid and
// Unknown among them, are bound as wide text.
SQLSMALLINT SqlTypeForNull(const dbserver::ColumnType& type) {
  using dbserver::TypeFamily;
  switch (type.family) {
    case TypeFamily::Integer:
      return SQL_INTEGER;
    case TypeFamily::SmallInt:
      return SQL_SMALLINT;
    case TypeFamily::TinyInt:
      return SQL_TINYINT;
    case TypeFamily::BigInt:
      return SQL_BIGINT;
    case TypeFamily::Bit:
      return SQL_BIT;
    case TypeFamily::Real:
    case TypeFamily::Float:
      return SQL_DOUBLE;
    case TypeFamily::Money:
    case TypeFamily::Decimal:
      return SQL_DECIMAL;
    case TypeFamily::DateTime:
      return SQL_TYPE_TIMESTAMP;
    case TypeFamily::Binary:
    case TypeFamily::VarBinary:
    case TypeFamily::RowVersion:
      return SQL_VARBINARY;
    case TypeFamily::Image:
      return SQL_LONGVARBINARY;
    case TypeFamily::NText:
      return SQL_WLONGVARCHAR;
    case TypeFamily::Text:
      return SQL_LONGVARCHAR;
    default:
      return SQL_WVARCHAR;
  }
}

// Fills the slot's buffer for the value's kind, describes it in a Binding, and calls
// SQLBindParameter only when that description or the statement differs from what the slot
// recorded. number must be at least 1, since it is used as number - 1.
void BoundParameters::Bind(SQLHSTMT stmt, SQLUSMALLINT number, const Variant& value, SQLSMALLINT sqlType) {
  if (slots_.size() < number) slots_.resize(number);
  // Slots live on the heap one by one, so growing the vector does not move buffers whose addresses
  // the driver already holds.
  if (!slots_[number - 1]) slots_[number - 1] = std::make_unique<Slot>();
  Slot& s = *slots_[number - 1];
  Binding b;
  b.paramType = sqlType;
  switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
      // Only here does the caller's sqlType reach the driver; the other kinds replace it with a
      // type that follows from the value.
      s.indicator = SQL_NULL_DATA;
      b.cType = SQL_C_CHAR;
      b.data = s.narrow.data();
      b.size = sqlType == SQL_DECIMAL ? 19 : 1;
      break;
    case VarType::Boolean:
      s.bit = value.ToBool() ? 1 : 0;
      s.indicator = 0;
      b.cType = SQL_C_BIT;
      b.paramType = SQL_BIT;
      b.data = &s.bit;
      break;
    case VarType::Integer:
    case VarType::Long:
    case VarType::LongLong:
      // The three integer kinds share one buffer and one SQL type, so going from Integer to Long
      // between runs needs no new binding.
      s.integer = value.ToLongLong();
      s.indicator = 0;
      b.cType = SQL_C_SBIGINT;
      b.paramType = SQL_BIGINT;
      b.data = &s.integer;
      break;
    case VarType::Double:
      s.real = value.ToDouble();
      s.indicator = 0;
      b.cType = SQL_C_DOUBLE;
      b.paramType = SQL_DOUBLE;
      b.data = &s.real;
      break;
    case VarType::Currency:
      // Sent as text so the four decimals stay exact; precision 19 with scale 4 covers the range
      // of a 64-bit scaled amount. The text's length is part of the binding, so another length
      // binds again.
      s.narrow = ToText(value);
      s.indicator = static_cast<SQLLEN>(s.narrow.size());
      b.cType = SQL_C_CHAR;
      b.paramType = SQL_DECIMAL;
      b.size = 19;
      b.digits = 4;
      b.data = s.narrow.data();
      b.bufferLength = static_cast<SQLLEN>(s.narrow.size());
      break;
    case VarType::Date: {
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
      value.ToDate().ToParts(y, mo, d, h, mi, sec, ms);
      // ODBC counts the fraction in nanoseconds, so 123 ms becomes 123000000. Size 23 with 3
      // digits is the length of "yyyy-mm-dd hh:mm:ss.fff".
      s.timestamp = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(y),
                                         static_cast<SQLUSMALLINT>(mo),
                                         static_cast<SQLUSMALLINT>(d),
                                         static_cast<SQLUSMALLINT>(h),
                                         static_cast<SQLUSMALLINT>(mi),
                                         static_cast<SQLUSMALLINT>(sec),
                                         static_cast<SQLUINTEGER>(ms) * 1000000u};
      s.indicator = 0;
      b.cType = SQL_C_TYPE_TIMESTAMP;
      b.paramType = SQL_TYPE_TIMESTAMP;
      b.size = 23;
      b.digits = 3;
      b.data = &s.timestamp;
      break;
    }
    case VarType::Bytes:
      s.bytes = value.AsBytes();
      // An empty vector may have a null data pointer; reserving a byte gives the driver a real
      // address, while the indicator of 0 says the value is empty.
      if (s.bytes.capacity() == 0) s.bytes.reserve(1);
      s.indicator = static_cast<SQLLEN>(s.bytes.size());
      b.cType = SQL_C_BINARY;
      b.paramType = s.bytes.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
      b.size = std::max<SQLULEN>(8000, s.bytes.size());
      b.data = s.bytes.data();
      // The length itself: a driver may take the buffer's length for the value's (the SQLite driver does).
      b.bufferLength = static_cast<SQLLEN>(s.bytes.size());
      break;
    default: {
      s.wide = ToWide(value.IsString() ? value.Str() : ToText(value));
      s.indicator = static_cast<SQLLEN>(s.wide.size() * sizeof(SQLWCHAR));
      b.cType = SQL_C_WCHAR;
      // Declaring at least 4000 gives texts of 10 and 300 characters the same type and size. At
      // 4001 the type changes to the long one and the size follows the text.
      b.paramType = s.wide.size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
      b.size = std::max<SQLULEN>(4000, s.wide.size());
      b.data = s.wide.data();
      b.bufferLength = static_cast<SQLLEN>(s.wide.capacity() * sizeof(SQLWCHAR));
      break;
    }
  }
  // The comparison includes the buffer's address, so a text that moved to other memory is bound
  // again. The indicator is left out because the driver holds its address and reads it when the
  // statement runs.
  if (s.stmt == stmt && s.bound == b) return;  // the driver reads the same buffers again
  const SQLRETURN rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, b.cType, b.paramType, b.size, b.digits,
                                        b.data, b.bufferLength, &s.indicator);
  if (!SQL_SUCCEEDED(rc)) {
    // Forgets the statement, so a later Bind cannot take the refused parameter for a valid
    // binding.
    s.stmt = SQL_NULL_HSTMT;
    const auto records = ReadDiagnostics(SQL_HANDLE_STMT, stmt);
    Raise(errnum::DbGeneric, "OdbcConnection",
          fmt::format("The driver refused parameter {}: {}", number,
                      records.empty() ? std::string("no diagnostic") : records.front().message));
  }
  s.stmt = stmt;
  s.bound = b;
}

// Walks the tokens once from SELECT to the end and gives up with nullopt at the first one that
// does not fit the plain form, a text that cannot be tokenized included.
std::optional<std::string> SingleTableOf(std::string_view sql) {
  std::vector<dbserver::Token> t;
  try {
    t = dbserver::Tokenize(sql);
  } catch (const TwError&) {
    return std::nullopt;
  }
  while (!t.empty() && t.back().Is(dbserver::TokenKind::Semicolon)) t.pop_back();
  std::size_t i = 0;
  if (t.empty() || !t[i].IsWord("SELECT")) return std::nullopt;
  ++i;
  if (i < t.size() && t[i].IsWord("TOP")) {
    ++i;
    if (i < t.size() && t[i].Is(dbserver::TokenKind::LParen)) {
      // "TOP (10)" takes three tokens after the word, "TOP 10" one. i may pass the end here, which
      // the later bounds checks catch.
      i += 3;  // ( n )
    } else {
      ++i;
    }
  }
  // The select list: "*" or names (a name may be qualified: t.c), separated by commas.
  bool expectItem = true;
  // Switches between expecting an item and expecting a separator. "a, t.b" passes: a, the comma,
  // t, then the dot together with b. "a AS b" is refused at AS, which is neither comma nor dot.
  for (; i < t.size() && !t[i].IsWord("FROM"); ++i) {
    const dbserver::Token& k = t[i];
    if (expectItem) {
      if (k.IsOp("*") || (k.IsName() && !k.IsWord("DISTINCT"))) {
        expectItem = false;
        continue;
      }
      return std::nullopt;
    }
    if (k.Is(dbserver::TokenKind::Comma)) {
      expectItem = true;
    } else if (k.Is(dbserver::TokenKind::Dot) && i + 1 < t.size() &&
               (t[i + 1].IsName() || t[i + 1].IsOp("*"))) {
      ++i;
    } else {
      return std::nullopt;
    }
  }
  // Refuses a list that never reaches FROM, an empty one, and one that ends in a comma.
  if (i >= t.size() || expectItem) return std::nullopt;
  ++i;  // FROM
  if (i >= t.size() || !t[i].IsName()) return std::nullopt;
  std::vector<std::string> parts{t[i].Name()};
  ++i;
  while (i + 1 < t.size() && t[i].Is(dbserver::TokenKind::Dot)) {
    // An omitted part is kept as an empty string, so "db..t" counts as three parts and is refused
    // below.
    parts.push_back(t[i + 1].IsName() ? t[i + 1].Name() : std::string());
    i += 2;
  }
  // dbo.t is the own database's; a three-part name is another database's.
  if (parts.size() > 2 || (parts.size() == 2 && !EqualsNoCase(parts[0], "dbo"))) return std::nullopt;
  // Looks for anything that could bring in a second table or group the rows. A comma counts
  // wherever it stands, so "ORDER BY a, b" gives nullopt as well.
  for (; i < t.size(); ++i) {
    const dbserver::Token& k = t[i];
    if (k.Is(dbserver::TokenKind::Comma) || k.IsWord("JOIN") || k.IsWord("GROUP") || k.IsWord("UNION") ||
        k.IsWord("HAVING") || k.IsWord("EXCEPT") || k.IsWord("INTERSECT") || k.IsWord("INTO") ||
        k.Is(dbserver::TokenKind::Semicolon))
      return std::nullopt;
  }
  return parts.back();
}

// columns and aliases are paired by index, so aliases must have at least as many entries as
// columns.
std::optional<std::string> AppendResultColumns(std::string_view sql, const std::vector<std::string>& columns,
                                               const std::vector<std::string>& aliases,
                                               std::string (*quote)(std::string_view)) {
  std::vector<dbserver::Token> t;
  try {
    t = dbserver::Tokenize(sql);
  } catch (const TwError&) {
    return std::nullopt;
  }
  if (t.empty() || !t[0].IsWord("SELECT")) return std::nullopt;
  int depth = 0;
  // The depth skips a FROM inside brackets: in "SELECT (SELECT MAX(x) FROM b) FROM a" the second
  // one is chosen. Its offset then cuts the original text, so everything else keeps its spelling.
  for (const dbserver::Token& k : t) {
    if (k.Is(dbserver::TokenKind::LParen)) ++depth;
    if (k.Is(dbserver::TokenKind::RParen)) --depth;
    if (depth == 0 && k.IsWord("FROM")) {
      std::string extra;
      for (std::size_t i = 0; i < columns.size(); ++i)
        extra += ", " + quote(columns[i]) + " AS " + quote(aliases[i]);
      // Blanks before FROM are dropped so the comma follows the last item: "SELECT a  FROM t" with
      // column id and alias k becomes "SELECT a, id AS k FROM t", both new names quoted.
      std::string out(sql.substr(0, k.offset));
      while (!out.empty() && (out.back() == ' ' || out.back() == '\n' || out.back() == '\t')) out.pop_back();
      return out + extra + " " + std::string(sql.substr(k.offset));
    }
  }
  return std::nullopt;
}

}  // namespace tw::odbc
