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

// What became of one LUM project.
struct Tally {
  Long existing = 0;  // a Kelvra project of its name was there already
  Long created = 0;
  Long notCreated = 0;  // no base project, or the base project has its name
  Long failed = 0;      // the turn failed, the creation failed or its access rights were not all copied
};

// What the turns over the LUM projects share.
struct LicensesRun {
  DbTableTool& tool;
  frmStatus& status;
  ServerSession& session;
  DataStorePtr lumLicenses;
  ProjectListPtr lumProjects;
  List keys;
  // The users and groups the access rights name, and the projects earlier runs made.
  std::optional<LumCounterparts> counterparts;
  std::optional<CreatedProjects> created;
  Tally tally;
};

// The access rights of the LUM project copied to the Kelvra project, counted as the given tally when
// every right was copied and as failed otherwise.
void CopyAccessInto(LicensesRun& run, Long kelvraProjectId, const ServerProjectPtr& lumProject,
                    const std::string& name, Long& tallyOnSuccess) {
  if (CopyProjectAccess(run.tool, kelvraProjectId, lumProject->ID(), run.session, run.lumLicenses,
                        &*run.counterparts)) {
    ++tallyOnSuccess;
  } else {
    ++run.tally.failed;  // the access copy reported what it could not copy
    run::Current().StepNotDone("the access rights of " + name + " could not all be copied",
                               "access rights of " + name);
  }
}

// 5.4. The Kelvra project made from the base project the plan names (opened as the session's current
// project), and LUM's access rights copied to it.
void CreateFromBase(LicensesRun& run, ProjectCreator& creator, const ServerProjectPtr& lumProject,
                    const std::string& name, Long baseId, Long& state, bool& opened) {
  ServerSession& session = run.session;
  opened = true;
  session.OpenProject(Variant(baseId), state);
  const ServerProjectPtr baseProject = session.CurrentProject();
  if (!baseProject) {
    ShowMessage(NoBaseProjectMessage(baseId, name));
    run::Current().ProjectNotCreated(lumProject->ID(), name, NoBaseProjectWhy(baseId));
    ++run.tally.notCreated;
    return;
  }
  run.status.SetStatusMsg("Creating Project " + name + "...");
  run.created->BeginCreation(name, lumProject->ID());
  const ServerProjectPtr made =
      creator.CreateProject(name, baseProject->Description(), "", baseProject, session, 0, 0, 0);
  if (made) {
    run.created->Created(name, made->ID());
  } else {
    run.created->NotCreated(name);
  }
  if (!made) {
    ++run.tally.failed;  // reported by the creator
    run::Current().ProjectNotCreated(lumProject->ID(), name, "its creation failed (see the log)");
    run::Current().StepNotDone("the Kelvra project " + name + " could not be created",
                               "Kelvra project " + name);
  } else {
    CopyAccessInto(run, made->ID(), lumProject, name, run.tally.created);
  }
}

// Step 5, one turn: what becomes of the LUM project of the key (5.1 to 5.3, as the pre-flight check
// shows it beforehand), then its creation (5.4) and the closing of the project it opened (5.5). A
// failure ends only this turn: it is reported and counted, and the project it opened is closed.
void LicensesTurn(LicensesRun& run, ProjectCreator& creator, const Variant& key) {
  ServerSession& session = run.session;
  std::string name;
  Long state = 0;
  bool opened = false;
  try {
    const ServerProjectPtr lumProject = run.lumProjects->Item(NumberTools::Instance().ToLong(key));
    name = lumProject->Name();

    // 5.1 to 5.3. The plan: into a Kelvra project of its name, not created, or created from a base.
    const LumProjectPlan plan =
        PlanLumProject({lumProject->ID(), name, lumProject->BaseProjectID(), true}, session.Projects(),
                       [&](Long id) { return run.created->WasCreated(id); });
    if (plan.fate == LumProjectFate::IntoExisting) {
      ShowMessage(plan.notice);
      run::Current().ProjectNotCreated(lumProject->ID(), name, plan.why);
      CopyAccessInto(run, plan.kelvraProjectId, lumProject, name, run.tally.existing);
      return;
    }
    if (plan.fate != LumProjectFate::Created) {
      if (!plan.notice.empty()) ShowMessage(plan.notice);
      run::Current().ProjectNotCreated(lumProject->ID(), name, plan.why);
      ++run.tally.notCreated;
      return;
    }

    // 5.4. The project made from its base.
    CreateFromBase(run, creator, lumProject, name, plan.kelvraProjectId, state, opened);

    // 5.5. The project the turn opened is closed.
    CloseCurrentProject(session, state);
  } catch (...) {
    const ErrorInfo failure = ReportCaught(".MigrateLicensesDB (" + name + ")");
    ++run.tally.failed;
    run::Current().StepNotDone("the licenses step of " + name + " failed: " + failure.description,
                               "the Kelvra project and access rights of " + name);
    if (opened) CloseCurrentProjectQuietly(session, state, ".MigrateLicensesDB (" + name + ")");
  }
}

