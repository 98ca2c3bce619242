/*
 * Imports a project's objects type by type from XML template files into the target tables and
 * keeps the references between them intact. For each type the objects are copied first; the
 * importer's records then give pairs of old and new ID, the template files that refer to those IDs
 * are rewritten, and the child rows are imported from the rewritten files. Later types therefore
 * read files that already carry the new IDs. One importer with one ID generator serves the whole
 * run, so its settings are renewed per type. Failures are reported and turned into a false result,
 * and the remaining types still run.
 */
#include "import/object_import_mgr.h"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "components/helpers/array_tools.h"
#include "components/helpers/error_reporter.h"
#include "components/helpers/file_tools.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/recordset_tools.h"
#include "components/server/server_project.h"
#include "core/error.h"
#include "core/text.h"
#include "data/record_copy.h"
#include "data/report_tab_upgrade.h"
#include "data/xml_manip.h"
#include "import/bas_import_mgr.h"
#include "import/object_type_catalogue.h"
#include "import/template_paths.h"
#include "support/run_report.h"
#include "support/string_manipulation.h"

namespace tw {

namespace {

constexpr const char* kClass = "CTwObjectImportMgr";
constexpr Long kLevelTrace = 128;

// The order in which the object types are imported: a type's references are rewritten in the
// template copy before the types that hold them are imported.
constexpr Long kImportOrder[] = {objtype::kDataViews,     objtype::kTabs,
                                 objtype::kFields,        objtype::kSystemQueries,
                                 objtype::kCustomQueries, objtype::kCustomSorts,
                                 objtype::kCustomLayouts, objtype::kCustomReportPages,
                                 objtype::kCustomReports, objtype::kCustomConditions,
                                 objtype::kNotifications};

constexpr const char* kWebViewsFile = "..\\..\\..\\UpdateWebViews.xml";
constexpr const char* kReportTabFile = "tmplInventoryTab.rec";
// A marker is an ID in decimal digits between these two texts. ReplaceFieldMarkers compares what
// stands between them as text, so an ID written with a blank or a leading zero matches no old ID
// and stays as it is.
constexpr std::string_view kOpen = "<ValOfField>";
constexpr std::string_view kClose = "</ValOfField>";
constexpr std::string_view kOpenUpdated = "<ValOfFieldUpdated>";
constexpr std::string_view kCloseUpdated = "</ValOfFieldUpdated>";

void Trace(const std::string& text) {
  ErrorReporter::Instance().ReportError(text, nullptr, kEventInformation, kLevelTrace);
}

void Warn(const std::string& text) {
  ErrorReporter::Instance().ReportError(text, nullptr, kEventWarning, 1);
}

// A dictionary that does not exist counts as empty, so callers can add up and compare counts
// without testing the pointer.
Long Count(const std::shared_ptr<Dictionary>& d) {
  return d ? d->Count() : 0;
}

// Compare may give no order at all for two values; that counts as unequal here, not as an error.
bool Equal(const Variant& a, const Variant& b) {
  const std::optional<std::strong_ordering> order = Compare(a, b);
  return order.has_value() && *order == std::strong_ordering::equal;
}

// The IDs of a list as Longs (elements that are not numbers are left out).
std::unordered_set<Long> LongSet(const Variant& list) {
  std::unordered_set<Long> out;
  if (!list.IsList()) return out;
  const NumberTools& numbers = NumberTools::Instance();
  for (const Variant& v : list.AsList()) {
    if (v.IsNull() || v.IsEmpty()) continue;
    out.insert(numbers.ToLong(v));
  }
  return out;
}

// True when the value equals one of the IDs as a recordset filter "[field]=<id>" compares them.
bool MatchesOneOf(const Variant& value, const std::unordered_set<Long>& ids) {
  // Null and Empty belong to no ID. This is settled before the conversion, so a row without a
  // parent can never pass for a row of parent 0.
  if (value.IsNull() || value.IsEmpty() || ids.empty()) return false;
  Long id = 0;
  try {
    id = NumberTools::Instance().ToLong(value);
  } catch (...) {
    // A value that cannot be converted names no ID; the row is passed over and the caller's scan
    // goes on.
    return false;
  }
  // Finding the converted number in the set is not enough, because a conversion may lose part of
  // the value. Should 5.4 become 5, the second test still compares 5.4 itself with 5 and rejects
  // the row.
  return ids.count(id) != 0 && Equal(value, Variant(static_cast<int>(id)));
}

// The text of tValue with every field marker of an old ID replaced by the marker of its new ID: the
// marker of x takes the new ID of the first pair (old x, new y) with x <> y. Each marker is rewritten
// once, so chained pairs (5 -> 7, 7 -> 9) turn 5 into 7 and 7 into 9. Interim markers
// ("<ValOfFieldUpdated>") the text held already become plain markers.
std::string ReplaceFieldMarkers(std::string_view text,
                                const std::unordered_map<std::string, std::string>& newFor) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find(kOpen, pos);
    // Without a further opening text, or without a closing one after it, nothing more can be
    // replaced. The rest from pos on is appended unchanged after the loop, so no text is lost.
    if (open == std::string_view::npos) break;
    const std::size_t idStart = open + kOpen.size();
    const std::size_t close = text.find(kClose, idStart);
    if (close == std::string_view::npos) break;
    const std::string_view id = text.substr(idStart, close - idStart);
    // A '<' between the two texts means that another tag starts before the closing one, so this is
    // not a plain ID. With an opening text, "a", a second opening text, "5" and a closing text,
    // the first opening yields no ID; the search resumes behind it and finds the marker of 5.
    const auto found = id.find('<') == std::string_view::npos ? newFor.find(std::string(id)) : newFor.end();
    if (found == newFor.end()) {
      // Not a marker of an old ID: go on right after its opening tag (another may start inside).
      out.append(text.substr(pos, idStart - pos));
      pos = idStart;
      continue;
    }
    // The result is built in out while the search goes on in the untouched input, behind the
    // closing text. A new ID just written is therefore never looked up again, which is what keeps
    // chained pairs apart.
    out.append(text.substr(pos, open - pos));
    out.append(kOpen);
    out.append(found->second);
    out.append(kClose);
    pos = close + kClose.size();
  }
  out.append(text.substr(pos));
  // This runs even when newFor is empty, so the text can change without any ID changing. An ID
  // inside an interim marker is not looked up: the loop above does not match the interim opening
  // text, and only the tags are exchanged here.
  if (out.find(kOpenUpdated) != std::string::npos || out.find(kCloseUpdated) != std::string::npos) {
    out = ReplaceAll(ReplaceAll(out, std::string(kOpenUpdated), std::string(kOpen)),
                     std::string(kCloseUpdated), std::string(kClose));
  }
  return out;
}

