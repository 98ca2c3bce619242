// ImportObjectsToTable of 10,000 and of 100,000 objects (one row each, unique by tName, new IDs from a
// tblNextObjectID counter) from an XML recordset file (opened before the clock starts) into an empty
// table of the embedded server,
// against the floor of the same work done by hand: per object one prepared existence query and one
// prepared insert on the same database file, with the raw sqlite3 API and the server's settings.
//
// At the end the run prints the ratios: the importer's cost per object over the floor's, and the time
// of 100,000 objects over the time of 10,000 (linear work gives 10).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/raw_sqlite.h"
#include "common/test_db_server.h"
#include "components/helpers/error_reporter.h"
#include "components/server/data_store.h"
#include "components/server/database_servers.h"
#include "data/xml_manip.h"
#include "import/sys_data_importer.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"
#include "platform/dbserver/embedded_server.h"
#include "platform/dbserver/sqlite_functions.h"

namespace {

using tw::test::OpenDatabaseFile;
using tw::test::SqliteCheck;
using tw::test::SqliteExec;

constexpr const char* kDatabase = "Bench_Defs";
constexpr const char* kTable = "tblSystemCustomQueries";

std::string Name(int i) {
  return "Query " + std::to_string(i);
}

// The database (target table indexed by tName, as the installation's definition tables are, and the
// counter) and one XML file per size.
class BenchSetup {
 public:
  BenchSetup() {
    server_.Server().CreateDatabase(kDatabase);
    server_.Server().CreateDatabase("Bench_Files");
    auto c = server_.Connect(kDatabase);
    for (const char* sql :
         {"CREATE TABLE [tblSystemCustomQueries] ([nID] INT NOT NULL PRIMARY KEY, [tName] NVARCHAR(255), "
          "[tCaption] NVARCHAR(255), [nOrder] INT)",
          "CREATE INDEX [IX_tblSystemCustomQueries_tName] ON [tblSystemCustomQueries] ([tName])",
          "CREATE TABLE [tblNextObjectID] ([nNewQueryID] INT NOT NULL)"}) {
      c->Execute(sql, nullptr, tw::ado::adCmdText | tw::ado::adExecuteNoRecords);
    }
    c->Close();
    store = std::make_shared<tw::DataStore>(64, server_.Name(), kDatabase);
  }
  ~BenchSetup() { store->Close(); }

  std::filesystem::path DatabaseFile() const { return server_.Folder() / (std::string(kDatabase) + ".db"); }

  // The XML file of n objects, written once through the data-access client.
  const std::string& File(int n) {
    auto it = files_.find(n);
    if (it != files_.end()) return it->second;
    sqlite3* db = OpenDatabaseFile(server_.Folder() / "Bench_Files.db");
    SqliteExec(db, "CREATE TABLE q" + std::to_string(n) +
                       " (nID INTEGER, tName TEXT, tCaption TEXT, nOrder INTEGER)");
    SqliteExec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    SqliteCheck(sqlite3_prepare_v2(db, ("INSERT INTO q" + std::to_string(n) + " VALUES (?,?,?,?)").c_str(),
                                   -1, &st, nullptr),
                db, "prepare");
    for (int i = 1; i <= n; ++i) {
      const std::string name = Name(i);
      sqlite3_bind_int(st, 1, i);
      sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, ("Caption of " + name).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 4, i);
      SqliteCheck(sqlite3_step(st), db, "fill");
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    SqliteExec(db, "COMMIT");
    sqlite3_close(db);
    auto c = server_.Connect("Bench_Files");
    auto rs = tw::ado::Recordset::Create();
    rs->Open("SELECT * FROM [q" + std::to_string(n) + "]", c, tw::ado::adOpenStatic,
             tw::ado::adLockOptimistic);
    rs->SetActiveConnection(nullptr);  // the encoding stays in memory
    const std::string path = (server_.Folder() / ("objects_" + std::to_string(n) + ".xml")).string();
    if (!tw::CTwXMLManip().SaveRSToXML(rs, path, true, false, 1))
      throw std::runtime_error("cannot write " + path);
    rs->Close();
    c->Close();
    return files_[n] = path;
  }

  // An empty target and the counter at 10000 (set-up, not measured).
  void Reset() {
    store->Close();
    sqlite3* db = OpenDatabaseFile(DatabaseFile());
    SqliteExec(db,
               "DELETE FROM tblSystemCustomQueries; DELETE FROM tblNextObjectID; "
               "INSERT INTO tblNextObjectID (nNewQueryID) VALUES (10000)");
    sqlite3_close(db);
  }

  long TargetRows() {
    return static_cast<long>(tw::test::SqliteScalar(
        DatabaseFile(), "SELECT COUNT(*) FROM tblSystemCustomQueries WHERE nID >= 10000"));
  }

  tw::DataStorePtr store;

