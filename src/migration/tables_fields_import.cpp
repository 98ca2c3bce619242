/*
 * Brings a project's exported definition tables from XML files into the Kelvra definitions store,
 * driven by constant lists that describe one import call per table. The lists run in a fixed
 * order, with steps in between that keep references right: mail templates are re-pointed, workflow
 * rules get IDs from counters, and user IDs are shifted. TablesImport carries what the calls
 * share, namely the folders, the current step number and the tally; its folders must be set before
 * the first import. A table whose import answers false is noted and the run goes on, while an
 * exception ends the run and is reported with the step reached.
 */
#include "migration/tables_fields_import.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "components/helpers/error_reporter.h"
#include "components/helpers/file_tools.h"
#include "components/helpers/number_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "data/xml_manip.h"
#include "import/bas_import_mgr.h"
#include "import/id_generator.h"
#include "import/records/db_field_info.h"
#include "import/template_paths.h"
#include "migration/global_styles.h"
#include "migration/shared_tables.h"
#include "migration/statement_group.h"
#include "migration/workflow_templates.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"
#include "support/run_report.h"
#include "support/string_manipulation.h"

namespace tw::basLUMToKelvra {

namespace {

using basCTwStringManipulation::TwStrMan_BracketName;
using basCTwStringManipulation::TwStrMan_EscapeQuotes;

// For statements without a result: the text is run as SQL and no recordset is built for it.
constexpr Long kExecNoRows = ado::adCmdText | ado::adExecuteNoRecords;

// Originals depends on the template ID alone, so projects of one template read the same files
// there; Project is the folder named after the project itself.
enum class Folder { Project, Originals };

// One call of the table import: the table, the folder its file is read from, its unique fields, its
// ID field and mechanism, and the files (with the field in each) whose references to it are rewritten.
struct TableCall {
  // Only used to tell where a failure happened. The order of the calls is that of the lists, and
  // numbers repeat: 110 stands for both tblMail and tblRule, 870 for several tables.
  int step;
  const char* table;
  Folder folder;
  std::vector<const char*> unique;
  // Empty for the two rule mapping tables, which are matched by their unique fields alone.
  const char* idField;
  // Handed on unchanged. The calls with 4 are the ones that are given an ID generator.
  Long mechanism;
  // Read in step with the fields below: entry i of one belongs to entry i of the other, so both
  // lists need the same length. For tblMacros, nMacroID is rewritten in tblMailContentMacro.xml.
  std::vector<const char*> files = {};
  std::vector<const char*> fields = {};
};

// Has to stand above the call lists that copy it, because objects at namespace scope in one source
// file are initialized in the order of their definitions; further down, the lists would copy a
// vector not yet built.
const std::vector<const char*> kSecurityUnique{"nObjID", "tGroup", "nFeatureID"};
const std::vector<const char*> kImpRuleMapUnique{"nID", "tInternalFieldName", "tInternalTableName", "nInternalDSID"};

// Calls 1 to 5.
const std::vector<TableCall> kFirstCalls{
    {30, "tblMacros", Folder::Project, {"tName"}, "ID", 1, {"tblMailContentMacro.xml"}, {"nMacroID"}},
    {50, "tblSysCustUsrQry", Folder::Originals, {"nID"}, "nID", 1},
    {70, "tblSysUsrQry", Folder::Originals, {"nID", "nRow"}, "nID", 1},
    {90, "tblUsrQry_Sec", Folder::Originals, {"nObjID", "nUserID", "nFeatureID"}, "nObjID", 1},
};
// Kept out of the list above because its old and new IDs are collected for the re-pointing of the
// notifications.
const TableCall kMailCall{110, "tblMail", Folder::Project, {"tFrom"}, "nID", 1};
// Call 6 and calls 7 to 9, made only when workflow templates are imported.
const TableCall kRuleCall{110,
                          "tblRule",
                          Folder::Project,
                          {"tCaption", "tTableName", "nParentID"},
                          "nID",
                          4,
                          {"tblRuleCondition.xml", "tblPossibleValue.xml", "tblUIElement_Rule.xml"},
                          {"nRuleID", "nRuleID", "nRuleID"}};
// To be imported after tblRule, whose import rewrites nRuleID in these three files; read earlier,
// they would still carry the old rule IDs.
const std::vector<TableCall> kRuleChildCalls{
    {830, "tblRuleCondition", Folder::Project, {"nRuleID", "nRow"}, "nID", 4},
    {850, "tblPossibleValue", Folder::Project, {"nRuleID", "nRowID"}, "nID", 4},
    {870, "tblUIElement_Rule", Folder::Project, {"nRuleID", "nElementID"}, "nID", 4},
};
// Calls 10 to 15.
const std::vector<TableCall> kSecurityCalls{
    {870, "tblDtsFields_Security", Folder::Project, kSecurityUnique, "nObjID", 3},
    {870, "tblLayout_Security", Folder::Project, kSecurityUnique, "nObjID", 3},
    {870, "tblSort_Security", Folder::Project, kSecurityUnique, "nObjID", 3},
    {870, "tblQuery_Security", Folder::Project, kSecurityUnique, "nObjID", 3},
    {870, "tblReport_Security", Folder::Project, kSecurityUnique, "nObjID", 3},
    {870, "tblWho", Folder::Project, {"nID", "nSelectedID"}, "nID", 3},
};
// Calls 16 to 30.
const std::vector<TableCall> kServiceCalls{
    {1050, "tblSystemConditions", Folder::Project, {"nID", "nRow"}, "nID", 3},
    {1060, "tblMailIntegration", Folder::Project, {"nID"}, "nID", 3},
    {1070, "tblMailIntegrationFieldMapping", Folder::Project, {"nID", "nIntegrationID", "nFieldID"}, "nID", 3},
    {1090, "tblMailIntegrationRule", Folder::Project, {"nID"}, "nID", 3},
    {1110, "tblMailIntegrationRuleAction", Folder::Project, {"nID", "nRuleID", "nRow"}, "nID", 3},
    {1130, "tblMailIntegrationRuleCondition", Folder::Project, {"nID", "nRuleID"}, "nID", 3},
    {1170, "tblNewIssue", Folder::Project, {"nID", "nIntegrationID"}, "nID", 3},
    {1190, "tblNewIssueActionDefaultValues", Folder::Project, {"nID", "nActionID", "nFieldID"}, "nID", 3},
    {1210, "tblMailIntegrationDefaultValues", Folder::Project, {"nID", "nIntegrationID", "nFieldID"}, "nID", 3},
    {1400, "tblSLARule", Folder::Project, {"nID", "nParentID"}, "nID", 3},
    {1450, "tblSLARuleAction", Folder::Project, {"nID", "nRuleID", "nRow"}, "nID", 3},
    {1470, "tblSLARuleCondition", Folder::Project, {"nID", "nRuleID", "nRow"}, "nID", 3},
    {1490, "tblSetFieldValue", Folder::Project, {"nID", "nFieldID"}, "nID", 3},
    {1510, "tblSLATargetTime", Folder::Originals, {"nID", "nSLALevelID"}, "nID", 3},
    {1530, "tblSLAServiceLevel", Folder::Project, {"nID", "tName"}, "nID", 3},
};
// Call 31.
const TableCall kWorkingHoursCall{1550, "tblWorkingHours", Folder::Originals, {"nID"}, "nID", 3};
// Calls 32 to 38.
const std::vector<TableCall> kAuthenticationCalls{
    {2100, "tblAuthentication", Folder::Project, {"tName"}, "nID", 3},
    {2110, "tblLDAP", Folder::Project, {"nID"}, "nID", 3},
    {2210, "tblNTDomain", Folder::Originals, {"nID"}, "nID", 3},
    {2220, "tblImportDB", Folder::Originals, {"nID"}, "nID", 3},
    {2230, "tblImport_ImpRule", Folder::Originals, {"nID"}, "nID", 3},
    {2250, "tblFieldMap_ImpRule", Folder::Originals, kImpRuleMapUnique, "", 3},
    {2270, "tblDefaultValue_ImpRule", Folder::Originals, kImpRuleMapUnique, "", 3},
};

// Without names the result is an empty Variant, not a list of length zero; that is what a call
// without referring files passes on.
Variant ToList(const std::vector<const char*>& names) {
  if (names.empty()) return Variant();
  List list;
  for (const char* name : names) list.emplace_back(std::string(name));
  return Variant(std::move(list));
}

// The state of one run of the procedure.
class TablesImport {
 public:
  // The stores are shared, but the table tool is held by reference and has to outlive this object.
  TablesImport(const ServerProjectPtr& project, const DataStorePtr& defs, DbTableTool& tool)
      : project_(project), defs_(defs), tool_(tool) {}

