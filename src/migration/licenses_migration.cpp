#include "migration/licenses_migration.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "components/server/project_creator.h"
#include "components/server/recordset_tools.h"
#include "components/server/server_session.h"
#include "core/error.h"
#include "core/text.h"
#include "migration/created_projects.h"
#include "migration/lum_counterparts.h"
#include "migration/project_list.h"
#include "migration/project_plan.h"
#include "migration/users_migration.h"
#include "platform/adodb/recordset.h"
#include "support/run_report.h"
#include "support/string_manipulation.h"

namespace tw::basLUMToKelvra {

namespace {

// Closes the project the turn opened: the list's project of the current project's ID.
void CloseOpenedProject(ServerSession& session, Long& state) {
  if (const ServerProjectPtr current = session.CurrentProject()) {
    session.Projects().Item(current->ID())->Close(state);
  }
}

// What became of one LUM project.
struct Tally {
  Long existing = 0;  // a Kelvra project of its name was there already
  Long created = 0;
  Long notCreated = 0;  // no base project, or the base project has its name
  Long failed = 0;      // the turn failed, the creation failed or its access rights were not all copied
};

}  // namespace

bool MigrateLicensesDB(DbTableTool& tool, frmStatus& status) {
  const auto session = MigrationSessionOrReport(".MigrateLicensesDB");
  return session && MigrateLicensesDB(tool, status, *session);
}

bool MigrateLicensesDB(DbTableTool& tool, frmStatus& status, ServerSession& session) {
  DataStorePtr lumLicenses;
  ProjectListPtr lumProjects;
  List keys;
  try {
    // 1
    lumLicenses = std::make_shared<DataStore>();
    const DataStorePtr kelvraLicenses = session.DataStores().Item(kStoreLicenses);
    if (!OpenLumCounterpart(*lumLicenses, *kelvraLicenses)) {
      const std::string message = LumCounterpartNotOpened(*kelvraLicenses);
      ShowMessage(message);
      run::Current().CouldNotStart(message);
      return false;
    }

    // 2
    const bool settingsCopied = UpdateTblSettings(lumLicenses, kelvraLicenses);

    // 3
    lumProjects = GetLUMProjects(lumLicenses, tool);
    if (!lumProjects) {
      lumLicenses->Close(4);
      return settingsCopied;
    }

    // 4
    keys = lumProjects->Keys();
  } catch (...) {
    ReportCaught(".MigrateLicensesDB");
    if (lumLicenses && lumLicenses->IsOpen()) lumLicenses->Close(4);
    return false;
  }

  // The users and groups the access rights name, and the projects earlier runs made.
  std::optional<LumCounterparts> counterparts;
  std::optional<CreatedProjects> created;
  try {
    counterparts.emplace(LumCounterparts::Read(session));
    created.emplace(session.DataStores().Item(kStoreLicenses), session.Projects());
  } catch (...) {
    ReportCaught(".MigrateLicensesDB");
    run::Current().StepNotDone("the users and groups of the users migration, or the record of the projects made by "
                               "earlier runs, could not be read",
                               "the Kelvra projects and access rights of every LUM project");
    try {
      lumLicenses->Close(4);
    } catch (...) {
    }
    return false;
  }

  // 5. One turn per LUM project; a failure ends only its own turn.
  ProjectCreator creator;
  const NumberTools& numbers = NumberTools::Instance();
  Tally tally;
  for (std::size_t turn = 0; turn < keys.size(); ++turn) {
    std::string name;
    Long state = 0;
    bool opened = false;
    if (run::StopRequested()) {
      std::string rest;
      for (std::size_t i = turn; i < keys.size(); ++i) {
        rest += (rest.empty() ? "" : ", ") + lumProjects->Item(numbers.ToLong(keys[i]))->Name();
      }
      std::vector<std::string> steps = run::Current().NotDone();
      steps.push_back("the Kelvra projects and access rights of " + rest);
      run::Current().Interrupted(std::move(steps));
      lumLicenses->Close(4);
      return false;
    }
    try {
      const ServerProjectPtr lumProject = lumProjects->Item(numbers.ToLong(keys[turn]));
      name = lumProject->Name();

      // 5.1 to 5.3: what becomes of the project (the pre-flight check shows the same beforehand).
      const LumProjectPlan plan = PlanLumProject({lumProject->ID(), name, lumProject->BaseProjectID(), true},
                                                 session.Projects(),
                                                 [&](Long id) { return created->WasCreated(id); });
      if (plan.fate == LumProjectFate::IntoExisting) {
        ShowMessage(plan.notice);
        run::Current().ProjectNotCreated(lumProject->ID(), name, plan.why);
        if (CopyProjectAccess(tool, plan.kelvraProjectId, lumProject->ID(), session, lumLicenses, &*counterparts)) {
          ++tally.existing;
        } else {
          ++tally.failed;
          run::Current().StepNotDone("the access rights of " + name + " could not all be copied",
                         "access rights of " + name);
        }
        continue;
      }
      if (plan.fate != LumProjectFate::Created) {
        if (!plan.notice.empty()) ShowMessage(plan.notice);
        run::Current().ProjectNotCreated(lumProject->ID(), name, plan.why);
        ++tally.notCreated;
        continue;
      }
      const Long baseId = plan.kelvraProjectId;

      // 5.4
      opened = true;
      session.OpenProject(Variant(baseId), state);
      const ServerProjectPtr baseProject = session.CurrentProject();
      if (!baseProject) {
        ShowMessage(NoBaseProjectMessage(baseId, name));
        run::Current().ProjectNotCreated(lumProject->ID(), name, NoBaseProjectWhy(baseId));
        ++tally.notCreated;
      } else {
        status.SetStatusMsg("Creating Project " + name + "...");
        created->BeginCreation(name, lumProject->ID());
        const ServerProjectPtr made =
            creator.CreateProject(name, baseProject->Description(), "", baseProject, session, 0, 0, 0);
        if (made) {
          created->Created(name, made->ID());
        } else {
          created->NotCreated(name);
        }
        if (!made) {
          ++tally.failed;  // reported by the creator
          run::Current().ProjectNotCreated(lumProject->ID(), name, "its creation failed (see the log)");
          run::Current().StepNotDone("the Kelvra project " + name + " could not be created", "Kelvra project " + name);
        } else if (CopyProjectAccess(tool, made->ID(), lumProject->ID(), session, lumLicenses, &*counterparts)) {
          ++tally.created;
        } else {
          ++tally.failed;  // the project exists; the access copy reported what it could not copy
          run::Current().StepNotDone("the access rights of " + name + " could not all be copied",
                         "access rights of " + name);
        }
      }

      // 5.5
      CloseOpenedProject(session, state);
    } catch (...) {
      const ErrorInfo failure = ReportCaught(".MigrateLicensesDB (" + name + ")");
      ++tally.failed;
      run::Current().StepNotDone("the licenses step of " + name + " failed: " + failure.description,
                     "the Kelvra project and access rights of " + name);
      if (opened) {
        try {
          CloseOpenedProject(session, state);
        } catch (...) {
          ReportCaught(".MigrateLicensesDB (" + name + ")");
        }
      }
    }
  }

  // 6
  ReportInfo(fmt::format("Licenses_mdb: {} LUM projects: {} created, {} already in the Kelvra server, {} not "
                         "created, {} failed",
                         keys.size(), tally.created, tally.existing, tally.notCreated, tally.failed),
             1);
  try {
    lumLicenses->Close(4);
  } catch (...) {
    ReportCaught(".MigrateLicensesDB");
  }
  return true;
}

bool UpdateTblSettings(const DataStorePtr& lumLicenses, const DataStorePtr& kelvraLicenses) {
  ado::RecordsetPtr lumSettings;
  ado::RecordsetPtr kelvraSettings;
  try {
    if (!lumLicenses || !kelvraLicenses) Raise(errnum::ObjectNotSet, "", "");
    using basCTwStringManipulation::TwStrMan_BracketName;
    const StringTools& strings = StringTools::Instance();
    const NumberTools& numbers = NumberTools::Instance();

    // 1
    const std::string sql = "SELECT " + TwStrMan_BracketName("nID") + "," + TwStrMan_BracketName("tValue") +
                            " FROM " + TwStrMan_BracketName("tblSettings");

    // 2
    lumSettings = lumLicenses->GetConnection(1)->Execute(sql, nullptr, ado::adCmdText);
    kelvraSettings = ado::Recordset::Create();
    kelvraSettings->Open(sql, kelvraLicenses->GetConnection(1), ado::adOpenStatic, ado::adLockOptimistic);

    // 3, 4. Each changed row is saved at once. In the run report a changed setting counts as copied, an
    // equal one as already present, a LUM setting Kelvra lacks as not copied.
    run::TableCopy entry(kelvraLicenses->DatabaseName(), "tblSettings", -1);
    Long compared = 0;
    Long changed = 0;
    for (; !lumSettings->Eof(); lumSettings->MoveNext()) {
      ado::Fields& lum = lumSettings->GetFields();
      const Long id = numbers.ToLong(lum.Item("nID").Value());
      kelvraSettings->SetFilter(Variant("[nID]=" + std::to_string(id)));
      ++compared;
      entry.RowRead();
      if (kelvraSettings->Eof()) {
        entry.NotCopied("not in Kelvra (a setting Kelvra does not have is not added)");
        continue;
      }
      const std::string lumValue = strings.ToString(lum.Item("tValue").Value());
      ado::Field& kelvraValue = kelvraSettings->GetFields().Item("tValue");
      if (strings.ToString(kelvraValue.Value()) != lumValue) {
        kelvraValue.SetValue(Variant(lumValue));
        kelvraSettings->Update();
        entry.Copied();
        ++changed;
      } else {
        entry.AlreadyPresent();
      }
    }
    entry.End();

    // 5
    RecordsetTools::Instance().CloseRecordset(lumSettings);
    RecordsetTools::Instance().CloseRecordset(kelvraSettings);
    ReportInfo(
        fmt::format("tblSettings: {} LUM settings compared, {} Kelvra settings changed", compared, changed),
        1);
    return true;
  } catch (...) {
    ReportCaught(".UpdateTblSettings");
    RecordsetTools::Instance().CloseRecordsetQuietly(lumSettings);
    RecordsetTools::Instance().CloseRecordsetQuietly(kelvraSettings);
    return false;
  }
}

}  // namespace tw::basLUMToKelvra
