// The error numbers of the data-access client for what an ODBC driver reports: the server's own
// error numbers (native numbers of SQL Server and the drivers for it) first, then the SQLSTATE.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "core/variant.h"
#include "platform/odbc/odbc_api.h"

namespace tw::odbc {

struct MappedError {
  ErrorCode number;              // with its reason where the number is shared
  std::string summary;           // what happened, in the words of the client's messages
  bool endsTransaction = false;  // the server rolled the open transaction back (deadlock victim)
};

// The first record that is no warning decides; an empty list gives errnum::DbGeneric.
MappedError MapServerError(const std::vector<Diagnostic>& records);

// The SQLite ODBC driver (the test mode over database files): its native numbers are SQLite's
// result codes and its messages SQLite's.
MappedError MapSqliteDriverError(const std::vector<Diagnostic>& records);

// The records as one text: "[SQLSTATE native] message; ...".
std::string DescribeDiagnostics(const std::vector<Diagnostic>& records);

// SQLCancel ended the statement at the deadline of its timeout.
MappedError TimeoutError();

}  // namespace tw::odbc
