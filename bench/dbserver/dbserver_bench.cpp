// Speed of the embedded server's two bulk paths against plain SQLite doing the same work:
//  - SELECT * INTO across databases (three-part name) vs the sqlite3 shell doing ATTACH and
//    INSERT INTO ... SELECT on the same files;
//  - InsertRow (write-through of a recordset) vs a loop over one prepared INSERT, both in one transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/test_db_server.h"
#include "core/error.h"
#include "platform/dbserver/column_types.h"
#include "platform/dbserver/embedded_server.h"
#include "platform/dbserver/sqlite_functions.h"

namespace {

namespace fs = std::filesystem;
using tw::Variant;

// Seeds both source tables and also scales the item counts, so the reported rows stay in step with
// the rows copied.
constexpr int kCopyRows = 1000000;
constexpr int kInsertRows = 100000;

// Columns of the copied record table: the usual mix of keys, texts, flags, dates and amounts.
constexpr const char* kRecordColumns =
    "[nID] INT NOT NULL, [tTitle] NVARCHAR(80) NOT NULL DEFAULT '', [nOwner] INT, [nState] INT NOT NULL "
    "DEFAULT 0, "
    "[dCreated] DATETIME, [fDone] BIT DEFAULT '0'  NOT NULL, [mCost] MONEY";
// The same columns as SQLite declarations the shell can make (it knows none of the server's collations).
constexpr const char* kRecordColumnsPlain =
    "\"nID\" INT NOT NULL, \"tTitle\" NVARCHAR(80) NOT NULL DEFAULT '', \"nOwner\" INT, \"nState\" INT NOT "
    "NULL "
    "DEFAULT 0, \"dCreated\" DATETIME, \"fDone\" BIT NOT NULL DEFAULT '0', \"mCost\" MONEY";
// No text, date or money here, so this pair of benchmarks shows the copy without string values.
// The shell benchmark spells out the same columns in the same order, because its SELECT * matches
// them by position.
constexpr const char* kNumericColumns =
    "[nID] INT NOT NULL, [nOwner] INT, [nState] INT NOT NULL, [fAmount] FLOAT";

// One server folder for the whole run, removed at exit.
struct Fixture {
  tw::test::TestDbServer server;

  // Fills the source database once with both tables; the target database starts without them, and
  // each copy creates its own.
  Fixture() {
    server.Server().CreateDatabase("Proj01_Dat_lum");
    server.Server().CreateDatabase("Proj01_Dat");
    auto src = server.Backend("Proj01_Dat_lum");
    src->Execute(std::string("CREATE TABLE tblDts (") + kRecordColumns + ")", nullptr, 0, false);
    src->Execute(std::string("CREATE TABLE tblNumbers (") + kNumericColumns + ")", nullptr, 0, false);
    const std::string rows = std::to_string(kCopyRows);
    // The recursive query counts n from 1 up to and including kCopyRows. Row 53, for example, gets
    // owner 53 % 50 = 3, state 53 % 7 = 4, done flag 1 and cost 13.25.
    src->Execute("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " + rows +
                     ") INSERT INTO tblDts SELECT n, 'Record title number ' || n, n % 50, n % 7, "
                     "'2024-01-01 10:00:00', n % 2, n * 0.25 FROM c",
                 nullptr, 0, false);
    src->Execute("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " + rows +
                     ") INSERT INTO tblNumbers SELECT n, n % 50, n % 7, n * 0.5 FROM c",
                 nullptr, 0, false);
  }
  // Gives the path of a server database, so that the shell and the raw SQLite API work on the very
  // file the server uses.
  fs::path File(const std::string& database) const { return server.Folder() / (database + ".db"); }
};

// Built on the first call, which the benchmarks make before their loop or while the timer is
// paused, so seeding two million rows is not measured.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Both ways of copying create the target table themselves and would fail if it were still there.
// IF EXISTS covers the first iteration.
void DropTarget(const std::string& table) {
  auto dst = Shared().server.Backend("Proj01_Dat");
  dst->Execute("DROP TABLE IF EXISTS [" + table + "]", nullptr, 0, false);
  // Empties the write-ahead log, so that a timed copy does not pay for pages left by the one
  // before.
  dst->Execute("PRAGMA wal_checkpoint(TRUNCATE)", nullptr, 0, false);
}

void ServerSelectInto(benchmark::State& state, const std::string& table) {
  Fixture& f = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    DropTarget(table);
    // Connected to the target database: the unqualified name after INTO lands there, while the
    // three-part name reaches the source.
    auto dst = f.server.Backend("Proj01_Dat");
    state.ResumeTiming();
    dst->Execute("SELECT * INTO " + table + " FROM [Proj01_Dat_lum].dbo." + table, nullptr, 1800, false);
  }
  // One iteration copies the whole table, so 5 iterations count as 5,000,000 rows.
  state.SetItemsProcessed(state.iterations() * kCopyRows);
}

