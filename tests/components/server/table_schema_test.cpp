// The statement that makes a table from described columns and a key, as the record copy makes its
// working tables with the key of the table it copies.
#include "components/server/table_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

TEST(TableSchema, CreateTableSqlQuotesEveryNameAndKeepsTheKeysOrderAndDirections) {
  const std::vector<TableColumn> columns{
      {"n]ID", "INT", false, {}}, {"it's", "NVARCHAR(50)", false, "''"}, {"[nOpt]", "INT", true, "0"}};
  TableIndex key;
  key.kind = kIndexPrimaryKey;
  key.fields = {"it's", "n]ID"};
  key.descending = {false, true};
  EXPECT_EQ(tableschema::CreateTableSql("tbl]Dts'Copy", columns, &key),
            "CREATE TABLE [tbl]]Dts'Copy] ([n]]ID] INT NOT NULL, [it's] NVARCHAR(50) NOT NULL DEFAULT '', "
            "[[nOpt]]] INT DEFAULT 0, PRIMARY KEY ([it's], [n]]ID] DESC))");
  // Without a key, or with a key of no fields, no key clause.
  const std::string plain =
      "CREATE TABLE [t] ([n]]ID] INT NOT NULL, [it's] NVARCHAR(50) NOT NULL DEFAULT '', [[nOpt]]] INT "
      "DEFAULT 0)";
  EXPECT_EQ(tableschema::CreateTableSql("t", columns, nullptr), plain);
  const TableIndex noFields;
  EXPECT_EQ(tableschema::CreateTableSql("t", columns, &noFields), plain);
}

}  // namespace
}  // namespace tw
