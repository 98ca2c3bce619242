// CopyTableRecords of 100,000 rows x 20 columns between two databases of the embedded server, with
// the data-change level (32) switched off, against the floor of what the storage can do: one prepared
// INSERT run in a loop inside one transaction, over the same two database files, with the raw sqlite3
// API. The ratio of the two says what the recordset layer, the per-field copy rules and the
// write-through cost on top of the storage.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/raw_sqlite.h"
#include "common/test_db_server.h"
#include "components/helpers/error_reporter.h"
#include "components/server/data_store.h"
#include "components/server/database_servers.h"
#include "data/record_copy.h"
#include "migration/shared_tables.h"
#include "platform/adodb/connection.h"
#include "platform/dbserver/embedded_server.h"

namespace {

using tw::test::OpenDatabaseFile;
using tw::test::SqliteCheck;
using tw::test::SqliteExec;

constexpr int kRows = 100000;
constexpr int kIntColumns = 10;   // nID and n1..n9
constexpr int kTextColumns = 10;  // t1..t10

std::string TableSql() {
  std::string sql = "CREATE TABLE [tblBig] ([nID] INT NOT NULL PRIMARY KEY";
  for (int i = 1; i < kIntColumns; ++i) sql += ", [n" + std::to_string(i) + "] INT NULL";
  for (int i = 1; i <= kTextColumns; ++i) sql += ", [t" + std::to_string(i) + "] NVARCHAR(50) NULL";
  return sql + ")";
}

// Two databases on one embedded server: Bench_src with 100,000 rows, Bench_dst with the same empty table.
class BenchDatabases {
 public:
  BenchDatabases() {
    for (const char* db : {"Bench_src", "Bench_dst"}) {
      server_.Server().CreateDatabase(db);
      auto c = server_.Connect(db);
      c->Execute(TableSql(), nullptr, tw::ado::adCmdText | tw::ado::adExecuteNoRecords);
      c->Close();
    }
    Fill();
    source = std::make_shared<tw::DataStore>(32, server_.Name(), "Bench_src");
    target = std::make_shared<tw::DataStore>(32, server_.Name(), "Bench_dst");
  }
  ~BenchDatabases() {
    source->Close();
    target->Close();
  }

  std::filesystem::path File(const char* db) const { return server_.Folder() / (std::string(db) + ".db"); }

  void EmptyTarget() {
    sqlite3* db = OpenDatabaseFile(File("Bench_dst"));
    SqliteExec(db, "DELETE FROM tblBig");
    sqlite3_close(db);
  }
  long TargetRows() {
    return static_cast<long>(tw::test::SqliteScalar(File("Bench_dst"), "SELECT COUNT(*) FROM tblBig"));
  }

  tw::DataStorePtr source;
  tw::DataStorePtr target;

