// SQL Server constructs run through the embedded server, checked against the results SQL Server gives.

#include "core/text.h"
#include "test_support.h"

namespace tw::dbserver {
using test::ServerTest;
namespace {

// Reads one result column, the first unless another index is given, as texts in row order, so that
// a test can compare a whole column with a Strings list in one step. A result without rows gives
// an empty list. The index is not checked here, so it has to lie within the row.
std::vector<std::string> Column(const ado::ResultSet& rs, std::size_t column = 0) {
  std::vector<std::string> out;
  for (const auto& row : rs.rows) out.push_back(ToText(row[column]));
  return out;
}

using Strings = std::vector<std::string>;

// A closing bracket is doubled inside brackets, so [odd]]name] names the table odd]name and
// [col]]1] the column col]1. The result has to give the names back in their plain form, for the
// columns and for the table they come from.
TEST_F(ServerTest, BracketedNamesHoldingClosingBrackets) {
  Run("CREATE TABLE [odd]]name] ([col]]1] INT, [has \"quote\"] VARCHAR(10))");
  Run("INSERT INTO [odd]]name] ([col]]1], [has \"quote\"]) VALUES (7, 'x')");
  ado::ResultSet rs = Query("SELECT [col]]1], [has \"quote\"] FROM [odd]]name]");
  ASSERT_EQ(rs.rows.size(), 1u);
  EXPECT_EQ(rs.columns[0].name, "col]1");
  EXPECT_EQ(rs.columns[1].name, "has \"quote\"");
  EXPECT_EQ(rs.columns[0].baseTable, "odd]name");
  EXPECT_EQ(rs.rows[0][0].ToLong(), 7);
}

// The lookup of a row by the values of some columns finds what the statement with the values as its
// literals finds (the base class runs that statement): texts compared as their column compares them,
// a number with a text column as a text, a text with a number column as a number, Null as Null.
TEST_F(ServerTest, FindFirstFindsWhatTheStatementWithItsLiteralsFinds) {
  Run("CREATE TABLE [tblLook] ([nID] INT, [tName] NVARCHAR(50), [nNum] INT)");
  // Rows 1 and 2 differ in letter case and one trailing space, so both match 'OPEN', and the
  // expected nID 1 shows that the first of them is taken. Row 5 holds digits as a text, for the
  // lookup by the number 12.
  Run("INSERT INTO [tblLook] VALUES (1,'Open',5), (2,'open ',NULL), (3,'O''Brien',7), (4,NULL,8), "
      "(5,'12',9), "
      "(6,'Stra\xc3\x9f' + 'e',10)");
  // One lookup: columns and values belong together by position, and result names the column to
  // read from the row found. An empty result asks whether there is a row without reading a column.
  struct Case {
    std::vector<std::string> columns;
    std::vector<Variant> values;
    const char* result;
    const char* found;  // the result's text, "<none>" when no row, "" when no result column
  };
  // 'Open' together with nNum 6 finds nothing, because row 1 has 5 and row 2 has Null there: the
  // conditions must hold in the same row. The sharp s literal is split before its e because e is a
  // hex digit and would otherwise be read as part of the escape.
  const std::vector<Case> cases{
      {{"tName"}, {Variant("OPEN")}, "nID", "1"},
      {{"tName"}, {Variant("open  ")}, "nID", "1"},
      {{"tName", "nNum"}, {Variant("o'brien"), Variant(7)}, "nID", "3"},
      {{"tName"}, {Variant::Null()}, "nID", "4"},
      {{"nNum"}, {Variant::Null()}, "tName", "open "},
      {{"tName"}, {Variant(12)}, "nNum", "9"},
      {{"nNum"}, {Variant("5")}, "nID", "1"},
      {{"tName"}, {Variant("STRASSE")}, "nID", "6"},  // full case folding: the sharp s is ss
      {{"tName"},
       {Variant("stra\xc3\x9f"
                "e")},
       "nID",
       "6"},
      {{"tName", "nNum"}, {Variant("Open"), Variant(6)}, "nID", "<none>"},
      {{"tName"}, {Variant("o'brien")}, "", ""},
      {{"nID"}, {Variant(std::int64_t{1})}, "", ""},
  };
  // Keeps three outcomes apart: no value at all means no row, an Empty value means a row was found
  // but no column was asked for, and anything else is the column's text. Without this, "no row"
  // and "no column" could not be told from each other in the table of cases.
  const auto text = [](const std::optional<Variant>& v) {
    return !v ? std::string("<none>") : v->IsEmpty() ? std::string() : ToText(*v);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns.front() + " " + ToText(c.values.front()));
    const std::optional<Variant> prepared = db_->FindFirst("tblLook", c.columns, c.values, c.result, 0);
    // The qualified name calls the base class's FindFirst directly, past the virtual dispatch the
    // line above goes through. Both answers are checked against the same expected text, so a
    // failure shows which of the two ways went wrong.
    const std::optional<Variant> statement =
        db_->ado::BackendConnection::FindFirst("tblLook", c.columns, c.values, c.result, 0);
    EXPECT_EQ(text(prepared), c.found);
    EXPECT_EQ(text(statement), c.found);
  }
  // The lookup follows the table when its columns change.
  Run("ALTER TABLE [tblLook] ADD [nMore] INT");
  // Row 3 alone gets 42 and the others stay Null in the new column, so reading 42 proves both that
  // the new column is known and that the right row was found.
  Run("UPDATE [tblLook] SET [nMore]=42 WHERE [nID]=3");
  EXPECT_EQ(text(db_->FindFirst("tblLook", {"tName"}, {Variant("O'Brien")}, "nMore", 0)), "42");
  // An unknown column has to throw. An answer of "no row" would make a misspelt name look like
  // missing data.
  EXPECT_THROW(db_->FindFirst("tblLook", {"tNoSuchColumn"}, {Variant("x")}, "nID", 0), TwError);
}

TEST_F(ServerTest, TopInOuterAndSubQuery) {
  Run("CREATE TABLE t (n INT, g INT)");
  // The largest n, 9, lies in group 2, which holds 9 and 1. So the subquery with TOP(1) below
  // picks group 2, and the outer statement must return both of its rows. If the limit spread
  // outwards, one row would be left.
  Run("INSERT INTO t VALUES (5, 1), (3, 1), (9, 2), (1, 2), (7, 3)");
  EXPECT_EQ(Column(Query("SELECT TOP (2) n FROM t ORDER BY n DESC")), (Strings{"9", "7"}));
  EXPECT_EQ(Column(Query("SELECT TOP 1 n FROM t ORDER BY n")), (Strings{"1"}));
  // The subquery's TOP limits the subquery only.
  EXPECT_EQ(Column(Query("SELECT n FROM t WHERE g IN (SELECT TOP(1) g FROM t ORDER BY n DESC) ORDER BY n")),
            (Strings{"1", "9"}));
  // Two limits in one statement: the outer one keeps the rows 1 (group 2) and 3 (group 1), and the
  // inner one takes the smallest n of the outer row's group, which is again 1 and 3. Index 1 picks
  // the column m.
  EXPECT_EQ(
      Column(
          Query(
              "SELECT TOP 2 n, (SELECT TOP 1 n FROM t u WHERE u.g = t.g ORDER BY n) AS m FROM t ORDER BY n"),
          1),
      (Strings{"1", "3"}));
}

TEST_F(ServerTest, IntegersOutsideTheirColumnsRangeAreRefusedAsArithmeticOverflow) {
  Run("CREATE TABLE t (n INT NOT NULL, s SMALLINT, b TINYINT, big BIGINT)");
  // 2147473648 is 9999 below the largest INT, 2147483647. Adding 10000 therefore goes one too far,
  // while adding 9999 lands exactly on the limit.
  Run("INSERT INTO t VALUES (2147473648, 1, 1, 1)");
  struct Case {
    const char* sql;
    const char* type;  // "" = accepted
  };
  // The order matters for the two updates: the refused one runs first and must leave n as it was,
  // or the second would not fit. The other values lie one step outside their type: -2147483649 for
  // INT, 32768 for SMALLINT, -1 for TINYINT, which starts at 0. 3000000000 is too large for INT
  // but fits BIGINT.
  for (const Case& c : {Case{"UPDATE t SET n = n + 10000", "int"}, Case{"UPDATE t SET n = n + 9999", ""},
                        Case{"INSERT INTO t VALUES (-2147483649, 1, 1, 1)", "int"},
                        Case{"INSERT INTO t (n, s) VALUES (1, 32768)", "smallint"},
                        Case{"INSERT INTO t (n, b) VALUES (1, -1)", "tinyint"},
                        Case{"INSERT INTO t (n, big) VALUES (1, 3000000000)", ""}}) {
    SCOPED_TRACE(c.sql);
    // ErrorOf gives 0 for a statement that went through and the error's number otherwise; the
    // message is then in lastError_. The message is checked as well, since it names the type that
    // overflowed.
    const Long error = ErrorOf(c.sql);
    if (*c.type == '\0') {
      EXPECT_EQ(error, 0) << lastError_;
    } else {
      EXPECT_EQ(error, errnum::DbSyntaxError);
      EXPECT_NE(lastError_.find(std::string("Arithmetic overflow error converting expression to data type ") +
                                c.type),
                std::string::npos)
          << lastError_;
    }
  }
  // A refused statement changed nothing; copies made with SELECT INTO keep the range.
  EXPECT_EQ(Scalar("SELECT MAX(n) FROM t").ToLong(), 2147483647);
  Run("SELECT * INTO u FROM t");
  // One row of u holds 2147483647, so adding 2 overflows there. That the row with n = 1 would fit
  // does not save the statement.
  EXPECT_EQ(ErrorOf("UPDATE u SET n = n + 2"), errnum::DbSyntaxError);
}

TEST_F(ServerTest, SelectIntoKeepsDeclaredColumns) {
  Run("CREATE TABLE [src] ([nID] INT NOT NULL PRIMARY KEY, [tName] NVARCHAR(40) NOT NULL DEFAULT '', "
      "[tNote] VARCHAR(MAX), [fOn] BIT DEFAULT '0'  NOT NULL, [mPrice] MONEY, [dWhen] DATETIME, [gKey] "
      "UNIQUEIDENTIFIER)");
  // Row 1 has a price and a date so that the types of the copied values can be checked. Row 2 is
  // there to be left out by the WHERE below, which makes the affected count 1 and not 2. fOn is
  // not named and takes its default.
  Run("INSERT INTO src (nID, tName, mPrice, dWhen) VALUES (1, 'Ärger', 12.5, '2024-03-02 09:05:07'), (2, "
      "'b', NULL, NULL)");
  Long affected = 0;
  db_->Execute("SELECT * INTO [copy] FROM [src] WHERE nID = 1", &affected, 0, false);
  EXPECT_EQ(affected, 1);
  ado::ResultSet from = Query("SELECT * FROM src");
  ado::ResultSet to = Query("SELECT * FROM [copy]");
  // An assertion that ends the test, because the loop below indexes both column lists with the
  // same i and would read past the end of the shorter one.
  ASSERT_EQ(to.columns.size(), from.columns.size());
  for (std::size_t i = 0; i < to.columns.size(); ++i) {
    SCOPED_TRACE(to.columns[i].name);
    EXPECT_EQ(to.columns[i].name, from.columns[i].name);
    EXPECT_EQ(to.columns[i].type, from.columns[i].type);
    EXPECT_EQ(to.columns[i].definedSize, from.columns[i].definedSize);
    // Nullability is copied; SELECT INTO makes no primary key, so only that flag may differ.
    EXPECT_EQ(to.columns[i].attributes & (ado::adFldIsNullable | ado::adFldMayBeNull),
              from.columns[i].attributes & (ado::adFldIsNullable | ado::adFldMayBeNull));
  }
  ASSERT_EQ(to.rows.size(), 1u);
  // Columns 4 and 5 are mPrice and dWhen. Their values must come back as money and date, so the
  // copy has to know the declared types and not just hold the same stored values.
  EXPECT_EQ(to.rows[0][4].Type(), VarType::Currency);
  EXPECT_EQ(to.rows[0][5].Type(), VarType::Date);
  // The copy compares text without regard to case, as its source does, and keeps the defaults.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM [copy] WHERE tName = 'ÄRGER'").ToLong(), 1);
  // Names nID alone. tName and fOn are NOT NULL, so this insert succeeds only if their defaults
  // were copied along with the columns.
  Run("INSERT INTO [copy] (nID) VALUES (3)");
  EXPECT_EQ(Scalar("SELECT fOn FROM [copy] WHERE nID = 3").ToBool(), false);
  EXPECT_EQ(Scalar("SELECT tName FROM [copy] WHERE nID = 3").ToStr(), "");
  // NOT NULL came along.
  EXPECT_EQ(ErrorOf("INSERT INTO [copy] (nID, tName) VALUES (NULL, 'x')"), errnum::DbIntegrityViolation);
}

TEST_F(ServerTest, SelectIntoATemporaryTable) {
  Run("CREATE TABLE a (n INT, t VARCHAR(5))");
  Run("INSERT INTO a VALUES (1, 'x'), (2, 'y')");
  Run("SELECT * INTO #work FROM a WHERE n = 2");
  EXPECT_EQ(Scalar("SELECT t FROM #work").ToStr(), "y");
  // The stored text is 'y'. Finding it as 'Y' shows that the case-blind comparison of the source
  // column holds for the temporary copy too.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM #work WHERE t = 'Y'").ToLong(), 1);
  // Temporary tables belong to their connection.
  auto other = server_->Connect("Main_db");
  // The second connection is to the same database, so the failure comes from #work belonging to
  // db_ and not from looking in another place.
  EXPECT_THROW(other->Execute("SELECT * FROM #work", nullptr, 0, false), TwError);
  // #work still exists on this connection, so a second SELECT INTO of that name is refused just as
  // it is for a permanent table.
  EXPECT_EQ(ErrorOf("SELECT * INTO #work FROM a"), errnum::DbSyntaxError);
}

TEST_F(ServerTest, SelectIntoRefusesAnExistingTarget) {
  Run("CREATE TABLE a (n INT)");
  Run("CREATE TABLE b (n INT)");
  Run("INSERT INTO a VALUES (1)");
  // The table was made as b and the target is written as B, so the check for a taken name must
  // ignore case. The message quotes the name as this statement wrote it.
  EXPECT_EQ(ErrorOf("SELECT * INTO [B] FROM a"), errnum::DbSyntaxError);
  EXPECT_NE(lastError_.find("There is already an object named 'B' in the database"), std::string::npos)
      << lastError_;
  // The refusal must come before rows are copied: the one row of a may not turn up in b.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM b").ToLong(), 0);
}

TEST_F(ServerTest, SelectIntoThatFailsLeavesNoTable) {
  Run("CREATE TABLE a (n INT, m INT)");
  // Two result columns of one name: the target cannot be made.
  EXPECT_NE(ErrorOf("SELECT n, m AS n INTO c FROM a"), 0);
  // A target left half made would answer this with an empty result. The unknown-table error proves
  // that nothing of c remained.
  EXPECT_EQ(ErrorOf("SELECT * FROM c"), errnum::DbNoSuchTable);
}

TEST_F(ServerTest, SelectIntoAcrossDatabasesWithThreePartNames) {
  // The name holds a space, an ampersand and two single quotes, so a step that puts it into a
  // statement without quoting it would break. The connection below also asks for it in lower case.
  server_->CreateDatabase("Proj & 'Q'01_Dat_lum");
  {
    // The block closes this connection before Main_db reaches the same database by its three-part
    // name.
    auto lum = server_->Connect("proj & 'q'01_dat_lum");
    lum->Execute("CREATE TABLE tblDts (nID INT NOT NULL, tTitle VARCHAR(80), nOwner INT, dCreated DATETIME)",
                 nullptr, 0, false);
    lum->Execute("INSERT INTO tblDts VALUES (1, 'First', 18, '2020-01-02'), (2, 'second', 3, NULL)", nullptr,
                 0, false);
  }
  Run("SELECT * INTO tblDts FROM [Proj & 'Q'01_Dat_lum].dbo.tblDts");
  ado::ResultSet rs = Query("SELECT * FROM tblDts ORDER BY tTitle");
  ASSERT_EQ(rs.rows.size(), 2u);
  EXPECT_EQ(rs.columns[1].type, ado::adVarChar);
  EXPECT_EQ(rs.columns[1].definedSize, 80);
  // nID was declared NOT NULL in the other database, and that has to survive the copy from one
  // database into another.
  EXPECT_EQ(rs.columns[0].attributes & ado::adFldIsNullable, 0);
  EXPECT_EQ(Column(rs, 1), (Strings{"First", "second"}));
  EXPECT_EQ(rs.rows[0][3].Type(), VarType::Date);
  // The other database is reached by db..table as well, and into another database.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM [Proj & 'Q'01_Dat_lum]..tblDts WHERE tTitle = 'FIRST'").ToLong(), 1);
  // Copies in the other direction. Both rows came over into tblDts, so tblBack must hold 2, which
  // is read through a connection of its own to prove that the table was made there and not in
  // Main_db.
  Run("SELECT nID INTO [Proj & 'Q'01_Dat_lum].dbo.tblBack FROM tblDts");
  auto lum = server_->Connect("Proj & 'Q'01_Dat_lum");
  EXPECT_EQ(lum->Execute("SELECT COUNT(*) FROM tblBack", nullptr, 0, false)->rows[0][0].ToLong(), 2);
  // An unknown database is an unknown object, and is not created.
  EXPECT_EQ(ErrorOf("SELECT * INTO x FROM [Nowhere].dbo.tblDts"), errnum::DbNoSuchTable);
  EXPECT_FALSE(server_->DatabaseExists("Nowhere"));
}

TEST_F(ServerTest, OtherDatabasesAreNotSeenWithoutTheirName) {
  server_->CreateDatabase("Other");
  // The connection is a temporary and ends with this statement, while the table it made stays in
  // Other.
  server_->Connect("Other")->Execute("CREATE TABLE onlyThere (n INT)", nullptr, 0, false);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Other.dbo.onlyThere").ToLong(), 0);
  // After the statement the other database is out of reach again: an unqualified name is the own database's.
  EXPECT_EQ(ErrorOf("SELECT * FROM onlyThere"), errnum::DbNoSuchTable);
}

TEST_F(ServerTest, RenameTableWithAwkwardNames) {
  struct R {
    const char* create;   // table to make
    const char* rename;   // statement
    const char* renamed;  // table name afterwards, bracketed
  };
  // The quoted forms double a single quote but leave a closing bracket plain, so 'a]c' is read
  // back as [a]]c]. An unquoted argument may be bare or bracketed, and in brackets the bracket is
  // doubled. In '[dot.ted]' the brackets keep the dot part of the name instead of splitting it.
  // 'LOWER' finds the table lower.
  const R cases[] = {
      {"[plain]", "sp_rename plain,renamed", "[renamed]"},
      {"[a]]b]", "EXEC sp_rename 'a]b', 'a]c'", "[a]]c]"},
      {"[O'Brien]", "EXEC sp_rename 'O''Brien', 'Smith''s'", "[Smith's]"},
      {"[x,y;z]", "EXECUTE sp_rename 'x,y;z', 'x;y,z'", "[x;y,z]"},
      {"[br]]ack]", "sp_rename [br]]ack],[ok]", "[ok]"},
      {"[dot.ted]", "EXEC sp_rename '[dot.ted]', 'undotted'", "[undotted]"},
      {"[lower]", "EXEC sp_rename 'LOWER', 'Upper'", "[Upper]"},
  };
  for (const R& r : cases) {
    SCOPED_TRACE(r.rename);
    Run(std::string("CREATE TABLE ") + r.create + " (n INT)");
    Run(std::string("INSERT INTO ") + r.create + " VALUES (42)");
    Run(r.rename);
    // The value 42 under the new name shows that the table was renamed with its row, and the error
    // for the old name that no second table stayed behind.
    EXPECT_EQ(Scalar(std::string("SELECT n FROM ") + r.renamed).ToLong(), 42);
    EXPECT_EQ(ErrorOf(std::string("SELECT n FROM ") + r.create), errnum::DbNoSuchTable);
    // Drops the table under its new name, which leaves the database ready for the next case.
    Run(std::string("DROP TABLE ") + r.renamed);
  }
  // The stored name takes the new case.
  Run("CREATE TABLE lower2 (n INT)");
  Run("EXEC sp_rename 'lower2', 'LOWER2'");
  // The lookup ignores case, so the SELECT would work under either spelling. baseTable is what
  // tells that the stored name is now LOWER2.
  EXPECT_EQ(Query("SELECT n FROM lower2").columns[0].baseTable, "LOWER2");
}

TEST_F(ServerTest, RenameRefusesATakenNameAndAMissingTable) {
  Run("CREATE TABLE a (n INT)");
  Run("CREATE TABLE b (n INT)");
  Run("INSERT INTO a VALUES (1)");
  // b exists, so the new name B counts as taken although its case differs. The row still in a
  // afterwards shows that the refused rename left the table alone.
  EXPECT_EQ(ErrorOf("sp_rename a,B"), errnum::DbSyntaxError);
  EXPECT_NE(lastError_.find("already in use"), std::string::npos);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM a").ToLong(), 1);
  EXPECT_EQ(ErrorOf("EXEC sp_rename 'missing', 'c'"), errnum::DbNoSuchTable);
  // With COLUMN as third argument, the first names the table and the column, joined by a dot, and
  // the second is the column's new name alone. The table keeps its name and its row.
  Run("EXEC sp_rename 'a.n', 'm', 'COLUMN'");
  EXPECT_EQ(Scalar("SELECT m FROM a").ToLong(), 1);
}

TEST_F(ServerTest, SysDatabasesListsTheServersDatabases) {
  server_->CreateDatabase("Proj'A01_Dat_lum");
  // The doubled quote in the literal stands for the one in the name. The name also differs in case
  // from the stored one, so the list must compare like other text columns.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys.databases WHERE Name='proj''a01_DAT_LUM'").ToLong(), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys.databases WHERE Name='ProjB01_Dat_lum'").ToLong(), 0);
  // The list is read when it is used: a database made afterwards is seen by the next statement.
  server_->CreateDatabase("ProjB01_Dat_lum");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys.databases WHERE Name='ProjB01_Dat_lum'").ToLong(), 1);
  // The master prefix leads to the same list. It holds the fixture's Main_db and the two made
  // here, and no system databases. The quote sorts before B, which puts Proj'A01_Dat_lum second.
  EXPECT_EQ(Column(Query("SELECT name FROM master.sys.databases ORDER BY name")),
            (Strings{"Main_db", "Proj'A01_Dat_lum", "ProjB01_Dat_lum"}));
}

TEST_F(ServerTest, PlusConcatenatesTexts) {
  Run("CREATE TABLE v (nViewID INT, tViewName VARCHAR(50), n INT)");
  Run("INSERT INTO v VALUES (1, 'Bugs', 5), (2, NULL, 6)");
  // The plus sign has to join here because both sides are texts; taken as arithmetic it would not
  // give 'Bugs LUM'.
  Run("UPDATE v SET tViewName=tViewName + ' LUM' WHERE nViewID=1");
  EXPECT_EQ(Scalar("SELECT tViewName FROM v WHERE nViewID=1").ToStr(), "Bugs LUM");
  EXPECT_EQ(Scalar("SELECT 'x' + tViewName + 'y' FROM v WHERE nViewID=1").ToStr(), "xBugs LUMy");
  // NULL + text is NULL (CONCAT_NULL_YIELDS_NULL), numbers add.
  Run("UPDATE v SET tViewName=tViewName + ' LUM' WHERE nViewID=2");
  EXPECT_TRUE(Scalar("SELECT tViewName FROM v WHERE nViewID=2").IsNull());
  EXPECT_EQ(Scalar("SELECT n + 10000 FROM v WHERE nViewID=2").ToLong(), 10006);
  // One side is a number, so the plus adds and the text '5' is converted: the result is 8, not
  // '53'.
  EXPECT_EQ(Scalar("SELECT '5' + 3").ToLong(), 8);
}

TEST_F(ServerTest, TextComparesWithoutRegardToCase) {
  Run("CREATE TABLE g (tName NVARCHAR(50))");
  // Five rows, chosen so that case, accents and trailing spaces can be told apart: 'BETA' must
  // meet one of them, which leaves 4 for the <> condition, and a list of two names leaves 3 for
  // NOT IN.
  Run("INSERT INTO g VALUES ('Ärger'), ('beta'), ('Alpha'), ('résumé'), ('trail  ')");
  struct Case {
    const char* condition;
    Long count;  // rows of g that meet it
  };
  for (const Case& c : {Case{"tName = 'ärger'", 1}, Case{"tName <> 'BETA'", 4},
                        Case{"tName IN ('ALPHA', 'ÄRGER')", 2}, Case{"tName NOT IN ('ALPHA', 'ÄRGER')", 3},
                        // Accents count; trailing spaces do not.
                        Case{"tName = 'resume'", 0}, Case{"tName = 'trail'", 1}}) {
    SCOPED_TRACE(c.condition);
    EXPECT_EQ(Scalar(std::string("SELECT COUNT(*) FROM g WHERE ") + c.condition).ToLong(), c.count);
  }
  // Order: case-folded code points (as the client's text comparison), so non-ASCII letters sort after z.
  EXPECT_EQ(Column(Query("SELECT tName FROM g WHERE tName <> 'trail' ORDER BY tName")),
            (Strings{"Alpha", "beta", "résumé", "Ärger"}));
  Run("INSERT INTO g VALUES ('ALPHA')");
  // Alpha and ALPHA are now both in g and count as one value, shown in the spelling that was
  // stored first. Ärger is not matched by 'a%', since accents count in LIKE too.
  EXPECT_EQ(Column(Query("SELECT DISTINCT tName FROM g WHERE tName LIKE 'a%'")), (Strings{"Alpha"}));
  // Subqueries compare the same way.
  Run("CREATE TABLE h (tName NVARCHAR(50))");
  Run("INSERT INTO h VALUES ('ALPHA'), ('gamma')");
  EXPECT_EQ(Column(Query("SELECT tName FROM h WHERE tName NOT IN (SELECT tName FROM g)")),
            (Strings{"gamma"}));
  // The two tables hold eight rows together. The three spellings of alpha are one value, so g
  // gives five different names and h adds gamma: 6.
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT tName) FROM (SELECT tName FROM g UNION ALL SELECT tName FROM h) u")
                .ToLong(),
            6);
}

