// The ODBC backend through the driver manager and the SQLite ODBC driver: statements, types, row
// keys and write-through, streams, transactions, timeouts and the databases of the server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/error.h"
#include "platform/dbserver/column_types.h"
#include "platform/dbserver/embedded_server.h"
#include "platform/odbc/odbc_server.h"
#include "platform/odbc/odbc_test_support.h"

namespace tw::odbc {
using test::OdbcServerTest;
namespace {

// One row goes in as SQL text and comes back through SELECT *, so both the cells (type and text
// form) and the column descriptions are checked against the declared types.
TEST_F(OdbcServerTest, ReadsWhatItWritesWithTheEmbeddedServersTypes) {
  Run("CREATE TABLE [tblUser] ([nID] INT NOT NULL PRIMARY KEY, [tName] NVARCHAR(50) NULL, [dtCreated] "
      "DATETIME NULL, "
      "[mFee] MONEY NULL, [fAdmin] BIT NOT NULL DEFAULT 0, [gID] UNIQUEIDENTIFIER NULL, [bData] IMAGE NULL, "
      "[cCode] CHAR(4) NULL)");
  Run("INSERT INTO [tblUser] ([nID],[tName],[dtCreated],[mFee],[fAdmin],[gID],[cCode]) VALUES "
      "(1, N'Zoë', '2024-03-02 10:11:12', 12.3456, 1, 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', 'ab')");
  // The stored name is Zoë and the literal ZOË, so a row comes back only when the comparison
  // ignores case outside ASCII too.
  ado::ResultSet rs = Query("SELECT * FROM [tblUser] WHERE [tName] = 'ZOË'");
  ASSERT_EQ(rs.rows.size(), 1u);
  const auto& row = rs.rows[0];
  EXPECT_EQ(row[0].Type(), VarType::Long);
  EXPECT_EQ(row[1].Str(), "Zoë");
  EXPECT_EQ(row[2].Type(), VarType::Date);
  EXPECT_EQ(ToText(row[2]), "2024-03-02 10:11:12");
  EXPECT_EQ(row[3].Type(), VarType::Currency);
  EXPECT_EQ(ToText(row[3]), "12.3456");
  EXPECT_EQ(row[4].Type(), VarType::Boolean);
  // The GUID was written in lower case without braces; it is read in the upper-case, braced form.
  EXPECT_EQ(row[5].Str(), "{A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11}");
  EXPECT_TRUE(row[6].IsNull());
  // CHAR(4) has a fixed width: 'ab' is returned with two blanks behind it.
  EXPECT_EQ(row[7].Str(), "ab  ");
  EXPECT_EQ(rs.columns[0].type, ado::adInteger);
  EXPECT_TRUE(rs.columns[0].keyColumn);
  EXPECT_EQ(rs.columns[0].attributes & ado::adFldIsNullable, 0);
  EXPECT_EQ(rs.columns[1].type, ado::adVarWChar);
  EXPECT_EQ(rs.columns[1].definedSize, 50);
  EXPECT_NE(rs.columns[1].attributes & ado::adFldIsNullable, 0);
  EXPECT_EQ(rs.columns[6].type, ado::adLongVarBinary);
  EXPECT_EQ(rs.columns[1].baseTable, "tblUser");
  EXPECT_EQ(rs.columns[1].baseCatalog, "Main_db");
  // An expression has no declared column type to go by, yet the count must still arrive as a Long.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM [tblUser]").Type(), VarType::Long);
}

TEST_F(OdbcServerTest, WritesThroughByThePrimaryKey) {
  Run("CREATE TABLE [t] ([nID] INT NOT NULL PRIMARY KEY, [tName] NVARCHAR(20) NULL)");
  Run("INSERT INTO [t] VALUES (1, 'one')");
  // The true asks for a result that can be written back: one extra cell per row, at rowKeyColumn,
  // holds the key that UpdateRow and DeleteRow take.
  ado::ResultSet rs = Query("SELECT * FROM [t]", true);
  ASSERT_GE(rs.rowKeyColumn, 0);
  EXPECT_EQ(rs.baseTable, "t");
  // The key comes from the primary key column, which the update below leaves alone, so the same
  // key still finds the row for the delete.
  const Variant key = rs.rows[0][static_cast<std::size_t>(rs.rowKeyColumn)];
  db_->UpdateRow("t", key, {"tName"}, {Variant("uno")});
  EXPECT_EQ(Scalar("SELECT tName FROM t WHERE nID = 1").Str(), "uno");
  // InsertRow answers with the new row's key as a list, one entry per key column; here that is the
  // single value 2.
  const Variant added = db_->InsertRow("t", {"nID", "tName"}, {Variant(2), Variant("two")});
  ASSERT_TRUE(added.IsList());
  EXPECT_EQ(added.AsList().at(0).ToLong(), 2);
  db_->DeleteRow("t", key);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t").ToLong(), 1);
  // The key now matches nothing. That has to be an error, because a write that touches no row
  // would otherwise look like a success.
  try {
    db_->DeleteRow("t", key);
    FAIL() << "a deleted row was found again";
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, dbserver::kRowNotFound);
  }
}

TEST_F(OdbcServerTest, IdentityKeysComeBackFromTheInsert) {
  Run("CREATE TABLE [t] ([nID] INT IDENTITY(100,1) NOT NULL PRIMARY KEY, [tName] NVARCHAR(20) NULL)");
  // nID is not passed, so the returned key is the only way for the caller to learn it.
  // IDENTITY(100,1) starts at 100 and steps by 1, which gives 100 and then 101.
  const Variant first = db_->InsertRow("t", {"tName"}, {Variant("a")});
  const Variant second = db_->InsertRow("t", {"tName"}, {Variant("b")});
  EXPECT_EQ(first.AsList().at(0).ToLong(), 100);
  EXPECT_EQ(second.AsList().at(0).ToLong(), 101);
  ado::ResultSet rs = Query("SELECT * FROM [t]");
  EXPECT_TRUE(rs.columns[0].autoIncrement);
}

TEST_F(OdbcServerTest, TablesWithoutAKeyAreAddressedByTheirValues) {
  // Nothing here is unique: the first two rows are equal in every column, and their NULL note must
  // be matched as well, which a plain = comparison in SQL would not do.
  Run("CREATE TABLE [tblProjectAccess] ([nID] INT NULL, [nUserID] INT NULL, [tNote] NVARCHAR(10) NULL)");
  Run("INSERT INTO [tblProjectAccess] VALUES (1, 5, NULL), (1, 5, NULL), (2, 6, 'x')");
  ado::ResultSet rs = Query("SELECT * FROM [tblProjectAccess] ORDER BY nID", true);
  ASSERT_GE(rs.rowKeyColumn, 0);
  // Two equal rows: one of them changes, not both.
  db_->UpdateRow("tblProjectAccess", rs.rows[0][static_cast<std::size_t>(rs.rowKeyColumn)], {"nUserID"},
                 {Variant(7)});
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM tblProjectAccess WHERE nUserID = 7").ToLong(), 1);
  // Ordered by nID, rows[2] is (2, 6, 'x'). Its key was read before the update above and still
  // holds, since that update changed another row. Three rows less one leaves 2.
  db_->DeleteRow("tblProjectAccess", rs.rows[2][static_cast<std::size_t>(rs.rowKeyColumn)]);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM tblProjectAccess").ToLong(), 2);
  // tNote is left out and becomes NULL. The key that InsertRow returns must find this row again
  // without a query in between.
  const Variant added = db_->InsertRow("tblProjectAccess", {"nID", "nUserID"}, {Variant(3), Variant(8)});
  db_->DeleteRow("tblProjectAccess", added);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM tblProjectAccess WHERE nID = 3").ToLong(), 0);
}

TEST_F(OdbcServerTest, ValuesAreConvertedAsTheEmbeddedServerConvertsThem) {
  Run("CREATE TABLE [t] ([nID] INT NOT NULL PRIMARY KEY, [n] INT NULL, [d] DATETIME NULL, [s] NVARCHAR(3) "
      "NULL)");
  db_->InsertRow("t", {"nID", "n", "d"}, {Variant(1), Variant("42"), Variant("2024-03-02")});
  // SQLite can keep text in an INT column, so typeof shows whether "42" was converted to a number
  // before it was stored.
  EXPECT_EQ(Scalar("SELECT typeof(n) FROM t").Str(), "integer");
  EXPECT_EQ(Scalar("SELECT d FROM t").ToDate(), Date::FromParts(2024, 3, 2));
  struct Case {
    const char* column;
    Variant value;
    Long number;
  };
  // "abc" is no number for the INT column, and "abcd" has four characters for NVARCHAR(3). Both
  // cases can use nID 2 because neither insert may leave a row behind.
  for (const Case& c : {Case{"n", Variant("abc"), errnum::AdoDataConversion},
                        Case{"s", Variant("abcd"), dbserver::kTruncation}}) {
    try {
      db_->InsertRow("t", {"nID", c.column}, {Variant(2), c.value});
      // ADD_FAILURE records the failure and goes on to the next case, where FAIL would leave the
      // test.
      ADD_FAILURE() << c.column << " took " << ToText(c.value);
    } catch (const TwError& e) {
      EXPECT_EQ(e.Info().number, c.number) << c.column << ": " << e.Info().description;
    }
  }
}

TEST_F(OdbcServerTest, BinaryValuesOfEveryLengthGoInAndComeBackWhole) {
  Run("CREATE TABLE [t] ([nID] INT NOT NULL PRIMARY KEY, [b] IMAGE NULL)");
  // The lengths go 3, 10000, 3, 8001: a short value after a long one would show a length or buffer
  // left over from the previous insert, and the leading zero bytes would show a value treated as
  // zero-terminated text.
  const std::vector<Bytes> values = {Bytes{1, 2, 3}, Bytes(10000, 0xAB), Bytes{0, 0, 7}, Bytes(8001, 0x01)};
  for (std::size_t i = 0; i < values.size(); ++i)
    db_->InsertRow("t", {"nID", "b"}, {Variant(static_cast<int>(i)), Variant(values[i])});
  ado::ResultSet rs = Query("SELECT b FROM t ORDER BY nID");
  ASSERT_EQ(rs.rows.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(rs.rows[i][0].AsBytes(), values[i]) << i;
}

// Rows inserted together (several per statement) are stored as InsertRow stores them one by one,
// across the statements' bounds; a refused row fails alone, with the error InsertRow gives it.
TEST_F(OdbcServerTest, InsertsRowsTogetherAsOneByOne) {
  Run("CREATE TABLE [t] ([nID] INT NOT NULL PRIMARY KEY, [tName] NVARCHAR(30) NULL, [b] IMAGE NULL, [n] INT "
      "NULL)");
  const std::vector<std::string> columns = {"nID", "tName", "b", "n"};
  std::vector<std::vector<Variant>> rows;
  for (int i = 0; i < 1203; ++i) {  // more than one statement takes
    // The three remainders mix Nulls and types between neighbouring rows. Row 1 is (1, O'Brien "1"
    // ]; --, bytes 00 01 27, 7), while row 60 has Null, Null and the text "42". The quotes, the
    // bracket, the comment marks and the byte 0x27 (an apostrophe) would break a statement that
    // quoted them wrongly.
    rows.push_back(
        {Variant(i), i % 3 == 0 ? Variant::Null() : Variant(fmt::format("O'Brien \"{}\" ]; --", i)),
         i % 4 == 0 ? Variant::Null() : Variant(Bytes{0, static_cast<std::uint8_t>(i % 256), 0x27}),
         i % 5 == 0 ? Variant("42") : Variant(i * 7)});
  }
  db_->InsertRows("t", columns, rows);
  ado::ResultSet stored = Query("SELECT nID, tName, b, n FROM t ORDER BY nID");
  ASSERT_EQ(stored.rows.size(), rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& got = stored.rows[r];
    EXPECT_EQ(got[0].ToLong(), rows[r][0].ToLong());
    // Null is turned into a marker text first, so that Null against text shows up as a difference
    // and Str is not called on a Null.
    EXPECT_EQ(got[1].IsNull() ? std::string("(null)") : got[1].Str(),
              rows[r][1].IsNull() ? std::string("(null)") : rows[r][1].Str())
        << r;
    EXPECT_EQ(got[2].IsNull(), rows[r][2].IsNull()) << r;
    if (!rows[r][2].IsNull() && !got[2].IsNull()) {
      EXPECT_EQ(got[2].AsBytes(), rows[r][2].AsBytes()) << r;
    }
    // For every fifth row the source is the text "42"; ToLong on both sides compares it with the
    // stored number.
    EXPECT_EQ(got[3].ToLong(), rows[r][3].ToLong()) << r;
  }

  // A block with one refused row, inside a transaction: the rows before it are written, it and the
  // rows after it are not, the transaction stays open, and the error is the single row's.
  struct Case {
    const char* name;
    std::vector<Variant> refused;
  } cases[] = {
      {"duplicate key", {Variant(17), Variant("again"), Variant::Null(), Variant(1)}},
      {"text into a number", {Variant(6000), Variant("x"), Variant::Null(), Variant("abc")}},
      {"Null key", {Variant::Null(), Variant("x"), Variant::Null(), Variant(1)}},
  };
  for (const Case& c : cases) {
    // The refused row is first inserted by itself, outside a transaction. The error caught here is
    // the measure for the block's error further down.
    ErrorInfo alone;
    try {
      db_->InsertRow("t", columns, c.refused);
      ADD_FAILURE() << c.name << ": the row was taken";
    } catch (const TwError& e) {
      alone = e.Info();
    }
    std::vector<std::vector<Variant>> block;
    for (int i = 0; i < 10; ++i)
      block.push_back({Variant(5000 + i), Variant("it's"), Variant(Bytes{1}), Variant(i)});
    // The refused row goes to index 6, behind 5000 to 5005 and ahead of 5006 to 5009.
    block.insert(block.begin() + 6, c.refused);
    // The transaction lets Rollback remove the rows already written, so that each case starts from
    // the same table and can use the keys from 5000 again.
    db_->BeginTransaction(false);
    try {
      db_->InsertRows("t", columns, block);
      ADD_FAILURE() << c.name << ": the block was taken";
    } catch (const TwError& e) {
      EXPECT_EQ(e.Info().number, alone.number) << c.name;
      EXPECT_EQ(e.Info().description, alone.description) << c.name;
    }
    EXPECT_TRUE(db_->InTransaction()) << c.name;
    // The six rows 5000 to 5005 are there. The refused key 6000 would also fall in this range and
    // make it 7, and a 5006 would mean that writing went on after the error.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t WHERE nID >= 5000").ToLong(), 6) << c.name;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t WHERE nID = 5006").ToLong(), 0) << c.name;
    db_->Rollback();
  }
  // The single inserts were refused and the blocks rolled back, so just the first 1203 rows
  // remain.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t").ToLong(), static_cast<Long>(rows.size()));
}

TEST_F(OdbcServerTest, ListsATablesKeyAndIndexes) {
  Run("CREATE TABLE [t] ([nID] INT NOT NULL, [nRow] INT NOT NULL, [tName] NVARCHAR(20) NULL, PRIMARY KEY "
      "([nID], [nRow]))");
  Run("CREATE UNIQUE INDEX [IX_t_tName] ON [t] ([tName] DESC)");
  // The primary key has no CREATE INDEX of its own but is listed all the same, ahead of the other
  // index and with its columns in key order.
  const std::vector<ado::IndexDescription> indexes = db_->Indexes("t");
  ASSERT_EQ(indexes.size(), 2u);
  EXPECT_TRUE(indexes[0].primaryKey);
  EXPECT_EQ(indexes[0].columns, (std::vector<std::string>{"nID", "nRow"}));
  EXPECT_EQ(indexes[1].name, "IX_t_tName");
  EXPECT_TRUE(indexes[1].unique);
  EXPECT_EQ(indexes[1].descending, std::vector<bool>{true});
  EXPECT_FALSE(indexes[1].createSql.empty());
  // Index names are compared without regard to case, and a table that does not exist has an empty
  // list rather than an error.
  EXPECT_TRUE(db_->IndexNameTaken("ix_T_tname"));
  EXPECT_FALSE(db_->IndexNameTaken("IX_other"));
  EXPECT_TRUE(db_->Indexes("tblMissing").empty());
}

TEST_F(OdbcServerTest, ReachesAnotherDatabaseByAThreePartName) {
  server_->CreateDatabase("Src_lum");
  auto src = server_->Connect("Src_lum");
  src->Execute("CREATE TABLE [tblGroup] ([nID] INT NOT NULL PRIMARY KEY, [tName] NVARCHAR(40) NULL)", nullptr,
               0, false);
  src->Execute("INSERT INTO [tblGroup] VALUES (1, 'Everyone'), (2, 'Support')", nullptr, 0, false);
  Long affected = 0;
  // SELECT INTO creates the target table and fills it in one statement; affected must report the 2
  // rows copied.
  db_->Execute("SELECT * INTO [tblGroup_LUMMigration] FROM [Src_lum].dbo.[tblGroup]", &affected, 0, false);
  EXPECT_EQ(affected, 2);
  // The stored text is 'Everyone', so the copied column must still compare without regard to case.
  // The check below wants NOT NULL to survive the copy as well.
  ado::ResultSet rs = Query("SELECT * FROM [tblGroup_LUMMigration] WHERE tName = 'everyone'");
  ASSERT_EQ(rs.rows.size(), 1u);
  EXPECT_FALSE(rs.columns[0].attributes & ado::adFldIsNullable);
  // sp_rename, INFORMATION_SCHEMA and sys.databases belong to SQL Server. SQLite has none of them,
  // so the backend has to answer these statements itself.
  db_->Execute("sp_rename 'tblGroup_LUMMigration', 'tblGroup2'", nullptr, 0, false);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = 'tblgroup2'").ToLong(),
            1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sys.databases WHERE name = 'src_LUM'").ToLong(), 1);
}

TEST_F(OdbcServerTest, StreamsReadTheRowsOfTheMomentInBlocks) {
  Run("CREATE TABLE [t] ([nID] INT NOT NULL PRIMARY KEY)");
  // Ten statements insert 100 rows each: i runs 1, 101, up to 901, and the last statement ends at
  // 1000.
  for (int i = 1; i <= 1000; i += 100) {
    std::string values;
    for (int k = i; k < i + 100; ++k) values += (k == i ? "(" : ", (") + std::to_string(k) + ")";
    Run("INSERT INTO t VALUES " + values);
  }
  auto stream = db_->OpenStream("SELECT nID FROM t ORDER BY nID", 0);
  std::vector<std::vector<Variant>> rows;
  // This first block starts the read before the DELETE below, which fixes the rows the stream will
  // see.
  stream->Fetch(rows, 10);
  ASSERT_EQ(rows.size(), 10u);
  Run("DELETE FROM t WHERE nID > 500");  // the stream's own connection keeps its snapshot
  std::size_t total = rows.size();
  for (bool more = true; more;) {
    rows.clear();
    // The call that returns false may still deliver rows, so they are counted before the loop
    // ends. The total is 1000 and not 500, because the deleted rows belong to the stream's
    // snapshot.
    more = stream->Fetch(rows, 100);
    EXPECT_LE(rows.size(), 100u);
    total += rows.size();
  }
  EXPECT_EQ(total, 1000u);
}

TEST_F(OdbcServerTest, TransactionsCommitAndRollBack) {
  Run("CREATE TABLE [t] ([nID] INT NOT NULL PRIMARY KEY)");
  db_->BeginTransaction(true);
  EXPECT_TRUE(db_->InTransaction());
  Run("INSERT INTO t VALUES (1)");
  db_->Rollback();
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t").ToLong(), 0);
  db_->BeginTransaction(false);
  Run("INSERT INTO t VALUES (2)");
  db_->Commit();
  // A second connection sees the row only if it was really committed. The count is 1, not 2, since
  // the first insert was rolled back.
  auto other = server_->Connect("Main_db");
  EXPECT_EQ(other->Execute("SELECT COUNT(*) FROM t", nullptr, 0, false)->rows[0][0].ToLong(), 1);
}

// Statements that fail on purpose give the client's error numbers.
TEST_F(OdbcServerTest, MapsTheDriversErrorsToTheClientsNumbers) {
  Run("CREATE TABLE [t] ([nID] INT NOT NULL PRIMARY KEY, [tName] NVARCHAR(10) NOT NULL)");
  Run("INSERT INTO t VALUES (1, 'a')");
  struct Case {
    const char* sql;
    Long number;
  } cases[] = {
      {"INSERT INTO t VALUES (1, 'b')", errnum::DbIntegrityViolation},
      {"INSERT INTO t (nID) VALUES (2)", errnum::DbIntegrityViolation},
      {"SELECT * FROM tblMissing", errnum::DbNoSuchTable},
      {"SELECT nothing FROM t", errnum::DbSyntaxError},
      {"SELEC 1", errnum::DbSyntaxError},
      {"UPDATE t SET nID = nID + 2147483647", errnum::DbSyntaxError},
  };
  // The last case computes 1 + 2147483647 = 2147483648, one more than an INT holds, and must be
  // refused although SQLite's own integers are wider.
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(c.sql), c.number) << c.sql << ": " << lastError_;
    // The text kept by the ErrorOf call just above must also carry the statement that failed.
    EXPECT_NE(lastError_.find("statement: "), std::string::npos) << lastError_;
  }
}

