// The system data importer on a real definitions database and real XML recordset files: objects found
// present or copied under new IDs, their criteria (quotes, Null, missing fields), child rows that keep
// their IDs, failures, and objects told apart by the values the file holds.
#include "import/sys_data_importer.h"

#include <gtest/gtest.h>

#include "data/xml_manip.h"
#include "import/import_fixture.h"
#include "support/run_report.h"

namespace tw {
namespace {

using test::Exec;

// "criteria => old -> new" for every entry of a dictionary of value mappings, in insertion order.
std::vector<std::string> Pairs(const Dictionary& d) {
  // An entry whose object is not a CTwValueMapping shows as "?" instead of being dereferenced as
  // null. A new value that was never set prints as nothing, so the expected text of rows that kept
  // their own IDs ends in "-> ".
  std::vector<std::string> out;
  for (const Variant& key : d.Keys()) {
    auto m = d.Item(key.Str()).ObjectAs<CTwValueMapping>();
    out.push_back(key.Str() + " => " + (m ? ToText(m->OldValue()) + " -> " + ToText(m->NewValue()) : "?"));
  }
  return out;
}

// Reads the criteria without their mappings, which is what the tests compare for FailedIDs.
std::vector<std::string> Keys(const Dictionary& d) {
  std::vector<std::string> out;
  for (const Variant& key : d.Keys()) out.push_back(key.Str());
  return out;
}

// The order of the names matters to the expectations: the criteria list the fields in this order,
// and the criteria text is the key of each record.
List Names(std::initializer_list<const char*> names) {
  List l;
  for (const char* n : names) l.emplace_back(n);
  return l;
}

// gtest builds a new fixture for each test, so the generator's settings and the import records
// start fresh there. Within one test they stay from one import to the next, and a test that
// imports twice has to set the mechanism again where it differs.
class ImporterTest : public test::ImportFixture {
 protected:
  // The importer's generator takes new IDs from the counter (mechanism 4).
  void UseCounter(const std::string& table, const std::string& field, const std::string& where = {}) {
    // A reference to the importer's own generator, so what is set here is in force for the imports
    // that follow.
    ITwIDGenerator& g = *importer_.IDGenerator();
    g.SetMechanism(idmechanism::kCounter);
    g.SourceDBField()->SetTable(table);
    g.SourceDBField()->SetField(field);
    // The filter picks the counter's row where a table keeps one row per target, as tblNextID does
    // by tName. For tblNextObjectID it stays empty, because there the column itself names the
    // counter.
    g.SourceDBField()->SetWhere(where);
    g.SourceDBField()->SetDS(defs_);
  }

  std::string QueriesFile(const std::vector<std::string>& inserts) {
    // The scratch table is called [x], so the INSERT statements passed in must name [x] too, not
    // the target table.
    return WriteXml("tblSystemCustomQueries.xml", "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(255))",
                    inserts);
  }

