// Builds a Kelvra server installation on the embedded database server: the server folder with its
// folders ("Import/#Template#<n>/Originals", "OstrelWeb/CustomizedFiles", "OstrelWeb/SPTemplates",
// "Logs", "Databases"), the configuration file, the server-wide databases and the Users&Contacts
// project, all from the schema catalogue; on request the LUM databases beside them. Used by the sample
// installation tool and the tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "components/server/schema_catalog.h"
#include "components/server/server_config.h"
#include "platform/adodb/backend.h"
#include "platform/adodb/connection.h"

namespace tw {

class InstallationBuilder {
 public:
  // Project IDs the builder gives.
  static constexpr Long kUsersProjectId = 1;

  // The server folder need not exist yet.
  explicit InstallationBuilder(std::filesystem::path serverFolder);

  // Folders, configuration file, the Kelvra licenses, users and web views databases, and the
  // Users&Contacts project (ID 1, template 1; its data store is the users database, its record table
  // tblUser) with its definitions database. Raises TwError when a database exists already.
  void CreateServer();
  // The LUM licenses, users and web views databases (the Kelvra names followed by "_lum").
  void CreateLumServerDatabases();

  // A user in the users database of the product: tblUser row with the password's argon2id hash.
  void AddUser(Long id, const std::string& loginName, const std::string& password, bool administrator,
               schema::Product product = schema::Product::Kelvra);
  // A project recorded in the product's licenses database, with its definitions and data databases
  // ("<name>01_Def"/"<name>01_Dat", followed by "_lum" for LUM) made from the catalogue, and its
  // template folder. For LUM, only the databases are made when withDatabases is true.
  void AddProject(Long id, const std::string& name, Long templateId, Long baseProjectId,
                  schema::Product product = schema::Product::Kelvra, bool withDatabases = true,
                  const std::string& description = {});

  // An exported registry file naming the server folder (HKLM "SOFTWARE\TarnWick\Ostrelweb",
  // "OstrelPath") and the log level mask (HKLM "SOFTWARE\Tarnwick", "EventLogLevel").
  void WriteRegistryFile(const std::filesystem::path& file, Long eventLogLevel = 1) const;

  const std::filesystem::path& ServerFolder() const { return serverFolder_; }
  const ServerConfig& Config() const { return config_; }
  std::shared_ptr<ado::DatabaseServer> Server();
  // A new connection to a database of the installation's server.
  ado::ConnectionPtr Connect(const std::string& database);

 private:
  std::filesystem::path serverFolder_;
  ServerConfig config_;
  std::shared_ptr<ado::DatabaseServer> server_;
};

}  // namespace tw