TEST_F(ServerTest, LikeIsCaseInsensitiveWithSets) {
  Run("CREATE TABLE w (t NVARCHAR(20))");
  Run("INSERT INTO w VALUES ('Ärger'), ('apple'), ('Banana'), ('cherry'), ('50%'), ('a_b')");
  struct L {
    const char* pattern;
    long long count;
  };
  // 'A%' finds apple and a_b but not Ärger. The set [a-b] finds apple, Banana and a_b, and its
  // negation the other three rows. After ESCAPE '!' the marks !% and !_ stand for the characters
  // themselves, so '%!%' finds the text ending in a percent sign, 50%.
  const L cases[] = {
      {"'är%'", 1},      {"'A%'", 2},    {"'%AN%'", 1},           {"'[a-b]%'", 3},
      {"'[^a-b]%'", 3},  {"'_pple'", 1}, {"'%!%' ESCAPE '!'", 1}, {"'a!_b' ESCAPE '!'", 1},
      {"'[c]herry'", 1}, {"'%'", 6},
  };
  for (const L& l : cases) {
    EXPECT_EQ(Scalar(std::string("SELECT COUNT(*) FROM w WHERE t LIKE ") + l.pattern).ToLongLong(), l.count)
        << l.pattern;
  }
  // The same rule negated: six rows less apple and a_b leaves 4.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM w WHERE t NOT LIKE 'a%'").ToLong(), 4);
}