  // The three dictionaries describe the latest import, so a test reads or copies them before it
  // calls ImportFromXML again.
  CTwSysDataImporter importer_;
};

// The counter starts at 10000. Status and Owner are found and take no number, Title takes 10000
// and Notes 10001, which leaves 10002 as the next ID. New IDs follow the order of the file, not
// the old IDs: Notes comes last although its old ID 4 is the lowest.
TEST_F(ImporterTest, NewObjectsTakeCounterIDsAndAPresentOneKeepsTheIDFound) {
  Exec(Defs(),
       "INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tBoundControlName]) "
       "VALUES (5,'Status','tblDts','cboStatus')");
  // A text without a value is looked for as the empty text: this row makes the file's Owner present,
  // and Kelvra's Notes (Null there) does not make the file's Notes present.
  Exec(Defs(),
       "INSERT INTO [tblDtsFields] ([nID],[tName],[tTableName],[tBoundControlName]) VALUES "
       "(8,'Owner','tblDts',''), (9,'Notes','tblDts',NULL)");
  // nOrder is in the file but is not a uniqueness field. It shows afterwards which rows were
  // written from the file and which were left as they stood.
  const std::string file =
      WriteXml("tblDtsFields.xml",
               "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(255), [tTableName] NVARCHAR(128), "
               "[tBoundControlName] NVARCHAR(128), [nOrder] INT)",
               {"INSERT INTO [x] VALUES (5,'Status','tblDts','cboStatus',1)",
                "INSERT INTO [x] VALUES (6,'Title','tblDts','txtTitle',2)",
                "INSERT INTO [x] VALUES (7,'Owner','tblDts',NULL,3)",
                "INSERT INTO [x] VALUES (4,'Notes','tblDts',NULL,4)"});
  UseCounter("tblNextID", "nID", "tName='tblDtsFields'");

  EXPECT_TRUE(importer_.ImportFromXML(
      defs_, "tblDtsFields", Variant(Names({"tName", "tTableName", "tBoundControlName"})), file, "nID", ""));

  // The exact text counts, since it is the dictionary key: each part begins with a space and the
  // parts are joined by " AND ", hence the two spaces after AND. A Null in the file appears as ''.
  EXPECT_EQ(
      Pairs(*importer_.ImportedIDs()),
      (std::vector<std::string>{
          " [tName]='Title' AND  [tTableName]='tblDts' AND  [tBoundControlName]='txtTitle' => 6 -> 10000",
          " [tName]='Notes' AND  [tTableName]='tblDts' AND  [tBoundControlName]='' => 4 -> 10001"}));
  // The mapping of a present object leads to the ID the table holds, not the one in the file:
  // Owner is 7 in the file and 8 in the table, so references to 7 have to become 8.
  EXPECT_EQ(Pairs(*importer_.ExistentIDs()),
            (std::vector<std::string>{
                " [tName]='Status' AND  [tTableName]='tblDts' AND  [tBoundControlName]='cboStatus' => 5 -> 5",
                " [tName]='Owner' AND  [tTableName]='tblDts' AND  [tBoundControlName]='' => 7 -> 8"}));
  EXPECT_EQ(importer_.FailedIDs()->Count(), 0);
  // A present object is not updated: rows 5 and 8 keep their Null nOrder although the file has 1
  // and 3. The copied Notes row stores Null, not the empty text its criteria were compared with.
  EXPECT_EQ(Query("SELECT [nID], [tName], [tBoundControlName], [nOrder] FROM [tblDtsFields] ORDER BY [nID]"),
            (std::vector<std::string>{"5|Status|cboStatus|<null>", "8|Owner||<null>", "9|Notes|<null>|<null>",
                                      "10000|Title|txtTitle|2", "10001|Notes|<null>|4"}));
  EXPECT_EQ(Query("SELECT [nID] FROM [tblNextID] WHERE [tName]='tblDtsFields'"),
            (std::vector<std::string>{"10002"}));
  EXPECT_TRUE(Sources(1).empty());
  // Finding an object present is reported at level 32 and is no failure, so level 1 stays empty.
  EXPECT_EQ(Sources(32),
            (std::vector<std::string>{
                "CTwSysDataImporter.ImportUniqueObjectToTable, Object already exists in table:tblDtsFields, "
                "Criteria: [tName]='Status' AND  [tTableName]='tblDts' AND  [tBoundControlName]='cboStatus'",
                "CTwSysDataImporter.ImportUniqueObjectToTable, Object already exists in table:tblDtsFields, "
                "Criteria: [tName]='Owner' AND  [tTableName]='tblDts' AND  [tBoundControlName]=''"}));
  const std::vector<std::string> trace = Sources(128);
  // The check has to stop the test here: with fewer than three entries, begin() + 3 below would
  // run past the end of the vector. Later entries are not compared.
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 3),
            (std::vector<std::string>{"[ImportUniqueObjectToTable] Target Table: tblDtsFields",
                                      "[ImportUniqueObjectToTable] Uniqueness Criteria:  [tName]='Status' "
                                      "AND  [tTableName]='tblDts' AND  "
                                      "[tBoundControlName]='cboStatus'",
                                      "[ImportUniqueObjectToTable] Field ID: nID"}));
}

// One file into one table, new IDs from tblNextObjectID: which objects were copied under new IDs and
// which were found present, and the rows the table holds afterwards.
struct CounterImportCase {
  // Becomes the last part of the test's name, so it must be unique in the list and made of
  // letters, digits and underscores.
  const char* name;
  std::vector<std::string> setup;  // statements on the definitions database beforehand
  const char* table;               // the target; the file is the table's name with ".xml"
  const char* fileColumns;
  std::vector<std::string> fileRows;  // INSERT INTO [x] ...
  const char* counterField;           // the column of tblNextObjectID the IDs come from
  // May name a field the file lacks; the expected criteria then go without it.
  std::vector<const char*> fields;    // the uniqueness fields
  // Both in the form Pairs gives, in the order the importer recorded them.
  std::vector<std::string> imported, existing;
  const char* query;
  std::vector<std::string> rows;
};

