#include "components/server/db_table_tool.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "common/query_text.h"
#include "components/helpers/error_list.h"
#include "components/server/database_servers.h"
#include "components/server/names.h"
#include "core/text.h"
#include "test_installation.h"

namespace tw {
namespace {

using test::Column;
using test::Exec;
using test::Scalar;

// Two databases on one server: a source with a typed table and a target store.
class DbTableToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<test::TestInstallation>(test::TestInstallation::Options{false, false});
    session_ = inst_->Connect();
    server_ = inst_->Builder().Server();
    server_->CreateDatabase("Source_db");
    server_->CreateDatabase("Target_db");
    source_ = inst_->Connect("Source_db");
    Exec(source_,
         "CREATE TABLE [tblItems] ([nID] INT NOT NULL, [tName] NVARCHAR(50) NOT NULL, [nAmount] MONEY, "
         "[dtWhen] DATETIME, [tNotes] NTEXT, [fDone] BIT NOT NULL DEFAULT 0, PRIMARY KEY ([nID]))");
    Exec(source_,
         "INSERT INTO [tblItems] ([nID],[tName],[nAmount],[dtWhen],[tNotes],[fDone]) "
         "VALUES (1,'O''Brien',12.5,'2024-03-02 09:05:07','first',1)");
    Exec(source_,
         "INSERT INTO [tblItems] ([nID],[tName],[nAmount],[dtWhen],[tNotes],[fDone]) "
         "VALUES (2,'Second',NULL,NULL,NULL,0)");
    target_ = std::make_shared<DataStore>();
    ASSERT_TRUE(target_->Open("Target_db", session_->Config().serverName, kStoreProjectData, kDbSqlServer, "",
                              "", ""));
  }

  std::unique_ptr<test::TestInstallation> inst_;
  std::shared_ptr<ServerSession> session_;
  std::shared_ptr<ado::DatabaseServer> server_;
  ado::ConnectionPtr source_;
  DataStorePtr target_;
  DbTableTool tool_;
};

TEST_F(DbTableToolTest, CopyTableAcrossDatabasesKeepsTypesNullabilityAndRows) {
  ASSERT_TRUE(tool_.CopyTable("tblItems", source_, "tblItems_Copy", target_, 4));
  auto columns = tool_.Columns(target_->GetConnection(1), "tblItems_Copy");
  ASSERT_EQ(columns.size(), 6u);
  const std::pair<const char*, const char*> expected[] = {{"nID", "INT"},       {"tName", "NVARCHAR(50)"},
                                                          {"nAmount", "MONEY"}, {"dtWhen", "DATETIME"},
                                                          {"tNotes", "NTEXT"},  {"fDone", "BIT"}};
  for (size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(columns[i].name, expected[i].first);
    EXPECT_EQ(columns[i].type, expected[i].second) << columns[i].name;
  }
  EXPECT_FALSE(columns[0].nullable);
  EXPECT_FALSE(columns[1].nullable);
  EXPECT_TRUE(columns[2].nullable);
  auto c = target_->GetConnection(1);
  EXPECT_EQ(Column(c, "SELECT [tName] FROM [tblItems_Copy] ORDER BY [nID]"),
            (std::vector<std::string>{"O'Brien", "Second"}));
  EXPECT_EQ(Column(c, "SELECT [nAmount] FROM [tblItems_Copy] ORDER BY [nID]"),
            (std::vector<std::string>{"12.5", "<null>"}));
  EXPECT_EQ(Scalar(c, "SELECT [dtWhen] FROM [tblItems_Copy] WHERE [nID]=1").ToDate(),
            Date::FromParts(2024, 3, 2, 9, 5, 7));
  // The default came along, and NOT NULL is enforced in the copy.
  Exec(c, "INSERT INTO [tblItems_Copy] ([nID],[tName]) VALUES (3,'three')");
  EXPECT_EQ(Scalar(c, "SELECT COUNT(*) FROM [tblItems_Copy] WHERE [nID]=3 AND [fDone]=0").ToLong(), 1);
  EXPECT_THROW(Exec(c, "INSERT INTO [tblItems_Copy] ([nID],[tName],[fDone]) VALUES (3,NULL,0)"), TwError);
}

