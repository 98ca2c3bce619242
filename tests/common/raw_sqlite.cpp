/*
 * Opens SQLite files directly, runs statements on them and turns failing result codes into
 * exceptions. The other functions pass their result codes through SqliteCheck, and SqliteScalar
 * uses a connection of its own for its one query.
 */
#include "common/raw_sqlite.h"

#include <stdexcept>

namespace tw::test {

void SqliteCheck(int rc, sqlite3* db, const char* what) {
  // A step reports success as a row or as done, not as SQLITE_OK, so all three codes pass.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  }
}

sqlite3* OpenDatabaseFile(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  SqliteCheck(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
  SqliteCheck(
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=30000;",
                   nullptr, nullptr, nullptr),
      db, "pragma");
  return db;
}

void SqliteExec(sqlite3* db, const std::string& sql) {
  SqliteCheck(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str());
}

long long SqliteScalar(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = OpenDatabaseFile(file);
  sqlite3_stmt* st = nullptr;
  long long value = 0;
  try {
    SqliteCheck(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db, sql.c_str());
    SqliteCheck(sqlite3_step(st), db, sql.c_str());
    value = sqlite3_column_int64(st, 0);
  } catch (...) {
    // The statement goes first, because sqlite3_close refuses a connection with unfinalised
    // statements. After a failed prepare st is null, which sqlite3_finalize accepts.
    sqlite3_finalize(st);
    sqlite3_close(db);
    throw;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return value;
}

}  // namespace tw::test