// The list is a local static, built on the first call. The suite below is instantiated while
// globals are still being initialised, and this way the cases exist by then whatever the order.
const std::vector<CounterImportCase>& CounterImportCases() {
  static const std::vector<CounterImportCase> cases{
      // The file keeps free text encoded; the criteria and the table get the decoded text. A field the
      // file lacks is left out of the criteria.
      {"QuotesInValuesStayInsideTheirLiteralAndMissingFieldsAreLeftOut",
       {"INSERT INTO [tblSystemCustomQueries] ([nID],[tName]) VALUES (3,'Open')"},
       "tblSystemCustomQueries",
       "[nID] INT, [tName] NVARCHAR(255)",
       {"INSERT INTO [x] VALUES (1,'O''Brien')", "INSERT INTO [x] VALUES (2,''' OR 1=1 --')",
        "INSERT INTO [x] VALUES (3,'50% ~7E done' + CHAR(13) + CHAR(10))"},
       "nNewQueryID",
       {"tNoSuchField", "tName"},
       {" [tName]='O''Brien' => 1 -> 10000", " [tName]=''' OR 1=1 --' => 2 -> 10001",
        " [tName]='50% ~7E done\r\n' => 3 -> 10002"},
       {},
       "SELECT [nID], [tName] FROM [tblSystemCustomQueries] ORDER BY [nID]",
       {"3|Open", "10000|O'Brien", "10001|' OR 1=1 --", "10002|50% ~7E done\r\n"}},
      // The second object's old ID is the ID the first was just given; the third's is a Kelvra row's.
      {"ALaterObjectWhoseOldIDIsAnIDJustGivenIsStillImported",
       {"INSERT INTO [tblSysCustUsrQry] ([nID],[tName]) VALUES (5,'Kelvra own')"},
       "tblSysCustUsrQry",
       "[nID] INT, [tName] NVARCHAR(255)",
       {"INSERT INTO [x] VALUES (1,'First')", "INSERT INTO [x] VALUES (10000,'Second')",
        "INSERT INTO [x] VALUES (5,'Same ID as a Kelvra row')"},
       "nNewQueryID",
       {"nID"},
       {" [nID]=1 => 1 -> 10000", " [nID]=10000 => 10000 -> 10001"},
       {" [nID]=5 => 5 -> 5"},
       "SELECT [nID], [tName] FROM [tblSysCustUsrQry] ORDER BY [nID]",
       {"5|Kelvra own", "10000|First", "10001|Second"}},
      // Texts are compared without regard to case: the third row belongs to the first object, whose rows
      // were copied together; its own visit finds the object present.
      {"RowsWithTheSameValuesAreOneObject",
       {"CREATE TABLE [tblLayoutRows] ([nID] INT NOT NULL, [nRow] INT NOT NULL, [tName] NVARCHAR(50), "
        "PRIMARY KEY ([nID],[nRow]))"},
       "tblLayoutRows",
       "[nID] INT, [nRow] INT, [tName] NVARCHAR(50)",
       {"INSERT INTO [x] VALUES (1,1,'Wide')", "INSERT INTO [x] VALUES (2,1,'Narrow')",
        "INSERT INTO [x] VALUES (1,2,'WIDE')"},
       "nNewLayoutID",
       {"tName"},
       {" [tName]='Wide' => 1 -> 10000", " [tName]='Narrow' => 2 -> 10001"},
       {" [tName]='WIDE' => 1 -> 10000"},
       "SELECT [nID], [nRow], [tName] FROM [tblLayoutRows] ORDER BY [nID], [nRow]",
       {"10000|1|Wide", "10000|2|WIDE", "10001|1|Narrow"}},
  };
  return cases;
}

// Each case runs as a test of its own with a fresh fixture, which is why every case can expect its
// first new ID to be 10000.
class CounterImportTest : public ImporterTest, public ::testing::WithParamInterface<CounterImportCase> {};

