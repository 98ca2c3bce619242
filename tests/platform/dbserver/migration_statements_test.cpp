// The statements the migrations, the import framework and the data layer send, taken from the code that
// sends them (its named texts and builders, or the procedure itself where it takes a connection), run
// on small tables: each must run and give SQL Server's result.
#include "common/query_text.h"
#include "components/server/data_store.h"
#include "components/server/db_table_tool.h"
#include "components/server/names.h"
#include "components/server/recordset_tools.h"
#include "data/data_type.h"
#include "data/dt_mgr.h"
#include "data/record_copy.h"
#include "data/table_export.h"
#include "import/id_generator.h"
#include "import/sys_data_importer.h"
#include "migration/statements.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"
#include "test_support.h"

namespace tw::dbserver {
using test::ServerTest;
namespace {

namespace sql = basLUMToKelvra::statements;

class MigrationStatements : public ServerTest {
 protected:
  void TearDown() override {
    client_.reset();
    ServerTest::TearDown();
  }

  // The rows of a query on the test's database (or another), as the test library writes them.
  test::Rows Rows(const std::string& sql) { return Rows(*db_, sql); }
  static test::Rows Rows(ado::BackendConnection& on, const std::string& sql) {
    const std::optional<ado::ResultSet> result = on.Execute(sql, nullptr, 0, false);
    if (!result) throw std::runtime_error("no rows from: " + sql);
    return test::ResultRows(*result);
  }

  // The test's database through the data-access client, for the procedures that take a connection.
  ado::ConnectionPtr Client() {
    if (!client_) client_ = ado::Connection::Create(db_);
    return client_;
  }

