// Shared pieces of the ODBC backend's tests: a server over the SQLite ODBC driver (Debian's
// libsqliteodbc, registered as "SQLite3") serving the database files of a fresh folder, with the
// server's collations and functions loaded into every driver connection.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/backend_fixture.h"
#include "common/temp_folder.h"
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

class OdbcServerTest : public BackendTest {
 protected:
  void SetUp() override {
    folder_ = tmp_.Path();
    server_ = std::make_shared<odbc::OdbcServer>(SqliteFilesSettings(folder_));
    server_->CreateDatabase("Main_db");
    db_ = server_->Connect("Main_db");
  }
  void TearDown() override {
    db_.reset();
    server_.reset();
  }

  TempFolder tmp_;
  std::filesystem::path folder_;
  std::shared_ptr<odbc::OdbcServer> server_;
};

}  // namespace tw::test
