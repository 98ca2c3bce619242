// Shared fixture of the embedded server tests: a fresh server folder per test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/error.h"
#include "platform/adodb/backend.h"
#include "platform/dbserver/column_types.h"
#include "platform/dbserver/embedded_server.h"

namespace tw::dbserver::testing {

// Gives each test a server on an empty folder, with Main_db created and db_ connected to it.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::temp_directory_path() /
              (std::string("tw_dbserver_") + info->test_suite_name() + "_" + info->name() + "_" +
               std::to_string(::getpid()));
    // A run that crashed may have left a folder of the same name.
    std::filesystem::remove_all(folder_);
    server_ = std::make_shared<EmbeddedServer>(folder_);
    server_->CreateDatabase("Main_db");
    db_ = server_->Connect("Main_db");
  }
  void TearDown() override {
    // The connection goes first, then the server, so the files are no longer in use when the
    // folder is deleted.
    db_.reset();
    server_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Runs statements that return no rows.
  void Run(const std::string& sql) { db_->Execute(sql, nullptr, 0, false); }
  // Throws when the statement yields no result set; one without rows is still returned.
  ado::ResultSet Query(const std::string& sql, bool withRowKey = false) {
    auto rs = db_->Execute(sql, nullptr, 0, withRowKey);
    if (!rs) throw std::runtime_error("no rows from: " + sql);
    return *rs;
  }
  // No row gives Empty, which differs from a NULL found in the first column.
  Variant Scalar(const std::string& sql) {
    ado::ResultSet rs = Query(sql);
    if (rs.rows.empty()) return Variant::Empty();
    return rs.rows[0][0];
  }
  // The error number a statement raises (0 when it succeeds).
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
  std::shared_ptr<EmbeddedServer> server_;
  std::shared_ptr<ado::BackendConnection> db_;
  // Set by ErrorOf when a statement fails; a later success leaves the old text in place.
  std::string lastError_;
};

}  // namespace tw::dbserver::testing
