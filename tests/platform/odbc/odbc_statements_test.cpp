// The pieces of the SQL Server path that need no server: the declared type of a column from what a
// driver says of it, the single table a SELECT reads (for drivers that name no base table), the key
// columns added to a SELECT for write-through, and connection-string values that cannot add keywords.
#include <gtest/gtest.h>

#include "platform/odbc/odbc_api.h"
#include "platform/odbc/odbc_types.h"

namespace tw::odbc {
namespace {

std::string Bracket(std::string_view name) {
  std::string out = "[";
  for (char c : name) out += c == ']' ? std::string("]]") : std::string(1, c);
  return out + "]";
}

TEST(OdbcStatements, DeclaredTypesFromTheDriversDescription) {
  struct Case {
    const char* typeName;
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    const char* declared;
    bool identity;
  } cases[] = {
      {"int identity", SQL_INTEGER, 10, 0, "int", true},  // SQL Server's identity column
      {"nvarchar", SQL_WVARCHAR, 50, 0, "nvarchar(50)", false},
      {"nvarchar", SQL_WVARCHAR, 0, 0, "nvarchar(max)", false},  // (max) has no size
      {"varbinary", SQL_VARBINARY, 0, 0, "varbinary(max)", false},
      {"decimal", SQL_DECIMAL, 10, 2, "decimal(10,2)", false},
      {"money", SQL_DECIMAL, 19, 4, "money", false},
      {"NVARCHAR(50)", SQL_VARCHAR, 50, 0, "nvarchar(50)", false},  // the SQLite driver's catalogue
      {"INTEGER", SQL_INTEGER, 10, 0, "int", false},
      {"sysname", SQL_WVARCHAR, 128, 0, "nvarchar(128)", false},  // unknown name: by the SQL type
      {"", SQL_TYPE_TIMESTAMP, 23, 3, "datetime", false},
  };
  for (const Case& c : cases) {
    bool identity = false;
    EXPECT_EQ(DeclaredTypeOf(c.typeName, c.sqlType, c.size, c.digits, &identity), c.declared) << c.typeName;
    EXPECT_EQ(identity, c.identity) << c.typeName;
  }
}

TEST(OdbcStatements, TheSingleTableOfAPlainSelect) {
  const struct {
    const char* sql;
    const char* table;  // "" = none
  } cases[] = {
      {"SELECT * FROM [tblUser]", "tblUser"},
      {"SELECT [nID], tName FROM dbo.[tbl]]x] WHERE nID > 3 ORDER BY nID", "tbl]x"},
      {"SELECT TOP (1) nID FROM tblNextID WHERE tName = 'a FROM b'", "tblNextID"},
      {"SELECT t.nID FROM tblUser t", "tblUser"},
      {"SELECT COUNT(*) FROM tblUser", ""},
      {"SELECT DISTINCT nID FROM tblUser", ""},
      {"SELECT * FROM a JOIN b ON a.x = b.x", ""},
      {"SELECT * FROM a, b", ""},
      {"SELECT * FROM [Users_mdb_lum].dbo.tblUser", ""},  // another database's table
      {"SELECT nID FROM t UNION SELECT nID FROM u", ""},
      {"UPDATE t SET x = 1", ""},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> table = SingleTableOf(c.sql);
    EXPECT_EQ(table.value_or(""), c.table) << c.sql;
  }
}

TEST(OdbcStatements, KeyColumnsGoBeforeTheTopLevelFrom) {
  EXPECT_EQ(AppendResultColumns("SELECT [tName] FROM [t] WHERE x IN (SELECT y FROM u)", {"nID", "a]b"},
                                {"k1", "k2"}, &Bracket)
                .value_or(""),
            "SELECT [tName], [nID] AS [k1], [a]]b] AS [k2] FROM [t] WHERE x IN (SELECT y FROM u)");
  EXPECT_EQ(
      AppendResultColumns("SELECT (SELECT MAX(n) FROM u) AS m FROM t", {"nID"}, {"k"}, &Bracket).value_or(""),
      "SELECT (SELECT MAX(n) FROM u) AS m, [nID] AS [k] FROM t");
  EXPECT_FALSE(AppendResultColumns("DELETE FROM t", {"nID"}, {"k"}, &Bracket).has_value());
}

TEST(OdbcStatements, AConnectionStringValueCannotAddAKeyword) {
  EXPECT_EQ(ConnectionStringValue("Users_mdb"), "Users_mdb");
  EXPECT_EQ(ConnectionStringValue("a;PWD=x"), "{a;PWD=x}");
  EXPECT_EQ(ConnectionStringValue("p}w;d"), "{p}}w;d}");
  EXPECT_EQ(ConnectionStringValue("Support & Co"), "{Support & Co}");
}

}  // namespace
}  // namespace tw::odbc
