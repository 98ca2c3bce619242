// A database server of its own for a test or a benchmark: the embedded server over a temporary folder,
// registered under a name nothing else uses, with data stores over databases made on it. The folder
// goes with the object.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/temp_folder.h"
#include "components/server/data_store.h"
#include "platform/adodb/backend.h"
#include "platform/adodb/connection.h"
#include "platform/dbserver/embedded_server.h"

namespace tw::test {

class TestDbServer {
 public:
  TestDbServer();
  ~TestDbServer();
  TestDbServer(const TestDbServer&) = delete;
  TestDbServer& operator=(const TestDbServer&) = delete;

  const std::string& Name() const { return name_; }
  dbserver::EmbeddedServer& Server() { return *server_; }
  std::shared_ptr<dbserver::EmbeddedServer> Shared() const { return server_; }
  const std::filesystem::path& Folder() const { return folder_.Path(); }

  // A new database and a store over it (the store opens its connection on first use).
  DataStorePtr CreateStore(const std::string& database, Long typeCode = 32);
  // A connection of its own, for setting up and checking without going through the code under test.
  ado::ConnectionPtr Connect(const std::string& database);
  // The server's own connection to the database, below the data-access client.
  std::shared_ptr<ado::BackendConnection> Backend(const std::string& database);

 private:
  TempFolder folder_;
  std::shared_ptr<dbserver::EmbeddedServer> server_;
  std::string name_;
};

}  // namespace tw::test
