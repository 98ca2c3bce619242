// The configuration file of a Kelvra server installation, "OstrelServer.json" in the server folder:
//
//   {
//     "databaseServer": { "name": "(local)", "kind": "embedded", "folder": "Databases" },
//     "databases": { "licenses": "Licenses_mdb", "users": "Users_mdb", "webViews": "OstrelWeb_mdb" },
//     "logLevelMask": 1
//   }
//
// "folder" is relative to the server folder or absolute. "databases" and "logLevelMask" may be left
// out (the defaults are shown). The embedded server needs no database login, so the file holds no
// user name or password; a key "password" is refused rather than read.
//
// A server reached through ODBC (kind "odbc"):
//
//   "databaseServer": { "name": "SQL01", "kind": "odbc",
//                       "connectionString": "Driver={ODBC Driver 18 for SQL
//                       Server};Server=tcp:sql01;UID=kelvra", "passwordFile":
//                       "/etc/twlumtokelvra/sql-password" }
//
// The connection string names the driver or DSN, the server and the login, never a password (a part
// such as PWD= is refused). The password comes from "passwordFile" (a file readable by its owner only;
// a file others may read is refused) or from the environment variable "passwordEnvironment" names;
// neither means no password (a DSN with integrated security). "dialect": "sqlite-files" with a
// "folder" serves the database files of that folder through the SQLite ODBC driver (the tests' mode).
#pragma once

#include <filesystem>
#include <string>

#include "core/variant.h"

namespace tw {

inline constexpr const char* kServerConfigFileName = "OstrelServer.json";

struct ServerConfig {
  std::string serverName = "(local)";
  std::string serverKind = "embedded";
  std::filesystem::path databaseFolder;  // absolute after Load ("" for an ODBC server of SQL Server)
  // kind "odbc":
  std::string connectionString;
  std::string dialect = "sqlserver";   // or "sqlite-files"
  std::filesystem::path passwordFile;  // absolute after Load; "" = none
  std::string passwordEnvironment;     // "" = none
  Long loginTimeoutSeconds = 15;
  std::string licensesDatabase = "Licenses_mdb";
  std::string usersDatabase = "Users_mdb";
  std::string webViewsDatabase = "OstrelWeb_mdb";
  Long logLevelMask = 1;

  // Reads S/OstrelServer.json. Raises TwError (53 file not found) naming the missing file, or
  // (5) naming the key that is missing or wrong.
  static ServerConfig Load(const std::filesystem::path& serverFolder);
  // Writes the file (used by the installation builder and the tests).
  void Save(const std::filesystem::path& serverFolder) const;

  // The database login's password (kind "odbc"): read from the password file or the environment, ""
  // when the configuration names neither. Raises TwError (errnum::PermissionDenied) for a password
  // file that others than its owner may read, and names a file or variable that is missing. The text
  // of an error never holds the password.
  std::string DatabasePassword() const;
};

}  // namespace tw
