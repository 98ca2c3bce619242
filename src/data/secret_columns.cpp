#include "data/secret_columns.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tw {

namespace {
constexpr std::array<std::string_view, 7> kSecretMarks = {"pwd",  "passw", "passphrase", "secret",
                                                          "hash", "token", "credential"};

// Column names of the databases are ASCII; lower-casing bytes leaves any other byte as it is.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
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

std::string ReportableValue(std::string_view columnName, std::string valueText) {
  if (IsSecretColumn(columnName)) return std::string(kMaskedValue);
  return valueText;
}

}  // namespace tw