TEST_F(ServerTest, DatesCompareWithLiterals) {
  Run("CREATE TABLE d (n INT, dWhen DATETIME)");
  // Row 1 is midnight, row 2 the same day with a time and a fraction, and row 3 the evening before
  // in the form without dashes. The three spellings must be stored so that they compare as times
  // and not as texts.
  Run("INSERT INTO d VALUES (1, '2024-03-02'), (2, '2024-03-02 09:05:07.250'), (3, '20240301 23:59'), (4, "
      "NULL)");
  struct Case {
    const char* sql;
    Long value;
  };
  // A literal without a time means midnight. So <= '2024-03-02' takes rows 1 and 3 but not row 2,
  // while the range up to the next day takes 1 and 2. '3/2/2024' is read with the month first. The
  // Null in row 4 meets none of the conditions.
  for (const Case& c :
       {Case{"SELECT n FROM d WHERE dWhen = '2024-03-02'", 1},
        Case{"SELECT COUNT(*) FROM d WHERE dWhen >= '2024-03-02' AND dWhen < '2024-03-03'", 2},
        Case{"SELECT COUNT(*) FROM d WHERE dWhen <= '2024-03-02'", 2},
        Case{"SELECT n FROM d WHERE dWhen = '3/2/2024'", 1},
        Case{"SELECT n FROM d WHERE dWhen = '2024-03-01T23:59:00'", 3}}) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Scalar(c.sql).ToLong(), c.value);
  }
  // Order by time: 1 March 23:59, then 2 March midnight, then 09:05. Sorted as the texts were
  // written, '20240301 23:59' would come after both others, because a digit sorts after a dash.
  EXPECT_EQ(Column(Query("SELECT n FROM d WHERE dWhen IS NOT NULL ORDER BY dWhen")),
            (Strings{"3", "1", "2"}));
  Variant when = Scalar("SELECT dWhen FROM d WHERE n = 2");
  ASSERT_EQ(when.Type(), VarType::Date);
  EXPECT_EQ(FormatDate(when.ToDate()), "2024-03-02 09:05:07.250");
  EXPECT_EQ(FormatDate(Scalar("SELECT dWhen FROM d WHERE n = 3").ToDate()), "2024-03-01 23:59:00");
  // Values written through the row operations are stored in the ISO form, so that other tools read them.
  Variant key =
      db_->InsertRow("d", {"n", "dWhen"}, {Variant(5), Variant(Date::FromParts(2023, 12, 31, 8, 0, 1))});
  // The cast shows the text as it is stored; reading dWhen directly would give a date value and
  // hide its form.
  EXPECT_EQ(Scalar("SELECT CAST(dWhen AS VARCHAR(30)) FROM d WHERE n = 5").ToStr(), "2023-12-31 08:00:01");
  EXPECT_EQ(key.ToLong(), 5);
}

