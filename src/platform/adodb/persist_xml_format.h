// Names and value kinds of the persisted XML format, shared by its reader and writer.
#pragma once

#include <string_view>

#include "platform/adodb/rowstore.h"

namespace tw::ado::xmlpersist {

// Namespace URIs (prefixes are whatever a file declares; ADO writes s, dt, rs and z).
constexpr std::string_view kNsSchema = "uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882";
constexpr std::string_view kNsDatatype = "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882";
constexpr std::string_view kNsRowset = "urn:schemas-microsoft-com:rowset";
constexpr std::string_view kDefaultSchemaId = "RowsetSchema";

// How a column's values are written in row attributes.
enum class ValueKind { Text, Integer, Boolean, Double, Single, Currency, Exact, DateTime, DateOnly, TimeOnly, Guid, Binary };

inline ValueKind KindOfType(DataTypeEnum t) {
  if (IsIntegerType(t)) return ValueKind::Integer;
  if (IsExactNumericType(t)) return ValueKind::Exact;
  if (IsBinaryType(t)) return ValueKind::Binary;
  switch (t) {
    case adBoolean: return ValueKind::Boolean;
    case adDouble: return ValueKind::Double;
    case adSingle: return ValueKind::Single;
    case adCurrency: return ValueKind::Currency;
    case adDate:
    case adDBTimeStamp:
    case adFileTime: return ValueKind::DateTime;
    case adDBDate: return ValueKind::DateOnly;
    case adDBTime: return ValueKind::TimeOnly;
    case adGUID: return ValueKind::Guid;
    default: return ValueKind::Text;
  }
}

// rs:precision of a type when a column gives none (what the format's writer puts there).
inline Long DefaultPrecision(DataTypeEnum t) {
  switch (t) {
    case adTinyInt:
    case adUnsignedTinyInt: return 3;
    case adSmallInt:
    case adUnsignedSmallInt: return 5;
    case adSingle: return 7;
    case adInteger:
    case adUnsignedInt: return 10;
    case adDouble: return 15;
    case adBigInt:
    case adCurrency:
    case adDBTimeStamp: return 19;
    case adUnsignedBigInt: return 20;
    case adDecimal:
    case adNumeric: return 18;
    case adVarNumeric: return 38;
    default: return 0;
  }
}

}  // namespace tw::ado::xmlpersist
