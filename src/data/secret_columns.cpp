/*
 * Turns column values into text fit for a report. The two Reportable functions decide from the
 * column name, or a flag, whether the fixed mask replaces the value; IsSecretValueOfItsRow covers
 * rows that keep a column's name beside its value, and its answer can serve as that flag.
 */
#include "data/secret_columns.h"

#include "components/helpers/string_tools.h"

namespace tw {

namespace {
// Column names of the databases are ASCII; lower-casing bytes leaves any other byte as it is.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
}  // namespace

std::string ReportableValue(std::string_view columnName, std::string valueText) {
  if (IsSecretColumn(columnName)) return std::string(kMaskedValue);
  return MaskConnectionStringSecrets(std::move(valueText));
}

std::string ReportableFieldValue(std::string_view columnName, const Variant& value, bool secret) {
  // Tested before the byte case, so a secret binary value does not show even its length.
  if (secret || IsSecretColumn(columnName)) return std::string(kMaskedValue);
  if (value.IsBytes()) return "(" + std::to_string(value.AsBytes().size()) + " bytes)";
  return MaskConnectionStringSecrets(StringTools::Instance().ToString(value));
}

bool IsSecretValueOfItsRow(const ado::Field& field) {
  const std::string name = AsciiLower(field.Name());
  constexpr std::string_view kValue = "value";
  // The size test guards the subtraction; "tOldValue" has 9 characters, so its last 5 are compared
  // from position 4.
  if (name.size() < kValue.size() || name.compare(name.size() - kValue.size(), kValue.size(), kValue) != 0)
    return false;
  ado::Fields& row = field.Owner().GetFields();
  for (std::string_view nameColumn : {"tFieldName", "tName", "tAttribute"}) {
    const ado::Field* named = row.Find(nameColumn);
    if (named == nullptr) continue;
    const Variant v = named->Value();
    if (!v.IsNull() && !v.IsBytes() && IsSecretColumn(StringTools::Instance().ToString(v))) return true;
  }
  return false;
}

}  // namespace tw
