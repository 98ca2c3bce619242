#include "migration/definition_recovery.h"

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/helpers/error_reporter.h"
#include "components/helpers/file_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "core/error.h"
#include "core/text.h"
#include "data/table_export.h"
#include "import/template_paths.h"
#include "migration/global_styles.h"
#include "migration/migration_steps.h"
#include "migration/project_data_migration.h"
#include "migration/shared_tables.h"
#include "migration/statements.h"
#include "migration/tables_fields_import.h"
#include "support/run_report.h"
#include "support/string_manipulation.h"

namespace tw::basLUMToKelvra {

namespace {

constexpr const char* kOriginals = "Originals";
constexpr const char* kBackupFor = "Backup_for_LUMMigration";
constexpr const char* kBackupFrom = "Backup_from_LUMMigration";

// The import-rule tables whose working copies are exported under the tables' own names.
constexpr const char* kImpRuleTables[] = {
    "tblImport_ImpRule", "tblAuthentication", "tblFieldMap_ImpRule", "tblDefaultValue_ImpRule",
    "tblLDAP",           "tblNTDomain",       "tblImportDB"};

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
std::string FreeBackupSuffix(const FileTools& files, const std::string& templateFolder,
                             const std::string& stamp) {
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

// The prefix of the folder a turn exports into, beside the template's "Originals": the import reads
// from it, and it becomes the turn's "Backup_from" folder when the turn ends. A folder of this prefix
// that a killed run left is removed by the next run of the template.
constexpr const char* kExportPrefix = ".LUMMigration-export-";

// A path under the template folder that must be a real folder, or nothing yet: a symbolic link there
// would lead what is written (passwords included) elsewhere.
void RequireNoLink(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::path(FileTools::ToNativePath(path)), ec)) {
    Raise(errnum::PermissionDenied, "basLUMToKelvra",
          "'" + path +
              "' is a symbolic link: it is not followed, and the definitions of the project are not "
              "migrated");
  }
}

// What a run of an older release left in the template folder: the template's own files set aside as
// "Backup_for_LUMMigration<stamp>" and no "Originals". They go back before anything else, so that the
// template's files are never taken for an export (or lost). Only when there is exactly one such folder:
// with several, which one holds the template's files is the administrator's to say.
void PutBackWhatAnEarlierRunSetAside(const FileTools& files, const std::string& templateFolder) {
  const std::string originals = files.BuildPath(templateFolder, kOriginals);
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(FileTools::ToNativePath(originals), ec)))
    return;
  std::vector<std::string> setAside;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(FileTools::ToNativePath(templateFolder)), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kBackupFor, 0) == 0 && entry.is_directory() && !entry.is_symlink())
      setAside.push_back(name);
  }
  if (setAside.size() != 1) {
    if (!setAside.empty()) {
      run::Current().Note("The template folder " + templateFolder + " has no Originals but several " +
                          kBackupFor +
                          " folders: one of them holds the template's own files; move it back to Originals");
    }
    return;
  }
  const std::string from = files.BuildPath(templateFolder, setAside.front());
  if (!files.MoveFolder(from, originals, true)) {
    FileTools::RaiseLastFailure("basLUMToKelvra",
                                "The folder " + from + " could not be moved back to " + originals);
  }
  ReportInfo("The template's own files, which an earlier run left in " + from + ", are back in " + originals,
             1);
}

// Folders of the export prefix an interrupted run left: partial exports, never the template's files.
void RemoveLeftExports(const FileTools& files, const std::string& templateFolder) {
  std::error_code ec;
  std::vector<std::filesystem::path> left;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(FileTools::ToNativePath(templateFolder)), ec)) {
    if (entry.path().filename().string().rfind(kExportPrefix, 0) == 0) left.push_back(entry.path());
  }
  for (const auto& path : left) {
    // A symbolic link goes alone, never what it points to.
    std::error_code status;
    const bool folder = std::filesystem::is_directory(std::filesystem::symlink_status(path, status));
    if (!(folder ? files.DeleteFolder(path.string(), true) : files.DeleteFile(path.string(), true))) {
      FileTools::RaiseLastFailure(
          "basLUMToKelvra",
          "The folder " + path.string() + ", which an interrupted run left, could not be removed");
    }
  }
}

