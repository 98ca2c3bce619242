// Helpers of the data-layer tests: recordsets over rows held in memory (exact column types, sizes and
// attributes, no database), a backend that refuses every write, and a compact form of the reports a
// test saw.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "components/helpers/error_reporter.h"
#include "core/error.h"
#include "platform/adodb/backend.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"

namespace tw::test {

inline constexpr Long kWritable = ado::adFldUpdatable | ado::adFldIsNullable | ado::adFldMayBeNull;

inline ado::ColumnInfo Col(std::string name, ado::DataTypeEnum type, Long definedSize = 0,
                           Long attributes = kWritable) {
  ado::ColumnInfo c;
  c.name = name;
  c.baseColumn = std::move(name);
  c.type = type;
  c.definedSize = definedSize;
  c.attributes = attributes;
  return c;
}

// An open recordset over the rows (in memory, no connection); positioned on the first row.
inline ado::RecordsetPtr MemoryRecordset(std::vector<ado::ColumnInfo> columns,
                                         std::vector<std::vector<Variant>> rows,
                                         std::string source = "memory",
                                         ado::LockTypeEnum lock = ado::adLockOptimistic) {
  ado::ResultSet result;
  result.columns = std::move(columns);
  result.rows = std::move(rows);
  auto rs = ado::Recordset::Create();
  rs->OpenFromResult(std::move(result), nullptr, lock, std::move(source));
  return rs;
}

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
  ado::ColumnInfo key = Col("__rowkey", ado::adBigInt, 8, 0);
  key.hidden = true;
  result.columns.push_back(key);
  result.baseTable = "tblTarget";
  result.rowKeyColumn = static_cast<int>(result.columns.size()) - 1;
  auto rs = ado::Recordset::Create();
  rs->OpenFromResult(std::move(result), ado::Connection::Create(std::move(backend)), ado::adLockOptimistic,
                     "SELECT * FROM [tblTarget]");
  return rs;
}

// One report as the tests compare it.
struct Seen {
  std::string source;
  Long eventType = 0;
  Long level = 0;
  bool withError = false;
  bool operator==(const Seen&) const = default;
};

inline void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{\"" << s.source << "\", type " << s.eventType << ", level " << s.level
      << (s.withError ? ", with error" : ", no error") << "}";
}

inline std::vector<Seen> SeenReports(const MemorySink& sink) {
  std::vector<Seen> out;
  for (const Report& r : sink.Reports()) out.push_back({r.source, r.eventType, r.level, r.error.has_value()});
  return out;
}

// The error number of the only report, or 0 when it has no error object.
inline Long OnlyErrorNumber(const MemorySink& sink) {
  const auto reports = sink.Reports();
  if (reports.size() != 1 || !reports[0].error) return 0;
  return reports[0].error->number;
}

inline Seen Warning32(std::string text) {
  return {std::move(text), kEventWarning, 32, false};
}
inline Seen Info32(std::string text) {
  return {std::move(text), kEventInformation, 32, false};
}
inline Seen Failure(std::string text, Long level = 1) {
  return {std::move(text), kEventWarning, level, true};
}

}  // namespace tw::test