  // The step being worked on, read by the handler of the procedure. Import sets it from the call;
  // steps between the imports set it themselves.
  int line = 0;

  // To be called before Import and ShiftWhoInFile, which build their paths from these folders;
  // until then both are empty.
  void SetFolders(std::string originals, std::string projectFolder) {
    originals_ = std::move(originals);
    project_folder_ = std::move(projectFolder);
  }
  const std::string& ProjectFolder() const { return project_folder_; }

  // One call of ImpMgr_ImportTableFromXML (which reports its own failures); the table is counted as
  // failed when it answers False.
  bool Import(const TableCall& call, const std::string& filter = {}, const ITwIDGeneratorPtr& generator = nullptr,
              Variant* oldIds = nullptr, Variant* newIds = nullptr) {
    // Set before the import starts, so that an exception out of it is reported with this step.
    line = call.step;
    bool importData = true;
    const bool done = basImportMgr::ImpMgr_ImportTableFromXML(
        call.folder == Folder::Originals ? originals_ : project_folder_, defs_, call.table, ToList(call.unique),
        call.idField, call.mechanism, ToList(call.files), ToList(call.fields), "", "", Variant(), filter, Variant(),
        importData, generator, oldIds, newIds);
    // Failed tables are counted here too: five calls with one failure give five tables and one
    // failed name. A call that throws is counted in neither.
    ++tables_;
    if (!done) failed_.push_back(call.table);
    return done;
  }