// The files of a folder tree the turn wrote (the export, the project's rewritten copy) readable and
// writable by their owner only, as their folders are; links are left alone, never followed. A file
// that keeps wider rights is a failure: the files hold passwords.
void OwnerOnlyFiles(const FileTools& files, const std::string& folder) {
  std::error_code ec;
  const std::filesystem::path root(FileTools::ToNativePath(folder));
  if (std::filesystem::is_symlink(root, ec) || !std::filesystem::is_directory(root, ec)) return;
  std::string kept;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    if (!files.MakeFilePrivate(it->path().string()) && kept.empty()) {
      kept = it->path().string() + ": " + FileTools::LastFailure().description;
    }
  }
  if (!kept.empty()) {
    Raise(errnum::PermissionDenied, "basLUMToKelvra",
          "The files of " + folder + " could not all be made their owner's only (" + kept + ")");
  }
}

// OwnerOnlyFiles reported, not raised: for the steps after which the turn goes on. True when every
// file is its owner's only.
bool ReportOwnerOnlyFiles(const FileTools& files, const std::string& folder) {
  try {
    OwnerOnlyFiles(files, folder);
    return true;
  } catch (...) {
    ReportCaught(".RecoverDefTables_LUM");
    return false;
  }
}

// Folders of the export prefix, given their "Backup_from" names.
void KeepLeftExportsAsBackups(const FileTools& files, const std::string& templateFolder) {
  std::error_code ec;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(FileTools::ToNativePath(templateFolder)), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kExportPrefix, 0) == 0 && entry.is_directory() && !entry.is_symlink())
      left.push_back(name);
  }
  for (const std::string& name : left) {
    const std::string from = files.BuildPath(templateFolder, name);
    const std::string to =
        files.BuildPath(templateFolder, kBackupFrom + name.substr(std::string(kExportPrefix).size()));
    // The run that made it may have been killed before its files were made their owner's only.
    ReportOwnerOnlyFiles(files, from);
    if (files.FolderExists(to, false) || !files.MoveFolder(from, to, true)) {
      ReportInfo("The export " + from + " of an earlier run is left where it is", 1);
    }
  }
}

// A folder only its owner can enter: the exported definitions hold passwords (authentications, LDAP
// and mail logons, import databases).
void MakePrivateFolder(const FileTools& files, const std::string& folder) {
  if (!files.CreatePrivateFolder(folder)) {
    FileTools::RaiseLastFailure("basLUMToKelvra", "The folder " + folder + " could not be made");
  }
}

}  // namespace

