/*
 * Exercises the project side of the server against a test installation: reading project lists,
 * creating a project from a base project, adding fields and checking that defined fields have
 * their columns. A typical test opens a project through the session, hands both to the class under
 * test and then reads the databases with plain SQL, so the outcome is judged by what was stored. A
 * field lives in two places, a row of tblDtsFields and a column of a record table, and the later
 * tests are about keeping the two in step. The fixture is built anew for each test, so fixed IDs
 * such as 3 and 10000 can be expected.
 */
#include <gtest/gtest.h>

#include "common/memory_sinks.h"
#include "common/query_text.h"
#include "components/helpers/error_reporter.h"
#include "components/server/db_table_tool.h"
#include "components/server/field_integrity_checker.h"
#include "components/server/names.h"
#include "components/server/project_creator.h"
#include "components/server/project_field_manager.h"
#include "components/server/server_project.h"
#include "components/server/table_schema.h"
#include "test_installation.h"

namespace tw {
namespace {

using schema::Product;
using test::Column;
using test::Exec;
using test::Scalar;

// A Kelvra server with a base project "Template" (ID 2, template 4) that holds records, a choice
// list and a custom definition column, and a LUM licenses database with three projects.
class ProjectsTest : public ::testing::Test {
 protected:
  // The databases are filled before the session connects, so the session starts from the finished
  // state. The priorities list, tIcon and nCustom are additions to the template that CreateProject
  // has to carry over; the tblDts record is there to show that records are not carried over.
  void SetUp() override {
    auto& b = inst_.Builder();
    b.AddProject(2, "Template", 4, 0, Product::Kelvra, true, "The template project");
    auto def = inst_.Connect("Template01_Def");
    Exec(def, "CREATE TABLE [tblPriorities] ([nID] INT NOT NULL PRIMARY KEY, [tValue] NVARCHAR(40))");
    Exec(def, "INSERT INTO [tblPriorities] ([nID],[tValue]) VALUES (1,'High')");
    // This row registers tblPriorities as a choice list of the project; the creation test expects
    // the table and its 'High' row in the new project.
    Exec(def, "INSERT INTO [tblDtsFieldValueTables] ([nID],[tName]) VALUES (1,'tblPriorities')");
    Exec(def, "ALTER TABLE [tblTabs] ADD [tIcon] NVARCHAR(80)");
    auto data = inst_.Connect("Template01_Dat");
    Exec(data, "INSERT INTO [tblDts] ([nID],[tTitle]) VALUES (1,'a record of the template')");
    Exec(data, "ALTER TABLE [tblDts] ADD [nCustom] INT");
    b.AddProject(7, "Support", 4, 2, Product::Lum);
    b.AddProject(8, "Sales", 4, 2, Product::Lum);
    b.AddProject(9, "Ghost", 4, 2, Product::Lum, false);
    session_ = inst_.Connect();
  }
  // Declared before session_ on purpose: members are destroyed in reverse order, so the session
  // lets go of its databases before the installation goes away.
  test::TestInstallation inst_;
  std::shared_ptr<ServerSession> session_;
  DbTableTool tool_;
};

TEST_F(ProjectsTest, ProjectListOfALumLicensesDatabase) {
  // The session's own licenses store belongs to Kelvra, so the LUM licenses database needs a store
  // opened by hand.
  DataStore lum;
  ASSERT_TRUE(
      lum.Open("Licenses_mdb_lum", session_->Config().serverName, kStoreLum, kDbSqlServer, "", "", ""));
  ProjectList list;
  list.Load(lum.GetConnection(1), "");
  std::vector<Long> keys;
  for (const auto& k : list.Keys()) keys.push_back(k.ToLong());
  EXPECT_EQ(keys, (std::vector<Long>{7, 8, 9}));
  EXPECT_EQ(list.Item(7)->Name(), "Support");
  EXPECT_EQ(list.Item(7)->BaseProjectID(), 2);
  // Names are matched without regard to case and the result is the project's ID. A negative result
  // means not found, while Item throws for an ID that is not in the list.
  EXPECT_EQ(list.FindByName("sUPPORT", 0, nullptr), 7);
  EXPECT_LT(list.FindByName("Nobody", 0, nullptr), 0);
  EXPECT_TRUE(list.HasProject(9));
  // Remove changes the list in memory; the row of project 9 stays in tblProjects, as the count of
  // 3 shows.
  list.Remove(9);
  EXPECT_FALSE(list.HasProject(9));
  EXPECT_THROW(list.Item(9), TwError);
  EXPECT_EQ(Scalar(lum.GetConnection(1), "SELECT COUNT(*) FROM [tblProjects]").ToLong(), 3);  // list only
  // The Kelvra list is a different one.
  EXPECT_LT(session_->Projects().FindByName("Support"), 0);
  EXPECT_EQ(session_->Projects().FindByName("template"), 2);
}

// Follows one creation through every place it must reach: the returned object, the session's list,
// the registry rows in the licenses database, the two new databases, and a list and a project
// opened afterwards.
TEST_F(ProjectsTest, CreateProjectMakesRegistryRowsAndBothDatabases) {
  Long state = 0;
  auto base = session_->OpenProject(Variant(2), state);
  ASSERT_NE(base, nullptr);
  ProjectCreator creator;
  auto p = creator.CreateProject("Support", base->Description(), "", base, *session_, 0, 0, 0);
  ASSERT_NE(p, nullptr);
  // IDs 1 (the users project) and 2 (Template) are taken, so the new project gets 3. The template
  // ID 4 comes from the base project, whose own ID 2 becomes the base project ID.
  EXPECT_EQ(p->ID(), 3);
  EXPECT_EQ(p->Name(), "Support");
  EXPECT_EQ(p->TemplateID(), 4);
  EXPECT_EQ(p->BaseProjectID(), 2);
  EXPECT_EQ(p->Description(), "The template project");
  EXPECT_EQ(session_->Projects().FindByName("support"), 3);

  auto licenses = session_->DataStores().Item(kStoreLicenses)->GetConnection(1);
  EXPECT_EQ(Scalar(licenses, "SELECT [nTemplateID] FROM [tblProjects] WHERE [tName]='Support'").ToLong(), 4);
  EXPECT_EQ(
      Column(licenses,
             "SELECT [tDatabaseName] FROM [tblProjectDataStores] WHERE [nProjectID]=3 ORDER BY [nStoreType]"),
      (std::vector<std::string>{"Support01_Dat", "Support01_Def"}));

  auto def = inst_.Connect("Support01_Def");
  // The definitions are copied whole, so both databases must count the same number of fields.
  EXPECT_EQ(Scalar(def, "SELECT COUNT(*) FROM [tblDtsFields]").ToLong(),
            Scalar(inst_.Connect("Template01_Def"), "SELECT COUNT(*) FROM [tblDtsFields]").ToLong());
  EXPECT_EQ(Column(def, "SELECT [tValue] FROM [tblPriorities]"), std::vector<std::string>{"High"});
  EXPECT_TRUE(tool_.FieldExists(def, "tblTabs", "tIcon"));
  EXPECT_EQ(tool_.Columns(def, "tblDtsFields")[0].primaryKey, true);               // made from the catalogue
  EXPECT_TRUE(tableschema::IndexExists(*def, "tblRule", "IX_tblRule_nParentID"));  // with its indexes
  auto data = inst_.Connect("Support01_Dat");
  // The data database takes over the structure of the base, including the added nCustom, but not
  // its records. Record numbering therefore begins at 1 again.
  EXPECT_EQ(Scalar(data, "SELECT COUNT(*) FROM [tblDts]").ToLong(), 0);
  EXPECT_TRUE(tool_.FieldExists(data, "tblDts", "nCustom"));
  EXPECT_EQ(Scalar(data, "SELECT [nID] FROM [tblNextDefect]").ToLong(), 1);

  // A project list read again from the licenses database holds it with its stores.
  ProjectList again;
  // Loading into a new list shows that the project and its stores were written to the database and
  // are not just held by the session's list.
  again.Load(licenses, "");
  EXPECT_EQ(again.Item(3)->DataStores().Item(kStoreProjectDefinitions)->DatabaseName(), "Support01_Def");
  auto opened = session_->OpenProject(Variant("Support"), state);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->OpenState(), 1);
}

// Each refusal returns null and makes exactly one report, so five calls give five reports. The
// cases are a taken name (in other case), a character not allowed in a name, no base project, the
// users project as base, and a database that already exists.
TEST_F(ProjectsTest, CreateProjectRefusalsLeaveNothingBehind) {
  Long state = 0;
  auto base = session_->OpenProject(Variant(2), state);
  ProjectCreator creator;
  test::ScopedMemorySink sink;
  EXPECT_EQ(creator.CreateProject("template", "", "", base, *session_, 0, 0, 0), nullptr);  // name taken
  EXPECT_EQ(creator.CreateProject("a/b", "", "", base, *session_, 0, 0, 0), nullptr);
  EXPECT_EQ(creator.CreateProject("New", "", "", nullptr, *session_, 0, 0, 0), nullptr);
  EXPECT_EQ(creator.CreateProject("New", "", "", session_->Projects().Item(1), *session_, 0, 0, 0), nullptr);
  // Only the data database of the name exists. The creator must notice this without leaving a new
  // Taken01_Def behind.
  inst_.Builder().Server()->CreateDatabase("Taken01_Dat");
  EXPECT_EQ(creator.CreateProject("Taken", "", "", base, *session_, 0, 0, 0), nullptr);
  EXPECT_FALSE(inst_.Builder().Server()->DatabaseExists("Taken01_Def"));
  EXPECT_EQ(sink->Reports().size(), 5u);
  // Two rows are the users project and Template, the state before the first call.
  EXPECT_EQ(Scalar(session_->DataStores().Item(kStoreLicenses)->GetConnection(1),
                   "SELECT COUNT(*) FROM [tblProjects]")
                .ToLong(),
            2);
}

TEST_F(ProjectsTest, FieldListReadsTheDefinitions) {
  Long state = 0;
  auto p = session_->OpenProject(Variant("Template"), state);
  auto& fields = p->Fields();
  ASSERT_GT(fields.Count(), 0);
  // Without this flag the loop would also pass if the nAssignedTo field were not in the list at
  // all.
  bool sawUserColumn = false;
  for (const auto& key : fields.Keys()) {
    auto f = fields.Item(key.ToLong());
    EXPECT_EQ(f->ID, key.ToLong());
    if (f->ColumnName == "nAssignedTo") {
      sawUserColumn = true;
      EXPECT_EQ(f->FieldType, 103);
      EXPECT_EQ(f->LookupTableName, "tblUser");
      EXPECT_EQ(f->TableName, "tblDts");
      EXPECT_EQ(f->DataStoreType, 32);
    }
  }
  EXPECT_TRUE(sawUserColumn);
  EXPECT_THROW(fields.Item(-5), TwError);
}

// A definition is a list of number=value pairs joined by '&'. Here 8 is the name, 20 the caption,
// 23 the tab, 6 the field type, 7 the size and 13 selects the table: 1 gives tblUser in the users
// project and tblDts in an ordinary one. The column name is the field name with the space turned
// into an underscore, so "Previous ID" becomes Previous_ID.
TEST_F(ProjectsTest, AddFieldCreatesPreviousIdInTheUsersTable) {
  Long state = 0;
  auto users = session_->OpenProject(Variant(std::string(kUsersProjectName)), state);
  ASSERT_EQ(users->OpenState(), 1);
  auto usersStore = session_->DataStores().Item(kStoreUsers);
  // Makes sure the column is absent at the start, since finding it later would otherwise prove
  // nothing.
  ASSERT_FALSE(tool_.FieldExists(usersStore->GetConnection(1), "tblUser", "Previous_ID"));
  ProjectFieldManager manager;
  manager.Initialize(*session_, users);
  Long id = manager.AddField("8=Previous ID&20=Previous ID&23=3&6=102&7=4&13=1");
  EXPECT_GE(id, 10000);  // from the tblNextID counter
  auto columns = tool_.Columns(usersStore->GetConnection(1), "tblUser");
  auto it =
      std::find_if(columns.begin(), columns.end(), [](const auto& c) { return c.name == "Previous_ID"; });
  ASSERT_NE(it, columns.end());
  EXPECT_EQ(it->type, "INT");
  // The column has to allow Null because users already in the table have no value for it.
  EXPECT_TRUE(it->nullable);
  auto f = users->Fields().Item(id);
  EXPECT_EQ(f->Name, "Previous ID");
  EXPECT_EQ(f->Caption, "Previous ID");
  EXPECT_EQ(f->ColumnName, "Previous_ID");
  EXPECT_EQ(f->TableName, "tblUser");
  EXPECT_EQ(f->TabID, 3);
  EXPECT_EQ(f->FieldType, 102);
  EXPECT_EQ(f->FieldSize, 4);
  // The same field again is refused and changes nothing.
  EXPECT_THROW(manager.AddField("8=Previous ID&20=Previous ID&23=3&6=102&7=4&13=1"), TwError);
  EXPECT_EQ(users->Fields().Count(), 6);
  // The counter holds the next free ID. It stands one above the ID given out, so the refused
  // second addition took none: 10000 given leaves 10001.
  EXPECT_EQ(Scalar(users->DataStores().Item(kStoreProjectDefinitions)->GetConnection(1),
                   "SELECT [nID] FROM [tblNextID] WHERE [tName]='tblDtsFields'")
                .ToLong(),
            id + 1);
}

TEST_F(ProjectsTest, AddFieldRefusesMalformedDefinitions) {
  Long state = 0;
  auto p = session_->OpenProject(Variant("Template"), state);
  ProjectFieldManager manager;
  manager.Initialize(*session_, p);
  // In order: no name, no type, no table, an unknown type, an unknown table selector, a key given
  // twice, a key without '=', a type that is not a number and a key that is not a number.
  const char* bad[] = {"20=No name&6=4&13=1", "8=NoType&13=1",     "8=NoTable&6=4",
                       "8=BadType&6=77&13=1", "8=BadSel&6=4&13=9", "8=Dup&8=Dup&6=4&13=1",
                       "8=NoEquals&6&13=1",   "8=x&6=four&13=1",   "8=x&abc=1&6=4&13=1"};
  Long before = p->Fields().Count();
  for (const char* text : bad) EXPECT_THROW(manager.AddField(text), TwError) << text;
  EXPECT_EQ(p->Fields().Count(), before);
  // The first valid definition still gets 10000, so none of the nine refusals used up an ID. It
  // also shows that caption, tab and size may be left out.
  EXPECT_EQ(manager.AddField("8=Due Date&6=101&13=1"), 10000);
  EXPECT_TRUE(
      tool_.FieldExists(p->DataStores().Item(kStoreProjectData)->GetConnection(1), "tblDts", "Due_Date"));
}

// The definition row and the column are made in separate steps. When the second cannot be done,
// the first must leave no trace, neither a row nor a raised counter, and the same addition must
// succeed once the cause is gone.
TEST_F(ProjectsTest, AFailedFieldAdditionUsesUpNoFieldId) {
  Long state = 0;
  auto p = session_->OpenProject(Variant("Template"), state);
  ProjectFieldManager manager;
  manager.Initialize(*session_, p);
  auto data = p->DataStores().Item(kStoreProjectData)->GetConnection(1);
  auto defs = p->DataStores().Item(kStoreProjectDefinitions)->GetConnection(1);
  // The ID the next addition takes: above every ID in use, and not below the counter.
  auto nextId = [&] {
    // Taking the larger of the two keeps the expectation right whichever one is ahead: a highest
    // ID of 40 with a counter of 10000 gives 10000, a highest ID of 10000 with the same counter
    // gives 10001.
    return std::max(Scalar(defs, "SELECT MAX([nID]) FROM [tblDtsFields]").ToLong() + 1,
                    Scalar(defs, "SELECT [nID] FROM [tblNextID] WHERE [tName]='tblDtsFields'").ToLong());
  };
  const Long next = nextId();
  // The column cannot be made: the record table is away.
  Exec(data, "EXEC sp_rename 'tblDts', 'tblDts_away'");
  EXPECT_THROW(manager.AddField("8=Due Date&6=101&13=1"), TwError);
  EXPECT_EQ(Scalar(defs, "SELECT COUNT(*) FROM [tblDtsFields] WHERE [tName]='Due Date'").ToLong(), 0);
  EXPECT_EQ(nextId(), next);
  Exec(data, "EXEC sp_rename 'tblDts_away', 'tblDts'");
  EXPECT_EQ(manager.AddField("8=Due Date&6=101&13=1"), next);
}

// Repeating an addition normally throws. It is accepted only when the stored definition matches
// and its column is absent; then the column is made and the existing ID returned, with no second
// row and no step of the counter.
TEST_F(ProjectsTest, AFieldDefinedWithoutItsColumnIsCompletedByTheNextAddition) {
  Long state = 0;
  auto users = session_->OpenProject(Variant(std::string(kUsersProjectName)), state);
  ProjectFieldManager manager;
  manager.Initialize(*session_, users);
  auto usersStore = session_->DataStores().Item(kStoreUsers);
  const Long id = manager.AddField("8=Previous ID&20=Previous ID&23=3&6=102&7=4&13=1");
  // What a run killed between the two steps of the addition leaves: the definition, no column.
  Exec(usersStore->GetConnection(1), "ALTER TABLE [tblUser] DROP COLUMN [Previous_ID]");

  EXPECT_EQ(manager.AddField("8=Previous ID&20=Previous ID&23=3&6=102&7=4&13=1"), id);
  EXPECT_TRUE(tool_.FieldExists(usersStore->GetConnection(1), "tblUser", "Previous_ID"));
  auto defs = users->DataStores().Item(kStoreProjectDefinitions)->GetConnection(1);
  EXPECT_EQ(Scalar(defs, "SELECT COUNT(*) FROM [tblDtsFields] WHERE [tName]='Previous ID'").ToLong(), 1);
  EXPECT_EQ(Scalar(defs, "SELECT [nID] FROM [tblNextID] WHERE [tName]='tblDtsFields'").ToLong(), id + 1);
  // Complete now: the same field again is refused; another field of that name is refused too.
  EXPECT_THROW(manager.AddField("8=Previous ID&20=Previous ID&23=3&6=102&7=4&13=1"), TwError);
  // The column is away again, but this definition has type 10 instead of 102. The name alone is
  // not enough to complete a field, so the call throws and makes no column.
  Exec(usersStore->GetConnection(1), "ALTER TABLE [tblUser] DROP COLUMN [Previous_ID]");
  EXPECT_THROW(manager.AddField("8=Previous ID&6=10&13=1"), TwError);
  EXPECT_FALSE(tool_.FieldExists(usersStore->GetConnection(1), "tblUser", "Previous_ID"));
}

TEST_F(ProjectsTest, FieldIntegrityCheckerAddsMissingColumnsAndReports) {
  Long state = 0;
  auto p = session_->OpenProject(Variant("Template"), state);
  auto def = p->DataStores().Item(kStoreProjectDefinitions)->GetConnection(1);
  // Three definitions without a column: 50 can be completed, 51 names a table that does not exist,
  // and 52 has a type no column can be made for.
  Exec(def,
       "INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tColumnName],[nFieldType],[nFieldSize],"
       "[nDataStoreType]) VALUES (50,'Region','tblDts','tRegion',10,30,32)");
  Exec(def,
       "INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tColumnName],[nFieldType],[nDataStoreType]) "
       "VALUES (51,'Orphan','tblGone','nOrphan',4,32)");
  Exec(def,
       "INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tColumnName],[nFieldType],[nDataStoreType]) "
       "VALUES (52,'Odd type','tblDts','nOdd',77,32)");
  // The rows were inserted past the project's field list, so a list read earlier must be dropped
  // for the checker to see them.
  p->InvalidateFields();
  test::ScopedMemorySink sink;
  FieldIntegrityChecker checker;
  // False because problems remain: field 50 counts as added, 51 and 52 as problems.
  EXPECT_FALSE(checker.Check(p, *session_));
  EXPECT_EQ(checker.LastResult().added, 1);
  EXPECT_EQ(checker.LastResult().problems, 2);
  auto columns = tool_.Columns(p->DataStores().Item(kStoreProjectData)->GetConnection(1), "tblDts");
  auto it = std::find_if(columns.begin(), columns.end(), [](const auto& c) { return c.name == "tRegion"; });
  ASSERT_NE(it, columns.end());
  // Type 10 with size 30 becomes NVARCHAR(30); the size of the definition is carried into the
  // column.
  EXPECT_EQ(it->type, "NVARCHAR(30)");
  auto sources = sink->Sources();
  // Searches for a part of the text, so the wording around it may change without breaking the
  // test.
  auto has = [&](const std::string& part) {
    return std::any_of(sources.begin(), sources.end(),
                       [&](const auto& s) { return s.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has("column tRegion of field Region (50) was missing"));
  EXPECT_TRUE(has("the table tblGone of field Orphan (51) does not exist"));
  EXPECT_TRUE(has("column nOdd of field Odd type (52) could not be added"));
  EXPECT_TRUE(has("1 columns added, 2 problems"));
  // A second check finds the added column and adds nothing.
  checker.Check(p, *session_);
  // Fields 51 and 52 are still faulty, so the second run is judged by its count of added columns
  // alone.
  EXPECT_EQ(checker.LastResult().added, 0);
}

}  // namespace
}  // namespace tw
