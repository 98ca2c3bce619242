// The SQL Server -> SQLite translation, statement by statement, without a database.
#include "platform/dbserver/dialect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "platform/dbserver/sql_lexer.h"

namespace tw::dbserver {
namespace {

// The own database is "Home"; "Other" is reached as schema tw_db1; any other name does not exist.
class FakeHost : public DialectHost {
 public:
  // Matching decides which expected texts are possible: "main" is the schema the translation
  // leaves out of its output, so [home].dbo.t becomes plain t, while "tw_db1" is written as a
  // quoted prefix.
  std::string SchemaForDatabase(std::string_view database) override {
    if (EqualsAsciiNoCase(database, "Home")) return "main";
    // The second name is compared exactly, and holds a space, an ampersand and quotes. It matches
    // only if the translator strips the brackets and passes the inner text on unchanged.
    if (EqualsAsciiNoCase(database, "Other") || database == "Proj & 'X'") return "tw_db1";
    // Nothing is returned after this call, so it has to leave by exception.
    // RefusesWhatItCannotMean relies on the error number given here for its "Missing.dbo.t" case.
    Raise(errnum::DbNoSuchTable, "test", "Database '" + std::string(database) + "' does not exist.");
  }
};

// Runs a whole batch against a fresh host. The result is a list because one source statement can
// need several SQLite statements.
std::vector<TranslatedStatement> Translate(const std::string& sql) {
  FakeHost host;
  return TranslateBatch(sql, host);
}

// For inputs that must give exactly one statement. Any other count throws, so an extra statement
// cannot slip past a test that looks only at the first.
std::string One(const std::string& sql) {
  auto plan = Translate(sql);
  // Checked before plan[0] is read, since indexing an empty vector is undefined. The input is put
  // in the message because the parameterized test names do not show it.
  if (plan.size() != 1) throw std::runtime_error("expected one statement from: " + sql);
  return plan[0].sql;
}

struct Case {
  const char* input;
  const char* expected;
};

class Rewrite : public ::testing::TestWithParam<Case> {};

// The comparison is on exact text, so spacing, letter case and quoting in the expected strings all
// count, and not just an equivalent meaning.
TEST_P(Rewrite, GivesTheSqliteText) {
  EXPECT_EQ(One(GetParam().input), GetParam().expected);
}

// Quoting is undone and then redone: [a]]b] is read as a]b and written "a]b", while [x"y] needs
// its quote doubled to "x""y". Names that came without brackets stay bare. The dbo owner
// disappears, also where it is left empty as in Other..tblDts, and sys.databases leads to the same
// temp table with or without master in front.
INSTANTIATE_TEST_SUITE_P(
    Names, Rewrite,
    ::testing::Values(
        Case{"SELECT [a]]b] FROM [tbl]]X]", "SELECT \"a]b\" FROM \"tbl]X\""},
        Case{"SELECT \"a\"\"b\" FROM t", "SELECT \"a\"\"b\" FROM t"},
        Case{"SELECT [x\"y] FROM t", "SELECT \"x\"\"y\" FROM t"},
        Case{"SELECT * FROM dbo.tblUser", "SELECT * FROM tblUser"},
        Case{"SELECT dbo.tblUser.nID FROM dbo.tblUser", "SELECT tblUser.nID FROM tblUser"},
        Case{"SELECT * FROM [Other].dbo.tblDts", "SELECT * FROM \"tw_db1\".tblDts"},
        Case{"SELECT * FROM Other..tblDts", "SELECT * FROM \"tw_db1\".tblDts"},
        Case{"SELECT * FROM [Other].[dbo].[tbl Dts]", "SELECT * FROM \"tw_db1\".\"tbl Dts\""},
        Case{"SELECT * FROM [Proj & 'X'].dbo.t", "SELECT * FROM \"tw_db1\".t"},
        Case{"SELECT * FROM [home].dbo.t", "SELECT * FROM t"},
        Case{"SELECT Other.dbo.t.c FROM Other.dbo.t", "SELECT \"tw_db1\".t.c FROM \"tw_db1\".t"},
        Case{"SELECT t.* FROM t", "SELECT t.* FROM t"},
        Case{"SELECT COUNT(*) FROM sys.databases WHERE Name='x'",
             "SELECT COUNT(*) FROM temp.\"tw_sys_databases\" WHERE Name='x'"},
        Case{"SELECT name FROM master.sys.databases", "SELECT name FROM temp.\"tw_sys_databases\""},
        Case{"SELECT * FROM #work", "SELECT * FROM temp.\"#work\""}));

INSTANTIATE_TEST_SUITE_P(
    Literals, Rewrite,
    ::testing::Values(
        // Nothing inside a literal is rewritten: brackets, TOP, three-part names, + and quotes stay.
        Case{"SELECT 'SELECT TOP 1 [a] FROM Other.dbo.t + x' FROM t",
             "SELECT 'SELECT TOP 1 [a] FROM Other.dbo.t + x' FROM t"},
        Case{"SELECT * FROM t WHERE tName='O''Brien; DROP TABLE t --'",
             "SELECT * FROM t WHERE tName='O''Brien; DROP TABLE t --'"},
        Case{"SELECT N'Ärger' AS x", "SELECT 'Ärger' AS x"},
        Case{"SELECT 0x0aFF AS b", "SELECT X'0aFF' AS b"},
        Case{"SELECT a -- comment [x]\nFROM t /* block /* nested */ */", "SELECT a FROM t"}));

// LIMIT belongs at the end of the SELECT that held the TOP, after its ORDER BY, and not at the end
// of the whole text. With two TOPs, the inner LIMIT 1 lands before its closing parenthesis and the
// outer LIMIT 2 at the very end. A parenthesized count keeps its parentheses.
INSTANTIATE_TEST_SUITE_P(
    Top, Rewrite,
    ::testing::Values(Case{"SELECT TOP(1) nID FROM [tblTabs] ORDER BY nID",
                           "SELECT nID FROM \"tblTabs\" ORDER BY nID LIMIT (1)"},
                      Case{"SELECT TOP (5) * FROM t", "SELECT * FROM t LIMIT (5)"},
                      Case{"SELECT TOP 3 a FROM t WHERE a > 1", "SELECT a FROM t WHERE a > 1 LIMIT 3"},
                      Case{"SELECT DISTINCT TOP 2 a FROM t", "SELECT DISTINCT a FROM t LIMIT 2"},
                      Case{"SELECT a FROM t WHERE a IN (SELECT TOP 1 b FROM u ORDER BY b) ORDER BY a",
                           "SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b LIMIT 1) ORDER BY a"},
                      Case{"SELECT TOP 2 a, (SELECT TOP 1 b FROM u) AS x FROM t",
                           "SELECT a, (SELECT b FROM u LIMIT 1) AS x FROM t LIMIT 2"},
                      Case{"UPDATE TOP (2) t SET a = 1 WHERE b = 2",
                           "UPDATE t SET a = 1 WHERE b = 2 LIMIT (2)"},
                      Case{"DELETE TOP (1) FROM t WHERE b = 2", "DELETE FROM t WHERE b = 2 LIMIT (1)"}));

// SQLite's + always adds numerically, so text must be joined with ||. A string literal is the
// evidence: a + ' ' + b changes at both places, but a + b has none and stays. A number beside the
// literal, as in '5' + 3, or a minus in the chain keeps the +. Since || binds tighter than *, the
// product in a * 2 + 'x' is put in parentheses; without them only the 2 would be joined.
INSTANTIATE_TEST_SUITE_P(
    Concatenation, Rewrite,
    ::testing::Values(
        Case{"UPDATE [tblWebViews_LUMMigration] SET tViewName=tViewName + ' LUM' WHERE nViewID=5",
             "UPDATE \"tblWebViews_LUMMigration\" SET tViewName=tViewName || ' LUM' WHERE nViewID=5"},
        Case{"SELECT a + ' ' + b FROM t", "SELECT a || ' ' || b FROM t"},
        Case{"SELECT 'x' + t.c + 'y' FROM t", "SELECT 'x' || (t.c) || 'y' FROM t"},
        Case{"SELECT a * 2 + 'x' FROM t", "SELECT (a * 2) || 'x' FROM t"},
        Case{"SELECT 'n=' + CAST(n AS VARCHAR(10)) FROM t", "SELECT 'n=' || (CAST(n AS VARCHAR(10))) FROM t"},
        Case{"SELECT (a + 'x') + b FROM t", "SELECT (a || 'x') + b FROM t"},
        Case{"SELECT CASE WHEN a = 1 THEN b + 'x' ELSE 'y' END FROM t",
             "SELECT CASE WHEN a = 1 THEN b || 'x' ELSE 'y' END FROM t"},
        // Numbers keep their +.
        Case{"UPDATE t SET [nID]=nID+10000 WHERE nID >17", "UPDATE t SET \"nID\"=nID+10000 WHERE nID >17"},
        Case{"SELECT '5' + 3", "SELECT '5' + 3"}, Case{"SELECT a + b FROM t", "SELECT a + b FROM t"},
        Case{"SELECT a - 'x' + b FROM t", "SELECT a - 'x' + b FROM t"}));

// The cast to DATETIME is dropped because SQLite would give that type numeric affinity and cut a
// date text such as '2024-03-02' down to 2024. CURRENT_TIMESTAMP is replaced because SQLite has
// its own keyword of that name, which gives UTC.
INSTANTIATE_TEST_SUITE_P(Functions, Rewrite,
                         ::testing::Values(Case{"SELECT ISNULL(a, 0) FROM t", "SELECT ifnull(a, 0) FROM t"},
                                           Case{"SELECT CONVERT(VARCHAR(MAX), n) FROM t",
                                                "SELECT CAST(n AS VARCHAR(2147483647)) FROM t"},
                                           Case{"SELECT CAST(d AS DATETIME) FROM t", "SELECT (d) FROM t"},
                                           Case{"SELECT @@IDENTITY", "SELECT last_insert_rowid()"},
                                           Case{"SELECT SCOPE_IDENTITY()", "SELECT last_insert_rowid()"},
                                           Case{"INSERT INTO t (d) VALUES (CURRENT_TIMESTAMP)",
                                                "INSERT INTO t (d) VALUES (getdate())"}));

// SQLite puts the schema on the index name and not on the table, hence "tw_db1"."ix" ON "t", and
// DROP INDEX takes no table. In sp_rename the old name is read as a path, so '[dbo].[a.b]' means
// table a.b, whereas a quoted new name is taken literally, brackets included.
INSTANTIATE_TEST_SUITE_P(
    Statements, Rewrite,
    ::testing::Values(
        Case{"DELETE tblX WHERE nID=1", "DELETE FROM tblX WHERE nID=1"},
        Case{"INSERT tblX (a) VALUES (1)", "INSERT INTO tblX (a) VALUES (1)"},
        Case{"TRUNCATE TABLE [tblX]", "DELETE FROM \"tblX\""},
        Case{
            "CREATE UNIQUE NONCLUSTERED INDEX [IX_a] ON [t] ([a] ASC, b) WITH (PAD_INDEX = OFF) ON [PRIMARY]",
            "CREATE UNIQUE INDEX \"IX_a\" ON \"t\" (\"a\" ASC, b)"},
        Case{"CREATE INDEX ix ON Other.dbo.t (a)", "CREATE INDEX \"tw_db1\".\"ix\" ON \"t\" (a)"},
        Case{"DROP INDEX t.ix", "DROP INDEX \"ix\""}, Case{"DROP INDEX ix ON [t]", "DROP INDEX \"ix\""},
        Case{"EXEC sp_rename 'a]b', 'c'", "ALTER TABLE \"a]b\" RENAME TO \"c\""},
        Case{"sp_rename tblOld,tblNew", "ALTER TABLE \"tblOld\" RENAME TO \"tblNew\""},
        Case{"sp_rename [tbl]]Old],[New]]Name]", "ALTER TABLE \"tbl]Old\" RENAME TO \"New]Name\""},
        Case{"EXECUTE sp_rename 'O''Brien,x;y', 'z'", "ALTER TABLE \"O'Brien,x;y\" RENAME TO \"z\""},
        Case{"EXEC sp_rename '[dbo].[a.b]', 'c'", "ALTER TABLE \"a.b\" RENAME TO \"c\""},
        Case{"EXEC sp_rename 'dbo.t', '[literal]'", "ALTER TABLE \"t\" RENAME TO \"[literal]\""},
        Case{"EXEC sp_rename @objname = 't.c', @newname = 'd', @objtype = 'COLUMN'",
             "ALTER TABLE \"t\" RENAME COLUMN \"c\" TO \"d\""}));

// SQLite integers have 64 bits, so INT columns get a CHECK that refuses 2147483648; its typeof
// test lets values that are not integers through. INTEGER is written as INT because INTEGER
// PRIMARY KEY would make the column an alias of the rowid; only identity columns want that.
// Primary key columns gain NOT NULL, which SQLite does not imply for them. The explicit
// case-sensitive collation is left off, so SQLite's binary comparison applies, and a function as
// default needs parentheses.
INSTANTIATE_TEST_SUITE_P(
    CreateTable, Rewrite,
    ::testing::Values(
        // The form the schema maintenance builds: spaces in "VARCHAR (50)", DEFAULT '0' with two spaces.
        Case{"CREATE TABLE [tblX] ( [nID] INT NOT NULL, [tName] VARCHAR (50), [bActive] BIT DEFAULT '0'  NOT "
             "NULL)",
             "CREATE TABLE \"tblX\" (\"nID\" INT NOT NULL CONSTRAINT \"tw_range_int\" CHECK (typeof(\"nID\") "
             "<> 'integer' OR \"nID\" BETWEEN -2147483648 AND 2147483647)"
             ", \"tName\" VARCHAR(50) COLLATE TW_CI_AS, \"bActive\" BIT NOT NULL DEFAULT '0')"},
        Case{"CREATE TABLE t (id INT IDENTITY(1,1) PRIMARY KEY, n NVARCHAR(MAX) NULL, m MONEY, d DATETIME, "
             "g UNIQUEIDENTIFIER, ts TIMESTAMP, p DECIMAL(10, 2))",
             "CREATE TABLE \"t\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, \"n\" "
             "NVARCHAR(1073741823) COLLATE "
             "TW_CI_AS, \"m\" MONEY, \"d\" DATETIME COLLATE TW_DATETIME, \"g\" UNIQUEIDENTIFIER COLLATE "
             "TW_CI_AS, "
             "\"ts\" TIMESTAMP NOT NULL DEFAULT (randomblob(8)), \"p\" DECIMAL(10,2))"},
        Case{"CREATE TABLE [dbo].[t] ([a] [int] NOT NULL, [b] [nvarchar](20) COLLATE Latin1_General_CS_AS "
             "NULL, "
             "CONSTRAINT [PK_t] PRIMARY KEY CLUSTERED ([a] ASC)) ON [PRIMARY]",
             "CREATE TABLE \"t\" (\"a\" INT NOT NULL CONSTRAINT \"tw_range_int\" CHECK (typeof(\"a\") <> "
             "'integer' OR \"a\" BETWEEN -2147483648 AND 2147483647)"
             ", \"b\" NVARCHAR(20), CONSTRAINT \"PK_t\" PRIMARY KEY (\"a\"))"},
        Case{"CREATE TABLE t (a INTEGER PRIMARY KEY, d DATETIME DEFAULT getdate())",
             "CREATE TABLE \"t\" (\"a\" INT PRIMARY KEY NOT NULL CONSTRAINT \"tw_range_int\" CHECK "
             "(typeof(\"a\") <> 'integer' OR \"a\" BETWEEN -2147483648 AND 2147483647)"
             ", \"d\" DATETIME COLLATE TW_DATETIME DEFAULT (getdate()))"}));

// SQLite adds one column per ALTER TABLE and drops one table per DROP TABLE, so two statements
// with two items each give four.
TEST(Dialect, SplitsBatchesAndMultiColumnAlters) {
  auto plan =
      Translate("ALTER TABLE [t] ADD [c] INT NULL, [d] VARCHAR(5) NOT NULL DEFAULT ''; DROP TABLE a, [b c]");
  // Fatal on purpose, since the lines below index up to plan[3].
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan[1].sql,
            "ALTER TABLE \"t\" ADD COLUMN \"d\" VARCHAR(5) NOT NULL COLLATE TW_CI_AS DEFAULT ''");
  EXPECT_EQ(plan[2].sql, "DROP TABLE \"a\"");
  EXPECT_EQ(plan[3].sql, "DROP TABLE \"b c\"");
  // Each part of a split statement carries the complete source statement it came from, without the
  // others of the batch.
  EXPECT_EQ(plan[3].original, "DROP TABLE a, [b c]");
  // A ';' inside a literal does not split.
  EXPECT_EQ(Translate("SELECT 'a;b'; SELECT 2").size(), 2u);
}

// INTO is taken out of the text and reported separately, leaving a plain SELECT whose rows are
// meant for the target named in table.
TEST(Dialect, SelectIntoNamesTargetAndSource) {
  auto plan = Translate("SELECT * INTO tblDts FROM [Other].dbo.tblDts");
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].kind, StatementKind::SelectInto);
  EXPECT_EQ(plan[0].table.schema, "main");
  // Target names are held unquoted, so whoever builds SQL from them has to quote them.
  EXPECT_EQ(plan[0].table.name, "tblDts");
  EXPECT_EQ(plan[0].sql, "SELECT * FROM \"tw_db1\".tblDts");
  // The source's schema is listed, while the target's "main" is not.
  EXPECT_EQ(plan[0].schemas, std::vector<std::string>{"tw_db1"});

  // The reverse direction: the target lies in the other database and the source in the own one.
  // TOP must still end up as LIMIT after the ORDER BY.
  plan = Translate("SELECT TOP 2 * INTO [Other].dbo.[t 2] FROM [t] WHERE nID > 3 ORDER BY nID");
  EXPECT_EQ(plan[0].table.schema, "tw_db1");
  EXPECT_EQ(plan[0].table.name, "t 2");
  EXPECT_EQ(plan[0].sql, "SELECT * FROM \"t\" WHERE nID > 3 ORDER BY nID LIMIT 2");
}