 private:
  tw::test::TestDbServer server_;
  std::map<int, std::string> files_;
};

BenchSetup& Setup() {
  static BenchSetup setup;
  return setup;
}

tw::ado::RecordsetPtr OpenFile(const std::string& path) {
  return tw::CTwXMLManip().OpenXMLToRS(path, true, 1);
}

// Microseconds per object, over every iteration.
void CountPerObject(benchmark::State& state, int n) {
  state.counters["us_per_object"] = benchmark::Counter(
      static_cast<double>(n) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// Both benchmarks at both sizes, each run once per repetition, three repetitions.
void BothSizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
}

void BM_ImportObjectsToTable(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  BenchSetup& setup = Setup();
  const std::string& file = setup.File(n);
  // Failures and progress are kept; the per-object levels are off, as in a run with the default mask.
  auto log = std::make_shared<tw::MemorySink>(1);
  tw::ErrorReporter::Instance().AddSink(log);
  long imported = 0;
  for (auto _ : state) {
    state.PauseTiming();
    setup.Reset();
    tw::ado::RecordsetPtr rs = OpenFile(file);
    tw::CTwSysDataImporter importer;
    tw::ITwIDGenerator& g = *importer.IDGenerator();
    g.SetMechanism(4);
    g.SourceDBField()->SetTable("tblNextObjectID");
    g.SourceDBField()->SetField("nNewQueryID");
    g.SourceDBField()->SetDS(setup.store);
    tw::List unique{tw::Variant("tName")};
    state.ResumeTiming();

    importer.ImportObjectsToTable(setup.store, kTable, tw::Variant(unique), rs, "nID", "");

    state.PauseTiming();
    imported = importer.ImportedIDs()->Count();
    rs->Close();
    setup.store->Close();
    state.ResumeTiming();
  }
  tw::ErrorReporter::Instance().RemoveSink(log);
  if (imported != n || setup.TargetRows() != n) state.SkipWithError("not every object was imported");
  if (!log->Reports().empty()) state.SkipWithError("the import reported failures");
  CountPerObject(state, n);
}
BENCHMARK(BM_ImportObjectsToTable)->Apply(BothSizes);

// Per object: one prepared existence query on the indexed name, then one prepared insert (each
// insert its own transaction, as a row written through a recordset is).
void BM_PreparedExistsAndInsert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  BenchSetup& setup = Setup();
  for (auto _ : state) {
    state.PauseTiming();
    setup.Reset();
    state.ResumeTiming();
    sqlite3* db = OpenDatabaseFile(setup.DatabaseFile());
    // The server's collations: the name is compared as the server compares it.
    SqliteCheck(tw::dbserver::RegisterServerFunctions(db), db, "collations");
    sqlite3_stmt* exists = nullptr;
    sqlite3_stmt* insert = nullptr;
    SqliteCheck(sqlite3_prepare_v2(db, "SELECT nID FROM tblSystemCustomQueries WHERE tName = ?", -1, &exists,
                                   nullptr),
                db, "prepare exists");
    SqliteCheck(sqlite3_prepare_v2(
                    db, "INSERT INTO tblSystemCustomQueries (nID, tName, tCaption, nOrder) VALUES (?,?,?,?)",
                    -1, &insert, nullptr),
                db, "prepare insert");
    for (int i = 1; i <= n; ++i) {
      const std::string name = Name(i);
      sqlite3_bind_text(exists, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      const int rc = sqlite3_step(exists);
      SqliteCheck(rc, db, "exists");
      sqlite3_reset(exists);
      if (rc == SQLITE_ROW) continue;
      sqlite3_bind_int(insert, 1, 9999 + i);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, ("Caption of " + name).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 4, i);
      SqliteCheck(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(exists);
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  if (setup.TargetRows() != n) state.SkipWithError("not every row was written");
  CountPerObject(state, n);
}
BENCHMARK(BM_PreparedExistsAndInsert)->Apply(BothSizes);

// Prints every run as the console does and keeps the median real and CPU time of each benchmark, for
// the ratios at the end (the machine may be shared: the median of three runs is less noisy).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      times_[run.run_name.function_name + "/" + run.run_name.args] = {run.GetAdjustedRealTime(),
                                                                      run.GetAdjustedCPUTime()};
    }
  }
  void PrintRatios() const {
    const auto time = [&](const std::string& name) {
      const auto it = times_.find(name);
      return it == times_.end() ? std::pair<double, double>{0, 0} : it->second;
    };
    std::printf("\nMedians of three runs; ratios of real time (CPU time in brackets):\n");
    for (const char* n : {"10000", "100000"}) {
      const auto import = time(std::string("BM_ImportObjectsToTable/") + n);
      const auto floor = time(std::string("BM_PreparedExistsAndInsert/") + n);
      if (import.first > 0 && floor.first > 0) {
        std::printf(
            "per-object cost, importer / prepared exists + insert, %s objects: %.2f (%.2f); limit 10\n", n,
            import.first / floor.first, import.second / floor.second);
      }
    }
    for (const char* bench : {"BM_ImportObjectsToTable", "BM_PreparedExistsAndInsert"}) {
      const auto small = time(std::string(bench) + "/10000");
      const auto large = time(std::string(bench) + "/100000");
      if (small.first > 0 && large.first > 0) {
        std::printf("%s, time of 100000 objects / time of 10000: %.2f (%.2f)%s\n", bench,
                    large.first / small.first, large.second / small.second,
                    std::string(bench) == "BM_ImportObjectsToTable" ? "; limit 11" : "");
      }
    }
  }

 private:
  std::map<std::string, std::pair<double, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