TEST_P(CounterImportTest, CopiesNewObjectsAndFindsPresentOnes) {
  const CounterImportCase& c = GetParam();
  // The setup has to come before the import: it creates the target table where a case needs its
  // own, and adds the rows that are to be found present.
  for (const std::string& sql : c.setup) Exec(Defs(), sql);
  const std::string file = WriteXml(std::string(c.table) + ".xml",
                                    std::string("CREATE TABLE [x] (") + c.fileColumns + ")", c.fileRows);
  UseCounter("tblNextObjectID", c.counterField);
  // Names takes an initializer list, which cannot be made from the case's vector, so the list is
  // filled here.
  List fields;
  for (const char* f : c.fields) fields.emplace_back(f);

  EXPECT_TRUE(importer_.ImportFromXML(defs_, c.table, Variant(fields), file, "nID", ""));
  // In the case of equal values, the first visit to 'Wide' copies rows 1 and 2 together under
  // 10000 and 'Narrow' takes 10001. The visit to 'WIDE' then finds the object and is recorded as
  // existing, again as 1 -> 10000, so one old ID can stand in both dictionaries with the same new
  // ID.
  EXPECT_EQ(Pairs(*importer_.ImportedIDs()), c.imported);
  // In the case of an old ID just given, a plain search for [nID]=10000 would find the row of
  // 'First'. The importer must tell rows it added itself from those that were there before, or
  // 'Second' would be listed here and lost.
  EXPECT_EQ(Pairs(*importer_.ExistentIDs()), c.existing);
  EXPECT_EQ(Query(c.query), c.rows);
}

INSTANTIATE_TEST_SUITE_P(Files, CounterImportTest, ::testing::ValuesIn(CounterImportCases()),
                         [](const ::testing::TestParamInfo<CounterImportCase>& info) {
                           // Replaces gtest's running number, so a failing case shows by name.
                           return info.param.name;
                         });

TEST_F(ImporterTest, TheRunReportCountsEveryRowOfTheFileByWhatBecameOfItsObject) {
  // NOT NULL on tName is what gets the row without a name refused. The key of nID and nRow lets
  // the two rows of 'Wide' share one new ID.
  Exec(
      Defs(),
      "CREATE TABLE [tblLayoutRows] ([nID] INT NOT NULL, [nRow] INT NOT NULL, [tName] NVARCHAR(50) NOT NULL, "
      "PRIMARY KEY ([nID],[nRow]))");
  Exec(Defs(), "INSERT INTO [tblLayoutRows] VALUES (5,1,'Narrow')");
  const std::string file =
      WriteXml("tblLayoutRows.xml", "CREATE TABLE [x] ([nID] INT, [nRow] INT, [tName] NVARCHAR(50))",
               {"INSERT INTO [x] VALUES (1,1,'Wide')", "INSERT INTO [x] VALUES (2,1,'Narrow')",
                "INSERT INTO [x] VALUES (1,2,'WIDE')", "INSERT INTO [x] VALUES (3,1,NULL)"});
  UseCounter("tblNextObjectID", "nNewLayoutID");

  run::RunReport report("Projects", {});
  {
    // The importer adds its counts to the report that is current, so both imports must run inside
    // this block; its end takes the report out of use before the counts are read.
    run::ScopedCurrentReport current(report);
    importer_.ImportFromXML(defs_, "tblLayoutRows", Variant(Names({"tName"})), file, "nID", "");
    // A second file into the same table adds to its entry.
    importer_.ImportFromXML(defs_, "tblLayoutRows", Variant(Names({"tName"})), file, "nID", "[nID]=2");
  }
  // Wide's two rows are new (its second visit finds it present, but it was copied by the first), Narrow
  // was there, the row without a name is refused; then Narrow once more.
  ASSERT_EQ(report.DefinitionsImported().size(), 1u);
  const run::DefinitionCounts& counts = report.DefinitionsImported()[0];
  EXPECT_EQ(counts.database, defs_->DatabaseName());
  EXPECT_EQ(counts.table, "tblLayoutRows");
  // Each row read lands in exactly one of the three counts below: 2 + 2 + 1 = 5. The counts are of
  // rows, not objects, so 'Wide' gives 2 imported although it is one object.
  EXPECT_EQ(counts.read, 5);
  EXPECT_EQ(counts.imported, 2);
  EXPECT_EQ(counts.alreadyPresent, 2);
  EXPECT_EQ(counts.refused, 1);
}

