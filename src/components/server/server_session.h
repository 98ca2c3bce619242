// ServerSession: the connection of the tool to one Kelvra server installation (the process's one
// session, gSession). Connect reads the configuration in the server folder, registers the database
// server it names, opens the server-wide stores (licenses 8, users 16, web views 256), loads the
// project list and starts the server's error log; the LogonManager calls it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "components/server/data_store.h"
#include "components/server/server_config.h"
#include "components/server/server_project.h"
#include "core/variant.h"

namespace tw {

class ServerLogSink;

class ServerSession : public Object {
 public:
  ServerSession();
  ~ServerSession() override;
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  // Connects to the installation in the server folder. Raises TwError whose description says what is
  // missing: the server folder, the configuration file, the database folder, or a server-wide
  // database. A session already connected is closed first.
  void Connect(const std::filesystem::path& serverFolder);
  bool IsConnected() const { return connected_; }
  // Whether Connect starts the server's error log (it does unless told otherwise). A session that
  // must leave the installation as it found it (the pre-flight check) connects without it: nothing
  // is then made or written in the server folder.
  void SetErrorLogWanted(bool wanted) { errorLogWanted_ = wanted; }

  DataStoreList& DataStores() { return *stores_; }
  DataStoreListPtr DataStoresPtr() const { return stores_; }
  // The server folder (templates lie in its "Import" folder).
  const std::string& ServerPath() const { return serverPath_; }
  ProjectList& Projects() { return *projects_; }
  ProjectListPtr ProjectsPtr() const { return projects_; }
  const ServerConfig& Config() const { return config_; }

  // Opens the project given by name (text, compared without regard to case) or ID (a number) and makes
  // it CurrentProject. Returns it, or nullptr when there is no such project; a project whose databases
  // cannot be opened is returned with OpenState 0 (and becomes current). The state is set to 0.
  ServerProjectPtr OpenProject(const Variant& nameOrId, Long& state);
  // The project opened last, or nullptr.
  ServerProjectPtr CurrentProject() const { return current_; }

  // The sink that writes the server's error log (nullptr before Connect and after Close).
  std::shared_ptr<ServerLogSink> LogSink() const { return logSink_; }
  // Why the error log could not be opened when Connect made no sink ("The server's error log
  // .../OstrelServer.log cannot be written: Permission denied"); empty otherwise.
  const std::string& LogFailure() const { return logFailure_; }

  // Ends the session: projects and stores closed, the error log sink removed.
  void Close();

 private:
  bool connected_ = false;
  bool errorLogWanted_ = true;
  std::string serverPath_;
  ServerConfig config_;
  DataStoreListPtr stores_;
  ProjectListPtr projects_;
  ServerProjectPtr current_;
  std::shared_ptr<ServerLogSink> logSink_;
  std::string logFailure_;
};
using ServerSessionPtr = std::shared_ptr<ServerSession>;

}  // namespace tw
