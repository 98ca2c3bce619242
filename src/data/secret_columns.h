// Columns whose values are secrets (passwords, password hashes, anonymous web passwords, tokens) and
// the text that stands for such a value in a report. IsSecretColumn, MaskConnectionStringSecrets and
// kMaskedValue come from core/secrets.h. Copies and updates write these values as usual;
// only the text that reaches the error reporter is masked, so a secret never ends up in a log.
#pragma once

#include <string>
#include <string_view>

#include "core/secrets.h"
#include "core/variant.h"
#include "platform/adodb/recordset.h"

namespace tw {

// The value text as a report may show it: kMaskedValue for a secret column, else the text with the
// secrets of a connection string masked.
std::string ReportableValue(std::string_view columnName, std::string valueText);

// A value as a report may show it: kMaskedValue when it is a secret (secret is true, or its column is
// a secret one), a binary value by its length only ("(12 bytes)"), any other value as its text with
// the secrets of a connection string masked.
std::string ReportableFieldValue(std::string_view columnName, const Variant& value, bool secret = false);

// True when the field holds a value of the field its row names and that field is a secret one: its
// name ends in "Value" (tOldValue, tNewValue, tValue) and a name column of the row (tFieldName,
// tName, tAttribute) names a secret column. So the revision history of a password field, or a setting
// that holds a password, is masked like the password itself.
bool IsSecretValueOfItsRow(const ado::Field& field);

}  // namespace tw
