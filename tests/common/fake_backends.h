// Backends for the data-access client that hold no database: an in-memory one with tables of rows
// keyed by an integer row key, a log of every call and failures on request, and one that refuses every
// write.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/memory_recordset.h"
#include "core/error.h"
#include "core/text.h"
#include "platform/adodb/backend.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"

namespace tw::test {

// Statements and row writes go into the log before they can fail, so a refused call still shows
// there. Transactions are only a flag and log entries: row writes take effect at once and Rollback
// leaves the rows as they are, so a test observes transaction handling through the log, not
// through the tables.
class FakeBackend : public ado::BackendConnection {
 public:
  struct Table {
    std::vector<ado::ColumnInfo> columns;
    // The map's key order makes Execute return rows in the order they were added.
    std::map<std::int64_t, std::vector<Variant>> rows;  // by row key
    // Grows with each added row and is not lowered by DeleteRow, so the key of a deleted row is
    // not handed out again.
    std::int64_t nextKey = 1;
  };

  std::map<std::string, Table> tables;
  std::vector<std::string> log;
  // The next insert, update or delete clears this and raises; statements run through Execute
  // ignore it.
  bool failNextWrite = false;

  // Stamps each column with its base table and base column, so results name where their values
  // come from. Two rows added to a new table get the keys 1 and 2 and leave nextKey at 3. Adding
  // under an existing name replaces the columns but appends the rows after those already there.
  void AddTable(const std::string& name, std::vector<ado::ColumnInfo> columns,
                const std::vector<std::vector<Variant>>& rows) {
    Table& t = tables[name];
    for (auto& c : columns) {
      c.baseTable = name;
      c.baseColumn = c.name;
    }
    t.columns = std::move(columns);
    for (const auto& r : rows) t.rows[t.nextKey++] = r;
  }

  std::string DatabaseName() const override { return "fake"; }
  std::string ServerName() const override { return "memory"; }

  // Understands "SELECT * FROM name" and "SELECT * FROM [name]"; anything else returns no rows.
  std::optional<ado::ResultSet> Execute(const std::string& sql, Long* recordsAffected, Long,
                                        bool withRowKey) override {
    log.push_back("execute " + sql);
    if (recordsAffected != nullptr) *recordsAffected = 0;
    const std::string prefix = "SELECT * FROM ";
    // Searching backwards from position 0 tests only the start of the text. The comparison is
    // exact, so a statement in lower case gives no rows.
    if (sql.rfind(prefix, 0) != 0) return std::nullopt;
    std::string name = sql.substr(prefix.size());
    // Drops the first and last character: "[Users]" has 7, so the 5 from index 1 remain.
    if (!name.empty() && name.front() == '[') name = name.substr(1, name.size() - 2);
    const auto it = tables.find(name);
    if (it == tables.end()) Raise(errnum::DbNoSuchTable, "fake", "Invalid object name '" + name + "'.");
    ado::ResultSet rs;
    rs.columns = it->second.columns;
    // The key goes last so that the table's own columns keep their positions; with two of them it
    // is column 2, counted from 0. Without it the result names neither a base table nor a key
    // column.
    if (withRowKey) {
      ado::ColumnInfo key;
      key.name = "__rowkey";
      key.type = ado::adBigInt;
      key.hidden = true;
      rs.columns.push_back(key);
      rs.baseTable = name;
      rs.rowKeyColumn = static_cast<int>(rs.columns.size() - 1);
    }
    for (const auto& [key, values] : it->second.rows) {
      // A copy, so that appending the key does not lengthen the stored row.
      auto row = values;
      if (withRowKey) row.push_back(Variant(key));
      rs.rows.push_back(std::move(row));
    }
    return rs;
  }

  Variant InsertRow(const std::string& table, const std::vector<std::string>& columns,
                    const std::vector<Variant>& values) override {
    log.push_back("insert " + table + " " + Join(columns));
    CheckFailure();
    Table& t = tables.at(table);
    std::vector<Variant> row(t.columns.size(), Variant::Null());
    // The row is completed before a key is taken: an unknown column name raises here and leaves
    // the table and nextKey unchanged. Columns not listed stay Null.
    for (std::size_t i = 0; i < columns.size(); ++i) row[Index(t, columns[i])] = values[i];
    const std::int64_t key = t.nextKey++;
    t.rows[key] = row;
    return Variant(key);
  }

