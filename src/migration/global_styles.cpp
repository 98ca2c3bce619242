#include "migration/global_styles.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "components/helpers/error_reporter.h"
#include "components/helpers/file_tools.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "import/object_import_mgr.h"
#include "import/template_paths.h"
#include "migration/shared_tables.h"
#include "platform/adodb/recordset.h"
#include "support/run_report.h"
#include "support/string_manipulation.h"

namespace tw::basLUMToKelvra {

namespace {

using basCTwStringManipulation::TwStrMan_BracketName;
using basCTwStringManipulation::TwStrMan_EscapeQuotes;

bool IsOpen(const ado::RecordsetPtr& rs) {
  return rs && rs->State() == ado::adStateOpen;
}

void RequireRealFolderOrNothing(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::path(FileTools::ToNativePath(path)), ec)) {
    Raise(errnum::PermissionDenied, "basLUMToKelvra",
          "'" + path +
              "' is a symbolic link: it is not followed, and the objects of the project are not imported");
  }
}

// The project's copy of the exported definitions holds passwords: only its owner enters it, or the
// objects are not imported.
void OwnerOnly(const std::string& folder) {
  if (!FileTools::Instance().MakeFolderPrivate(folder)) {
    FileTools::RaiseLastFailure("basLUMToKelvra",
                                "The folder " + folder + " could not be made its owner's only");
  }
}

// Copies the LUM list's table over the Kelvra table of its name. A Kelvra table of that name is set
// aside first (unless the set-aside name is taken: a run made before set it aside already); when the
// copy fails, the table set aside takes its name back, so that the Kelvra list keeps its values.
void ReplaceListTable(const std::string& name, const DataStorePtr& lumDefs, const DataStorePtr& kelvraDefs,
                      DbTableTool& tool, Long mode) {
  const ado::ConnectionPtr kelvra = kelvraDefs->GetConnection(1);
  const std::string orig = name + std::string(kKelvraOrigSuffix);
  const bool setAside = tool.TableExists(kelvra, name) && !tool.TableExists(kelvra, orig);
  RenameTable(kelvra, tool, name, orig);
  try {
    if (!tool.CopyTable(name, lumDefs->GetConnection(1), name, kelvraDefs, mode)) {
      Raise(errnum::DbGeneric, "basLUMToKelvra", "The table " + name + " could not be copied");
    }
  } catch (...) {
    if (setAside && !tool.TableExists(kelvra, name)) RenameTable(kelvra, tool, orig, name);
    throw;
  }
}

}  // namespace

bool ImportProjGlobalStyles(const DataStorePtr& kelvraDefs, const ServerProjectPtr& project, Long lngFlag,
                            const std::string& strServerPath,
                            const CTwObjectImportMgr::PairsObserver& pairsObserver,
                            const std::string& sourceFolder) {
  int line = 0;
  CTwObjectImportMgrPtr manager;
  try {
    // 1. The object import manager.
    line = 10;
    manager = std::make_shared<CTwObjectImportMgr>();
    if (pairsObserver) manager->SetPairsObserver(pairsObserver);
    if (!project) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No project given");
    // 2. The project's template folder.
    line = 30;
    const FileTools& files = FileTools::Instance();
    const std::string templateFolder = files.BuildPath(files.BuildPath(strServerPath, "Import"),
                                                       "#Template#" + std::to_string(project->TemplateID()));
    // 3. The project's name becomes one folder name inside the template folder and nothing else.
    line = 110;
    const std::string originals =
        sourceFolder.empty() ? files.BuildPath(templateFolder, "Originals") : sourceFolder;
    line = 130;
    const std::optional<std::string> folder =
        templatepaths::ProjectFolder(templateFolder, "Proj_", project->Name());
    if (!folder) {
      Raise(errnum::PathNotFound, "basLUMToKelvra",
            "The project name \"" + project->Name() + "\" cannot name a folder inside " + templateFolder +
                "; its objects are not imported");
    }
    // 4. A folder left by an earlier run is made afresh, so that the import starts from the files as
    // exported. A symbolic link in its place is refused: the files hold passwords and are rewritten.
    line = 150;
    RequireRealFolderOrNothing(*folder);
    if (files.FolderExists(*folder, true)) {
      line = 170;
      if (files.CanDeleteFolder(*folder, templateFolder)) {
        line = 190;
        if (!files.DeleteFolder(*folder, true)) {
          ReportInfo("ImportProjGlobalStyles: the folder " + *folder +
                         " could not be removed; the files of Originals are copied over it",
                     1);
        }
      }
    }
    // 5. The template's original files copied into the folder.
    line = 210;
    if (!files.CopyFolder(originals, *folder, true, false)) {
      FileTools::RaiseLastFailure("basLUMToKelvra",
                                  "The folder " + originals + " could not be copied to " + *folder);
    }
    OwnerOnly(*folder);
    // 6. The definitions imported from the folder.
    line = 230;
    const bool result = manager->Import(kelvraDefs, *folder, strServerPath, project, lngFlag != 0);
    // 7. The manager is released.
    line = 250;
    manager.reset();
    return result;
  } catch (...) {
    ReportCaught(fmt::format(".ImportProjGlobalStyles, @ Line #{}", line));
    return false;
  }
}

