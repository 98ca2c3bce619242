#include "test_support.h"

namespace tw::dbserver::testing {
namespace {

TEST_F(ServerTest, Smoke) {
  Run("CREATE TABLE [tbl]]X] ([nID] INT NOT NULL PRIMARY KEY, [tName] VARCHAR (50) NULL, [bOn] BIT DEFAULT '0'  NOT NULL)");
  Run("INSERT INTO [tbl]]X] (nID, tName) VALUES (1, 'Ärger'), (2, 'b')");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM [tbl]]X] WHERE tName = 'ärger'").ToLong(), 1);
  EXPECT_EQ(Scalar("SELECT TOP (1) nID FROM [tbl]]X] ORDER BY nID DESC").ToLong(), 2);
  Run("SELECT * INTO tCopy FROM [Main_db].dbo.[tbl]]X] WHERE nID = 1");
  auto rs = Query("SELECT * FROM tCopy", true);
  ASSERT_EQ(rs.columns.size(), 4u);
  EXPECT_EQ(rs.columns[1].type, ado::adVarChar);
  EXPECT_EQ(rs.columns[1].definedSize, 50);
  EXPECT_EQ(rs.columns[2].type, ado::adBoolean);
  EXPECT_TRUE(rs.columns[3].hidden);
  EXPECT_EQ(rs.baseTable, "tCopy");
}

}  // namespace
}  // namespace tw::dbserver::testing