TEST_F(ImporterTest, ChildRowsKeepTheirIDsAndTheSourceFilterLimitsTheRows) {
  // nRights is left Null here while the file has 1 for the same group, so an overwritten row would
  // show.
  Exec(Defs(), "INSERT INTO [tblQuery_Security] ([nObjID],[tGroup]) VALUES (10000,'Users')");
  const std::string file = WriteXml(
      "tblQuery_Security.xml", "CREATE TABLE [x] ([nObjID] INT, [tGroup] NVARCHAR(255), [nRights] INT)",
      {"INSERT INTO [x] VALUES (10000,'Admins',7)", "INSERT INTO [x] VALUES (10000,'Users',1)",
       "INSERT INTO [x] VALUES (10001,'Admins',7)"});
  importer_.IDGenerator()->SetMechanism(idmechanism::kKeepOwnID);

  // The ID field is empty because these rows have no ID of their own, just that of their parent.
  // The mappings therefore hold 0 as the old value and nothing as the new one, and carry no use
  // beyond their criteria. The filter keeps out the row of parent 10001.
  EXPECT_TRUE(importer_.ImportFromXML(defs_, "tblQuery_Security", Variant(Names({"nObjID", "tGroup"})), file,
                                      "", "[nObjID]=10000"));
  EXPECT_EQ(Pairs(*importer_.ImportedIDs()),
            (std::vector<std::string>{" [nObjID]=10000 AND  [tGroup]='Admins' => 0 -> "}));
  EXPECT_EQ(Pairs(*importer_.ExistentIDs()),
            (std::vector<std::string>{" [nObjID]=10000 AND  [tGroup]='Users' => 0 -> "}));
  EXPECT_EQ(Query("SELECT [nObjID], [tGroup], [nRights] FROM [tblQuery_Security] ORDER BY [tGroup]"),
            (std::vector<std::string>{"10000|Admins|7", "10000|Users|<null>"}));
  // Rows that keep their IDs must not use up numbers of the counter.
  EXPECT_EQ(Query("SELECT [nNewQueryID] FROM [tblNextObjectID]"), (std::vector<std::string>{"10000"}));
}

