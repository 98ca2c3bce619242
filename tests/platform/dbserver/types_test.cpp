// Column descriptions and values of the SQL Server column types, and write-through by row key.

#include "test_support.h"

namespace tw::dbserver {
using test::ServerTest;
namespace {

// One row of the type table: a column type as written in CREATE TABLE and the ADO description a
// query must report for it.
struct TypeCase {
  const char* declared;
  ado::DataTypeEnum type;
  // Bytes for numbers, dates and binaries, but characters for text: NCHAR(3) gives 3 and
  // NVARCHAR(MAX) gives 1073741823, half of the VARCHAR(MAX) limit.
  Long size;
  Long attributes;  // type-implied bits (fixed, long, row version)
};

constexpr Long kFixed = ado::adFldFixed;
constexpr Long kLong = ado::adFldLong;

// Position matters here: entry i becomes column c<i> of the test table, and the precision check
// below reaches DECIMAL(10,2) by its index 10, so new entries belong after it. Sizes follow the
// ADO type rather than the server's storage, which is why SMALLMONEY reports 8 like MONEY and BIT
// reports 2.
const TypeCase kTypes[] = {
    {"INT", ado::adInteger, 4, kFixed},
    {"INTEGER", ado::adInteger, 4, kFixed},
    {"SMALLINT", ado::adSmallInt, 2, kFixed},
    {"TINYINT", ado::adUnsignedTinyInt, 1, kFixed},
    {"BIGINT", ado::adBigInt, 8, kFixed},
    {"BIT", ado::adBoolean, 2, kFixed},
    {"REAL", ado::adSingle, 4, kFixed},
    {"FLOAT", ado::adDouble, 8, kFixed},
    {"MONEY", ado::adCurrency, 8, kFixed},
    {"SMALLMONEY", ado::adCurrency, 8, kFixed},
    {"DECIMAL(10,2)", ado::adNumeric, 19, kFixed},
    {"NUMERIC(5,0)", ado::adNumeric, 19, kFixed},
    {"DATETIME", ado::adDBTimeStamp, 16, kFixed},
    {"SMALLDATETIME", ado::adDBTimeStamp, 16, kFixed},
    {"CHAR(10)", ado::adChar, 10, kFixed},
    {"VARCHAR(50)", ado::adVarChar, 50, 0},
    {"VARCHAR (50)", ado::adVarChar, 50, 0},
    {"VARCHAR(MAX)", ado::adLongVarChar, 2147483647, kLong},
    {"TEXT", ado::adLongVarChar, 2147483647, kLong},
    {"NCHAR(3)", ado::adWChar, 3, kFixed},
    {"NVARCHAR(255)", ado::adVarWChar, 255, 0},
    {"NVARCHAR(MAX)", ado::adLongVarWChar, 1073741823, kLong},
    {"NTEXT", ado::adLongVarWChar, 1073741823, kLong},
    {"UNIQUEIDENTIFIER", ado::adGUID, 16, kFixed},
    {"BINARY(8)", ado::adBinary, 8, kFixed},
    {"VARBINARY(100)", ado::adVarBinary, 100, 0},
    {"VARBINARY(MAX)", ado::adLongVarBinary, 2147483647, kLong},
    {"IMAGE", ado::adLongVarBinary, 2147483647, kLong},
    {"TIMESTAMP", ado::adBinary, 8, kFixed | ado::adFldRowVersion},
    {"ROWVERSION", ado::adBinary, 8, kFixed | ado::adFldRowVersion},
};

// Builds one table with a column per entry of kTypes, so a single SELECT yields all descriptions
// at once. SELECT * keeps the declared order, which lets the loop pair column i with entry i.
TEST_F(ServerTest, ColumnsDescribeTheirDeclaredTypes) {
  std::string create = "CREATE TABLE [types] (";
  for (std::size_t i = 0; i < std::size(kTypes); ++i)
    create += (i ? ", [c" : "[c") + std::to_string(i) + "] " + kTypes[i].declared;
  // The extra last column is the only one declared NOT NULL; it shows that the nullable bits
  // follow the declaration and not just the type.
  Run(create + ", [nn] INT NOT NULL)");
  ado::ResultSet rs = Query("SELECT * FROM [types]");
  // Has to be an ASSERT, since the loop and the checks after it index into the columns.
  ASSERT_EQ(rs.columns.size(), std::size(kTypes) + 1);
  for (std::size_t i = 0; i < std::size(kTypes); ++i) {
    const ado::ColumnInfo& c = rs.columns[i];
    SCOPED_TRACE(kTypes[i].declared);
    EXPECT_EQ(c.type, kTypes[i].type);
    EXPECT_EQ(c.definedSize, kTypes[i].size);
    // Masks out the nullable and updatable bits, which kTypes leaves out and which are checked
    // separately below.
    const Long typeBits = ado::adFldFixed | ado::adFldLong | ado::adFldRowVersion;
    EXPECT_EQ(c.attributes & typeBits, kTypes[i].attributes);
    const bool rowVersion = (kTypes[i].attributes & ado::adFldRowVersion) != 0;
    // Nullable unless NOT NULL (a row version always has a value); updatable unless a row version.
    EXPECT_EQ(c.attributes & (ado::adFldIsNullable | ado::adFldMayBeNull),
              rowVersion ? 0 : ado::adFldIsNullable | ado::adFldMayBeNull);
    EXPECT_EQ((c.attributes & ado::adFldUpdatable) != 0, !rowVersion);
    EXPECT_EQ(c.baseTable, "types");
    EXPECT_EQ(c.baseColumn, c.name);
    EXPECT_EQ(c.baseCatalog, "Main_db");
  }
  EXPECT_EQ(rs.columns.back().attributes & (ado::adFldIsNullable | ado::adFldMayBeNull), 0);
  // Column 10 is DECIMAL(10,2): ten digits in all, two of them after the point.
  EXPECT_EQ(rs.columns[10].precision, 10);
  EXPECT_EQ(rs.columns[10].numericScale, 2);
}

// A computed column has no declaration to take its type from, so the type has to come from the
// value. The aggregates fold the two rows into one, and row 0 is the row examined.
TEST_F(ServerTest, ExpressionsAreTypedByTheirValues) {
  Run("CREATE TABLE t (n INT, s VARCHAR(10))");
  Run("INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  ado::ResultSet rs = Query("SELECT COUNT(*), MAX(n) + 0.5, 'x' + s, 5000000000, NULL, n FROM t");
  ASSERT_EQ(rs.columns.size(), 6u);
  EXPECT_EQ(rs.columns[0].type, ado::adInteger);
  EXPECT_EQ(rs.rows[0][0].Type(), VarType::Long);
  EXPECT_EQ(rs.columns[1].type, ado::adDouble);
  EXPECT_EQ(rs.columns[2].type, ado::adVarWChar);
  // 5000000000 lies beyond the 32-bit limit of 2147483647, so the literal has to widen to a 64-bit
  // type.
  EXPECT_EQ(rs.columns[3].type, ado::adBigInt);
  EXPECT_EQ(rs.rows[0][3].Type(), VarType::LongLong);
  // A bare NULL offers no value to judge by, yet the column still needs a type; it is described as
  // an integer while the value itself stays Null.
  EXPECT_EQ(rs.columns[4].type, ado::adInteger);
  EXPECT_TRUE(rs.rows[0][4].IsNull());
  // Stops before the sixth column, because n is a real column of t and not an expression. The
  // other five have no table behind them, so they can't be updated and name no base table.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rs.columns[static_cast<std::size_t>(i)].attributes & ado::adFldUpdatable, 0) << i;
    EXPECT_TRUE(rs.columns[static_cast<std::size_t>(i)].baseTable.empty()) << i;
  }
}

// Sends one row through InsertRow and reads it back, checking both the Variant kind and the value.
// The kind is asserted before a conversion where a wrong kind would make the following check
// meaningless.
TEST_F(ServerTest, ValuesComeBackAsTheTypesKinds) {
  Run("CREATE TABLE v (i INT, si SMALLINT, bi BIGINT, b BIT, f FLOAT, m MONEY, d DATETIME, c CHAR(5), "
      "t NVARCHAR(20), g UNIQUEIDENTIFIER, bin VARBINARY(10), ts TIMESTAMP)");
  // Starts with a zero byte and ends with 0xFF, so treating the value as zero-terminated or as
  // text would change it.
  const Bytes blob{0x00, 0x01, 0xFF};
  // Leaves out ts, the twelfth column, because the server supplies row versions. The 1 << 40 needs
  // more than 32 bits and would show any narrowing of BIGINT.
  db_->InsertRow("v", {"i", "si", "bi", "b", "f", "m", "d", "c", "t", "g", "bin"},
                 {Variant(7), Variant(static_cast<Integer>(3)), Variant(static_cast<std::int64_t>(1) << 40),
                  Variant(true), Variant(2.5), Variant(Currency::FromDouble(12.3456)),
                  Variant(Date::FromParts(2024, 3, 2, 9, 5, 7)), Variant("ab"), Variant("Ärger"),
                  Variant("6f9619ff-8b86-d011-b42d-00c04fc964ff"), Variant(blob)});
  ado::ResultSet rs = Query("SELECT * FROM v");
  ASSERT_EQ(rs.rows.size(), 1u);
  const auto& r = rs.rows[0];
  EXPECT_EQ(r[0].Type(), VarType::Long);
  EXPECT_EQ(r[1].Type(), VarType::Integer);
  EXPECT_EQ(r[2].Type(), VarType::LongLong);
  EXPECT_EQ(r[2].ToLongLong(), static_cast<std::int64_t>(1) << 40);
  ASSERT_EQ(r[3].Type(), VarType::Boolean);
  EXPECT_TRUE(r[3].ToBool());
  EXPECT_EQ(r[4].Type(), VarType::Double);
  ASSERT_EQ(r[5].Type(), VarType::Currency);
  // Currency counts in ten-thousandths, so 12.3456 is held exactly as 123456.
  EXPECT_EQ(r[5].ToCurrency().scaled, 123456);
  ASSERT_EQ(r[6].Type(), VarType::Date);
  EXPECT_EQ(FormatDate(r[6].ToDate()), "2024-03-02 09:05:07");
  EXPECT_EQ(r[7].Str(), "ab   ");  // CHAR(n) comes back padded
  EXPECT_EQ(r[8].Str(), "Ärger");
  // The GUID went in lower case without braces and comes back in upper case with them; the SQL
  // comparison below still matches the form without braces.
  EXPECT_EQ(r[9].Str(), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  ASSERT_EQ(r[10].Type(), VarType::Bytes);
  EXPECT_EQ(r[10].AsBytes(), blob);
  ASSERT_EQ(r[11].Type(), VarType::Bytes);
  EXPECT_EQ(r[11].AsBytes().size(), 8u);  // filled by the server
  // SQL comparisons see the stored forms.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM v WHERE d > '2024-03-02' AND b = 1 AND m = 12.3456 AND "
                   "g = '6F9619FF-8B86-D011-B42D-00C04FC964FF'")
                .ToLong(),
            1);
}

// Each case writes one value to one column; the others stay NULL, which the table allows. An
// unsuitable value has to be refused with the right number, never stored in altered form.
TEST_F(ServerTest, RowWritesConvertOrRefuseValues) {
  Run("CREATE TABLE c (n INT, s SMALLINT, t TINYINT, b BIT, f FLOAT, d DATETIME, v VARCHAR(5), g "
      "UNIQUEIDENTIFIER)");
  struct W {
    const char* column;
    Variant value;
    Long error;          // 0 = accepted
    const char* stored;  // text of the stored value when accepted
  };
  // The overflow cases sit outside their column's range: 3000000000 is above 2147483647 for INT,
  // 40000 above 32767 for SMALLINT, and -1 below 0 for the unsigned TINYINT. A date is refused for
  // INT although it could be expressed as a number, and a sixth character for VARCHAR(5) is an
  // error, not a silent cut.
  const W cases[] = {
      {"n", Variant("12"), 0, "12"},
      {"n", Variant(" 13 "), 0, "13"},
      {"n", Variant("12a"), errnum::AdoDataConversion, ""},
      {"n", Variant(""), errnum::AdoDataConversion, ""},
      {"n", Variant(2.5), 0, "2"},  // rounds half to even
      {"n", Variant(static_cast<std::int64_t>(3000000000)), errnum::Overflow, ""},
      {"n", Variant(Date::FromParts(2024, 1, 1)), errnum::AdoDataConversion, ""},
      {"s", Variant(40000), errnum::Overflow, ""},
      {"t", Variant(-1), errnum::Overflow, ""},
      {"b", Variant("True"), 0, "True"},
      {"b", Variant("0"), 0, "False"},
      {"b", Variant(5), 0, "True"},
      {"b", Variant("maybe"), errnum::AdoDataConversion, ""},
      {"f", Variant("1.5E+3"), 0, "1500"},
      {"f", Variant("x"), errnum::AdoDataConversion, ""},
      {"d", Variant("2024-03-02"), 0, "2024-03-02"},
      {"d", Variant("not a date"), errnum::AdoDataConversion, ""},
      {"v", Variant("12345"), 0, "12345"},
      {"v", Variant("123456"), kTruncation, ""},
      {"v", Variant(12), 0, "12"},
      {"g", Variant("nope"), errnum::AdoDataConversion, ""},
  };
  for (const W& w : cases) {
    SCOPED_TRACE(std::string(w.column) + " <- " + ToText(w.value));
    // Empties the table so that Scalar reads this case's row and the count of 0 after a refusal
    // isn't spoiled by an earlier case.
    Run("DELETE FROM c");
    // Stays 0 when InsertRow doesn't throw, which is how the table marks an accepted value.
    Long error = 0;
    try {
      db_->InsertRow("c", {w.column}, {w.value});
    } catch (const TwError& e) {
      error = e.Info().number;
      EXPECT_NE(e.Info().description.find(w.column), std::string::npos) << e.Info().description;
    }
    EXPECT_EQ(error, w.error);
    if (w.error == 0) {
      EXPECT_EQ(ToText(Scalar(std::string("SELECT ") + w.column + " FROM c")), w.stored);
    } else {
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM c").ToLong(), 0);
    }
  }
}

// Follows the row key through its whole use: read with a query, used to update and delete, and
// returned by an insert.
TEST_F(ServerTest, WriteThroughByRowKey) {
  Run("CREATE TABLE [tblGroup] ([nID] INT NOT NULL PRIMARY KEY, [tName] NVARCHAR(50) NOT NULL, "
      "[tDescription] NTEXT)");
  Run("INSERT INTO tblGroup VALUES (1, 'Admins', NULL), (2, 'Users', 'all')");
  // The second argument asks for the row key. It arrives as a hidden column behind the table's own
  // three, hence index 3. ORDER BY fixes Admins as row 0 and Users as row 1, which the key lookups
  // below depend on.
  ado::ResultSet rs = Query("SELECT * FROM [tblGroup] WHERE nID > 0 ORDER BY nID", true);
  ASSERT_EQ(rs.rowKeyColumn, 3);
  EXPECT_EQ(rs.baseTable, "tblGroup");
  EXPECT_TRUE(rs.columns[3].hidden);
  EXPECT_FALSE(rs.columns[0].hidden);
  EXPECT_TRUE(rs.columns[0].keyColumn);
  const Variant usersKey = rs.rows[1][3];

  db_->UpdateRow(rs.baseTable, usersKey, {"tName", "tDescription"}, {Variant("Everyone"), Variant::Null()});
  EXPECT_EQ(Scalar("SELECT tName FROM tblGroup WHERE nID = 2").ToStr(), "Everyone");
  EXPECT_TRUE(Scalar("SELECT tDescription FROM tblGroup WHERE nID = 2").IsNull());

  Variant newKey = db_->InsertRow("tblGroup", {"nID", "tName"}, {Variant(3), Variant("Guests")});
  // Finds 'Guests' by 'guests', so text comparison ignores case. Only nID is selected here, so the
  // key's position is taken from rowKeyColumn instead of a fixed 3.
  ado::ResultSet again = Query("SELECT nID FROM tblGroup WHERE tName = 'guests'", true);
  ASSERT_EQ(again.rows.size(), 1u);
  EXPECT_EQ(again.rows[0][again.rowKeyColumn].ToLongLong(), newKey.ToLongLong());

  // rs still holds the rows as they were read, so the key of Admins remains at hand after the row
  // is gone. Two rows plus one inserted minus this one leaves 2.
  db_->DeleteRow("tblGroup", rs.rows[0][3]);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM tblGroup").ToLong(), 2);
  // The deleted row can be neither updated nor deleted again.
  try {
    db_->UpdateRow("tblGroup", rs.rows[0][3], {"tName"}, {Variant("x")});
    ADD_FAILURE() << "update of a deleted row";
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, kRowNotFound);
  }
  EXPECT_THROW(db_->DeleteRow("tblGroup", rs.rows[0][3]), TwError);
  // Without asking for it there is no row key.
  EXPECT_EQ(Query("SELECT * FROM tblGroup").rowKeyColumn, -1);
  // A COUNT row stands for no single row of the table, so there is no key even when one is
  // requested.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM tblGroup", true).rowKeyColumn, -1);
}

