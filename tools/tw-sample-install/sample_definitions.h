// The definitions content of the sample projects: field definitions, tabs, data views and every
// other definition object, as rows for a project's definitions database.
#pragma once

#include <string>
#include <vector>

#include "core/variant.h"
#include "sample_rows.h"
#include "sample_support.h"

namespace tw::sample {

// A field definition of a project's record table beyond the fields every project starts with (IDs 1
// to 9, made by the installation builder).
struct FieldSpec {
  Long id = 0;
  std::string name;
  std::string column;
  Long type = 10;  // 1 flag, 4 long, 10 text, 101 date, 102 number (size 7), 103 reference, 104 memo
  Long size = 0;
  std::string lookup;          // lookup table ("tblUser": a column of user IDs when type is 103)
  std::string dataView = "1";  // SQL literal: a data view ID or NULL
  Long tab = 1;
  bool nullBoundControl = false;
  bool inRecordTable = true;  // its column is a column of tblDts
};

// The SQL Server type of the field's column.
std::string ColumnType(const FieldSpec& field);
// True when the migration treats the column as one holding user IDs (type 103, lookup tblUser).
bool IsUserColumn(const FieldSpec& field);

// Puts one row into the set, the columns given by name and every other column of the catalogue's
// table filled with its default (or Null). Raises TwError for a column the catalogue lacks.
void Put(RowSet& rows, const std::string& table,
         const std::vector<std::pair<std::string, std::string>>& values);

// The definitions of a Kelvra base project (and of the projects made from it).
struct KelvraContent {
  RowSet rows;
  std::vector<FieldSpec> fields;
  // Choice-list tables and their rows: CREATE TABLE and INSERT statements.
  std::vector<std::string> statements;
};
KelvraContent KelvraDefinitions(bool changeRequests);

// The definitions of a migratable LUM project.
struct LumContentSizes {
  Long customFields = 0;
  Long objects = 0;
};
struct LumContent {
  RowSet rows;
  std::vector<FieldSpec> fields;
  std::vector<std::string> statements;
  std::vector<std::string> secrets;
};
LumContent LumDefinitions(Dice& dice, Long projectNumber, const LumContentSizes& sizes, Long lastLumUser);

}  // namespace tw::sample
