// The import properties record and the object type catalogue: defaults, the entries' settings, the
// references with and without temporary views, the child tables, and every name checked against the
// tables of a project definitions database.
#include <gtest/gtest.h>

#include <set>

#include "common/memory_sinks.h"
#include "components/helpers/error_reporter.h"
#include "components/server/schema_catalog.h"
#include "components/server/server_project.h"
#include "core/text.h"
#include "import/object_type_catalogue.h"

namespace tw {
namespace {

using catalogue::GetImportProperties;
using catalogue::GetObjectDependency;

// Turns a list Variant into strings, so that whole lists can be compared at once. Anything that is
// not a list, an Empty Variant included, gives an empty vector; the tests therefore ask IsEmpty()
// where a list must be absent.
std::vector<std::string> Texts(const Variant& list) {
  std::vector<std::string> out;
  if (!list.IsList()) return out;
  for (const Variant& v : list.AsList()) out.push_back(ToText(v));
  return out;
}

// A project whose definitions store is the given one.
std::shared_ptr<ServerProject> ProjectWith(const DataStorePtr& definitions) {
  ServerProject::Info info;
  info.id = 7;
  info.name = "Demo";
  auto project = std::make_shared<ServerProject>(info);
  // The catalogue looks for the definitions store in this collection. A project that lacks it gets
  // no entry for type 1, as the test of unknown codes shows further down.
  project->DataStores().Add(definitions);
  return project;
}

TEST(ImportPropertiesTest, NewRecordHasADefaultGeneratorAndNoChildren) {
  // Weak pointers outlive the record in the block below. They expire at its end only if the record
  // was the last owner of its generator and its children.
  std::weak_ptr<ITwIDGenerator> generator;
  std::weak_ptr<Dictionary> children;
  {
    CTwObjImportProperties p;
    ASSERT_NE(p.IDGenerator(), nullptr);
    EXPECT_EQ(p.IDGenerator()->Mechanism(), 0);
    EXPECT_EQ(p.IDGenerator()->DefaultID(), 0);
    EXPECT_FALSE(p.IDGenerator()->TryDefaultFirst());
    // The two field descriptions exist from the start, with blank names and no store, so callers
    // can fill them in without creating them first.
    EXPECT_EQ(p.IDGenerator()->SourceDBField()->Table(), "");
    EXPECT_EQ(p.IDGenerator()->TargetDBField()->DS(), nullptr);
    EXPECT_EQ(p.ChildObjects(), nullptr);
    EXPECT_EQ(p.Project(), nullptr);
    EXPECT_TRUE(p.FieldsToUpdate().IsEmpty());
    EXPECT_TRUE(p.UniqueFieldNames().IsEmpty());
    EXPECT_EQ(p.ObjectType(), 0);
    EXPECT_EQ(p.DependencyType(), 0);
    EXPECT_EQ(p.PathToXMLs(), "");
    generator = p.IDGenerator();
    // The dictionary is passed as a temporary, which leaves the record as its owner; a cycle
    // between the two would keep it alive past the block.
    p.SetChildObjects(std::make_shared<Dictionary>());
    children = p.ChildObjects();
  }
  EXPECT_TRUE(generator.expired());
  EXPECT_TRUE(children.expired());
}

// Builds catalogue entries from fixed arguments. The two stores differ in their database names and
// are compared by pointer, so a test can tell whether an entry took the target store or the one of
// the project.
class CatalogueTest : public ::testing::Test {
 protected:
  DataStorePtr target_ = std::make_shared<DataStore>(64, "(local)", "Target_Defs");
  DataStorePtr projectDefs_ = std::make_shared<DataStore>(64, "(local)", "Project_Defs");
  // Must stay declared after projectDefs_: members are initialized in the order of declaration,
  // and this one puts that store into the project.
  std::shared_ptr<ServerProject> project_ = ProjectWith(projectDefs_);
  const std::string path_ = "/srv/Import/#Template#3/Proj_Demo";