TEST_F(DbTableToolTest, SecondCopyReplacesTheTargetInBothModes) {
  for (Long mode : {4, 0}) {
    auto c = target_->GetConnection(1);
    Exec(c, "DROP TABLE IF EXISTS [tblWork]");
    Exec(c, "CREATE TABLE [tblWork] ([nOther] INT)");
    Exec(c, "INSERT INTO [tblWork] ([nOther]) VALUES (99)");
    ASSERT_TRUE(tool_.CopyTable("tblItems", source_, "tblWork", target_, mode));
    // Shift as a migration does, then copy again: the second copy starts from the source again.
    Exec(c, "UPDATE [tblWork] SET [nID]=[nID]+10000");
    ASSERT_TRUE(tool_.CopyTable("tblItems", source_, "tblWork", target_, mode));
    EXPECT_EQ(Column(c, "SELECT [nID] FROM [tblWork] ORDER BY [nID]"), (std::vector<std::string>{"1", "2"}))
        << mode;
    EXPECT_FALSE(tool_.FieldExists(c, "tblWork", "nOther"));
  }
}

TEST_F(DbTableToolTest, CopyWithoutKeyTakesShiftsThroughPresentValues) {
  Exec(source_, "INSERT INTO [tblItems] ([nID],[tName],[fDone]) VALUES (10001,'Shift target',0)");
  ASSERT_TRUE(tool_.CopyTable("tblItems", source_, "tblWork", target_, 4));
  auto c = target_->GetConnection(1);
  Exec(c, "UPDATE [tblWork] SET [nID]=[nID]+10000 WHERE [nID]<10000");
  EXPECT_EQ(Column(c, "SELECT [nID] FROM [tblWork] ORDER BY [nID]"),
            (std::vector<std::string>{"10001", "10001", "10002"}));
}

TEST_F(DbTableToolTest, CopyTableWritesEveryRowOfATableLongerThanABlock) {
  std::string insert = "INSERT INTO [tblItems] ([nID],[tName]) VALUES ";
  for (int id = 3; id <= 1203; ++id) insert += (id > 3 ? "," : "") + fmt::format("({},'n{}')", id, id);
  Exec(source_, insert);
  ASSERT_TRUE(tool_.CopyTable("tblItems", source_, "tblWork", target_, 4));
  auto c = target_->GetConnection(1);
  EXPECT_EQ(Scalar(c, "SELECT COUNT(*) FROM [tblWork]").ToLong(), 1203);
  EXPECT_EQ(Scalar(c, "SELECT COUNT(DISTINCT [nID]) FROM [tblWork]").ToLong(), 1203);
  EXPECT_EQ(Scalar(c, "SELECT SUM([nID]) FROM [tblWork]").ToLong(), 1203 * 1204 / 2);
  EXPECT_EQ(
      Scalar(c, "SELECT COUNT(*) FROM [tblWork] WHERE [tName] = 'n' + CAST([nID] AS NVARCHAR(10))").ToLong(),
      1201);
}

TEST_F(DbTableToolTest, CopyTableRefusals) {
  auto c = target_->GetConnection(1);
  Exec(c, "CREATE TABLE [tblKeep] ([nID] INT)");
  Exec(c, "INSERT INTO [tblKeep] ([nID]) VALUES (7)");
  EXPECT_THROW(tool_.CopyTable("tblMissing", source_, "tblKeep", target_, 4), TwError);
  EXPECT_THROW(tool_.CopyTable("tblItems", source_, "tblKeep", target_, 2), TwError);
  EXPECT_EQ(Column(c, "SELECT [nID] FROM [tblKeep]"), (std::vector<std::string>{"7"}));  // target untouched
  auto sameDb = std::make_shared<DataStore>();
  ASSERT_TRUE(
      sameDb->Open("Source_db", session_->Config().serverName, kStoreProjectData, kDbSqlServer, "", "", ""));
  EXPECT_THROW(tool_.CopyTable("tblItems", source_, "tblItems", sameDb, 4), TwError);
  EXPECT_EQ(Scalar(source_, "SELECT COUNT(*) FROM [tblItems]").ToLong(), 2);
}

