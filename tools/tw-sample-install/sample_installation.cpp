/*
 * Builds the whole sample below one folder. The options are first multiplied by the scale and
 * range-checked, so bad sizes are refused before anything is created. The server databases of both
 * products come next, then the writers in a fixed order, users first because the project writer
 * needs the IDs they return. The writers share one set of connections, looked up by database name,
 * and one summary that they fill in. The connections are closed before the registry file is
 * written.
 */
#include "sample_installation.h"

#include <limits>

#include "components/server/installation_builder.h"
#include "components/server/names.h"
#include "core/error.h"
#include "core/text.h"
#include "sample_parts.h"

namespace tw::sample {
namespace {

// Widening before the multiplication lets the product be compared with the largest Long before it
// is narrowed.
Long Times(Long count, Long scale) {
  const long long n = static_cast<long long>(count) * scale;
  if (n > std::numeric_limits<Long>::max()) {
    Raise(errnum::InvalidProcedureCall, "tw-sample-install", "A size option times --scale is too large");
  }
  return static_cast<Long>(n);
}

void Check(bool ok, const char* what) {
  if (!ok) Raise(errnum::InvalidProcedureCall, "tw-sample-install", std::string("Out of range: ") + what);
}

}  // namespace

ado::ConnectionPtr Connections::operator()(const std::string& database) {
  for (const auto& [name, connection] : open_) {
    // The comparison ignores letter case, so two spellings of a name share one connection.
    if (EqualsNoCase(name, database)) return connection;
  }
  open_.emplace_back(database, builder_.Connect(database));
  return open_.back().second;
}

void Connections::Close(const std::string& database) {
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (EqualsNoCase(it->first, database)) {
      it->second->Close();
      open_.erase(it);
      return;
    }
  }
}

void Connections::CloseAll() {
  for (auto& [name, connection] : open_) {
    // The destructor calls this too, so a failing Close is swallowed: it must neither escape nor
    // keep the remaining connections from being closed.
    try {
      connection->Close();
    } catch (...) {
    }
  }
  // Emptying the list makes a second call do nothing, as when the destructor follows an explicit
  // CloseAll.
  open_.clear();
}

SampleOptions Scaled(const SampleOptions& options) {
  Check(options.scale >= 1 && options.scale <= 1000, "--scale (1 to 1000)");
  SampleOptions s = options;
  // Scaling the result again then changes nothing. The limits below apply to the multiplied
  // counts: 300 projects at scale 10 make 3000 and are refused.
  s.scale = 1;
  s.lumUsers = Times(options.lumUsers, options.scale);
  s.kelvraUsers = Times(options.kelvraUsers, options.scale);
  s.lumGroups = Times(options.lumGroups, options.scale);
  s.projects = Times(options.projects, options.scale);
  s.recordsPerProject = Times(options.recordsPerProject, options.scale);
  s.fieldsPerProject = Times(options.fieldsPerProject, options.scale);
  s.objectsPerProject = Times(options.objectsPerProject, options.scale);
  // User IDs stay below 10000 on the Kelvra side, group, field and object IDs below 10000 on the LUM
  // side; a record table has room for about 2000 columns.
  Check(s.lumUsers >= 0 && s.lumUsers <= 9000000, "--lum-users (0 to 9000000)");
  Check(s.kelvraUsers >= 0 && s.kelvraUsers <= 9900, "--kelvra-users (0 to 9900)");
  Check(s.lumGroups >= 0 && s.lumGroups <= 9000, "--lum-groups (0 to 9000)");
  Check(s.maxMemberships >= 1, "--max-memberships (at least 1)");
  Check(s.historyPerUser >= 0, "--history (at least 0)");
  Check(s.attachmentPercent >= 0 && s.attachmentPercent <= 100, "--attachments (0 to 100)");
  Check(s.projects >= 0 && s.projects <= 2000, "--projects (0 to 2000)");
  Check(s.recordsPerProject >= 0 && s.recordsPerProject <= 50000000, "--records (0 to 50000000)");
  Check(s.fieldsPerProject >= 0 && s.fieldsPerProject <= 1500, "--fields (0 to 1500)");
  Check(s.objectsPerProject >= 0 && s.objectsPerProject <= 9000, "--objects (0 to 9000)");
  return s;
}

SampleSummary CreateSampleInstallation(const std::filesystem::path& folder, const SampleOptions& requested) {
  const SampleOptions options = Scaled(requested);
  std::filesystem::create_directories(folder);
  SampleSummary summary;
  summary.serverFolder = std::filesystem::absolute(folder / kServerFolderName);
  summary.registryFile = std::filesystem::absolute(folder / kRegistryFileName);

  InstallationBuilder builder(summary.serverFolder);
  builder.CreateServer();
  builder.CreateLumServerDatabases();
  Connections db(builder);
  const ServerConfig& config = builder.Config();
  // Opens each server database and its LUM counterpart before the writers run, so that their later
  // lookups find an open connection.
  for (const std::string& server : {config.licensesDatabase, config.usersDatabase, config.webViewsDatabase}) {
    db(server);
    db(LumDatabaseName(server));
  }
  const UserIds users = WriteUsersAndGroups(builder, db, options, summary);
  WriteProjects(builder, db, options, users, summary);
  WriteWebViews(builder, db, options, summary);
  WriteServerFiles(builder, db, summary);
  db.CloseAll();
  builder.WriteRegistryFile(summary.registryFile);
  return summary;
}

}  // namespace tw::sample
