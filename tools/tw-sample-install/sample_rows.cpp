/*
 * Gathers rows of ready SQL literals by table and writes them as multi-row INSERT statements in
 * one transaction. Add checks each row's columns and length before keeping it, and WriteTo follows
 * the order in which tables were first named, so the first Add for each table decides which is
 * filled first.
 */
#include "sample_rows.h"

#include "components/server/db_table_tool.h"
#include "core/error.h"
#include "sample_support.h"

namespace tw::sample {

void RowSet::Add(const std::string& table, const std::vector<std::string>& columns,
                 std::vector<std::string> literals) {
  auto [it, added] = tables_.try_emplace(table);
  if (added) {
    it->second.columns = columns;
    order_.push_back(table);
  } else if (it->second.columns != columns) {
    Raise(errnum::InvalidProcedureCall, "tw-sample-install", "Rows of " + table + " name different columns");
  }
  if (literals.size() != columns.size()) {
    Raise(errnum::InvalidProcedureCall, "tw-sample-install",
          "A row of " + table + " has the wrong column count");
  }
  it->second.rows.push_back(std::move(literals));
}

void RowSet::WriteTo(const ado::ConnectionPtr& connection) const {
  constexpr std::size_t kRowsPerStatement = 200;
  connection->BeginTrans();
  try {
    for (const auto& name : order_) {
      const Table& t = tables_.at(name);
      std::string head = "INSERT INTO " + BracketName(name) + " (";
      for (std::size_t i = 0; i < t.columns.size(); ++i) head += (i ? ", " : "") + BracketName(t.columns[i]);
      head += ") VALUES ";
      // 450 rows make statements of 200, 200 and 50.
      for (std::size_t start = 0; start < t.rows.size(); start += kRowsPerStatement) {
        std::string sql = head;
        const std::size_t end = std::min(t.rows.size(), start + kRowsPerStatement);
        for (std::size_t r = start; r < end; ++r) {
          sql += r > start ? ", (" : "(";
          // Literals are joined in unchanged, so callers must have quoted text already, as Str
          // does.
          for (std::size_t i = 0; i < t.rows[r].size(); ++i) sql += (i ? ", " : "") + t.rows[r][i];
          sql += ")";
        }
        Exec(connection, sql);
      }
    }
    connection->CommitTrans();
  } catch (...) {
    // An error from the rollback is dropped so that the one that caused it reaches the caller.
    try {
      connection->RollbackTrans();
    } catch (...) {
    }
    throw;
  }
}

Long RowSet::Count(const std::string& table) const {
  auto it = tables_.find(table);
  return it == tables_.end() ? 0 : static_cast<Long>(it->second.rows.size());
}

}  // namespace tw::sample
