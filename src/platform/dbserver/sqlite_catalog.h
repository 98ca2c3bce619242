// The indexes of a table of an SQLite database file, read through a connection that speaks the
// embedded server's dialect (the embedded server's own, or the ODBC backend over the same files):
// SQLite's index pragmas answer as table functions, and the schema table keeps each index's statement.
#pragma once

#include <string>
#include <vector>

#include "platform/adodb/backend.h"

namespace tw::dbserver {

// See BackendConnection::Indexes. A primary key over a rowid column (an identity) has no index of
// its own: it is read from the table's columns.
std::vector<ado::IndexDescription> ReadSqliteIndexes(ado::BackendConnection& connection,
                                                     const std::string& table);
bool SqliteIndexNameTaken(ado::BackendConnection& connection, const std::string& index);

}  // namespace tw::dbserver
