// Copying 100,000 rows x 20 columns row by row through two recordsets of the embedded server
// (a read-only source, an updatable target written through with AddNew / Update), against one
// prepared INSERT run in a loop inside one transaction with the raw sqlite3 API over the same files.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "common/raw_sqlite.h"
#include "common/test_db_server.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"
#include "platform/dbserver/embedded_server.h"

namespace {

using tw::test::OpenDatabaseFile;
using tw::test::SqliteCheck;
using tw::test::SqliteExec;

using Clock = std::chrono::steady_clock;
// Times two ways of copying the same table between two database files and reports their ratio. The
// source is filled once; each iteration then empties the target, copies through recordsets, counts
// the rows, empties the target again and copies with the raw prepared INSERT. Only the two copies
// lie between clock readings, so the counters leave out the emptying and counting, which the
// benchmark's own reported time includes.
constexpr int kRows = 100000;

// Owns the server and its two databases, which get identical tables so that columns can be copied
// by position.
class Databases {
 public:
  Databases() {
    std::string table = "CREATE TABLE [tblBig] ([nID] INT NOT NULL PRIMARY KEY";
    for (int i = 1; i < 10; ++i) table += ", [n" + std::to_string(i) + "] INT NULL";
    for (int i = 1; i <= 10; ++i) table += ", [t" + std::to_string(i) + "] NVARCHAR(50) NULL";
    table += ")";
    for (const char* db : {"Src_db", "Dst_db"}) {
      server.Server().CreateDatabase(db);
      server.Connect(db)->Execute(table);
    }
    sqlite3* src = OpenDatabaseFile(server.Folder() / "Src_db.db");
    SqliteCheck(sqlite3_exec(src, "BEGIN", nullptr, nullptr, nullptr), src, "begin");
    sqlite3_stmt* ins = nullptr;
    SqliteCheck(sqlite3_prepare_v2(src, InsertSql().c_str(), -1, &ins, nullptr), src, "prepare");
    // Parameters follow column order: 1 is nID, 2 to 10 are the integers and 11 to 20 the texts.
    // Row r = 5 stores nID 6, n3 = 15 and t2 = "text 5/2".
    for (int r = 0; r < kRows; ++r) {
      sqlite3_bind_int(ins, 1, r + 1);
      for (int i = 1; i < 10; ++i) sqlite3_bind_int(ins, i + 1, r * i);
      for (int i = 1; i <= 10; ++i) {
        const std::string t = "text " + std::to_string(r) + "/" + std::to_string(i);
        // SQLITE_TRANSIENT makes SQLite take its own copy, since t is destroyed before the
        // statement is stepped.
        sqlite3_bind_text(ins, 10 + i, t.c_str(), -1, SQLITE_TRANSIENT);
      }
      SqliteCheck(sqlite3_step(ins), src, "insert");
      // A stepped statement must be reset before its parameters can be bound again.
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    SqliteCheck(sqlite3_exec(src, "COMMIT", nullptr, nullptr, nullptr), src, "commit");
    sqlite3_close(src);
  }
  static std::string InsertSql() {
    // One placeholder plus 19 more matches the table's 20 columns; with no column list, values go
    // in by position.
    std::string sql = "INSERT INTO tblBig VALUES (?";
    for (int i = 1; i < 20; ++i) sql += ",?";
    return sql + ")";
  }
  long TargetRows() {
    sqlite3* dst = OpenDatabaseFile(server.Folder() / "Dst_db.db");
    sqlite3_stmt* st = nullptr;
    SqliteCheck(sqlite3_prepare_v2(dst, "SELECT count(*), sum(length(t10)) FROM tblBig", -1, &st, nullptr),
                dst, "count");
    SqliteCheck(sqlite3_step(st), dst, "count");
    // Also checks that the last column arrived: if t10 is null or empty throughout, the sum is not
    // positive and the result is one short, so 100000 rows report 99999 and fail the comparison
    // with kRows.
    const long n = sqlite3_column_int64(st, 0) + (sqlite3_column_int64(st, 1) > 0 ? 0 : -1);
    sqlite3_finalize(st);
    sqlite3_close(dst);
    return n;
  }
  // Needed before every copy, because the same nID values would otherwise violate the primary key.
  void EmptyTarget() {
    sqlite3* dst = OpenDatabaseFile(server.Folder() / "Dst_db.db");
    SqliteCheck(sqlite3_exec(dst, "DELETE FROM tblBig", nullptr, nullptr, nullptr), dst, "delete");
    sqlite3_close(dst);
  }

  tw::test::TestDbServer server;
};

// Source rows read with the recordset, written through AddNew / Update, optionally in one transaction.
void CopyWithRecordsets(Databases& dbs, bool oneTransaction) {
  auto src = dbs.server.Connect("Src_db");
  auto dst = dbs.server.Connect("Dst_db");
  auto from = src->Execute("SELECT * FROM [tblBig]");
  auto to = tw::ado::Recordset::Create();
  // The condition is false for every row, so this yields the target's columns without reading any
  // data.
  to->Open("SELECT * FROM [tblBig] WHERE 1=0", dst, tw::ado::adOpenKeyset, tw::ado::adLockOptimistic);
  if (oneTransaction) dst->BeginTrans();
  tw::ado::Fields& in = from->GetFields();
  tw::ado::Fields& out = to->GetFields();
  const tw::Long n = in.Count();
  for (; !from->Eof(); from->MoveNext()) {
    to->AddNew();
    // Fields are paired by index, which relies on both SELECT * lists having the same column
    // order.
    for (tw::Long i = 0; i < n; ++i) out[i] = in[i].Value();
    to->Update();
  }
  if (oneTransaction) dst->CommitTrans();
  to->Close();
}

void CopyWithPreparedInsert(Databases& dbs) {
  sqlite3* src = OpenDatabaseFile(dbs.server.Folder() / "Src_db.db");
  sqlite3* dst = OpenDatabaseFile(dbs.server.Folder() / "Dst_db.db");
  sqlite3_stmt* sel = nullptr;
  sqlite3_stmt* ins = nullptr;
  SqliteCheck(sqlite3_prepare_v2(src, "SELECT * FROM tblBig", -1, &sel, nullptr), src, "prepare");
  SqliteCheck(sqlite3_prepare_v2(dst, Databases::InsertSql().c_str(), -1, &ins, nullptr), dst, "prepare");
  SqliteCheck(sqlite3_exec(dst, "BEGIN", nullptr, nullptr, nullptr), dst, "begin");
  while (sqlite3_step(sel) == SQLITE_ROW) {
    // Result columns count from 0 but parameters from 1. Passing the sqlite3_value across keeps
    // its type, without converting it to a C++ value.
    for (int i = 0; i < 20; ++i) sqlite3_bind_value(ins, i + 1, sqlite3_column_value(sel, i));
    SqliteCheck(sqlite3_step(ins), dst, "insert");
    sqlite3_reset(ins);
  }
  SqliteCheck(sqlite3_exec(dst, "COMMIT", nullptr, nullptr, nullptr), dst, "commit");
  sqlite3_finalize(sel);
  sqlite3_finalize(ins);
  sqlite3_close(src);
  sqlite3_close(dst);
}

void RunCopy(benchmark::State& state, bool oneTransaction) {
  // Built on the first call and shared by both benchmarks, so the source is filled once and
  // outside the timed loop.
  static Databases dbs;
  double ours = 0, plain = 0;
  for (auto _ : state) {
    dbs.EmptyTarget();
    const auto t0 = Clock::now();
    CopyWithRecordsets(dbs, oneTransaction);
    const auto t1 = Clock::now();
    // Must be read before the next EmptyTarget wipes the rows this copy wrote.
    const long copied = dbs.TargetRows();
    dbs.EmptyTarget();
    const auto t2 = Clock::now();
    CopyWithPreparedInsert(dbs);
    const auto t3 = Clock::now();
    if (copied != kRows || dbs.TargetRows() != kRows) state.SkipWithError("a copy did not produce every row");
    ours += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  // Mean milliseconds per copy: 4 seconds over 2 iterations gives 2000. The ratio needs no
  // division by n, as it would cancel.
  state.counters["recordsets_ms"] = ours / n * 1e3;
  state.counters["prepared_insert_ms"] = plain / n * 1e3;
  state.counters["ratio"] = ours / plain;
}

void BM_Copy100k_Recordsets_InTransaction_vs_PreparedInsert(benchmark::State& state) {
  RunCopy(state, true);
}
void BM_Copy100k_Recordsets_RowByRowCommit_vs_PreparedInsert(benchmark::State& state) {
  RunCopy(state, false);
}

BENCHMARK(BM_Copy100k_Recordsets_InTransaction_vs_PreparedInsert)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_Copy100k_Recordsets_RowByRowCommit_vs_PreparedInsert)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
