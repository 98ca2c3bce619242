#include "migration/definition_recovery.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "components/helpers/error_reporter.h"
#include "components/helpers/file_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "core/error.h"
#include "data/table_export.h"
#include "migration/global_styles.h"
#include "migration/project_data_migration.h"
#include "migration/shared_tables.h"
#include "migration/tables_fields_import.h"
#include "support/run_report.h"
#include "support/string_manipulation.h"

namespace tw::basLUMToKelvra {

namespace {

using basCTwStringManipulation::TwStrMan_BracketName;

constexpr const char* kOriginals = "Originals";
constexpr const char* kBackupFor = "Backup_for_LUMMigration";
constexpr const char* kBackupFrom = "Backup_from_LUMMigration";

// The import-rule tables whose working copies are exported under the tables' own names.
constexpr const char* kImpRuleTables[] = {"tblImport_ImpRule", "tblAuthentication", "tblFieldMap_ImpRule",
                                          "tblDefaultValue_ImpRule", "tblLDAP", "tblNTDomain", "tblImportDB"};

// The digits of year, month, day, hour, minute and second of the local time, without separators or
// leading zeros.
std::string RunStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::to_string(local.tm_year + 1900) + std::to_string(local.tm_mon + 1) +
         std::to_string(local.tm_mday) + std::to_string(local.tm_hour) + std::to_string(local.tm_min) +
         std::to_string(local.tm_sec);
}

// The stamp, or the stamp followed by "_2", "_3", ... when a backup folder of that name (either of the
// pair) exists already: the stamp alone does not tell two turns apart (10:01:23 and 10:12:03 give the
// same digits), and a folder move never replaces its target.
std::string FreeBackupSuffix(const FileTools& files, const std::string& templateFolder, const std::string& stamp) {
  const auto taken = [&](const std::string& suffix) {
    return files.FolderExists(files.BuildPath(templateFolder, kBackupFor + suffix), false) ||
           files.FolderExists(files.BuildPath(templateFolder, kBackupFrom + suffix), false) ||
           files.FileExists(files.BuildPath(templateFolder, kBackupFor + suffix), false) ||
           files.FileExists(files.BuildPath(templateFolder, kBackupFrom + suffix), false);
  };
  if (!taken(stamp)) return stamp;
  for (int counter = 2; counter < 100000; ++counter) {
    const std::string suffix = stamp + "_" + std::to_string(counter);
    if (!taken(suffix)) return suffix;
  }
  Raise(errnum::DbGeneric, "basLUMToKelvra", "No free backup folder name in " + templateFolder);
}

// The template folder while the template's own "Originals" is set aside: whatever ends the turn, the
// folder the export wrote goes to the "Backup_from" folder and the template's own files come back, so
// that the next project of the template never takes one project's export for the template's files.
class SetAsideOriginals {
 public:
  SetAsideOriginals(const FileTools& files, std::string templateFolder, const std::string& suffix)
      : files_(files),
        originals_(files.BuildPath(templateFolder, kOriginals)),
        backupFor_(files.BuildPath(templateFolder, kBackupFor + suffix)),
        backupFrom_(files.BuildPath(templateFolder, kBackupFrom + suffix)) {}
  SetAsideOriginals(const SetAsideOriginals&) = delete;
  SetAsideOriginals& operator=(const SetAsideOriginals&) = delete;
  ~SetAsideOriginals() {
    try {
      PutBack();
    } catch (...) {
      ReportCaught(".RecoverDefTables_LUM");
    }
  }

  const std::string& Originals() const { return originals_; }

  // Moves the template's "Originals" aside when it is there. Raises when the move is refused.
  void MoveAside() {
    if (files_.FolderExists(originals_, true)) {
      if (!files_.MoveFolder(originals_, backupFor_, true)) {
        FileTools::RaiseLastFailure("basLUMToKelvra",
                                    "The folder " + originals_ + " could not be moved to " + backupFor_);
      }
      movedAside_ = true;
    }
    active_ = true;
  }

  // The export to "Backup_from", the template's own files back to "Originals". Once only; a refused move
  // is reported and tells the administrator where the template's files are.
  bool PutBack() {
    if (putBack_ || !active_) return true;  // nothing was set aside: "Originals" is the template's own
    putBack_ = true;
    bool done = true;
    if (files_.FolderExists(originals_, false) && !files_.MoveFolder(originals_, backupFrom_, true)) {
      done = false;
    }
    if (movedAside_ && files_.FolderExists(backupFor_, false)) {
      if (files_.FolderExists(originals_, false) || !files_.MoveFolder(backupFor_, originals_, true)) {
        done = false;
      }
    }
    if (!done) {
      const std::string where = movedAside_ ? backupFor_ : originals_;
      run::Current().Note("The template's own files are in " + where + ", not in " + originals_ +
                          ": move them back before the next run");
      FileTools::RaiseLastFailure("basLUMToKelvra",
                                  "The template folder could not be put back: its own files are in " + where);
    }
    return true;
  }