// The columns are passed in because the script declares the table in full; CREATE TABLE AS SELECT
// would lose NOT NULL and the defaults.
void ShellInsertSelect(benchmark::State& state, const std::string& table, const std::string& columns) {
  Fixture& f = Shared();
  const fs::path script = f.server.Folder() / "copy.sql";
  {
    const std::string text = "PRAGMA synchronous=NORMAL;\nATTACH '" + f.File("Proj01_Dat_lum").string() +
                             "' AS src;\nBEGIN;\nCREATE TABLE \"" + table + "\" (" + columns +
                             ");\nINSERT INTO \"" + table + "\" SELECT * FROM src.\"" + table +
                             "\";\nCOMMIT;\n";
    std::FILE* out = std::fopen(script.c_str(), "w");
    if (!out) {
      state.SkipWithError("cannot write the shell script");
      return;
    }
    std::fputs(text.c_str(), out);
    // Closing flushes the buffered text; the shell reads the script through its standard input
    // later.
    std::fclose(out);
  }
  const std::string command =
      std::string(TW_SQLITE3_SHELL) + " '" + f.File("Proj01_Dat").string() + "' < '" + script.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    DropTarget(table);
    state.ResumeTiming();
    // system() waits for the shell, so the time includes starting the process. A non-zero status
    // ends the run with an error rather than timing an incomplete copy.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the sqlite3 shell failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kCopyRows);
}

void BM_SelectInto_RecordTable_Server(benchmark::State& state) {
  ServerSelectInto(state, "tblDts");
}
void BM_SelectInto_RecordTable_Shell(benchmark::State& state) {
  ShellInsertSelect(state, "tblDts", kRecordColumnsPlain);
}
void BM_SelectInto_NumericTable_Server(benchmark::State& state) {
  ServerSelectInto(state, "tblNumbers");
}
void BM_SelectInto_NumericTable_Shell(benchmark::State& state) {
  ShellInsertSelect(state, "tblNumbers",
                    "\"nID\" INT NOT NULL, \"nOwner\" INT, \"nState\" INT NOT NULL, \"fAmount\" FLOAT");
}

// The fixed count replaces the library's own search for an iteration number, which would repeat
// these long copies and their set-up.
BENCHMARK(BM_SelectInto_RecordTable_Server)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SelectInto_RecordTable_Shell)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SelectInto_NumericTable_Server)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SelectInto_NumericTable_Shell)->Unit(benchmark::kMillisecond)->Iterations(5);

// Without a key or an index, an insert costs only the write to the table itself.
constexpr const char* kInsertTable =
    "CREATE TABLE tblInsert ([nID] INT NOT NULL, [tName] NVARCHAR(50), [nValue] INT, [dWhen] DATETIME)";

void ResetInsertTable() {
  auto c = Shared().server.Backend("Proj01_Dat");
  c->Execute("DROP TABLE IF EXISTS tblInsert", nullptr, 0, false);
  c->Execute(kInsertTable, nullptr, 0, false);
  c->Execute("PRAGMA wal_checkpoint(TRUNCATE)", nullptr, 0, false);
}

void BM_InsertRow_Backend(benchmark::State& state) {
  // Names and values pair up by position: values[0] belongs to nID and values[2] to nValue, the
  // two that change per row.
  const std::vector<std::string> columns{"nID", "tName", "nValue", "dWhen"};
  const Variant when(tw::Date::FromParts(2024, 3, 2, 9, 5, 7));
  for (auto _ : state) {
    state.PauseTiming();
    ResetInsertTable();
    auto c = Shared().server.Backend("Proj01_Dat");
    std::vector<Variant> values{Variant(0), Variant("Name"), Variant(0), when};
    state.ResumeTiming();
    // One transaction spans all 100,000 rows, so the commit is paid once, as in the prepared loop.
    c->BeginTransaction(false);
    for (int i = 0; i < kInsertRows; ++i) {
      values[0] = Variant(i);
      values[2] = Variant(i % 100);
      c->InsertRow("tblInsert", columns, values);
    }
    c->Commit();
  }
  state.SetItemsProcessed(state.iterations() * kInsertRows);
}

void BM_InsertRow_PreparedLoop(benchmark::State& state) {
  Fixture& f = Shared();
  // Formatted once outside the timer. It must outlive the loop, because the bindings below point
  // into its buffer.
  const std::string when = tw::dbserver::FormatStoredDate(tw::Date::FromParts(2024, 3, 2, 9, 5, 7));
  for (auto _ : state) {
    state.PauseTiming();
    ResetInsertTable();
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE, a missing file is an error instead of a new empty database.
    sqlite3_open_v2(f.File("Proj01_Dat").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite keeps functions and collations per connection, so each newly opened one needs them
    // registered again.
    tw::dbserver::RegisterServerFunctions(db);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tblInsert (nID, tName, nValue, dWhen) VALUES (?1, ?2, ?3, ?4)", -1,
                       &insert, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kInsertRows; ++i) {
      sqlite3_bind_int(insert, 1, i);
      // SQLITE_STATIC makes SQLite use the text without copying it, which is valid for a literal;
      // 4 is its length in bytes.
      sqlite3_bind_text(insert, 2, "Name", 4, SQLITE_STATIC);
      sqlite3_bind_int(insert, 3, i % 100);
      sqlite3_bind_text(insert, 4, when.c_str(), static_cast<int>(when.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) {
        state.SkipWithError(sqlite3_errmsg(db));
        break;
      }
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    // The statement goes first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kInsertRows);
}

BENCHMARK(BM_InsertRow_Backend)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_InsertRow_PreparedLoop)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
