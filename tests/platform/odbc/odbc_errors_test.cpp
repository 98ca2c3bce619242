// What the driver reports, mapped to the client's error numbers: SQL Server's own numbers first, then
// the SQLSTATE (the logins and network failures no test here can provoke from a real server are
// taken at this level), and the SQLite driver's result codes of the test mode.
#include "platform/odbc/odbc_errors.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "platform/dbserver/column_types.h"

namespace tw::odbc {
namespace {

TEST(OdbcErrorMapping, SqlServerNumbersAndSqlStatesGiveTheClientsNumbers) {
  const struct Case {
    const char* state;
    long native;
    ErrorCode number;
    bool endsTransaction;
  } cases[] = {
      {"23000", 2627, errnum::DbIntegrityViolation, false},   // duplicate key (primary key)
      {"23000", 2601, errnum::DbIntegrityViolation, false},   // duplicate key (unique index)
      {"23000", 515, errnum::DbIntegrityViolation, false},    // NULL into NOT NULL
      {"42S02", 208, errnum::DbNoSuchTable, false},           // invalid object name
      {"42000", 102, errnum::DbSyntaxError, false},           // incorrect syntax
      {"42S22", 207, errnum::DbSyntaxError, false},           // invalid column name
      {"40001", 1205, errnum::DbTimeout, true},               // deadlock victim: the transaction is gone
      {"HY000", 1222, errnum::DbTimeout, false},              // lock request timeout
      {"HYT00", 0, errnum::DbTimeout, false},                 // query timeout of the driver
      {"28000", 18456, errnum::DbLoginFailed, false},         // login failed
      {"28000", 0, errnum::DbLoginFailed, false},             // login failed, another driver's number
      {"42000", 4060, errnum::DbCannotOpenDatabase, false},   // the login's database cannot be opened
      {"08001", 0, errnum::DbCannotOpenDatabase, false},      // server not reachable
      {"08S01", 20009, errnum::DbCannotOpenDatabase, false},  // FreeTDS: server unavailable
      {"22001", 8152, dbserver::kTruncation, false},
      {"22003", 0, errnum::Overflow, false},
      {"22018", 245, errnum::AdoDataConversion, false},
      {"IM002", 0, errnum::DbCannotOpenDatabase, false},  // no such DSN, no default driver
      {"HY000", 50000, errnum::DbGeneric, false},
  };
  for (const Case& c : cases) {
    const MappedError mapped = MapServerError({{c.state, c.native, "message"}});
    EXPECT_EQ(mapped.number, c.number) << c.state << " " << c.native;
    EXPECT_EQ(mapped.number.reason, c.number.reason) << c.state << " " << c.native;
    EXPECT_EQ(mapped.endsTransaction, c.endsTransaction) << c.state << " " << c.native;
    EXPECT_FALSE(mapped.summary.empty());
  }
}

TEST(OdbcErrorMapping, WarningsBeforeTheErrorDoNotDecideAndAMissingDriverIsNamed) {
  // SQL Server sends informational records (01000) ahead of the error.
  EXPECT_EQ(
      MapServerError({{"01000", 5701, "Changed database context"}, {"23000", 2627, "Violation"}}).number,
      errnum::DbIntegrityViolation);
  // unixODBC reports a driver library it cannot load as a warning.
  const MappedError missing =
      MapServerError({{"01000", 0, "[unixODBC][Driver Manager]Can't open lib 'X' : file not found"}});
  EXPECT_EQ(missing.number, errnum::DbCannotOpenDatabase);
  EXPECT_EQ(missing.number.reason, ErrorReason::DbCannotOpenDatabase);
  EXPECT_NE(missing.summary.find("not installed"), std::string::npos);
  EXPECT_EQ(MapServerError({}).number, errnum::DbGeneric);
  EXPECT_EQ(MapServerError({}).number.reason, ErrorReason::DbGeneric);
}

TEST(OdbcErrorMapping, TheSqliteDriversResultCodesGiveTheEmbeddedServersNumbers) {
  const struct Case {
    long native;
    const char* message;
    ErrorCode number;
  } cases[] = {
      {19, "UNIQUE constraint failed: t.nID", errnum::DbIntegrityViolation},
      {19, "NOT NULL constraint failed: t.tName", errnum::DbIntegrityViolation},
      {19, "CHECK constraint failed: tw_range_int", errnum::DbSyntaxError},
      {1, "no such table: tblMissing", errnum::DbNoSuchTable},
      {1, "near \"SELEC\": syntax error", errnum::DbSyntaxError},
      {1, "no such column: nothing", errnum::DbSyntaxError},
      {5, "database is locked", errnum::DbTimeout},
      {9, "interrupted", errnum::DbTimeout},
      {13, "database or disk is full", errnum::DbDiskFull},
      {10, "disk I/O error", errnum::DbIoError},
      {14, "connect failed", errnum::DbCannotOpenDatabase},
  };
  for (const Case& c : cases) {
    const MappedError mapped = MapSqliteDriverError({{"HY000", c.native, c.message}});
    EXPECT_EQ(mapped.number, c.number) << c.message;
    EXPECT_EQ(mapped.number.reason, c.number.reason) << c.message;
  }
  EXPECT_EQ(MapSqliteDriverError({{"28000", 0, "login"}}).number, errnum::DbLoginFailed);
}

}  // namespace
}  // namespace tw::odbc