 private:
  const FileTools& files_;
  std::string originals_;
  std::string backupFor_;
  std::string backupFrom_;
  bool active_ = false;      // from here on "Originals" is the export's
  bool movedAside_ = false;  // the template's own files are in backupFor_
  bool putBack_ = false;
};

}  // namespace

bool RecoverDefTables_LUM(const std::string& strServerPath, const ServerProjectPtr& project,
                          const DataStorePtr& lumDefs, const DataStorePtr& kelvraDefs, DbTableTool& tool,
                          frmStatus& status) {
  std::unique_ptr<SetAsideOriginals> templateFolder;
  try {
    if (!project || !lumDefs) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No project or LUM definitions store given");
    const FileTools& files = FileTools::Instance();

    // 1
    auto exporter = std::make_unique<CTwOstDBExp>();
    // 2
    status.SetStatusMsg("Migrating Project Definitions... (" + project->Name() + ")");
    // 3
    const std::string folder =
        files.BuildPath(strServerPath, "Import\\#Template#" + std::to_string(project->TemplateID()));
    // 4
    Variant tables;
    Variant where;
    Variant names;
    if (!GetDefTablesToImport(tables, where, names)) return false;
    // 5, 6
    templateFolder = std::make_unique<SetAsideOriginals>(files, folder, FreeBackupSuffix(files, folder, RunStamp()));
    templateFolder->MoveAside();
    // 7
    UpdateTblTabs(lumDefs);
    // 8
    UpdateImpRuleIDs(lumDefs, tool);
    // 9
    const bool exported = exporter->ExportAll(lumDefs, templateFolder->Originals(), tables, where, tool, names);
    // 10
    bool done = exported;
    if (exported) {
      const Long failuresBefore = ErrorReporter::Instance().FailureCount();
      ImportTablesAndFieldsFromXML(project, project->DataStores().Item(kStoreProjectDefinitions),
                                   project->DataStores().Item(kStoreProjectData), 0, tool, strServerPath);
      done = ErrorReporter::Instance().FailureCount() == failuresBefore;
    }
    // 10.2, 10.3: also after a failed export, whose partial files are kept in the "Backup_from" folder.
    templateFolder->PutBack();
    templateFolder.reset();
    // 11
    const DataStorePtr choiceListTarget = kelvraDefs ? kelvraDefs : project->DataStores().Item(kStoreProjectDefinitions);
    done = CopyCustomChoiceLists(lumDefs, choiceListTarget, tool) && done;
    // 12
    exporter.reset();
    return done;
  } catch (...) {
    ReportCaught(".RecoverDefTables_LUM");
    templateFolder.reset();  // puts the template folder back
    return false;
  }
}

