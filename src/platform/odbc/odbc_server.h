// A database server reached through an ODBC driver (unixODBC's driver manager): a SQL Server through
// FreeTDS or the vendor's driver, or, for the tests, database files through the SQLite ODBC driver.
//
// Statement text goes to SQL Server unchanged (the migrations speak its dialect). Each database is
// reached by the configured connection string with the database added ("Database=<name>"); the
// password is added only when the driver is called and is kept nowhere else, so no text this backend
// builds (messages, the connection string it shows) holds it. Databases are listed from
// sys.databases, created and dropped with CREATE DATABASE / DROP DATABASE (the name bracketed).
//
// The SQLite mode (Dialect::SqliteFiles) serves the files of a folder as the embedded server does
// (one "<name>.db" per database), through the ODBC driver: the embedded server's dialect translation
// runs on the client side, another database named in a statement is attached for it, and the
// connection string must load the server's collations and functions (the loadable extension
// tw-sqlite-extension: "LoadExt=<path>/twkelvra.so").
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/adodb/backend.h"

namespace tw::odbc {

enum class Dialect { SqlServer, SqliteFiles };

struct OdbcSettings {
  std::string name = "(local)";  // the server's name as the data stores report it
  // The connection string without database and password: "DSN=kelvra;UID=migration" or
  // "Driver={ODBC Driver 18 for SQL Server};Server=tcp:sql01,1433;UID=migration;Encrypt=yes".
  std::string connectionString;
  std::string password;  // a secret: added as PWD when connecting, never shown
  Dialect dialect = Dialect::SqlServer;
  std::filesystem::path folder;  // SqliteFiles: the folder of the database files
  Long loginTimeoutSeconds = 15;
};

struct OdbcServerCore;

class OdbcServer final : public ado::DatabaseServer {
 public:
  explicit OdbcServer(OdbcSettings settings);
  ~OdbcServer() override;

  std::string Name() const override;
  std::shared_ptr<ado::BackendConnection> Connect(const std::string& database) override;
  std::shared_ptr<ado::BackendConnection> ConnectReadOnly(const std::string& database) override;
  bool DatabaseExists(const std::string& database) override;
  std::vector<std::string> Databases() override;
  void CreateDatabase(const std::string& database) override;
  // Refused while this process holds a connection to the database.
  void DropDatabase(const std::string& database) override;

  // The connection string as a report may show it: without the password, any secret part masked.
  std::string ShownConnectionString() const;
  // Logs on to the server once (its default database): raises what a connection would raise
  // (driver missing, server unreachable, login refused), so that a session fails at its start.
  void CheckLogon();

 private:
  std::shared_ptr<OdbcServerCore> core_;
};

}  // namespace tw::odbc
