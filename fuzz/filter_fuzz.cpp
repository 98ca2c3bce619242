// Recordset filter criteria on any text: parsed against columns of every kind and evaluated on a few
// rows, or refused with a TwError.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/adodb/filter.h"

namespace {

// Both nullable attributes are set because the second row below holds Null in every column.
tw::ado::ColumnInfo Column(const char* name, tw::ado::DataTypeEnum type, tw::Long size) {
  tw::ado::ColumnInfo c;
  c.name = name;
  c.baseColumn = name;
  c.type = type;
  c.definedSize = size;
  c.attributes = tw::ado::adFldIsNullable | tw::ado::adFldMayBeNull;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw;
  using namespace tw::ado;
  // Static, so columns and rows are built for the first input only and shared by the later ones;
  // no run may change them. The name with a space and a bracket takes the parser beyond plain
  // identifiers.
  static const std::vector<ColumnInfo> columns = {
      Column("nID", adInteger, 4),          Column("tName", adVarWChar, 50), Column("fDone", adBoolean, 2),
      Column("dtWhen", adDBTimeStamp, 16),  Column("nAmount", adDouble, 8),  Column("cMoney", adCurrency, 8),
      Column("weird ]name", adVarWChar, 20)};
  // One value per column, in the order of the columns above: a row of ordinary values, a row of
  // Nulls, and a row with negative numbers, a non-ASCII letter, the pattern characters % and *,
  // and an empty text.
  static const std::vector<std::vector<Variant>> rows = {
      {Variant(1), Variant(std::string("O'Brien")), Variant(true),
       Variant(Date::FromParts(2024, 2, 29, 13, 30)), Variant(2.5), Variant(Currency::FromDouble(12.25)),
       Variant(std::string("x"))},
      {Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(),
       Variant::Null()},
      {Variant(-7), Variant(std::string("\xC3\x84rger_%*")), Variant(false),
       Variant(Date::FromParts(1899, 12, 30, 0, 0)), Variant(-1e300), Variant(Currency::FromDouble(-0.5)),
       Variant(std::string(""))}};
  try {
    const RowFilter filter(std::string_view(reinterpret_cast<const char*>(data), size), columns);
    // Evaluation stands inside the try too, so a TwError raised here counts as a refusal like one
    // from parsing.
    for (const auto& row : rows) (void)filter.Matches(row);
  } catch (const TwError&) {
  }
  return 0;
}