bool RecoverDefTables_LUM(const std::string& strServerPath, const ServerProjectPtr& project,
                          const DataStorePtr& lumDefs, const DataStorePtr& kelvraDefs, DbTableTool& tool,
                          frmStatus& status, const LumCounterparts* counterparts) {
  ado::ConnectionPtr kelvra;
  std::string exportFolder;
  std::string backupFrom;
  try {
    if (!project || !lumDefs)
      Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No project or LUM definitions store given");
    const FileTools& files = FileTools::Instance();
    const DataStorePtr defs = kelvraDefs ? kelvraDefs : project->DataStores().Item(kStoreProjectDefinitions);
    kelvra = defs->GetConnection(1);
    const std::string folder =
        files.BuildPath(strServerPath, "Import\\#Template#" + std::to_string(project->TemplateID()));
    if (StepDone(kelvra, kStepDefinitions)) {
      // A run killed after its import was kept leaves its export under the export prefix: it is that
      // import's backup.
      KeepLeftExportsAsBackups(files, folder);
      ReportInfo("The definitions of " + project->Name() +
                     " were migrated by an earlier run; they are not exported or imported again",
                 1);
      return true;
    }

    // 1. The definitions exporter.
    auto exporter = std::make_unique<CTwOstDBExp>();
    // 2. Said before the project's definitions.
    status.SetStatusMsg("Migrating Project Definitions... (" + project->Name() + ")");
    // 3. The template folder: a real folder, with the template's own files in "Originals" (put back
    // first when an earlier run left them aside), and no partial export of an interrupted run.
    RequireNoLink(folder);
    if (!files.FolderExists(folder, false) && !files.CreateFolder(folder, true)) {
      FileTools::RaiseLastFailure("basLUMToKelvra", "The template folder " + folder + " could not be made");
    }
    PutBackWhatAnEarlierRunSetAside(files, folder);
    RemoveLeftExports(files, folder);
    // 4. The definition tables to export, their conditions and names.
    Variant tables;
    Variant where;
    Variant names;
    if (!GetDefTablesToImport(tables, where, names)) return false;
    // 5, 6. The template's "Originals" stays where it is: the turn exports into a folder of its own,
    // which the import reads and which becomes the turn's "Backup_from" folder at its end.
    const std::string suffix = FreeBackupSuffix(files, folder, RunStamp());
    exportFolder = files.BuildPath(folder, kExportPrefix + suffix);
    backupFrom = files.BuildPath(folder, kBackupFrom + suffix);
    MakePrivateFolder(files, exportFolder);
    // 7, 8. The LUM tables the export takes changed are copied into the migration's working database
    // and changed there: the LUM database is only read. From here on a failure reported by any step
    // (the working tables, the export, the import) keeps the definitions from being recorded as
    // migrated: imported from half-made working tables, they would stay wrong for good.
    const Long failuresBefore = ErrorReporter::Instance().FailureCount();
    const DataStorePtr work = OpenWorkStore(defs);
    if (tool.TableExists(lumDefs->GetConnection(1), "tblTabs") &&
        CopyTableInto("tblTabs", lumDefs, "tblTabs", work)) {
      UpdateTblTabs(work);
    }
    UpdateImpRuleIDs(lumDefs, tool, work);
    // 9. Each table from where it is: the tabs and the import-rule working tables from the working
    // database, the others from LUM.
    Variant lumTables = tables;
    Variant workTables = tables;
    for (std::size_t i = 0; i < tables.AsList().size(); ++i) {
      const std::string table = tables.AsList()[i].ToStr();
      const bool fromWork =
          EqualsNoCase(table, "tblTabs") ||
          (table.size() > kLumCopySuffix.size() &&
           EqualsNoCase(table.substr(table.size() - kLumCopySuffix.size()), kLumCopySuffix));
      (fromWork ? lumTables : workTables).AsList()[i] = Variant(std::string());
    }
    bool exported = exporter->ExportAll(lumDefs, exportFolder, lumTables, where, tool, names);
    exported = exporter->ExportAll(work, exportFolder, workTables, where, tool, names) && exported;
    // The exported files hold passwords: their owner's only before anything copies them.
    const bool exportPrivate = ReportOwnerOnlyFiles(files, exportFolder);
    // 10, 11. The import and the choice lists in one transaction: kept whole, with the record that the
    // definitions are migrated, or not at all.
    kelvra->BeginTrans();
    if (exported) {
      ImportTablesAndFieldsFromXML(project, project->DataStores().Item(kStoreProjectDefinitions),
                                   project->DataStores().Item(kStoreProjectData), 0, tool, strServerPath,
                                   counterparts, exportFolder);
    }
    // 11. The choice lists LUM's users could edit.
    CopyCustomChoiceLists(lumDefs, defs, tool);
    // The project's copy too, before the definitions are recorded as migrated (a run killed after the
    // record would leave it as it is).
    if (const std::optional<std::string> copy =
            templatepaths::ProjectFolder(folder, "Proj_", project->Name())) {
      ReportOwnerOnlyFiles(files, *copy);
    }
    const bool done = exported && ErrorReporter::Instance().FailureCount() == failuresBefore &&
                      !kelvra->Backend().TransactionAborted();
    if (done) {
      MarkStepDone(kelvra, kStepDefinitions);
      kelvra->CommitTrans();
    } else {
      kelvra->RollbackTrans();
      const std::string text = "The definitions of " + project->Name() +
                               " were not migrated: the failures above undid them all; running the migration "
                               "again does them anew";
      ErrorReporter::Instance().ReportError(text, nullptr, kEventWarning, 1);
      run::Current().StepNotDone(text, "the definitions of " + project->Name());
    }
    // 10.2. The export is kept as the turn's backup (also a partial one after a failed export), its files
    // their owner's only (tried again when that failed before).
    if (!exportPrivate) ReportOwnerOnlyFiles(files, exportFolder);
    if (!files.MoveFolder(exportFolder, backupFrom, true)) {
      FileTools::RaiseLastFailure("basLUMToKelvra",
                                  "The folder " + exportFolder + " could not become " + backupFrom);
    }
    exportFolder.clear();
    // 12. The exporter is released.
    exporter.reset();
    return done;
  } catch (...) {
    ReportCaught(".RecoverDefTables_LUM");
    try {
      if (kelvra && kelvra->Backend().InTransaction()) kelvra->RollbackTrans();
    } catch (...) {
      ReportCaught(".RecoverDefTables_LUM");
    }
    // A partial export is kept as the turn's backup too (its owner's only); when even that move fails,
    // the next run removes it.
    if (!exportFolder.empty()) ReportOwnerOnlyFiles(FileTools::Instance(), exportFolder);
    if (!exportFolder.empty() && !FileTools::Instance().MoveFolder(exportFolder, backupFrom, true)) {
      ReportInfo("The partial export " + exportFolder + " is left for the next run to remove", 1);
    }
    return false;
  }
}