  ado::ConnectionPtr client_;
};

TEST_F(MigrationStatements, UsersDatabase) {
  Run("CREATE TABLE tblUser_LUMMigration (nID INT NOT NULL, tLoginName NVARCHAR(50), nAuthentication INT, "
      "Previous_ID INT NULL)");
  Run("INSERT INTO tblUser_LUMMigration VALUES (1, 'admin', 1, NULL), (17, 'builtin', 2, NULL), (18, 'anna', "
      "2, "
      "NULL), (19, 'bob', 1, 7)");
  Run(sql::kUsersKeepTheirLumIds);
  Run(sql::kUserIdsRaised);
  EXPECT_EQ(Rows("SELECT nID, Previous_ID FROM tblUser_LUMMigration ORDER BY nID"),
            (test::Rows{"1|1", "17|17", "10018|18", "10019|7"}));
  // Authentications other than the built-in one follow the IDs a projects run gave them.
  Run(sql::kUserAuthenticationsRaised);
  EXPECT_EQ(Rows("SELECT nID, nAuthentication FROM tblUser_LUMMigration ORDER BY nID"),
            (test::Rows{"1|1", "17|2", "10018|10002", "10019|1"}));
  EXPECT_EQ(Rows(sql::CopyRecordsSource("tblUser_LUMMigration", sql::kUsersCopied)),
            (test::Rows{"10018|anna|10002|18", "10019|bob|1|7"}));

  // Groups are matched by name without regard to case, as SQL Server's collation does.
  Run("CREATE TABLE tblGroup (nID INT NOT NULL, tName NVARCHAR(50))");
  Run("INSERT INTO tblGroup VALUES (1, 'Admins'), (3, 'Support')");
  Run("CREATE TABLE tblGroup_LUMMigration (nID INT NOT NULL, tName NVARCHAR(50))");
  Run("INSERT INTO tblGroup_LUMMigration VALUES (1, 'ADMINS'), (5, 'Testers'), (12000, 'Big'), (3, 'support "
      "')");
  Run(sql::kGroupIdsRaised);
  EXPECT_EQ(Rows("SELECT nID, tName FROM tblGroup_LUMMigration ORDER BY nID"),
            (test::Rows{"1|ADMINS", "3|support ", "10005|Testers", "12000|Big"}));
  EXPECT_EQ(Rows(sql::CopyRecordsSource("tblGroup_LUMMigration", sql::kGroupsCopied)),
            (test::Rows{"10005|Testers", "12000|Big"}));
  EXPECT_EQ(Scalar(sql::CopyRecordsCount("tblGroup_LUMMigration", sql::kGroupsCopied)).ToLong(), 2);
  ado::ResultSet groups = Query(sql::CopyRecordsTarget("tblGroup"), true);
  EXPECT_EQ(groups.rows.size(), 2u);
  EXPECT_GE(groups.rowKeyColumn, 0);

  Run("CREATE TABLE tblGroupMembership_LUMMigration (nUserID INT, nGroupID INT)");
  Run("INSERT INTO tblGroupMembership_LUMMigration VALUES (17, 1), (18, 5), (18, 3)");
  Run(sql::kMembershipUserIdsRaised);
  EXPECT_EQ(Rows(sql::CopyRecordsSource("tblGroupMembership_LUMMigration", "")),
            (test::Rows{"17|1", "10018|5", "10018|3"}));

  Run("CREATE TABLE tblAttachments_LUMMigration (nID INT NOT NULL, tFileName NVARCHAR(255))");
  Run("INSERT INTO tblAttachments_LUMMigration VALUES (17, 'a'), (40, 'b')");
  Run(sql::kAttachmentIdsRaised);
  EXPECT_EQ(Rows(sql::CopyRecordsSource("tblAttachments_LUMMigration", sql::kAttachmentsCopied)),
            (test::Rows{"10040|b"}));

  Run("CREATE TABLE tblRevisionHistory_LUMMigration (nID INT, nRecordID INT, nUserID INT)");
  Run("INSERT INTO tblRevisionHistory_LUMMigration VALUES (7, 17, 17), (8, 18, 19)");
  Run(sql::kHistoryRecordIdsRaised);
  Run(sql::kHistoryUserIdsRaised);
  EXPECT_EQ(Rows(sql::CopyRecordsSource("tblRevisionHistory_LUMMigration", sql::kHistoryCopied)),
            (test::Rows{"8|10018|10019"}));
}

TEST_F(MigrationStatements, DefinitionTables) {
  Run("CREATE TABLE tblTabs (nID INT, tTabName NVARCHAR(50), tSubFormName NVARCHAR(50), tDataSource "
      "NVARCHAR(10))");
  Run("INSERT INTO tblTabs VALUES (1, 'Main', NULL, '1'), (2, 'Notes', '', '2'), (3, 'Blank', '  ', '3'), "
      "(4, 'Own', 'Sub', NULL)");
  Run(sql::kTabsTakeTheirNamesAsSubForms);
  // '  ' equals '' in SQL Server (trailing spaces do not count), so the blank tab takes its name too.
  EXPECT_EQ(Rows("SELECT tSubFormName FROM tblTabs ORDER BY nID"),
            (test::Rows{"Main", "Notes", "Blank", "Sub"}));
  // The export leaves out the tabs of data sources 2 and 3 and the fields of data views 2 and 3; those
  // without a data source or data view go with the others.
  EXPECT_EQ(Rows(CTwOstDBExp::ExportSql("tblTabs", sql::kExportedTabs)),
            (test::Rows{"1|Main|Main|1", "4|Own|Sub|<null>"}));

  Run("CREATE TABLE tblDtsFields (nID INT, nDataViewID INT)");
  Run("INSERT INTO tblDtsFields VALUES (1, 1), (2, 2), (3, 3), (4, NULL)");
  EXPECT_EQ(Rows(CTwOstDBExp::ExportSql("tblDtsFields", sql::kExportedFields)),
            (test::Rows{"1|1", "4|<null>"}));
  Run("CREATE TABLE tblMail (nID INT)");
  Run("INSERT INTO tblMail VALUES (0), (1)");
  EXPECT_EQ(Rows(CTwOstDBExp::ExportSql("tblMail", sql::kExportedMail)), (test::Rows{"1"}));
  EXPECT_EQ(Rows(CTwOstDBExp::ExportSql("tblMail", "")), (test::Rows{"0", "1"}));

  // Import-rule working tables: copied inside the database, then shifted.
  Run("CREATE TABLE tblImport_ImpRule (nID INT NOT NULL, nAuthID INT, tName NVARCHAR(50))");
  Run("INSERT INTO tblImport_ImpRule VALUES (0, 1, 'zero'), (1, 1, 'one'), (2, 2, 'two'), (10001, 3, 'big')");
  Run("CREATE TABLE tblAuthentication (nID INT NOT NULL)");
  Run("INSERT INTO tblAuthentication VALUES (1), (2)");
  Run(sql::CopyTableSameDb("tblImport_ImpRule", "tblImport_ImpRule_LUMMigration", ""));
  Run(sql::CopyTableSameDb("tblAuthentication", "tblAuthentication_LUMMigration", ""));
  EXPECT_EQ(ErrorOf(sql::CopyTableSameDb("tblImport_ImpRule", "tblImport_ImpRule_LUMMigration", "")),
            errnum::DbSyntaxError);
  Run(sql::RaiseWorkingIds("tblImport_ImpRule_LUMMigration", "nID", 0));
  Run(sql::RaiseWorkingIds("tblImport_ImpRule_LUMMigration", "nAuthID", 1));
  Run(sql::RaiseWorkingIds("tblAuthentication_LUMMigration", "nID", 1));
  EXPECT_EQ(Rows("SELECT nID, nAuthID FROM tblImport_ImpRule_LUMMigration ORDER BY tName"),
            (test::Rows{"10001|10003", "10001|1", "10002|10002", "0|1"}));
  EXPECT_EQ(Rows("SELECT nID FROM tblAuthentication_LUMMigration ORDER BY nID"), (test::Rows{"1", "10002"}));
  for (const std::string t :
       {"tblFieldMap_ImpRule", "tblDefaultValue_ImpRule", "tblLDAP", "tblNTDomain", "tblImportDB"}) {
    Run("CREATE TABLE " + t + " (nID INT)");
    Run("INSERT INTO " + t + " VALUES (0), (5)");
    Run(sql::CopyTableSameDb(t, t + "_LUMMigration", ""));
    Run(sql::RaiseWorkingIds(t + "_LUMMigration", "nID", 0));
    EXPECT_EQ(Rows("SELECT nID FROM " + t + "_LUMMigration ORDER BY nID"), (test::Rows{"0", "10005"})) << t;
  }
}

TEST_F(MigrationStatements, WebViews) {
  // The LUM web database beside the Kelvra one (the test's), where the working tables are made.
  server_->CreateDatabase("Web_lum");
  const std::shared_ptr<ado::BackendConnection> lum = server_->Connect("Web_lum");
  const std::string table =
      "CREATE TABLE tblWebViews (nViewID INT NOT NULL, nProjectID INT, tViewName NVARCHAR(255), "
      "tFileLocation "
      "NVARCHAR(1024))";
  lum->Execute(table, nullptr, 0, false);
  lum->Execute(
      "INSERT INTO tblWebViews VALUES (1, 0, 'Old template', NULL), (7, 3, 'Bugs', NULL), (8, 3, 'Tasks', "
      "NULL), (9, 4, 'Other', NULL)",
      nullptr, 0, false);
  Run(table);
  Run("INSERT INTO tblWebViews VALUES (1, 0, 'Template', 'C:\\web')");

  Long affected = 0;
  db_->Execute(sql::CopyTableInto("tblWebViews_LUMMigration", "Web_lum", "tblWebViews"), &affected, 0, false);
  EXPECT_EQ(affected, 4);
  EXPECT_EQ(Rows(*lum, sql::LumViewsOfProject(3)), (test::Rows{"7", "8"}));
  EXPECT_EQ(Rows(*lum, sql::LumViewsOfProject(5)), (test::Rows{}));
  EXPECT_EQ(Rows(sql::kTemplateView), (test::Rows{"1|0|Template|C:\\web"}));
  // The working row of a view takes its new ID, and its name the mark of a migrated view; LUM's stays.
  EXPECT_EQ(DbTableTool().UpdateFieldValue(Client(), "tblWebViews_LUMMigration", "nViewID", "nViewID=7",
                                           Variant(7), Variant(500), 4),
            1);
  Run(sql::ViewNamedAsLum(500));
  EXPECT_EQ(Rows("SELECT tViewName FROM [tblWebViews_LUMMigration] WHERE nViewID=500"),
            (test::Rows{"Bugs LUM"}));
  EXPECT_EQ(Rows(*lum, "SELECT tViewName FROM [tblWebViews] WHERE nViewID=7"), (test::Rows{"Bugs"}));

  Run("CREATE TABLE tblDtsFields (nID INT, tName NVARCHAR(50), tTableName NVARCHAR(50), tBoundControlName "
      "NVARCHAR(50))");
  Run("INSERT INTO tblDtsFields VALUES (35, 'Title', 'tblDts', 'txtTitle'), (10035, 'Title', 'tblDts', "
      "'txtTitle')");
  EXPECT_EQ(Rows(sql::MigratedDefinitionObjects("tblDtsFields")),
            (test::Rows{"10035|Title|tblDts|txtTitle"}));
  EXPECT_EQ(Query(sql::LumDefinitionObjects("tblDtsFields")).rows.size(), 2u);

  // A pass over a working table: the rows of its views read, then replaced by their end state, which
  // parks them at markers above every old view ID until they all take their new IDs.
  Run("CREATE TABLE tblView_LUMMigration (nViewID INT, nFieldID INT)");
  Run("INSERT INTO tblView_LUMMigration VALUES (2071, 35), (2071, 36), (2072, 35), (2073, 40)");
  EXPECT_EQ(Rows(sql::ViewRows("tblView_LUMMigration", "2071,2073")),
            (test::Rows{"2071|35", "2071|36", "2073|40"}));
  Run(sql::ViewRowsDeleted("tblView_LUMMigration", "2071,2073"));
  EXPECT_EQ(Rows("SELECT * FROM tblView_LUMMigration"), (test::Rows{"2072|35"}));
  Run("INSERT INTO tblView_LUMMigration VALUES (12500, 10035), (12500, 36), (12501, 40)");
  Run(sql::MarkedViewRowsRestored("tblView_LUMMigration", 10000, 2073));
  EXPECT_EQ(Rows("SELECT * FROM tblView_LUMMigration ORDER BY nViewID, nFieldID"),
            (test::Rows{"2072|35", "2500|36", "2500|10035", "2501|40"}));
}

TEST_F(MigrationStatements, ProjectListAndAccess) {
  server_->CreateDatabase("Proj01_Dat_lum");
  server_->CreateDatabase("O'Brien01_Dat_lum");
  for (const auto& [name, count] : std::vector<std::pair<std::string, Long>>{{"Proj01_Dat_lum", 1},
                                                                             {"proj01_dat_LUM", 1},
                                                                             {"O'Brien01_Dat_lum", 1},
                                                                             {"Missing01_Dat_lum", 0}}) {
    EXPECT_EQ(Scalar(sql::DatabaseCount(name)).ToLong(), count) << name;
  }

  Run("CREATE TABLE tblProjectAccess (nID INT NOT NULL, nUserID INT, nGroupID INT, nAccessLevel INT NOT NULL "
      "DEFAULT 0)");
  Run("INSERT INTO tblProjectAccess VALUES (5, 18, NULL, 2), (5, NULL, 3, 1), (6, 19, NULL, 1)");
  EXPECT_EQ(Rows(sql::ProjectAccessOf(5)), (test::Rows{"5|18|<null>|2", "5|<null>|3|1"}));
  ado::ResultSet target = Query(sql::ProjectAccess(), true);
  EXPECT_EQ(target.rows.size(), 3u);
  ASSERT_GE(target.rowKeyColumn, 0);
  db_->InsertRow(target.baseTable, {"nID", "nUserID", "nAccessLevel"},
                 {Variant(42), Variant(18), Variant(2)});
  EXPECT_EQ(Rows(sql::ProjectAccessOf(42)), (test::Rows{"42|18|<null>|2"}));
}

TEST_F(MigrationStatements, SharedTableProcedures) {
  Run("CREATE TABLE tblDts (nID INT NOT NULL, tTitle NVARCHAR(80))");
  Run("INSERT INTO tblDts VALUES (3, 'c'), (9, 'i'), (12, 'l')");
  // UpdateTblNextDefect: the counter row made afresh, one above the table's highest ID.
  Run("CREATE TABLE tblNextDefect (nID INT NOT NULL)");
  Run("INSERT INTO tblNextDefect VALUES (4)");
  Run(DataStore::DeleteRecordsSql("tblNextDefect", ""));
  ado::ResultSet next = Query(sql::NextIdRow("tblNextDefect"), true);
  EXPECT_TRUE(next.rows.empty());
  ASSERT_GE(next.rowKeyColumn, 0);
  const Long max = RecordsetTools::Instance().GetMaxValue(Client(), "tblDts", "nID", "").ToLong();
  EXPECT_EQ(max, 12);
  db_->InsertRow(next.baseTable, {"nID"}, {Variant(max + 1)});
  EXPECT_EQ(Rows(sql::NextIdRow("tblNextDefect")), (test::Rows{"13"}));

  // CopyTableSameDB with the where clause as given and with the keyword put in front (any case).
  Run(sql::CopyTableSameDb("tblDts", "tblDts_Copy", "nID > 5"));
  Run(sql::CopyTableSameDb("tblDts", "tblDts_Copy2", " where nID > 10 "));
  EXPECT_EQ(Rows("SELECT nID FROM [tblDts_Copy] ORDER BY nID"), (test::Rows{"9", "12"}));
  EXPECT_EQ(Rows("SELECT nID FROM [tblDts_Copy2]"), (test::Rows{"12"}));
  // CopyTableRecords' source query.
  EXPECT_EQ(Rows(sql::CopyRecordsSource("tblDts", "nID<9")), (test::Rows{"3|c"}));

  // RenameTable, also of names that hold the quote characters of both the name and the literal.
  Run(sql::RenameTable("tblDts_Copy2", "tblDts_Renamed"));
  EXPECT_EQ(Rows("SELECT nID FROM [tblDts_Renamed]"), (test::Rows{"12"}));
  EXPECT_EQ(ErrorOf("SELECT nID FROM [tblDts_Copy2]"), errnum::DbNoSuchTable);
  Run("CREATE TABLE [tbl]]Odd'Name] (nID INT)");
  Run(sql::RenameTable("tbl]Odd'Name", "tbl]Odd'Renamed"));
  EXPECT_EQ(ErrorOf("SELECT nID FROM [tbl]]Odd'Renamed]"), 0) << lastError_;

  Run("CREATE TABLE tblTabs (nID INT)");
  EXPECT_TRUE(Query(sql::kFirstTab).rows.empty());
  Run("INSERT INTO tblTabs VALUES (40), (7), (12)");
  EXPECT_EQ(Rows(sql::kFirstTab), (test::Rows{"7"}));
}

TEST_F(MigrationStatements, RecordTablesFromAnotherDatabase) {
  server_->CreateDatabase("Proj01_Dat_lum");
  {
    auto lum = server_->Connect("Proj01_Dat_lum");
    lum->Execute(
        "CREATE TABLE tblDts (nID INT NOT NULL PRIMARY KEY, nOwner INT, nGroup INT, tTitle NVARCHAR(80) NOT "
        "NULL DEFAULT '')",
        nullptr, 0, false);
    lum->Execute(
        "INSERT INTO tblDts VALUES (1, 17, 3, 'a'), (2, 18, 4, 'b'), (3, 9999, NULL, 'c'), (4, 10000, 3, "
        "'d'), (5, NULL, NULL, 'e')",
        nullptr, 0, false);
  }
  // A working copy of a table of another database, where a table of the name was dropped before.
  Run("CREATE TABLE tblDts (nID INT, tOld NVARCHAR(5))");
  Run("DROP TABLE tblDts");
  Long affected = 0;
  db_->Execute(sql::CopyTableInto("tblDts", "Proj01_Dat_lum", "tblDts"), &affected, 1800, false);
  EXPECT_EQ(affected, 5);
  EXPECT_EQ(Query("SELECT * FROM tblDts").columns.size(), 4u);

  // A record table: the rows copied by the server into a working table of the same columns.
  Run("CREATE TABLE tblDts_LUMMigration (nID INT NOT NULL PRIMARY KEY, nOwner INT, nGroup INT, tTitle "
      "NVARCHAR(80) "
      "NOT NULL DEFAULT '')");
  affected = 0;
  db_->Execute(sql::RecordRowsCopied("tblDts_LUMMigration", "Proj01_Dat_lum", "tblDts"), &affected, 1800,
               false);
  EXPECT_EQ(affected, 5);

  // Without pairs a user ID after the built-in ones and below 10000 is raised, and groups keep theirs.
  const std::vector<std::string> users{"nOwner"};
  const std::vector<std::string> groups{"nGroup"};
  Run(sql::UserAndGroupIdsTranslated("tblDts_LUMMigration", users, groups, "tblPairs", false, false));
  EXPECT_EQ(Rows("SELECT nID, nOwner, nGroup FROM tblDts_LUMMigration ORDER BY nID"),
            (test::Rows{"1|17|3", "2|10018|4", "3|19999|<null>", "4|10000|3", "5|<null>|<null>"}));
  // With pairs a user or group they name takes its Kelvra ID, and the other users follow the rule.
  Run(sql::UserGroupPairsTable("tblPairs"));
  Run("INSERT INTO tblPairs VALUES ('U', 18, 25), ('G', 3, 8)");
  Run(sql::UserAndGroupIdsTranslated("tblDts", users, groups, "tblPairs", true, true));
  EXPECT_EQ(Rows("SELECT nID, nOwner, nGroup FROM tblDts ORDER BY nID"),
            (test::Rows{"1|17|8", "2|25|4", "3|19999|<null>", "4|10000|8", "5|<null>|<null>"}));
  EXPECT_EQ(sql::UserAndGroupIdsTranslated("tblDts", {}, groups, "tblPairs", false, false), "");

  // The copy that writes the users and groups with their Kelvra IDs leaves the rows the copy and the
  // statement above leave, with the pairs and without them (the columns named in any case).
  const std::vector<std::string> columns{"nID", "NOWNER", "nGroup", "tTitle"};
  const auto copied = [&](bool withPairs) {
    Run("DROP TABLE IF EXISTS tblDts_Translated");
    Run("CREATE TABLE tblDts_Translated (nID INT NOT NULL PRIMARY KEY, nOwner INT, nGroup INT, tTitle "
        "NVARCHAR(80) "
        "NOT NULL DEFAULT '')");
    Long n = 0;
    db_->Execute(sql::RecordRowsCopiedTranslated("tblDts_Translated", "Proj01_Dat_lum", "tblDts", columns,
                                                 users, groups, "tblPairs", withPairs, withPairs),
                 &n, 1800, false);
    EXPECT_EQ(n, 5);
    return Rows("SELECT * FROM tblDts_Translated ORDER BY nID");
  };
  EXPECT_EQ(copied(false), Rows("SELECT * FROM tblDts_LUMMigration ORDER BY nID"));
  EXPECT_EQ(copied(true), Rows("SELECT * FROM tblDts ORDER BY nID"));
  // Nothing to change: the plain copy is the one to send.
  EXPECT_EQ(sql::RecordRowsCopiedTranslated("tblDts_Translated", "Proj01_Dat_lum", "tblDts", columns, {},
                                            groups, "tblPairs", false, false),
            "");
}

TEST_F(MigrationStatements, ImportFrameworkAndSchemas) {
  // Counter tables of the ID generator.
  Run("CREATE TABLE tblNextObjectID (nNewQueryID INT, nNewSortID INT)");
  Run("INSERT INTO tblNextObjectID VALUES (40, 7)");
  EXPECT_EQ(Rows(CTwSysIDGenerator::CounterRowsSql("nNewQueryID", "tblNextObjectID", "")),
            (test::Rows{"40"}));
  Run("CREATE TABLE tblNextID (tName NVARCHAR(50), nID INT)");
  Run("INSERT INTO tblNextID VALUES ('tblDtsFields', 12), ('tblDtsFields', 7), ('tblTabs', 3)");
  EXPECT_EQ(Rows(CTwSysIDGenerator::CounterRowsSql("nID", "tblNextID", "tName='tblDtsFields'")),
            (test::Rows{"7", "12"}));
  // The counter of a workflow table, read once and set once its IDs are taken (a name with a quote
  // stays a literal), and the IDs the table holds.
  Run("INSERT INTO tblNextID VALUES ('tblRule', 30), ('tbl''Odd', 5)");
  EXPECT_EQ(Rows(CTwSysIDGenerator::CounterRowsSql("nID", "tblNextID", sql::RuleCounterWhere("tblRule"))),
            (test::Rows{"30"}));
  Run(sql::RuleCounterSet("tbl'Odd", 9));
  EXPECT_EQ(Rows("SELECT nID FROM tblNextID WHERE tName='tbl''Odd'"), (test::Rows{"9"}));
  EXPECT_EQ(Rows("SELECT SUM(nID) FROM tblNextID WHERE tName<>'tbl''Odd'"), (test::Rows{"52"}));
  Run("CREATE TABLE tblRule (nID INT, tName NVARCHAR(20))");
  Run("INSERT INTO tblRule VALUES (31, 'a'), (33, 'b')");
  EXPECT_EQ(Rows(sql::IdsOf("tblRule") + " ORDER BY nID"), (test::Rows{"31", "33"}));

  // Existence tests with the importer's criteria, made from the rows of the file as it reads them.
  Run("CREATE TABLE tblSystemCustomQueries (nID INT, nRow INT, tName NVARCHAR(50))");
  Run("INSERT INTO tblSystemCustomQueries VALUES (57, 2, 'Open issues'), (58, 1, 'O''Brien')");
  Run("CREATE TABLE tblFile (nID INT, nRow INT, tName NVARCHAR(50))");
  Run("INSERT INTO tblFile VALUES (57, 2, 'open ISSUES'), (58, 1, 'O''Brien'), (59, 1, 'Missing')");
  const ado::RecordsetPtr file = Client()->Execute("SELECT * FROM tblFile ORDER BY nID");
  const Variant byName(List{Variant(std::string("tName"))});
  const Variant byIdAndRow(List{Variant(std::string("nID")), Variant(std::string("nRow"))});
  const auto criteria = [&](const Variant& names) {
    return CTwSysDataImporter::CreateWhereFromCurrentValues(names, file, " AND ");
  };
  const std::string table = "tblSystemCustomQueries";
  EXPECT_EQ(Scalar(ExistsInDbSql(table, criteria(byName), "")).ToLong(), 1);  // without regard to case
  EXPECT_EQ(Rows(ExistsInDbSql(table, criteria(byIdAndRow), "nID")), (test::Rows{"57"}));
  file->MoveNext();
  EXPECT_EQ(Scalar(ExistsInDbSql(table, criteria(byName), "")).ToLong(), 1);  // the quote doubled
  file->MoveNext();
  EXPECT_EQ(Scalar(ExistsInDbSql(table, criteria(byName), "")).ToLong(), 0);
  EXPECT_EQ(Query(CTwSysDataImporter::TargetRowsSql(table, criteria(byName)), true).rows.size(), 0u);

  // Table creation as the schema maintenance writes it, with the column definitions of SQL Server.
  const DataStorePtr described = std::make_shared<DataStore>(0, "", "Main_db", kDbSqlServer);
  CTwDataType types;
  const struct {
    const char* name;
    Long code;
    Long size;
    bool allowNull;
  } columns[] = {{"nID", 4, 0, false},     {"tName", 10, 50, true}, {"bActive", 1, 0, true},
                 {"nSmall", 3, 0, true},   {"fSingle", 6, 0, true}, {"fDouble", 7, 0, true},
                 {"mAmount", 5, 0, true},  {"dWhen", 8, 0, true},   {"tMemo", 12, 0, true},
                 {"imgData", 11, 0, true}, {"gID", 15, 0, true},    {"tsRow", 121, 0, true}};
  std::string definitions;
  for (const auto& c : columns) {
    const std::string definition =
        basDTMgr::GetFieldDefinitionSQL(c.name, c.code, c.size, c.allowNull, described, types);
    ASSERT_FALSE(definition.empty()) << c.name;
    definitions += (definitions.empty() ? "" : ",") + definition;
  }
  Run(basDTMgr::CreateTableText("tblNew", definitions));
  db_->InsertRow("tblNew", {"nID", "tName"}, {Variant(1), Variant("x")});
  ado::ResultSet rs = Query("SELECT * FROM [tblNew]");
  EXPECT_EQ(rs.columns[1].definedSize, 50);
  EXPECT_EQ(rs.rows[0][2].Type(), VarType::Boolean);
  EXPECT_FALSE(rs.rows[0][2].ToBool());
  EXPECT_EQ(rs.columns[11].attributes & ado::adFldRowVersion, ado::adFldRowVersion);
  EXPECT_EQ(ErrorOf("INSERT INTO tblNew (tName) VALUES ('no ID')"), errnum::DbIntegrityViolation);

  // The type names a database's conversion table gives.
  Run("CREATE TABLE tblDataTypeConversion (nDAODataType INT, nOLEDBDataType INT, tJetDataType NVARCHAR(30), "
      "tSQLDataType NVARCHAR(30), tOracleDataType NVARCHAR(30))");
  Run("INSERT INTO tblDataTypeConversion VALUES (4, 3, 'LONG', 'INT', NULL)");
  EXPECT_EQ(types.GetTypeName(4, 0, kDbSqlServer, 0, Client()), "INT");
  EXPECT_EQ(types.GetTypeName(3, 0, kDbJet, 1, Client()), "LONG");
}

}  // namespace
}  // namespace tw::dbserver
