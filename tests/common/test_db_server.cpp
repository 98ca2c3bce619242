/*
 * Sets up an embedded server on a temporary folder and keeps it registered for the life of the
 * object. The store gets the registered name, while Connect and Backend go straight to the server.
 */
#include "common/test_db_server.h"

#include <unistd.h>

#include <atomic>

#include "components/server/database_servers.h"

namespace tw::test {

namespace {
// Counts from 1 within the process; together with the process id this keeps names apart, also
// between test programs running at once.
int NextNumber() {
  static std::atomic<int> n{0};
  return ++n;
}
}  // namespace

TestDbServer::TestDbServer()
    : server_(std::make_shared<dbserver::EmbeddedServer>(folder_.Path())),
      name_("test-server-" + std::to_string(::getpid()) + "-" + std::to_string(NextNumber())) {
  DatabaseServers::Instance().Register(name_, server_);
}

TestDbServer::~TestDbServer() {
  DatabaseServers::Instance().Unregister(name_);
}

DataStorePtr TestDbServer::CreateStore(const std::string& database, Long typeCode) {
  server_->CreateDatabase(database);
  return std::make_shared<DataStore>(typeCode, name_, database);
}

ado::ConnectionPtr TestDbServer::Connect(const std::string& database) {
  return ado::Connection::Create(server_->Connect(database));
}

std::shared_ptr<ado::BackendConnection> TestDbServer::Backend(const std::string& database) {
  return server_->Connect(database);
}

}  // namespace tw::test
