// Names and value kinds of the persisted XML format, shared by its reader and writer.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "platform/adodb/rowstore.h"

namespace tw::ado::xmlpersist {

// Namespace URIs (prefixes are whatever a file declares; ADO writes s, dt, rs and z).
constexpr std::string_view kNsSchema = "uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882";
constexpr std::string_view kNsDatatype = "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882";
constexpr std::string_view kNsRowset = "urn:schemas-microsoft-com:rowset";
constexpr std::string_view kDefaultSchemaId = "RowsetSchema";

// How a column's values are written in row attributes.
enum class ValueKind {
  Text,
  Integer,
  Boolean,
  Double,
  Single,
  Currency,
  Exact,
  DateTime,
  DateOnly,
  TimeOnly,
  Guid,
  Binary
};

// The processors this process may run on (fewer than the machine's when it is bound to some).
inline unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The format's names of the column types with a fixed size: dt:type, and rs:dbtype where one dt:type
// names several types. The writer names a type by its entry; the reader takes the entry of the file's
// dt:type with its rs:dbtype or, without a match, the entry of that dt:type marked byDefault. Text and
// binary columns are named apart (their names depend on their width and length).
struct TypeName {
  DataTypeEnum type;
  const char* dtType;
  const char* dbType;  // nullptr: none
  Long size;           // the column size the reader gives the type
  bool byDefault;      // what the dt:type means without a matching rs:dbtype
};
inline constexpr TypeName kTypeNames[] = {
    {adSmallInt, "i2", nullptr, 2, true},
    {adInteger, "int", nullptr, 4, true},
    {adSingle, "r4", nullptr, 4, true},
    {adDouble, "float", nullptr, 8, true},
    {adCurrency, "number", "currency", 8, false},
    {adDate, "dateTime", "variantdate", 16, false},
    {adBoolean, "boolean", nullptr, 2, true},
    {adDecimal, "number", "decimal", 16, false},
    {adTinyInt, "i1", nullptr, 1, true},
    {adUnsignedTinyInt, "ui1", nullptr, 1, true},
    {adUnsignedSmallInt, "ui2", nullptr, 2, true},
    {adUnsignedInt, "ui4", nullptr, 4, true},
    {adBigInt, "i8", nullptr, 8, true},
    {adUnsignedBigInt, "ui8", nullptr, 8, true},
    {adFileTime, "dateTime", "filetime", 8, false},
    {adGUID, "uuid", nullptr, 16, true},
    {adNumeric, "number", "numeric", 19, true},
    {adDBDate, "date", nullptr, 6, true},
    {adDBTime, "time", nullptr, 6, true},
    {adDBTimeStamp, "dateTime", "timestamp", 16, true},
    {adVarNumeric, "number", "varnumeric", 38, false},
};

inline ValueKind KindOfType(DataTypeEnum t) {
  if (IsIntegerType(t)) return ValueKind::Integer;
  if (IsExactNumericType(t)) return ValueKind::Exact;
  if (IsBinaryType(t)) return ValueKind::Binary;
  switch (t) {
    case adBoolean:
      return ValueKind::Boolean;
    case adDouble:
      return ValueKind::Double;
    case adSingle:
      return ValueKind::Single;
    case adCurrency:
      return ValueKind::Currency;
    case adDate:
    case adDBTimeStamp:
    case adFileTime:
      return ValueKind::DateTime;
    case adDBDate:
      return ValueKind::DateOnly;
    case adDBTime:
      return ValueKind::TimeOnly;
    case adGUID:
      return ValueKind::Guid;
    default:
      return ValueKind::Text;
  }
}

// Decodes the UTF-8 sequence at p (avail bytes from there on) into cp and returns its length; 0 when
// it is malformed (stray or invalid lead byte, cut short, overlong, surrogate, beyond U+10FFFF).
inline std::size_t DecodeUtf8(const unsigned char* p, std::size_t avail, std::uint32_t& cp) {
  const unsigned char b = p[0];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  std::size_t len = 0;
  std::uint32_t min = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (avail < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[k] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// A character XML 1.0 allows in a document.
inline bool IsXmlChar(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// A number in plain decimal or exponent form: [+-]digits[.digits][(E|e)[+-]digits] (digits on at
// least one side of the point).
inline bool IsDecimalText(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && exp < 6) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

// The significant digits of a decimal text (no leading or trailing zeros) and the power of ten of
// the first one, so that two texts of one value compare equal ("5", "5.0", "50E-1").
struct DecimalValue {
  bool negative = false;
  std::string digits;  // empty for zero
  long exponent = 0;
  bool operator==(const DecimalValue& o) const {
    return digits.empty() ? o.digits.empty()
                          : negative == o.negative && digits == o.digits && exponent == o.exponent;
  }
};

inline DecimalValue ParseDecimalValue(std::string_view s) {
  DecimalValue v;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) v.negative = s[i++] == '-';
  long point = 0;  // digits before the point
  bool afterPoint = false;
  for (; i < s.size() && s[i] != 'E' && s[i] != 'e'; ++i) {
    if (s[i] == '.') {
      afterPoint = true;
      continue;
    }
    if (v.digits.empty() && s[i] == '0') {  // a leading zero
      if (afterPoint) --point;
      continue;
    }
    v.digits += s[i];
    if (!afterPoint) ++point;
  }
  long exp = 0;
  if (i < s.size()) {
    ++i;
    bool negExp = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negExp = s[i++] == '-';
    for (; i < s.size(); ++i) exp = exp * 10 + (s[i] - '0');
    if (negExp) exp = -exp;
  }
  while (!v.digits.empty() && v.digits.back() == '0') v.digits.pop_back();
  v.exponent = point + exp;
  return v;
}

// rs:precision of a type when a column gives none (what the format's writer puts there).
inline Long DefaultPrecision(DataTypeEnum t) {
  switch (t) {
    case adTinyInt:
    case adUnsignedTinyInt:
      return 3;
    case adSmallInt:
    case adUnsignedSmallInt:
      return 5;
    case adSingle:
      return 7;
    case adInteger:
    case adUnsignedInt:
      return 10;
    case adDouble:
      return 15;
    case adBigInt:
    case adCurrency:
    case adDBTimeStamp:
      return 19;
    case adUnsignedBigInt:
      return 20;
    case adDecimal:
    case adNumeric:
      return 18;
    case adVarNumeric:
      return 38;
    default:
      return 0;
  }
}

}  // namespace tw::ado::xmlpersist