// One template file together with the indexes into the parallel reference lists that name it. It
// lets UpdateObjectIDInXMLFiles open and save a file once, however many of its fields hold
// references.
struct FilePositions {
  std::string name;                    // as the list gives it
  std::vector<std::size_t> positions;  // in list order
};

}  // namespace

// Returns true only when every type of kImportOrder was imported without a failure. A type that
// fails inside ImportObjects does not stop the ones after it, while an exception raised outside
// that call, for instance when the properties are fetched, ends the run with false.
bool CTwObjectImportMgr::Import(const DataStorePtr& dsTarget, const std::string& strPathToProjectXMLFiles,
                                const std::string& strOstrelServerPath, const ServerProjectPtr& objProject,
                                bool blnUpdateInViews) {
  // The step reached, quoted in the messages. It is declared outside the try so that the handler
  // can still read it, and must be set before the step it stands for. The other methods use the
  // same scheme.
  int line = 0;
  try {
    line = 10;
    CTwSysDataImporter importer;

    line = 15;
    // The project's name names its folders (the template copy, its customized files): a name that
    // is not one plain folder name would lead them elsewhere.
    if (objProject && !FileTools::IsPlainName("Proj_" + objProject->Name())) {
      Warn(
          fmt::format("{}.Import, @ Line #{}: the project name '{}' cannot name a folder (it holds a path "
                      "separator or is a relative step); its objects are not imported",
                      kClass, line, objProject->Name()));
      return false;
    }

    line = 20;
    // The list is made once before the loop, since it is the same for all types. It stays empty
    // when views are not to be updated.
    const std::string tempViews =
        blnUpdateInViews ? GetTempViewIDsForProj(objProject, strPathToProjectXMLFiles, ";") : std::string();

    line = 30;
    bool result = true;
    for (const Long type : kImportOrder) {
      const CTwObjImportPropertiesPtr entry = catalogue::GetImportProperties(
          type, dsTarget, strPathToProjectXMLFiles, objProject, strOstrelServerPath, tempViews);
      // The call stands before the && so that it runs even when an earlier type has failed. With
      // the operands swapped, the first false would skip all later types.
      result = ImportObjects(importer, entry) && result;
    }
    return result;
  } catch (...) {
    ReportCaught(fmt::format("{}.Import, @ Line #{}", kClass, line));
    return false;
  }
}

// Collects the view IDs listed for one project as a delimited text. For project 2 and the rows
// (project 2, view 4), (3, 7), (2, 9) the loop builds "4;9;" and the stripping leaves "4;9". A
// missing project, file or column gives an empty text, as does an exception, which is reported.
std::string CTwObjectImportMgr::GetTempViewIDsForProj(const ServerProjectPtr& objProject,
                                                      const std::string& strPath,
                                                      const std::string& strDelimiter) {
  int line = 0;
  // Declared outside the try so that the handler can close the recordset when an exception
  // interrupts the reading. The other methods that declare it here do so for the same reason.
  ado::RecordsetPtr rs;
  try {
    line = 10;
    const std::optional<std::string> file = templatepaths::TemplateFilePath(strPath, kWebViewsFile);
    if (!file || !objProject) return {};

    line = 20;
    std::string ids;
    if (FileTools::Instance().FileExists(*file, true)) {
      CTwXMLManip xml;
      rs = xml.OpenXMLToRS(*file, true, 1);
      if (rs && rs->State() == ado::adStateOpen && FieldExistsInRS(rs, "nProjectID") &&
          FieldExistsInRS(rs, "nTempViewID")) {
        const NumberTools& numbers = NumberTools::Instance();
        // The two field objects are fetched once and read again after each MoveNext: they give the
        // value of the row the recordset stands on, not of the row where they were fetched.
        ado::Field& project = rs->GetFields().Item("nProjectID");
        ado::Field& view = rs->GetFields().Item("nTempViewID");
        while (!rs->Eof()) {
          if (numbers.ToLong(project.Value()) == objProject->ID()) {
            ids += std::to_string(numbers.ToLong(view.Value())) + strDelimiter;
          }
          rs->MoveNext();
        }
      }
      ids = basCTwStringManipulation::TwStrMan_StripTrailing(ids, strDelimiter);
    }

    line = 30;
    RecordsetTools::Instance().CloseRecordset(rs);
    return ids;
  } catch (...) {
    ReportCaught(fmt::format("{}.GetTempViewIDsForProj, @Line#{}", kClass, line));
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    return {};
  }
}