// Different kinds of violation share one error number, whether the row arrives through InsertRow
// or as an SQL statement.
TEST_F(ServerTest, IntegrityViolationsCarryTheirNumber) {
  Run("CREATE TABLE k (nID INT NOT NULL PRIMARY KEY, tName VARCHAR(10) NOT NULL)");
  db_->InsertRow("k", {"nID", "tName"}, {Variant(1), Variant("a")});
  struct V {
    std::vector<std::string> columns;
    std::vector<Variant> values;
  };
  // Each case breaks one rule only: the NULL name comes with the unused key 2, for example, so a
  // duplicate key can't be what refuses it.
  const V cases[] = {
      {{"nID", "tName"}, {Variant(1), Variant("b")}},       // duplicate key
      {{"nID", "tName"}, {Variant(2), Variant::Null()}},    // NOT NULL
      {{"nID"}, {Variant(3)}},                              // NOT NULL without default
      {{"nID", "tName"}, {Variant::Null(), Variant("c")}},  // key NULL
  };
  for (const V& v : cases) {
    try {
      db_->InsertRow("k", v.columns, v.values);
      ADD_FAILURE() << "accepted";
    } catch (const TwError& e) {
      EXPECT_EQ(e.Info().number, errnum::DbIntegrityViolation) << e.Info().description;
      EXPECT_NE(e.Info().description.find("k"), std::string::npos);
    }
  }
  EXPECT_EQ(ErrorOf("INSERT INTO k VALUES (1, 'dup')"), errnum::DbIntegrityViolation);
  EXPECT_NE(lastError_.find("INSERT INTO k VALUES (1, 'dup')"), std::string::npos) << lastError_;
  // Just the first row is left, so none of the five refused inserts stored anything.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM k").ToLong(), 1);
}