TEST_F(ServerTest, GetDateIsTheCurrentTime) {
  Run("CREATE TABLE e (n INT, dMade DATETIME DEFAULT GETDATE())");
  Run("INSERT INTO e (n) VALUES (1)");
  Variant made = Scalar("SELECT dMade FROM e");
  ASSERT_EQ(made.Type(), VarType::Date);
  // The lower bound catches a default that was stored in a form read back as a wrong or zero date.
  EXPECT_GT(made.ToDate().days, Date::FromParts(2020, 1, 1).days);
  // The row was made before this statement runs, so its time cannot be later than GETDATE() now,
  // provided that the stored default and the function's result have comparable forms.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM e WHERE dMade <= GETDATE()").ToLong(), 1);
}

TEST_F(ServerTest, InformationSchemaDescribesTables) {
  Run("CREATE TABLE [tblUser] (nID INT NOT NULL, [Previous_ID] INT NULL, tName NVARCHAR(50), tMemo NTEXT)");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'TBLUSER'").ToLong(),
            1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME='tbluser' AND "
                   "COLUMN_NAME='previous_id'")
                .ToLong(),
            1);
  // The order by position makes row 0 nID, row 2 tName and row 3 tMemo, which the checks below
  // rely on.
  ado::ResultSet rs = Query(
      "SELECT COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, IS_NULLABLE FROM "
      "INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 'tblUser' ORDER BY ORDINAL_POSITION");
  ASSERT_EQ(rs.rows.size(), 4u);
  EXPECT_EQ(ToText(rs.rows[0][1]), "int");
  EXPECT_EQ(ToText(rs.rows[0][3]), "NO");
  EXPECT_EQ(ToText(rs.rows[2][1]), "nvarchar");
  EXPECT_EQ(ToText(rs.rows[2][2]), "50");
  // NTEXT has no declared length, so its maximum is reported: 1073741823 characters, which is 2 to
  // the power of 30 less 1.
  EXPECT_EQ(ToText(rs.rows[3][2]), "1073741823");
}

