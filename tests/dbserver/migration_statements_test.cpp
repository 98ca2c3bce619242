// The statements the migrations, the import framework and the data layer send, exactly as they build
// them, run on small tables: each must run and give SQL Server's result.
#include "test_support.h"

namespace tw::dbserver::testing {
namespace {

using Strings = std::vector<std::string>;

// Fixture that adds one helper to ServerTest, so a test can compare a whole result, rows and order
// included, with a single string.
class MigrationStatements : public ServerTest {
 protected:
  // "a,b;c,d" -> rows of the first two columns, for compact expectations.
  std::string Rows(const std::string& sql) {
    // Rows are taken in the order the query returns them, and each column is written, however many
    // there are: SELECT * on the four columns of tblProjectAccess gives "5,NULL,3,1". A query
    // without rows gives "".
    std::string out;
    for (const auto& row : Query(sql).rows) {
      if (!out.empty()) out += ';';
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += ',';
        // NULL is spelled out, so that it differs from an empty text, which adds nothing between
        // the commas.
        out += row[i].IsNull() ? std::string("NULL") : ToText(row[i]);
      }
    }
    return out;
  }
};

// Follows the renumbering of users and groups: IDs above a limit move up by 10000, and tables that
// refer to them get the same shift so the references still match.
TEST_F(MigrationStatements, UsersDatabase) {
  Run("CREATE TABLE tblUser_LUMMigration (nID INT NOT NULL, tLoginName NVARCHAR(50), Previous_ID INT NULL)");
  Run("INSERT INTO tblUser_LUMMigration VALUES (1, 'admin', NULL), (17, 'builtin', NULL), (18, 'anna', NULL), "
      "(19, 'bob', 7)");
  // Has to run before the shift below, because it saves the old ID: 18 is stored in Previous_ID
  // and nID then becomes 10018. Row 19 already holds 7 there and keeps it.
  Run("UPDATE tblUser_LUMMigration SET [Previous_ID]=nID WHERE [Previous_ID] IS NULL");
  // The limit is exclusive: 17 stays as it is, 18 becomes 10018 and 19 becomes 10019.
  Run("UPDATE tblUser_LUMMigration SET [nID]=nID+10000 WHERE nID >17");
  EXPECT_EQ(Rows("SELECT nID, Previous_ID FROM tblUser_LUMMigration ORDER BY nID"), "1,1;17,17;10018,18;10019,7");
  EXPECT_EQ(Rows("SELECT nID FROM [tblUser_LUMMigration] WHERE nID>=10000 ORDER BY nID"), "10018;10019");

  // Groups are matched by name without regard to case, as SQL Server's collation does.
  Run("CREATE TABLE tblGroup (nID INT NOT NULL, tName NVARCHAR(50))");
  Run("INSERT INTO tblGroup VALUES (1, 'Admins'), (3, 'Support')");
  Run("CREATE TABLE tblGroup_LUMMigration (nID INT NOT NULL, tName NVARCHAR(50))");
  // One row for each outcome: 'ADMINS' and 'support ' match existing groups despite case and
  // trailing space and keep their IDs, 'Testers' is unknown and moves from 5 to 10005, and 'Big'
  // is unknown but already at 12000, so the nID < 10000 test leaves it alone.
  Run("INSERT INTO tblGroup_LUMMigration VALUES (1, 'ADMINS'), (5, 'Testers'), (12000, 'Big'), (3, 'support ')");
  Run("UPDATE tblGroup_LUMMigration SET [nID]=nID+10000 WHERE [nID] < 10000 AND tName NOT IN (SELECT tName FROM tblGroup)");
  EXPECT_EQ(Rows("SELECT nID, tName FROM tblGroup_LUMMigration ORDER BY nID"), "1,ADMINS;3,support ;10005,Testers;12000,Big");
  EXPECT_EQ(Rows("SELECT * FROM [tblGroup_LUMMigration] WHERE tName NOT IN (SELECT tName FROM tblGroup) ORDER BY nID"),
            "10005,Testers;12000,Big");
  // With true as the second argument the result must also name a row key column. A negative
  // rowKeyColumn would mean there is none, hence the test for at least 0.
  ado::ResultSet groups = Query("SELECT * FROM [tblGroup]", true);
  EXPECT_EQ(groups.rows.size(), 2u);
  EXPECT_GE(groups.rowKeyColumn, 0);

  Run("CREATE TABLE tblGroupMembership_LUMMigration (nUserID INT, nGroupID INT)");
  Run("INSERT INTO tblGroupMembership_LUMMigration VALUES (17, 1), (18, 5), (18, 3)");
  // The same limit and offset as for tblUser_LUMMigration, so user 18 is 10018 in both tables.
  // Group IDs are not touched here, which is why the query below still finds group 5.
  Run("UPDATE tblGroupMembership_LUMMigration SET [nUserID]=nUserID+10000 WHERE nUserID >17");
  EXPECT_EQ(Rows("SELECT * FROM [tblGroupMembership_LUMMigration] WHERE nGroupID=5"), "10018,5");

  Run("CREATE TABLE tblAttachments_LUMMigration (nID INT NOT NULL, tFileName NVARCHAR(255))");
  Run("INSERT INTO tblAttachments_LUMMigration VALUES (17, 'a'), (40, 'b')");
  Run("UPDATE tblAttachments_LUMMigration SET [nID]=nID+10000 WHERE nID >17");
  EXPECT_EQ(Rows("SELECT nID FROM [tblAttachments_LUMMigration] WHERE nID>=10000"), "10040");

  Run("CREATE TABLE tblRevisionHistory (nID INT, nRecordID INT)");
  Run("INSERT INTO tblRevisionHistory VALUES (1, 5), (2, 10005)");
  Run("CREATE TABLE tblRevisionHistory_LUMMigration (nID INT, nRecordID INT)");
  Run("INSERT INTO tblRevisionHistory_LUMMigration VALUES (7, 17), (8, 18)");
  Run("UPDATE tblRevisionHistory_LUMMigration SET [nRecordID]=nRecordID+10000 WHERE nRecordID >17");
  // The two tables are split at 10000: rows below it leave the main table, while the working table
  // is read from 10000 up. Record 17 was not shifted, so of the working rows just 8 with record
  // 10018 is returned.
  Run("DELETE FROM [tblRevisionHistory] WHERE nRecordID<10000");
  EXPECT_EQ(Rows("SELECT nRecordID FROM tblRevisionHistory"), "10005");
  EXPECT_EQ(Rows("SELECT nID, nRecordID FROM [tblRevisionHistory_LUMMigration] WHERE nRecordID>=10000"), "8,10018");
}

TEST_F(MigrationStatements, DefinitionTables) {
  Run("CREATE TABLE tblTabs (nID INT, tTabName NVARCHAR(50), tSubFormName NVARCHAR(50), tDataSource NVARCHAR(10))");
  // The four rows cover a NULL, an empty, a blank and a filled tSubFormName. The first three take
  // the tab name, the last keeps 'Sub'.
  Run("INSERT INTO tblTabs VALUES (1, 'Main', NULL, '1'), (2, 'Notes', '', '2'), (3, 'Blank', '  ', '3'), "
      "(4, 'Own', 'Sub', NULL)");
  Run("UPDATE [tblTabs] SET [tSubFormName]=[tTabName] WHERE [tSubFormName] IS NULL  OR [tSubFormName]=''");
  // '  ' equals '' in SQL Server (trailing spaces do not count), so the blank tab takes its name too.
  EXPECT_EQ(Rows("SELECT tSubFormName FROM tblTabs ORDER BY nID"), "Main;Notes;Blank;Sub");
  // Tab 4 has a NULL tDataSource. NULL <> '2' is unknown rather than true, so the row drops out
  // together with tabs 2 and 3.
  EXPECT_EQ(Rows("SELECT nID FROM [tblTabs] WHERE tDataSource<>'2' AND tDataSource<>'3' ORDER BY nID"), "1");

  Run("CREATE TABLE tblDtsFields (nID INT, nDataViewID INT)");
  Run("INSERT INTO tblDtsFields VALUES (1, 1), (2, 2), (3, 3), (4, NULL)");
  // The same rule with numbers: field 4 has a NULL nDataViewID and is not returned, although NULL
  // is neither 2 nor 3.
  EXPECT_EQ(Rows("SELECT nID FROM [tblDtsFields] WHERE nDataViewID<>2 AND nDataViewID<>3"), "1");
  Run("CREATE TABLE tblMail (nID INT)");
  Run("INSERT INTO tblMail VALUES (0), (1)");
  EXPECT_EQ(Rows("SELECT nID FROM [tblMail] WHERE nID>0"), "1");

  // Import-rule working tables: copied inside the database, then shifted.
  Run("CREATE TABLE tblImport_ImpRule (nID INT NOT NULL, nAuthID INT, tName NVARCHAR(50))");
  Run("INSERT INTO tblImport_ImpRule VALUES (0, 1, 'zero'), (1, 1, 'one'), (2, 2, 'two'), (10001, 3, 'big')");
  Run("CREATE TABLE tblAuthentication (nID INT NOT NULL)");
  Run("INSERT INTO tblAuthentication VALUES (1), (2)");
  // SELECT INTO creates its target, so the working tables must not exist yet. Repeating the
  // statement below therefore has to fail instead of appending rows.
  Run("SELECT * INTO [tblImport_ImpRule_LUMMigration] FROM [tblImport_ImpRule]");
  Run("SELECT * INTO [tblAuthentication_LUMMigration] FROM [tblAuthentication]");
  EXPECT_EQ(ErrorOf("SELECT * INTO [tblImport_ImpRule_LUMMigration] FROM [tblImport_ImpRule]"), errnum::DbSyntaxError);
  // Both bounds matter: 0 stays, 1 and 2 become 10001 and 10002, and the existing 10001 is not
  // shifted a second time. Two rows then share 10001, which the table accepts because nID has no
  // unique key.
  Run("UPDATE tblImport_ImpRule_LUMMigration SET [nID]=nID+10000 WHERE [nID] < 10000 AND nID >0");
  // The limit here is 1, as in the update of tblAuthentication_LUMMigration that follows: 1 stays
  // and 2 becomes 10002 on both sides, so rule 'two' still points to its authentication row.
  Run("UPDATE tblImport_ImpRule_LUMMigration SET [nAuthID]=nAuthID+10000 WHERE [nAuthID] < 10000 AND nAuthID >1");
  Run("UPDATE tblAuthentication_LUMMigration SET [nID]=nID+10000 WHERE [nID] < 10000 AND nID >1");
  // Sorted by name, since nID is no longer unique: big, one, two, zero.
  EXPECT_EQ(Rows("SELECT nID, nAuthID FROM tblImport_ImpRule_LUMMigration ORDER BY tName"),
            "10001,10003;10001,1;10002,10002;0,1");
  EXPECT_EQ(Rows("SELECT nID FROM tblAuthentication_LUMMigration ORDER BY nID"), "1;10002");
  // These tables get the same copy and shift, so one loop covers them. In each, 0 stays and 5
  // becomes 10005; the table name is added to the message when a comparison fails.
  for (const char* t : {"tblFieldMap_ImpRule", "tblDefaultValue_ImpRule", "tblLDAP", "tblNTDomain", "tblImportDB"}) {
    Run(std::string("CREATE TABLE ") + t + " (nID INT)");
    Run(std::string("INSERT INTO ") + t + " VALUES (0), (5)");
    Run(std::string("SELECT * INTO [") + t + "_LUMMigration] FROM [" + t + "]");
    Run(std::string("UPDATE ") + t + "_LUMMigration SET [nID]=nID+10000 WHERE [nID] < 10000 AND nID >0");
    EXPECT_EQ(Rows(std::string("SELECT nID FROM ") + t + "_LUMMigration ORDER BY nID"), "0;10005") << t;
  }
}

TEST_F(MigrationStatements, WebViews) {
  Run("CREATE TABLE tblWebViews (nViewID INT NOT NULL, nProjectID INT, tViewName NVARCHAR(255), tFileLocation "
      "NVARCHAR(1024))");
  // The doubled backslash is C++ escaping, so the server receives C:\web. SQL text has no
  // backslash escapes, and the path must be read back unchanged.
  Run("INSERT INTO tblWebViews VALUES (1, 0, 'Template', 'C:\\web'), (7, 3, 'Bugs', NULL), (8, 3, 'Tasks', NULL), "
      "(9, 4, 'Other', NULL)");
  Run("SELECT * INTO [tblWebViews_LUMMigration] FROM [tblWebViews]");
  EXPECT_EQ(Rows("SELECT nViewID FROM tblWebViews WHERE nProjectID=3"), "7;8");
  EXPECT_EQ(Rows("SELECT nViewID FROM tblWebViews WHERE nProjectID=5"), "");
  EXPECT_EQ(Rows("SELECT nViewID, tFileLocation FROM tblWebViews WHERE nViewID=1"), "1,C:\\web");
  // The ID changes first, and the next statement finds the row by its new ID 500. Swapping the two
  // would leave the name without its suffix.
  Run("UPDATE [tblWebViews_LUMMigration] SET nViewID=500 WHERE nViewID=7");
  Run("UPDATE [tblWebViews_LUMMigration] SET tViewName=tViewName + ' LUM' WHERE nViewID=500");
  EXPECT_EQ(Rows("SELECT tViewName FROM [tblWebViews_LUMMigration] WHERE nViewID=500"), "Bugs LUM");
  // The updates went to the copy, so the source row must still have its old ID and name.
  EXPECT_EQ(Rows("SELECT tViewName FROM [tblWebViews] WHERE nViewID=7"), "Bugs");

  Run("CREATE TABLE tblDtsFields (nID INT, tName NVARCHAR(50), tTableName NVARCHAR(50), tBoundControlName NVARCHAR(50))");
  Run("INSERT INTO tblDtsFields VALUES (35, 'Title', 'tblDts', 'txtTitle'), (10035, 'Title', 'tblDts', 'txtTitle')");
  EXPECT_EQ(Rows("SELECT nID FROM [tblDtsFields] WHERE nID>=10000"), "10035");
  EXPECT_EQ(Query("SELECT * FROM [tblDtsFields]").rows.size(), 2u);
  Run("CREATE TABLE tblView_LUMMigration (nViewID INT, nFieldID INT)");
  Run("INSERT INTO tblView_LUMMigration VALUES (2071, 35), (2071, 36), (2072, 35)");
  // Both conditions are needed, since view 2072 uses field 35 too. In view 2071, 35 becomes 10035
  // and so sorts after 36.
  Run("UPDATE tblView_LUMMigration SET nFieldID=10035 WHERE nViewID=2071 AND nFieldID=35");
  EXPECT_EQ(Rows("SELECT * FROM [tblView_LUMMigration] WHERE nViewID=2071 ORDER BY nFieldID"), "2071,36;2071,10035");
}

TEST_F(MigrationStatements, ProjectListAndAccess) {
  server_->CreateDatabase("Proj01_Dat_lum");
  server_->CreateDatabase("O'Brien01_Dat_lum");
  // Database names are matched like other text: case does not count, and an apostrophe in the name
  // is doubled inside the literal. An unknown name gives a count of 0, not an error.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys.databases WHERE Name='Proj01_Dat_lum'").ToLong(), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys.databases WHERE Name='proj01_dat_LUM'").ToLong(), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys.databases WHERE Name='O''Brien01_Dat_lum'").ToLong(), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys.databases WHERE Name='Missing01_Dat_lum'").ToLong(), 0);

  Run("CREATE TABLE tblProjectAccess (nID INT NOT NULL, nUserID INT, nGroupID INT, nAccessLevel INT NOT NULL DEFAULT 0)");
  Run("INSERT INTO tblProjectAccess VALUES (5, 18, NULL, 2), (5, NULL, 3, 1), (6, 19, NULL, 1)");
  // Ordering by access level puts the group row, level 1, before the user row, level 2. The unused
  // ID of each row shows as NULL.
  EXPECT_EQ(Rows("SELECT * FROM [tblProjectAccess] WHERE [nID]=5 ORDER BY nAccessLevel"), "5,NULL,3,1;5,18,NULL,2");
  ado::ResultSet target = Query("SELECT * FROM [tblProjectAccess]", true);
  ASSERT_GE(target.rowKeyColumn, 0);
  // The insert goes to the table the query reported, and names and values are paired by position.
  // nGroupID is left out, which its nullable column allows.
  db_->InsertRow(target.baseTable, {"nID", "nUserID", "nAccessLevel"}, {Variant(42), Variant(18), Variant(2)});
  EXPECT_EQ(Rows("SELECT nID, nUserID, nAccessLevel FROM [tblProjectAccess] WHERE [nID]=42"), "42,18,2");
}

TEST_F(MigrationStatements, SharedTableProcedures) {
  Run("CREATE TABLE tblDts (nID INT NOT NULL, tTitle NVARCHAR(80))");
  Run("INSERT INTO tblDts VALUES (3, 'c'), (9, 'i'), (12, 'l')");
  Run("CREATE TABLE tblNextDefect (nID INT NOT NULL)");
  Run("DELETE FROM [tblNextDefect]");
  // The table is empty at this point, yet the result must still carry its base table and key
  // column, because the insert below works from them.
  ado::ResultSet next = Query("SELECT [nID] FROM [tblNextDefect]", true);
  EXPECT_TRUE(next.rows.empty());
  ASSERT_GE(next.rowKeyColumn, 0);
  // The highest ID is 12, so 13 is stored. MAX over an empty table would be NULL, so tblDts needs
  // its rows first.
  const long long max = Scalar("SELECT MAX([nID]) FROM [tblDts]").ToLongLong();
  db_->InsertRow(next.baseTable, {"nID"}, {Variant(static_cast<std::int64_t>(max + 1))});
  EXPECT_EQ(Rows("SELECT [nID] FROM [tblNextDefect]"), "13");

  // CopyTableSameDB with the where clause as given and with the keyword put in front (any case).
  Run("SELECT * INTO [tblDts_Copy] FROM [tblDts] WHERE nID > 5");
  Run("SELECT * INTO [tblDts_Copy2] FROM [tblDts] where nID > 10");
  EXPECT_EQ(Rows("SELECT nID FROM [tblDts_Copy] ORDER BY nID"), "9;12");
  EXPECT_EQ(Rows("SELECT nID FROM [tblDts_Copy2]"), "12");
  // CopyTableRecords' source query.
  EXPECT_EQ(Rows("SELECT * FROM [tblDts] WHERE nID<9"), "3,c");

  // RenameTable builds the bare form.
  Run("sp_rename tblDts_Copy2,tblDts_Renamed");
  // Reading the row through the new name shows that the rename kept the contents.
  EXPECT_EQ(Rows("SELECT nID FROM [tblDts_Renamed]"), "12");

  Run("CREATE TABLE tblTabs (nID INT)");
  // TOP(1) on an empty table gives no row at all. With 40, 7 and 12 stored, the sort comes before
  // the limit, so the result below is 7.
  EXPECT_TRUE(Query("SELECT TOP(1) nID FROM [tblTabs] ORDER BY nID").rows.empty());
  Run("INSERT INTO tblTabs VALUES (40), (7), (12)");
  EXPECT_EQ(Rows("SELECT TOP(1) nID FROM [tblTabs] ORDER BY nID"), "7");
}

TEST_F(MigrationStatements, RecordTablesFromAnotherDatabase) {
  server_->CreateDatabase("Proj01_Dat_lum");
  {
    // A separate connection fills the source database; its variable goes out of scope before the
    // main connection copies from there.
    auto lum = server_->Connect("Proj01_Dat_lum");
    lum->Execute("CREATE TABLE tblDts (nID INT NOT NULL PRIMARY KEY, nOwner INT, tTitle NVARCHAR(80) NOT NULL DEFAULT '')",
                 nullptr, 0, false);
    // Owners on both sides of each bound: 17 and 10000 stay, 18 becomes 10018, 9999 becomes 19999,
    // and NULL stays NULL because its comparison is unknown.
    lum->Execute("INSERT INTO tblDts VALUES (1, 17, 'a'), (2, 18, 'b'), (3, 9999, 'c'), (4, 10000, 'd'), (5, NULL, 'e')",
                 nullptr, 0, false);
  }
  // A table of the same name but other columns is made and dropped first. The copy must then take
  // the three columns of the source, which the last check counts, and not the two old ones.
  Run("CREATE TABLE tblDts (nID INT, tOld NVARCHAR(5))");
  Run("DROP TABLE tblDts");
  Long affected = 0;
  db_->Execute("SELECT * INTO tblDts FROM [Proj01_Dat_lum].dbo.tblDts", &affected, 1800, false);
  EXPECT_EQ(affected, 5);
  Run("UPDATE [tblDts] SET [nOwner]=[nOwner]+10000 WHERE [nOwner]>17 AND [nOwner]<10000");
  EXPECT_EQ(Rows("SELECT nID, nOwner FROM tblDts ORDER BY nID"), "1,17;2,10018;3,19999;4,10000;5,NULL");
  EXPECT_EQ(Query("SELECT * FROM tblDts").columns.size(), 3u);
}

TEST_F(MigrationStatements, ImportFrameworkAndSchemas) {
  // Counter tables of the ID generator.
  Run("CREATE TABLE tblNextObjectID (nNewQueryID INT, nNewSortID INT)");
  Run("INSERT INTO tblNextObjectID VALUES (40, 7)");
  EXPECT_EQ(Rows("SELECT [nNewQueryID] FROM [tblNextObjectID] ORDER BY [nNewQueryID]"), "40");
  Run("CREATE TABLE tblNextID (tName NVARCHAR(50), nID INT)");
  // One name occurs twice, so the order decides which ID comes first: 7 before 12, although 12 was
  // inserted first.
  Run("INSERT INTO tblNextID VALUES ('tblDtsFields', 12), ('tblDtsFields', 7), ('tblTabs', 3)");
  EXPECT_EQ(Rows("SELECT [nID] FROM [tblNextID] WHERE tName='tblDtsFields' ORDER BY [nID]"), "7;12");

  // Existence tests with the importer's criteria texts (a space before each term, two before AND).
  Run("CREATE TABLE tblSystemCustomQueries (nID INT, nRow INT, tName NVARCHAR(50))");
  Run("INSERT INTO tblSystemCustomQueries VALUES (57, 2, 'Open issues'), (58, 1, 'O''Brien')");
  EXPECT_EQ(Scalar("SELECT Count(*) FROM [tblSystemCustomQueries] WHERE  [tName]='open ISSUES'").ToLong(), 1);
  EXPECT_EQ(Scalar("SELECT Count(*) FROM [tblSystemCustomQueries] WHERE  [tName]='O''Brien'").ToLong(), 1);
  EXPECT_EQ(Rows("SELECT [nID] FROM [tblSystemCustomQueries] WHERE  [nID]=57 AND  [nRow]=2"), "57");
  EXPECT_EQ(Query("SELECT * FROM [tblSystemCustomQueries] WHERE  [tName]='Missing'", true).rows.size(), 0u);

  // Table creation as the schema maintenance writes it.
  Run("CREATE TABLE [tblNew] ( [nID] INT NOT NULL, [tName] VARCHAR (50), [bActive] BIT DEFAULT '0'  NOT NULL, "
      "[nSmall] SMALLINT, [fSingle] REAL, [fDouble] FLOAT, [mAmount] MONEY, [dWhen] DATETIME, [tMemo] TEXT, "
      "[imgData] IMAGE, [gID] UNIQUEIDENTIFIER, [tsRow] TIMESTAMP)");
  // Just two of the twelve columns are given. bActive is NOT NULL, so the insert depends on its
  // default, and the quoted '0' must come back as a Boolean false rather than as text.
  db_->InsertRow("tblNew", {"nID", "tName"}, {Variant(1), Variant("x")});
  ado::ResultSet rs = Query("SELECT * FROM [tblNew]");
  EXPECT_EQ(rs.columns[1].definedSize, 50);
  EXPECT_EQ(rs.rows[0][2].Type(), VarType::Boolean);
  EXPECT_FALSE(rs.rows[0][2].ToBool());
  EXPECT_EQ(rs.columns[11].attributes & ado::adFldRowVersion, ado::adFldRowVersion);
  // A column without a type name makes the statement fail.
  EXPECT_NE(ErrorOf("CREATE TABLE [tblBad] ( [nID]  NOT NULL)"), 0);
  // The failed CREATE must leave nothing behind, so the table is unknown afterwards.
  EXPECT_EQ(ErrorOf("SELECT * FROM tblBad"), errnum::DbNoSuchTable);

  Run("CREATE TABLE tblDataTypeConversion (nDAODataType INT, nOLEDBDataType INT, tJetDataType NVARCHAR(30), "
      "tSQLDataType NVARCHAR(30), tOracleDataType NVARCHAR(30))");
  // The row is looked up from both sides: nDAODataType 4 leads to 'INT', nOLEDBDataType 3 to
  // 'LONG'.
  Run("INSERT INTO tblDataTypeConversion VALUES (4, 3, 'LONG', 'INT', NULL)");
  EXPECT_EQ(Rows("SELECT tSQLDataType FROM tblDataTypeConversion WHERE nDAODataType=4"), "INT");
  EXPECT_EQ(Rows("SELECT tJetDataType FROM tblDataTypeConversion WHERE nOLEDBDataType=3"), "LONG");
}

}  // namespace
}  // namespace tw::dbserver::testing
