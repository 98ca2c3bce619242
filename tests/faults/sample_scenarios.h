// The projects and web-views migrations under faults, on a small sample installation: the sample's
// fixed LUM projects but two of the migratable ones, so that a run is short and still meets the hard
// cases: "Service Desk" is created from its base project Helpdesk, "Support" is migrated into the Kelvra
// project of that name, and both share Helpdesk's template folder; "Field Service" has no base project
// and "Archive 2019" no data database. Each project's definitions hold every kind of object (fields,
// tabs, queries, notifications with their mails and recipients, workflow templates with rules,
// conditions, possible values and UI elements, mail integration, service levels, import rules with
// authentications, LDAP servers, NT domains and import databases, choice lists), a few records, and the
// web views with their group access.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/memory_sinks.h"
#include "components/server/db_table_tool.h"
#include "components/server/server_session.h"
#include "components/server/test_installation.h"
#include "faults/fault_trials.h"
#include "migration/projects_migration.h"
#include "migration/users_migration.h"
#include "migration/webviews_migration.h"
#include "platform/adodb/connection.h"
#include "platform/dbserver/embedded_server.h"
#include "sample_installation.h"

namespace tw::test {

// What the runs before the migration under trial leave.
enum class Before { Users, UsersAndProjects };

inline void RunMigration(ServerSession& session,
                         void (*migration)(DbTableTool&, frmStatus&, ServerSession&)) {
  DbTableTool tool;
  test::MemoryStatus status;
  migration(tool, status, session);
}

// Makes the small sample below the folder, runs what must have run before, and returns its server folder.
inline std::filesystem::path MakeSmallSample(const std::filesystem::path& folder, Before before) {
  sample::SampleOptions options;
  options.lumUsers = 3;
  options.kelvraUsers = 2;
  options.lumGroups = 1;
  options.maxMemberships = 1;
  options.historyPerUser = 0;
  options.attachmentPercent = 0;
  options.projects = 0;
  options.recordsPerProject = 6;  // records 1 to 6 hold the user-ID cases
  options.fieldsPerProject = 1;
  options.objectsPerProject = 1;
  options.seed = 5;
  const sample::SampleSummary summary = sample::CreateSampleInstallation(folder, options);

  // Two of the sample's migratable projects go: helpdesk (6) and Customer's Requests (7).
  {
    auto server = std::make_shared<dbserver::EmbeddedServer>(summary.serverFolder / "Databases");
    auto licenses = ado::Connection::Create(server->Connect("Licenses_mdb_lum"));
    licenses->Execute("DELETE FROM [tblProjectAccess] WHERE [nID] IN (6,7)");
    licenses->Execute("DELETE FROM [tblProjects] WHERE [nID] IN (6,7)");
    licenses->Close();
    for (const char* database : {"helpdesk01_Def_lum", "helpdesk01_Dat_lum", "Customer's Requests01_Def_lum",
                                 "Customer's Requests01_Dat_lum"}) {
      if (server->DatabaseExists(database)) server->DropDatabase(database);
    }
  }

  auto session = std::make_shared<ServerSession>();
  session->Connect(summary.serverFolder);
  RunMigration(*session, &basLUMToKelvra::MigrateUsersDB);
  if (before == Before::UsersAndProjects) RunMigration(*session, &basLUMToKelvra::MigrateProjects);
  session->Close();
  return summary.serverFolder;
}

class ProjectsScenario : public Scenario {
 public:
  std::filesystem::path Prepare(test::TestInstallation& inst) override {
    return MakeSmallSample(inst.Root() / "sample", Before::Users);
  }
  void Run(ServerSession& session) override { RunMigration(session, &basLUMToKelvra::MigrateProjects); }
  // A project's creation time.
  std::set<std::string> RunTimeColumns() const override { return {"Licenses_mdb.tblProjects.dtCreated"}; }
};

class WebViewsScenario : public Scenario {
 public:
  std::filesystem::path Prepare(test::TestInstallation& inst) override {
    return MakeSmallSample(inst.Root() / "sample", Before::UsersAndProjects);
  }
  void Run(ServerSession& session) override { RunMigration(session, &basLUMToKelvra::MigrateWebViews); }
};

}  // namespace tw::test