TEST_F(DbTableToolTest, ExistenceAndDrop) {
  EXPECT_TRUE(tool_.TableExists(source_, "tblItems"));
  EXPECT_TRUE(tool_.TableExists(source_, "TBLITEMS"));
  EXPECT_FALSE(tool_.TableExists(source_, "tblNone"));
  EXPECT_FALSE(tool_.TableExists(source_, "tblItems'; DROP TABLE [tblItems]; --"));
  EXPECT_TRUE(tool_.FieldExists(source_, "tblItems", "tnotes"));
  EXPECT_FALSE(tool_.FieldExists(source_, "tblItems", "tMissing"));
  EXPECT_FALSE(tool_.FieldExists(source_, "tblNone", "nID"));
  EXPECT_TRUE(tool_.DropTable(source_, "tblNone", true));
  EXPECT_TRUE(tool_.DropTable(source_, "tblItems", true));
  EXPECT_FALSE(tool_.TableExists(source_, "tblItems"));
}

TEST_F(DbTableToolTest, AddFieldTypesAndDefaultsOnATableWithRows) {
  auto store = std::make_shared<DataStore>();
  ASSERT_TRUE(
      store->Open("Source_db", session_->Config().serverName, kStoreProjectData, kDbSqlServer, "", "", ""));
  struct Case {
    Long code, size;
    bool allowNull;
    const char* type;
  } cases[] = {{4, 0, true, "INT"},
               {102, 4, true, "INT"},
               {102, 7, true, "FLOAT"},
               {10, 40, true, "NVARCHAR(40)"},
               {10, 0, true, "NVARCHAR(255)"},
               {12, 0, true, "NTEXT"},
               {101, 0, true, "DATETIME"},
               {1, 0, false, "BIT"},
               {103, 0, false, "INT"}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string name = "c" + std::to_string(i);
    ASSERT_TRUE(tool_.AddField(store, "tblItems", name, c.code, c.size, c.allowNull, true)) << name;
    auto columns = tool_.Columns(source_, "tblItems");
    auto it = std::find_if(columns.begin(), columns.end(), [&](const auto& col) { return col.name == name; });
    ASSERT_NE(it, columns.end()) << name;
    EXPECT_EQ(it->type, c.type) << name;
    EXPECT_EQ(it->nullable, c.allowNull) << name;
    if (!c.allowNull) {  // the rows already there took the type's zero
      EXPECT_EQ(Scalar(source_, "SELECT COUNT(*) FROM [tblItems] WHERE [" + name + "]=0").ToLong(), 2)
          << name;
    }
  }
  EXPECT_THROW(tool_.AddField(store, "tblItems", "cBad", 99, 0, true, true), TwError);
  EXPECT_THROW(tool_.AddField(store, "tblItems", "c0", 4, 0, true, true), TwError);  // exists
}

TEST_F(DbTableToolTest, UpdateFieldValueQuotesAndHonoursTheOldValue) {
  auto c = source_;
  // Text with quotes reaches the row as written; only the matching row changes.
  EXPECT_EQ(tool_.UpdateFieldValue(c, "tblItems", "tName", "nID=2", Variant(),
                                   Variant("it's ]'; DROP TABLE x"), 10),
            1);
  EXPECT_EQ(Scalar(c, "SELECT [tName] FROM [tblItems] WHERE [nID]=2").ToStr(), "it's ]'; DROP TABLE x");
  // With an old value, rows holding another value are left alone.
  EXPECT_EQ(tool_.UpdateFieldValue(c, "tblItems", "nID", "", Variant(1), Variant(10001), 4), 1);
  EXPECT_EQ(tool_.UpdateFieldValue(c, "tblItems", "nID", "", Variant(1), Variant(20001), 4), 0);
  EXPECT_EQ(Column(c, "SELECT [nID] FROM [tblItems] ORDER BY [nID]"),
            (std::vector<std::string>{"2", "10001"}));
  // Null as old value matches Null; Null as new value writes Null.
  EXPECT_EQ(tool_.UpdateFieldValue(c, "tblItems", "tNotes", "", Variant::Null(), Variant("was null"), 10), 1);
  EXPECT_EQ(tool_.UpdateFieldValue(c, "tblItems", "nAmount", "nID=10001", Variant(), Variant::Null(), 4), 1);
  EXPECT_EQ(Column(c, "SELECT [tNotes] FROM [tblItems] ORDER BY [nID]"),
            (std::vector<std::string>{"was null", "first"}));
  EXPECT_TRUE(Scalar(c, "SELECT [nAmount] FROM [tblItems] WHERE [nID]=10001").IsNull());
  EXPECT_THROW(tool_.UpdateFieldValue(c, "tblItems", "nID", "", Variant(), Variant("x"), 4), TwError);
}

