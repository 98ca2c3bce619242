#include "migration/tables_fields_import.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "components/helpers/error_reporter.h"
#include "components/helpers/file_tools.h"
#include "components/helpers/number_tools.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "core/text.h"
#include "data/record_copy.h"
#include "data/xml_manip.h"
#include "import/bas_import_mgr.h"
#include "import/id_generator.h"
#include "import/id_pairs.h"
#include "import/object_import_mgr.h"
#include "import/template_paths.h"
#include "migration/global_styles.h"
#include "migration/shared_tables.h"
#include "migration/statement_group.h"
#include "migration/statements.h"
#include "migration/template_file_edits.h"
#include "migration/workflow_templates.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"
#include "records/db_field_info.h"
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

const std::vector<const char*> kSecurityUnique{"nObjID", "tGroup", "nFeatureID"};
const std::vector<const char*> kImpRuleMapUnique{"nID", "tInternalFieldName", "tInternalTableName",
                                                 "nInternalDSID"};

// Calls 1 to 5. A user's query is the query of that name of that user (its number names nothing
// beyond the database it came from); its rows and security follow it under its new ID. They are read
// from the project folder, where their users and queries are translated first.
const TableCall kMacroCall{
    30, "tblMacros", Folder::Project, {"tName"}, "ID", 1, {"tblMailContentMacro.xml"}, {"nMacroID"}};
const TableCall kUserQueryCall{50, "tblSysCustUsrQry", Folder::Project, {"tName", "nUserID"}, "nID", 1};
const TableCall kUserQueryRowsCall{70, "tblSysUsrQry", Folder::Project, {"nID", "nRow"}, "nID", 3};
const TableCall kUserQuerySecurityCall{
    90, "tblUsrQry_Sec", Folder::Project, {"nObjID", "nUserID", "nFeatureID"}, "nObjID", 3};