bool GetDefTablesToImport(Variant& varTables, Variant& varWhere, Variant& varNames) {
  try {
    static const char* const kTables[] = {"tblDtsFields",
                                          "tblMail",
                                          "tblTabs",
                                          "tblSystemCustomQueries",
                                          "tblSystemQueries",
                                          "tblSystemCustomSorts",
                                          "tblSystemSorts",
                                          "tblSystemCustomLayouts",
                                          "tblSystemLayouts",
                                          "tblSystemCustomReportPages",
                                          "tblSystemReportPageSections",
                                          "tblSystemReportPageLayouts",
                                          "tblSystemCustomReports",
                                          "tblSystemReportListings",
                                          "tblSystemReportSummaries",
                                          "tblSystemReportTimes",
                                          "tblNotification",
                                          "tblWho",
                                          "tblSystemCustomConditions",
                                          "tblSystemConditions",
                                          "tblMacros",
                                          "tblRule",
                                          "tblRuleCondition",
                                          "tblPossibleValue",
                                          "tblUIElement_Rule",
                                          "tblReport_Security",
                                          "tblQuery_Security",
                                          "tblSort_Security",
                                          "tblLayout_Security",
                                          "tblDtsFields_Security",
                                          "tblMailIntegration",
                                          "tblMailIntegrationFieldMapping",
                                          "tblMailIntegrationRule",
                                          "tblMailIntegrationRuleAction",
                                          "tblMailIntegrationRuleCondition",
                                          "tblNewIssue",
                                          "tblNewIssueActionDefaultValues",
                                          "tblMailIntegrationDefaultValues",
                                          "tblSLARule",
                                          "tblSLARuleAction",
                                          "tblSLARuleCondition",
                                          "tblSetFieldValue",
                                          "tblSLATargetTime",
                                          "tblSLAServiceLevel",
                                          "tblAuthentication_LUMMigration",
                                          "tblLDAP_LUMMigration",
                                          "tblNTDomain_LUMMigration",
                                          "tblImportDB_LUMMigration",
                                          "tblImport_ImpRule_LUMMigration",
                                          "tblFieldMap_ImpRule_LUMMigration",
                                          "tblDefaultValue_ImpRule_LUMMigration",
                                          "tblWorkingHours"};
    constexpr std::size_t kCount = sizeof(kTables) / sizeof(kTables[0]);
    static_assert(kCount == 52);
    List tables(kCount);
    List wheres(kCount, Variant(std::string()));
    List names(kCount, Variant(std::string()));
    for (std::size_t i = 0; i < kCount; ++i) tables[i] = Variant(std::string(kTables[i]));
    wheres[0] = Variant(std::string("nDataViewID<>2 AND nDataViewID<>3"));
    wheres[1] = Variant(std::string("nID>0"));
    wheres[2] = Variant(std::string("tDataSource<>'2' AND tDataSource<>'3'"));
    // The import-rule working tables go out under their tables' own names.
    for (std::size_t i = 44; i <= 50; ++i) {
      std::string name = kTables[i];
      name.resize(name.size() - kLumCopySuffix.size());
      names[i] = Variant(name);
    }
    varTables = Variant(std::move(tables));
    varWhere = Variant(std::move(wheres));
    varNames = Variant(std::move(names));
    return true;
  } catch (...) {
    ReportCaught(".GetDefTablesToImport");
    return false;
  }
}

void UpdateTblTabs(const DataStorePtr& store) {
  try {
    if (!store) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No store given");
    const std::string sql = "UPDATE " + TwStrMan_BracketName("tblTabs") + " SET " +
                            TwStrMan_BracketName("tSubFormName") + "=" + TwStrMan_BracketName("tTabName") +
                            " WHERE " + TwStrMan_BracketName("tSubFormName") + " IS NULL  OR " +
                            TwStrMan_BracketName("tSubFormName") + "=''";
    store->GetConnection(1)->Execute(sql, nullptr, ado::adCmdText);
  } catch (...) {
    ReportCaught(".UpdateTblTabs");
  }
}

bool UpdateImpRuleIDs(const DataStorePtr& store, DbTableTool& tool) {
  try {
    if (!store) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No store given");
    // 1
    if (!tool.TableExists(store->GetConnection(1), "tblImport_ImpRule")) return true;
    // 2. Every run starts again from the LUM tables: a working table left by an earlier run is dropped
    // and made afresh (kept, it would hold what LUM held then, and its copy would fail on every run).
    const ado::ConnectionPtr connection = store->GetConnection(1);
    for (const char* table : kImpRuleTables) {
      const std::string working = std::string(table) + std::string(kLumCopySuffix);
      if (!tool.TableExists(connection, table)) continue;
      if (tool.TableExists(connection, working) && !tool.DropTable(connection, working, true)) {
        Raise(errnum::DbGeneric, "basLUMToKelvra", "The working table " + working + " could not be dropped");
      }
      CopyTableSameDB(table, working, store, "");
    }
    // 3. A table LUM lacks has no working table to shift.
    const auto shift = [&](const std::string& table, const std::string& column, int above) {
      if (!tool.TableExists(connection, table + std::string(kLumCopySuffix))) return;
      const std::string name = TwStrMan_BracketName(table + std::string(kLumCopySuffix));
      const std::string col = TwStrMan_BracketName(column);
      connection->Execute("UPDATE " + name + " SET " + col + "=" + col + "+10000 WHERE " + col +
                                           " < 10000 AND " + col + " >" + std::to_string(above),
                                       nullptr, ado::adCmdText);
    };
    shift("tblImport_ImpRule", "nID", 0);
    shift("tblImport_ImpRule", "nAuthID", 1);
    shift("tblAuthentication", "nID", 1);
    for (const char* table : {"tblFieldMap_ImpRule", "tblDefaultValue_ImpRule", "tblLDAP", "tblNTDomain", "tblImportDB"}) {
      shift(table, "nID", 0);
    }
    return true;
  } catch (...) {
    ReportCaught(".UpdateImpRuleIDs");
    return false;
  }
}

}  // namespace tw::basLUMToKelvra
