#include "migration/workflow_templates.h"

#include <fmt/format.h>

#include <map>
#include <unordered_map>
#include <vector>

#include "components/helpers/array_tools.h"
#include "components/helpers/error_reporter.h"
#include "components/helpers/file_tools.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/names.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "data/xml_manip.h"
#include "migration/statement_group.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"
#include "support/array_manager.h"
#include "support/string_manipulation.h"

namespace tw::basLUMToKelvra {

namespace {

using basCTwStringManipulation::TwStrMan_BracketName;
using basCTwStringManipulation::TwStrMan_EscapeQuotes;

constexpr Long kExecNoRows = ado::adCmdText | ado::adExecuteNoRecords;

std::string RuleFile(const std::string& folder) {
  return FileTools::Instance().BuildPath(folder, "tblRule.xml");
}

// Raises instead of returning a flag, so it must be called inside a try block whose catch reports
// the error; a null store then ends the step before it is dereferenced.
void RequireStore(const DataStorePtr& store) {
  if (!store) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No data store given");
}

bool IsOpen(const ado::RecordsetPtr& rs) {
  return rs && rs->State() == ado::adStateOpen;
}

// The rule rows an import inserted: the exported nID of each new nID (nothing when the lists are not
// lists or their lengths differ). Built once for all templates of a run.
struct ImportedRules {
  // Keyed by the new nID, with the exported nID as value. The keys also serve as the set of rows
  // the import inserted, which is how ReparentTemplate tells them from rules that were there
  // before.
  std::unordered_map<Long, Long> exportedOf;
};

ImportedRules ToImportedRules(const Variant& varOldIDs, const Variant& varNewIDs) {
  ImportedRules out;
  if (!varOldIDs.IsList() || !varNewIDs.IsList()) return out;
  const List& olds = varOldIDs.AsList();
  const List& news = varNewIDs.AsList();
  if (olds.size() != news.size()) return out;
  const NumberTools& numbers = NumberTools::Instance();
  for (std::size_t i = 0; i < olds.size(); ++i)
    out.exportedOf.emplace(numbers.ToLong(news[i]), numbers.ToLong(olds[i]));
  return out;
}

// The template row of the name: the rule with nParentID 0, the lowest nID when there are several.
// templateId is 0 when there is none.
void FindTemplate(const DataStorePtr& store, const std::string& strName, Long& templateId,
                  std::string& table) {
  ado::RecordsetPtr rs;
  try {
    const std::string sql = "SELECT " + TwStrMan_BracketName("nID") + "," +
                            TwStrMan_BracketName("tTableName") + " FROM " + TwStrMan_BracketName("tblRule") +
                            " WHERE " + TwStrMan_BracketName("tName") + "='" +
                            TwStrMan_EscapeQuotes(Variant(strName)) + "' AND " +
                            TwStrMan_BracketName("nParentID") + "=0 ORDER BY " + TwStrMan_BracketName("nID");
    rs = store->GetConnection(1)->Execute(sql, nullptr, ado::adCmdText);
    if (IsOpen(rs) && !rs->Eof()) {
      templateId = NumberTools::Instance().ToLong(rs->GetFields().Item("nID").Value());
      table = StringTools::Instance().ToString(rs->GetFields().Item("tTableName").Value());
    }
    RecordsetTools::Instance().CloseRecordset(rs);
  } catch (...) {
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    throw;
  }
}

// Points the rules to the template, a list of IDs per statement.
void Reparent(const DataStorePtr& store, Long templateId, const std::string& table,
              const std::vector<Long>& ruleIds) {
  const ado::ConnectionPtr connection = store->GetConnection(1);
  for (const std::string& ids : IdLists(ruleIds)) {
    connection->Execute(
        "UPDATE " + TwStrMan_BracketName("tblRule") + " SET " + TwStrMan_BracketName("nParentID") + "=" +
            std::to_string(templateId) + " WHERE " + TwStrMan_BracketName("tTableName") + "='" +
            TwStrMan_EscapeQuotes(Variant(table)) + "' AND " + TwStrMan_BracketName("nParentID") +
            "<>0 AND " + TwStrMan_BracketName("nID") + " IN (" + ids + ")",
        nullptr, kExecNoRows);
  }
}

// The nIDs of the table's rules that are not templates and whose parent is no template of that table.
std::vector<Long> OrphanRules(const DataStorePtr& store, const std::string& table) {
  std::vector<Long> out;
  ado::RecordsetPtr rs;
  try {
    const std::string r = TwStrMan_BracketName("tblRule");
    const std::string sql =
        "SELECT r." + TwStrMan_BracketName("nID") + " FROM " + r + " r WHERE r." +
        TwStrMan_BracketName("tTableName") + "='" + TwStrMan_EscapeQuotes(Variant(table)) + "' AND r." +
        TwStrMan_BracketName("nParentID") + "<>0 AND NOT EXISTS (SELECT 1 FROM " + r + " t WHERE t." +
        TwStrMan_BracketName("nID") + "=r." + TwStrMan_BracketName("nParentID") + " AND t." +
        TwStrMan_BracketName("nParentID") + "=0 AND t." + TwStrMan_BracketName("tTableName") + "=r." +
        TwStrMan_BracketName("tTableName") + ")";
    rs = store->GetConnection(1)->Execute(sql, nullptr, ado::adCmdText);
    for (; IsOpen(rs) && !rs->Eof(); rs->MoveNext()) {
      out.push_back(NumberTools::Instance().ToLong(rs->GetFields().Item(0).Value()));
    }
    RecordsetTools::Instance().CloseRecordset(rs);
  } catch (...) {
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    throw;
  }
  return out;
}

bool ReparentTemplate(const std::string& strName, const DataStorePtr& store, Long& lngTemplateID,
                      const ImportedRules* imported) {
  try {
    RequireStore(store);
    Long templateId = 0;
    std::string table;
    FindTemplate(store, strName, templateId, table);
    lngTemplateID = templateId;
    if (table.empty() || templateId <= 0) return true;

    std::vector<Long> rules;
    if (imported) {
      // The template's exported ID is the old ID paired with its new one; the rules imported under it
      // still carry that exported ID as their parent.
      const auto found = imported->exportedOf.find(templateId);
      if (found == imported->exportedOf.end())
        return true;  // not inserted by this import: nothing was under it
      const Long exportedId = found->second;
      ado::RecordsetPtr rs;
      try {
        rs = store->GetConnection(1)->Execute(
            "SELECT " + TwStrMan_BracketName("nID") + " FROM " + TwStrMan_BracketName("tblRule") + " WHERE " +
                TwStrMan_BracketName("nParentID") + "=" + std::to_string(exportedId),
            nullptr, ado::adCmdText);
        for (; IsOpen(rs) && !rs->Eof(); rs->MoveNext()) {
          const Long id = NumberTools::Instance().ToLong(rs->GetFields().Item(0).Value());
          if (id != templateId && imported->exportedOf.count(id) != 0) rules.push_back(id);
        }
        RecordsetTools::Instance().CloseRecordset(rs);
      } catch (...) {
        RecordsetTools::Instance().CloseRecordsetQuietly(rs);
        throw;
      }
    } else {
      rules = OrphanRules(store, table);
    }
    Reparent(store, templateId, table, rules);
    return true;
  } catch (...) {
    ReportCaught(".UpdateWorkflowParentID");
    return false;
  }
}

// Runs ReparentTemplate for the templates that the import added, inside one StatementGroup. The
// variable line holds the number of the step last begun and goes into the report, so a new step
// needs its own number.
bool UpdateNewRules(const DataStorePtr& store, const Variant& varOldNames, const ImportedRules* imported) {
  int line = 0;
  try {
    line = 10;
    const Variant names = GetWorkflowTemplateNames(store);
    line = 20;
    if (!names.IsList()) return true;
    const ArrayTools& arrays = ArrayTools::Instance();
    RequireStore(store);
    StatementGroup group(store->GetConnection(1));
    for (const Variant& name : names.AsList()) {
      line = 30;
      // Names found in the earlier list belong to templates that were there before the import and
      // keep their rules as they are. If varOldNames is no list, no name is skipped and the
      // project's templates are all handled as new.
      if (varOldNames.IsList() && arrays.IsInArray(name, varOldNames)) continue;
      line = 50;
      Long templateId = 0;
      // A failure in here is caught and reported by ReparentTemplate itself, so the loop goes on
      // with the next name.
      ReparentTemplate(StringTools::Instance().ToString(name), store, templateId, imported);
    }
    line = 90;
    // Reached once the loop has gone through the names; an exception that leaves the loop skips
    // it.
    group.Commit();
    return true;
  } catch (...) {
    ReportCaught(fmt::format(".UpdateNewWorkflowRules, @Line#{}", line));
    return false;
  }
}

}  // namespace

bool WorkflowTemplatesShouldBeImported(const std::string& strFolder, const ServerProjectPtr& project,
                                       std::string& strFilter) {
  int line = 0;
  try {
    line = 10;
    Variant present;
    const bool allPresent = AllWorkflowTemplatesToImportAlreadyExist(strFolder, project, present);
    line = 25;
    if (allPresent) return false;

    line = 75;
    std::string parentConditions;
    std::string idConditions;
    if (present.IsList()) {
      const StringTools& strings = StringTools::Instance();
      for (const Variant& id : present.AsList()) {
        line = 100;
        const std::string text = strings.ToString(id);
        if (text.empty()) continue;
        line = 125;
        parentConditions +=
            (parentConditions.empty() ? "" : " AND ") + strings.QuoteName("nParentID") + " <> " + text;
        idConditions += (idConditions.empty() ? "" : " AND ") + strings.QuoteName("nID") + " <> " + text;
      }
    }
    line = 150;
    if (!parentConditions.empty()) {
      line = 175;
      strFilter = "(" + parentConditions + ") AND (" + idConditions + ")";
    }
    return true;
  } catch (...) {
    ReportCaught(fmt::format(".WorkflowTemplatesShouldBeImported @ Line#{}", line));
    return false;
  }
}

bool AllWorkflowTemplatesToImportAlreadyExist(const std::string& strFolder, const ServerProjectPtr& project,
                                              Variant& varPresent) {
  int line = 3;
  ado::RecordsetPtr file;
  ado::RecordsetPtr kelvra;
  bool result = false;
  try {
    varPresent = Variant(List{Variant()});
    line = 10;
    const std::string path = RuleFile(strFolder);
    if (FileTools::Instance().FileExists(path)) {
      line = 30;
      file = CTwXMLManip().OpenXMLToRS(path, true, 1);
      if (IsOpen(file)) file->SetFilter(Variant(TwStrMan_BracketName("nParentID") + " = 0"));
      line = 50;
      if (!project) Raise(errnum::ObjectNotSet, "basLUMToKelvra", "No project given");
      const DataStorePtr defs = project->ProjectDataStores().Item(kStoreProjectDefinitions);
      RequireStore(defs);
      line = 75;
      kelvra = ado::Recordset::Create();
      kelvra->Open("SELECT " + TwStrMan_BracketName("tName") + " FROM " + TwStrMan_BracketName("tblRule") +
                       " WHERE " + TwStrMan_BracketName("nParentID") + " = 0",
                   defs->GetConnection(1), ado::adOpenStatic, ado::adLockReadOnly);
      line = 100;
      if (!kelvra->Eof() && IsOpen(file)) {
        result = true;
        for (; !file->Eof(); file->MoveNext()) {
          line = 150;
          const Variant name = file->GetFields().Item("tName").Value();
          kelvra->SetFilter(
              Variant(TwStrMan_BracketName("tName") + "='" + TwStrMan_EscapeQuotes(name) + "'"));
          line = 200;
          if (kelvra->Eof()) {
            result = false;
          } else if (varPresent.IsList()) {
            line = 250;
            basCTwArrayMgr::TwArrMgr_AddElementToArray(
                varPresent, Variant(NumberTools::Instance().ToLong(file->GetFields().Item("nID").Value())),
                -1);
          }
        }
      }
    }
    line = 400;
    RecordsetTools::Instance().CloseRecordset(file);
    RecordsetTools::Instance().CloseRecordset(kelvra);
    return result;
  } catch (...) {
    ReportCaught(fmt::format(".AllWorkflowTemplatesToImportAlreadyExist, @ Line#{}", line));
    RecordsetTools::Instance().CloseRecordsetQuietly(file);
    RecordsetTools::Instance().CloseRecordsetQuietly(kelvra);
    return false;
  }
}

// Returns Empty both when there are no templates and after a reported failure, so callers test
// with IsList before reading names. Called before an import, it gives the list that
// UpdateNewWorkflowRules later expects as varOldNames.
Variant GetWorkflowTemplateNames(const DataStorePtr& store) {
  ado::RecordsetPtr rs;
  try {
    RequireStore(store);
    rs = store->GetConnection(1)->Execute("SELECT " + TwStrMan_BracketName("tName") + " FROM " +
                                              TwStrMan_BracketName("tblRule") + " WHERE " +
                                              TwStrMan_BracketName("nParentID") + "=0",
                                          nullptr, ado::adCmdText);
    // One element per template, read row by row, so that a name holding ";" stays one name.
    List names;
    const StringTools& strings = StringTools::Instance();
    for (; IsOpen(rs) && !rs->Eof(); rs->MoveNext()) {
      names.emplace_back(strings.ToString(rs->GetFields().Item(0).Value()));
    }
    RecordsetTools::Instance().CloseRecordset(rs);
    if (names.empty()) return Variant();
    return Variant(std::move(names));
  } catch (...) {
    ReportCaught(".GetWorkflowTemplateNames");
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    return Variant();
  }
}

void UpdateWorkflowOrderInXMLTemplate(const std::string& strFolder, const DataStorePtr& store) {
  int line = 10;
  ado::RecordsetPtr rs;
  try {
    const std::string path = RuleFile(strFolder);
    line = 30;
    if (!FileTools::Instance().FileExists(path)) return;
    rs = CTwXMLManip().OpenXMLToRS(path, true, 1);
    if (!IsOpen(rs)) return;  // a file that cannot be read is reported by CTwXMLManip

    line = 70;
    if (!rs->Eof()) {
      RequireStore(store);
      Long next = NumberTools::Instance().ToLong(RecordsetTools::Instance().GetMaxValue(
                      store->GetConnection(1), "tblRule", "nOrder", "")) +
                  1;
      // 90 to 130: the distinct order numbers (as text) in the order they first appear, and each row's
      // number as it was when the file was opened. A rule without an order number keeps none.
      line = 90;
      std::map<std::string, Long> newOrder;
      std::vector<std::string> rowOrder;
      const StringTools& strings = StringTools::Instance();
      for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
        line = 110;
        const Variant order = rs->GetFields().Item("nOrder").Value();
        const std::string text = order.IsNull() || order.IsEmpty() ? std::string() : strings.ToString(order);
        rowOrder.push_back(text);
        line = 130;
        if (!text.empty() && newOrder.emplace(text, next).second) ++next;
      }
      // 150 to 250: every row takes the new number of the value it had.
      line = 150;
      std::size_t row = 0;
      for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext(), ++row) {
        line = 200;
        if (rowOrder[row].empty()) continue;
        rs->GetFields().Item("nOrder").SetValue(Variant(newOrder[rowOrder[row]]));
        line = 250;
        rs->Update();
      }
      line = 270;
      CTwXMLManip().SaveRSToXML(rs, path, true, true, 1);
    }
    line = 290;
    RecordsetTools::Instance().CloseRecordset(rs);
  } catch (...) {
    ReportCaught(fmt::format(".UpdateWorkflowOrderInXMLTemplate, @Line#{}", line));
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
  }
}