// Objects whose criteria compare numbers only are looked up among the keys the table holds, read once,
// and the keys of the rows the import adds; they are found exactly as a query per object finds them. A
// key column holding a fraction leaves the keys unread (the import then asks the table per object):
// the same import beside such a row gives the same records and rows.
TEST_F(ImporterTest, ObjectsOfNumbersAreFoundFromTheTablesKeysAsByAQueryPerObject) {
  // With the counter at 10000: (5,1) and (Null,2) are present, (7,1) takes 10000, (10000,1) takes
  // 10001, (6,Null) takes 10002 and (10001,1) takes 10003. The fourth and sixth rows have the very
  // keys that rows added moments before now hold, so keys of added rows must not count as found
  // for them.
  const std::string file = WriteXml(
      "tblKeyRows.xml", "CREATE TABLE [x] ([nID] INT, [nRow] INT, [tName] NVARCHAR(50))",
      {"INSERT INTO [x] VALUES (5,1,'present twice')", "INSERT INTO [x] VALUES (NULL,2,'present without ID')",
       "INSERT INTO [x] VALUES (7,1,'new')", "INSERT INTO [x] VALUES (10000,1,'its old ID was just given')",
       "INSERT INTO [x] VALUES (6,NULL,'new')", "INSERT INTO [x] VALUES (10001,1,'so was this one''s')"});
  // Rows that keep their IDs: the second row of an object finds the rows its first visit added.
  const std::string own =
      WriteXml("tblKeyRowsOwn.xml", "CREATE TABLE [x] ([nID] INT, [nRow] INT, [tName] NVARCHAR(50))",
               {"INSERT INTO [x] VALUES (3,1,'own')", "INSERT INTO [x] VALUES (3,1,'own too')",
                "INSERT INTO [x] VALUES (5,1,'present')"});
  // Gathers what both runs leave behind, so the second can be compared with the first in a single
  // check that covers every member.
  struct Result {
    std::vector<std::string> imported, existing, failed, ownImported, ownExisting, rows, next;
    bool operator==(const Result&) const = default;
  };
  // Runs two imports into a newly made table, first with counter IDs, then with rows keeping their
  // own. Table and counter row are made anew on each call, otherwise the second run would find the
  // first one's rows and start at 10004.
  const auto import = [&](bool fraction) {
    Exec(Defs(), "DROP TABLE IF EXISTS [tblKeyRows]");
    Exec(Defs(), "CREATE TABLE [tblKeyRows] ([nID] INT, [nRow] INT, [tName] NVARCHAR(50))");
    // The twin rows show that an object with several rows in the table is still listed once, and
    // the row without an ID that a Null key is matched by IS NULL.
    Exec(Defs(), "INSERT INTO [tblKeyRows] VALUES (5,1,'kelvra'), (5,1,'kelvra twin'), (NULL,2,'kelvra')");
    // Row number 9 occurs in neither file, so this row matches no object and can be left out of
    // the result below.
    if (fraction) Exec(Defs(), "INSERT INTO [tblKeyRows] VALUES (0.5,9,'a fraction')");
    Exec(Defs(), "DELETE FROM [tblNextID] WHERE [tName]='tblKeyRows'");
    Exec(Defs(), "INSERT INTO [tblNextID] ([tName],[nID]) VALUES ('tblKeyRows',10000)");
    // Also sets the mechanism back to the counter, since a previous call of this lambda left it at
    // kKeepOwnID.
    UseCounter("tblNextID", "nID", "tName='tblKeyRows'");
    EXPECT_TRUE(
        importer_.ImportFromXML(defs_, "tblKeyRows", Variant(Names({"nID", "nRow"})), file, "nID", ""));
    Result r;
    // Taken before the second import, which refills the same dictionaries.
    r.imported = Pairs(*importer_.ImportedIDs());
    r.existing = Pairs(*importer_.ExistentIDs());
    r.failed = Keys(*importer_.FailedIDs());
    importer_.IDGenerator()->SetMechanism(idmechanism::kKeepOwnID);
    EXPECT_TRUE(
        importer_.ImportFromXML(defs_, "tblKeyRows", Variant(Names({"nID", "nRow"})), own, "nID", ""));
    r.ownImported = Pairs(*importer_.ImportedIDs());
    r.ownExisting = Pairs(*importer_.ExistentIDs());
    // Appends the second import's count to the first one's failed criteria, so a list of just "0"
    // means that neither import had a failure.
    r.failed.push_back(std::to_string(importer_.FailedIDs()->Count()));
    // The IS NULL part is needed: a comparison of Null with 9 is not true in SQL, so [nRow]<>9
    // alone would also drop the imported row 10002.
    r.rows = Query(
        "SELECT [nID], [nRow], [tName] FROM [tblKeyRows] WHERE [nRow] IS NULL OR [nRow]<>9 ORDER BY "
        "[nID], [nRow], [tName]");
    r.next = Query("SELECT [nID] FROM [tblNextID] WHERE [tName]='tblKeyRows'");
    return r;
  };

  const Result fromKeys = import(false);
  EXPECT_EQ(fromKeys.imported, (std::vector<std::string>{" [nID]=7 AND  [nRow]=1 => 7 -> 10000",
                                                         " [nID]=10000 AND  [nRow]=1 => 10000 -> 10001",
                                                         " [nID]=6 AND  [nRow] IS NULL => 6 -> 10002",
                                                         " [nID]=10001 AND  [nRow]=1 => 10001 -> 10003"}));
  EXPECT_EQ(fromKeys.existing, (std::vector<std::string>{" [nID]=5 AND  [nRow]=1 => 5 -> 5",
                                                         " [nID] IS NULL AND  [nRow]=2 => 0 -> 0"}));
  EXPECT_EQ(fromKeys.failed, std::vector<std::string>{"0"});
  // The first visit to object 3 copies both of its rows, and the second finds them, so the object
  // is listed here and among the existing ones. The new value is empty here because no ID was
  // generated, while the existing record has the ID read from the table, 3.
  EXPECT_EQ(fromKeys.ownImported, std::vector<std::string>{" [nID]=3 AND  [nRow]=1 => 3 -> "});
  EXPECT_EQ(fromKeys.ownExisting, (std::vector<std::string>{" [nID]=3 AND  [nRow]=1 => 3 -> 3",
                                                            " [nID]=5 AND  [nRow]=1 => 5 -> 5"}));
  EXPECT_EQ(fromKeys.rows,
            (std::vector<std::string>{"<null>|2|kelvra", "3|1|own", "3|1|own too", "5|1|kelvra",
                                      "5|1|kelvra twin", "10000|1|new", "10001|1|its old ID was just given",
                                      "10002|<null>|new", "10003|1|so was this one's"}));
  EXPECT_EQ(fromKeys.next, std::vector<std::string>{"10004"});
  EXPECT_TRUE(Sources(1).empty());
  // The run with the fraction must agree in records, rows and next ID; a difference means that the
  // lookup by keys and the query per object have drifted apart.
  EXPECT_EQ(import(true), fromKeys);
  EXPECT_TRUE(Sources(1).empty());
}