bool GetDefTablesToImport(Variant& varTables, Variant& varWhere, Variant& varNames) {
  try {
    static const char* const kTables[] = {
        "tblDtsFields", "tblMail", "tblTabs", "tblSystemCustomQueries", "tblSystemQueries",
        "tblSystemCustomSorts", "tblSystemSorts", "tblSystemCustomLayouts", "tblSystemLayouts",
        "tblSystemCustomReportPages", "tblSystemReportPageSections", "tblSystemReportPageLayouts",
        "tblSystemCustomReports", "tblSystemReportListings", "tblSystemReportSummaries",
        "tblSystemReportTimes", "tblNotification", "tblWho", "tblSystemCustomConditions",
        "tblSystemConditions", "tblMacros", "tblRule", "tblRuleCondition", "tblPossibleValue",
        "tblUIElement_Rule", "tblReport_Security", "tblQuery_Security", "tblSort_Security",
        "tblLayout_Security", "tblDtsFields_Security", "tblMailIntegration", "tblMailIntegrationFieldMapping",
        "tblMailIntegrationRule", "tblMailIntegrationRuleAction", "tblMailIntegrationRuleCondition",
        "tblNewIssue", "tblNewIssueActionDefaultValues", "tblMailIntegrationDefaultValues", "tblSLARule",
        "tblSLARuleAction", "tblSLARuleCondition", "tblSetFieldValue", "tblSLATargetTime",
        "tblSLAServiceLevel", "tblAuthentication_LUMMigration", "tblLDAP_LUMMigration",
        "tblNTDomain_LUMMigration", "tblImportDB_LUMMigration", "tblImport_ImpRule_LUMMigration",
        "tblFieldMap_ImpRule_LUMMigration", "tblDefaultValue_ImpRule_LUMMigration", "tblWorkingHours",
        // Read by the import but not among the 52 of old: without them
        // the data views, system queries, properties, mail macros and
        // user queries of a project never arrive.
        "tblDataView", "tblDataView_Security", "tblQueries_TwSys", "tblProperty", "tblMailContentMacro",
        "tblSysCustUsrQry", "tblSysUsrQry", "tblUsrQry_Sec"};
    constexpr std::size_t kCount = sizeof(kTables) / sizeof(kTables[0]);
    static_assert(kCount == 60);
    List tables(kCount);
    List wheres(kCount, Variant(std::string()));
    List names(kCount, Variant(std::string()));
    for (std::size_t i = 0; i < kCount; ++i) tables[i] = Variant(std::string(kTables[i]));
    // The fields of data views 2 and 3 and the tabs of data sources 2 and 3 stay out; those without a
    // data view or data source (Null, which "<>" never admits) go with the others.
    wheres[0] = Variant(std::string(statements::kExportedFields));
    wheres[1] = Variant(std::string(statements::kExportedMail));
    wheres[2] = Variant(std::string(statements::kExportedTabs));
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
    store->GetConnection(1)->Execute(statements::kTabsTakeTheirNamesAsSubForms, nullptr, ado::adCmdText);
  } catch (...) {
    ReportCaught(".UpdateTblTabs");
  }
}

