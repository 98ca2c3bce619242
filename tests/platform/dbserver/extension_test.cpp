// The loadable SQLite extension: a plain SQLite connection (as the sqlite3 shell opens a database file)
// gets the embedded server's collations and functions, and compares text as the server does.
#include <sqlite3.h>

#include <string>

#include "test_support.h"

namespace tw::dbserver {
using test::ServerTest;
namespace {

// The first column of the first row of a query, as text; the error message when the query fails.
std::string First(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
  std::string out;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    out = text != nullptr ? text : "<null>";
  }
  sqlite3_finalize(stmt);
  return out;
}

TEST_F(ServerTest, TheLoadableExtensionLetsAPlainConnectionReadTheServersFiles) {
  Run("CREATE TABLE [tblGroup] ([nID] INT NOT NULL PRIMARY KEY, [tName] NVARCHAR(50) NOT NULL, [dWhen] "
      "DATETIME)");
  Run("INSERT INTO [tblGroup] VALUES (3, 'Developers', '2024-03-02 09:05:07'), (4, 'Support', NULL)");
  db_.reset();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((folder_ / "Main_db.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  const std::string query = "SELECT nID FROM tblGroup WHERE tName = 'developers  '";
  EXPECT_EQ(First(db, query), "no such collation sequence: TW_CI_AS");

  ASSERT_EQ(sqlite3_enable_load_extension(db, 1), SQLITE_OK);
  char* error = nullptr;
  ASSERT_EQ(sqlite3_load_extension(db, TW_SQLITE_EXTENSION, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  EXPECT_EQ(First(db, query), "3");
  EXPECT_EQ(First(db, "SELECT nID FROM tblGroup WHERE dWhen = '20240302 09:05:07'"), "3");
  EXPECT_EQ(First(db, "SELECT len('ab  ') || '|' || upper('école') || '|' || (getdate() IS NOT NULL)"),
            "2|ÉCOLE|1");
  EXPECT_EQ(First(db, "SELECT count(*) FROM tblGroup WHERE like('dev%', tName)"), "1");
  sqlite3_close(db);
}

}  // namespace
}  // namespace tw::dbserver