// Steps 1 to 4 and what the turns read: the LUM licenses database is opened, the server settings
// copied, the LUM projects listed, the counterparts and the record of the projects made by earlier runs
// read. Nothing when the turns follow; otherwise the step's result, said where it ends (the LUM licenses
// database closed).
std::optional<bool> PrepareLicenses(LicensesRun& run) {
  ServerSession& session = run.session;
  DataStorePtr& lumLicenses = run.lumLicenses;
  try {
    // 1. The LUM licenses database beside the Kelvra one; without it nothing is migrated.
    lumLicenses = std::make_shared<DataStore>();
    const DataStorePtr kelvraLicenses = session.DataStores().Item(kStoreLicenses);
    if (!OpenLumCounterpart(*lumLicenses, *kelvraLicenses)) {
      const std::string message = LumCounterpartNotOpened(*kelvraLicenses);
      ShowMessage(message);
      run::Current().CouldNotStart(message);
      return false;
    }

    // 2. The server settings take LUM's values.
    const bool settingsCopied = UpdateTblSettings(lumLicenses, kelvraLicenses);

    // 3. The LUM projects that can be migrated.
    run.lumProjects = GetLUMProjects(lumLicenses, run.tool);
    if (!run.lumProjects) {
      lumLicenses->Close(4);
      return settingsCopied;
    }

    // 4. Their keys, in the list's order.
    run.keys = run.lumProjects->Keys();
  } catch (...) {
    ReportCaught(".MigrateLicensesDB");
    if (lumLicenses && lumLicenses->IsOpen()) lumLicenses->Close(4);
    return false;
  }

  // The users and groups the access rights name, and the projects earlier runs made.
  try {
    run.counterparts.emplace(LumCounterparts::Read(session));
    run.created.emplace(session.DataStores().Item(kStoreLicenses), session.Projects());
  } catch (...) {
    ReportCaught(".MigrateLicensesDB");
    run::Current().StepNotDone(
        "the users and groups of the users migration, or the record of the projects made by "
        "earlier runs, could not be read",
        "the Kelvra projects and access rights of every LUM project");
    try {
      lumLicenses->Close(4);
    } catch (...) {
    }
    return false;
  }
  return std::nullopt;
}

}  // namespace

bool MigrateLicensesDB(DbTableTool& tool, frmStatus& status) {
  const auto session = MigrationSessionOrReport(".MigrateLicensesDB");
  return session && MigrateLicensesDB(tool, status, *session);
}

bool MigrateLicensesDB(DbTableTool& tool, frmStatus& status, ServerSession& session) {
  LicensesRun run{tool, status, session, nullptr, nullptr, {}, std::nullopt, std::nullopt, {}};
  if (const std::optional<bool> ended = PrepareLicenses(run)) return *ended;
  const DataStorePtr& lumLicenses = run.lumLicenses;

  // 5. One turn per LUM project; a stop ends the step before the next one.
  ProjectCreator creator;
  for (std::size_t turn = 0; turn < run.keys.size(); ++turn) {
    if (run::StopRequested()) {
      InterruptedBeforeTurn(*run.lumProjects, run.keys, turn, "the Kelvra projects and access rights of ");
      lumLicenses->Close(4);
      return false;
    }
    LicensesTurn(run, creator, run.keys[turn]);
  }

  // 6. What became of the LUM projects.
  const Tally& tally = run.tally;
  ReportInfo(fmt::format("Licenses_mdb: {} LUM projects: {} created, {} already in the Kelvra server, {} not "
                         "created, {} failed",
                         run.keys.size(), tally.created, tally.existing, tally.notCreated, tally.failed),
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

    // 1. The settings' ID and value columns.
    const std::string sql = "SELECT " + TwStrMan_BracketName("nID") + "," + TwStrMan_BracketName("tValue") +
                            " FROM " + TwStrMan_BracketName("tblSettings");

    // 2. LUM's settings read; Kelvra's opened to be changed.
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

    // 5. Both closed and the counts said.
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
