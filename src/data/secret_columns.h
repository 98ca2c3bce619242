// Columns whose values are secrets (passwords, password hashes, anonymous web passwords, tokens) and
// the text that stands for such a value in a report. Copies and updates write these values as usual;
// only the text that reaches the error reporter is masked, so a secret never ends up in a log.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// What a report shows instead of a secret value.
inline constexpr std::string_view kMaskedValue = "********";

// True when the column name contains, without regard to case, one of the marks
// "pwd", "passw" (password, passwd), "passphrase", "secret", "hash", "token" or "credential"
// (tAnonPwd, tPassword, tPwdHash, tApiToken, ...).
bool IsSecretColumn(std::string_view columnName);

// The value text as a report may show it: kMaskedValue for a secret column, else the text itself.
std::string ReportableValue(std::string_view columnName, std::string valueText);

}  // namespace tw