  CTwObjImportPropertiesPtr Entry(Long code, const std::string& tempViews = {}) {
    return GetImportProperties(code, target_, path_, project_, "/srv", tempViews);
  }
};

TEST_F(CatalogueTest, ObjectTypesCarryTheirIdSources) {
  struct Case {
    Long code;
    const char* file;
    std::vector<std::string> unique;
    Long mechanism;
    bool defaultFirst;
    const char* idTable;
    const char* idField;
    const char* where;
  };
  // Types 1, 2 and 11 use mechanism 4, a counter, and so name the table and column that hold it; a
  // where clause is needed just for tblNextID, which is read by row. Types 6 and 7 try the row's
  // own ID first and name no counter.
  const Case cases[] = {
      {1,
       "tblDtsFields.xml",
       {"tName", "tTableName", "tBoundControlName"},
       4,
       false,
       "tblNextID",
       "nID",
       "tName='tblDtsFields'"},
      {2, "tblSystemCustomQueries.xml", {"tName"}, 4, false, "tblNextObjectID", "nNewQueryID", ""},
      {6, "tblTabs.xml", {"tSubFormName"}, 1, true, "", "", ""},
      {7, "tblQueries_TwSys.xml", {"nID", "nRow"}, 1, true, "", "", ""},
      {11, "tblNotification.xml", {"tName"}, 4, false, "tblNextObjectID", "nNewNotificationID", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto e = Entry(c.code);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ObjectType(), c.code);
    EXPECT_EQ(e->PathToXMLs(), path_);
    EXPECT_EQ(e->SourceXMLFileName(), c.file);
    EXPECT_EQ(e->TargetTableName() + ".xml", c.file);
    EXPECT_EQ(Texts(e->UniqueFieldNames()), c.unique);
    EXPECT_EQ(e->IDFieldName(), "nID");
    EXPECT_EQ(e->IDGenerator()->Mechanism(), c.mechanism);
    EXPECT_EQ(e->IDGenerator()->TryDefaultFirst(), c.defaultFirst);
    const CTwDBFieldInfo& source = *e->IDGenerator()->SourceDBField();
    EXPECT_EQ(source.Table(), c.idTable);
    EXPECT_EQ(source.Field(), c.idField);
    EXPECT_EQ(source.Where(), c.where);
    // Fields take their IDs from the project's definitions store; everything else is imported into,
    // and counted in, the target store.
    EXPECT_EQ(source.DS(), c.code == 1 ? projectDefs_ : target_);
    // No case in the table has code 5, so within this loop the project must be null. Type 5, which
    // does carry the project and the server path, is checked after the loop.
    EXPECT_EQ(e->Project() != nullptr, c.code == 5);
    EXPECT_EQ(e->DependencyType(), 0);
    EXPECT_EQ(e->IDFieldNameParent(), "");
  }
  auto reports = Entry(5);
  EXPECT_EQ(reports->Project(), project_);
  EXPECT_EQ(reports->OstrelServerPath(), "/srv");
}

// The four lists are parallel: position i of each describes the same reference, that is, the
// column, the file holding it, the rows concerned and whether a value may hold several IDs.
TEST_F(CatalogueTest, ReferencesWithAndWithoutTemporaryViews) {
  auto fields = Entry(1);
  // UBound is the highest index, counted from 0, so 16 stands for 17 references and agrees with
  // the sizes of 17 below.
  ASSERT_EQ(fields->FieldsToUpdate().UBound(), 16);
  EXPECT_EQ(fields->XMLFilesToUpdate().UBound(), 16);
  EXPECT_EQ(Texts(fields->FieldsToUpdate())[7], "tValue");
  EXPECT_EQ(Texts(fields->XMLFilesToUpdate())[7], "tblPossibleValue.xml");
  const auto wheres = Texts(fields->WhereClausesForUpdate());
  ASSERT_EQ(wheres.size(), 17u);
  // A tValue holds field IDs on some rows only. For tblPossibleValue the action type decides:
  // '5;9' is a list of IDs on type 2 but plain data on type 1, and must not be rewritten there.
  EXPECT_EQ(wheres[7], "[nActionType]=2 OR [nActionType]=3 OR [nActionType]=5");
  EXPECT_EQ(wheres[13], "[nID]=5 OR [nID]=7");
  const auto many = Texts(fields->FieldContainsManyVals());
  ASSERT_EQ(many.size(), 17u);
  // Positions 7 and 13 alone hold lists of IDs and carry a filter; an empty clause at the others
  // means no restriction on the rows.
  for (size_t i = 0; i < many.size(); ++i) {
    EXPECT_EQ(many[i], (i == 7 || i == 13) ? "True" : "False") << i;
    if (i != 7 && i != 13) {
      EXPECT_EQ(wheres[i], "") << i;
    }
  }

  auto systemQueries = Entry(7, "12;15");
  EXPECT_TRUE(systemQueries->FieldsToUpdate().IsEmpty());
  EXPECT_TRUE(systemQueries->XMLFilesToUpdate().IsEmpty());
  EXPECT_TRUE(systemQueries->WhereClausesForUpdate().IsEmpty());
  EXPECT_EQ(systemQueries->ChildObjects(), nullptr);

  EXPECT_EQ(Texts(Entry(6)->FieldsToUpdate()), (std::vector<std::string>{"nDestinationTabID"}));
  // One reference without a filter gives a list with one empty string, not an Empty list, which
  // keeps the positions aligned.
  EXPECT_EQ(Texts(Entry(6)->WhereClausesForUpdate()), (std::vector<std::string>{""}));
  auto tabs = Entry(6, "12;15");
  EXPECT_EQ(Texts(tabs->FieldsToUpdate()),
            (std::vector<std::string>{"nDestinationTabID", "nTabID", "nTabID", "nTabID", "nTabID"}));
  // The path is relative to the template copy. Three levels up from
  // /srv/Import/#Template#3/Proj_Demo is /srv, the server folder, where the web-view update files
  // lie.
  EXPECT_EQ(Texts(tabs->XMLFilesToUpdate())[4], "..\\..\\..\\UpdateFieldAttribute.xml");
  EXPECT_TRUE(tabs->FieldContainsManyVals().IsEmpty());

  auto queries = Entry(2, "12;15");
  EXPECT_EQ(Texts(queries->FieldsToUpdate()),
            (std::vector<std::string>{"nID", "nObjID", "nQueryID", "nQueryID"}));
  EXPECT_EQ(Texts(queries->XMLFilesToUpdate()),
            (std::vector<std::string>{"tblSystemQueries.xml", "tblQuery_Security.xml",
                                      "tblSystemCustomReports.xml", "..\\..\\..\\UpdateQuery.xml"}));
  // The update files are shared by several projects, so the added reference is limited to the
  // views passed in; the three files of the copy itself need no filter.
  EXPECT_EQ(Texts(queries->WhereClausesForUpdate()),
            (std::vector<std::string>{"", "", "", "[nTempViewID]=12 OR [nTempViewID]=15"}));

  // One view adds four references, which moves the last index from 16 to 20. The clauses and the
  // flags have to grow with them, as the next two checks show at index 20.
  auto fieldsInViews = Entry(1, "12");
  EXPECT_EQ(fieldsInViews->FieldsToUpdate().UBound(), 20);
  EXPECT_EQ(Texts(fieldsInViews->WhereClausesForUpdate())[20], "[nTempViewID]=12");
  EXPECT_EQ(Texts(fieldsInViews->FieldContainsManyVals())[20], "False");

  // Types without where clauses keep the list Empty, also with temporary views.
  for (Long code : {4, 8, 10, 11}) {
    EXPECT_TRUE(Entry(code, "12")->WhereClausesForUpdate().IsEmpty()) << code;
    EXPECT_FALSE(Entry(code, "12")->FieldsToUpdate().IsEmpty()) << code;
  }

  // Each part between semicolons becomes one comparison joined by OR. A part that is not a number
  // counts as 0 and is not dropped, while an empty text gives no clause at all.
  EXPECT_EQ(catalogue::TempViewFilter("12;x;15"), "[nTempViewID]=12 OR [nTempViewID]=0 OR [nTempViewID]=15");
  EXPECT_EQ(catalogue::TempViewFilter(""), "");
}

TEST_F(CatalogueTest, ChildTablesFollowTheirObjectTypes) {
  struct Case {
    Long code;
    std::vector<std::string> files;  // in key order
  };
  // An empty list of files stands for a type whose ChildObjects() is null, not an empty
  // dictionary; callers have to test the pointer.
  const Case cases[] = {
      {2, {"tblQuery_Security.xml", "tblSystemQueries.xml"}},
      {4, {"tblSystemReportPageSections.xml", "tblSystemReportPageLayouts.xml"}},
      {5,
       {"tblReport_Security.xml", "tblSystemReportListings.xml", "tblSystemReportSummaries.xml",
        "tblSystemReportTimes.xml"}},
      {8, {"tblDataView_Security.xml"}},
      {9, {"tblLayout_Security.xml", "tblSystemLayouts.xml"}},
      {1, {}},
      {6, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto children = Entry(c.code)->ChildObjects();
    if (c.files.empty()) {
      EXPECT_EQ(children, nullptr);
      continue;
    }
    ASSERT_NE(children, nullptr);
    std::vector<std::string> files;
    int key = 0;
    for (const Variant& k : children->Keys()) {
      // Keys are the texts "1", "2" and so on without gaps, in the order in which the children
      // were added.
      EXPECT_EQ(ToText(k), std::to_string(++key));
      auto child = children->Item(ToText(k)).ObjectAs<CTwObjImportProperties>();
      ASSERT_NE(child, nullptr);
      files.push_back(child->SourceXMLFileName());
      EXPECT_EQ(child->IDGenerator()->Mechanism(), 3);
      EXPECT_FALSE(child->IDGenerator()->TryDefaultFirst());
      // A child row has no ID column of its own to renumber. It names the column that refers to
      // its parent instead, such as nID for the page sections below.
      EXPECT_EQ(child->IDFieldName(), "");
      EXPECT_EQ(child->PathToXMLs(), path_);
      EXPECT_EQ(child->IDGenerator()->SourceDBField()->DS(), target_);
    }
    EXPECT_EQ(files, c.files);
  }
  // The report pages' first child is dependency 2, kept under key 1.
  auto pageSections = Entry(4)->ChildObjects()->Item("1").ObjectAs<CTwObjImportProperties>();
  EXPECT_EQ(pageSections->DependencyType(), 2);
  EXPECT_EQ(Texts(pageSections->UniqueFieldNames()), (std::vector<std::string>{"nID", "nSection"}));
  EXPECT_EQ(pageSections->IDFieldNameParent(), "nID");

  // A pair the catalogue does not know keeps the common settings only.
  auto unknown = GetObjectDependency(4, 3, target_, path_);
  // The result is a record and not null, with the requested dependency type filled in, so an
  // unknown pair shows by its empty file name.
  EXPECT_EQ(unknown->SourceXMLFileName(), "");
  EXPECT_EQ(unknown->DependencyType(), 3);
  EXPECT_EQ(unknown->IDGenerator()->Mechanism(), 0);
}

TEST_F(CatalogueTest, UnknownCodesGiveTheCommonSettingsOnlyAndFieldsNeedAProject) {
  // The codes run from 1 to 11; these are the neighbours on both sides.
  for (Long code : {0, 12}) {
    auto e = Entry(code, "12");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ObjectType(), code);
    EXPECT_EQ(e->SourceXMLFileName(), "");
    EXPECT_EQ(e->TargetTableName(), "");
    EXPECT_EQ(e->IDFieldName(), "");
    EXPECT_TRUE(e->FieldsToUpdate().IsEmpty());
    EXPECT_EQ(e->IDGenerator()->SourceDBField()->DS(), target_);
    EXPECT_EQ(e->ChildObjects(), nullptr);
  }
  test::ScopedMemorySink sink(1);
  EXPECT_EQ(GetImportProperties(1, target_, path_, nullptr, "", ""), nullptr);
  // Checked before the next call, so that the list holds just the report of the call with the null
  // project.
  EXPECT_EQ(sink->Sources(),
            (std::vector<std::string>{"CTwObjectImportMgr.GetImportProperties, @ Line #50"}));
  EXPECT_EQ(
      GetImportProperties(1, target_, path_, std::make_shared<ServerProject>(ServerProject::Info{}), "", ""),
      nullptr)
      << "a project without a definitions store";
}

// Every table and column the catalogue names exists in a project definitions database: a misspelt
// entry shows here.
TEST_F(CatalogueTest, EveryNameIsATableOrColumnOfTheDefinitionsDatabase) {
  using schema::DatabaseKind;
  // False for an unknown table as well as for an unknown column, so a misspelt table name fails
  // here and does not crash.
  const auto column = [](const std::string& table, const std::string& name) {
    const schema::Table* t = schema::FindTable(DatabaseKind::ProjectDefinitions, table);
    return t != nullptr && t->FindColumn(name) != nullptr;
  };
  // Cuts off the four characters of ".xml": "tblTabs.xml" gives "tblTabs".
  const auto tableOfFile = [](const std::string& file) { return file.substr(0, file.size() - 4); };
  int checked = 0;
  const auto check = [&](const CTwObjImportProperties& e) {
    SCOPED_TRACE(e.SourceXMLFileName());
    EXPECT_EQ(e.SourceXMLFileName(), e.TargetTableName() + ".xml");
    for (const std::string& u : Texts(e.UniqueFieldNames())) {
      EXPECT_TRUE(column(e.TargetTableName(), u)) << u;
    }
    const CTwDBFieldInfo& source = *e.IDGenerator()->SourceDBField();
    for (const auto& [table, name] :
         {std::pair{e.TargetTableName(), e.IDFieldName()},
          std::pair{e.TargetTableName(), e.IDFieldNameParent()}, std::pair{source.Table(), source.Field()}}) {
      // Blank names are skipped because they are legitimate: child tables have no ID field, and
      // types 6 and 7 have no counter column.
      if (!name.empty()) {
        EXPECT_TRUE(column(table, name)) << table << "." << name;
      }
    }
    const auto fields = Texts(e.FieldsToUpdate());
    const auto files = Texts(e.XMLFilesToUpdate());
    // A failed ASSERT leaves the lambda, not the test. The loop below can thus index both lists
    // safely, and the entry is then missing from the count as well.
    ASSERT_EQ(fields.size(), files.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      EXPECT_TRUE(column(tableOfFile(files[i]), fields[i])) << files[i] << " " << fields[i];
    }
    ++checked;
  };
  for (Long code = 1; code <= 11; ++code) {
    // Asked without temporary views, since the update files these would add are named by a
    // relative path and are not tables of the definitions database.
    auto e = Entry(code);
    ASSERT_NE(e, nullptr);
    check(*e);
    if (!e->ChildObjects()) continue;
    for (const Variant& item : e->ChildObjects()->Items()) check(*item.ObjectAs<CTwObjImportProperties>());
  }
  // Guards against a check that passes because it saw too little: an entry that lost its children
  // would otherwise go unnoticed here.
  EXPECT_EQ(checked, 24) << "eleven object types and thirteen child tables";
}

}  // namespace
}  // namespace tw
