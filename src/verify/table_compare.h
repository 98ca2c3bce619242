// The comparison of one table: every LUM row turned into its canonical tuple (each reference replaced
// by the token of the object it names, the values normalised), and the multiset of those tuples
// compared with the tuples of the Kelvra rows the migration brought; Kelvra's own rows (the baseline)
// are checked to be as they were. Rows are streamed and only their digests kept in hash maps; the rows
// that differ are read again for the report, so memory grows with the differences, not the table.
//
// What is reported, into run::VerifiedTable:
//  - LUM rows with no Kelvra counterpart, and LUM rows that arrived more than once;
//  - counterparts whose values differ (paired by the table's identity columns, or, for rows that differ
//    in a single column, by all the others), and every reference among those columns that names
//    another object than its LUM row's counterpart, or nothing;
//  - migrated Kelvra rows that no LUM row explains, and those added under an object of Kelvra's own;
//  - Kelvra's own rows that changed or are gone;
//  - non-Null values of LUM columns that Kelvra's table does not have.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "components/server/schema_catalog.h"
#include "platform/adodb/connection.h"
#include "support/run_report.h"
#include "verify/baseline.h"
#include "verify/design_rules.h"
#include "verify/kinds.h"
#include "verify/table_rows.h"

namespace tw::verify {

// One row with its columns, for the rules that look at a row.
class RowAccess {
 public:
  RowAccess(const std::vector<ado::ColumnInfo>& columns, const std::vector<Variant>& row)
      : columns_(&columns), row_(&row) {}
  // The value of the column (case-insensitive); Null when the row has no such column.
  const Variant& Get(std::string_view column) const;
  const std::vector<Variant>& Row() const { return *row_; }

 private:
  const std::vector<ado::ColumnInfo>* columns_;
  const std::vector<Variant>* row_;
};

// The kind map a reference of the row resolves through (nullptr: the value is compared as it is).
using MapFor = std::function<const KindMap*(schema::ObjectKind kind, const RowAccess& row, bool lumSide)>;

// A column whose Kelvra value the migration sets from the LUM row (a view's name with " LUM" appended,
// a user's Previous_ID): the LUM side's value is computed.
struct ExpectedValue {
  std::string column;
  std::function<Variant(const RowAccess& lumRow)> value;
};

struct CompareTask {
  std::string scope;
  std::string project;
  std::string database;     // the Kelvra database, as the report names it
  std::string table;        // the LUM table (and the Kelvra one unless kelvraTable is set)
  std::string kelvraTable;  // empty: table
  schema::DatabaseKind kind = schema::DatabaseKind::ProjectDefinitions;
  ado::ConnectionPtr lum;  // nullptr: only Kelvra's own rows are checked (no LUM side)
  ado::ConnectionPtr kelvra;
  // The tables and keys of the two databases, when the caller has them read already.
  TableCatalog* lumCatalog = nullptr;
  TableCatalog* kelvraCatalog = nullptr;
  const BaselineTable* baseline = nullptr;  // Kelvra's own rows of the table
  bool baselineKnown = false;               // false: there is no baseline at all
  // The Kelvra table was replaced by LUM's (its own rows are set aside): every row must be a LUM one.
  bool replaced = false;
  std::vector<std::string> identity;           // the columns that identify a row; empty: the whole row
  std::vector<std::string> skip;               // columns not compared
  std::optional<schema::ObjectKind> selfKind;  // the table holds the objects of this kind
  std::vector<ExpectedValue> expected;
  std::vector<schema::Reference> moreReferences;  // record columns defined by field definitions
  std::function<std::optional<LeftOut>(const RowAccess& lumRow)> leftOut;
  MapFor maps;
  // Kelvra rows that are neither Kelvra's own nor LUM's, but made by design (the registry rows of a
  // project the licenses step created): not reported.
  std::function<bool(const RowAccess& kelvraRow)> madeByDesign;
  // Values are never shown for these columns (besides the secret ones).
  bool hideValues = false;
};

// Compares the table and fills out (counts and the first differences). Raises TwError when a table
// cannot be read.
void CompareTable(const CompareTask& task, run::VerifiedTable& out);

}  // namespace tw::verify