  ado::ConnectionPtr Connection() const { return defs_->GetConnection(1); }
  void Execute(const std::string& sql) { Connection()->Execute(sql, nullptr, kExecNoRows); }

  // The nIDs the table holds now.
  std::set<Long> Ids(const std::string& table) {
    // A missing table gives an empty set, so rows that appear later count as new.
    std::set<Long> ids;
    if (!tool_.TableExists(Connection(), table)) return ids;
    ado::RecordsetPtr rs;
    try {
      rs = Connection()->Execute("SELECT " + TwStrMan_BracketName("nID") + " FROM " + TwStrMan_BracketName(table),
                                 nullptr, ado::adCmdText);
      for (; !rs->Eof(); rs->MoveNext()) ids.insert(NumberTools::Instance().ToLong(rs->GetFields().Item(0).Value()));
      RecordsetTools::Instance().CloseRecordset(rs);
    } catch (...) {
      // The recordset is closed here and the failure passed on, so that the procedure reports it
      // with its step number.
      RecordsetTools::Instance().CloseRecordsetQuietly(rs);
      throw;
    }
    return ids;
  }

  // 4.1, 4.2. The notifications this import wrote (those not among notificationsBefore) take the new
  // IDs of their mail templates. The rows to change are chosen by the values read before any change,
  // so a value is replaced once (the pairs 5 -> 7 and 7 -> 9 turn 5 into 7); one statement per new
  // value and group of rows.
  Long RemapMailTemplates(const std::set<Long>& notificationsBefore, const Variant& oldIds, const Variant& newIds) {
    // Anything but two lists means that the mail import handed back no ID pairs, and nothing is
    // re-pointed.
    if (!oldIds.IsList() || !newIds.IsList()) return 0;
    const List& olds = oldIds.AsList();
    const List& news = newIds.AsList();
    const NumberTools& numbers = NumberTools::Instance();
    std::map<Long, Long> pairs;
    // Old and new IDs belong together by position; when one list is longer, its surplus is
    // ignored.
    for (std::size_t i = 0; i < olds.size() && i < news.size(); ++i) {
      const Long oldId = numbers.ToLong(olds[i]);
      const Long newId = numbers.ToLong(news[i]);
      // Unchanged IDs need no update. When an old ID occurs twice, emplace keeps the first pair: 5
      // -> 7 followed by 5 -> 8 leaves 7.
      if (oldId != newId) pairs.emplace(oldId, newId);
    }
    if (pairs.empty() || !tool_.TableExists(Connection(), "tblNotification")) return 0;

    const std::string column = TwStrMan_BracketName("nMailTemplate");
    const std::string id = TwStrMan_BracketName("nID");
    // Keyed by the new value so that rows with different old templates can share a statement: with
    // 5 -> 7 and 6 -> 7, both kinds of rows end up under 7.
    std::map<Long, std::vector<Long>> rowsByNewValue;
    ado::RecordsetPtr rs;
    try {
      rs = Connection()->Execute("SELECT " + id + "," + column + " FROM " + TwStrMan_BracketName("tblNotification"),
                                 nullptr, ado::adCmdText);
      for (; !rs->Eof(); rs->MoveNext()) {
        const Long row = numbers.ToLong(rs->GetFields().Item(0).Value());
        const Variant value = rs->GetFields().Item(1).Value();
        // With notifications 1 and 2 present beforehand and the pair 5 -> 7, an imported
        // notification 3 using template 5 is changed, while notification 2 using template 5 keeps
        // Kelvra's own template.
        if (value.IsNull() || notificationsBefore.count(row) != 0) continue;
        const auto pair = pairs.find(numbers.ToLong(value));
        if (pair != pairs.end()) rowsByNewValue[pair->second].push_back(row);
      }
      RecordsetTools::Instance().CloseRecordset(rs);
    } catch (...) {
      RecordsetTools::Instance().CloseRecordsetQuietly(rs);
      throw;
    }
    Long changed = 0;
    // Opened only after the reading is finished. If an update throws, the group's destructor rolls
    // back the earlier ones, unless the transaction belongs to a caller.
    StatementGroup group(Connection());
    for (const auto& [newValue, rows] : rowsByNewValue) {
      // Lists hold at most 500 IDs: 1200 rows for one new value take three updates, of 500, 500
      // and 200 rows.
      for (const std::string& ids : IdLists(rows)) {
        Execute("UPDATE " + TwStrMan_BracketName("tblNotification") + " SET " + column + "=" +
                std::to_string(newValue) + " WHERE " + id + " IN (" + ids + ")");
      }
      // Counts the rows chosen above, not the number the database reports as changed.
      changed += static_cast<Long>(rows.size());
    }
    group.Commit();
    return changed;
  }