// A row key lets a result row be traced to the one stored row behind it. Grouping, DISTINCT,
// UNION, joins and aggregates break that link, and tables outside the own database are excluded as
// well.
TEST(Dialect, RowKeyOnlyForOneBaseTable) {
  struct K {
    const char* sql;
    const char* withKey;  // "" = no row key possible
  };
  // The key goes last in the select list, so the positions of the requested columns do not shift.
  // It is qualified with the alias where there is one, because SQLite no longer accepts the table
  // name t after FROM t x. Only the outer FROM counts: the two tables u, v in a subquery do not
  // prevent a key.
  const K cases[] = {
      {"SELECT * FROM [tblGroup]", "SELECT *, \"tblGroup\"._rowid_ AS \"__tw_rowkey\" FROM \"tblGroup\""},
      {"SELECT a, b FROM t x WHERE a = 1 ORDER BY b",
       "SELECT a, b, \"x\"._rowid_ AS \"__tw_rowkey\" FROM t x WHERE a = 1 ORDER BY b"},
      {"SELECT TOP 1 * FROM t", "SELECT *, \"t\"._rowid_ AS \"__tw_rowkey\" FROM t LIMIT 1"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u, v)",
       "SELECT a, \"t\"._rowid_ AS \"__tw_rowkey\" FROM t WHERE a IN (SELECT b FROM u, v)"},
      {"SELECT COUNT(*) FROM t", ""},
      {"SELECT DISTINCT a FROM t", ""},
      {"SELECT a FROM t, u", ""},
      {"SELECT a FROM t JOIN u ON t.a = u.a", ""},
      {"SELECT a FROM t GROUP BY a", ""},
      {"SELECT a FROM t UNION SELECT a FROM u", ""},
      {"SELECT * FROM Other.dbo.t", ""},
      {"SELECT * FROM sys.databases", ""},
      {"SELECT 1", ""},
  };
  for (const K& k : cases) {
    auto plan = Translate(k.sql);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].sqlWithRowKey, k.withKey) << k.sql;
  }
}

