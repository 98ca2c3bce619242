/*
 * Turns the JSON configuration in the server folder into a ServerConfig, writes one back, and
 * fetches the database password when asked. Load starts from the struct's defaults, overwrites
 * them with the keys it finds and raises at the first wrong one, so a caller gets a checked
 * configuration or an error. Save writes the same keys that Load reads. The password itself never
 * enters the struct or the file: they carry only the name of a file or an environment variable,
 * which DatabasePassword reads anew at each call.
 */
#include "components/server/server_config.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/error.h"
#include "core/secrets.h"
#include "core/text.h"

namespace tw {
namespace {

constexpr const char* kSource = "ServerConfig.Load";

// The required flag decides only what a missing key does: raise, or give the fallback. A key that
// is present must hold a text that is not empty even when it is optional, so "dialect": "" raises
// instead of meaning the default.
std::string RequireText(const nlohmann::json& object, const char* key, const std::string& fallback,
                        bool required) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required)
      Raise(errnum::InvalidProcedureCall, kSource, std::string("The configuration lacks \"") + key + "\"");
    return fallback;
  }
  // The type is tested first because get<std::string>() throws the JSON library's own exception on
  // a number or an object.
  if (!it->is_string() || it->get<std::string>().empty()) {
    Raise(errnum::InvalidProcedureCall, kSource,
          std::string("The configuration value \"") + key + "\" must be a text");
  }
  return it->get<std::string>();
}

}  // namespace

ServerConfig ServerConfig::Load(const std::filesystem::path& serverFolder) {
  const auto file = serverFolder / kServerConfigFileName;
  std::ifstream in(file, std::ios::binary);
  // Tested before parsing, so that a missing file is reported as such and not as a syntax error.
  if (!in) Raise(errnum::FileNotFound, kSource, "The configuration file " + file.string() + " is missing");
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    Raise(errnum::InvalidProcedureCall, kSource,
          "The configuration file " + file.string() + " is not valid: " + e.what());
  }
  // An array or a bare number is valid JSON too and gets past the parser.
  if (!json.is_object())
    Raise(errnum::InvalidProcedureCall, kSource, "The configuration file must hold an object");

  ServerConfig config;
  auto server = json.find("databaseServer");
  if (server == json.end() || !server->is_object()) {
    Raise(errnum::InvalidProcedureCall, kSource, "The configuration lacks \"databaseServer\"");
  }
  // The key alone is enough to refuse the file, whatever its value, both at the top level and
  // inside "databaseServer". Whole key names are compared, so "passwordFile" does not match.
  if (server->contains("password") || json.contains("password")) {
    Raise(errnum::InvalidProcedureCall, kSource,
          "The configuration may not hold a password: the embedded server needs no database login, and the "
          "password of an ODBC login is read from \"passwordFile\" or \"passwordEnvironment\"");
  }
  config.serverName = RequireText(*server, "name", config.serverName, true);
  config.serverKind = RequireText(*server, "kind", config.serverKind, false);  // "embedded" when left out
  // Joins relative paths to the server folder, not to the working directory of the process, and
  // removes "." and ".." parts: with the server folder /srv/kelvra, "Databases" gives
  // /srv/kelvra/Databases and "../db" gives /srv/db.
  auto absolute = [&](const std::filesystem::path& p) {
    return (p.is_absolute() ? p : serverFolder / p).lexically_normal();
  };
  if (config.serverKind == "embedded") {
    config.databaseFolder = absolute(RequireText(*server, "folder", {}, true));
  } else if (config.serverKind == "odbc") {
    config.connectionString = RequireText(*server, "connectionString", {}, true);
    // A password kept in the connection string would be kept in the clear here.
    if (MaskConnectionStringSecrets(config.connectionString) != config.connectionString) {
      // Reached when masking changed the text, which shows that it found a secret part. The
      // message leaves out the connection string, so the secret does not travel on in the error.
      Raise(errnum::InvalidProcedureCall, kSource,
            "The connection string may not hold a password (PWD=, Password=, ...): give it in "
            "\"passwordFile\" or "
            "\"passwordEnvironment\"");
    }
    config.dialect = RequireText(*server, "dialect", config.dialect, false);
    if (config.dialect != "sqlserver" && config.dialect != "sqlite-files") {
      Raise(errnum::InvalidProcedureCall, kSource,
            "Unknown ODBC dialect \"" + config.dialect + "\" (\"sqlserver\" or \"sqlite-files\")");
    }
    // Only this dialect needs a folder. With "sqlserver" a "folder" key is not read and
    // databaseFolder stays empty.
    if (config.dialect == "sqlite-files")
      config.databaseFolder = absolute(RequireText(*server, "folder", {}, true));
    if (server->contains("passwordFile") && server->contains("passwordEnvironment")) {
      Raise(errnum::InvalidProcedureCall, kSource,
            "The configuration names both \"passwordFile\" and \"passwordEnvironment\": keep one");
    }
    if (server->contains("passwordFile"))
      config.passwordFile = absolute(RequireText(*server, "passwordFile", {}, true));
    config.passwordEnvironment = RequireText(*server, "passwordEnvironment", {}, false);
    // Whole numbers only: 30 passes, 30.5 and "30" raise, and both bounds are allowed. The range
    // is checked on the long long, before the value is converted to Long.
    if (auto timeout = server->find("loginTimeout"); timeout != server->end()) {
      if (!timeout->is_number_integer() || timeout->get<long long>() < 0 ||
          timeout->get<long long>() > 3600) {
        Raise(errnum::InvalidProcedureCall, kSource,
              "\"loginTimeout\" must be a number of seconds (0 to 3600)");
      }
      config.loginTimeoutSeconds = timeout->get<Long>();
    }
  } else {
    Raise(errnum::InvalidProcedureCall, kSource,
          "Unknown database server kind \"" + config.serverKind + "\" (\"embedded\" or \"odbc\")");
  }

  // The section and each name in it are optional on their own; a name left out keeps the struct's
  // default.
  if (auto dbs = json.find("databases"); dbs != json.end()) {
    if (!dbs->is_object()) Raise(errnum::InvalidProcedureCall, kSource, "\"databases\" must be an object");
    config.licensesDatabase = RequireText(*dbs, "licenses", config.licensesDatabase, false);
    config.usersDatabase = RequireText(*dbs, "users", config.usersDatabase, false);
    config.webViewsDatabase = RequireText(*dbs, "webViews", config.webViewsDatabase, false);
  }
  if (auto mask = json.find("logLevelMask"); mask != json.end()) {
    if (!mask->is_number_integer())
      Raise(errnum::InvalidProcedureCall, kSource, "\"logLevelMask\" must be a number");
    config.logLevelMask = mask->get<Long>();
  }
  return config;
}