// Imports the objects of one type and then, through ImportObjectInfo, everything that depends on
// their new IDs. The records left in the importer by the first half are the input of the second,
// so no other import may run on this importer between the two.
bool CTwObjectImportMgr::ImportObjects(CTwSysDataImporter& importer, const CTwObjImportPropertiesPtr& entry) {
  int line = 0;
  try {
    line = 5;
    if (!entry) Raise(errnum::ObjectNotSet, kClass, "No import properties for the object type");
    const CTwObjImportProperties& e = *entry;

    line = 10;
    const std::optional<std::string> file =
        templatepaths::TemplateFilePath(e.PathToXMLs(), e.SourceXMLFileName());
    if (!file) {
      Warn(fmt::format(
          "{}.ImportObjects, @ Line #{}: '{}' is not a file of the template folder; object type {} "
          "is not imported",
          kClass, line, e.SourceXMLFileName(), e.ObjectType()));
      return false;
    }

    line = 20;
    // The importer works with its own generator, not with the one in the entry. What the entry
    // asks for has to be copied over for each type, or the settings of the type before would still
    // apply.
    ITwIDGenerator& generator = *importer.IDGenerator();
    const ITwIDGenerator& own = *e.IDGenerator();
    CTwDBFieldInfo& source = *generator.SourceDBField();
    const CTwDBFieldInfo& ownSource = *own.SourceDBField();
    // The counter takes its complete source, with table, field and filter, from the entry.
    // Numbering by the maximum takes only the data store from there and uses the entry's target
    // table and ID column. Any other mechanism leaves the shared source as it was.
    if (own.Mechanism() == idmechanism::kCounter) {
      generator.SetTryDefaultFirst(false);
      source.SetDS(ownSource.DS());
      source.SetField(ownSource.Field());
      source.SetTable(ownSource.Table());
      source.SetWhere(ownSource.Where());
    } else {
      generator.SetTryDefaultFirst(own.TryDefaultFirst());
      if (own.Mechanism() == idmechanism::kMaxPlusOne) {
        // Every type numbered by the maximum starts from its own table and ID column, whatever an
        // earlier type left in the shared source.
        source.SetDS(ownSource.DS());
        source.SetField(e.IDFieldName());
        source.SetTable(e.TargetTableName());
        source.SetWhere("");
      }
    }
    generator.SetMechanism(own.Mechanism());

    line = 30;
    // System queries take a path of their own because several rows share one ID. Copied as
    // ordinary objects, the rows of one query could each be given a different ID.
    const bool imported =
        e.ObjectType() == objtype::kSystemQueries
            ? ImportSystemQueries(importer, e, *file)
            : importer.ImportFromXML(ownSource.DS(), e.TargetTableName(), e.UniqueFieldNames(), *file,
                                     e.IDFieldName(), std::string());
    basImportMgr::ReportDroppedValues(ownSource.DS(), e.TargetTableName(), importer);
    const Long failed = Count(importer.FailedIDs());
    if (failed > 0) {
      Warn(fmt::format("{}.ImportObjects: {} object(s) of '{}' could not be imported into {}", kClass, failed,
                       e.SourceXMLFileName(), e.TargetTableName()));
    }

    line = 40;
    // Failed objects make the result false but do not end the work. The objects that did arrive
    // still need their references rewritten and their child rows imported, so ImportObjectInfo is
    // called before the && looks at result.
    bool result = failed == 0;
    // Objects found present count as well as copied ones, because references to them must also
    // move to the ID used in the target. With neither kind there are no pairs, and the follow-up
    // is left out.
    if (imported && Count(importer.ImportedIDs()) + Count(importer.ExistentIDs()) > 0) {
      result = ImportObjectInfo(importer, entry) && result;
    }
    return result;
  } catch (...) {
    ReportCaught(fmt::format("{}.ImportObjects, @ Line #{}", kClass, line));
    return false;
  }
}