// 10003 is free, so 'frmA' keeps it. 3 belongs to 'frmBuiltIn', so 'frmB' gets the maximum plus
// one, and that maximum already includes the row just added: 10003 + 1 = 10004. The order of the
// rows in the file matters to this result.
TEST_F(ImporterTest, MechanismOneKeepsAFreeDefaultElseTakesTheMaximumPlusOne) {
  Exec(Defs(), "INSERT INTO [tblTabs] ([nID],[tSubFormName]) VALUES (3,'frmBuiltIn')");
  const std::string file =
      WriteXml("tblTabs.xml", "CREATE TABLE [x] ([nID] INT, [tSubFormName] NVARCHAR(255))",
               {"INSERT INTO [x] VALUES (10003,'frmA')", "INSERT INTO [x] VALUES (3,'frmB')"});
  ITwIDGenerator& g = *importer_.IDGenerator();
  g.SetMechanism(idmechanism::kMaxPlusOne);
  g.SetTryDefaultFirst(true);
  // No ID source set: the importer completes it with the target table, its ID field and store.
  EXPECT_TRUE(importer_.ImportFromXML(defs_, "tblTabs", Variant(Names({"tSubFormName"})), file, "nID", ""));
  EXPECT_EQ(Pairs(*importer_.ImportedIDs()),
            (std::vector<std::string>{" [tSubFormName]='frmA' => 10003 -> 10003",
                                      " [tSubFormName]='frmB' => 3 -> 10004"}));
  // The completed source stays set on the generator after the import, so a later import into
  // another table with the same importer has to take it into account.
  EXPECT_EQ(g.SourceDBField()->Table(), "tblTabs");
  EXPECT_EQ(g.SourceDBField()->Field(), "nID");
  EXPECT_EQ(g.SourceDBField()->DS(), defs_);
}

TEST_F(ImporterTest, AnObjectWithoutAnIDIsNotCopiedAndIsListedAsFailed) {
  const std::string file = QueriesFile({"INSERT INTO [x] VALUES (1,'Open')"});
  importer_.IDGenerator()->SetMechanism(0);  // gives no ID

  // The file's one object fails, and the answer is False. Compare the next test, where another
  // object of the file succeeds.
  EXPECT_FALSE(
      importer_.ImportFromXML(defs_, "tblSystemCustomQueries", Variant(Names({"tName"})), file, "nID", ""));
  EXPECT_EQ(importer_.ImportedIDs()->Count(), 0);
  EXPECT_EQ(Keys(*importer_.FailedIDs()), (std::vector<std::string>{" [tName]='Open'"}));
  EXPECT_EQ(Sources(32),
            (std::vector<std::string>{"CTwSysDataImporter.ImportUniqueObjectToTable, Could not copy to "
                                      "table:tblSystemCustomQueries, Criteria: [tName]='Open'"}));
  // Objects found present are reported at level 32 as well; the event type is what marks this one
  // as an error.
  EXPECT_EQ(ReportsAt(32)[0].eventType, kEventError);
  EXPECT_EQ(Query("SELECT Count(*) FROM [tblSystemCustomQueries]"), (std::vector<std::string>{"0"}));
}

