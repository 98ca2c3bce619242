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
#pragma once

#include <filesystem>
#include <string>

#include "core/variant.h"

namespace tw {

inline constexpr const char* kServerConfigFileName = "OstrelServer.json";

struct ServerConfig {
  std::string serverName = "(local)";
  std::string serverKind = "embedded";
  std::filesystem::path databaseFolder;  // absolute after Load
  std::string licensesDatabase = "Licenses_mdb";
  std::string usersDatabase = "Users_mdb";
  std::string webViewsDatabase = "OstrelWeb_mdb";
  Long logLevelMask = 1;

  // Reads S/OstrelServer.json. Raises TwError (53 file not found) naming the missing file, or
  // (5) naming the key that is missing or wrong.
  static ServerConfig Load(const std::filesystem::path& serverFolder);
  // Writes the file (used by the installation builder and the tests).
  void Save(const std::filesystem::path& serverFolder) const;
};

}  // namespace tw