 private:
  // The source rows, written straight into the file (set-up only, not measured).
  void Fill() {
    sqlite3* db = OpenDatabaseFile(File("Bench_src"));
    SqliteExec(db, "BEGIN");
    std::string sql = "INSERT INTO tblBig VALUES (?";
    for (int c = 1; c < kIntColumns + kTextColumns; ++c) sql += ",?";
    sql += ")";
    sqlite3_stmt* st = nullptr;
    SqliteCheck(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db, "prepare fill");
    for (int r = 1; r <= kRows; ++r) {
      sqlite3_bind_int(st, 1, r);
      for (int c = 1; c < kIntColumns; ++c) sqlite3_bind_int(st, c + 1, (r * 31 + c) % 100000);
      for (int c = 1; c <= kTextColumns; ++c) {
        const std::string text = "row " + std::to_string(r) + " text " + std::to_string(c);
        sqlite3_bind_text(st, kIntColumns + c, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
      SqliteCheck(sqlite3_step(st), db, "fill");
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    SqliteExec(db, "COMMIT");
    sqlite3_close(db);
  }

  tw::test::TestDbServer server_;
};

BenchDatabases& Databases() {
  // Created by whichever benchmark runs first and kept until the program exits, so the source is
  // filled once.
  static BenchDatabases dbs;
  return dbs;
}

void BM_CopyTableRecords(benchmark::State& state) {
  BenchDatabases& dbs = Databases();
  // A log that keeps failures and progress only: level 32 is off everywhere.
  auto log = std::make_shared<tw::MemorySink>(1);
  tw::ErrorReporter::Instance().AddSink(log);
  // The counter is not reset for this run, so the difference of two readings is what belongs to
  // it. A result of 0 shows that no data-change text was built while copying.
  const auto textsBefore = tw::DataChangeTextsBuilt();
  for (auto _ : state) {
    state.PauseTiming();
    dbs.EmptyTarget();
    state.ResumeTiming();
    tw::basLUMToKelvra::CopyTableRecords("tblBig", dbs.source, "tblBig", dbs.target, "");
  }
  tw::ErrorReporter::Instance().RemoveSink(log);
  // Both checks are needed: a reported failure need not change the row count, and a missing row
  // need not have been reported.
  if (dbs.TargetRows() != kRows) state.SkipWithError("the copy did not write every row");
  if (!log->Reports().empty()) state.SkipWithError("the copy reported failures");
  state.counters["level32_texts"] = static_cast<double>(tw::DataChangeTextsBuilt() - textsBefore);
  // A rate counter is divided by the elapsed time, which UseRealTime makes wall-clock time. Three
  // iterations are 300,000 rows, so 6 seconds would give 50,000 rows per second.
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyTableRecords)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same copy inside one transaction of the target connection: the difference to BM_CopyTableRecords
// is what the per-row commits of the write-through cost.
void BM_CopyTableRecordsInOneTransaction(benchmark::State& state) {
  BenchDatabases& dbs = Databases();
  auto log = std::make_shared<tw::MemorySink>(1);
  tw::ErrorReporter::Instance().AddSink(log);
  for (auto _ : state) {
    state.PauseTiming();
    dbs.EmptyTarget();
    state.ResumeTiming();
    // The connection is taken from the same store that is passed to the copy, because a
    // transaction covers just the writes made through its own connection.
    auto connection = dbs.target->GetConnection(1);
    connection->BeginTrans();
    tw::basLUMToKelvra::CopyTableRecords("tblBig", dbs.source, "tblBig", dbs.target, "");
    // Committed while the clock runs, so the cost of making the rows durable counts towards the
    // copy.
    connection->CommitTrans();
  }
  tw::ErrorReporter::Instance().RemoveSink(log);
  if (dbs.TargetRows() != kRows) state.SkipWithError("the copy did not write every row");
  if (!log->Reports().empty()) state.SkipWithError("the copy reported failures");
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyTableRecordsInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RawPreparedInsert(benchmark::State& state) {
  BenchDatabases& dbs = Databases();
  std::string insertSql = "INSERT INTO tblBig VALUES (?";
  for (int c = 1; c < kIntColumns + kTextColumns; ++c) insertSql += ",?";
  insertSql += ")";
  for (auto _ : state) {
    state.PauseTiming();
    dbs.EmptyTarget();
    state.ResumeTiming();
    sqlite3* src = OpenDatabaseFile(dbs.File("Bench_src"));
    sqlite3* dst = OpenDatabaseFile(dbs.File("Bench_dst"));
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    SqliteCheck(sqlite3_prepare_v2(src, "SELECT * FROM tblBig", -1, &read, nullptr), src, "prepare select");
    SqliteCheck(sqlite3_prepare_v2(dst, insertSql.c_str(), -1, &write, nullptr), dst, "prepare insert");
    SqliteExec(dst, "BEGIN");
    const int columns = sqlite3_column_count(read);
    while (sqlite3_step(read) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) sqlite3_bind_value(write, c + 1, sqlite3_column_value(read, c));
      SqliteCheck(sqlite3_step(write), dst, "insert");
      sqlite3_reset(write);
    }
    SqliteExec(dst, "COMMIT");
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    sqlite3_close(src);
    sqlite3_close(dst);
  }
  if (dbs.TargetRows() != kRows) state.SkipWithError("the insert loop did not write every row");
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawPreparedInsert)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