// The rows of one system query share its ID, but the rows are the objects the importer copies one at
// a time. Each query therefore gets its new ID here, before its rows are copied with it: the old ID
// when no query of the table uses it, else the next above every ID of the table and every ID given by
// this import. A system query has no identity beyond its ID, so a query of the same ID in the table is
// another query: the rows of a LUM query never join it.
bool CTwObjectImportMgr::ImportSystemQueries(CTwSysDataImporter& importer,
                                             const CTwObjImportProperties& entry, const std::string& file) {
  int line = 0;
  ado::RecordsetPtr rs;
  try {
    line = 10;
    // The importer still holds records of the type handled before, at least its failures. Without
    // clearing them here, the early return for a file that cannot be opened would let
    // ImportObjects count those failures for this type.
    importer.ImportedIDs()->RemoveAll();
    importer.ExistentIDs()->RemoveAll();
    importer.FailedIDs()->RemoveAll();
    const DataStorePtr ds = entry.IDGenerator()->SourceDBField()->DS();
    const std::string& table = entry.TargetTableName();
    const std::string& idField = entry.IDFieldName();
    CTwXMLManip xml;
    rs = xml.OpenXMLToRS(file, true, 1);
    if (!rs || rs->State() != ado::adStateOpen) return false;
    if (!FieldExistsInRS(rs, idField) || !FieldExistsInRS(rs, "nRow") || !ds) {
      // Nothing to keep together: the rows go as any other objects.
      const bool result =
          importer.ImportObjectsToTable(ds, table, entry.UniqueFieldNames(), rs, idField, std::string());
      RecordsetTools::Instance().CloseRecordset(rs);
      return result;
    }

    line = 20;
    // The queries in file order.
    const NumberTools& numbers = NumberTools::Instance();
    const StringTools& strings = StringTools::Instance();
    std::vector<Long> order;
    std::unordered_set<Long> seen;
    ado::Field& id = rs->GetFields().Item(idField);
    while (!rs->Eof()) {
      const Long old = numbers.ToLong(id.Value());
      // insert reports true only for an ID not met before, so rows with the IDs 7, 7, 9, 7 give
      // the order 7, 9. The rows of one query need not stand together.
      if (seen.insert(old).second) order.push_back(old);
      rs->MoveNext();
    }

    line = 30;
    // The maximum is read once, before any row is copied. From here on highest is kept up to date
    // in memory, as the table does not yet show the IDs handed out below.
    Long highest = numbers.ToLong(
        RecordsetTools::Instance().GetMaxValue(ds->GetConnection(1), table, idField, std::string()));
    std::unordered_set<Long> given;
    std::unordered_map<Long, Long> newOf;
    std::unordered_map<Long, Long> oldOf;
    const std::string quotedID = strings.QuoteName(idField);
    for (const Long old : order) {
      Long assigned = 0;
      // An old ID is kept only if it is positive, not in the table and not handed out in this
      // loop. The table alone cannot tell the last: if it holds only 7 and the file has 7 and 8,
      // then 7 becomes 8, and the old 8 finds its ID taken and becomes 9.
      if (old > 0 && given.count(old) == 0 &&
          !ExistsInDB(ds, table, quotedID + "=" + std::to_string(old), "", nullptr)) {
        assigned = old;
      }
      if (assigned == 0) assigned = highest + 1;  // highest covers the table and every ID given
      // A kept ID can lie above the maximum and must raise it. With a table maximum of 7, keeping
      // 12 lifts highest to 12, so the next new ID is 13 and cannot run into 12.
      highest = std::max(highest, assigned);
      given.insert(assigned);
      newOf[old] = assigned;
      // The reverse map is unambiguous because no ID is assigned twice. It is needed after the
      // copy, when the importer's records know just the assigned IDs.
      oldOf[assigned] = old;
    }

    line = 40;
    // The first pass left the recordset at its end, so it is set back for the second. In ADO,
    // MoveFirst on a recordset without rows is an error, hence the test of the count.
    if (rs->RecordCount() > 0) rs->MoveFirst();
    while (!rs->Eof()) {
      // The row's old ID has to be read before it is overwritten, as it is the key to the new one.
      // Each row is visited once, so an ID just assigned is not taken for an old one and mapped a
      // second time.
      const Long old = numbers.ToLong(id.Value());
      const Long assigned = newOf[old];
      if (assigned != old || id.Value().IsNull()) {
        id.SetValue(Variant(static_cast<int>(assigned)));
        rs->Update();
      }
      rs->MoveNext();
    }
    if (rs->RecordCount() > 0) rs->MoveFirst();

    line = 50;
    // The rows are copied with the IDs they now carry; the records then say old ID -> new ID.
    const Long mechanism = importer.IDGenerator()->Mechanism();
    // Any mechanism that numbers objects would give the rows new IDs again and tear the queries
    // apart. The former setting is put back after the copy, since the generator is shared.
    importer.IDGenerator()->SetMechanism(idmechanism::kKeepOwnID);
    const bool result =
        importer.ImportObjectsToTable(ds, table, entry.UniqueFieldNames(), rs, idField, std::string());
    importer.IDGenerator()->SetMechanism(mechanism);
    for (const std::shared_ptr<Dictionary>& records : {importer.ImportedIDs(), importer.ExistentIDs()}) {
      for (const Variant& item : records->Items()) {
        const auto mapping = item.ObjectAs<CTwValueMapping>();
        if (!mapping) continue;
        // What the importer recorded as the old value is the ID the row carried during the copy,
        // that is, the assigned one. If query 7 was copied as 8, the record says 8; oldOf turns it
        // back into 7 and the mapping becomes 7 -> 8. An ID that is not in oldOf is taken as its
        // own old ID.
        const Long assigned = numbers.ToLong(mapping->OldValue());
        const auto old = oldOf.find(assigned);
        mapping->SetOldValue(Variant(static_cast<int>(old == oldOf.end() ? assigned : old->second)));
        mapping->SetNewValue(Variant(static_cast<int>(assigned)));
      }
    }

    line = 60;
    RecordsetTools::Instance().CloseRecordset(rs);
    return result;
  } catch (...) {
    ReportCaught(fmt::format("{}.ImportSystemQueries, @ Line #{}", kClass, line));
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    return false;
  }
}