TEST_F(DbTableToolTest, FailedUpdateDoesNotCarryTheValueIntoTheError) {
  try {
    tool_.UpdateFieldValue(source_, "tblNone", "tAnonPwd", "", Variant(), Variant("TopSecret-Value"), 10);
    FAIL() << "no error";
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().description.find("TopSecret-Value"), std::string::npos) << e.Info().description;
  }
}

TEST_F(DbTableToolTest, SetFieldNullabilityRebuildsKeepingRowsKeyAndIndexes) {
  auto store = std::make_shared<DataStore>();
  ASSERT_TRUE(
      store->Open("Source_db", session_->Config().serverName, kStoreProjectData, kDbSqlServer, "", "", ""));
  ASSERT_TRUE(tool_.CreateIndex(source_, "tblItems", Variant("tName"), "ixName", kIndexUnique, true));
  ASSERT_TRUE(tool_.SetFieldNullability(true, store, "tblItems", "tName", true));
  auto columns = tool_.Columns(source_, "tblItems");
  EXPECT_TRUE(columns[1].nullable);
  EXPECT_TRUE(columns[0].primaryKey);
  EXPECT_EQ(Scalar(source_, "SELECT COUNT(*) FROM [tblItems]").ToLong(), 2);
  EXPECT_THROW(Exec(source_, "INSERT INTO [tblItems] ([nID],[tName],[fDone]) VALUES (1,'dup key',0)"),
               TwError);
  EXPECT_THROW(Exec(source_, "INSERT INTO [tblItems] ([nID],[tName],[fDone]) VALUES (5,'Second',0)"),
               TwError);
  Exec(source_, "INSERT INTO [tblItems] ([nID],[tName]) VALUES (6,NULL)");  // fDone kept its default
  EXPECT_EQ(Scalar(source_, "SELECT COUNT(*) FROM [tblItems] WHERE [nID]=6 AND [fDone]=0").ToLong(), 1);
  // Back to NOT NULL is refused while a row holds Null, and the table stays as it was.
  EXPECT_THROW(tool_.SetFieldNullability(false, store, "tblItems", "tName", true), TwError);
  EXPECT_EQ(Scalar(source_, "SELECT COUNT(*) FROM [tblItems]").ToLong(), 3);
  Exec(source_, "DELETE FROM [tblItems] WHERE [nID]=6");
  ASSERT_TRUE(tool_.SetFieldNullability(false, store, "tblItems", "tName", true));
  EXPECT_FALSE(tool_.Columns(source_, "tblItems")[1].nullable);
  EXPECT_THROW(tool_.SetFieldNullability(true, store, "tblItems", "nMissing", true), TwError);
  // The key column cannot allow Null: asking for it changes nothing and is no error.
  EXPECT_TRUE(tool_.SetFieldNullability(true, store, "tblItems", "nID", true));
  EXPECT_FALSE(tool_.Columns(source_, "tblItems")[0].nullable);
}

