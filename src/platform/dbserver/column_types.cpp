/*
 * Maps declared SQL Server column types onto SQLite storage and moves values in both directions.
 * ParseDeclaredType turns a type text into a ColumnType, whose family then steers the canonical
 * spelling, the range constraint, the ADO description, ReadColumn and BindValue. SQLite may hold a
 * value of another storage class than the declaration suggests, so reading looks at both and often
 * falls back to the value as stored. Dates and GUIDs are written as text in one fixed form, and
 * the reading side parses that form again. Text and blobs are bound without a copy, so the value
 * and the scratch string must stay unchanged until the statement has run.
 */
#include "platform/dbserver/column_types.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/error.h"
#include "core/text.h"
#include "platform/dbserver/sqlite_functions.h"

namespace tw::dbserver {
namespace {

using ado::ColumnInfo;

constexpr const char* kSource = "EmbeddedServer";

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// ok stays false for an empty name, a missing closing parenthesis or text after it; base and args
// may then be partly filled and must not be used.
struct Parsed {
  std::string base;               // upper-case type name, words joined by one space
  std::vector<std::string> args;  // upper-case arguments inside parentheses
  bool ok = false;
};

// "nvarchar (50)" -> {"NVARCHAR", {"50"}}; "double precision" -> {"DOUBLE PRECISION", {}}.
Parsed Split(std::string_view declared) {
  // The index i passes over the text once: words up to the parenthesis, then the arguments, then
  // nothing but spaces. "decimal(10, 2)" gives the base "DECIMAL" and the arguments "10" and "2".
  Parsed p;
  std::size_t i = 0;
  const std::size_t n = declared.size();
  auto skipSpace = [&] {
    while (i < n && std::isspace(static_cast<unsigned char>(declared[i]))) ++i;
  };
  skipSpace();
  while (i < n && declared[i] != '(') {
    std::size_t start = i;
    while (i < n && !std::isspace(static_cast<unsigned char>(declared[i])) && declared[i] != '(') ++i;
    // However many spaces stand between two words, one remains, so ParseDeclaredType can compare
    // with a single spelling.
    if (!p.base.empty()) p.base += ' ';
    p.base += UpperAscii(declared.substr(start, i - start));
    skipSpace();
  }
  if (i < n && declared[i] == '(') {
    ++i;
    std::string arg;
    while (i < n && declared[i] != ')') {
      char c = declared[i++];
      if (c == ',') {
        p.args.push_back(UpperAscii(arg));
        arg.clear();
      } else if (!std::isspace(static_cast<unsigned char>(c))) {
        arg += c;
      }
    }
    // The last argument has no comma after it. "()" therefore yields one empty argument, not none,
    // and LengthArg reads that as a length of one.
    p.args.push_back(UpperAscii(arg));
    if (i >= n) return p;  // no closing parenthesis
    ++i;
    skipSpace();
    // "VARCHAR(10) NOT NULL" ends here with ok still false: only the type itself is accepted.
    if (i != n) return p;
  }
  p.ok = !p.base.empty();
  return p;
}

std::optional<std::int64_t> ToInt(std::string_view s) {
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The pointer test refuses trailing characters, as in "10X"; a number too large for int64 is
  // reported through ec.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Length argument of a sized type; MAX and lengths beyond the in-row limit count as MAX.
std::int64_t LengthArg(const Parsed& p, std::int64_t maxValue, std::int64_t inRowLimit) {
  if (p.args.empty()) return 1;  // CHAR, VARCHAR, BINARY without a length: one
  if (p.args[0] == "MAX") return maxValue;
  auto v = ToInt(p.args[0]);
  // Zero, a negative number and an argument that is no number all count as one.
  if (!v || *v < 1) return 1;
  // With a limit of 8000, VARCHAR(8000) keeps its length while VARCHAR(8001) gets maxValue, which
  // makes IsLong true for it.
  return *v > inRowLimit ? maxValue : *v;
}

}  // namespace

bool ColumnType::IsText() const {
  switch (family) {
    case TypeFamily::Char:
    case TypeFamily::VarChar:
    case TypeFamily::Text:
    case TypeFamily::NChar:
    case TypeFamily::NVarChar:
    case TypeFamily::NText:
      return true;
    default:
      return false;
  }
}

bool ColumnType::IsBinary() const {
  return family == TypeFamily::Binary || family == TypeFamily::VarBinary || family == TypeFamily::Image ||
         family == TypeFamily::RowVersion;
}

// Decides between the ordinary and the long ADO types in DescribeType and whether BindValue
// enforces a length. Char, NChar and Binary are not long here, even when LengthArg has raised
// their length to the maximum.
bool ColumnType::IsLong() const {
  switch (family) {
    case TypeFamily::Text:
    case TypeFamily::NText:
    case TypeFamily::Image:
      return true;
    case TypeFamily::VarChar:
    case TypeFamily::VarBinary:
      return length >= kMaxLength;
    case TypeFamily::NVarChar:
      return length >= kMaxWideLength;
    default:
      return false;
  }
}

// A text that does not parse, or a name that is not listed, returns the ColumnType as constructed.
// Names are compared in upper case because Split has converted them.
ColumnType ParseDeclaredType(std::string_view declared) {
  ColumnType t;
  Parsed p = Split(declared);
  if (!p.ok) return t;
  const std::string& b = p.base;
  if (b == "INT" || b == "INTEGER") {
    t.family = TypeFamily::Integer;
  } else if (b == "SMALLINT") {
    t.family = TypeFamily::SmallInt;
  } else if (b == "TINYINT") {
    t.family = TypeFamily::TinyInt;
  } else if (b == "BIGINT") {
    t.family = TypeFamily::BigInt;
  } else if (b == "BIT") {
    t.family = TypeFamily::Bit;
  } else if (b == "REAL") {
    t.family = TypeFamily::Real;
  } else if (b == "FLOAT" || b == "DOUBLE" || b == "DOUBLE PRECISION") {
    t.family = TypeFamily::Float;
    if (b == "FLOAT" && !p.args.empty()) {
      auto bits = ToInt(p.args[0]);
      // FLOAT takes its precision in bits: FLOAT(24) and below is single precision, while
      // FLOAT(53) and plain FLOAT stay double.
      if (bits && *bits <= 24) t.family = TypeFamily::Real;
    }
  } else if (b == "MONEY" || b == "SMALLMONEY") {
    t.family = TypeFamily::Money;
  } else if (b == "DECIMAL" || b == "NUMERIC" || b == "DEC") {
    t.family = TypeFamily::Decimal;
    // These defaults remain for parts left out or unreadable: DECIMAL is (18,0) and DECIMAL(10) is
    // (10,0).
    t.precision = 18;
    t.scale = 0;
    if (!p.args.empty())
      if (auto v = ToInt(p.args[0])) t.precision = static_cast<int>(*v);
    if (p.args.size() > 1)
      if (auto v = ToInt(p.args[1])) t.scale = static_cast<int>(*v);
  } else if (b == "DATETIME" || b == "SMALLDATETIME" || b == "DATETIME2" || b == "DATE") {
    // The four date types share one family, so their differences in range and precision are not
    // kept.
    t.family = TypeFamily::DateTime;
  } else if (b == "CHAR" || b == "CHARACTER") {
    t.family = TypeFamily::Char;
    t.length = LengthArg(p, kMaxLength, 8000);
  } else if (b == "VARCHAR" || b == "CHARACTER VARYING" || b == "CHAR VARYING") {
    t.family = TypeFamily::VarChar;
    t.length = LengthArg(p, kMaxLength, 8000);
  } else if (b == "TEXT") {
    t.family = TypeFamily::Text;
    t.length = kMaxLength;
  } else if (b == "NCHAR" || b == "NATIONAL CHAR" || b == "NATIONAL CHARACTER") {
    t.family = TypeFamily::NChar;
    // Wide types count UTF-16 units of two bytes, hence a limit of 4000 where the narrow types
    // have 8000.
    t.length = LengthArg(p, kMaxWideLength, 4000);
  } else if (b == "NVARCHAR" || b == "NATIONAL CHAR VARYING" || b == "NATIONAL CHARACTER VARYING") {
    t.family = TypeFamily::NVarChar;
    t.length = LengthArg(p, kMaxWideLength, 4000);
  } else if (b == "NTEXT") {
    t.family = TypeFamily::NText;
    t.length = kMaxWideLength;
  } else if (b == "UNIQUEIDENTIFIER") {
    t.family = TypeFamily::Guid;
    t.length = 16;
  } else if (b == "BINARY") {
    t.family = TypeFamily::Binary;
    t.length = LengthArg(p, kMaxLength, 8000);
  } else if (b == "VARBINARY" || b == "BINARY VARYING") {
    t.family = TypeFamily::VarBinary;
    t.length = LengthArg(p, kMaxLength, 8000);
  } else if (b == "IMAGE") {
    t.family = TypeFamily::Image;
    t.length = kMaxLength;
  } else if (b == "TIMESTAMP" || b == "ROWVERSION") {
    // TIMESTAMP is SQL Server's older name for ROWVERSION, an eight-byte binary counter and not a
    // date, so it must stay out of the date branch.
    t.family = TypeFamily::RowVersion;
    t.length = 8;
  }
  return t;
}

// Gives equivalent declarations one spelling: "dec(9)" becomes "DECIMAL(9,0)", "nvarchar" becomes
// "NVARCHAR(1)" and "national char varying (50)" becomes "NVARCHAR(50)". A text that is not
// understood comes back as written, without the spaces around it.
std::string CanonicalDeclaredType(std::string_view declared) {
  Parsed p = Split(declared);
  ColumnType t = ParseDeclaredType(declared);
  if (!p.ok || t.family == TypeFamily::Unknown) {
    std::string out(declared);
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    std::size_t first = 0;
    while (first < out.size() && std::isspace(static_cast<unsigned char>(out[first]))) ++first;
    return out.substr(first);
  }
  switch (t.family) {
    case TypeFamily::Decimal:
      return fmt::format("{}({},{})", p.base == "NUMERIC" ? "NUMERIC" : "DECIMAL", t.precision, t.scale);
    case TypeFamily::Char:
    case TypeFamily::VarChar:
    case TypeFamily::NChar:
    case TypeFamily::NVarChar:
    case TypeFamily::Binary:
    case TypeFamily::VarBinary: {
      // Keep the name as written (CHAR, VARCHAR, ...), with the length as a number.
      std::string base = p.base;
      for (char& c : base)
        if (c == ' ') c = '_';
      // An underscore can only come from the space between two words, since none of the recognised
      // names contains one. One-word synonyms such as CHARACTER keep their own name.
      if (base.find('_') != std::string::npos) {
        // Multi-word synonyms are stored under their short name.
        switch (t.family) {
          case TypeFamily::Char:
            base = "CHAR";
            break;
          case TypeFamily::VarChar:
            base = "VARCHAR";
            break;
          case TypeFamily::NChar:
            base = "NCHAR";
            break;
          case TypeFamily::NVarChar:
            base = "NVARCHAR";
            break;
          case TypeFamily::VarBinary:
            base = "VARBINARY";
            break;
          default:
            break;
        }
      }
      return fmt::format("{}({})", base, t.length);
    }
    // The bit count has done its work in ParseDeclaredType: FLOAT(24) arrives as Real and is
    // written REAL, while FLOAT(53) and DOUBLE PRECISION both become FLOAT.
    case TypeFamily::Float:
      return "FLOAT";
    case TypeFamily::Real:
      return "REAL";
    default:
      return p.base;
  }
}

// SQLite does not enforce the width of an integer column, so the check has to. For a tinyint
// column "n" it reads typeof("n") <> 'integer' OR "n" BETWEEN 0 AND 255. BIGINT needs none, as
// SQLite integers have 64 bits themselves. The column name is inserted as given and must arrive
// quoted; the leading space lets the text follow a column definition directly.
std::string IntegerRangeConstraint(const ColumnType& type, std::string_view quotedColumn) {
  const char* name = nullptr;
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  switch (type.family) {
    case TypeFamily::Integer:
      name = "int";
      lo = INT32_MIN;
      hi = INT32_MAX;
      break;
    case TypeFamily::SmallInt:
      name = "smallint";
      lo = INT16_MIN;
      hi = INT16_MAX;
      break;
    case TypeFamily::TinyInt:
      name = "tinyint";
      lo = 0;
      hi = 255;
      break;
    default:
      return {};
  }
  // Only integers are checked: what else a column holds is the business of the conversions.
  return fmt::format(" CONSTRAINT \"{}{}\" CHECK (typeof({}) <> 'integer' OR {} BETWEEN {} AND {})",
                     kIntegerRangePrefix, name, quotedColumn, quotedColumn, lo, hi);
}

// GUIDs are included because they are stored as text, and dates have a collation of their own for
// the same reason. An empty result means that no collation is named.
std::string_view DefaultCollationFor(const ColumnType& type) {
  if (type.IsText() || type.family == TypeFamily::Guid) return kCaseInsensitiveCollation;
  if (type.family == TypeFamily::DateTime) return kDateTimeCollation;
  return {};
}

// Attributes are only added to, so flags already set in info survive, while type, size and
// precision are overwritten. The variable-length branches leave numericScale as it was.
void DescribeType(const ColumnType& type, ColumnInfo& info) {
  // Also marks the column adFldFixed, so families of varying length must not go through it.
  auto fixed = [&](ado::DataTypeEnum adoType, Long size, Long precision = 0, Long scale = 0) {
    info.type = adoType;
    info.definedSize = size;
    info.precision = precision;
    info.numericScale = scale;
    info.attributes |= ado::adFldFixed;
  };
  // Capped while still 64 bits wide, so that the cast to Long cannot wrap.
  const Long length = static_cast<Long>(std::min<std::int64_t>(type.length, kMaxLength));
  switch (type.family) {
    case TypeFamily::Integer:
      fixed(ado::adInteger, 4, 10);
      break;
    case TypeFamily::SmallInt:
      fixed(ado::adSmallInt, 2, 5);
      break;
    case TypeFamily::TinyInt:
      fixed(ado::adUnsignedTinyInt, 1, 3);
      break;
    case TypeFamily::BigInt:
      fixed(ado::adBigInt, 8, 19);
      break;
    case TypeFamily::Bit:
      // The size is that of ADO's two-byte Boolean, not of a single bit.
      fixed(ado::adBoolean, 2, 255);
      break;
    case TypeFamily::Real:
      fixed(ado::adSingle, 4, 7);
      break;
    case TypeFamily::Float:
      fixed(ado::adDouble, 8, 15);
      break;
    case TypeFamily::Money:
      fixed(ado::adCurrency, 8, 19, 4);
      break;
    case TypeFamily::Decimal:
      fixed(ado::adNumeric, 19, type.precision, type.scale);
      break;
    case TypeFamily::DateTime:
      fixed(ado::adDBTimeStamp, 16, 23, 3);
      break;
    case TypeFamily::Char:
      fixed(ado::adChar, length, 255);
      break;
    case TypeFamily::NChar:
      fixed(ado::adWChar, length, 255);
      break;
    case TypeFamily::Guid:
      fixed(ado::adGUID, 16, 255);
      break;
    case TypeFamily::Binary:
      fixed(ado::adBinary, length, 255);
      break;
    case TypeFamily::RowVersion:
      fixed(ado::adBinary, 8, 255);
      info.attributes |= ado::adFldRowVersion;
      break;
    case TypeFamily::VarChar:
    case TypeFamily::Text:
      // IsLong is true for Text whatever its length, and for VarChar only at the maximum, so both
      // families can share this branch.
      info.type = type.IsLong() ? ado::adLongVarChar : ado::adVarChar;
      info.definedSize = type.IsLong() ? static_cast<Long>(kMaxLength) : length;
      info.precision = 255;
      if (type.IsLong()) info.attributes |= ado::adFldLong;
      break;
    case TypeFamily::NVarChar:
    case TypeFamily::NText:
      info.type = type.IsLong() ? ado::adLongVarWChar : ado::adVarWChar;
      info.definedSize = type.IsLong() ? static_cast<Long>(kMaxWideLength) : length;
      info.precision = 255;
      if (type.IsLong()) info.attributes |= ado::adFldLong;
      break;
    case TypeFamily::VarBinary:
    case TypeFamily::Image:
      info.type = type.IsLong() ? ado::adLongVarBinary : ado::adVarBinary;
      info.definedSize = type.IsLong() ? static_cast<Long>(kMaxLength) : length;
      info.precision = 255;
      if (type.IsLong()) info.attributes |= ado::adFldLong;
      break;
    case TypeFamily::Unknown:
      // A type that was not recognised is described like a bare NULL, which means as an int.
      DescribeStorageClass(SQLITE_NULL, info);
      break;
  }
}

// Describes a column from the storage class of a value when no declared type helps. SQLite lets
// the class change from row to row, so the result holds for the value it was taken from.
void DescribeStorageClass(int sqliteType, ColumnInfo& info) {
  switch (sqliteType) {
    case SQLITE_FLOAT:
      info.type = ado::adDouble;
      info.definedSize = 8;
      info.precision = 15;
      info.attributes |= ado::adFldFixed;
      break;
    case SQLITE_TEXT:
      info.type = ado::adVarWChar;
      info.definedSize = 4000;
      info.precision = 255;
      break;
    case SQLITE_BLOB:
      info.type = ado::adLongVarBinary;
      info.definedSize = static_cast<Long>(kMaxLength);
      info.precision = 255;
      info.attributes |= ado::adFldLong;
      break;
    default:  // INTEGER, and NULL (SQL Server types a bare NULL as int)
      info.type = ado::adInteger;
      info.definedSize = 4;
      info.precision = 10;
      info.attributes |= ado::adFldFixed;
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Dates

void FormatStoredDate(Date d, std::string& out) {
  // The widths are fixed and the largest unit comes first, so stored dates compare as text in the
  // order of time.
  int y, mo, da, h, mi, s, ms;
  d.ToParts(y, mo, da, h, mi, s, ms);
  char buf[24];
  // Fills the field from its last digit backwards and pads with zeros: put(5, 3, 2) writes "03" at
  // positions 5 and 6.
  auto put = [&](int pos, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
      buf[pos + i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  put(0, y, 4);
  buf[4] = '-';
  put(5, mo, 2);
  buf[7] = '-';
  put(8, da, 2);
  buf[10] = ' ';
  put(11, h, 2);
  buf[13] = ':';
  put(14, mi, 2);
  buf[16] = ':';
  put(17, s, 2);
  std::size_t n = 19;
  // Zero milliseconds are left out, giving 19 characters instead of 23. Dates that are equal to
  // the millisecond thus have identical text, which comparisons of stored values depend on.
  if (ms != 0) {
    buf[19] = '.';
    put(20, ms, 3);
    n = 23;
  }
  out.assign(buf, n);
}

std::string FormatStoredDate(Date d) {
  std::string out;
  FormatStoredDate(d, out);
  return out;
}

namespace {

// The bounds are tested first, so callers may ask for positions past the end. out changes only
// when all count characters are digits.
bool Digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

bool ValidParts(int y, int mo, int d, int h, int mi, int s, int ms) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes kDays. February has 29 days in the table and the next
  // line takes the last one away outside leap years: 2000-02-29 passes, 1900-02-29 does not.
  if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1]) return false;
  if (mo == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return false;
  return h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60 && ms >= 0 && ms < 1000;
}

}  // namespace

// Accepts "2024-03-05" or "20240305", alone or followed by a space or T and hh:mm, with seconds
// and a fraction optional. The output values may already be changed when the result is false.
bool ParseIsoParts(std::string_view t, int& y, int& mo, int& d, int& h, int& mi, int& s, int& ms) {
  h = mi = s = ms = 0;
  std::size_t pos = 0;
  // The size is tested before the dashes are read. "20240305" has a digit at index 4, fails here
  // and is tried as the compact form next.
  if (Digits(t, 0, 4, y) && t.size() >= 10 && t[4] == '-' && t[7] == '-' && Digits(t, 5, 2, mo) &&
      Digits(t, 8, 2, d)) {
    pos = 10;
  } else if (Digits(t, 0, 4, y) && Digits(t, 4, 2, mo) && Digits(t, 6, 2, d) &&
             (t.size() == 8 || t[8] == ' ' || t[8] == 'T')) {
    pos = 8;
  } else {
    return false;
  }
  if (pos < t.size()) {
    if (t[pos] != ' ' && t[pos] != 'T') return false;
    ++pos;
    // Hours and minutes must both be present: "2024-03-05 14" is refused.
    if (!Digits(t, pos, 2, h) || pos + 2 >= t.size() || t[pos + 2] != ':' || !Digits(t, pos + 3, 2, mi))
      return false;
    pos += 5;
    if (pos < t.size() && t[pos] == ':') {
      if (!Digits(t, pos + 1, 2, s)) return false;
      pos += 3;
      if (pos < t.size() && t[pos] == '.') {
        ++pos;
        int scale = 100;
        std::size_t digits = 0;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
          // The first three digits count as hundreds, tens and units: ".5" gives 500 and
          // ".1234567" gives 123. After that scale is 0, so further digits are read over and cut
          // off, not rounded.
          if (scale > 0) ms += (t[pos] - '0') * scale;
          scale /= 10;
          ++pos;
          ++digits;
        }
        if (digits == 0) return false;
      }
    }
    // Anything left over, such as a time zone suffix, makes the text invalid here.
    if (pos != t.size()) return false;
  }
  return ValidParts(y, mo, d, h, mi, s, ms);
}

// The stored form is tried first, so text written by FormatStoredDate is not left to the general
// rules of ParseDate, which gets only what does not match.
std::optional<Date> ParseStoredDate(std::string_view text) {
  int y, mo, d, h, mi, s, ms;
  if (ParseIsoParts(text, y, mo, d, h, mi, s, ms)) return Date::FromParts(y, mo, d, h, mi, s, ms);
  return ParseDate(text);
}

// The stored form is upper case without braces, so each GUID has one text in the database.
// ReadColumn puts the braces back.
std::optional<std::string> CanonicalGuid(std::string_view text) {
  std::string_view t = text;
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36) return std::nullopt;
  std::string out(t);
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

std::string_view ColumnText(sqlite3_stmt* stmt, int column) {
  // The text must be fetched before its length, because fetching may convert the value and the
  // byte count then refers to the converted form. The view points into SQLite's memory and ends
  // with the next step, so callers copy what they keep.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
           : std::string_view();
}

Variant IntegerValue(std::int64_t v) {
  // The kind depends on the number: 5 comes out as an int, 5000000000 as an int64.
  if (v >= std::numeric_limits<Long>::min() && v <= std::numeric_limits<Long>::max())
    return Variant(static_cast<int>(v));
  return Variant(v);
}

Variant ByStorageClass(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return IntegerValue(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
      return Variant(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT:
      return Variant(std::string(ColumnText(stmt, column)));
    case SQLITE_BLOB: {
      // For an empty blob SQLite returns a null pointer and the size 0, which makes an empty range
      // and so an empty value, not Null.
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
      const int n = sqlite3_column_bytes(stmt, column);
      return Variant(Bytes(p, p + n));
    }
    default:
      return Variant::Null();
  }
}

// Number stored in a column: INTEGER or REAL storage, or text that reads as a number.
std::optional<double> NumberOf(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT:
      return ParseNumber(ColumnText(stmt, column));
    // A blob has no reading as a number, so ReadColumn returns it as the bytes it is.
    default:
      return std::nullopt;
  }
}

}  // namespace

Variant ReadColumn(sqlite3_stmt* stmt, int column, const ColumnType& type) {
  // Taken before text or blob is fetched, since those calls may convert the value and
  // sqlite3_column_type is undefined after a conversion.
  const int storage = sqlite3_column_type(stmt, column);
  if (storage == SQLITE_NULL) return Variant::Null();
  switch (type.family) {
    case TypeFamily::Integer:
    case TypeFamily::SmallInt:
    case TypeFamily::TinyInt:
    case TypeFamily::BigInt: {
      std::int64_t v = 0;
      // Whole numbers in other storage count as integers too: the text "42" and the REAL 42.0 both
      // read as 42, while 42.5 is returned as stored. The limit of 9.2e18 lies just under 2^63, so
      // the cast to int64 cannot overflow.
      if (storage == SQLITE_INTEGER) {
        v = sqlite3_column_int64(stmt, column);
      } else if (auto d = NumberOf(stmt, column);
                 d && std::isfinite(*d) && std::nearbyint(*d) == *d && std::fabs(*d) < 9.2e18) {
        v = static_cast<std::int64_t>(*d);
      } else {
        return ByStorageClass(stmt, column);  // a value that does not fit the type is shown as stored
      }
      if (type.family == TypeFamily::BigInt) return Variant(v);
      // SQLite may hold a larger number than the declared type allows; 70000 in a SMALLINT column
      // goes on to IntegerValue and is not cut to 16 bits.
      if ((type.family == TypeFamily::SmallInt || type.family == TypeFamily::TinyInt) && v >= -32768 &&
          v <= 32767)
        return Variant(static_cast<Integer>(v));
      return IntegerValue(v);
    }
    case TypeFamily::Bit: {
      if (auto d = NumberOf(stmt, column)) return Variant(*d != 0.0);
      return ByStorageClass(stmt, column);
    }
    case TypeFamily::Real:
    case TypeFamily::Float:
    case TypeFamily::Decimal: {
      if (auto d = NumberOf(stmt, column)) return Variant(*d);
      return ByStorageClass(stmt, column);
    }
    case TypeFamily::Money: {
      if (auto d = NumberOf(stmt, column)) return Variant(Currency::FromDouble(*d));
      return ByStorageClass(stmt, column);
    }
    case TypeFamily::DateTime: {
      // Text is the form BindValue writes. A number is taken as a count of days on the Date scale,
      // and text that is no date comes back as text.
      if (storage == SQLITE_TEXT)
        if (auto d = ParseStoredDate(ColumnText(stmt, column))) return Variant(*d);
      if (storage == SQLITE_FLOAT || storage == SQLITE_INTEGER) {
        Date d;
        d.days = sqlite3_column_double(stmt, column);
        return Variant(d);
      }
      return ByStorageClass(stmt, column);
    }
    case TypeFamily::Char:
    case TypeFamily::NChar: {
      // Fixed-length text comes back padded with spaces to its length, as SQL Server returns it.
      std::string s(ColumnText(stmt, column));
      // CHAR(5) holding "ab" gets three spaces. Declared lengths from 8000 up, the substituted
      // maximum among them, are left unpadded.
      const Long have = Len(s);
      if (type.length < 8000 && have < type.length)
        s.append(static_cast<std::size_t>(type.length - have), ' ');
      return Variant(std::move(s));
    }
    case TypeFamily::VarChar:
    case TypeFamily::Text:
    case TypeFamily::NVarChar:
    case TypeFamily::NText:
      // Bytes stored in a text column stay bytes, since they need not be valid text.
      if (storage == SQLITE_BLOB) return ByStorageClass(stmt, column);
      return Variant(std::string(ColumnText(stmt, column)));
    case TypeFamily::Guid: {
      std::string_view t = ColumnText(stmt, column);
      // Text that is no GUID is returned unchanged, so one odd row does not make the whole read
      // fail.
      if (auto g = CanonicalGuid(t)) return Variant("{" + *g + "}");
      return Variant(std::string(t));
    }
    case TypeFamily::Binary:
    case TypeFamily::VarBinary:
    case TypeFamily::Image:
    case TypeFamily::RowVersion: {
      // Other storage classes are accepted too: SQLite hands out the bytes of a text, or of a
      // number's text form. As with text, the pointer is fetched before the size.
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
      const int n = sqlite3_column_bytes(stmt, column);
      return Variant(Bytes(p, p + n));
    }
    case TypeFamily::Unknown:
      break;
  }
  return ByStorageClass(stmt, column);
}

// ---------------------------------------------------------------------------------------------
// Binding

namespace {

[[noreturn]] void Mismatch(std::string_view column, const Variant& value, std::string_view what) {
  std::string shown;
  // Turning the value into text may itself fail. A '?' then stands in for it, so the caller still
  // gets the mismatch and not a second error.
  try {
    shown = value.IsBytes() ? fmt::format("<{} bytes>", value.AsBytes().size()) : ToText(value);
  } catch (...) {
    shown.assign(1, '?');
  }
  // A longer value is cut to 57 bytes and three dots, so the message shows 60 at most.
  if (shown.size() > 60) {
    shown.resize(57);
    shown.append("...");
  }
  Raise(errnum::AdoDataConversion, kSource,
        fmt::format("Application uses a value of the wrong type for the current operation: column '{}' ({}) "
                    "cannot take the value '{}'.",
                    column, what, shown));
}

// The message belongs to the connection and is replaced by later calls, so it is read at once,
// through the handle of the statement.
void Check(int rc, sqlite3_stmt* stmt) {
  if (rc != SQLITE_OK)
    Raise(errnum::DbGeneric, kSource,
          fmt::format("Cannot bind a value: {}", sqlite3_errmsg(sqlite3_db_handle(stmt))));
}

// The text is bound without a copy: it must stay unchanged until the statement has run.
void BindText(sqlite3_stmt* stmt, int index, const std::string& s) {
  // The length is passed explicitly, so a NUL inside the text does not end it.
  Check(sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8), stmt);
}

// The value's own text when it is one, else its text form in scratch.
const std::string& TextOf(const Variant& value, std::string& scratch) {
  // The result refers to either value or scratch, and BindText keeps a pointer to it, so both must
  // outlive the run of the statement.
  if (value.IsString()) return value.Str();
  scratch = value.ToStr();
  return scratch;
}

std::int64_t IntegerIn(const Variant& value, std::int64_t lo, std::int64_t hi, std::string_view column,
                       std::string_view what) {
  std::int64_t v = 0;
  try {
    // Dates, bytes, lists and objects are turned away before ToLongLong is asked. The Mismatch is
    // thrown inside the try and so reaches the handler below.
    if (value.IsDateValue() || value.IsBytes() || value.IsList() || value.IsObject())
      Mismatch(column, value, what);
    v = value.ToLongLong();
  } catch (const TwError& e) {
    // Overflow keeps its own number and a Mismatch from above passes on unchanged; any other
    // failure becomes a Mismatch that names the column.
    if (e.Info().number == errnum::Overflow) throw;
    if (e.Info().number == errnum::AdoDataConversion) throw;
    Mismatch(column, value, what);
  }
  // ToLongLong only vouches for 64 bits, so the column's own range is tested here: 300 for a
  // tinyint raises Overflow.
  if (v < lo || v > hi)
    Raise(errnum::Overflow, kSource,
          fmt::format("Arithmetic overflow: the value {} does not fit column '{}' ({}).", v, column, what));
  return v;
}

// Treats errors as IntegerIn does, but has no range to test.
double DoubleOf(const Variant& value, std::string_view column, std::string_view what) {
  try {
    if (value.IsDateValue() || value.IsBytes() || value.IsList() || value.IsObject())
      Mismatch(column, value, what);
    return value.ToDouble();
  } catch (const TwError& e) {
    if (e.Info().number == errnum::Overflow || e.Info().number == errnum::AdoDataConversion) throw;
    Mismatch(column, value, what);
  }
}

}  // namespace

// The parameter keeps pointing into value or scratch after the return. Each parameter of a
// statement therefore needs a scratch of its own: reusing one would change the text already bound
// to an earlier parameter.
void BindValue(sqlite3_stmt* stmt, int index, const Variant& value, const ColumnType& type,
               std::string_view column, std::string& scratch) {
  if (value.IsNull() || value.IsEmpty()) {
    Check(sqlite3_bind_null(stmt, index), stmt);
    return;
  }
  switch (type.family) {
    case TypeFamily::Integer:
      Check(sqlite3_bind_int64(stmt, index, IntegerIn(value, INT32_MIN, INT32_MAX, column, "int")), stmt);
      return;
    case TypeFamily::SmallInt:
      Check(sqlite3_bind_int64(stmt, index, IntegerIn(value, -32768, 32767, column, "smallint")), stmt);
      return;
    case TypeFamily::TinyInt:
      Check(sqlite3_bind_int64(stmt, index, IntegerIn(value, 0, 255, column, "tinyint")), stmt);
      return;
    case TypeFamily::BigInt:
      Check(sqlite3_bind_int64(stmt, index, IntegerIn(value, INT64_MIN, INT64_MAX, column, "bigint")), stmt);
      return;
    case TypeFamily::Bit: {
      bool b = false;
      try {
        // Text that reads as a number is decided by that number, so "0.0" gives False and "2"
        // gives True; only other text reaches ToBool.
        if (value.IsString()) {
          // "1", "0", "True", "False" (any case)
          if (auto d = ParseNumber(value.Str())) {
            b = *d != 0.0;
          } else {
            b = value.ToBool();
          }
        } else if (value.IsBytes() || value.IsDateValue() || value.IsList() || value.IsObject()) {
          Mismatch(column, value, "bit");
        } else {
          b = value.ToBool();
        }
      } catch (const TwError& e) {
        // Lets the Mismatch raised above pass. Other conversion errors, overflow among them,
        // become a Mismatch for this family.
        if (e.Info().number == errnum::AdoDataConversion) throw;
        Mismatch(column, value, "bit");
      }
      // True is stored as 1, not as Basic's -1.
      Check(sqlite3_bind_int(stmt, index, b ? 1 : 0), stmt);
      return;
    }
    case TypeFamily::Real:
    case TypeFamily::Float:
    case TypeFamily::Decimal:
      Check(sqlite3_bind_double(stmt, index, DoubleOf(value, column, "float")), stmt);
      return;
    case TypeFamily::Money: {
      Currency c;
      try {
        if (value.IsDateValue() || value.IsBytes() || value.IsList() || value.IsObject())
          Mismatch(column, value, "money");
        // The value passes through Currency first, so its range and four decimals apply although a
        // double is stored.
        c = value.ToCurrency();
      } catch (const TwError& e) {
        if (e.Info().number == errnum::Overflow || e.Info().number == errnum::AdoDataConversion) throw;
        Mismatch(column, value, "money");
      }
      Check(sqlite3_bind_double(stmt, index, c.ToDouble()), stmt);
      return;
    }
    case TypeFamily::DateTime: {
      Date d;
      if (value.IsDateValue()) {
        d = value.ToDate();
      } else if (value.IsString()) {
        auto parsed = ParseStoredDate(value.Str());
        if (!parsed) Mismatch(column, value, "datetime");
        d = *parsed;
      } else if (value.IsNumberType()) {
        // A plain number counts days from 1899-12-30: 1.5 is 1899-12-31 12:00 and is stored as
        // "1899-12-31 12:00:00".
        d.days = value.ToDouble();
      } else {
        Mismatch(column, value, "datetime");
      }
      FormatStoredDate(d, scratch);
      BindText(stmt, index, scratch);
      return;
    }
    case TypeFamily::Guid: {
      if (!value.IsString()) Mismatch(column, value, "uniqueidentifier");
      auto g = CanonicalGuid(value.Str());
      if (!g) Mismatch(column, value, "uniqueidentifier");
      // Moved to scratch because g ends with this block, while the bound text must last until the
      // statement has run.
      scratch = std::move(*g);
      BindText(stmt, index, scratch);
      return;
    }
    case TypeFamily::Binary:
    case TypeFamily::VarBinary:
    case TypeFamily::Image:
    case TypeFamily::RowVersion: {
      if (value.IsBytes()) {
        const Bytes& b = value.AsBytes();
        // The length of a binary column counts bytes. Long types have no limit of their own here.
        if (!type.IsLong() && static_cast<std::int64_t>(b.size()) > type.length)
          Raise(kTruncation, kSource,
                fmt::format(
                    "String or binary data would be truncated: column '{}' takes {} bytes, the value has {}.",
                    column, type.length, b.size()));
        Check(sqlite3_bind_blob64(stmt, index, b.data(), b.size(), SQLITE_STATIC), stmt);
        return;
      }
      if (value.IsString()) {
        const std::string& text = value.Str();
        // The bytes of the text are stored as they are, without reading hex: "0aFF" becomes four
        // bytes here, whereas ado::ConvertToColumnType would make two of it.
        Check(sqlite3_bind_blob64(stmt, index, text.data(), text.size(), SQLITE_STATIC), stmt);
        return;
      }
      Mismatch(column, value, "binary");
    }
    case TypeFamily::Char:
    case TypeFamily::VarChar:
    case TypeFamily::NChar:
    case TypeFamily::NVarChar: {
      if (value.IsList() || value.IsObject()) Mismatch(column, value, "text");
      const std::string& text = TextOf(value, scratch);
      // A UTF-16 unit takes at least one byte: only texts longer in bytes need counting.
      if (!type.IsLong() && static_cast<std::int64_t>(text.size()) > type.length && Len(text) > type.length) {
        Raise(kTruncation, kSource,
              fmt::format("String or binary data would be truncated: column '{}' takes {} characters, the "
                          "value has {}.",
                          column, type.length, Len(text)));
      }
      BindText(stmt, index, text);
      return;
    }
    case TypeFamily::Text:
    case TypeFamily::NText:
      if (value.IsList() || value.IsObject()) Mismatch(column, value, "text");
      BindText(stmt, index, TextOf(value, scratch));
      return;
    case TypeFamily::Unknown:
      break;
  }
  // Undeclared type: by the value's own kind.
  switch (value.Type()) {
    case VarType::Integer:
    case VarType::Long:
    case VarType::LongLong:
      Check(sqlite3_bind_int64(stmt, index, value.ToLongLong()), stmt);
      return;
    case VarType::Boolean:
      Check(sqlite3_bind_int(stmt, index, value.ToBool() ? 1 : 0), stmt);
      return;
    case VarType::Double:
    case VarType::Currency:
      Check(sqlite3_bind_double(stmt, index, value.ToDouble()), stmt);
      return;
    case VarType::Date:
      // Written in the same form as for a DATETIME column, so a date bound without a declared type
      // compares equal to a stored one.
      FormatStoredDate(value.ToDate(), scratch);
      BindText(stmt, index, scratch);
      return;
    case VarType::Bytes: {
      const Bytes& b = value.AsBytes();
      Check(sqlite3_bind_blob64(stmt, index, b.data(), b.size(), SQLITE_STATIC), stmt);
      return;
    }
    case VarType::String:
      BindText(stmt, index, value.Str());
      return;
    default:
      // What is left has no SQLite counterpart and is refused.
      Mismatch(column, value, "value");
  }
}

}  // namespace tw::dbserver