// Carries the new IDs of one type into everything that refers to them. The order is fixed: pairs
// are taken from the records before these are cleared, child rows are selected while the files
// hold the old parent IDs, and the children are imported after the files have been rewritten.
bool CTwObjectImportMgr::ImportObjectInfo(CTwSysDataImporter& importer,
                                          const CTwObjImportPropertiesPtr& entry) {
  int line = 0;
  try {
    line = 10;
    if (!entry) return true;
    const CTwObjImportProperties& e = *entry;

    line = 20;
    Variant oldIDs, newIDs;
    {
      Variant importedOld, importedNew, existingOld, existingNew;
      // When no values can be extracted from one of the two record sets there is nothing to carry
      // over, and that is not treated as a failure.
      if (!basImportMgr::ExtractValues(*importer.ImportedIDs(), importedOld, importedNew) ||
          !basImportMgr::ExtractValues(*importer.ExistentIDs(), existingOld, existingNew)) {
        return true;
      }
      const ArrayTools& arrays = ArrayTools::Instance();
      // Both joins put the imported values before the existing ones, so index i means the same
      // object in both lists. With 5 -> 8 imported and 6 -> 2 found, they are (5, 6) and (8, 2).
      // The rewriting below pairs them by position.
      oldIDs = arrays.JoinLists(importedOld, existingOld);
      newIDs = arrays.JoinLists(importedNew, existingNew);
    }
    const IdPairs pairs = IdPairs::FromRecords(*importer.ImportedIDs(), *importer.ExistentIDs());
    // The pairs are all in the two lists now: the records of the objects (a criteria text and a
    // mapping each) are let go before the files are rewritten, so that they and the files never
    // take memory together. The failed objects stay recorded.
    importer.ImportedIDs()->RemoveAll();
    importer.ExistentIDs()->RemoveAll();

    line = 22;
    // The observer is optional and is called at a point where this type's references in the
    // template files still hold the old IDs.
    if (pairsObserver_) pairsObserver_(e, pairs);

    line = 25;
    // Which child rows belong to the created objects is known only before their references are
    // rewritten; an object found present keeps its own child rows.
    List createdOlds;
    createdOlds.reserve(pairs.created.size());
    for (const auto& [oldId, newId] : pairs.created) createdOlds.emplace_back(static_cast<int>(oldId));
    const std::vector<ChildSelection> selections = SelectChildRows(e, Variant(std::move(createdOlds)));

    line = 30;
    UpdateObjectIDInXMLFiles(oldIDs, newIDs, e.PathToXMLs(), e.FieldsToUpdate(), e.XMLFilesToUpdate(),
                             e.WhereClausesForUpdate(), e.FieldContainsManyVals());

    line = 40;
    // newIDs also contains the IDs of objects found present. It is the selection, made from the
    // created objects alone, that keeps the child rows of those objects out.
    const bool children = ImportChildObjects(e, newIDs, importer, selections);

    line = 50;
    // Fields are also named inside the text of tValue, where an ID is a part of the text and not
    // the field's whole value. Those markers need a rewrite of their own; it takes place while the
    // fields are handled, ahead of the system queries in kImportOrder.
    if (e.ObjectType() == objtype::kFields) {
      UpdateQueries_TwSysXMLFiles(e.PathToXMLs(), oldIDs, newIDs);
    } else if (e.ObjectType() == objtype::kCustomReports) {
      CTwHTMLObjectUpgradeMgr upgrade;
      // The outcome of the upgrade is read from the reporter: a failure count that has moved
      // during the call means that something went wrong. The count must therefore be taken
      // directly before it.
      const Long failuresBefore = ErrorReporter::Instance().FailureCount();
      upgrade.UpdateReportsOnTab(kReportTabFile, e.OstrelServerPath(), e.Project() ? e.Project()->Name() : "",
                                 oldIDs, newIDs);
      if (ErrorReporter::Instance().FailureCount() != failuresBefore) {
        // The page's failure is reported; the run's report says what it means.
        run::Current().Note(
            fmt::format("The report-tab page of {} was not brought in line with the reports' new IDs "
                        "(see the error log)",
                        e.Project() ? e.Project()->Name() : std::string("the project")));
        return false;
      }
    }
    return children;
  } catch (...) {
    ReportCaught(fmt::format("{}.ImportObjectInfo, @ Line #{}", kClass, line));
    return false;
  }
}

// Notes which rows of each child table belong to the given old parent IDs, as ascending zero-based
// row positions. Positions are used because the file is closed, rewritten and opened again before
// the rows are imported; they stay valid only as long as the rewriting keeps the number and order
// of the rows.
std::vector<CTwObjectImportMgr::ChildSelection> CTwObjectImportMgr::SelectChildRows(
    const CTwObjImportProperties& entry, const Variant& varOldIDs) {
  std::vector<ChildSelection> selections;
  const std::shared_ptr<Dictionary>& children = entry.ChildObjects();
  if (!children || children->Count() < 1) return selections;
  const std::unordered_set<Long> olds = LongSet(varOldIDs);
  for (const Variant& item : children->Items()) {
    // One selection is added per child item, even for an item that is no child object or has no
    // parent column. ImportChildObjects looks selections up by the same index, so leaving one out
    // would shift all that follow to the wrong table.
    ChildSelection selection;
    const auto child = item.ObjectAs<CTwObjImportProperties>();
    if (child && !Trim(child->IDFieldNameParent()).empty()) {
      selection.byParent = true;
      const std::optional<std::string> file =
          templatepaths::TemplateFilePath(child->PathToXMLs(), child->SourceXMLFileName());
      if (file && FileTools::Instance().FileExists(*file, true)) {
        ado::RecordsetPtr rs = CTwXMLManip().OpenXMLToRS(*file, true, 1);
        if (rs && rs->State() == ado::adStateOpen && FieldExistsInRS(rs, child->IDFieldNameParent())) {
          ado::Field& parent = rs->GetFields().Item(child->IDFieldNameParent());
          for (std::size_t i = 0; !rs->Eof(); ++i, rs->MoveNext()) {
            if (MatchesOneOf(parent.Value(), olds)) selection.rows.push_back(i);
          }
        }
        RecordsetTools::Instance().CloseRecordsetQuietly(rs);
      }
    }
    selections.push_back(std::move(selection));
  }
  return selections;
}

