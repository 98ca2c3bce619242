// The embedded database server: a folder in which each database is one SQLite file named after the
// database with ".db" appended (database Users_mdb is the file Users_mdb.db). Connections speak the
// SQL Server dialect (translated by platform/dbserver/dialect.h) and implement the data-access
// client's backend contract (platform/adodb/backend.h).
//
// Database names are compared without regard to case. Opening a database that does not exist fails
// (TwError errnum::DbCannotOpenDatabase); only CreateDatabase creates one. Names that could lead a file
// out of the folder are refused (see IsAcceptableDatabaseName in server_core.h).
//
// Databases are created with WAL journaling; opening a database never changes its journal mode (a
// file in rollback-journal mode stays so). Connections use synchronous=NORMAL in WAL mode, FULL
// otherwise. Every connection, for every database it uses, waits up to the busy timeout (30 s unless
// SetBusyTimeout says otherwise; a shorter command timeout bounds it) for a lock another connection
// or program holds; then the statement fails with errnum::DbTimeout and a text naming the database.
// Transactions take the write lock when they begin, so that the wait applies to them too.
//
// Read and write errors of the files and a full disk fail the statement with errnum::DbIoError or
// errnum::DbDiskFull, also when they happen while a commit copies the write-ahead log into the
// database file (every kDefaultCheckpointPages pages), so that no such error goes unnoticed.
//
// Database files (and the journal files SQLite makes beside them, which take the same permissions)
// are created readable and writable by their owner only: they hold password hashes and settings.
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
  std::shared_ptr<ado::BackendConnection> ConnectReadOnly(const std::string& database) override;
  bool DatabaseExists(const std::string& database) override;
  std::vector<std::string> Databases() override;
  void CreateDatabase(const std::string& database) override;
  // Removes the database's files. Refused while this process holds a connection to it.
  void DropDatabase(const std::string& database) override;

  const std::filesystem::path& Folder() const;
  // How long a connection made afterwards waits for another's lock (default kDefaultBusyTimeoutMs).
  void SetBusyTimeout(int milliseconds);
  int BusyTimeout() const;
  // Write-ahead log pages after which a commit copies the log into the database file (default
  // kDefaultCheckpointPages; tests make it small).
  void SetCheckpointPages(int pages);

 private:
  std::shared_ptr<ado::BackendConnection> Open(const std::string& database, bool readOnly);
  std::shared_ptr<ServerCore> core_;
};

// Error number of a write-through that finds its row no longer there (row key of a deleted row).
constexpr Long kRowNotFound = static_cast<Long>(0x80040E38);

}  // namespace tw::dbserver
