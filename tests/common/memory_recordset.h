// Recordsets over rows held in memory (exact column types, sizes and attributes, no database), and the
// values of one field over a recordset as text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"
#include "platform/adodb/backend.h"
#include "platform/adodb/recordset.h"

namespace tw::test {

inline constexpr Long kWritable = ado::adFldUpdatable | ado::adFldIsNullable | ado::adFldMayBeNull;

// A column as a table's field reports it: its base column is its name, writable and nullable unless told.
ado::ColumnInfo Col(std::string name, ado::DataTypeEnum type, Long definedSize = 0,
                    Long attributes = kWritable);

// A column with no base column, as a computed or in-memory one has (may be Null unless told).
ado::ColumnInfo BareCol(std::string name, ado::DataTypeEnum type, Long definedSize = 0,
                        Long attributes = ado::adFldMayBeNull);

// An open recordset over the rows (in memory, no connection: changes stay in memory); positioned on the
// first row.
ado::RecordsetPtr MemoryRecordset(std::vector<ado::ColumnInfo> columns,
                                  std::vector<std::vector<Variant>> rows, std::string source = "memory",
                                  ado::LockTypeEnum lock = ado::adLockOptimistic);

// The values of one field over the recordset's view, from the first row ("<null>" for Null); leaves it
// at EOF.
std::vector<std::string> Column(ado::Recordset& rs, std::string_view field);

}  // namespace tw::test
