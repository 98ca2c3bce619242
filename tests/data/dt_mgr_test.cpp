// Table schema maintenance: column definitions per database kind, type names, creating a table
// from a description and completing an existing one.
#include "data/dt_mgr.h"

#include <gtest/gtest.h>

#include "common/memory_sinks.h"
#include "common/query_text.h"
#include "common/test_db_server.h"
#include "components/helpers/error_reporter.h"
#include "data/data_test_util.h"
#include "data/data_type.h"

namespace tw {
namespace {

using test::Exec;
using test::QueryRows;
using test::Seen;
using test::SeenReports;

// Turns a list Variant into plain strings, so that a list of created fields can be compared as one
// vector. It is called only where a list is expected; the Empty result for nothing created is
// checked with IsEmpty instead.
std::vector<std::string> Texts(const Variant& list) {
  std::vector<std::string> out;
  for (const Variant& v : list.AsList()) out.push_back(ToText(v));
  return out;
}

// A store that serves only to carry a database kind. No server is set up under its name here, so
// it suits code that asks for the kind and does not open the connection.
DataStorePtr DescribedStore(Long dbType) {
  return std::make_shared<DataStore>(64, "nowhere", "Defs", dbType);
}

TEST(FieldDefinition, TextsPerDatabaseKind) {
  struct Case {
    const char* name;
    Long type, size;
    bool allowNull;
    Long dbType;
    const char* expected;
  };
  // The blank before each definition is part of the result. The size decides the type for 102: 4
  // gives LONG or INT, 2 gives SMALLINT. A bit column on SQL Server comes out NOT NULL with a
  // default although allowNull is true, while Jet gets the bare type. A closing bracket in a name
  // is doubled, so odd]name is quoted as [odd]]name].
  const Case cases[] = {
      {"nID", 4, 0, false, kDbSqlServer, " [nID] INT NOT NULL"},
      {"tName", 10, 50, true, kDbSqlServer, " [tName] VARCHAR (50)"},
      {"tName", 10, 50, true, kDbJet, " [tName] TEXT (50)"},
      {"bActive", 1, 0, true, kDbSqlServer, " [bActive] BIT DEFAULT '0'  NOT NULL"},
      {"bActive", 1, 0, true, kDbJet, " [bActive] BIT"},
      {"nCount", 102, 4, true, kDbJet, " [nCount] LONG"},
      {"nCount", 102, 4, true, kDbSqlServer, " [nCount] INT"},
      {"nSmall", 102, 2, false, kDbSqlServer, " [nSmall] SMALLINT NOT NULL"},
      {"tLong", 10, 255, true, kDbJet, " [tLong] TEXT (255)"},
      {"tLong", 10, 255, true, kDbSqlServer, " [tLong] VARCHAR (255)"},
      {"mNote", 104, 0, true, kDbSqlServer, " [mNote] TEXT"},
      {"dWhen", 101, 0, true, kDbJet, " [dWhen] DATETIME"},
      {"tStamp", 121, 0, true, kDbSqlServer, " [tStamp] TIMESTAMP"},
      {"odd]name", 4, 0, true, kDbSqlServer, " [odd]]name] INT"},
  };
  // One object serves all the cases, so a definition must not depend on the kind or type asked for
  // before it.
  CTwDataType dataType;
  for (const Case& c : cases) {
    EXPECT_EQ(basDTMgr::GetFieldDefinitionSQL(c.name, c.type, c.size, c.allowNull, DescribedStore(c.dbType),
                                              dataType),
              c.expected)
        << c.name << " on kind " << c.dbType;
  }
}

TEST(FieldDefinition, ATypeWithoutANameGivesNoDefinition) {
  // Declared before the sink on purpose: the object reports its own creation and termination, and
  // the exact comparison below would see both if the sink were alive at either moment.
  CTwDataType dataType;
  test::ScopedMemorySink sink;
  // Neither pair has a type name: this Oracle store comes without a conversion table, and Jet has
  // no name for 121. The caller gets an empty text and one level-1 report with an error object,
  // not an exception.
  EXPECT_EQ(basDTMgr::GetFieldDefinitionSQL("nID", 4, 0, true, DescribedStore(kDbOracle), dataType), "");
  EXPECT_EQ(basDTMgr::GetFieldDefinitionSQL("x", 121, 0, true, DescribedStore(kDbJet), dataType), "");
  EXPECT_EQ(SeenReports(*sink), (std::vector<Seen>{test::Failure(".GetFieldDefinitionSQL, @ Line #1"),
                                                   test::Failure(".GetFieldDefinitionSQL, @ Line #1")}));
}

TEST(DataType, BuiltInTablesAndInstanceReports) {
  test::ScopedMemorySink sink;
  Long number = 0;
  {
    // The inner scope ends the object while the sink still listens, so the termination report is
    // there to compare. The instance number is read from the object because other tests in the
    // same process create instances too.
    CTwDataType t;
    number = t.InstanceNo();
    // Size 7 turns type 102 into FLOAT, where 2 and 4 give the integer types. The fourth argument
    // chooses the numbering of the type: 10 and 15 are asked for under 0, 203 and 135 under 1. A
    // combination without a name gives an empty text, and the exact report list below shows that
    // this is silent here.
    EXPECT_EQ(t.GetTypeName(102, 7, kDbSqlServer, 0, nullptr), "FLOAT");
    EXPECT_EQ(t.GetTypeName(103, 0, kDbJet, 0, nullptr), "LONG");
    EXPECT_EQ(t.GetTypeName(15, 0, kDbSqlServer, 0, nullptr), "UNIQUEIDENTIFIER");
    EXPECT_EQ(t.GetTypeName(10, 0, 8, 0, nullptr), "");
    EXPECT_EQ(t.GetTypeName(203, 0, kDbSqlServer, 1, nullptr), "TEXT");
    EXPECT_EQ(t.GetTypeName(135, 0, 8, 1, nullptr), "xsd:dateTime");
    EXPECT_EQ(t.GetTypeName(128, 0, kDbJet, 1, nullptr), "LONGBINARY");
    EXPECT_EQ(t.GetTypeName(3, 0, kDbOracle, 1, nullptr), "");
    EXPECT_EQ(t.GetTypeName(3, 0, kDbSqlServer, 2, nullptr), "");
  }
  const std::string n = std::to_string(number);
  EXPECT_EQ(
      SeenReports(*sink),
      (std::vector<Seen>{{"'CTwDataType' instance " + n + " created", kEventInformation, 64, false},
                         {"'CTwDataType' instance " + n + " is terminating", kEventInformation, 64, false}}));
}

TEST(DataType, ConversionTableOfTheDatabase) {
  test::TestDbServer server;
  auto store = server.CreateStore("Conv");
  auto c = store->GetConnection(1);
  Exec(c,
       "CREATE TABLE tblDataTypeConversion (nDAODataType INT, nOLEDBDataType INT, tJetDataType VARCHAR(50), "
       "tSQLDataType VARCHAR(50), tOracleDataType VARCHAR(50))");
  Exec(c, "INSERT INTO tblDataTypeConversion VALUES (4, 3, 'LONG', 'INT', 'NUMBER(10)')");
  CTwDataType t;
  // With a connection the name comes from the table. The row holds no 103, so that number has to
  // be mapped to a plain type before the lookup. The fourth argument picks the column to search: 3
  // is found under 1 through nOLEDBDataType. The kind picks the column to return.
  EXPECT_EQ(t.GetTypeName(103, 0, kDbOracle, 0, c), "NUMBER(10)");
  EXPECT_EQ(t.GetTypeName(3, 0, kDbSqlServer, 1, c), "INT");
  EXPECT_EQ(t.GetTypeName(7, 0, kDbSqlServer, 0, c), "") << "no row";

  // With the table gone the query itself fails, unlike the lookup above that merely finds no row.
  // The inner method reports first, the outer one adds its own line, and the error still reaches
  // the caller.
  Exec(c, "DROP TABLE tblDataTypeConversion");
  test::ScopedMemorySink sink;
  EXPECT_THROW(t.GetTypeName(4, 0, kDbSqlServer, 0, c), TwError);
  EXPECT_EQ(sink->Sources(),
            (std::vector<std::string>{"CTwDataType.GetTypeNameFromTable", "CTwDataType.GetTypeName"}));
}

class CreateTableTest : public ::testing::Test {
 protected:
  // The store has to come first: CreateStore makes the database that Connect then opens. Members
  // are initialised in the order of their declaration, which is why store_ stands before c_.
  CreateTableTest() : store_(server_.CreateStore("Proj01_Def")), c_(server_.Connect("Proj01_Def")) {}

