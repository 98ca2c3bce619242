// Table schema maintenance: creating a table from a table description, or completing an existing
// one with its missing columns.
//
// A table description is five parallel lists of equal bounds, one entry per column: names (text),
// type codes (Long: DAO codes, and the program's own 101 date, 102 numeric DAO code in the size,
// 103 long, 104 memo, 120 text-like, 121 row time stamp), sizes (Long: characters for code 10, the
// DAO code for 102), allow-null flags and allow-zero-length flags (true when not 0).
//
// Names reach the SQL bracketed, every ']' doubled. A column whose definition cannot be built (a
// type code without a name for the database kind) makes CreateTable fail with its report; the
// statement is never sent with a column missing.
//
// Reports (ErrorReporter): progress at levels 32 and 128 (information), refusals as warnings at
// level 1, failures with the error object, event type 2 and level 1 (".CreateTable, @ Line #",
// ".GetFieldDefinitionSQL, @ Line #", ".UpdateTableSchema, @Line#" and the step).
#pragma once

#include <string>
#include <string_view>

#include "components/server/data_store.h"
#include "components/server/db_table_tool.h"
#include "core/variant.h"
#include "data/data_type.h"

namespace tw::basDTMgr {

// True when the table was created, or existed and was completed (updateIfExists; with it false an
// existing table is left alone and the result is false). createdFields, when given, receives the
// names of the columns added to an existing table (Empty when none).
bool CreateTable(const DataStorePtr& store, std::string_view tableName, const Variant& names,
                 const Variant& types, const Variant& sizes, const Variant& allowNulls,
                 const Variant& allowZeroLengths, DbTableTool& tableTool, bool updateIfExists,
                 Variant* createdFields = nullptr);

// " [name] TYPE[ (size)][ DEFAULT '0' ][ NOT NULL]" for the store's database kind; the empty text
// (reported) when the type code has no name there.
std::string GetFieldDefinitionSQL(std::string_view name, Long typeCode, Long size, bool allowNull,
                                  const DataStorePtr& store, CTwDataType& dataType);
// The statement CreateTable sends for the column definitions (comma-separated).
std::string CreateTableText(std::string_view table, const std::string& definitions);

// Adds the columns the table lacks (ALTER TABLE, no rebuild) and gives the existing ones the
// described nullability (one rebuild of the table at most). Existing columns are never retyped or
// resized. A missing table changes nothing (true, createdFields Empty).
bool UpdateTableSchema(const DataStorePtr& store, std::string_view tableName, const Variant& names,
                       const Variant& types, const Variant& sizes, const Variant& allowNulls,
                       const Variant& allowZeroLengths, Variant& createdFields, DbTableTool& tableTool);

}  // namespace tw::basDTMgr