TEST_F(ImporterTest, ARowTheTableRefusesFailsItsObjectAndSaysWhy) {
  // tName may not be Null in tblDtsFields.
  const std::string file =
      WriteXml("tblDtsFields.xml", "CREATE TABLE [x] ([nID] INT, [tName] NVARCHAR(255))",
               {"INSERT INTO [x] VALUES (1,NULL)", "INSERT INTO [x] VALUES (2,'Title')"});
  UseCounter("tblNextID", "nID", "tName='tblDtsFields'");

  // The answer is True although one of the two objects failed, so a caller that needs every object
  // has to look at FailedIDs too.
  EXPECT_TRUE(importer_.ImportFromXML(defs_, "tblDtsFields", Variant(Names({"tName"})), file, "nID", ""));
  EXPECT_EQ(Keys(*importer_.FailedIDs()), (std::vector<std::string>{" [tName]=''"}));
  // The refused row had already taken 10000 from the counter and the number is not given back, so
  // 'Title' gets 10001. Gaps in the new IDs are normal.
  EXPECT_EQ(Pairs(*importer_.ImportedIDs()), (std::vector<std::string>{" [tName]='Title' => 2 -> 10001"}));
  const std::vector<Report> failures = ReportsAt(1);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].source,
            "CTwSysDataImporter.CopyToTable, a row was refused; strTargetTable=tblDtsFields; "
            "strUniquenessCriteria= [tName]=''");
  // Stops the test when the report carries no error, since the next line dereferences it.
  ASSERT_TRUE(failures[0].error.has_value());
  EXPECT_EQ(failures[0].error->number, errnum::DbIntegrityViolation);
  EXPECT_EQ(Query("SELECT [nID], [tName] FROM [tblDtsFields]"), (std::vector<std::string>{"10001|Title"}));
}

// Fields the file lacks are left out of the criteria. With none left there would be nothing to
// tell one object from another, so the importer gives up before the first row instead of searching
// with empty criteria.
TEST_F(ImporterTest, AFileWithoutAnyUniquenessFieldFailsOnceWithoutTakingIDs) {
  const std::string file =
      QueriesFile({"INSERT INTO [x] VALUES (1,'Open')", "INSERT INTO [x] VALUES (2,'Closed')"});
  UseCounter("tblNextObjectID", "nNewQueryID");

  EXPECT_FALSE(importer_.ImportFromXML(defs_, "tblSystemCustomQueries", Variant(Names({"tTitle", "tKind"})),
                                       file, "nID", ""));
  EXPECT_EQ(Sources(1),
            (std::vector<std::string>{
                "CTwSysDataImporter.ImportObjectsToTable, the file holds none of the uniqueness fields "
                "(tTitle, tKind), so its objects cannot be identified; nothing is imported; "
                "strTargetTable=tblSystemCustomQueries"}));
  // One entry with an empty key stands for the whole file, not one for each of its two rows.
  EXPECT_EQ(Keys(*importer_.FailedIDs()), (std::vector<std::string>{""}));
  EXPECT_EQ(importer_.ImportedIDs()->Count() + importer_.ExistentIDs()->Count(), 0);
  // The counter was set up above so that a number taken in spite of the failure would show here.
  EXPECT_EQ(Query("SELECT [nNewQueryID] FROM [tblNextObjectID]"), (std::vector<std::string>{"10000"}));
  EXPECT_EQ(Query("SELECT Count(*) FROM [tblSystemCustomQueries]"), (std::vector<std::string>{"0"}));
}

TEST_F(ImporterTest, AMissingFileGivesFalseAndEmptiesTheRecordsOfTheLastImport) {
  UseCounter("tblNextObjectID", "nNewQueryID");
  // This import must succeed and leave a record, or the empty dictionaries checked below would
  // prove nothing.
  ASSERT_TRUE(importer_.ImportFromXML(defs_, "tblSystemCustomQueries", Variant(Names({"tName"})),
                                      QueriesFile({"INSERT INTO [x] VALUES (1,'Open')"}), "nID", ""));
  ASSERT_EQ(importer_.ImportedIDs()->Count(), 1);

  EXPECT_FALSE(importer_.ImportFromXML(defs_, "tblSystemCustomQueries", Variant(Names({"tName"})),
                                       folder_ / "tblMissing.xml", "nID", ""));
  // A caller reading the dictionaries after a failed call must not take the previous file's
  // mappings for those of this one.
  EXPECT_EQ(importer_.ImportedIDs()->Count(), 0);
  EXPECT_EQ(importer_.ExistentIDs()->Count(), 0);
  EXPECT_EQ(importer_.FailedIDs()->Count(), 0);
  // A missing file shows in the return value alone and is not reported as a failure at level 1.
  EXPECT_TRUE(Sources(1).empty());
}

}  // namespace
}  // namespace tw
