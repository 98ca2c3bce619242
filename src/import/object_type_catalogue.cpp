#include "import/object_type_catalogue.h"

#include <fmt/format.h>

#include <vector>

#include "components/helpers/array_tools.h"
#include "components/helpers/error_reporter.h"
#include "components/helpers/number_tools.h"
#include "components/server/server_project.h"
#include "core/error.h"
#include "core/text.h"
#include "support/string_manipulation.h"

namespace tw::catalogue {

namespace {

using namespace basCTwStringManipulation;

constexpr const char* kClass = "CTwObjectImportMgr";

// Which data store the ID source of an object type reads its counter from.
enum class IdStore { Target, ProjectDefinitions };
// How an object type's list of where clauses (or of many-values flags) is made: left Empty, or one
// element per reference taken from the reference table.
enum class PerReference { None, Listed };

// One object type. A setting that is absent is written as "" and not as a null pointer:
// GetImportProperties dereferences idWhereTable to test it and hands the other texts to string
// setters.
struct ObjectTypeRow {
  Long code;
  const char* objects;
  const char* sourceXMLFile;
  const char* targetTable;
  std::vector<const char*> uniqueFields;
  // Passed on unchanged to SetMechanism. The rows pair 4 with a named ID source and defaultFirst
  // false, and 1 with an empty ID source and defaultFirst true, so change these columns together.
  Long mechanism;
  bool defaultFirst;
  // ID source: table / field / data store / where condition ("" = not set).
  const char* idTable;
  // CTwSysDataImporter replaces an empty table or field in its generator's ID source with the
  // target table and the ID field, so "" there means the counter is the target table itself.
  const char* idField;
  // Target keeps the store that NewEntry has set. ProjectDefinitions makes GetImportProperties
  // replace it, which also makes the project a required argument for that type.
  IdStore idStore;
  const char* idWhereTable;  // the where condition names this table: tName='<table>'
  // With None the clauses of the type's reference rows are dropped. That loses nothing today,
  // since those rows all carry "", but a type must be switched to Listed before one of its
  // references gets a real clause.
  PerReference whereClauses;
  // The same holds for the flags: fields are the one type with a reference marked many, and the
  // one type that is Listed here.
  PerReference manyValues;
};

// clang-format off

// Object types (all use the ID field "nID").
const std::vector<ObjectTypeRow>& ObjectTypes() {
  using enum IdStore;
  using enum PerReference;
  // Built on the first call and kept until the program ends, so the reference returned, and
  // pointers to its rows, stay valid for callers.
  static const std::vector<ObjectTypeRow> rows = {
  // code  objects                source XML file                   target table                  unique fields                                  mech  default  ID source: table    field                 store               where: tName=   where clauses  many
    {1,  "fields",              "tblDtsFields.xml",               "tblDtsFields",               {"tName", "tTableName", "tBoundControlName"},   4,    false,   "tblNextID",        "nID",                ProjectDefinitions, "tblDtsFields", Listed,        Listed},
    {2,  "custom queries",      "tblSystemCustomQueries.xml",     "tblSystemCustomQueries",     {"tName"},                                     4,    false,   "tblNextObjectID",  "nNewQueryID",        Target,             "",             Listed,        None},
    {3,  "custom sorts",        "tblSystemCustomSorts.xml",       "tblSystemCustomSorts",       {"tName"},                                     4,    false,   "tblNextObjectID",  "nNewSortID",         Target,             "",             Listed,        None},
    {4,  "custom report pages", "tblSystemCustomReportPages.xml", "tblSystemCustomReportPages", {"tName"},                                     4,    false,   "tblNextObjectID",  "nNewPageID",         Target,             "",             None,          None},
    {5,  "custom reports",      "tblSystemCustomReports.xml",     "tblSystemCustomReports",     {"tName"},                                     4,    false,   "tblNextObjectID",  "nNewReportID",       Target,             "",             Listed,        None},
    {6,  "tabs",                "tblTabs.xml",                    "tblTabs",                    {"tSubFormName"},                              1,    true,    "",                 "",                   Target,             "",             Listed,        None},
    {7,  "system queries",      "tblQueries_TwSys.xml",           "tblQueries_TwSys",           {"nID", "nRow"},                               1,    true,    "",                 "",                   Target,             "",             None,          None},
    {8,  "data views",          "tblDataView.xml",                "tblDataView",                {"nID"},                                       1,    true,    "",                 "",                   Target,             "",             None,          None},
    {9,  "custom layouts",      "tblSystemCustomLayouts.xml",     "tblSystemCustomLayouts",     {"tName"},                                     4,    false,   "tblNextObjectID",  "nNewLayoutID",       Target,             "",             Listed,        None},
    {10, "custom conditions",   "tblSystemCustomConditions.xml",  "tblSystemCustomConditions",  {"tName"},                                     4,    false,   "tblNextObjectID",  "nNewWhenID",         Target,             "",             None,          None},
    {11, "notifications",       "tblNotification.xml",            "tblNotification",            {"tName"},                                     4,    false,   "tblNextObjectID",  "nNewNotificationID", Target,             "",             None,          None},
  };
  return rows;
}

// One place outside the object's own table where its ID is stored. For example, the row of type 6
// says that a tab's ID also stands in nDestinationTabID of tblDtsFields.xml, so a tab with a new
// ID needs that column rewritten.
struct ReferenceRow {
  Long code;
  const char* field;
  const char* xmlFile;
  const char* where;  // "" = all rows
  bool many;          // the field holds several IDs separated by ";"
};

// References rewritten after an import, in position order per object type. Type 7 has none.
const std::vector<ReferenceRow>& References() {
  static const std::vector<ReferenceRow> rows = {
  // code  field                 XML file                                where clause                                               many
    {1,  "nDtsFieldID",       "tblQueries_TwSys.xml",                 "",                                                        false},
    {1,  "nDtsFieldID",       "tblSystemQueries.xml",                 "",                                                        false},
    {1,  "nDtsFieldID",       "tblSystemReportListings.xml",          "",                                                        false},
    {1,  "nDtsFieldID",       "tblSystemSorts.xml",                   "",                                                        false},
    {1,  "nDtsFieldID",       "tblSystemLayouts.xml",                 "",                                                        false},
    {1,  "nFieldID",          "tblRuleCondition.xml",                 "",                                                        false},
    {1,  "nFieldID",          "tblPossibleValue.xml",                 "",                                                        false},
    {1,  "tValue",            "tblPossibleValue.xml",                 "[nActionType]=2 OR [nActionType]=3 OR [nActionType]=5",   true},
    {1,  "nDtsFieldID",       "tblSLARuleCondition.xml",              "",                                                        false},
    {1,  "nFieldID",          "tblSetFieldValue.xml",                 "",                                                        false},
    {1,  "nFieldID",          "tblMailIntegrationDefaultValues.xml",  "",                                                        false},
    {1,  "nFieldID",          "tblNewIssueActionDefaultValues.xml",   "",                                                        false},
    {1,  "nFieldID",          "tblMailIntegrationFieldMapping.xml",   "",                                                        false},
    {1,  "tValue",            "tblProperty.xml",                      "[nID]=5 OR [nID]=7",                                      true},
    {1,  "nDtsFieldID",       "tblSystemConditions.xml",              "",                                                        false},
    // The report summaries and times name fields too (they are imported with their reports).
    {1,  "nDtsFieldID",       "tblSystemReportSummaries.xml",         "",                                                        false},
    {1,  "nDtsFieldID",       "tblSystemReportTimes.xml",             "",                                                        false},

    {2,  "nID",               "tblSystemQueries.xml",                 "",                                                        false},
    {2,  "nObjID",            "tblQuery_Security.xml",                "",                                                        false},
    {2,  "nQueryID",          "tblSystemCustomReports.xml",           "",                                                        false},

    {3,  "nID",               "tblSystemSorts.xml",                   "",                                                        false},
    {3,  "nObjID",            "tblSort_Security.xml",                 "",                                                        false},
    {3,  "nSortID",           "tblSystemCustomReports.xml",           "",                                                        false},

    {4,  "nID",               "tblSystemReportPageSections.xml",      "",                                                        false},
    {4,  "nPageID",           "tblSystemCustomReports.xml",           "",                                                        false},
    {4,  "nID",               "tblSystemReportPageLayouts.xml",       "",                                                        false},

    {5,  "nID",               "tblSystemReportListings.xml",          "",                                                        false},
    {5,  "nObjID",            "tblReport_Security.xml",               "",                                                        false},
    {5,  "nID",               "tblSystemReportSummaries.xml",         "",                                                        false},
    {5,  "nID",               "tblSystemReportTimes.xml",             "",                                                        false},

    {6,  "nDestinationTabID", "tblDtsFields.xml",                     "",                                                        false},

    {8,  "nObjID",            "tblDataView_Security.xml",             "",                                                        false},
    {8,  "nDataViewID",       "tblDtsFields.xml",                     "",                                                        false},
    {8,  "tDataSource",       "tblTabs.xml",                          "",                                                        false},

    {9,  "nID",               "tblSystemLayouts.xml",                 "",                                                        false},
    {9,  "nObjID",            "tblLayout_Security.xml",               "",                                                        false},

    {10, "nWhenID",           "tblNotification.xml",                  "",                                                        false},
    {10, "nID",               "tblSystemConditions.xml",              "",                                                        false},

    {11, "nID",               "tblWho.xml",                           "",                                                        false},
  };
  return rows;
}

// Extra references of one type, one for each file in xmlFiles. A type listed here must have
// whereClauses set to Listed in ObjectTypes, because every added file also appends a where clause.
struct TempViewRow {
  Long code;
  const char* field;
  std::vector<const char*> xmlFiles;  // relative to the template copy: three folders above it
  // Must be true exactly when the type's manyValues is Listed. Otherwise the flags would be
  // shorter than the other lists, or would start at the wrong position.
  bool addToMany;                     // a false is added to the many list per file
};

// References held by the server's web-view update files, added when temporary views are given.
// Types 4, 7, 8, 10 and 11 have none.
const std::vector<TempViewRow>& TempViewReferences() {
  // Shared by fields and tabs. It has to be initialised before the rows below, which copy it.
  static const std::vector<const char*> viewFiles = {
      "..\\..\\..\\UpdateView.xml", "..\\..\\..\\UpdateView_NoInv.xml", "..\\..\\..\\UpdateView_Reg.xml",
      "..\\..\\..\\UpdateFieldAttribute.xml"};
  static const std::vector<TempViewRow> rows = {
  // code  field         XML files                              added to the many list
    {1,  "nFieldID",   viewFiles,                             true},
    {6,  "nTabID",     viewFiles,                             false},
    {2,  "nQueryID",   {"..\\..\\..\\UpdateQuery.xml"},     false},
    {3,  "nSortID",    {"..\\..\\..\\UpdateSort.xml"},      false},
    {9,  "nLayoutID",  {"..\\..\\..\\UpdateLayout.xml"},    false},
    {5,  "nReportID",  {"..\\..\\..\\UpdateReport.xml"},    false},
  };
  return rows;
}

// One child table of an object type. Code and dependency together must be unique:
// GetObjectDependency applies every row that matches, so a second one would overwrite the settings
// of the first.
struct ChildTableRow {
  Long code;
  Long dependency;
  const char* sourceXMLFile;
  const char* targetTable;
  std::vector<const char*> uniqueFields;
  const char* parentIDField;
};

// Child tables, in key order per object type (the key is the position, not the dependency number:
// the report pages' first child is dependency 2 under key 1). The report pages' layouts and the
// reports' summaries and times are exported with the other definitions tables and follow their parents
// like the other child tables.
const std::vector<ChildTableRow>& ChildTables() {
  static const std::vector<ChildTableRow> rows = {
  // code  dep  source XML file                      target table                     unique fields          parent ID field
    {2,  1,   "tblQuery_Security.xml",             "tblQuery_Security",             {"nObjID", "tGroup"},  "nObjID"},
    {2,  2,   "tblSystemQueries.xml",              "tblSystemQueries",              {"nID", "nRow"},       "nID"},
    {3,  1,   "tblSort_Security.xml",              "tblSort_Security",              {"nObjID", "tGroup"},  "nObjID"},
    {3,  2,   "tblSystemSorts.xml",                "tblSystemSorts",                {"nID", "nRow"},       "nID"},
    {4,  2,   "tblSystemReportPageSections.xml",   "tblSystemReportPageSections",   {"nID", "nSection"},   "nID"},
    {4,  1,   "tblSystemReportPageLayouts.xml",    "tblSystemReportPageLayouts",    {"nID", "nRow"},       "nID"},
    {5,  1,   "tblReport_Security.xml",            "tblReport_Security",            {"nObjID", "tGroup"},  "nObjID"},
    {5,  2,   "tblSystemReportListings.xml",       "tblSystemReportListings",       {"nID", "nRow"},       "nID"},
    {5,  3,   "tblSystemReportSummaries.xml",      "tblSystemReportSummaries",      {"nID", "nRow"},       "nID"},
    {5,  4,   "tblSystemReportTimes.xml",          "tblSystemReportTimes",          {"nID", "nRow"},       "nID"},
    {8,  1,   "tblDataView_Security.xml",          "tblDataView_Security",          {"nObjID", "tGroup"},  "nObjID"},
    {9,  1,   "tblLayout_Security.xml",            "tblLayout_Security",            {"nObjID", "tGroup"},  "nObjID"},
    {9,  2,   "tblSystemLayouts.xml",              "tblSystemLayouts",              {"nID", "nRow"},       "nID"},
  };
  return rows;
}

// clang-format on

Variant TextList(const std::vector<const char*>& texts) {
  // Keeps the order of the names, which is also the order in which CTwSysDataImporter joins them
  // into its uniqueness criteria.
  List list;
  list.reserve(texts.size());
  for (const char* t : texts) list.emplace_back(t);
  return Variant(std::move(list));
}

// The common settings of every entry: the ID source's data store and where condition, the folder and
// the object type.
CTwObjImportPropertiesPtr NewEntry(Long code, const DataStorePtr& dsTarget, const std::string& path) {
  // A fresh entry on each call, so a caller can change its ID source without touching the entry of
  // a parent or a sibling.
  auto entry = std::make_shared<CTwObjImportProperties>();
  entry->IDGenerator()->SourceDBField()->SetDS(dsTarget);
  entry->IDGenerator()->SourceDBField()->SetWhere("");
  entry->SetPathToXMLs(path);
  entry->SetObjectType(code);
  return entry;
}

}  // namespace

std::string TempViewFilter(const std::string& strTempViewIDs) {
  // The empty result is what GetImportProperties tests to decide whether the web-view files are
  // added at all.
  if (strTempViewIDs.empty()) return {};
  std::string filter;
  for (const Variant& part : SplitText(strTempViewIDs, ";")) {
    // Each part is converted to a number before it goes into the filter, so no text from the
    // argument is copied into the condition.
    filter += TwStrMan_BracketName("nTempViewID") + "=" +
              std::to_string(NumberTools::Instance().ToLong(part)) + " OR ";
  }
  // The loop ends every part with " OR ", so for "12;15" the text still ends in "OR " here. The
  // last operator must go before the filter can be used as a condition.
  return Trim(TwStrMan_StripTrailing(filter, "OR"));
}

// Fills the entry in the order common settings, child tables, type row, references. The code is
// looked up in each table separately, so a new object type needs a row in ObjectTypes and may have
// none in the others.
CTwObjImportPropertiesPtr GetImportProperties(Long lngObjType, const DataStorePtr& dsTarget,
                                              const std::string& strPathToXMLs,
                                              const std::shared_ptr<ServerProject>& objProject,
                                              const std::string& strOstrelServerPath,
                                              const std::string& strTempViewIDs) {
  // A step number, not a source line. It is declared outside the try block so that the handler can
  // report which step was running.
  int line = 0;
  try {
    line = 10;
    CTwObjImportPropertiesPtr entry = NewEntry(lngObjType, dsTarget, strPathToXMLs);

    line = 20;
    // Types 1, 6, 7, 10 and 11 have no child rows and get nullptr here.
    entry->SetChildObjects(GetChildDependencies(lngObjType, dsTarget, strPathToXMLs));

    line = 30;
    const std::string tempViewFilter = TempViewFilter(strTempViewIDs);

    line = 40;
    const ObjectTypeRow* type = nullptr;
    // The scan does not stop at a match, so codes must be unique; with two rows of one code the
    // later would win. The pointer stays valid because the table is static.
    for (const ObjectTypeRow& row : ObjectTypes()) {
      if (row.code == lngObjType) type = &row;
    }
    if (type == nullptr) return entry;

    entry->SetSourceXMLFileName(type->sourceXMLFile);
    entry->SetTargetTableName(type->targetTable);
    entry->SetUniqueFieldNames(TextList(type->uniqueFields));
    entry->SetIDFieldName("nID");
    ITwIDGenerator& generator = *entry->IDGenerator();
    generator.SetMechanism(type->mechanism);
    generator.SetTryDefaultFirst(type->defaultFirst);
    CTwDBFieldInfo& source = *generator.SourceDBField();
    source.SetTable(type->idTable);
    source.SetField(type->idField);

    line = 50;
    // Overrides the store set by NewEntry. The project is tested first because it is dereferenced
    // on the next step; the error raised is reported by the handler below, and the caller gets
    // nullptr.
    if (type->idStore == IdStore::ProjectDefinitions) {
      if (!objProject) Raise(errnum::ObjectNotSet, kClass, "No project to take the definitions store from");
      source.SetDS(objProject->DataStores().Item(64));
    }
    // For fields this gives tName='tblDtsFields', which picks the counter row of that table. The
    // other types keep the empty condition from NewEntry.
    if (*type->idWhereTable != '\0') {
      source.SetWhere("tName='" + TwStrMan_EscapeQuotes(Variant(type->idWhereTable)) + "'");
    }
    // The entry takes the project and the server path for custom reports alone; for other types
    // both arguments leave no trace in it, apart from the definitions store used by fields.
    if (lngObjType == objtype::kCustomReports) {
      entry->SetProject(objProject);
      entry->SetOstrelServerPath(strOstrelServerPath);
    }

    line = 60;
    // Four parallel lists: position i of each describes the same reference. For fields the eighth
    // position reads tValue, tblPossibleValue.xml, the nActionType condition and true.
    List fields, files, wheres, many;
    for (const ReferenceRow& ref : References()) {
      if (ref.code != lngObjType) continue;
      fields.emplace_back(ref.field);
      files.emplace_back(ref.xmlFile);
      wheres.emplace_back(ref.where);
      many.emplace_back(ref.many);
    }
    // Types without references keep all four lists Empty.
    Variant fieldList, fileList, whereList, manyList;
    // Type 7 has no references and passes this block by. Types such as 4 get fields and files but
    // leave the other two lists Empty, which differs from a list of empty clauses.
    if (!fields.empty()) {
      fieldList = Variant(std::move(fields));
      fileList = Variant(std::move(files));
      if (type->whereClauses == PerReference::Listed) whereList = Variant(std::move(wheres));
      if (type->manyValues == PerReference::Listed) manyList = Variant(std::move(many));
    }

    line = 70;
    if (!tempViewFilter.empty()) {
      const ArrayTools& arrays = ArrayTools::Instance();
      for (const TempViewRow& add : TempViewReferences()) {
        if (add.code != lngObjType) continue;
        // One position is added per file. A tab with the view ID 12 starts with one reference and
        // ends with five; the second reads nTabID, the UpdateView.xml path and [nTempViewID]=12.
        // Fields grow from fifteen to nineteen in all four lists.
        for (const char* file : add.xmlFiles) {
          arrays.AddElement(fieldList, Variant(add.field), true);
          arrays.AddElement(fileList, Variant(file), true);
          arrays.AddElement(whereList, Variant(tempViewFilter), true);
          if (add.addToMany) arrays.AddElement(manyList, Variant(false), true);
        }
      }
    }

    line = 80;
    // Set last, when the lists have reached their final length. They are moved, so the local
    // variants must not be read afterwards.
    entry->SetFieldsToUpdate(std::move(fieldList));
    entry->SetXMLFilesToUpdate(std::move(fileList));
    entry->SetWhereClausesForUpdate(std::move(whereList));
    entry->SetFieldContainsManyVals(std::move(manyList));
    return entry;
  } catch (...) {
    ReportCaught(fmt::format("{}.GetImportProperties, @ Line #{}", kClass, line));
    return nullptr;
  }
}

// Returns nullptr both for a type without child tables and after a reported failure, so callers
// have to test the result before they walk the keys.
std::shared_ptr<Dictionary> GetChildDependencies(Long lngObjType, const DataStorePtr& dsTarget,
                                                 const std::string& strPathToXMLs) {
  int line = 0;
  try {
    line = 10;
    std::shared_ptr<Dictionary> children;
    int key = 0;
    for (const ChildTableRow& row : ChildTables()) {
      if (row.code != lngObjType) continue;
      line = 20;
      // Created at the first matching row, which is what makes a type without children answer
      // nullptr instead of an empty dictionary.
      if (!children) children = std::make_shared<Dictionary>();
      CTwObjImportPropertiesPtr child =
          GetObjectDependency(lngObjType, row.dependency, dsTarget, strPathToXMLs);
      // The key counts matches from 1 and ignores the dependency number: custom reports get "1"
      // and "2", the report pages get "1" for dependency 2. Reordering the rows of a type in
      // ChildTables therefore changes its keys.
      children->Add(std::to_string(++key), Variant(ObjectPtr(child)));
    }
    return children;
  } catch (...) {
    ReportCaught(fmt::format("{}.GetChildDependencies, @ Line #{}", kClass, line));
    return nullptr;
  }
}

// The pair is looked up again in ChildTables, so the method can also be called on its own for a
// single child table.
CTwObjImportPropertiesPtr GetObjectDependency(Long lngObjType, Long lngDependency,
                                              const DataStorePtr& dsTarget,
                                              const std::string& strPathToXMLs) {
  int line = 0;
  try {
    line = 10;
    CTwObjImportPropertiesPtr entry = NewEntry(lngObjType, dsTarget, strPathToXMLs);
    entry->SetDependencyType(lngDependency);

    line = 20;
    for (const ChildTableRow& row : ChildTables()) {
      if (row.code != lngObjType || row.dependency != lngDependency) continue;
      // Child rows take no number of their own. CTwSysDataImporter skips its ID step under this
      // mechanism and copies the rows with the IDs they hold at that moment.
      entry->IDGenerator()->SetMechanism(idmechanism::kKeepOwnID);
      entry->IDGenerator()->SetTryDefaultFirst(false);
      entry->SetSourceXMLFileName(row.sourceXMLFile);
      entry->SetTargetTableName(row.targetTable);
      entry->SetUniqueFieldNames(TextList(row.uniqueFields));
      // The parent's column is named here while the entry's own ID field name is left unset, since
      // a child row is identified by its unique fields.
      entry->SetIDFieldNameParent(row.parentIDField);
    }
    return entry;
  } catch (...) {
    ReportCaught(fmt::format("{}.GetObjectDependency, @ Line #{}", kClass, line));
    return nullptr;
  }
}

}  // namespace tw::catalogue