// Refusal is preferred to a statement with another meaning. LIMIT cannot express PERCENT or WITH
// TIES, and before a UNION it would cut the combined result instead of the first SELECT.
// AUTOINCREMENT steps by one, so IDENTITY(1,2) has no counterpart.
TEST(Dialect, RefusesWhatItCannotMean) {
  const char* cases[] = {
      "SELECT TOP 10 PERCENT * FROM t",
      "SELECT TOP 1 WITH TIES a FROM t ORDER BY a",
      "SELECT TOP 1 a FROM t UNION SELECT a FROM u",
      "SELECT * FROM t WHERE a = @x",
      "SELECT * FROM srv.db.dbo.t.c",
      "SELECT * FROM Other.sales.t",
      "SELECT * FROM Missing.dbo.t",
      "USE Other",
      "ALTER TABLE t ALTER COLUMN a INT NULL",
      "CREATE TABLE t (a INT IDENTITY(1,2))",
      "CREATE TABLE t (a INT IDENTITY(0,88888888888888888888888888881))",  // found by the fuzz target
      "CREATE TABLE t (a INT IDENTITY(1.5,1))",
      "CREATE TABLE t (a VARCHAR(5) IDENTITY)",
      "CREATE TABLE t (a NOSUCHTYPE)",
      "CREATE TABLE t (a INT, b AS a + 1)",
      "EXEC sp_rename 'ix', 'iy', 'INDEX'",
      "EXEC sp_who",
      "SELECT 'unclosed",
      "SELECT [unclosed",
  };
  for (const char* sql : cases) {
    try {
      Translate(sql);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted: " << sql;
    } catch (const TwError& e) {
      // Both numbers are accepted because an unknown database is reported as a missing table. An
      // exception of another type is not caught here and fails the test.
      EXPECT_TRUE(e.Info().number == errnum::DbSyntaxError || e.Info().number == errnum::DbNoSuchTable)
          << sql << ": " << e.Info().description;
    }
  }
}

