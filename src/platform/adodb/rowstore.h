// Internals shared by the recordset, its filter and the persisted XML reader and writer: the row
// store (shared by a recordset and its clones), ADO's error texts, and value conversion to a
// column's type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/variant.h"
#include "platform/adodb/ado.h"
#include "platform/adodb/backend.h"

namespace tw::ado {

struct RecordsetState;

struct Row {
  std::vector<Variant> values;
  // Values before the in-memory changes of a modified or deleted row (as loaded or last written
  // through); null when they equal the current values.
  std::unique_ptr<std::vector<Variant>> original;
  RecordStatusEnum status = adRecUnmodified;
  bool pendingAdd = false;  // AddNew not yet saved: only the adding recordset sees the row
  bool discarded = false;   // cancelled AddNew, or a row that no longer exists (deleted for good)
};

// Rows of a recordset and its clones. Row indexes are stable (rows are only appended), so views
// (recordset positions and filters) hold indexes in ascending store order.
struct RowStore {
  std::vector<ColumnInfo> columns;  // every column, hidden ones included, in ordinal order
  std::vector<Row> rows;
  std::string baseTable;  // write-through target (from the backend), "" otherwise
  // False for a working copy whose changes are never saved as pending changes nor read back as
  // original values: an Update lets the values before it go instead of keeping them.
  bool keepOriginals = true;
  int rowKeyColumn = -1;               // hidden column holding the backend's row key
  bool fileUpdatable = false;          // the persisted file said rs:updatable='true'
  std::vector<RecordsetState*> views;  // open recordsets over this store (for deletes and inserts)

  // Index of the visible or hidden column whose real name matches (case-insensitive), or -1.
  int FindColumn(std::string_view name) const;
};

// ADO's description of a client error number.
std::string AdoDescription(Long number);
[[noreturn]] void RaiseAdo(Long number, const char* source, std::string_view detail = {});

// Converts a value for storage in a column of the given type: integers, Booleans, floating point,
// Currency, dates, text, GUID text ("{...}" upper case) and bytes. Null and Empty give Null.
// A value that cannot be converted raises error 3421.
Variant ConvertToColumnType(const ColumnInfo& column, const Variant& value);

// GUID text in the canonical form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional on input,
// hex digits in either case); false when the text is not a GUID.
bool NormalizeGuid(std::string_view text, std::string& out);
bool IsCanonicalGuid(std::string_view text);
// Lower-case hex of bytes / bytes of hex text (either case, even length).
void AppendHex(std::string& out, const std::uint8_t* data, std::size_t size);
bool ParseHex(std::string_view text, Bytes& out);

// Type families used by conversion, filters and the XML format.
bool IsIntegerType(DataTypeEnum t);
bool IsTextType(DataTypeEnum t);
bool IsBinaryType(DataTypeEnum t);
bool IsDateType(DataTypeEnum t);
bool IsExactNumericType(DataTypeEnum t);  // decimal, numeric, varnumeric
// The range of an integer type.
void IntegerRange(DataTypeEnum t, std::int64_t& lo, std::int64_t& hi);

}  // namespace tw::ado