  bool Create(const std::string& table, const List& names, const List& types, const List& sizes,
              const List& nulls, bool update = true, Variant* created = nullptr) {
    // CreateTable wants lists of equal length, so the list that no test here varies is filled with
    // one false per column name.
    List zero(names.size(), Variant(false));
    return basDTMgr::CreateTable(store_, table, Variant(names), Variant(types), Variant(sizes),
                                 Variant(nulls), Variant(zero), tool_, update, created);
  }
  // Reads the schema back through the separate connection, one text per column, such as "nID INT
  // NOT NULL". A nullable column gets no suffix.
  std::vector<std::string> Columns(const std::string& table) {
    std::vector<std::string> out;
    for (const auto& col : tool_.Columns(c_, table))
      out.push_back(col.name + " " + col.type + (col.nullable ? "" : " NOT NULL"));
    return out;
  }

  // Declared first so that it is destroyed last: the store and the connection are released before
  // the server is unregistered and its folder goes.
  test::TestDbServer server_;
  DataStorePtr store_;
  ado::ConnectionPtr c_;
  DbTableTool tool_;
};

TEST_F(CreateTableTest, CreatesEveryColumnType) {
  test::ScopedMemorySink sink;
  // The lists are parallel, so position decides which values belong together. For nSmall, the
  // ninth name, that is type 102, size 2 and false, giving SMALLINT NOT NULL; rRatio has the same
  // type with size 7 and becomes FLOAT.
  ASSERT_TRUE(Create(
      "tblAll", {"nID", "tName", "bActive", "fAmount", "dWhen", "mNote", "gKey", "rRatio", "nSmall", "bBlob"},
      {4, 10, 1, 5, 8, 12, 15, 102, 102, 11}, {0, 50, 0, 0, 0, 0, 0, 7, 2, 0},
      {false, true, true, true, true, true, true, true, false, true}));
  EXPECT_EQ(Columns("tblAll"), (std::vector<std::string>{
                                   "nID INT NOT NULL", "tName VARCHAR(50)", "bActive BIT NOT NULL",
                                   "fAmount MONEY", "dWhen DATETIME", "mNote TEXT", "gKey UNIQUEIDENTIFIER",
                                   "rRatio FLOAT", "nSmall SMALLINT NOT NULL", "bBlob IMAGE"}));
  // The insert leaves out bActive, a NOT NULL column. It can succeed only because the default was
  // really created with the table.
  Exec(c_, "INSERT INTO tblAll (nID, nSmall) VALUES (1, 2)");
  EXPECT_EQ(QueryRows(c_, "SELECT bActive FROM tblAll"), (std::vector<std::string>{"False"}))
      << "DEFAULT '0'";
  const auto reports = SeenReports(*sink);
  // An ASSERT, since the next lines index the first two reports.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0],
            (Seen{"CreateTable - Updating schema for table tblAll", kEventInformation, 32, false}));
  EXPECT_EQ(reports[1], (Seen{"Table does not exist. Creating table tblAll", kEventInformation, 128, false}));
  EXPECT_TRUE(sink->Contains(
      ".CreateTable - creating table with CREATE TABLE [tblAll] ( [nID] INT NOT NULL, [tName] VARCHAR (50), "
      "[bActive] BIT DEFAULT '0'  NOT NULL, [fAmount] MONEY, [dWhen] DATETIME, [mNote] TEXT, "
      "[gKey] UNIQUEIDENTIFIER, [rRatio] FLOAT, [nSmall] SMALLINT NOT NULL, [bBlob] IMAGE)"));
}

TEST_F(CreateTableTest, RefusesBadDescriptionsBeforeTouchingTheDatabase) {
  test::ScopedMemorySink sink;
  DbTableTool tool;
  const Variant one(List{Variant("a")}), two(List{Variant("a"), Variant("b")});
  // The null store shows that both checks come before any use of the database. The first call
  // gives a number where the list of types belongs, the second gives two types for one name.
  EXPECT_FALSE(basDTMgr::CreateTable(nullptr, "t", one, Variant(4), one, one, one, tool, true));
  EXPECT_FALSE(basDTMgr::CreateTable(nullptr, "t", one, two, one, one, one, tool, true));
  EXPECT_EQ(SeenReports(*sink),
            (std::vector<Seen>{{"CreateTable - Updating schema for table t", kEventInformation, 32, false},
                               {".CreateTable - all the variants must be arrays.", kEventWarning, 1, false},
                               {"CreateTable - Updating schema for table t", kEventInformation, 32, false},
                               {".CreateTable - all the arrays must have the same number of elements.",
                                kEventWarning, 1, false}}));
}

TEST_F(CreateTableTest, AColumnWithoutTypeFailsTheWholeTable) {
  test::ScopedMemorySink sink;
  // Type 0 has no type name, so nBig gets no definition. The columns around it are valid, yet no
  // part of the table may be created.
  EXPECT_FALSE(Create("tblBad", {"nID", "nBig", "tName"}, {4, 0, 10}, {0, 0, 20}, {false, true, true}));
  EXPECT_FALSE(tool_.TableExists(c_, "tblBad"));
  const auto sources = sink->Sources();
  EXPECT_EQ(std::count(sources.begin(), sources.end(), ".GetFieldDefinitionSQL, @ Line #1"), 1);
  EXPECT_EQ(sources.back(), ".CreateTable, @ Line #4");
  // Definitions begin with a blank and are joined by commas, so an empty one slipped into the
  // statement would show up as two commas in a row.
  for (const auto& s : sources) EXPECT_EQ(s.find(",,"), std::string::npos) << s;
}

TEST_F(CreateTableTest, NamesFromOutsideStayNames) {
  ASSERT_TRUE(Create("tbl]x'y", {"col]1", "it's"}, {4, 10}, {0, 10}, {true, true}));
  Exec(c_, "INSERT INTO [tbl]]x'y] ([col]]1], [it's]) VALUES (1, 'a')");
  EXPECT_EQ(QueryRows(c_, "SELECT * FROM [tbl]]x'y]"), (std::vector<std::string>{"1|a"}));
  // Completing it rebuilds it under its own name (a dot in a name is part of the name).
  ASSERT_TRUE(Create("tbl.dot", {"col]1", "it's"}, {4, 10}, {0, 10}, {true, true}));
  // The second Create changes only the first column, from nullable to NOT NULL, which forces the
  // rebuild. The check before it proves that the column really was nullable.
  for (const std::string table : {"tbl]x'y", "tbl.dot"}) {
    EXPECT_EQ(Columns(table).front(), "col]1 INT") << table;
    ASSERT_TRUE(Create(table, {"col]1", "it's"}, {4, 10}, {0, 10}, {false, true})) << table;
    EXPECT_EQ(Columns(table), (std::vector<std::string>{"col]1 INT NOT NULL", "it's VARCHAR(10)"})) << table;
  }
  // The row inserted before the rebuild must still be there.
  EXPECT_EQ(QueryRows(c_, "SELECT * FROM [tbl]]x'y]"), (std::vector<std::string>{"1|a"}));
}

TEST_F(CreateTableTest, CompletesAnExistingTable) {
  Exec(c_,
       "CREATE TABLE tblItems (nID INT NOT NULL PRIMARY KEY, tName NVARCHAR(50) NULL, nOld INT NOT NULL)");
  Exec(c_, "CREATE INDEX ixItemsName ON tblItems (tName)");
  Exec(c_, "INSERT INTO tblItems VALUES (1, 'one', 5)");

  // Without the update flag an existing table gives false, and tNew is not added.
  EXPECT_FALSE(Create("tblItems", {"nID", "tNew"}, {4, 10}, {0, 20}, {false, true}, false));
  EXPECT_EQ(Columns("tblItems").size(), 3u) << "left alone without update-if-exists";

  test::ScopedMemorySink sink;
  Variant created;
  // Each entry takes another path: nID already fits, tName loses its nullability, the empty name
  // is skipped, tNew and nCount are added, and nOld becomes nullable.
  ASSERT_TRUE(Create("tblItems", {"nID", "tName", "", "tNew", "nCount", "nOld"}, {4, 10, 4, 10, 4, 4},
                     {0, 50, 0, 20, 0, 0}, {false, false, true, true, false, true}, true, &created));
  ASSERT_TRUE(created.IsList());
  // Only added columns are listed, in the order of the description; tName and nOld were changed,
  // not created.
  EXPECT_EQ(Texts(created), (std::vector<std::string>{"tNew", "nCount"}));
  EXPECT_EQ(Columns("tblItems"),
            (std::vector<std::string>{"nID INT NOT NULL", "tName NVARCHAR(50) NOT NULL", "nOld INT",
                                      "tNew NVARCHAR(20)", "nCount INT NOT NULL"}));
  // The old row has to be filled in for the new columns: the nullable tNew gets Null, while
  // nCount, being NOT NULL, gets 0.
  EXPECT_EQ(QueryRows(c_, "SELECT nID, tName, nOld, tNew, nCount FROM tblItems"),
            (std::vector<std::string>{"1|one|5|<null>|0"}));
  // The index on tName is dropped to change the nullability, so finding it here shows that it was
  // built again.
  EXPECT_EQ(QueryRows(c_, "SELECT COUNT(*) FROM sqlite_master WHERE name='ixItemsName'"),
            (std::vector<std::string>{"1"}));
  const auto sources = sink->Sources();
  for (const char* expected :
       {"Table exists already. Verifying fields on table:tblItems",
        "Field tName already exists in table tblItems. Deleting indexes to reset Nullability.",
        "Field tNew does not exist in table tblItems. Creating it now.",
        "...field tNew created in table tblItems"}) {
    EXPECT_NE(std::find(sources.begin(), sources.end(), expected), sources.end()) << expected;
  }

  // Nothing to add: the created fields are Empty.
  ASSERT_TRUE(Create("tblItems", {"nID"}, {4}, {0}, {false}, true, &created));
  // The variable still held the list of the previous call, so Empty means that the call reset it.
  EXPECT_TRUE(created.IsEmpty());
}

TEST_F(CreateTableTest, UpdateTableSchemaReportsAColumnItCannotAddAndGoesOn) {
  Exec(c_, "CREATE TABLE tblItems (nID INT NOT NULL)");
  test::ScopedMemorySink sink;
  Variant created;
  // Type 0 makes nBad impossible to add. Unlike CreateTable on a new table, this routine reports
  // the column, adds tGood and still returns true.
  EXPECT_TRUE(basDTMgr::UpdateTableSchema(
      store_, "tblItems", Variant(List{Variant("nBad"), Variant("tGood")}),
      Variant(List{Variant(0), Variant(10)}), Variant(List{Variant(0), Variant(5)}),
      Variant(List{Variant(true), Variant(true)}), Variant(List{Variant(false), Variant(true)}), created,
      tool_));
  EXPECT_EQ(Texts(created), (std::vector<std::string>{"tGood"}));
  EXPECT_TRUE(sink->Contains("...field nBad could not be created in table tblItems"));

  // Starts with a text so that the check for Empty proves the call overwrote it, even with empty
  // lists and a table that does not exist.
  Variant none = Variant("unchanged");
  EXPECT_TRUE(basDTMgr::UpdateTableSchema(store_, "tblMissing", Variant(List{}), Variant(List{}),
                                          Variant(List{}), Variant(List{}), Variant(List{}), none, tool_));
  EXPECT_TRUE(none.IsEmpty());
}

}  // namespace
}  // namespace tw