TEST_F(ServerTest, IdentityColumnsNumberRows) {
  Run("CREATE TABLE i (nID INT IDENTITY(100,1) NOT NULL PRIMARY KEY, t VARCHAR(10))");
  Run("INSERT INTO i (t) VALUES ('a')");
  Run("INSERT INTO i (t) VALUES ('b')");
  EXPECT_EQ(Column(Query("SELECT nID FROM i ORDER BY nID")), (Strings{"100", "101"}));
  EXPECT_EQ(Scalar("SELECT @@IDENTITY").ToLong(), 101);
  ado::ResultSet rs = Query("SELECT * FROM i");
  EXPECT_TRUE(rs.columns[0].autoIncrement);
  // The server gives the number, so the column must not be offered for writing.
  EXPECT_EQ(rs.columns[0].attributes & ado::adFldUpdatable, 0);
  // SELECT INTO keeps the identity.
  Run("SELECT * INTO j FROM i");
  // The copy already holds 100 and 101. The next number must go on from there and be 102; starting
  // again at 100 would collide with a copied row.
  Run("INSERT INTO j (t) VALUES ('c')");
  EXPECT_EQ(Scalar("SELECT nID FROM j WHERE t = 'c'").ToLong(), 102);
}

TEST_F(ServerTest, AlterTableAddsAndDropsColumns) {
  Run("CREATE TABLE a (n INT)");
  Run("INSERT INTO a VALUES (1)");
  // Two columns in one ADD, with a row already in the table. That row gets Null in the column that
  // allows it and the default 'none' in the one that does not.
  Run("ALTER TABLE a ADD [Previous_ID] INT NULL, tNote VARCHAR(20) NOT NULL DEFAULT 'none'");
  ado::ResultSet rs = Query("SELECT * FROM a");
  ASSERT_EQ(rs.columns.size(), 3u);
  EXPECT_TRUE(rs.rows[0][1].IsNull());
  EXPECT_EQ(ToText(rs.rows[0][2]), "none");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM a WHERE tNote = 'NONE'").ToLong(), 1);
  Run("ALTER TABLE a DROP COLUMN tNote");
  EXPECT_EQ(Query("SELECT * FROM a").columns.size(), 2u);
}