bool CopyCustomChoiceLists(const DataStorePtr& lumDefs, const DataStorePtr& kelvraDefs, DbTableTool& tool) {
  ado::RecordsetPtr lumLists;
  ado::RecordsetPtr kelvraLists;
  std::string name;
  Long added = 0;
  Long replaced = 0;
  try {
    if (!lumDefs || !kelvraDefs) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No definitions store given");
    const StringTools& strings = StringTools::Instance();
    const NumberTools& numbers = NumberTools::Instance();
    const std::string table = TwStrMan_BracketName("tblDtsFieldValueTables");

    // 1. The editable LUM lists.
    lumLists = lumDefs->GetConnection(1)->Execute(
        "SELECT * FROM " + table + " WHERE " + TwStrMan_BracketName("fEditable") + "<>0", nullptr,
        ado::adCmdText);
    // 2. Every Kelvra list, editable or not: a list is matched by its name whatever its flag.
    kelvraLists = ado::Recordset::Create();
    kelvraLists->Open("SELECT * FROM " + table, kelvraDefs->GetConnection(1), ado::adOpenStatic,
                      ado::adLockOptimistic);

    // 3. Each LUM list added to Kelvra, or in place of Kelvra's list of its name.
    for (; IsOpen(lumLists) && !lumLists->Eof(); lumLists->MoveNext()) {
      ado::Fields& lum = lumLists->GetFields();
      name = strings.ToString(lum.Item("tName").Value());
      if (name.empty()) {
        ReportInfo("CopyCustomChoiceLists: a LUM choice list without a table name (nID " +
                       strings.ToString(lum.Item("nID").Value()) + ") is left out",
                   1);
        continue;
      }
      kelvraLists->SetFilter(
          Variant(TwStrMan_BracketName("tName") + "='" + TwStrMan_EscapeQuotes(Variant(name)) + "'"));

      if (kelvraLists->Eof()) {
        // 3.3. The table first, then its registration row: a list is never registered without its table.
        ReplaceListTable(name, lumDefs, kelvraDefs, tool, 4);
        kelvraLists->SetFilter(Variant());
        const Long id = numbers.ToLong(RecordsetTools::Instance().GetMaxValue(
                            kelvraDefs->GetConnection(1), "tblDtsFieldValueTables", "nID", "")) +
                        1;
        kelvraLists->AddNew();
        ado::Fields& row = kelvraLists->GetFields();
        row.Item("nID").SetValue(Variant(id));
        for (const char* text : {"tName", "tSourceTableName", "tCaption"}) {
          row.Item(text).SetValue(Variant(strings.ToString(lum.Item(text).Value())));
        }
        for (const char* flag : {"fDelete", "fChoiceOrder", "nDSType", "fEditable"}) {
          row.Item(flag).SetValue(Variant(numbers.ToLong(lum.Item(flag).Value())));
        }
        kelvraLists->Update();
        ++added;
      } else {
        // 3.4. The Kelvra list keeps its registration row.
        const Long kelvraOrder = numbers.ToLong(kelvraLists->GetFields().Item("fChoiceOrder").Value());
        const Long lumOrder = numbers.ToLong(lum.Item("fChoiceOrder").Value());
        ReplaceListTable(name, lumDefs, kelvraDefs, tool, 0);
        ++replaced;
        if (kelvraOrder != lumOrder && kelvraOrder != 0) {
          if (!tool.FieldExists(kelvraDefs->GetConnection(1), name, "nChoiceID")) {
            tool.AddField(kelvraDefs, name, "nChoiceID", 4, 0, true, true);
          }
          const std::string message = "The table " + name + " in " + kelvraDefs->DatabaseName() +
                                      " is now Choice Order. Please set the nChoiceID values accordingly";
          ReportInfo(message, 1);
          run::Current().Note(message);
        }
      }
    }

    // 4. Both closed and the counts said.
    RecordsetTools::Instance().CloseRecordset(lumLists);
    RecordsetTools::Instance().CloseRecordset(kelvraLists);
    ReportInfo(
        fmt::format("Choice lists of {}: {} added, {} replaced (the Kelvra tables set aside as <name>{})",
                    kelvraDefs->DatabaseName(), added, replaced, kKelvraOrigSuffix),
        1);
    return true;
  } catch (...) {
    ReportCaught(name.empty() ? std::string(".CopyCustomChoiceLists")
                              : ".CopyCustomChoiceLists (" + name + ")");
    RecordsetTools::Instance().CloseRecordsetQuietly(lumLists);
    RecordsetTools::Instance().CloseRecordsetQuietly(kelvraLists);
    return false;
  }
}

}  // namespace tw::basLUMToKelvra