void ServerConfig::Save(const std::filesystem::path& serverFolder) const {
  nlohmann::json json;
  std::filesystem::path folder = databaseFolder;
  // Keep the folder relative when it lies in the server folder, so the installation can be moved.
  auto relative = folder.lexically_relative(serverFolder);
  // With the server folder /srv/kelvra, /srv/kelvra/Databases is written as "Databases", while
  // /data/db would become "../../data/db" and so stays absolute. The relative path is empty when
  // none can be formed, for instance between an absolute and a relative path.
  if (!relative.empty() && *relative.begin() != "..") folder = relative;
  json["databaseServer"] = {{"name", serverName}, {"kind", serverKind}};
  // Empty values are left out, here and for the two password keys below, because Load refuses a
  // key with an empty text.
  if (!databaseFolder.empty()) json["databaseServer"]["folder"] = folder.generic_string();
  if (serverKind == "odbc") {
    json["databaseServer"]["connectionString"] = connectionString;
    json["databaseServer"]["dialect"] = dialect;
    if (!passwordFile.empty()) json["databaseServer"]["passwordFile"] = passwordFile.generic_string();
    if (!passwordEnvironment.empty()) json["databaseServer"]["passwordEnvironment"] = passwordEnvironment;
    json["databaseServer"]["loginTimeout"] = loginTimeoutSeconds;
  }
  json["databases"] = {
      {"licenses", licensesDatabase}, {"users", usersDatabase}, {"webViews", webViewsDatabase}};
  json["logLevelMask"] = logLevelMask;
  std::filesystem::create_directories(serverFolder);
  // Replaces the whole content of an existing file, so keys that the struct does not know are not
  // carried over.
  std::ofstream out(serverFolder / kServerConfigFileName, std::ios::binary | std::ios::trunc);
  if (!out) Raise(errnum::PathFileAccess, "ServerConfig.Save", "Cannot write the configuration file");
  out << json.dump(2) << "\n";
}

// The file wins when both sources are set. Load refuses that combination, but a struct filled in
// by code can have it.
std::string ServerConfig::DatabasePassword() const {
  constexpr const char* source = "ServerConfig.DatabasePassword";
  if (!passwordFile.empty()) {
    struct stat info {};
    // stat follows symbolic links, so the type and mode tested are those of the target. A
    // directory or a device counts as missing.
    if (::stat(passwordFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      Raise(errnum::FileNotFound, source, "The password file " + passwordFile.string() + " is missing");
    }
    // A secret others may read is no secret: the file must be its owner's alone.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      // Any group or other bit is enough: 0640 is refused, 0600 and 0400 pass. The mask 07777
      // drops the file type bits, so the message shows just the permissions.
      Raise(errnum::PermissionDenied, source,
            fmt::format(
                "The password file {} may be read or written by others than its owner (mode {:04o}); make it "
                "readable by its owner only: chmod 600 {}",
                passwordFile.string(), info.st_mode & 07777, passwordFile.string()));
    }
    // The mode says nothing about who the owner is: a file with mode 0600 that belongs to another
    // account gets this far and fails to open here.
    std::ifstream in(passwordFile, std::ios::binary);
    if (!in)
      Raise(errnum::PermissionDenied, source,
            "The password file " + passwordFile.string() + " cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    // Only line breaks at the end are removed: "abc\r\n" gives "abc", while spaces stay part of
    // the password.
    std::string password = text.str();
    // One line: the line break an editor adds is no part of the password.
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
    return password;
  }
  if (!passwordEnvironment.empty()) {
    const char* value = std::getenv(passwordEnvironment.c_str());
    // Only an unset variable is an error; one set to an empty text gives an empty password. The
    // test must come before the return, since a std::string cannot be built from a null pointer.
    if (value == nullptr) {
      Raise(
          errnum::InvalidProcedureCall, source,
          "The environment variable " + passwordEnvironment + " named by \"passwordEnvironment\" is not set");
    }
    return value;
  }
  return {};
}

}  // namespace tw