TEST_F(ServerTest, IndexesAndDrops) {
  Run("CREATE TABLE a (n INT, t VARCHAR(10))");
  Run("CREATE UNIQUE NONCLUSTERED INDEX [IX_a_t] ON [a] ([t])");
  Run("INSERT INTO a VALUES (1, 'x')");
  // The unique index uses the column's collation: 'X' is a duplicate of 'x'.
  EXPECT_EQ(ErrorOf("INSERT INTO a VALUES (2, 'X')"), errnum::DbIntegrityViolation);
  // The index is named by table and index, joined by a dot. Once it is gone, the insert refused
  // above goes through unchanged.
  Run("DROP INDEX a.IX_a_t");
  Run("INSERT INTO a VALUES (2, 'X')");
  Run("DELETE a WHERE n = 2");
  Run("TRUNCATE TABLE a");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM a").ToLong(), 0);
  Run("INSERT INTO a VALUES (1, 'a'), (2, 'a'), (3, 'b')");
  // Rows 1 and 2 both match 'A', and TOP (1) lets just one of them change. The DELETE with TOP (2)
  // below then leaves one of the three rows.
  Run("UPDATE TOP (1) a SET t = 'z' WHERE t = 'A'");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM a WHERE t = 'z'").ToLong(), 1);
  Run("DELETE TOP (2) FROM a");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM a").ToLong(), 1);
  Run("DROP TABLE a");
  EXPECT_EQ(ErrorOf("DROP TABLE a"), errnum::DbNoSuchTable);
}

TEST_F(ServerTest, BatchesReturnTheLastRowsAndCountChanges) {
  Run("CREATE TABLE a (n INT)");
  Long affected = 0;
  // The count comes from the last statement that changed rows, the insert of two, and is not the
  // sum of 3. The SELECT at the end supplies the rows without touching the count.
  auto rs = db_->Execute("INSERT INTO a VALUES (1); INSERT INTO a VALUES (2), (3); SELECT COUNT(*) FROM a",
                         &affected, 0, false);
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->rows[0][0].ToLong(), 3);
  EXPECT_EQ(affected, 2);
  db_->Execute("UPDATE a SET n = n + 1 WHERE n > 1", &affected, 0, false);
  EXPECT_EQ(affected, 2);
  db_->Execute("SET NOCOUNT ON", &affected, 0, false);
  // affected still holds 2 from the update, so the call itself has to write the -1 that says there
  // is no count.
  EXPECT_EQ(affected, -1);
}

}  // namespace
}  // namespace tw::dbserver