TEST_F(ServerTest, ManyDistinctStatementsOutgrowTheCaches) {
  // More distinct statements than the connection keeps prepared, mixed with row writes that look up
  // each table's columns: every statement still runs and sees its own table.
  for (int i = 0; i < 400; ++i) {
    // The table name and the stored text both carry i, so a cached statement or column list used
    // for the wrong table would fail or return another table's value.
    const std::string table = "t" + std::to_string(i);
    Run("CREATE TABLE " + table + " (n INT, s VARCHAR(10))");
    db_->InsertRow(table, {"n", "s"}, {Variant(i), Variant("v" + std::to_string(i))});
    ASSERT_EQ(Scalar("SELECT s FROM " + table + " WHERE n = " + std::to_string(i)).ToStr(),
              "v" + std::to_string(i));
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t399").ToLong(), 1);
}

TEST_F(ServerTest, ErrorsNameStatementAndCause) {
  EXPECT_EQ(ErrorOf("SELECT * FROM [tblMissing]"), errnum::DbNoSuchTable);
  EXPECT_NE(lastError_.find("tblMissing"), std::string::npos);
  EXPECT_NE(lastError_.find("SELECT * FROM [tblMissing]"), std::string::npos);
  // Table t doesn't exist yet at this point, but the misspelled keyword has to be reported first,
  // as a syntax error and not as a missing table.
  EXPECT_EQ(ErrorOf("SELEC nID FROM t"), errnum::DbSyntaxError);
  Run("CREATE TABLE t (n INT)");
  EXPECT_EQ(ErrorOf("SELECT nope FROM t"), errnum::DbSyntaxError);
  EXPECT_NE(lastError_.find("nope"), std::string::npos);
  // A bracketed name that is no column is an error, never read as a text.
  EXPECT_EQ(ErrorOf("SELECT [tMissing] FROM t"), errnum::DbSyntaxError);
  // Read as a text, [tMissing] would equal 'tMissing' and the statement would run without
  // complaint; the error proves it is taken as a column name.
  EXPECT_EQ(ErrorOf("SELECT n FROM t WHERE [tMissing] = 'tMissing'"), errnum::DbSyntaxError);
  // A long statement is shown shortened.
  std::string longSql = "SELECT n FROM t WHERE n IN (" + std::string(2000, '1') + ", x)";
  // The unknown column x makes the statement fail. It is over 2000 characters long, while the
  // message must stay under 600 and say that it was shortened.
  EXPECT_NE(ErrorOf(longSql), 0);
  EXPECT_LT(lastError_.size(), 600u);
  EXPECT_NE(lastError_.find("characters)"), std::string::npos);
  EXPECT_THROW(db_->InsertRow("nowhere", {"a"}, {Variant(1)}), TwError);
  try {
    db_->InsertRow("t", {"nosuch"}, {Variant(1)});
    ADD_FAILURE();
  } catch (const TwError& e) {
    EXPECT_NE(e.Info().description.find("nosuch"), std::string::npos);
  }
}

}  // namespace
}  // namespace tw::dbserver
