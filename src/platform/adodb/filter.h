// Recordset filter criteria, parsed once and evaluated per row.
//
// Grammar: expr := term (OR term)*; term := factor (AND factor)*;
// factor := '(' expr ')' | field op value | field IS [NOT] NULL.
// field is a bare name or [bracketed name] (']]' stands for ']'); op is = <> < > <= >= LIKE;
// value is 'text' ('' inside stands for '), a number (optionally with a leading $), #date#, True,
// False or Null (only with = and <>, meaning IS NULL / IS NOT NULL). AND binds tighter than OR.
// Keywords are case-insensitive. LIKE patterns: * or % for any run of characters, _ for one.
//
// The literal is converted to the field's type when the filter is parsed: a number field compares
// numerically, a date field by date, text without regard to case (CompareTextNoCase, the collation
// the SQL side uses too). A row whose value is Null satisfies only IS NULL.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"
#include "platform/adodb/backend.h"

namespace tw::ado {

class RowFilter {
 public:
  // Parses the criteria against the columns (hidden columns cannot be named). A criteria text that
  // does not parse, names an unknown field or has a value the field's type cannot take raises
  // error 3001 naming the text and what is wrong.
  RowFilter(std::string_view criteria, const std::vector<ColumnInfo>& columns);
  ~RowFilter();
  RowFilter(RowFilter&&) noexcept;
  RowFilter& operator=(RowFilter&&) noexcept;

  // True when the row (one value per column, in column order) satisfies the criteria.
  bool Matches(const std::vector<Variant>& row) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::ado
