/*
 * Starts and ends the tool's session with one server installation and opens projects within it.
 * Connect works from the configuration to the database server, then the three server-wide stores,
 * then the project list read through the licenses store, and last the error log; each step needs
 * the one before it. The results are kept in local variables and become the session's state only
 * at the end. OpenProject works on the project list loaded there, and Close undoes the session for
 * Connect, for the destructor and for callers.
 */
#include "components/server/server_session.h"

#include <fmt/format.h>

#include "components/helpers/error_reporter.h"
#include "components/server/database_servers.h"
#include "components/server/server_log.h"
#include "core/error.h"
#include "core/text.h"
#include "platform/dbserver/embedded_server.h"
#include "platform/odbc/odbc_server.h"

namespace tw {
namespace {

constexpr const char* kSource = "ServerSession.Connect";

// The database server the configuration names. An ODBC server is logged on to once here, so that a
// missing driver, an unreachable server or a refused login stops the session at its start with the
// driver's own words.
std::shared_ptr<ado::DatabaseServer> MakeServer(const ServerConfig& config) {
  // Every kind other than "odbc", an empty one included, gives the embedded server, which is not
  // logged on to here.
  if (config.serverKind != "odbc") return std::make_shared<dbserver::EmbeddedServer>(config.databaseFolder);
  odbc::OdbcSettings settings;
  settings.name = config.serverName;
  settings.connectionString = config.connectionString;
  settings.password = config.DatabasePassword();
  settings.dialect = config.dialect == "sqlite-files" ? odbc::Dialect::SqliteFiles : odbc::Dialect::SqlServer;
  settings.folder = config.databaseFolder;
  settings.loginTimeoutSeconds = config.loginTimeoutSeconds;
  auto server = std::make_shared<odbc::OdbcServer>(std::move(settings));
  server->CheckLogon();
  return server;
}

}  // namespace

// Both lists exist from the start, because DataStores() and Projects() dereference the pointers
// without a check, even before Connect.
ServerSession::ServerSession()
    : stores_(std::make_shared<DataStoreList>()), projects_(std::make_shared<ProjectList>()) {}

ServerSession::~ServerSession() {
  // The process's one session ends at exit, possibly after the error reporter: the log sink is only
  // detached here, not taken out of the reporter (Close does that).
  if (logSink_) logSink_->Detach();
  // With the pointer cleared, Close skips its RemoveSink step and so does not touch the error
  // reporter, which may be gone by now.
  logSink_.reset();
  // An exception leaving a destructor would end the process, so errors while closing are dropped.
  try {
    Close();
  } catch (...) {
  }
}

void ServerSession::Connect(const std::filesystem::path& serverFolder) {
  Close();
  if (serverFolder.empty()) Raise(errnum::PathNotFound, kSource, "No Kelvra server location is given");
  // With an error code the check does not throw: a folder that cannot be examined counts as
  // missing and gets the same message.
  std::error_code ec;
  if (!std::filesystem::is_directory(serverFolder, ec)) {
    Raise(errnum::PathNotFound, kSource,
          "The Kelvra server folder " + serverFolder.string() + " does not exist");
  }
  ServerConfig config = ServerConfig::Load(serverFolder);
  if (!config.databaseFolder.empty() && !std::filesystem::is_directory(config.databaseFolder, ec)) {
    Raise(errnum::PathNotFound, kSource,
          "The database folder " + config.databaseFolder.string() + " of the Kelvra server does not exist");
  }
  std::shared_ptr<ado::DatabaseServer> server = MakeServer(config);
  // The stores made below are given the server's name only, so the server is registered under that
  // name first.
  DatabaseServers::Instance().Register(config.serverName, server);

  auto stores = std::make_shared<DataStoreList>();
  const std::string storagePath = config.databaseFolder.string();
  struct Wanted {
    Long type;
    const std::string* name;
    const char* what;
  };
  for (const Wanted& w : {Wanted{kStoreLicenses, &config.licensesDatabase, "licenses"},
                          Wanted{kStoreUsers, &config.usersDatabase, "users"},
                          Wanted{kStoreWebViews, &config.webViewsDatabase, "web views"}}) {
    if (!server->DatabaseExists(*w.name)) {
      Raise(errnum::DbCannotOpenDatabase, kSource,
            fmt::format("The {} database {} does not exist on {}", w.what, *w.name, config.serverName));
    }
    stores->Add(std::make_shared<DataStore>(w.type, config.serverName, *w.name, kDbSqlServer, std::string(),
                                            std::string(), storagePath));
  }
  auto projects = std::make_shared<ProjectList>();
  projects->Load(stores->Item(kStoreLicenses)->GetConnection(1), "");

  std::shared_ptr<ServerLogSink> sink;
  std::string logFailure;
  // A TwError from the log is kept as text and does not stop Connect. When no log is wanted, both
  // the sink and the failure text stay empty.
  try {
    if (errorLogWanted_) sink = std::make_shared<ServerLogSink>(serverFolder, config.logLevelMask);
  } catch (const TwError& e) {
    // The tool still runs without the server's log; the operator's terminal keeps the reports.
    logFailure = e.Info().description;
  }
  if (sink) ErrorReporter::Instance().AddSink(sink);

  serverPath_ = serverFolder.string();
  config_ = std::move(config);
  stores_ = std::move(stores);
  projects_ = std::move(projects);
  logSink_ = std::move(sink);
  logFailure_ = std::move(logFailure);
  current_.reset();
  connected_ = true;
}

ServerProjectPtr ServerSession::OpenProject(const Variant& nameOrId, Long& state) {
  state = 0;
  // Cleared before the lookup, so that an unknown name or ID leaves no current project rather than
  // the previous one.
  current_.reset();
  Long id = -1;
  // Text is looked up as a name even if it looks like a number: "12" finds a project named 12,
  // while the number 12 finds the project with that ID.
  if (nameOrId.IsString()) {
    id = projects_->FindByName(nameOrId.Str());
  } else if (IsNumeric(nameOrId) && !nameOrId.IsEmpty()) {
    id = nameOrId.ToLong();
  }
  if (id < 0 || !projects_->HasProject(id)) return nullptr;
  auto project = projects_->Item(id);
  current_ = project;
  try {
    project->Open();
  } catch (...) {
    // The error is reported and not passed on; callers must look at OpenState to learn that the
    // opening failed.
    ReportCaught(fmt::format("ServerSession.OpenProject ({})", project->Name()));
  }
  return project;
}

// May be called at any time and more than once. The sink is removed last, so that reports made
// while projects and stores close can still reach the log.
void ServerSession::Close() {
  if (current_) current_.reset();
  if (projects_) {
    for (const auto& key : projects_->Keys()) {
      Long state = 0;
      projects_->Item(key.ToLong())->Close(state);
    }
  }
  if (stores_) stores_->CloseAll();
  if (logSink_) {
    ErrorReporter::Instance().RemoveSink(logSink_);
    logSink_.reset();
  }
  connected_ = false;
}

}  // namespace tw
