// The test mode of the ODBC backend: the database files of a folder (one "<name>.db" per database, as
// the embedded server keeps them) reached through the SQLite ODBC driver. The driver speaks SQLite,
// so the embedded server's dialect translation runs here, on the client side, and what the embedded
// server does inside SQLite (another database attached for a statement, SELECT ... INTO, sp_rename,
// sys.databases, INFORMATION_SCHEMA) is done with statements through the driver. The connection
// string must load the server's collations and functions (LoadExt=.../twkelvra.so).
#pragma once

#include <memory>

#include "platform/odbc/odbc_connection.h"

namespace tw::odbc {

std::unique_ptr<ServerDialect> MakeSqliteFilesDialect();

}  // namespace tw::odbc
