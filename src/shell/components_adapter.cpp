/*
 * Forwards the shell's requests to the registry, the session's log sink and the migration module.
 * The log functions fetch the sink from the session on each call, and a null sink stands for a log
 * that is not written.
 */
#include "shell/components_adapter.h"

#include "components/helpers/registry_reader.h"
#include "components/helpers/string_tools.h"
#include "components/server/server_log.h"
#include "migration/projects_migration.h"
#include "migration/users_migration.h"
#include "migration/webviews_migration.h"
#include "platform/registry/registry.h"

namespace tw {

// Must run before DoLogon to affect the server folder, which is read there. An empty path clears
// the setting.
void UseRegistryFile(const std::filesystem::path& file) {
  registry::SetRegistryFile(file.string());
}

std::string ReadRegistryText(Long hive, const std::string& keyPath, const std::string& subkey,
                             const std::string& valueName) {
  const Variant value = RegistryReader::Instance().GetRegistryValue(hive, keyPath, subkey, valueName);
  return StringTools::Instance().ToString(value);
}

// Built from the server path and not from the sink, so Main can name the file even when no log is
// open.
std::filesystem::path ServerLogPath(const ServerSession& session) {
  // Where ServerLogSink writes: S/Logs/OstrelServer.log.
  return std::filesystem::path(session.ServerPath()) / "Logs" / kServerLogFileName;
}

bool SetServerLogMask(ServerSession& session, Long mask) {
  const std::shared_ptr<ServerLogSink> sink = session.LogSink();
  if (!sink) return false;
  sink->SetMask(mask);
  return true;
}

bool ServerLogWritten(const ServerSession& session) {
  return session.LogSink() != nullptr;
}

void WriteToServerLog(const ServerSession& session, Long eventType, std::string_view text) {
  const std::shared_ptr<ServerLogSink> sink = session.LogSink();
  if (!sink) return;
  Report report;
  report.time = std::chrono::system_clock::now();
  report.eventType = eventType;
  report.level = 1;
  report.source.assign(text);
  // Recorded directly on the sink, with the whole text carried in the source field.
  sink->Record(report);
}

void ShareSessionWithMigrations(const ServerSessionPtr& session) {
  // DoLogon calls this before logging on, so the session handed over is not yet logged on.
  basLUMToKelvra::SetMigrationSession(session);
}

basMain::MigrationTable BuiltMigrations() {
  basMain::MigrationTable table;
  table.users = [](DbTableTool& tool, frmStatus& status) { basLUMToKelvra::MigrateUsersDB(tool, status); };
  table.projects = [](DbTableTool& tool, frmStatus& status) {
    basLUMToKelvra::MigrateProjects(tool, status);
  };
  table.webViews = [](DbTableTool& tool, frmStatus& status) {
    basLUMToKelvra::MigrateWebViews(tool, status);
  };
  return table;
}

}  // namespace tw