  // 7. The user IDs of the exported tblWho rows (other than 1 to 17) are raised by 10000 in the project
  // folder's file before it is imported, so that only the rows this import writes are shifted (and a
  // second run matches the rows of the first).
  Long ShiftWhoInFile() {
    const std::string path = FileTools::Instance().BuildPath(project_folder_, "tblWho.xml");
    // Without the file there is nothing to shift, which is not treated as a failure.
    if (!FileTools::Instance().FileExists(path)) return 0;
    CTwXMLManip xml;
    ado::RecordsetPtr rs = xml.OpenXMLToRS(path, true, 1);
    if (!rs || rs->State() != ado::adStateOpen) return 0;  // reported by CTwXMLManip; the import says the rest
    Long shifted = 0;
    try {
      for (; !rs->Eof(); rs->MoveNext()) {
        ado::Field& field = rs->GetFields().Item("nSelectedID");
        const Variant value = field.Value();
        // Rows without a user ID stay as they are; converting the missing value could turn it into
        // a number.
        if (value.IsNull() || value.IsEmpty()) continue;
        const Long id = NumberTools::Instance().ToLong(value);
        // Both bounds are exclusive: 17 stays, 18 becomes 10018, 9999 becomes 19999 and 10000
        // stays. The upper bound also keeps a file that was shifted before from being shifted
        // twice, since 10018 is out of range.
        if (id > 17 && id < 10000) {
          field.SetValue(Variant(id + 10000));
          rs->Update();
          ++shifted;
        }
      }
      // The file is rewritten only when a row changed. A failed save has to throw, because the
      // import that follows would otherwise read the unshifted user IDs from the old file.
      if (shifted > 0 && !xml.SaveRSToXML(rs, path, true, true, 1)) {
        Raise(errnum::PathFileAccess, "basLUMToKelvra", "The file " + path + " could not be saved");
      }
      RecordsetTools::Instance().CloseRecordset(rs);
    } catch (...) {
      RecordsetTools::Instance().CloseRecordsetQuietly(rs);
      throw;
    }
    return shifted;
  }

  Long Tables() const { return tables_; }
  const std::vector<std::string>& Failed() const { return failed_; }

