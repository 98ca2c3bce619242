// A test over one backend connection, below the data-access client: statements run, queries give their
// result sets, and a failing statement gives its error number (its text kept in lastError_).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/temp_folder.h"
#include "core/error.h"
#include "core/variant.h"
#include "platform/adodb/backend.h"

namespace tw::test {

class BackendTest : public ::testing::Test {
 protected:
  // Runs statements that return no rows.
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

  std::shared_ptr<ado::BackendConnection> db_;
  std::string lastError_;
};

// A fresh server of the kind over a temporary folder per test, connected to its database Main_db.
template <class Server>
class FolderServerTest : public BackendTest {
 protected:
  virtual std::shared_ptr<Server> MakeServer(const std::filesystem::path& folder) = 0;

  void SetUp() override {
    folder_ = tmp_.Path();
    server_ = MakeServer(folder_);
    server_->CreateDatabase("Main_db");
    db_ = server_->Connect("Main_db");
  }
  void TearDown() override {
    db_.reset();
    server_.reset();
  }

  TempFolder tmp_;
  std::filesystem::path folder_;
  std::shared_ptr<Server> server_;
};

}  // namespace tw::test