TEST_F(DbTableToolTest, CreateIndexKindsAndAnExistingName) {
  EXPECT_TRUE(tool_.CreateIndex(source_, "tblItems", Variant(List{Variant("tName"), Variant("nID")}), "ix1",
                                kIndexOther, true));
  // The same name again replaces the index: now unique over tName alone.
  EXPECT_TRUE(
      tool_.CreateIndex(source_, "tblItems", Variant(List{Variant("tName")}), "ix1", kIndexUnique, true));
  EXPECT_THROW(Exec(source_, "INSERT INTO [tblItems] ([nID],[tName],[fDone]) VALUES (9,'Second',0)"),
               TwError);
  // A primary key on a table that has one is a unique index.
  EXPECT_TRUE(tool_.CreateIndex(source_, "tblItems", Variant("nAmount"), "pkAmount", kIndexPrimaryKey, true));
  // A unique index the rows contradict is refused and the earlier index of the name stays.
  Exec(source_, "INSERT INTO [tblItems] ([nID],[tName],[fDone]) VALUES (9,'Third',0)");
  EXPECT_THROW(tool_.CreateIndex(source_, "tblItems", Variant("fDone"), "ix1", kIndexUnique, true), TwError);
  EXPECT_THROW(Exec(source_, "INSERT INTO [tblItems] ([nID],[tName],[fDone]) VALUES (10,'Third',0)"),
               TwError);
  EXPECT_THROW(tool_.CreateIndex(source_, "tblItems", Variant("tName"), "ix2", 3, true), TwError);
  EXPECT_THROW(tool_.CreateIndex(source_, "tblItems", Variant(List{}), "ix3", kIndexOther, true), TwError);
}

// Indexes asked for in one go are made as asking for them one after the other makes them: names
// another table holds qualified, a name given twice (or in another case) replacing the earlier
// index, a qualified index already there replaced, a failing one stopping those after it.
TEST_F(DbTableToolTest, CreateIndexesMakesWhatCreatingThemOneByOneMakes) {
  const auto prepare = [&](const std::string& database) {
    server_->CreateDatabase(database);
    ado::ConnectionPtr c = inst_->Connect(database);
    Exec(c, "CREATE TABLE [tblA] ([a] INT NOT NULL, [b] INT, [\xC3\xA4] INT, PRIMARY KEY ([a]))");
    Exec(c, "CREATE TABLE [tblB] ([x] INT)");
    Exec(c, "CREATE INDEX [PrimaryKey] ON [tblB] ([x])");
    Exec(c, "CREATE INDEX [tblA.old] ON [tblA] ([b])");
    return c;
  };
  const std::vector<DbTableTool::IndexRequest> requests = {
      {Variant("a"), "PrimaryKey", kIndexPrimaryKey},
      {Variant("b"), "ix1", kIndexOther},
      {Variant(List{Variant("b"), Variant("a")}), "IX1", kIndexUnique},
      {Variant("a"), "old", kIndexOther},
      {Variant("\xC3\xA4"), "\xC3\xA4x", kIndexOther},
      {Variant("b"), "\xC3\x84X", kIndexOther},
      {Variant("nosuch"), "ixBad", kIndexOther},
      {Variant("a"), "ixAfter", kIndexOther}};
  const auto indexes = [](const ado::ConnectionPtr& c) {
    std::vector<std::string> out;
    auto rs = c->Execute("SELECT name, tbl_name, sql FROM sqlite_master WHERE type='index' ORDER BY name");
    for (; !rs->Eof(); rs->MoveNext()) {
      out.push_back(ToText(rs->GetFields().Item(0).Value()) + " | " +
                    ToText(rs->GetFields().Item(1).Value()) + " | " +
                    ToText(rs->GetFields().Item(2).Value()));
    }
    return out;
  };
  const ado::ConnectionPtr oneByOne = prepare("OneByOne_db");
  std::string oneByOneError;
  for (const auto& r : requests) {
    try {
      tool_.CreateIndex(oneByOne, "tblA", r.fields, r.name, r.kind, true);
    } catch (const TwError& e) {
      oneByOneError = e.Info().description;
      break;
    }
  }
  const ado::ConnectionPtr inOneGo = prepare("InOneGo_db");
  std::string inOneGoError;
  try {
    tool_.CreateIndexes(inOneGo, "tblA", requests);
  } catch (const TwError& e) {
    inOneGoError = e.Info().description;
  }
  EXPECT_NE(inOneGoError.find("nosuch"), std::string::npos) << inOneGoError;
  EXPECT_EQ(inOneGoError, ReplaceAll(oneByOneError, "OneByOne_db", "InOneGo_db"));
  const std::vector<std::string> made = indexes(inOneGo);
  EXPECT_EQ(made, indexes(oneByOne));
  EXPECT_TRUE(std::any_of(made.begin(), made.end(),
                          [](const std::string& i) { return i.rfind("tblA.PrimaryKey |", 0) == 0; }));
  EXPECT_FALSE(
      std::any_of(made.begin(), made.end(), [](const std::string& i) { return i.rfind("ixAfter", 0) == 0; }));
}

