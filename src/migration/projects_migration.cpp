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
    users->Execute(fmt::format("UPDATE [tblUser] SET [nAuthentication]=[nAuthentication]+{0} WHERE [nID]>{0} AND "
                               "[Previous_ID] IS NOT NULL AND [nAuthentication]>1 AND [nAuthentication]<{0}",
                               kLumIdShift),
                   &changed, ado::adCmdText | ado::adExecuteNoRecords);
    // A later users run gives the users it copies the same authentications.
    MarkStepDone(users, kStepAuthentications);
    if (changed > 0) {
      ReportInfo(fmt::format("tblUser: {} migrated users name the authentications they had in LUM under their new IDs",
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
  Long withFailures = 0;
  Long skipped = 0;  // no Kelvra project of its name, or a database that could not be opened
};

}  // namespace

void MigrateProjects(DbTableTool& tool, frmStatus& status) {
  if (const auto session = MigrationSessionOrReport(".MigrateProjects")) MigrateProjects(tool, status, *session);
}

void MigrateProjects(DbTableTool& tool, frmStatus& status, ServerSession& session) {
  DataStorePtr lumLicenses;
  ProjectListPtr lumProjects;
  List keys;
  std::optional<LumCounterparts> counterparts;
  try {
    // The access rights, notifications and records of the projects name users and groups, which are
    // translated through what the users migration made: it must have run first.
    if (!StepDone(session.DataStores().Item(kStoreUsers)->GetConnection(1), kStepUsers)) {
      const std::string why = ProjectsNeedUsersWhy();
      ErrorReporter::Instance().ReportError("Projects: " + why, nullptr, kEventWarning, 1);
      run::Current().CouldNotStart(why);
      return;
    }
    // 1
    lumLicenses = std::make_shared<DataStore>();
    // 2
    status.SetStatusMsg("Migrating Licenses_mdb...");
    ReportInfo("Migrating Licenses_mdb", 1);
    // 3
    if (!MigrateLicensesDB(tool, status, session)) return;
    if (run::StopRequested()) {
      run::Current().Interrupted({"the definitions and records of every project"});
      return;
    }
    // 4
    const DataStorePtr kelvraLicenses = session.DataStores().Item(kStoreLicenses);
    if (!OpenLumCounterpart(*lumLicenses, *kelvraLicenses)) {
      ReportInfo("Projects: the " + LumDatabaseName(kelvraLicenses->DatabaseName()) +
                     " database could not be opened again; no project was migrated",
                 1);
      run::Current().StepNotDone("the " + LumDatabaseName(kelvraLicenses->DatabaseName()) + " database could not be opened",
                     "the definitions and records of every project");
      return;
    }
    // 5
    lumProjects = GetLUMProjects(lumLicenses, tool);
    if (!lumProjects) {
      lumLicenses->Close(4);
      return;
    }
    // 6
    keys = lumProjects->Keys();
    session.Projects().Load(kelvraLicenses->GetConnection(1), "");
    counterparts.emplace(LumCounterparts::Read(session));
  } catch (...) {
    ReportCaught(".MigrateProjects");
    CloseQuietly(lumLicenses, ".MigrateProjects");
    return;
  }

  // 7. One turn per LUM project; a failure ends only its own turn.
  const NumberTools& numbers = NumberTools::Instance();
  ErrorReporter& reporter = ErrorReporter::Instance();
  Tally tally;
  for (std::size_t turn = 0; turn < keys.size(); ++turn) {
    std::string name;
    Long state = 0;
    bool opened = false;
    DataStorePtr lumDefs;
    DataStorePtr lumData;
    if (run::StopRequested()) {
      std::string rest;
      for (std::size_t i = turn; i < keys.size(); ++i) {
        rest += (rest.empty() ? "" : ", ") + lumProjects->Item(numbers.ToLong(keys[i]))->Name();
      }
      std::vector<std::string> steps = run::Current().NotDone();
      steps.push_back("the definitions and records of " + rest);
      run::Current().Interrupted(std::move(steps));
      break;
    }
    const Long failuresBefore = reporter.FailureCount();
    try {
      // 7.1
      name = lumProjects->Item(numbers.ToLong(keys[turn]))->Name();
      // 7.2
      if (session.Projects().FindByName(name, 0, nullptr) < 0) {
        ++tally.skipped;
        continue;
      }
      // 7.3
      opened = true;
      session.OpenProject(Variant(name), state);
      const ServerProjectPtr project = session.CurrentProject();
      if (!project || project->OpenState() != 1) {
        // The session reported which database could not be opened.
        ++tally.skipped;
        run::Current().StepNotDone("the Kelvra databases of " + name + " could not be opened",
                       "the definitions and records of " + name);
      } else {
        // 7.4
        status.SetStatusMsg("Migrating Project... (" + name + ")");
        ReportInfo("Migrating Project " + name, 1);
        // 7.5 to 7.7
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
          ++tally.skipped;
          run::Current().StepNotDone("the " + LumDatabaseName((*missing)->DatabaseName()) + " database could not be opened",
                         "the definitions and records of " + name);
        } else {
          // 7.8
          if (RecoverDefTables_LUM(session.ServerPath(), project, lumDefs, kelvraDefs, tool, status, &*counterparts)) {
            MigratedUsersAuthentication(session);
          }
          if (run::StopRequested()) {
            run::Current().StepNotDone("a stop was requested", "the records of " + name);
          } else {
            MigrateDatData_LUM(project, lumData, tool, status, session, &*counterparts);
          }
          lumData->Close(4);
          lumDefs->Close(4);
          if (reporter.FailureCount() == failuresBefore) {
            ++tally.migrated;
          } else {
            ++tally.withFailures;
            ReportInfo("Project " + name + ": migrated with failures (see above)", 1);
          }
        }
      }
      // 7.9
      lumDefs.reset();
      lumData.reset();
      if (const ServerProjectPtr current = session.CurrentProject()) {
        session.Projects().Item(current->ID())->Close(state);
      }
    } catch (...) {
      const ErrorInfo failure = ReportCaught(".MigrateProjects (" + name + ")");
      ++tally.withFailures;
      run::Current().StepNotDone("the migration of " + name + " failed: " + failure.description,
                     "the rest of the definitions and records of " + name);
      CloseQuietly(lumData, ".MigrateProjects (" + name + ")");
      CloseQuietly(lumDefs, ".MigrateProjects (" + name + ")");
      if (opened) {
        try {
          if (const ServerProjectPtr current = session.CurrentProject()) {
            session.Projects().Item(current->ID())->Close(state);
          }
        } catch (...) {
          ReportCaught(".MigrateProjects (" + name + ")");
        }
      }
    }
  }

  // 8
  ReportInfo(fmt::format("Projects: {} LUM projects: {} migrated, {} migrated with failures, {} skipped",
                         keys.size(), tally.migrated, tally.withFailures, tally.skipped),
             1);
  lumProjects.reset();
  CloseQuietly(lumLicenses, ".MigrateProjects");
}

}  // namespace tw::basLUMToKelvra
