// Shared fixture of the embedded server tests: a fresh server folder per test with a database Main_db.
#pragma once

#include <filesystem>
#include <memory>

#include "common/backend_fixture.h"
#include "common/temp_folder.h"
#include "platform/dbserver/column_types.h"
#include "platform/dbserver/embedded_server.h"

namespace tw::test {

class ServerTest : public BackendTest {
 protected:
  void SetUp() override {
    folder_ = tmp_.Path();
    server_ = std::make_shared<dbserver::EmbeddedServer>(folder_);
    server_->CreateDatabase("Main_db");
    db_ = server_->Connect("Main_db");
  }
  void TearDown() override {
    db_.reset();
    server_.reset();
  }

  TempFolder tmp_;
  std::filesystem::path folder_;
  std::shared_ptr<dbserver::EmbeddedServer> server_;
};

}  // namespace tw::test
