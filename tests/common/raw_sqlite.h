// SQLite itself, below the embedded server: database files set up and checked as they lie on disk.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace tw::test {

// Throws std::runtime_error naming what failed unless rc is SQLITE_OK, SQLITE_DONE or SQLITE_ROW.
void SqliteCheck(int rc, sqlite3* db, const char* what);

// Opens the database file for reading and writing with the embedded server's settings (write-ahead
// log, synchronous NORMAL, a busy timeout), so that both sides pay the same storage costs.
sqlite3* OpenDatabaseFile(const std::filesystem::path& file);

// Runs statements that return no rows.
void SqliteExec(sqlite3* db, const std::string& sql);

// The first column of the first row of the query (a count, a sum) as a whole number, on the database
// file opened as OpenDatabaseFile opens it.
long long SqliteScalar(const std::filesystem::path& file, const std::string& sql);

}  // namespace tw::test
