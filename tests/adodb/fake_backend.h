// An in-memory backend for the client's tests: tables of rows keyed by an integer row key, a log of
// every call, and failures on request.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "platform/adodb/backend.h"

namespace tw::ado::testing {

// Columns accept Null unless the caller passes other attributes.
inline ColumnInfo Col(std::string name, DataTypeEnum type, Long size = 0, Long attributes = adFldMayBeNull) {
  ColumnInfo c;
  c.name = std::move(name);
  c.type = type;
  c.definedSize = size;
  c.attributes = attributes;
  return c;
}

class FakeBackend : public BackendConnection {
 public:
  struct Table {
    std::vector<ColumnInfo> columns;
    // The map is ordered and keys only grow, so a SELECT returns rows in the order they were
    // inserted.
    std::map<std::int64_t, std::vector<Variant>> rows;  // by row key
    // The first row gets key 1. A delete does not lower the counter, so the key of a deleted row
    // is not given out again.
    std::int64_t nextKey = 1;
  };

  std::map<std::string, Table> tables;
  std::vector<std::string> log;
  // Makes the next insert, update or delete fail, once.
  bool failNextWrite = false;

  // Marks each column as coming from this table before storing it. A second call for the same name
  // replaces the columns but adds its rows after those already there, because the table entry and
  // its key counter are kept.
  void AddTable(const std::string& name, std::vector<ColumnInfo> columns, const std::vector<std::vector<Variant>>& rows) {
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
  std::optional<ResultSet> Execute(const std::string& sql, Long* recordsAffected, Long, bool withRowKey) override {
    // Logged before the text is examined, so refused and unrecognised statements show up in the
    // log too.
    log.push_back("execute " + sql);
    if (recordsAffected != nullptr) *recordsAffected = 0;
    const std::string prefix = "SELECT * FROM ";
    // The comparison is exact, including case and spaces. Whatever follows the prefix is taken as
    // the table name, so a statement with a WHERE clause ends in the error for an unknown table.
    if (sql.rfind(prefix, 0) != 0) return std::nullopt;
    std::string name = sql.substr(prefix.size());
    // Drops the first and last character: "[name]" has 6, so 4 are taken from offset 1.
    if (!name.empty() && name.front() == '[') name = name.substr(1, name.size() - 2);
    const auto it = tables.find(name);
    if (it == tables.end()) Raise(errnum::DbNoSuchTable, "fake", "Invalid object name '" + name + "'.");
    ResultSet rs;
    rs.columns = it->second.columns;
    // The key column goes after the table's own columns: with 3 of them its index is 3. The loop
    // below appends the key to each row in the same place, and the two must stay in step.
    if (withRowKey) {
      ColumnInfo key;
      key.name = "__rowkey";
      key.type = adBigInt;
      key.hidden = true;
      rs.columns.push_back(key);
      rs.baseTable = name;
      rs.rowKeyColumn = static_cast<int>(rs.columns.size() - 1);
    }
    for (const auto& [key, values] : it->second.rows) {
      auto row = values;
      if (withRowKey) row.push_back(Variant(key));
      rs.rows.push_back(std::move(row));
    }
    return rs;
  }

  Variant InsertRow(const std::string& table, const std::vector<std::string>& columns,
                    const std::vector<Variant>& values) override {
    // The write is logged before the requested failure is raised, so a test can see the attempt
    // even when the row was refused.
    log.push_back("insert " + table + " " + Join(columns));
    CheckFailure();
    Table& t = tables.at(table);
    // Columns the caller does not name stay Null.
    std::vector<Variant> row(t.columns.size(), Variant::Null());
    for (std::size_t i = 0; i < columns.size(); ++i) row[Index(t, columns[i])] = values[i];
    // Taken after the failure check, so a refused insert uses up no key.
    const std::int64_t key = t.nextKey++;
    t.rows[key] = row;
    return Variant(key);
  }

  void UpdateRow(const std::string& table, const Variant& rowKey, const std::vector<std::string>& columns,
                 const std::vector<Variant>& values) override {
    log.push_back("update " + table + " " + rowKey.ToStr() + " " + Join(columns));
    CheckFailure();
    Table& t = tables.at(table);
    // An unknown key throws std::out_of_range here, whereas DeleteRow passes over one silently.
    auto& row = t.rows.at(rowKey.ToLongLong());
    for (std::size_t i = 0; i < columns.size(); ++i) row[Index(t, columns[i])] = values[i];
  }

  void DeleteRow(const std::string& table, const Variant& rowKey) override {
    log.push_back("delete " + table + " " + rowKey.ToStr());
    CheckFailure();
    tables.at(table).rows.erase(rowKey.ToLongLong());
  }

  // Transactions are tracked, not carried out: writes change the tables at once, and a rollback
  // clears the flag without restoring rows. Tests check the sequence through the log.
  void BeginTransaction(bool immediate) override {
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
  // Position of a column, found without regard to case; an unknown name raises instead of
  // returning a marker value.
  static std::size_t Index(const Table& t, const std::string& column) {
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
      if (EqualsNoCase(t.columns[i].name, column)) return i;
    }
    Raise(errnum::DbSyntaxError, "fake", "Invalid column name '" + column + "'.");
  }
  void CheckFailure() {
    if (!failNextWrite) return;
    // Reset before raising, so that a retry of the same write succeeds.
    failNextWrite = false;
    Raise(errnum::DbIntegrityViolation, "fake", "Violation of PRIMARY KEY constraint.");
  }
  bool inTransaction_ = false;
};

}  // namespace tw::ado::testing