// Imports the child tables one after the other, each limited to the rows of the created parents if
// it has a parent column. A table that fails makes the result false, and the next one is still
// tried.
bool CTwObjectImportMgr::ImportChildObjects(const CTwObjImportProperties& entry, const Variant& varNewIDs,
                                            CTwSysDataImporter& importer,
                                            const std::vector<ChildSelection>& selections) {
  int line = 0;
  try {
    line = 10;
    const std::shared_ptr<Dictionary>& children = entry.ChildObjects();
    if (!children || children->Count() < 1) return true;
    const std::unordered_set<Long> news = LongSet(varNewIDs);
    bool result = true;
    const List items = children->Items();
    for (std::size_t k = 0; k < items.size(); ++k) {
      line = 20;
      const auto child = items[k].ObjectAs<CTwObjImportProperties>();
      if (!child) continue;
      // unrewritten_ was filled by UpdateObjectIDInXMLFiles for the same type. Both names are
      // brought to native form before they are compared, as the grouping of files there does.
      const bool unrewritten =
          std::any_of(unrewritten_.begin(), unrewritten_.end(), [&](const std::string& f) {
            return FileTools::ToNativePath(f) == FileTools::ToNativePath(child->SourceXMLFileName());
          });
      // A table without a parent column is not held back, because none of its rows is chosen by a
      // parent ID.
      if (unrewritten && !Trim(child->IDFieldNameParent()).empty()) {
        // Its rows still hold the old parent IDs: imported, they would join other parents.
        Warn(fmt::format(
            "{}.ImportChildObjects: the rows of '{}' are not imported into {}: the file could not be "
            "brought in line with the new IDs of their parents",
            kClass, child->SourceXMLFileName(), child->TargetTableName()));
        result = false;
        continue;
      }
      // The filter stays Empty for a child table without a parent column; a list of bookmarks,
      // possibly an empty one, is set only for a table that has one.
      Variant filter;
      if (!Trim(child->IDFieldNameParent()).empty()) {
        if (!varNewIDs.IsList()) continue;
        // The rows that belonged to the imported parents and now carry one of their new IDs: a row
        // of a parent that was not imported is left out even when its old parent ID equals a new one.
        line = 30;
        List bookmarks;
        const std::optional<std::string> file =
            templatepaths::TemplateFilePath(child->PathToXMLs(), child->SourceXMLFileName());
        if (k < selections.size() && file && FileTools::Instance().FileExists(*file, true)) {
          ado::RecordsetPtr rs = CTwXMLManip().OpenXMLToRS(*file, true, 1);
          if (rs && rs->State() == ado::adStateOpen && FieldExistsInRS(rs, child->IDFieldNameParent())) {
            ado::Field& parent = rs->GetFields().Item(child->IDFieldNameParent());
            const std::vector<std::size_t>& rows = selections[k].rows;
            std::size_t next = 0;
            // Walks the file and the ascending positions side by side, with next pointing at the
            // position still to come. For the rows 1 and 4, position 0 is passed over, 1 is taken,
            // 2 and 3 are passed over, 4 is taken, and the loop ends without reading the rest.
            for (std::size_t i = 0; !rs->Eof() && next < rows.size(); ++i, rs->MoveNext()) {
              if (rows[next] != i) continue;
              ++next;
              // Both conditions are needed. If parent 5 became 8 while another parent 8 was not
              // imported, rows of both now read 8, but only those that held 5 were selected. In
              // turn, a selected row whose parent ID is not among the new ones is left out.
              if (MatchesOneOf(parent.Value(), news)) bookmarks.push_back(rs->Bookmark());
            }
          }
          RecordsetTools::Instance().CloseRecordsetQuietly(rs);
        }
        // The bookmarks come from a recordset that is closed by now and are applied when the
        // importer reads the same file again. The file must not change between this point and the
        // import.
        filter = Variant(std::move(bookmarks));
      }
      line = 40;
      ImportObjectDependencies(importer, *child, filter);
      const Long failed = Count(importer.FailedIDs());
      if (failed > 0) {
        Warn(fmt::format("{}.ImportChildObjects: {} row(s) of '{}' could not be imported into {}", kClass,
                         failed, child->SourceXMLFileName(), child->TargetTableName()));
        result = false;
      }
    }
    return result;
  } catch (...) {
    ReportCaught(fmt::format("{}.ImportChildObjects, @ Line #{}", kClass, line));
    return false;
  }
}

// Imports one child table with the generator set the way the child's entry asks. The filter comes
// from ImportChildObjects, which also counts the failed rows afterwards, so the importer's failure
// records must be left in place on return.
bool CTwObjectImportMgr::ImportObjectDependencies(CTwSysDataImporter& importer,
                                                  const CTwObjImportProperties& child,
                                                  const Variant& varFilter) {
  int line = 0;
  try {
    line = 10;
    if (Trim(child.PathToXMLs()).empty()) return false;
    const std::optional<std::string> file =
        templatepaths::TemplateFilePath(child.PathToXMLs(), child.SourceXMLFileName());
    if (!file) {
      Warn(fmt::format("{}.ImportObjectDependencies, @ Line #{}: '{}' is not a file of the template folder",
                       kClass, line, child.SourceXMLFileName()));
      return false;
    }
    line = 20;
    ITwIDGenerator& generator = *importer.IDGenerator();
    // The generator still has the settings of the parent type or of the child table before, so
    // both are set anew for each child.
    generator.SetTryDefaultFirst(child.IDGenerator()->TryDefaultFirst());
    generator.SetMechanism(child.IDGenerator()->Mechanism());
    line = 30;
    const bool imported =
        importer.ImportFromXMLWithFilter(child.IDGenerator()->SourceDBField()->DS(), child.TargetTableName(),
                                         child.UniqueFieldNames(), *file, "", varFilter);
    basImportMgr::ReportDroppedValues(child.IDGenerator()->SourceDBField()->DS(), child.TargetTableName(),
                                      importer);
    return imported;
  } catch (...) {
    ReportCaught(fmt::format("{}.ImportObjectDependencies, @ Line #{}", kClass, line));
    return false;
  }
}