TEST_F(OdbcServerTest, AStatementPastItsTimeoutIsCancelled) {
  const auto start = std::chrono::steady_clock::now();
  try {
    // The recursion has no end condition, so COUNT(*) never finishes and only the timeout, the 1
    // passed as third argument, can end the call.
    db_->Execute("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c",
                 nullptr, 1, false);
    FAIL() << "an endless statement ended";
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, errnum::DbTimeout) << e.Info().description;
    EXPECT_NE(e.Info().description.find("Query timeout expired"), std::string::npos) << e.Info().description;
  }
  // The upper bound makes sure that the statement is really interrupted near its timeout and not
  // just reported late.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(OdbcServerTest, ListsCreatesAndDropsDatabases) {
  // The blanks, the ampersand and the quotes must survive wherever the name is used: as a file
  // name, in SQL and in a connection string.
  server_->CreateDatabase("Other & 'db'");
  EXPECT_TRUE(server_->DatabaseExists("other & 'DB'"));
  const std::vector<std::string> names = server_->Databases();
  EXPECT_EQ(names, (std::vector<std::string>{"Main_db", "Other & 'db'"}));
  try {
    // The name differs from Main_db in case alone and therefore counts as taken.
    server_->CreateDatabase("main_DB");
    ADD_FAILURE() << "a database was created twice";
  } catch (const TwError&) {
  }
  try {
    server_->Connect("Missing");
    ADD_FAILURE() << "a missing database was opened";
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, errnum::DbCannotOpenDatabase);
    EXPECT_EQ(e.Info().reason, ErrorReason::DbCannotOpenDatabase);
  }
  // SQLite by default creates a file that it is asked to open, so a refused connection must not
  // leave an empty database behind.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Missing.db"));
  try {
    // The fixture's db_ is still connected to Main_db, which is what makes this drop fail.
    server_->DropDatabase("Main_db");
    ADD_FAILURE() << "a database in use was dropped";
  } catch (const TwError&) {
  }
  server_->DropDatabase("Other & 'db'");
  EXPECT_FALSE(server_->DatabaseExists("Other & 'db'"));
}

TEST_F(OdbcServerTest, AReadOnlyConnectionWritesNothing) {
  Run("CREATE TABLE [t] ([nID] INT NOT NULL PRIMARY KEY)");
  auto reader = server_->ConnectReadOnly("Main_db");
  EXPECT_THROW(reader->Execute("INSERT INTO t VALUES (1)", nullptr, 0, false), TwError);
  // The count shows two things: the reader can still query, and the refused insert left no row.
  EXPECT_EQ(reader->Execute("SELECT COUNT(*) FROM t", nullptr, 0, false)->rows[0][0].ToLong(), 0);
}

}  // namespace
}  // namespace tw::odbc