TEST_F(DbTableToolTest, IndexesGiveTheKeyFirstThenTheIndexesInTheOrderMade) {
  Exec(source_,
       "CREATE TABLE [tblPair] ([a] INT NOT NULL, [b] NVARCHAR(20) NOT NULL, [c] INT, PRIMARY KEY ([b], "
       "[a]))");
  Exec(source_, "CREATE UNIQUE INDEX [ix c] ON [tblPair] ([c] DESC, [a])");
  Exec(source_, "CREATE INDEX [ixB] ON [tblPair] ([b])");
  Exec(source_, "CREATE TABLE [tblIdentity] ([nID] INT IDENTITY(1,1) NOT NULL PRIMARY KEY, [t] NVARCHAR(5))");

  auto pair = tool_.Indexes(source_, "tblPair");
  ASSERT_EQ(pair.size(), 3u);
  EXPECT_EQ(pair[0].kind, kIndexPrimaryKey);
  EXPECT_EQ(pair[0].fields, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(pair[1].name, "ix c");
  EXPECT_EQ(pair[1].kind, kIndexUnique);
  EXPECT_EQ(pair[1].fields, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(pair[1].descending, (std::vector<bool>{true, false}));
  EXPECT_EQ(pair[2].name, "ixB");
  EXPECT_EQ(pair[2].kind, kIndexOther);
  EXPECT_TRUE(pair[2].plain);

  // An identity key has no index of its own; it is still the key.
  auto identity = tool_.Indexes(source_, "tblIdentity");
  ASSERT_EQ(identity.size(), 1u);
  EXPECT_EQ(identity[0].kind, kIndexPrimaryKey);
  EXPECT_EQ(identity[0].fields, std::vector<std::string>{"nID"});
  EXPECT_TRUE(tool_.Indexes(source_, "tblMissing").empty());
}

TEST_F(DbTableToolTest, CopyRecordsAddsTheViewAndRecordsProblems) {
  auto c = target_->GetConnection(1);
  Exec(c, "CREATE TABLE [tblDest] ([nID] INT NOT NULL PRIMARY KEY, [tName] NVARCHAR(50), [nExtra] INT)");
  Exec(c, "INSERT INTO [tblDest] ([nID],[tName]) VALUES (2,'already there')");
  auto source = ado::Recordset::Create();
  source->Open("SELECT * FROM [tblItems]", source_, ado::adOpenStatic, ado::adLockReadOnly);
  Exec(source_, "INSERT INTO [tblItems] ([nID],[tName],[fDone]) VALUES (3,'Third',0)");
  source->Close();
  source->Open("SELECT * FROM [tblItems] ORDER BY [nID]", source_, ado::adOpenStatic, ado::adLockReadOnly);
  source->SetFilter(Variant("nID <> 3"));
  source->MoveLast();  // the copy takes the whole view, wherever the source stands
  auto target = ado::Recordset::Create();
  target->Open("SELECT * FROM [tblDest]", c, ado::adOpenKeyset, ado::adLockOptimistic);
  ErrorList::Instance().Clear();
  tool_.SetAddAsNew(true);
  EXPECT_FALSE(tool_.CopyRecords(source, target, ""));
  // Row 1 arrives, row 2 collides with the target's key and is recorded, row 3 is outside the filter.
  EXPECT_EQ(Column(c, "SELECT [tName] FROM [tblDest] ORDER BY [nID]"),
            (std::vector<std::string>{"O'Brien", "already there"}));
  EXPECT_EQ(ErrorList::Instance().Count(), 1);
  ErrorList::Instance().Clear();
}

}  // namespace
}  // namespace tw