  void UpdateRow(const std::string& table, const Variant& rowKey, const std::vector<std::string>& columns,
                 const std::vector<Variant>& values) override {
    log.push_back("update " + table + " " + rowKey.ToStr() + " " + Join(columns));
    CheckFailure();
    Table& t = tables.at(table);
    // A key that is no longer in the table throws std::out_of_range, not a TwError.
    auto& row = t.rows.at(rowKey.ToLongLong());
    for (std::size_t i = 0; i < columns.size(); ++i) row[Index(t, columns[i])] = values[i];
  }

  void DeleteRow(const std::string& table, const Variant& rowKey) override {
    log.push_back("delete " + table + " " + rowKey.ToStr());
    CheckFailure();
    // Erasing a key that is not there changes nothing and raises nothing.
    tables.at(table).rows.erase(rowKey.ToLongLong());
  }

  void BeginTransaction(bool immediate) override {
    // Transactions do not nest; a second begin raises before it is logged.
    if (inTransaction_) Raise(errnum::DbGeneric, "fake", "transaction already open");
    log.push_back(immediate ? "begin immediate" : "begin");
    inTransaction_ = true;
  }
  void Commit() override {
    log.push_back("commit");
    inTransaction_ = false;
  }
  void Rollback() override {
    log.push_back("rollback");
    inTransaction_ = false;
  }
  bool InTransaction() const override { return inTransaction_; }

 private:
  static std::string Join(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
  }
  // The position found here also indexes the values of a row, which are kept in column order.
  static std::size_t Index(const Table& t, const std::string& column) {
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      if (EqualsNoCase(t.columns[i].name, column)) return i;
    }
    Raise(errnum::DbSyntaxError, "fake", "Invalid column name '" + column + "'.");
  }
  void CheckFailure() {
    if (!failNextWrite) return;
    // Cleared before raising, so exactly one write fails and a retry goes through.
    failNextWrite = false;
    Raise(errnum::DbIntegrityViolation, "fake", "Violation of PRIMARY KEY constraint.");
  }
  bool inTransaction_ = false;
};

// A backend whose row writes all fail with the given error; statements give no rows.
class RefusingBackend : public ado::BackendConnection {
 public:
  RefusingBackend(Long number, std::string description)
      : number_(number), description_(std::move(description)) {}
  std::string DatabaseName() const override { return "refusing"; }
  std::string ServerName() const override { return "test"; }
  std::optional<ado::ResultSet> Execute(const std::string&, Long*, Long, bool) override {
    return std::nullopt;
  }
  Variant InsertRow(const std::string&, const std::vector<std::string>&,
                    const std::vector<Variant>&) override {
    ++writes;
    Raise(number_, "refusing", description_);
  }
  void UpdateRow(const std::string&, const Variant&, const std::vector<std::string>&,
                 const std::vector<Variant>&) override {
    ++writes;
    Raise(number_, "refusing", description_);
  }
  void DeleteRow(const std::string&, const Variant&) override { Raise(number_, "refusing", description_); }
  void BeginTransaction(bool) override {}
  void Commit() override {}
  void Rollback() override {}
  bool InTransaction() const override { return false; }

  // Counts refused inserts and updates; DeleteRow refuses without counting.
  int writes = 0;

 private:
  Long number_;
  std::string description_;
};

// A write-through recordset over a table "tblTarget" (columns as given plus a hidden row key) whose
// backend refuses every write with the error.
inline ado::RecordsetPtr RefusingTarget(std::vector<ado::ColumnInfo> columns,
                                        std::shared_ptr<RefusingBackend> backend) {
  ado::ResultSet result;
  result.columns = std::move(columns);
  // Attributes of 0 leave the key column without the updatable and nullable flags that Col gives
  // by default.
  ado::ColumnInfo key = Col("__rowkey", ado::adBigInt, 8, 0);
  key.hidden = true;
  result.columns.push_back(key);
  result.baseTable = "tblTarget";
  // The key was just appended, so it is the last column: with three given columns its index is 3.
  // No rows are added, so the recordset opens empty.
  result.rowKeyColumn = static_cast<int>(result.columns.size()) - 1;
  auto rs = ado::Recordset::Create();
  rs->OpenFromResult(std::move(result), ado::Connection::Create(std::move(backend)), ado::adLockOptimistic,
                     "SELECT * FROM [tblTarget]");
  return rs;
}

}  // namespace tw::test
