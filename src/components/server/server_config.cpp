/*
 * Turns the JSON configuration of a server folder into a ServerConfig and writes one back in the
 * same shape. Load starts from the defaults of the struct, replaces them key by key and raises at
 * the first value it cannot accept, so a caller gets a complete configuration or an error. Save
 * stores the database folder in the form Load resolves again.
 */
#include "components/server/server_config.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/error.h"

namespace tw {
namespace {

constexpr const char* kSource = "ServerConfig.Load";

// A missing key gives the fallback unless it is required, but a key that is present must hold a
// non-empty text even when optional: "users": "" raises instead of giving "Users_mdb".
std::string RequireText(const nlohmann::json& object, const char* key, const std::string& fallback, bool required) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) Raise(errnum::InvalidProcedureCall, kSource, std::string("The configuration lacks \"") + key + "\"");
    return fallback;
  }
  if (!it->is_string() || it->get<std::string>().empty()) {
    Raise(errnum::InvalidProcedureCall, kSource, std::string("The configuration value \"") + key + "\" must be a text");
  }
  return it->get<std::string>();
}

}  // namespace

ServerConfig ServerConfig::Load(const std::filesystem::path& serverFolder) {
  const auto file = serverFolder / kServerConfigFileName;
  std::ifstream in(file, std::ios::binary);
  if (!in) Raise(errnum::FileNotFound, kSource, "The configuration file " + file.string() + " is missing");
  nlohmann::json json;
  try {
    // The parser's own exception type is turned into TwError here, so callers have one error type
    // to handle for bad content.
    json = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    Raise(errnum::InvalidProcedureCall, kSource, "The configuration file " + file.string() + " is not valid: " + e.what());
  }
  // Text such as [] or 3 parses as valid JSON, so the top level needs its own check.
  if (!json.is_object()) Raise(errnum::InvalidProcedureCall, kSource, "The configuration file must hold an object");

  ServerConfig config;
  auto server = json.find("databaseServer");
  if (server == json.end() || !server->is_object()) {
    Raise(errnum::InvalidProcedureCall, kSource, "The configuration lacks \"databaseServer\"");
  }
  // The key alone is refused, whatever its value, so an empty or null password raises too.
  if (server->contains("password") || json.contains("password")) {
    Raise(errnum::InvalidProcedureCall, kSource,
          "The configuration may not hold a password; the embedded server needs no database login");
  }
  config.serverName = RequireText(*server, "name", config.serverName, true);
  config.serverKind = RequireText(*server, "kind", config.serverKind, true);
  if (config.serverKind != "embedded") {
    Raise(errnum::InvalidProcedureCall, kSource, "Unknown database server kind \"" + config.serverKind + "\"");
  }
  std::filesystem::path folder = RequireText(*server, "folder", {}, true);
  // With the server folder /srv/k, "Databases" gives /srv/k/Databases and "../db" gives /srv/db.
  // Normalising works on the text alone, so the folder need not exist yet; ServerSession::Connect
  // checks that.
  config.databaseFolder = folder.is_absolute() ? folder : serverFolder / folder;
  config.databaseFolder = config.databaseFolder.lexically_normal();

  if (auto dbs = json.find("databases"); dbs != json.end()) {
    if (!dbs->is_object()) Raise(errnum::InvalidProcedureCall, kSource, "\"databases\" must be an object");
    config.licensesDatabase = RequireText(*dbs, "licenses", config.licensesDatabase, false);
    config.usersDatabase = RequireText(*dbs, "users", config.usersDatabase, false);
    config.webViewsDatabase = RequireText(*dbs, "webViews", config.webViewsDatabase, false);
  }
  if (auto mask = json.find("logLevelMask"); mask != json.end()) {
    // A quoted "1" and a fraction such as 1.0 are both refused.
    if (!mask->is_number_integer()) Raise(errnum::InvalidProcedureCall, kSource, "\"logLevelMask\" must be a number");
    config.logLevelMask = mask->get<Long>();
  }
  return config;
}

void ServerConfig::Save(const std::filesystem::path& serverFolder) const {
  nlohmann::json json;
  std::filesystem::path folder = databaseFolder;
  // Keep the folder relative when it lies in the server folder, so the installation can be moved.
  auto relative = folder.lexically_relative(serverFolder);
  // For the server folder /srv/k, /srv/k/Databases is written as "Databases", while /data/db would
  // begin with ".." and stays absolute. The result is empty when one path is absolute and the
  // other is not; the folder is then written unchanged.
  if (!relative.empty() && *relative.begin() != "..") folder = relative;
  json["databaseServer"] = {{"name", serverName}, {"kind", serverKind}, {"folder", folder.generic_string()}};
  json["databases"] = {{"licenses", licensesDatabase}, {"users", usersDatabase}, {"webViews", webViewsDatabase}};
  json["logLevelMask"] = logLevelMask;
  // The stream does not make missing folders, so this has to come before opening the file.
  std::filesystem::create_directories(serverFolder);
  std::ofstream out(serverFolder / kServerConfigFileName, std::ios::binary | std::ios::trunc);
  if (!out) Raise(errnum::PathFileAccess, "ServerConfig.Save", "Cannot write the configuration file");
  out << json.dump(2) << "\n";
}

}  // namespace tw
