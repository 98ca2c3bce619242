// The process's database servers by name, so that a data store or the query tool given a server name
// (as it is written in the configuration, e.g. "(local)") reaches the right server. The session
// registers the server named in the configuration when it connects. Names are compared without
// regard to case. Every member may be called from any thread: the list is read and changed under its
// lock; ConnectExisting finds the server under it and connects outside it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/adodb/backend.h"
#include "platform/adodb/connection.h"

namespace tw {

class DatabaseServers {
 public:
  static DatabaseServers& Instance();

  // Registers (or replaces) the server under the name.
  void Register(const std::string& name, std::shared_ptr<ado::DatabaseServer> server);
  void Unregister(std::string_view name);
  // The server of that name, or nullptr.
  std::shared_ptr<ado::DatabaseServer> Find(std::string_view name) const;
  // A new connection to an existing database of the named server; nullptr when the server is unknown,
  // the database does not exist or cannot be opened (a missing database is never created). A read-only
  // connection writes nothing into the database (see DatabaseServer::ConnectReadOnly).
  ado::ConnectionPtr ConnectExisting(std::string_view serverName, const std::string& databaseName,
                                     bool readOnly = false) const;

 private:
  DatabaseServers() = default;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::shared_ptr<ado::DatabaseServer>>> servers_;
};

}  // namespace tw