// AUTOINCREMENT hands out one more than the stored sequence value, so a seed of 100 is stored as
// 99 and the first row gets 100. This is a second statement and has to follow the CREATE TABLE.
TEST(Dialect, IdentitySeedContinuesTheSequence) {
  auto plan = Translate("CREATE TABLE t (id INT IDENTITY(100,1), a INT)");
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[1].sql, "INSERT INTO main.sqlite_sequence (name, seq) VALUES ('t', 99)");
}

// In SQLite, AUTOINCREMENT works only on the INTEGER PRIMARY KEY, and a table can have just one
// primary key. The declared key therefore becomes UNIQUE under its own name, and code gains NOT
// NULL because UNIQUE alone would admit several NULLs.
TEST(Dialect, IdentityTakesOverThePrimaryKey) {
  EXPECT_EQ(One("CREATE TABLE t (id INT IDENTITY NOT NULL, code INT, CONSTRAINT pk PRIMARY KEY (code))"),
            "CREATE TABLE \"t\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, \"code\" INT NOT NULL "
            "CONSTRAINT \"tw_range_int\" CHECK (typeof(\"code\") <> 'integer' OR \"code\" BETWEEN "
            "-2147483648 AND 2147483647), CONSTRAINT \"pk\" UNIQUE (\"code\"))");
}

}  // namespace
}  // namespace tw::dbserver