bool UpdateImpRuleIDs(const DataStorePtr& store, DbTableTool& tool) {
  return UpdateImpRuleIDs(store, tool, store);
}

bool UpdateImpRuleIDs(const DataStorePtr& store, DbTableTool& tool, const DataStorePtr& work) {
  try {
    if (!store || !work) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No store given");
    // 1. Without import rules there is nothing to do.
    if (!tool.TableExists(store->GetConnection(1), "tblImport_ImpRule")) return true;
    // 2. Every run starts again from the LUM tables: a working table left by an earlier run is dropped
    // and made afresh (kept, it would hold what LUM held then, and its copy would fail on every run).
    const ado::ConnectionPtr source = store->GetConnection(1);
    const ado::ConnectionPtr connection = work->GetConnection(1);
    const bool sameDatabase = store == work;
    for (const char* table : kImpRuleTables) {
      const std::string working = std::string(table) + std::string(kLumCopySuffix);
      if (!tool.TableExists(source, table)) {
        if (tool.TableExists(connection, working)) tool.DropTable(connection, working, true);
        continue;
      }
      if (sameDatabase) {
        if (tool.TableExists(connection, working) && !tool.DropTable(connection, working, true)) {
          Raise(errnum::DbGeneric, "basLUMToKelvra",
                "The working table " + working + " could not be dropped");
        }
        CopyTableSameDB(table, working, store, "");
      } else {
        CopyTableInto(table, store, working, work);
      }
    }
    // 3. A table LUM lacks has no working table to shift.
    const auto shift = [&](const std::string& table, const std::string& column, int above) {
      if (!tool.TableExists(connection, table + std::string(kLumCopySuffix))) return;
      // A column an older LUM lacks has nothing to shift.
      bool present = false;
      for (const TableColumn& c : tool.Columns(connection, table + std::string(kLumCopySuffix))) {
        present = present || EqualsNoCase(c.name, column);
      }
      if (!present) return;
      connection->Execute(statements::RaiseWorkingIds(table + std::string(kLumCopySuffix), column, above),
                          nullptr, ado::adCmdText);
    };
    shift("tblImport_ImpRule", "nID", 0);
    shift("tblImport_ImpRule", "nAuthID", 1);
    // A rule's import database and LDAP server take the numbers their rows take below.
    shift("tblImport_ImpRule", "nImportDBID", 0);
    shift("tblImport_ImpRule", "nLDAPID", 0);
    shift("tblAuthentication", "nID", 1);
    for (const char* table :
         {"tblFieldMap_ImpRule", "tblDefaultValue_ImpRule", "tblLDAP", "tblNTDomain", "tblImportDB"}) {
      shift(table, "nID", 0);
    }
    return true;
  } catch (...) {
    ReportCaught(".UpdateImpRuleIDs");
    return false;
  }
}

}  // namespace tw::basLUMToKelvra
