// Shared fixture of the embedded server tests: a fresh server folder per test with a database Main_db.
#pragma once

#include <filesystem>
#include <memory>

#include "common/backend_fixture.h"
#include "platform/dbserver/column_types.h"
#include "platform/dbserver/embedded_server.h"

namespace tw::test {

class ServerTest : public FolderServerTest<dbserver::EmbeddedServer> {
 protected:
  std::shared_ptr<dbserver::EmbeddedServer> MakeServer(const std::filesystem::path& folder) override {
    return std::make_shared<dbserver::EmbeddedServer>(folder);
  }
};

}  // namespace tw::test
