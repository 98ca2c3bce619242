#include "migration/projects_migration.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "components/server/server_session.h"
#include "core/error.h"
#include "migration/definition_recovery.h"
#include "migration/licenses_migration.h"
#include "migration/lum_counterparts.h"
#include "migration/migration_steps.h"
#include "migration/project_data_migration.h"
#include "migration/project_list.h"
#include "migration/users_migration.h"
#include "support/run_report.h"

namespace tw::basLUMToKelvra {

namespace {

// Meant for cleanup paths: a null or closed store is passed over, and a failing Close is reported
// instead of thrown, so that the cleanup steps after it still run.
void CloseQuietly(const DataStorePtr& store, const std::string& source) {
  if (!store) return;
  try {
    if (store->IsOpen()) store->Close(4);
  } catch (...) {
    ReportCaught(source);
  }
}

// The migrated users name the authentications of LUM (tblUser.nAuthentication), which the projects'
// definitions brought over with IDs raised by 10000 (authentication 1 keeps its ID). Applied once to
// the users the users migration copied (those with a LUM ID in Previous_ID); a user already pointing
// at an entry from 10000 up is not raised again.
void MigratedUsersAuthentication(ServerSession& session) {
  try {
    const ado::ConnectionPtr users = session.DataStores().Item(kStoreUsers)->GetConnection(1);
    if (!DbTableTool().FieldExists(users, "tblUser", "Previous_ID")) return;  // no user came from LUM
    Long changed = 0;
    users->Execute(
        fmt::format("UPDATE [tblUser] SET [nAuthentication]=[nAuthentication]+{0} WHERE [nID]>{0} AND "
                    "[Previous_ID] IS NOT NULL AND [nAuthentication]>1 AND [nAuthentication]<{0}",
                    kLumIdShift),
        &changed, ado::adCmdText | ado::adExecuteNoRecords);
    // A later users run gives the users it copies the same authentications.
    MarkStepDone(users, kStepAuthentications);
    if (changed > 0) {
      ReportInfo(
          fmt::format(
              "tblUser: {} migrated users name the authentications they had in LUM under their new IDs",
              changed),
          1);
    }
  } catch (...) {
    ReportCaught(".MigrateProjects (authentications of the migrated users)");
  }
}

// What became of the LUM projects.
struct Tally {
  Long migrated = 0;  // definitions and records without a failure
  // Turns that reported a failure and went on to their end, as well as turns an exception cut
  // short.
  Long withFailures = 0;
  Long skipped = 0;  // no Kelvra project of its name, or a database that could not be opened
};

// What the turns over the LUM projects share.
struct ProjectsRun {
  ServerSession& session;
  DbTableTool& tool;
  frmStatus& status;
  ProjectListPtr lumProjects;
  List keys;
  std::optional<LumCounterparts> counterparts;
  Tally tally;
};

// Steps 1 to 6: the users migration must have run, the licenses step runs, then the LUM projects, the
// Kelvra projects and the users' and groups' counterparts are read. False when the run ends before the
// turns (said where it ends); lumLicenses is then not open.
bool PrepareProjects(ProjectsRun& run, DataStorePtr& lumLicenses) {
  ServerSession& session = run.session;
  try {
    // The access rights, notifications and records of the projects name users and groups, which are
    // translated through what the users migration made: it must have run first.
    if (!StepDone(session.DataStores().Item(kStoreUsers)->GetConnection(1), kStepUsers)) {
      const std::string why = ProjectsNeedUsersWhy();
      ErrorReporter::Instance().ReportError("Projects: " + why, nullptr, kEventWarning, 1);
      run::Current().CouldNotStart(why);
      return false;
    }
    // 1. The LUM licenses database, opened again after the licenses step.
    lumLicenses = std::make_shared<DataStore>();
    // 2. Said before the licenses step.
    run.status.SetStatusMsg("Migrating Licenses_mdb...");
    ReportInfo("Migrating Licenses_mdb", 1);
    // 3. The licenses step: the Kelvra projects and their access rights.
    if (!MigrateLicensesDB(run.tool, run.status, session)) return false;
    if (run::StopRequested()) {
      run::Current().Interrupted({"the definitions and records of every project"});
      return false;
    }
    // 4. The LUM licenses database.
    const DataStorePtr kelvraLicenses = session.DataStores().Item(kStoreLicenses);
    if (!OpenLumCounterpart(*lumLicenses, *kelvraLicenses)) {
      ReportInfo("Projects: the " + LumDatabaseName(kelvraLicenses->DatabaseName()) +
                     " database could not be opened again; no project was migrated",
                 1);
      run::Current().StepNotDone(
          "the " + LumDatabaseName(kelvraLicenses->DatabaseName()) + " database could not be opened",
          "the definitions and records of every project");
      return false;
    }
    // 5. The LUM projects that can be migrated.
    run.lumProjects = GetLUMProjects(lumLicenses, run.tool);
    if (!run.lumProjects) {
      lumLicenses->Close(4);
      return false;
    }
    // 6. Their keys, the Kelvra projects as the licenses step left them, and the counterparts.
    run.keys = run.lumProjects->Keys();
    session.Projects().Load(kelvraLicenses->GetConnection(1), "");
    run.counterparts.emplace(LumCounterparts::Read(session));
    return true;
  } catch (...) {
    ReportCaught(".MigrateProjects");
    CloseQuietly(lumLicenses, ".MigrateProjects");
    return false;
  }
}

// 7.4 to 7.8 for a Kelvra project that is open: its LUM definitions and data databases are opened and
// its definitions, then its records migrated. The LUM stores are left in lumDefs and lumData for the
// caller to release (and to close after a failure).
void MigrateOpenedProject(ProjectsRun& run, const std::string& name, const ServerProjectPtr& project,
                          DataStorePtr& lumDefs, DataStorePtr& lumData, Long failuresBefore) {
  ServerSession& session = run.session;
  // 7.4. Said before the project's migration.
  run.status.SetStatusMsg("Migrating Project... (" + name + ")");
  ReportInfo("Migrating Project " + name, 1);
  // 7.5 to 7.7. The LUM counterparts of the project's definitions and data databases.
  lumDefs = std::make_shared<DataStore>();
  lumData = std::make_shared<DataStore>();
  const DataStorePtr kelvraDefs = project->DataStores().Item(kStoreProjectDefinitions);
  const DataStorePtr kelvraData = project->DataStores().Item(kStoreProjectData);
  const DataStorePtr* missing = nullptr;
  if (!OpenLumCounterpart(*lumDefs, *kelvraDefs)) {
    missing = &kelvraDefs;
  } else if (!OpenLumCounterpart(*lumData, *kelvraData)) {
    missing = &kelvraData;
  }
  if (missing) {
    ShowMessage(LumCounterpartNotOpened(**missing));
    ++run.tally.skipped;
    run::Current().StepNotDone(
        "the " + LumDatabaseName((*missing)->DatabaseName()) + " database could not be opened",
        "the definitions and records of " + name);
    return;
  }
  // 7.8. The definitions, then (unless a stop was requested) the records.
  if (RecoverDefTables_LUM(session.ServerPath(), project, lumDefs, kelvraDefs, run.tool, run.status,
                           &*run.counterparts)) {
    MigratedUsersAuthentication(session);
  }
  if (run::StopRequested()) {
    run::Current().StepNotDone("a stop was requested", "the records of " + name);
  } else {
    MigrateDatData_LUM(project, lumData, run.tool, run.status, session, &*run.counterparts);
  }
  lumData->Close(4);
  lumDefs->Close(4);
  if (ErrorReporter::Instance().FailureCount() == failuresBefore) {
    ++run.tally.migrated;
  } else {
    ++run.tally.withFailures;
    ReportInfo("Project " + name + ": migrated with failures (see above)", 1);
  }
}

// Step 7, one turn: the LUM project of the key, when Kelvra has a project of its name. A failure ends
// only this turn: it is reported and counted, and what the turn opened is closed.
void ProjectTurn(ProjectsRun& run, const Variant& key) {
  ServerSession& session = run.session;
  std::string name;
  Long state = 0;
  bool opened = false;
  DataStorePtr lumDefs;
  DataStorePtr lumData;
  const Long failuresBefore = ErrorReporter::Instance().FailureCount();
  try {
    // 7.1. The LUM project's name.
    name = run.lumProjects->Item(NumberTools::Instance().ToLong(key))->Name();
    // 7.2. Without a Kelvra project of its name (the licenses step made none) it is skipped.
    if (session.Projects().FindByName(name, 0, nullptr) < 0) {
      ++run.tally.skipped;
      return;
    }
    // 7.3. The Kelvra project is opened.
    opened = true;
    session.OpenProject(Variant(name), state);
    const ServerProjectPtr project = session.CurrentProject();
    if (!project || project->OpenState() != 1) {
      // The session reported which database could not be opened.
      ++run.tally.skipped;
      run::Current().StepNotDone("the Kelvra databases of " + name + " could not be opened",
                                 "the definitions and records of " + name);
    } else {
      MigrateOpenedProject(run, name, project, lumDefs, lumData, failuresBefore);
    }
    // 7.9. The LUM stores are released and the Kelvra project closed.
    lumDefs.reset();
    lumData.reset();
    CloseCurrentProject(session, state);
  } catch (...) {
    const ErrorInfo failure = ReportCaught(".MigrateProjects (" + name + ")");
    ++run.tally.withFailures;
    run::Current().StepNotDone("the migration of " + name + " failed: " + failure.description,
                               "the rest of the definitions and records of " + name);
    CloseQuietly(lumData, ".MigrateProjects (" + name + ")");
    CloseQuietly(lumDefs, ".MigrateProjects (" + name + ")");
    if (opened) CloseCurrentProjectQuietly(session, state, ".MigrateProjects (" + name + ")");
  }
}

}  // namespace

void MigrateProjects(DbTableTool& tool, frmStatus& status) {
  if (const auto session = MigrationSessionOrReport(".MigrateProjects"))
    MigrateProjects(tool, status, *session);
}

void MigrateProjects(DbTableTool& tool, frmStatus& status, ServerSession& session) {
  ProjectsRun run{session, tool, status, nullptr, {}, std::nullopt, {}};
  DataStorePtr lumLicenses;
  if (!PrepareProjects(run, lumLicenses)) return;

  // 7. One turn per LUM project; a stop ends the turns before the next one.
  for (std::size_t turn = 0; turn < run.keys.size(); ++turn) {
    if (run::StopRequested()) {
      InterruptedBeforeTurn(*run.lumProjects, run.keys, turn, "the definitions and records of ");
      break;
    }
    ProjectTurn(run, run.keys[turn]);
  }

  // 8. What became of the LUM projects.
  ReportInfo(fmt::format("Projects: {} LUM projects: {} migrated, {} migrated with failures, {} skipped",
                         run.keys.size(), run.tally.migrated, run.tally.withFailures, run.tally.skipped),
             1);
  run.lumProjects.reset();
  CloseQuietly(lumLicenses, ".MigrateProjects");
}

}  // namespace tw::basLUMToKelvra
