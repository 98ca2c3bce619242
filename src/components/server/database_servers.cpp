#include "components/server/database_servers.h"

#include "core/error.h"
#include "core/text.h"

namespace tw {

DatabaseServers& DatabaseServers::Instance() {
  static DatabaseServers instance;
  return instance;
}

void DatabaseServers::Register(const std::string& name, std::shared_ptr<ado::DatabaseServer> server) {
  std::lock_guard lock(mutex_);
  for (auto& entry : servers_) {
    if (EqualsNoCase(entry.first, name)) {
      entry.second = std::move(server);
      return;
    }
  }
  servers_.emplace_back(name, std::move(server));
}

void DatabaseServers::Unregister(std::string_view name) {
  std::lock_guard lock(mutex_);
  std::erase_if(servers_, [&](const auto& entry) { return EqualsNoCase(entry.first, name); });
}

std::shared_ptr<ado::DatabaseServer> DatabaseServers::Find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : servers_) {
    if (EqualsNoCase(entry.first, name)) return entry.second;
  }
  return nullptr;
}

ado::ConnectionPtr DatabaseServers::ConnectExisting(std::string_view serverName,
                                                    const std::string& databaseName, bool readOnly) const {
  auto server = Find(serverName);
  if (!server || databaseName.empty()) return nullptr;
  try {
    // Asking first keeps a missing database from being a failure: the caller says what is missing.
    if (!server->DatabaseExists(databaseName)) return nullptr;
    return ado::Connection::Create(readOnly ? server->ConnectReadOnly(databaseName)
                                            : server->Connect(databaseName));
  } catch (const TwError&) {
    return nullptr;
  }
}

}  // namespace tw