// Replaces old IDs by new ones in all files that hold references to one type. False means that the
// lists could not be used or that the work broke off as a whole. Trouble with a single file does
// not change the result; a file that could not be read, rewritten or saved is listed in
// unrewritten_ for ImportChildObjects.
bool CTwObjectImportMgr::UpdateObjectIDInXMLFiles(const Variant& varOldIDs, const Variant& varNewIDs,
                                                  const std::string& strPath, const Variant& varFieldNames,
                                                  const Variant& varXMLFiles, const Variant& varWhereClauses,
                                                  const Variant& varManyValues) {
  int line = 0;
  try {
    line = 10;
    if (!varOldIDs.IsList() || !varNewIDs.IsList() || !varFieldNames.IsList() || !varXMLFiles.IsList()) {
      return false;
    }

    line = 20;
    // Field i lies in file i, so lists of different lengths would leave a field without a file or
    // a file without a field. Nothing is rewritten in that case.
    if (varFieldNames.UBound() != varXMLFiles.UBound()) {
      Warn(std::string(kClass) +
           ".UpdateObjectIDInXMLFiles - the varFieldNamesToUpdate and varResXMLFilesForFields must be the "
           "same "
           "length.");
      return false;
    }

    line = 30;
    // The positions grouped by file, files in the order of their first position: each file is read
    // once, all its positions are rewritten in list order (each on all rows, as a fresh read of the
    // file would show them), and it is saved once when a row changed.
    const StringTools& strings = StringTools::Instance();
    const NumberTools& numbers = NumberTools::Instance();
    const List& fields = varFieldNames.AsList();
    const List& files = varXMLFiles.AsList();
    std::vector<FilePositions> groups;
    std::map<std::string, std::size_t> groupOf;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string name = strings.ToString(files[i]);
      // try_emplace stores the index of the group about to be added, or returns the one already
      // there. The files A, B, A give group 0 for A with the positions 0 and 2, and group 1 for B
      // with position 1.
      const auto [it, added] = groupOf.try_emplace(FileTools::ToNativePath(name), groups.size());
      if (added) groups.push_back(FilePositions{name, {}});
      groups[it->second].positions.push_back(i);
    }
    // The lists of filters and of many-value flags may be shorter than the field list or missing.
    // A position beyond their end gets no filter here and a single value in manyAt.
    auto whereAt = [&](std::size_t i) {
      return varWhereClauses.IsList() && i < varWhereClauses.AsList().size()
                 ? strings.ToString(varWhereClauses.AsList()[i])
                 : std::string();
    };
    auto manyAt = [&](std::size_t i) {
      return varManyValues.IsList() && i < varManyValues.AsList().size() &&
             numbers.ToLong(varManyValues.AsList()[i]) != 0;
    };

    line = 40;
    FileTools& fileTools = FileTools::Instance();
    CTwXMLManip xml;
    // The list describes one type's rewriting. Names left from an earlier type would make
    // ImportChildObjects hold back child tables whose files are now in order.
    unrewritten_.clear();
    for (const FilePositions& group : groups) {
      ado::RecordsetPtr rs;
      try {
        // The trace of the rewrite of one file, as each position names one file.
        Trace("[UpdateXMLFiles] Files to update: '0");
        Trace("[UpdateXMLFiles] Processing  '" + group.name);
        if (Trim(group.name).empty()) continue;
        const std::optional<std::string> file = templatepaths::TemplateFilePath(strPath, group.name);
        if (!file) {
          Warn(
              fmt::format("{}.UpdateObjectIDInXMLFiles: '{}' is not a file of the template folder '{}'; its "
                          "references are not rewritten",
                          kClass, group.name, strPath));
          continue;
        }
        // A file that does not exist has no rows with old IDs, so it is not entered in
        // unrewritten_.
        if (!fileTools.FileExists(*file, true)) {
          Trace("[UpdateXMLFiles] Template '" + *file + "' didn't exist.");
          continue;
        }
        Trace("[UpdateXMLFiles] Opening as RS: " + *file);
        rs = xml.OpenXMLToRS(*file, true, 1);
        if (!rs || rs->State() != ado::adStateOpen) {
          Warn(fmt::format(
              "{}.UpdateObjectIDInXMLFiles: '{}' could not be read; its references to the old IDs stay",
              kClass, *file));
          unrewritten_.push_back(group.name);
          continue;
        }
        bool changed = false;
        for (const std::size_t i : group.positions) {
          // The fields of one file share the recordset, and the pass for the field before may have
          // left it anywhere. Going back to the first row lets each pass see all rows, including
          // the changes already made.
          if (rs->RecordCount() > 0) rs->MoveFirst();
          // The replacement stands before the || so that it runs for each position. With changed
          // in front, the first field that had a replacement would keep the remaining fields of
          // the file from being rewritten.
          changed = basImportMgr::ReplaceRSFieldValues(varOldIDs, varNewIDs, rs, strings.ToString(fields[i]),
                                                       whereAt(i), manyAt(i)) ||
                    changed;
        }
        if (changed) {
          // The backup must come before the save, which overwrites this very file.
          fileTools.BackupFile(*file, "");
          Trace("[UpdateXMLFiles] SaveRSToXML is about to be called for " + *file);
          if (!xml.SaveRSToXML(rs, *file, true, false, 1)) {
            Warn(fmt::format("{}.UpdateObjectIDInXMLFiles: '{}' could not be saved; it keeps its old content",
                             kClass, *file));
            // A file that was not saved still holds the old IDs, although the recordset in memory
            // has the new ones. Listing it keeps its child rows from being imported under the
            // wrong parents.
            unrewritten_.push_back(group.name);
          }
        } else {
          Trace("[UpdateXMLFiles] Nothing has been replaced.");
        }
        RecordsetTools::Instance().CloseRecordset(rs);
      } catch (...) {
        // This file keeps its old content; the next one is still rewritten.
        ReportCaught(fmt::format("{}.UpdateObjectIDInXMLFiles, @ Line #{}", kClass, line));
        RecordsetTools::Instance().CloseRecordsetQuietly(rs);
        unrewritten_.push_back(group.name);
      }
    }
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.UpdateObjectIDInXMLFiles, @ Line #{}", kClass, line));
    return false;
  }
}

