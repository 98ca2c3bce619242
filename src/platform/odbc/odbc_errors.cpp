/*
 * Turns the diagnostic records of a failed ODBC call into one client error number with a fixed
 * summary. MapServerError and MapSqliteDriverError share the same path: a missing driver is looked
 * for first, then one deciding record is picked, and its native number is tried before less exact
 * signs. For the server those signs are the SQLSTATE, for SQLite the wording of the message.
 * Nothing here keeps state. The summaries leave out most of the driver's own text, which
 * DescribeDiagnostics gives in full.
 */
#include "platform/odbc/odbc_errors.h"

#include <fmt/format.h>

#include "core/error.h"
#include "platform/dbserver/column_types.h"

namespace tw::odbc {
namespace {

bool IsWarning(const Diagnostic& d) {
  // SQLSTATE class 01 means success with information. The search is pinned to position 0, so
  // "01000" matches while "08001" does not, although it also contains "01".
  return d.state.rfind("01", 0) == 0;
}

// The comparison is case-sensitive, so each text searched for must be spelled exactly as the
// driver writes it.
bool Has(const std::string& text, const char* what) {
  return text.find(what) != std::string::npos;
}

// A driver that cannot be loaded is reported by the driver manager, sometimes as a warning (01000).
bool DriverMissing(const std::vector<Diagnostic>& records) {
  // All records are searched, warnings too, because the telling text may sit in a 01000 record
  // that Decisive would pass over in favour of another one.
  for (const Diagnostic& d : records)
    if (d.state == "IM002" || d.state == "IM003" || Has(d.message, "Can't open lib")) return true;
  return false;
}

// Gives the first record that is no warning, or the first warning if there is nothing else, or
// null for an empty list. The pointer refers into the caller's vector and is valid only while that
// vector is unchanged.
const Diagnostic* Decisive(const std::vector<Diagnostic>& records) {
  for (const Diagnostic& d : records)
    if (!IsWarning(d)) return &d;
  return records.empty() ? nullptr : &records.front();
}

// The last argument stays false except for deadlock victims, the one case where the mapping itself
// says that the transaction is gone.
MappedError Mapped(ErrorCode number, std::string summary, bool endsTransaction = false) {
  return MappedError{number, std::move(summary), endsTransaction};
}

MappedError MissingDriver() {
  return Mapped(errnum::DbCannotOpenDatabase,
                "The ODBC driver or data source named in the connection string is not installed or cannot be "
                "loaded (see odbcinst -q -d for the drivers installed)");
}

}  // namespace

// Shared by the SQLSTATE branches, SQLITE_INTERRUPT and callers outside, so that a timeout reads
// the same whichever way it was noticed.
MappedError TimeoutError() {
  return Mapped(errnum::DbTimeout, "Query timeout expired");
}

MappedError MapServerError(const std::vector<Diagnostic>& records) {
  if (DriverMissing(records)) return MissingDriver();
  const Diagnostic* d = Decisive(records);
  if (d == nullptr) return Mapped(errnum::DbGeneric, "The statement failed");
  // The native number comes first because it is finer than the SQLSTATE. A duplicate key with
  // native 2627 and state 23000 gets the duplicate key text here; by its state alone it would get
  // just the general constraint text.
  switch (d->native) {
    case 2627:
    case 2601:
      return Mapped(errnum::DbIntegrityViolation,
                    "Violation of a PRIMARY KEY or UNIQUE constraint: cannot insert a duplicate key");
    case 515:
      return Mapped(errnum::DbIntegrityViolation,
                    "Cannot insert the value NULL into a column that does not allow nulls");
    case 547:
      return Mapped(errnum::DbIntegrityViolation, "The statement conflicted with a constraint");
    case 208:
      return Mapped(errnum::DbNoSuchTable, "Invalid object name");
    case 102:
    case 105:
    case 156:
    case 170:
    case 207:
    case 2705:
    case 2714:
    case 4145:
    case 8155:
      return Mapped(errnum::DbSyntaxError, "The statement could not be run");
    case 8115:
      return Mapped(errnum::DbSyntaxError, "Arithmetic overflow error converting expression to a data type");
    case 8152:
    case 2628:
      return Mapped(dbserver::kTruncation, "String or binary data would be truncated");
    case 245:
    case 8114:
    case 241:
    case 242:
      return Mapped(errnum::AdoDataConversion, "A value does not fit its column");
    case 1205:
      // Shares DbTimeout with the lock timeout 1222 below, so endsTransaction is what tells them
      // apart: after 1205 the transaction is gone.
      return Mapped(
          errnum::DbTimeout,
          "The transaction was deadlocked on lock resources with another process and has been chosen as "
          "the deadlock victim (its changes are undone)",
          true);
    case 1222:
      return Mapped(errnum::DbTimeout, "Lock request time out period exceeded");
    case 18456:
    case 18452:
    case 18486:
    case 18487:
    case 18488:
      return Mapped(errnum::DbLoginFailed, "Login failed: the server refused the user name or password");
    case 4060:
    case 911:
      return Mapped(errnum::DbCannotOpenDatabase, "Cannot open the database requested by the login");
    case 1801:
      return Mapped(errnum::DbGeneric, "The database already exists");
    case 3701:
      return Mapped(errnum::DbGeneric, "The database does not exist or you do not have permission");
    case 3702:
      return Mapped(errnum::DbGeneric, "The database is currently in use");
    case 229:
    case 230:
    case 262:
    case 916:
      return Mapped(errnum::PermissionDenied, "The login lacks the permission the statement needs");
    default:
      break;
  }
  // Reached when the native number has no case above. A record with native 0 and state 08001, for
  // example, ends as "The database server cannot be reached".
  const std::string& s = d->state;
  if (s == "23000") return Mapped(errnum::DbIntegrityViolation, "The statement conflicted with a constraint");
  if (s == "42S02") return Mapped(errnum::DbNoSuchTable, "Invalid object name");
  if (s == "42S22" || s == "42S01" || s == "42S21" || s == "42000" || s == "37000")
    return Mapped(errnum::DbSyntaxError, "The statement could not be run");
  if (s == "HYT00" || s == "HYT01" || s == "S1T00") return TimeoutError();
  if (s == "40001")
    return Mapped(errnum::DbTimeout, "The transaction was chosen as the victim of a deadlock", true);
  if (s == "28000")
    return Mapped(errnum::DbLoginFailed, "Login failed: the server refused the user name or password");
  if (s == "08001" || s == "08S01" || s == "08004")
    return Mapped(errnum::DbCannotOpenDatabase, "The database server cannot be reached");
  if (s == "22001") return Mapped(dbserver::kTruncation, "String or binary data would be truncated");
  if (s == "22003") return Mapped(errnum::Overflow, "A numeric value is out of the range of its column");
  if (s == "22005" || s == "22018" || s == "22007" || s == "22008")
    return Mapped(errnum::AdoDataConversion, "A value does not fit its column");
  if (s == "IM001" || s == "HYC00")
    return Mapped(errnum::DbGeneric, "The driver does not support the operation");
  return Mapped(errnum::DbGeneric, "The statement failed");
}

MappedError MapSqliteDriverError(const std::vector<Diagnostic>& records) {
  if (DriverMissing(records)) return MissingDriver();
  const Diagnostic* d = Decisive(records);
  if (d == nullptr) return Mapped(errnum::DbGeneric, "The statement failed");
  const std::string& m = d->message;
  // A refused login is worded as for SQL Server. MapServerError goes through the same records
  // again and reaches its 28000 branch unless the native number has a case there.
  if (d->state == "28000") return MapServerError(records);
  if (d->state == "HYT00" || d->state == "HYT01") return TimeoutError();
  // Held as a std::string because both a null-terminated text for Has and the length for the cut
  // below are needed.
  const std::string rangePrefix(dbserver::kIntegerRangePrefix);
  // SQLite's extended result codes carry the primary code in the low eight bits. 2067 (a UNIQUE
  // violation) is 8 * 256 + 19, so the mask gives 19 and the constraint case is taken.
  switch (d->native & 0xFF) {
    case 19:  // SQLITE_CONSTRAINT
      // Tested before the real constraints, because a value out of integer range also arrives as a
      // constraint failure. Whatever follows the prefix in the message is taken as the type name;
      // Has has just found the prefix, so find cannot give npos.
      if (Has(m, rangePrefix.c_str()))
        return Mapped(errnum::DbSyntaxError, "Arithmetic overflow error converting expression to data type " +
                                                 m.substr(m.find(rangePrefix) + rangePrefix.size()));
      if (Has(m, "UNIQUE") || Has(m, "PRIMARY KEY"))
        return Mapped(errnum::DbIntegrityViolation,
                      "Violation of a PRIMARY KEY or UNIQUE constraint: cannot insert a duplicate key");
      if (Has(m, "NOT NULL"))
        return Mapped(errnum::DbIntegrityViolation,
                      "Cannot insert the value NULL into a column that does not allow nulls");
      return Mapped(errnum::DbIntegrityViolation, "The statement conflicted with a constraint");
    case 5:  // SQLITE_BUSY
    case 6:  // SQLITE_LOCKED
      return Mapped(
          errnum::DbTimeout,
          "Lock request time out period exceeded: another connection or program held a lock on the database");
    case 9:  // SQLITE_INTERRUPT
      return TimeoutError();
    case 10:  // SQLITE_IOERR
      return Mapped(errnum::DbIoError, "A disk error occurred while the database files were read or written");
    case 13:  // SQLITE_FULL
      return Mapped(errnum::DbDiskFull, "The disk is full");
    case 8:  // SQLITE_READONLY
      return Mapped(errnum::DbGeneric, "The database is opened for reading only");
    case 14:  // SQLITE_CANTOPEN
    case 26:  // SQLITE_NOTADB
    case 11:  // SQLITE_CORRUPT
      return Mapped(errnum::DbCannotOpenDatabase, "The database file cannot be used");
    default:
      break;
  }
  // SQLite reports a missing table and a syntax error with the same general code 1, which has no
  // case above, so only the message can tell them apart.
  if (Has(m, "no such table")) return Mapped(errnum::DbNoSuchTable, "Invalid object name");
  if (Has(m, "syntax error") || Has(m, "incomplete input") || Has(m, "unrecognized token") ||
      Has(m, "no such column") || Has(m, "no such function") || Has(m, "wrong number of arguments") ||
      Has(m, "has no column named") || Has(m, "duplicate column name") || Has(m, "already exists") ||
      Has(m, "misuse of aggregate"))
    return Mapped(errnum::DbSyntaxError, "The statement could not be run");
  if (Has(m, "datatype mismatch"))
    return Mapped(errnum::AdoDataConversion, "A value does not fit its column");
  return Mapped(errnum::DbGeneric, "The statement failed");
}

std::string DescribeDiagnostics(const std::vector<Diagnostic>& records) {
  std::string text;
  for (const Diagnostic& d : records) {
    // Each record adds at least its brackets, so a text that is not empty means a record came
    // before. Two records give "[23000 2627] first; [01000 3621] second", warnings included and in
    // the driver's order.
    if (!text.empty()) text += "; ";
    text += fmt::format("[{} {}] {}", d.state, d.native, d.message);
  }
  return text.empty() ? "no diagnostic from the driver" : text;
}

}  // namespace tw::odbc
