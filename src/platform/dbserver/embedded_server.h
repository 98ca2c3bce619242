// The embedded database server: a folder in which each database is one SQLite file named after the
// database with ".db" appended (database Users_mdb is the file Users_mdb.db). Connections speak the
// SQL Server dialect (translated by platform/dbserver/dialect.h) and implement the data-access
// client's backend contract (platform/adodb/backend.h).
//
// Database names are compared without regard to case. Opening a database that does not exist fails
// (TwError errnum::DbCannotOpenDatabase); only CreateDatabase creates one. Names that could lead a file
// out of the folder are refused (see IsAcceptableDatabaseName in server_core.h).
//
// Files use WAL journaling with synchronous=NORMAL; a connection waits up to the busy timeout (30 s by
// default) for a lock another connection or process holds.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/adodb/backend.h"

namespace tw::dbserver {

struct ServerCore;

class EmbeddedServer final : public ado::DatabaseServer {
 public:
  // The folder need not exist yet; CreateDatabase makes it.
  explicit EmbeddedServer(std::filesystem::path folder, std::string name = "(local)");
  ~EmbeddedServer() override;

  std::string Name() const override;
  std::shared_ptr<ado::BackendConnection> Connect(const std::string& database) override;
  bool DatabaseExists(const std::string& database) override;
  std::vector<std::string> Databases() override;
  void CreateDatabase(const std::string& database) override;
  // Removes the database's files. Refused while this process holds a connection to it.
  void DropDatabase(const std::string& database) override;

  const std::filesystem::path& Folder() const;
  // How long a connection made afterwards waits for another's lock (default 30000 ms).
  void SetBusyTimeout(int milliseconds);

 private:
  std::shared_ptr<ServerCore> core_;
};

// Error number of a write-through that finds its row no longer there (row key of a deleted row).
constexpr Long kRowNotFound = static_cast<Long>(0x80040E38);

}  // namespace tw::dbserver
