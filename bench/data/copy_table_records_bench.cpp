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

#include "components/helpers/error_reporter.h"
#include "components/server/data_store.h"
#include "components/server/database_servers.h"
#include "data/record_copy.h"
#include "migration/shared_tables.h"
#include "platform/adodb/connection.h"
#include "platform/dbserver/embedded_server.h"

namespace {

// Measures three ways of copying the same table and reports rows per second for each:
// CopyTableRecords as it stands, the same call inside one transaction, and a raw SQLite loop. They
// share the databases that BenchDatabases sets up once, and empty the target with the clock paused
// before a copy. The row count is checked after the last iteration, when the target still holds
// that iteration's rows. The raw parts reach the data through the database files, the others
// through data stores that name a registered server, so both must refer to the same folder.
constexpr int kRows = 100000;
// The key is included in this count, so loops over the other integer columns start at 1 and stop
// below it, while loops over the text columns run up to and including theirs.
constexpr int kIntColumns = 10;   // nID and n1..n9
constexpr int kTextColumns = 10;  // t1..t10
constexpr const char* kServerName = "bench-server";

std::string TableSql() {
  std::string sql = "CREATE TABLE [tblBig] ([nID] INT NOT NULL PRIMARY KEY";
  for (int i = 1; i < kIntColumns; ++i) sql += ", [n" + std::to_string(i) + "] INT NULL";
  for (int i = 1; i <= kTextColumns; ++i) sql += ", [t" + std::to_string(i) + "] NVARCHAR(50) NULL";
  return sql + ")";
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  }
}

sqlite3* OpenFile(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
  // The embedded server's settings, so that both sides pay the same storage costs.
  Check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=30000;",
                     nullptr, nullptr, nullptr),
        db, "pragma");
  return db;
}

// The statement itself serves as the prefix of the error message.
void Exec(sqlite3* db, const char* sql) {
  Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

// Two databases on one embedded server: Bench_src with 100,000 rows, Bench_dst with the same empty table.
class BenchDatabases {
 public:
  BenchDatabases() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tw-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    server_ = std::make_shared<tw::dbserver::EmbeddedServer>(folder_);
    // The stores below are given the server's name and not the object, so the registration comes
    // first and has to last until they are closed.
    tw::DatabaseServers::Instance().Register(kServerName, server_);
    for (const char* db : {"Bench_src", "Bench_dst"}) {
      server_->CreateDatabase(db);
      auto c = tw::ado::Connection::Create(server_->Connect(db));
      c->Execute(TableSql(), nullptr, tw::ado::adCmdText | tw::ado::adExecuteNoRecords);
      c->Close();
    }
    // Runs after the set-up connections are closed and before the stores exist, so the direct
    // write to the file does not compete with them.
    Fill();
    source = std::make_shared<tw::DataStore>(32, kServerName, "Bench_src");
    target = std::make_shared<tw::DataStore>(32, kServerName, "Bench_dst");
  }
  ~BenchDatabases() {
    // Teardown goes from users to storage: the stores are closed, the name is withdrawn, the
    // server reference is dropped, and then the folder is deleted. The error_code form is used for
    // the deletion because an exception leaving a destructor would end the program.
    source->Close();
    target->Close();
    tw::DatabaseServers::Instance().Unregister(kServerName);
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  std::filesystem::path File(const char* db) const { return folder_ / (std::string(db) + ".db"); }

  void EmptyTarget() {
    sqlite3* db = OpenFile(File("Bench_dst"));
    Exec(db, "DELETE FROM tblBig");
    sqlite3_close(db);
  }
  long TargetRows() {
    sqlite3* db = OpenFile(File("Bench_dst"));
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM tblBig", -1, &st, nullptr), db, "count");
    Check(sqlite3_step(st), db, "count");
    const long n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  tw::DataStorePtr source;
  tw::DataStorePtr target;

 private:
  // The source rows, written straight into the file (set-up only, not measured).
  void Fill() {
    sqlite3* db = OpenFile(File("Bench_src"));
    Exec(db, "BEGIN");
    std::string sql = "INSERT INTO tblBig VALUES (?";
    for (int c = 1; c < kIntColumns + kTextColumns; ++c) sql += ",?";
    sql += ")";
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db, "prepare fill");
    for (int r = 1; r <= kRows; ++r) {
      sqlite3_bind_int(st, 1, r);
      // Spreads the values over 0 to 99999 and differs between columns: row 4000 gives 124002 %
      // 100000 = 24002 in n2. The largest product, 3,100,000, fits easily in an int.
      for (int c = 1; c < kIntColumns; ++c) sqlite3_bind_int(st, c + 1, (r * 31 + c) % 100000);
      for (int c = 1; c <= kTextColumns; ++c) {
        const std::string text = "row " + std::to_string(r) + " text " + std::to_string(c);
        // Text parameters follow the ten integer ones, so t3 of row 5 is "row 5 text 3" in
        // parameter 13. SQLite has to copy it, as the string ends with this loop pass while the
        // step comes later.
        sqlite3_bind_text(st, kIntColumns + c, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
      Check(sqlite3_step(st), db, "fill");
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Exec(db, "COMMIT");
    sqlite3_close(db);
  }

  std::filesystem::path folder_;
  std::shared_ptr<tw::ado::DatabaseServer> server_;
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
    // Opening, preparing and closing are inside the measured time here, once per iteration and not
    // per row.
    sqlite3* src = OpenFile(dbs.File("Bench_src"));
    sqlite3* dst = OpenFile(dbs.File("Bench_dst"));
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    Check(sqlite3_prepare_v2(src, "SELECT * FROM tblBig", -1, &read, nullptr), src, "prepare select");
    Check(sqlite3_prepare_v2(dst, insertSql.c_str(), -1, &write, nullptr), dst, "prepare insert");
    Exec(dst, "BEGIN");
    const int columns = sqlite3_column_count(read);
    // The loop ends on any result but a row, an error included. A read that stops early therefore
    // shows up as a wrong count after the benchmark.
    while (sqlite3_step(read) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) sqlite3_bind_value(write, c + 1, sqlite3_column_value(read, c));
      Check(sqlite3_step(write), dst, "insert");
      sqlite3_reset(write);
    }
    Exec(dst, "COMMIT");
    // Statements are finalized before the connections are closed, since sqlite3_close refuses a
    // connection that still has one.
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    sqlite3_close(src);
    sqlite3_close(dst);
  }
  if (dbs.TargetRows() != kRows) state.SkipWithError("the insert loop did not write every row");
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
}
// Wall-clock time is used in all three registrations because waiting for the disk does not appear
// in CPU time.
BENCHMARK(BM_RawPreparedInsert)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