// The null pointer selects the search for orphaned rules, for callers that have no ID lists.
bool UpdateNewWorkflowRules(const DataStorePtr& store, const Variant& varOldNames) {
  return UpdateNewRules(store, varOldNames, nullptr);
}

bool UpdateNewWorkflowRules(const DataStorePtr& store, const Variant& varOldNames, const Variant& varOldIDs,
                            const Variant& varNewIDs) {
  // Built once here and shared by the templates of the run; the pointer is used just during the
  // call.
  const ImportedRules imported = ToImportedRules(varOldIDs, varNewIDs);
  return UpdateNewRules(store, varOldNames, &imported);
}

bool UpdateWorkflowParentID(const std::string& strName, const DataStorePtr& store, Long& lngTemplateID) {
  return ReparentTemplate(strName, store, lngTemplateID, nullptr);
}

// Handles a single template by its exported ID. Lists that do not match in length still set
// lngTemplateID, but no rule is repointed.
bool UpdateWorkflowParentID(const std::string& strName, const DataStorePtr& store, Long& lngTemplateID,
                            const Variant& varOldIDs, const Variant& varNewIDs) {
  const ImportedRules imported = ToImportedRules(varOldIDs, varNewIDs);
  return ReparentTemplate(strName, store, lngTemplateID, &imported);
}

}  // namespace tw::basLUMToKelvra