 private:
  ServerProjectPtr project_;
  DataStorePtr defs_;
  DbTableTool& tool_;
  std::string originals_;
  std::string project_folder_;
  Long tables_ = 0;
  std::vector<std::string> failed_;
};

// Describes where a table's next ID is kept: the nID of the tblNextID row whose tName is the
// table's name, for tblRule the row with tName='tblRule'. Each call makes a new object, so a
// source handed out earlier is not changed by the next table.
std::shared_ptr<CTwDBFieldInfo> RuleCounter(const DataStorePtr& defs, const std::string& table) {
  auto source = std::make_shared<CTwDBFieldInfo>();
  source->SetTable("tblNextID");
  source->SetField("nID");
  source->SetDS(defs);
  source->SetWhere("tName='" + TwStrMan_EscapeQuotes(Variant(table)) + "'");
  return source;
}

}  // namespace

// Exceptions do not leave this procedure. One that is thrown skips the remaining steps, and what
// the earlier calls wrote is not undone here.
void ImportTablesAndFieldsFromXML(const ServerProjectPtr& project, const DataStorePtr& kelvraDefs,
                                  const DataStorePtr& /*kelvraData*/, Long lngFlag, DbTableTool& tool,
                                  const std::string& strServerPath) {
  // Created outside the try because the handler reads its step number. The constructor only stores
  // its arguments, so a null project or store gets as far as the check below.
  TablesImport run(project, kelvraDefs, tool);
  std::shared_ptr<CTwSysIDGenerator> ruleGenerator;
  std::string name;
  try {
    // 1
    run.line = 3;
    if (!project || !kelvraDefs) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No project or definitions store given");
    name = project->Name();
    // One generator serves tblRule and its child tables; it is pointed at another counter before
    // each of those imports.
    ruleGenerator = std::make_shared<CTwSysIDGenerator>();

    // 2. The project's name becomes one folder name and nothing else.
    run.line = 5;
    const FileTools& files = FileTools::Instance();
    // For template ID 12 this is the folder "#Template#12" below the server's Import folder.
    const std::string templateFolder = files.BuildPath(files.BuildPath(strServerPath, "Import"),
                                                       "#Template#" + std::to_string(project->TemplateID()));
    const std::optional<std::string> projectFolder = templatepaths::ProjectFolder(templateFolder, "Proj_", name);
    // No value means that the name does not give a folder inside the template folder. The run ends
    // here, before this procedure has written anything.
    if (!projectFolder) {
      Raise(errnum::PathNotFound, "basLUMToKelvra",
            "The project name \"" + name + "\" cannot name a folder inside " + templateFolder +
                "; the definitions of the project are not imported");
    }
    run.SetFolders(files.BuildPath(templateFolder, "Originals"), *projectFolder);

    // 3. The notifications Kelvra has before the object import: 4.1 re-points only the others.
    run.line = 10;
    const std::set<Long> notificationsBefore = run.Ids("tblNotification");
    ImportProjGlobalStyles(kelvraDefs, project, lngFlag, strServerPath);

    // 4. Calls 1 to 5.
    for (const TableCall& call : kFirstCalls) run.Import(call);
    // Filled by the tblMail import, with an old ID and its new ID at the same position; the
    // re-pointing cannot be done before that import.
    Variant mailOldIds;
    Variant mailNewIds;
    run.Import(kMailCall, "", nullptr, &mailOldIds, &mailNewIds);
    run.line = kMailCall.step;
    const Long remapped = run.RemapMailTemplates(notificationsBefore, mailOldIds, mailNewIds);
    if (remapped > 0) {
      ReportInfo(fmt::format("tblNotification: {} imported notifications re-pointed to their new mail templates",
                             remapped),
                 32);
    }

    // 5. The workflow templates.
    run.line = 110;
    // Filled in by the check below and passed to the tblRule import alone; the child tables are
    // imported with an empty filter.
    std::string filter;
    if (WorkflowTemplatesShouldBeImported(run.ProjectFolder(), project, filter)) {
      // Taken before tblRule is imported, because UpdateNewWorkflowRules needs the names as they
      // were, together with the IDs the import changed.
      const Variant oldNames = GetWorkflowTemplateNames(kelvraDefs);
      // Works on the project folder's files, so it has to run before the rule import reads them.
      UpdateWorkflowOrderInXMLTemplate(run.ProjectFolder(), kelvraDefs);
      // The generator must be pointed at the counter of the table about to be imported; left on
      // another table's row, it would draw that table's numbers.
      ruleGenerator->SetSourceDBField(RuleCounter(kelvraDefs, kRuleCall.table));
      ruleGenerator->SetTryDefaultFirst(false);
      Variant ruleOldIds;
      Variant ruleNewIds;
      run.Import(kRuleCall, filter, ruleGenerator, &ruleOldIds, &ruleNewIds);
      run.line = 110;
      UpdateNewWorkflowRules(kelvraDefs, oldNames, ruleOldIds, ruleNewIds);
      for (const TableCall& call : kRuleChildCalls) {
        run.line = call.step;
        // The generator still points at the previous table's counter at this point.
        ruleGenerator->SetSourceDBField(RuleCounter(kelvraDefs, call.table));
        ruleGenerator->SetTryDefaultFirst(false);
        run.Import(call, "", ruleGenerator);
      }
    }

    // 6, 7. Calls 10 to 15; the user IDs of tblWho are shifted in its file first.
    for (const TableCall& call : kSecurityCalls) {
      // The name is a const char*; comparing it directly with a literal would compare addresses,
      // not text.
      if (std::string(call.table) == "tblWho") {
        run.line = 870;
        run.ShiftWhoInFile();
      }
      run.Import(call);
    }

    // 8. Calls 16 to 30.
    for (const TableCall& call : kServiceCalls) run.Import(call);

    // 9. Kelvra's working hours give way to LUM's only when LUM's file is there; they are kept as
    // tblWorkingHours_KelvraOrig first (unless a run made before kept them).
    run.line = 1550;
    // Has to be the very file the import below reads, so this path must follow the folder given in
    // kWorkingHoursCall.
    const std::string hoursFile = files.BuildPath(
        files.BuildPath(templateFolder, "Originals"), std::string(kWorkingHoursCall.table) + ".xml");
    if (files.FileExists(hoursFile) && tool.TableExists(run.Connection(), kWorkingHoursCall.table)) {
      const std::string orig = std::string(kWorkingHoursCall.table) + "_KelvraOrig";
      // On a second run the kept copy exists, the copying is skipped, and the copy still holds
      // Kelvra's own hours, not those imported by the first run.
      if (!tool.TableExists(run.Connection(), orig) &&
          !CopyTableSameDB(kWorkingHoursCall.table, orig, kelvraDefs, "")) {
        // Thrown before the delete, so that Kelvra's rows are not removed without a copy. It ends
        // the whole import, including the authentication tables that would follow.
        Raise(errnum::DbGeneric, "basLUMToKelvra",
              "Kelvra's tblWorkingHours could not be kept as " + orig + "; it is not replaced");
      }
      kelvraDefs->DeleteRecords(kWorkingHoursCall.table, "", 0);
    }
    // Called whether or not the file was found, so the table is part of the count in both cases.
    run.Import(kWorkingHoursCall);

    // 10. Calls 32 to 38.
    for (const TableCall& call : kAuthenticationCalls) run.Import(call);

    // 11
    run.line = 2290;
    if (tool.TableExists(run.Connection(), "tblAuthentication") && tool.TableExists(run.Connection(), "tblUser")) {
      const std::string auth = TwStrMan_BracketName("nAuthentication");
      // Gives the users above 10000 authentication IDs in the same raised range: user 10018 with
      // authentication 3 gets 10003. Values of 1 or less stay, and so do users up to 10000. A
      // second run finds 10003 outside the range and does not raise it again.
      run.Execute("UPDATE " + TwStrMan_BracketName("tblUser") + " SET " + auth + "=" + auth + "+10000 WHERE " +
                  TwStrMan_BracketName("nID") + ">10000 AND " + auth + ">1 AND " + auth + "<10000");
      // Fills in missing values only, so a source that is already set is kept and a repeated run
      // changes nothing more.
      run.Execute("UPDATE [tblImport_ImpRule] SET nImportSrc=1 where nID > 10000 AND nImportSrc IS NULL");
    }

    // 12
    ruleGenerator.reset();
    // Judged by the answers of the Import calls alone; the names of failed tables also go into the
    // run report as a note.
    if (run.Failed().empty()) {
      ReportInfo(fmt::format("{}: {} definition tables imported from the XML files", name, run.Tables()), 1);
    } else {
      const std::string text = fmt::format("{}: {} definition tables imported from the XML files, {} of them with "
                                           "failures: {}",
                                           name, run.Tables(), run.Failed().size(), fmt::join(run.Failed(), ", "));
      ReportInfo(text, 1);
      run::Current().Note(text);
    }
  } catch (...) {
    // The number is the last step entered. As some steps share a number, 870 for instance does not
    // single out one table.
    ReportCaught(fmt::format(".ImportTablesAndFieldsFromXML, @Line#{}", run.line));
  }
}

}  // namespace tw::basLUMToKelvra
