// Names that mark a secret, and connection strings with their secrets masked: shared by every layer
// that may put a name or a connection string into a report.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// What a report shows instead of a secret value.
inline constexpr std::string_view kMaskedValue = "********";

// True when the name contains, without regard to case, one of the marks "pwd", "passw" (password,
// passwd), "passphrase", "secret", "hash", "token" or "credential" (tAnonPwd, PWD, tApiToken, ...).
bool IsSecretColumn(std::string_view columnName);

// The text with the value of every "key=value" part (parts separated by ";") whose key names a secret
// masked: "Data Source=x;Password=abc" gives "Data Source=x;Password=********". A value in braces (the
// ODBC form, "PWD={a;b}", "}}" standing for "}") is one value, whatever it holds.
std::string MaskConnectionStringSecrets(std::string text);

}  // namespace tw
