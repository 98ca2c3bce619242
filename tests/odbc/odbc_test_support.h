// Shared pieces of the ODBC backend's tests: a server over the SQLite ODBC driver (Debian's
// libsqliteodbc, registered as "SQLite3") serving the database files of a fresh folder, with the
// server's collations and functions loaded into every driver connection.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/error.h"
#include "platform/odbc/odbc_server.h"

namespace tw::odbc::testing {

// The driver's connection string of the test mode (without database).
inline std::string SqliteDriverConnectionString() {
  return std::string("Driver=SQLite3;StepAPI=1;Timeout=30000;LoadExt=") + TW_SQLITE_EXTENSION;
}

inline OdbcSettings SqliteFilesSettings(const std::filesystem::path& folder) {
  OdbcSettings settings;
  settings.name = "(local)";
  settings.connectionString = SqliteDriverConnectionString();
  settings.dialect = Dialect::SqliteFiles;
  settings.folder = folder;
  return settings;
}

inline std::filesystem::path FreshFolder(const std::string& prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 (prefix + "_" + info->test_suite_name() + "_" + info->name() + "_" +
                                  std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

class OdbcServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = FreshFolder("tw_odbc");
    server_ = std::make_shared<OdbcServer>(SqliteFilesSettings(folder_));
    server_->CreateDatabase("Main_db");
    db_ = server_->Connect("Main_db");
  }
  void TearDown() override {
    db_.reset();
    server_.reset();
    std::filesystem::remove_all(folder_);
  }

  void Run(const std::string& sql) { db_->Execute(sql, nullptr, 0, false); }
  ado::ResultSet Query(const std::string& sql, bool withRowKey = false) {
    auto rs = db_->Execute(sql, nullptr, 0, withRowKey);
    if (!rs) throw std::runtime_error("no rows from: " + sql);
    return *rs;
  }
  Variant Scalar(const std::string& sql) {
    ado::ResultSet rs = Query(sql);
    if (rs.rows.empty()) return Variant::Empty();
    return rs.rows[0][0];
  }
  // The error number a statement raises (0 when it succeeds); lastError_ receives its text.
  Long ErrorOf(const std::string& sql) {
    try {
      db_->Execute(sql, nullptr, 0, false);
    } catch (const TwError& e) {
      lastError_ = e.Info().description;
      return e.Info().number;
    }
    return 0;
  }

  std::filesystem::path folder_;
  std::shared_ptr<OdbcServer> server_;
  std::shared_ptr<ado::BackendConnection> db_;
  std::string lastError_;
};

}  // namespace tw::odbc::testing
