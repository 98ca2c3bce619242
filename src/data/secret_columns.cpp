/*
 * Decides from names alone whether a value must be hidden, and builds the text shown in its place.
 * ReportableValue and ReportableFieldValue test the column name first and pass what is left
 * through the connection string masking, which applies the same name test to each key.
 * IsSecretValueOfItsRow looks at neighbouring columns instead; the functions here do not call it,
 * and a caller can hand such a finding to ReportableFieldValue through its secret argument.
 */
#include "data/secret_columns.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "components/helpers/string_tools.h"

namespace tw {

namespace {
// The marks must stay in lower case, because they are searched for in a lower-cased name. They
// match anywhere in it.
constexpr std::array<std::string_view, 7> kSecretMarks = {"pwd",  "passw", "passphrase", "secret",
                                                          "hash", "token", "credential"};

// Column names of the databases are ASCII; lower-casing bytes leaves any other byte as it is.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char above 0x7F can have.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}
}  // namespace

bool IsSecretColumn(std::string_view columnName) {
  const std::string lower = AsciiLower(columnName);
  return std::any_of(kSecretMarks.begin(), kSecretMarks.end(),
                     [&](std::string_view mark) { return lower.find(mark) != std::string::npos; });
}

std::string MaskConnectionStringSecrets(std::string text) {
  if (text.find('=') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // A start equal to the length is allowed, so that the empty part after a final ';' ends the loop
  // and the separator is kept.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + start, end - start);
    // The first '=' ends the key, so "Pwd=a=b" becomes "Pwd=********" with nothing of the value
    // left.
    const std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && IsSecretColumn(part.substr(0, eq))) {
      out.append(part.substr(0, eq + 1));
      out.append(kMaskedValue);
    } else {
      out.append(part);
    }
    if (end == text.size()) break;
    out.push_back(';');
    start = end + 1;
  }
  return out;
}

std::string ReportableValue(std::string_view columnName, std::string valueText) {
  if (IsSecretColumn(columnName)) return std::string(kMaskedValue);
  return MaskConnectionStringSecrets(std::move(valueText));
}

std::string ReportableFieldValue(std::string_view columnName, const Variant& value, bool secret) {
  if (secret || IsSecretColumn(columnName)) return std::string(kMaskedValue);
  if (value.IsBytes()) return "(" + std::to_string(value.AsBytes().size()) + " bytes)";
  return MaskConnectionStringSecrets(StringTools::Instance().ToString(value));
}

bool IsSecretValueOfItsRow(const ado::Field& field) {
  const std::string name = AsciiLower(field.Name());
  constexpr std::string_view kValue = "value";
  // The length test comes first because the subtraction would wrap around for a name shorter than
  // "value".
  if (name.size() < kValue.size() || name.compare(name.size() - kValue.size(), kValue.size(), kValue) != 0) return false;
  ado::Fields& row = field.Owner().GetFields();
  for (std::string_view nameColumn : {"tFieldName", "tName", "tAttribute"}) {
    const ado::Field* named = row.Find(nameColumn);
    // A missing, null or binary name column does not settle the matter; the remaining ones are
    // still tried, and one secret name is enough.
    if (named == nullptr) continue;
    const Variant v = named->Value();
    if (!v.IsNull() && !v.IsBytes() && IsSecretColumn(StringTools::Instance().ToString(v))) return true;
  }
  return false;
}

}  // namespace tw