// Brings the field markers in the system query file in line with the new field IDs. A missing file
// gives false; otherwise the result is true unless an exception occurs, whether or not a marker
// was replaced.
bool CTwObjectImportMgr::UpdateQueries_TwSysXMLFiles(const std::string& strPath, const Variant& varOldIDs,
                                                     const Variant& varNewIDs) {
  int line = 0;
  ado::RecordsetPtr rs;
  try {
    line = 10;
    const std::optional<std::string> file = templatepaths::TemplateFilePath(strPath, "tblQueries_TwSys.xml");
    if (!file || !FileTools::Instance().FileExists(*file, true)) return false;

    line = 20;
    CTwXMLManip xml;
    rs = xml.OpenXMLToRS(*file, true, 1);
    // True here means that the rows could be gone through, not that a text changed. False covers a
    // recordset that is null or closed, lists that do not fit together, a missing tValue column
    // and an exception; the file is then left as it is.
    if (UpdateQueries_TwSysValueField(rs, varOldIDs, varNewIDs)) {
      line = 30;
      // The save encodes every row wherever the recordset stands (here at its end).
      xml.SaveRSToXML(rs, *file, true, false, 1);
    }

    line = 40;
    RecordsetTools::Instance().CloseRecordset(rs);
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.UpdateQueries_TwSysXMLFiles, @ Line #{}", kClass, line));
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    return false;
  }
}

// Rewrites the markers in tValue row by row in the open recordset. Saving is left to the caller,
// so the changes exist in memory only when this returns.
bool CTwObjectImportMgr::UpdateQueries_TwSysValueField(const ado::RecordsetPtr& rs, const Variant& varOldIDs,
                                                       const Variant& varNewIDs) {
  int line = 0;
  try {
    line = 10;
    if (!rs || !varOldIDs.IsList() || !varNewIDs.IsList()) return false;
    // Old and new IDs belong together by position, and the loop below reads news at each index of
    // olds. Lists of different lengths are refused before that.
    if (varOldIDs.UBound() != varNewIDs.UBound()) {
      Warn(std::string(kClass) +
           ".UpdateQueries_TwSysValueField - The varCombinedOldValues and varCombinedNewValues arrays must "
           "have the "
           "same length.");
      return false;
    }
    if (rs->State() != ado::adStateOpen || !FieldExistsInRS(rs, "tValue")) return false;

    line = 20;
    // old ID -> new ID (decimal texts), the first pair that changes an ID.
    const NumberTools& numbers = NumberTools::Instance();
    const List& olds = varOldIDs.AsList();
    const List& news = varNewIDs.AsList();
    std::unordered_map<std::string, std::string> newFor;
    for (std::size_t i = 0; i < olds.size(); ++i) {
      const Long o = numbers.ToLong(olds[i]);
      const Long n = numbers.ToLong(news[i]);
      // Keys and values are decimal texts because that is how the IDs stand in the markers. Pairs
      // that change nothing are left out before the first one counts: (5, 5), (5, 8), (5, 9) map 5
      // to 8, where storing the first pair of all would have kept 5.
      if (o != n) newFor.try_emplace(std::to_string(o), std::to_string(n));
    }

    line = 30;
    const StringTools& strings = StringTools::Instance();
    ado::Field& value = rs->GetFields().Item("tValue");
    if (rs->RecordCount() > 0) rs->MoveFirst();
    while (!rs->Eof()) {
      const Variant current = value.Value();
      // A null tValue is skipped, so it stays null and is not turned into a text.
      if (!current.IsNull()) {
        const std::string text = strings.ToString(current);
        std::string rewritten = ReplaceFieldMarkers(text, newFor);
        // Only rows whose text differs are written. The whole text is compared because interim
        // markers may have become plain ones even where no ID was replaced.
        if (rewritten != text) {
          value.SetValue(Variant(std::move(rewritten)));
          rs->Update();
        }
      }
      rs->MoveNext();
    }
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.UpdateQueries_TwSysValueField, @ Line #{}", kClass, line));
    return false;
  }
}

}  // namespace tw
