// Shared pieces of the ODBC backend's tests: a server over the SQLite ODBC driver (Debian's
// libsqliteodbc, registered as "SQLite3") serving the database files of a fresh folder, with the
// server's collations and functions loaded into every driver connection.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/backend_fixture.h"
#include "core/error.h"
#include "platform/odbc/odbc_server.h"

namespace tw::test {

// The driver's connection string of the test mode (without database).
inline std::string SqliteDriverConnectionString() {
  return std::string("Driver=SQLite3;StepAPI=1;Timeout=30000;LoadExt=") + TW_SQLITE_EXTENSION;
}

inline odbc::OdbcSettings SqliteFilesSettings(const std::filesystem::path& folder) {
  odbc::OdbcSettings settings;
  settings.name = "(local)";
  settings.connectionString = SqliteDriverConnectionString();
  settings.dialect = odbc::Dialect::SqliteFiles;
  settings.folder = folder;
  return settings;
}

class OdbcServerTest : public FolderServerTest<odbc::OdbcServer> {
 protected:
  std::shared_ptr<odbc::OdbcServer> MakeServer(const std::filesystem::path& folder) override {
    return std::make_shared<odbc::OdbcServer>(SqliteFilesSettings(folder));
  }
};

}  // namespace tw::test