const TableCall kMailCall{110, "tblMail", Folder::Project, {"tFrom"}, "nID", 1};
// The macros of the mails the import created (a mail found present keeps its own).
const TableCall kMailMacroCall{110, "tblMailContentMacro", Folder::Project, {"nMailID", "nMacroID"}, "", 3};
// Call 6 and calls 7 to 9, made only when workflow templates are imported. Their rows get their new
// IDs from the counters of tblNextID and their parents' new IDs before they are imported (see
// PrepareRuleFiles), so they are copied as they then are.
const TableCall kRuleCall{110, "tblRule", Folder::Project, {"nID"}, "nID", 3};
const std::vector<TableCall> kRuleChildCalls{
    {830, "tblRuleCondition", Folder::Project, {"nID"}, "nID", 3},
    {850, "tblPossibleValue", Folder::Project, {"nID"}, "nID", 3},
    {870, "tblUIElement_Rule", Folder::Project, {"nID"}, "nID", 3},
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
    {1070,
     "tblMailIntegrationFieldMapping",
     Folder::Project,
     {"nID", "nIntegrationID", "nFieldID"},
     "nID",
     3},
    {1090, "tblMailIntegrationRule", Folder::Project, {"nID"}, "nID", 3},
    {1110, "tblMailIntegrationRuleAction", Folder::Project, {"nID", "nRuleID", "nRow"}, "nID", 3},
    {1130, "tblMailIntegrationRuleCondition", Folder::Project, {"nID", "nRuleID"}, "nID", 3},
    {1170, "tblNewIssue", Folder::Project, {"nID", "nIntegrationID"}, "nID", 3},
    {1190, "tblNewIssueActionDefaultValues", Folder::Project, {"nID", "nActionID", "nFieldID"}, "nID", 3},
    {1210,
     "tblMailIntegrationDefaultValues",
     Folder::Project,
     {"nID", "nIntegrationID", "nFieldID"},
     "nID",
     3},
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

// The rows of a table that belong to an object of an earlier call of the import: a row of an object the
// import created follows it, a row of an object it found present (which keeps its own rows) or of none
// it handled stays out.
struct ParentLink {
  const char* table;
  const char* column;
  const char* parentTable;
};
const std::vector<ParentLink> kParentLinks{
    {"tblSysUsrQry", "nID", "tblSysCustUsrQry"},
    {"tblUsrQry_Sec", "nObjID", "tblSysCustUsrQry"},
    {"tblMailContentMacro", "nMailID", "tblMail"},
    {"tblMailIntegrationFieldMapping", "nIntegrationID", "tblMailIntegration"},
    {"tblMailIntegrationRule", "nIntegrationID", "tblMailIntegration"},
    {"tblMailIntegrationRuleAction", "nRuleID", "tblMailIntegrationRule"},
    {"tblMailIntegrationRuleCondition", "nRuleID", "tblMailIntegrationRule"},
    {"tblNewIssue", "nIntegrationID", "tblMailIntegration"},
    {"tblNewIssueActionDefaultValues", "nActionID", "tblNewIssue"},
    {"tblMailIntegrationDefaultValues", "nIntegrationID", "tblMailIntegration"},
    {"tblSLARuleAction", "nRuleID", "tblSLARule"},
    {"tblSLARuleCondition", "nRuleID", "tblSLARule"},
};

// Rows of an object type's file that belong to its objects but are imported by a call of their own,
// not as the type's child table: they follow the objects the import created, and the fields' security
// takes the fields' new IDs here (nothing else rewrites it).
struct ObjectChildFile {
  Long objectType;
  const char* file;
  const char* column;
  bool rewrite;
};
const std::vector<ObjectChildFile> kObjectChildFiles{
    {1, "tblDtsFields_Security.xml", "nObjID", true},
    {10, "tblSystemConditions.xml", "nID", false},
    {11, "tblWho.xml", "nID", false},
};

// Without names the result is an empty Variant, not a list of length zero; that is what a call
// without referring files passes on.
Variant ToList(const std::vector<const char*>& names) {
  if (names.empty()) return Variant();
  List list;
  for (const char* name : names) list.emplace_back(std::string(name));
  return Variant(std::move(list));
}

std::shared_ptr<CTwDBFieldInfo> RuleCounter(const DataStorePtr& defs, const std::string& table) {
  auto source = std::make_shared<CTwDBFieldInfo>();
  source->SetTable("tblNextID");
  source->SetField("nID");
  source->SetDS(defs);
  source->SetWhere(statements::RuleCounterWhere(table));
  return source;
}

// New IDs for the rows of one workflow table, as the counter of tblNextID gives them one at a time with
// every ID the table holds passed over: when the counter's where condition selects exactly one row
// holding a whole number, it is read once and written once when the IDs are taken (Flush), and the
// table's IDs are read once; otherwise each ID goes through the ID generator and a query of the table,
// as the counter and the table then need.
class RuleIdSource {
 public:
  RuleIdSource(const DataStorePtr& defs, std::string table) : defs_(defs), table_(std::move(table)) {
    const NumberTools& numbers = NumberTools::Instance();
    const ado::ConnectionPtr c = defs_->GetConnection(1);
    ado::RecordsetPtr rs;
    try {
      // The generator's query of the counter.
      rs = c->Execute(
          CTwSysIDGenerator::CounterRowsSql("nID", "tblNextID", statements::RuleCounterWhere(table_)),
          nullptr, ado::adCmdText);
      Long next = 0;  // 0: the counter is left to the generator
      if (!rs->Eof()) {
        const Variant value = rs->GetFields().Item(0).Value();
        if (value.Type() == VarType::Integer || value.Type() == VarType::Long) next = numbers.ToLong(value);
        rs->MoveNext();
        if (!rs->Eof()) next = 0;  // several counter rows: the generator knows which it takes
      }
      RecordsetTools::Instance().CloseRecordset(rs);
      if (next < 1) return;
      // The IDs the table holds ("[nID]=<id>" finds a row holding that whole number).
      rs = c->Execute(statements::IdsOf(table_), nullptr, ado::adCmdText);
      for (; !rs->Eof(); rs->MoveNext()) {
        const Variant id = rs->GetFields().Item(0).Value();
        if (id.IsNull()) continue;
        if (id.Type() != VarType::Integer && id.Type() != VarType::Long && id.Type() != VarType::LongLong) {
          RecordsetTools::Instance().CloseRecordset(rs);
          return;
        }
        taken_.insert(id.ToLongLong());
      }
      RecordsetTools::Instance().CloseRecordset(rs);
      next_ = next;
      counted_ = true;
    } catch (...) {
      // Left to the generator and the queries of each ID, which meet and report what failed here.
      RecordsetTools::Instance().CloseRecordsetQuietly(rs);
      taken_.clear();
    }
  }

  Long Next() {
    while (counted_) {
      if (next_ == std::numeric_limits<Long>::max()) {
        // At the end of the counter's range: the generator says what then.
        Flush();
        counted_ = false;
        break;
      }
      const Long id = next_++;
      dirty_ = true;
      if (taken_.count(id) == 0) return id;
    }
    return NextOneByOne();
  }

  // The counter as the IDs taken left it.
  void Flush() {
    if (!counted_ || !dirty_) return;
    defs_->GetConnection(1)->Execute(statements::RuleCounterSet(table_, next_), nullptr, kExecNoRows);
    dirty_ = false;
  }

 private:
  Long NextOneByOne() {
    auto generator = std::make_shared<CTwSysIDGenerator>();
    generator->SetSourceDBField(RuleCounter(defs_, table_));
    generator->SetMechanism(idmechanism::kCounter);
    generator->SetTryDefaultFirst(false);
    for (;;) {
      const Long id = generator->GetNextID();
      if (id <= 0) {
        Raise(errnum::DbGeneric, "basLUMToKelvra", "No new ID could be taken from tblNextID for " + table_);
      }
      if (!ExistsInDB(defs_, table_, TwStrMan_BracketName("nID") + "=" + std::to_string(id), "", nullptr))
        return id;
    }
  }

  DataStorePtr defs_;
  std::string table_;
  bool counted_ = false;
  bool dirty_ = false;
  Long next_ = 0;
  std::unordered_set<std::int64_t> taken_;
};

// The ID pairs of the rows the import numbered or matched, by table (compared without regard to case).
class PairsByTable {
 public:
  void Add(const std::string& table, const IdPairs& pairs) {
    IdPairs& held = pairs_[FoldCase(table)];
    held.created.insert(held.created.end(), pairs.created.begin(), pairs.created.end());
    held.matched.insert(held.matched.end(), pairs.matched.begin(), pairs.matched.end());
    if (names_.emplace(FoldCase(table), table).second) order_.push_back(FoldCase(table));
  }
  const IdPairs& Of(const std::string& table) const {
    static const IdPairs kNone;
    const auto found = pairs_.find(FoldCase(table));
    return found == pairs_.end() ? kNone : found->second;
  }
  // (table, pairs) in the order the tables were first added.
  template <typename Fn>
  void ForEach(Fn&& fn) const {
    for (const std::string& key : order_) fn(names_.at(key), pairs_.at(key));
  }

 private:
  std::map<std::string, IdPairs> pairs_;
  std::map<std::string, std::string> names_;
  std::vector<std::string> order_;
};

// The state of one run of the procedure.
class TablesImport {
 public:
  TablesImport(const ServerProjectPtr& project, const DataStorePtr& defs, DbTableTool& tool,
               const LumCounterparts* counterparts)
      : project_(project), defs_(defs), tool_(tool), counterparts_(counterparts) {}

  // The step being worked on, read by the handler of the procedure. Import sets it from the call;
  // steps between the imports set it themselves.
  int line = 0;

  void SetFolders(std::string originals, std::string projectFolder) {
    originals_ = std::move(originals);
    project_folder_ = std::move(projectFolder);
  }
  const std::string& ProjectFolder() const { return project_folder_; }
  std::string ProjectFile(const std::string& table) const {
    return FileTools::Instance().BuildPath(project_folder_, table + ".xml");
  }
  PairsByTable& Pairs() { return pairs_; }

  // One call of ImpMgr_ImportTableFromXML (which reports its own failures); the table is counted as
  // failed when it answers False. The pairs of the rows it numbered or matched are kept under its table.
  bool Import(const TableCall& call, const std::string& filter = {},
              const ITwIDGeneratorPtr& generator = nullptr, Variant* oldIds = nullptr,
              Variant* newIds = nullptr) {
    line = call.step;
    bool importData = true;
    IdPairs pairs;
    const bool done = basImportMgr::ImpMgr_ImportTableFromXML(
        call.folder == Folder::Originals ? originals_ : project_folder_, defs_, call.table,
        ToList(call.unique), call.idField, call.mechanism, ToList(call.files), ToList(call.fields), "", "",
        Variant(), filter, Variant(), importData, generator, oldIds, newIds, &pairs);
    pairs_.Add(call.table, pairs);
    ++tables_;
    if (!done) failed_.push_back(call.table);
    return done;
  }

  ado::ConnectionPtr Connection() const { return defs_->GetConnection(1); }
  void Execute(const std::string& sql) { Connection()->Execute(sql, nullptr, kExecNoRows); }

  // The nIDs the table holds now.
  std::set<Long> Ids(const std::string& table) {
    std::set<Long> ids;
    if (!tool_.TableExists(Connection(), table)) return ids;
    ado::RecordsetPtr rs;
    try {
      rs = Connection()->Execute(
          "SELECT " + TwStrMan_BracketName("nID") + " FROM " + TwStrMan_BracketName(table), nullptr,
          ado::adCmdText);
      for (; !rs->Eof(); rs->MoveNext())
        ids.insert(NumberTools::Instance().ToLong(rs->GetFields().Item(0).Value()));
      RecordsetTools::Instance().CloseRecordset(rs);
    } catch (...) {
      RecordsetTools::Instance().CloseRecordsetQuietly(rs);
      throw;
    }
    return ids;
  }

  // What the object import found for one object type, before its references are rewritten: its pairs
  // are kept, and the rows of its child tables (the catalogue's and the tables imported by calls of
  // their own) that belong to objects it did not create are left out of the project folder's files.
  void ObjectTypeImported(const CTwObjImportProperties& entry, const IdPairs& pairs) {
    pairs_.Add(entry.TargetTableName(), pairs);
    const std::unordered_map<Long, Long> created = pairs.CreatedMap();
    if (const std::shared_ptr<Dictionary>& children = entry.ChildObjects()) {
      for (const Variant& item : children->Items()) {
        const auto child = item.ObjectAs<CTwObjImportProperties>();
        if (!child || Trim(child->IDFieldNameParent()).empty()) continue;
        LeaveOutRows(ProjectFile(child->TargetTableName()), child->IDFieldNameParent(), created, false,
                     entry.TargetTableName());
      }
    }
    for (const ObjectChildFile& extra : kObjectChildFiles) {
      if (extra.objectType != entry.ObjectType()) continue;
      LeaveOutRows(FileTools::Instance().BuildPath(project_folder_, extra.file), extra.column, created,
                   extra.rewrite, entry.TargetTableName());
    }
  }

  // The rows of a call's table that belong to the objects of an earlier call (kParentLinks).
  void FollowParentLinks(const TableCall& call) {
    for (const ParentLink& link : kParentLinks) {
      if (!EqualsNoCase(link.table, call.table)) continue;
      LeaveOutRows(ProjectFile(call.table), link.column, pairs_.Of(link.parentTable).CreatedMap(), true,
                   link.parentTable);
    }
  }

  // 4.1, 4.2. The notifications this import wrote (those not among notificationsBefore) take the new
  // IDs of their mail templates: the mail each LUM mail became, created or found present. The rows to
  // change are chosen by the values read before any change, so a value is replaced once (the pairs
  // 5 -> 7 and 7 -> 9 turn 5 into 7); one statement per new value and group of rows.
  Long RemapMailTemplates(const std::set<Long>& notificationsBefore, const IdPairs& mails) {
    std::map<Long, Long> pairs;
    for (const auto& [oldId, newId] : mails.AllMap()) {
      if (oldId != newId) pairs.emplace(oldId, newId);
    }
    if (pairs.empty() || !tool_.TableExists(Connection(), "tblNotification")) return 0;

    const NumberTools& numbers = NumberTools::Instance();
    const std::string column = TwStrMan_BracketName("nMailTemplate");
    const std::string id = TwStrMan_BracketName("nID");
    std::map<Long, std::vector<Long>> rowsByNewValue;
    ado::RecordsetPtr rs;
    try {
      rs = Connection()->Execute(
          "SELECT " + id + "," + column + " FROM " + TwStrMan_BracketName("tblNotification"), nullptr,
          ado::adCmdText);
      for (; !rs->Eof(); rs->MoveNext()) {
        const Long row = numbers.ToLong(rs->GetFields().Item(0).Value());
        const Variant value = rs->GetFields().Item(1).Value();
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
    StatementGroup group(Connection());
    for (const auto& [newValue, rows] : rowsByNewValue) {
      for (const std::string& ids : IdLists(rows)) {
        Execute("UPDATE " + TwStrMan_BracketName("tblNotification") + " SET " + column + "=" +
                std::to_string(newValue) + " WHERE " + id + " IN (" + ids + ")");
      }
      changed += static_cast<Long>(rows.size());
    }
    group.Commit();
    return changed;
  }

  // The user a LUM row names, in Kelvra: its counterpart, or, when it has none (or no pairing is
  // known), the user-ID rule's value.
  Long KelvraUser(Long lumId) const {
    if (counterparts_) {
      if (const std::optional<Long> user = counterparts_->User(lumId)) return *user;
    }
    return UserIdRule(lumId);
  }
  // The group a LUM row names, in Kelvra; nullopt when it has none (without a pairing: as it is).
  std::optional<Long> KelvraGroup(Long lumId) const {
    if (!counterparts_) return lumId;
    return counterparts_->Group(lumId);
  }

  // 7. The recipients of the exported tblWho rows name users (their IDs translated as every user a LUM
  // row names) or, with nType 2, groups (translated by name; a recipient group Kelvra has no
  // counterpart of is left out). Done in the project folder's file before it is imported, so that only
  // the rows this import writes change.
  FileEdit TranslateRecipients() {
    const NumberTools& numbers = NumberTools::Instance();
    Long groupsWithout = 0;
    const FileEdit edit = EditRows(ProjectFile("tblWho"), [&](ado::Fields& fields) {
      ado::Field* selected = fields.Find("nSelectedID");
      if (selected == nullptr) return RowEdit::Keep;
      const Variant value = selected->Value();
      if (value.IsNull() || value.IsEmpty()) return RowEdit::Keep;
      const Long id = numbers.ToLong(value);
      ado::Field* type = fields.Find("nType");
      const bool group = type != nullptr && !type->Value().IsNull() && numbers.ToLong(type->Value()) == 2;
      Long translated = id;
      if (group) {
        const std::optional<Long> kelvra = KelvraGroup(id);
        if (!kelvra) {
          ++groupsWithout;
          return RowEdit::LeaveOut;
        }
        translated = *kelvra;
      } else {
        translated = KelvraUser(id);
      }
      if (translated == id) return RowEdit::Keep;
      selected->SetValue(Variant(translated));
      return RowEdit::Changed;
    });
    if (groupsWithout > 0) {
      Warn(fmt::format(
          "tblWho: {} {} of notifications name LUM groups that have no Kelvra group of their name; not "
          "copied",
          groupsWithout, groupsWithout == 1 ? "recipient" : "recipients"));
    }
    return edit;
  }

  // The users a LUM user query and its security name, translated as every user a LUM row names.
  void TranslateQueryUsers(const std::string& table) {
    const NumberTools& numbers = NumberTools::Instance();
    EditRows(ProjectFile(table), [&](ado::Fields& fields) {
      ado::Field* user = fields.Find("nUserID");
      if (user == nullptr || user->Value().IsNull() || user->Value().IsEmpty()) return RowEdit::Keep;
      const Long id = numbers.ToLong(user->Value());
      const Long translated = KelvraUser(id);
      if (translated == id) return RowEdit::Keep;
      user->SetValue(Variant(translated));
      return RowEdit::Changed;
    });
  }

  // 5. The workflow templates the export holds that Kelvra lacks, with their rules and the rules'
  // conditions, possible values and UI elements, get their new IDs here, before they are imported: a
  // template, rule or child row takes the next ID of its table's counter in tblNextID (an ID the table
  // holds is passed over), a rule its template's new ID as its parent, a child row its rule's new ID.
  // A template Kelvra has (by name, presentIds) stays out with everything under it, and so does every
  // row whose parent is not in the export. Rules under rules follow their parents the same way.
  void PrepareRuleFiles(const std::unordered_set<Long>& presentIds) {
    const NumberTools& numbers = NumberTools::Instance();
    // The rules of the file: ID -> parent.
    std::unordered_map<Long, Long> parentOf;
    {
      CTwXMLManip xml;
      const std::string file = ProjectFile("tblRule");
      if (!FileTools::Instance().FileExists(file, true)) return;
      ado::RecordsetPtr rs = xml.OpenXMLToRS(file, true, 1);
      if (!rs || rs->State() != ado::adStateOpen) {
        Raise(errnum::PathFileAccess, "basLUMToKelvra", "The file " + file + " could not be read");
      }
      for (; !rs->Eof(); rs->MoveNext()) {
        const Variant id = rs->GetFields().Item("nID").Value();
        const Variant parent = rs->GetFields().Item("nParentID").Value();
        if (id.IsNull()) continue;
        parentOf.emplace(numbers.ToLong(id), parent.IsNull() ? 0 : numbers.ToLong(parent));
      }
      RecordsetTools::Instance().CloseRecordset(rs);
    }
    // Which rules arrive: a template Kelvra lacks, and every rule whose parent arrives.
    std::unordered_map<Long, bool> arrives;
    const std::function<bool(Long, int)> arriving = [&](Long id, int depth) -> bool {
      const auto known = arrives.find(id);
      if (known != arrives.end()) return known->second;
      const auto parent = parentOf.find(id);
      bool result = false;
      if (parent != parentOf.end() && depth < 64) {
        result = parent->second == 0 ? presentIds.count(id) == 0
                                     : parent->second != id && arriving(parent->second, depth + 1);
      }
      arrives[id] = result;
      return result;
    };
    std::unordered_map<Long, Long> newRule;
    // The counter is written back once a table's IDs are taken, also when taking them failed, so that
    // it holds what taking them one at a time would have left.
    const auto withIds = [&](const std::string& table, auto&& take) {
      RuleIdSource source(defs_, table);
      try {
        take(source);
      } catch (...) {
        try {
          source.Flush();
        } catch (...) {
          ReportCaught(".ImportTablesAndFieldsFromXML (the counter of " + table + ")");
        }
        throw;
      }
      source.Flush();
    };
    // Templates first, then the rules, so that parents are numbered before the rows under them.
    std::vector<Long> ids;
    for (const auto& [id, parent] : parentOf) {
      if (arriving(id, 0)) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end(), [&](Long a, Long b) {
      const bool ta = parentOf[a] == 0;
      const bool tb = parentOf[b] == 0;
      return ta != tb ? ta : a < b;
    });
    withIds("tblRule", [&](RuleIdSource& source) {
      for (const Long id : ids) newRule.emplace(id, source.Next());
    });

    IdPairs rulePairs;
    for (const Long id : ids) rulePairs.created.emplace_back(id, newRule.at(id));
    const FileEdit rules = EditRows(ProjectFile("tblRule"), [&](ado::Fields& fields) {
      const Variant id = fields.Item("nID").Value();
      if (id.IsNull()) return RowEdit::LeaveOut;
      const auto found = newRule.find(numbers.ToLong(id));
      if (found == newRule.end()) return RowEdit::LeaveOut;
      fields.Item("nID").SetValue(Variant(found->second));
      const Long parent = parentOf.at(found->first);
      if (parent != 0) fields.Item("nParentID").SetValue(Variant(newRule.at(parent)));
      return RowEdit::Changed;
    });
    Long leftOut = rules.leftOut;
    for (const TableCall& child : kRuleChildCalls) {
      withIds(child.table, [&](RuleIdSource& source) {
        const FileEdit edit = EditRows(ProjectFile(child.table), [&](ado::Fields& fields) {
          ado::Field* rule = fields.Find("nRuleID");
          if (rule == nullptr || rule->Value().IsNull()) return RowEdit::LeaveOut;
          const auto found = newRule.find(numbers.ToLong(rule->Value()));
          if (found == newRule.end()) return RowEdit::LeaveOut;
          rule->SetValue(Variant(found->second));
          fields.Item("nID").SetValue(Variant(source.Next()));
          return RowEdit::Changed;
        });
        leftOut += edit.leftOut;
      });
    }
    pairs_.Add("tblRule", rulePairs);
    if (leftOut > 0) {
      ReportInfo(
          fmt::format("{}: {} workflow rows left out with templates Kelvra has (or without a template in the "
                      "export)",
                      project_->Name(), leftOut),
          1);
    }
  }

  // The pairs of every table, for the web views and for what asks later which object a LUM object
  // became: the working table tblIDPairs_LUMMigration of the definitions database, made afresh.
  void PersistPairs() {
    const std::string table = TwStrMan_BracketName(std::string(kIdPairsTable));
    if (tool_.TableExists(Connection(), std::string(kIdPairsTable))) Execute("DROP TABLE " + table);
    Execute("CREATE TABLE " + table +
            " ([tTable] NVARCHAR(128) NOT NULL, [nOldID] INT NOT NULL, [nNewID] INT NOT NULL, [tHow] "
            "NVARCHAR(10) NOT "
            "NULL, PRIMARY KEY ([tTable], [nOldID]))");
    ado::BackendConnection& backend = Connection()->Backend();
    const std::vector<std::string> columns{"tTable", "nOldID", "nNewID", "tHow"};
    pairs_.ForEach([&](const std::string& name, const IdPairs& pairs) {
      std::unordered_set<Long> written;
      for (const auto* list : {&pairs.created, &pairs.matched}) {
        const char* how = list == &pairs.created ? "created" : "matched";
        for (const auto& [oldId, newId] : *list) {
          if (!written.insert(oldId).second) continue;
          backend.InsertRow(std::string(kIdPairsTable), columns,
                            {Variant(name), Variant(oldId), Variant(newId), Variant(std::string(how))});
        }
      }
    });
  }

  Long Tables() const { return tables_; }
  const std::vector<std::string>& Failed() const { return failed_; }

 private:
  // Leaves out the rows of a file whose parent column names no object the import created (a row of a
  // parent found present stays out: that object keeps its own rows); with rewrite the rows kept take
  // their parent's new ID. Said when rows were left out.
  void LeaveOutRows(const std::string& file, const std::string& column,
                    const std::unordered_map<Long, Long>& created, bool rewrite,
                    const std::string& parentTable) {
    const FileEdit edit = FollowParents(file, column, created, rewrite, [](Long id) { return id == 0; });
    if (edit.leftOut == 0) return;
    ErrorReporter::Instance().ReportLazy(
        [&] {
          return fmt::format(
              "{}: {} rows of {} left out: their {} is no object of {} the import created (one Kelvra "
              "has keeps its own rows)",
              project_->Name(), edit.leftOut, std::filesystem::path(file).filename().string(), column,
              parentTable);
        },
        nullptr, kEventInformation, 32);
  }

  void Warn(const std::string& text) {
    ErrorReporter::Instance().ReportError(project_->Name() + ": " + text, nullptr, kEventWarning, 1);
  }

  ServerProjectPtr project_;
  DataStorePtr defs_;
  DbTableTool& tool_;
  const LumCounterparts* counterparts_;
  std::string originals_;
  std::string project_folder_;
  PairsByTable pairs_;
  Long tables_ = 0;
  std::vector<std::string> failed_;
};

// The project's name becomes one folder name and nothing else; the files are read from the template's
// Originals (or the export folder given) and the project folder. Gives the originals' folder.
std::string SetProjectFolders(TablesImport& run, const ServerProjectPtr& project, const std::string& name,
                              const std::string& strServerPath, const std::string& exportFolder) {
  run.line = 5;
  const FileTools& files = FileTools::Instance();
  const std::string templateFolder = files.BuildPath(files.BuildPath(strServerPath, "Import"),
                                                     "#Template#" + std::to_string(project->TemplateID()));
  const std::optional<std::string> projectFolder =
      templatepaths::ProjectFolder(templateFolder, "Proj_", name);
  if (!projectFolder) {
    Raise(errnum::PathNotFound, "basLUMToKelvra",
          "The project name \"" + name + "\" cannot name a folder inside " + templateFolder +
              "; the definitions of the project are not imported");
  }
  const std::string originals =
      exportFolder.empty() ? files.BuildPath(templateFolder, "Originals") : exportFolder;
  run.SetFolders(originals, *projectFolder);
  return originals;
}

// The object import, which tells the pairs of each object type before it rewrites their references.
// Gives the notifications Kelvra had before it: the mail templates' step re-points only the others.
std::set<Long> ImportObjects(TablesImport& run, const ServerProjectPtr& project,
                             const DataStorePtr& kelvraDefs, Long lngFlag, const std::string& strServerPath,
                             const std::string& originals) {
  run.line = 10;
  std::set<Long> notificationsBefore = run.Ids("tblNotification");
  ImportProjGlobalStyles(
      kelvraDefs, project, lngFlag, strServerPath,
      [&](const CTwObjImportProperties& entry, const IdPairs& pairs) {
        run.ObjectTypeImported(entry, pairs);
      },
      originals);
  return notificationsBefore;
}

// Calls 1 to 5, with the users of the user queries translated and their rows and security following
// their queries; then the mails' macros.
void ImportQueriesAndMails(TablesImport& run, const std::set<Long>& notificationsBefore) {
  run.Import(kMacroCall);
  run.line = kUserQueryCall.step;
  run.TranslateQueryUsers(kUserQueryCall.table);
  run.Import(kUserQueryCall);
  for (const TableCall* call : {&kUserQueryRowsCall, &kUserQuerySecurityCall}) {
    run.line = call->step;
    run.FollowParentLinks(*call);
    if (call == &kUserQuerySecurityCall) run.TranslateQueryUsers(call->table);
    run.Import(*call);
  }
  run.Import(kMailCall);
  run.line = kMailCall.step;
  const Long remapped = run.RemapMailTemplates(notificationsBefore, run.Pairs().Of(kMailCall.table));
  if (remapped > 0) {
    ReportInfo(
        fmt::format("tblNotification: {} imported notifications re-pointed to their new mail templates",
                    remapped),
        32);
  }
  run.FollowParentLinks(kMailMacroCall);
  run.Import(kMailMacroCall);
}

// The workflow templates that Kelvra lacks, with their rules and the rules' rows.
void ImportWorkflowTemplates(TablesImport& run, const ServerProjectPtr& project,
                             const DataStorePtr& kelvraDefs) {
  run.line = 110;
  Variant present;
  if (AllWorkflowTemplatesToImportAlreadyExist(run.ProjectFolder(), project, present)) return;
  std::unordered_set<Long> presentIds;
  if (present.IsList()) {
    for (const Variant& id : present.AsList()) {
      if (!id.IsEmpty() && !id.IsNull()) presentIds.insert(NumberTools::Instance().ToLong(id));
    }
  }
  UpdateWorkflowOrderInXMLTemplate(run.ProjectFolder(), kelvraDefs);
  run.PrepareRuleFiles(presentIds);
  run.Import(kRuleCall);
  for (const TableCall& call : kRuleChildCalls) run.Import(call);
}

// Calls 10 to 15 (security); the recipients of tblWho are translated in its file first. Then calls 16
// to 30, each table's rows following the objects of the calls before it.
void ImportSecurityAndServiceTables(TablesImport& run) {
  for (const TableCall& call : kSecurityCalls) {
    if (std::string(call.table) == "tblWho") {
      run.line = 870;
      run.TranslateRecipients();
    }
    run.Import(call);
  }
  for (const TableCall& call : kServiceCalls) {
    run.line = call.step;
    run.FollowParentLinks(call);
    run.Import(call);
  }
}

// Kelvra's working hours give way to LUM's only when LUM's file is there; they are kept as
// tblWorkingHours_KelvraOrig first (unless a run made before kept them).
void ImportWorkingHours(TablesImport& run, DbTableTool& tool, const DataStorePtr& kelvraDefs,
                        const std::string& originals) {
  run.line = 1550;
  const FileTools& files = FileTools::Instance();
  const std::string hoursFile = files.BuildPath(originals, std::string(kWorkingHoursCall.table) + ".xml");
  if (files.FileExists(hoursFile) && tool.TableExists(run.Connection(), kWorkingHoursCall.table)) {
    const std::string orig = std::string(kWorkingHoursCall.table) + std::string(kKelvraOrigSuffix);
    if (!tool.TableExists(run.Connection(), orig) &&
        !CopyTableSameDB(kWorkingHoursCall.table, orig, kelvraDefs, "")) {
      Raise(errnum::DbGeneric, "basLUMToKelvra",
            "Kelvra's tblWorkingHours could not be kept as " + orig + "; it is not replaced");
    }
    kelvraDefs->DeleteRecords(kWorkingHoursCall.table, "", 0);
  }
  run.Import(kWorkingHoursCall);
}

// Calls 32 to 38, then the references to them shifted: the users' authentications are brought in line
// in the users database by the projects migration, so a definitions database that holds users of its
// own gets the statement here; the import rules LUM brought take the import source 1.
void ImportAuthentications(TablesImport& run, DbTableTool& tool) {
  for (const TableCall& call : kAuthenticationCalls) run.Import(call);
  run.line = 2290;
  if (tool.TableExists(run.Connection(), "tblAuthentication") &&
      tool.TableExists(run.Connection(), "tblUser")) {
    const std::string auth = TwStrMan_BracketName("nAuthentication");
    const std::string shift = std::to_string(kLumIdShift);
    run.Execute("UPDATE " + TwStrMan_BracketName("tblUser") + " SET " + auth + "=" + auth + "+" + shift +
                " WHERE " + TwStrMan_BracketName("nID") + ">" + shift + " AND " + auth + ">1 AND " + auth +
                "<" + shift);
  }
  if (tool.TableExists(run.Connection(), "tblImport_ImpRule")) {
    run.Execute("UPDATE [tblImport_ImpRule] SET nImportSrc=1 where nID > " + std::to_string(kLumIdShift) +
                " AND nImportSrc IS NULL");
  }
}

// What each LUM object became, kept for the web views; then the tally of the tables imported.
void PersistPairsAndReport(TablesImport& run, const std::string& name) {
  run.line = 2300;
  run.PersistPairs();
  if (run.Failed().empty()) {
    ReportInfo(fmt::format("{}: {} definition tables imported from the XML files", name, run.Tables()), 1);
    return;
  }
  const std::string text = fmt::format(
      "{}: {} definition tables imported from the XML files, {} of them with "
      "failures: {}",
      name, run.Tables(), run.Failed().size(), fmt::join(run.Failed(), ", "));
  ReportInfo(text, 1);
  run::Current().Note(text);
}

}  // namespace

void ImportTablesAndFieldsFromXML(const ServerProjectPtr& project, const DataStorePtr& kelvraDefs,
                                  const DataStorePtr& /*kelvraData*/, Long lngFlag, DbTableTool& tool,
                                  const std::string& strServerPath, const LumCounterparts* counterparts,
                                  const std::string& exportFolder) {
  TablesImport run(project, kelvraDefs, tool, counterparts);
  try {
    // No rule generator is kept: the rule tables take their IDs from their counters as they are
    // prepared.
    run.line = 3;
    if (!project || !kelvraDefs)
      Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No project or definitions store given");
    const std::string name = project->Name();
    const std::string originals = SetProjectFolders(run, project, name, strServerPath, exportFolder);
    const std::set<Long> notificationsBefore =
        ImportObjects(run, project, kelvraDefs, lngFlag, strServerPath, originals);
    ImportQueriesAndMails(run, notificationsBefore);
    ImportWorkflowTemplates(run, project, kelvraDefs);
    ImportSecurityAndServiceTables(run);
    ImportWorkingHours(run, tool, kelvraDefs, originals);
    ImportAuthentications(run, tool);
    PersistPairsAndReport(run, name);
  } catch (...) {
    ReportCaught(fmt::format(".ImportTablesAndFieldsFromXML, @Line#{}", run.line));
  }
}

}  // namespace tw::basLUMToKelvra
