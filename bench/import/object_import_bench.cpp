// The object import of a project's template copy whose tblDtsFields.xml holds 20,000 and 40,000 fields,
// with the files that reference them, of sizes that grow with the fields: system query rows with
// field markers (a quarter), custom queries (a twentieth) with their rows and security, rule
// conditions, possible values (both of their positions) and the other reference files. Each run
// imports a fresh copy into a fresh definitions database on the embedded server (set-up not measured).
//
// Measured: the real time of CTwObjectImportMgr::Import, and the growth of the process's peak resident
// memory during it over the size of the template files it reads. At the end the run prints the time of
// 40,000 fields over the time of 20,000 (linear work gives 2; limit 2.2), real and CPU time, and the
// peak memory over the size of the files (limit 3). The repetitions of the two sizes run in turns.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/process_memory.h"
#include "common/temp_folder.h"
#include "common/test_db_server.h"
#include "components/helpers/error_reporter.h"
#include "components/server/data_store.h"
#include "components/server/schema_catalog.h"
#include "components/server/server_project.h"
#include "data/xml_manip.h"
#include "import/object_import_mgr.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"
#include "support/memory_policy.h"

namespace {

namespace fs = std::filesystem;

// Accepts the two step results, a row and done, as well as OK, so one check serves open, exec and
// step calls. Without a database handle the message comes from the result code alone.
void Check(int rc, sqlite3* db, const std::string& what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  }
}

// One file of the template: a table of the columns and the rows (a VALUES list per row).
struct TemplateFile {
  std::string name;
  // Column declarations exactly as they go into CREATE TABLE. Rows are inserted by position, so
  // each row must list its values in this order.
  std::string columns;
  // Each entry holds the values without the outer parentheses, with text already in SQL quotes.
  std::vector<std::string> rows;
};

std::vector<TemplateFile> TemplateFiles(int n) {
  std::vector<TemplateFile> files;
  auto field = [&](int i) { return std::to_string(1 + (i * 7919) % n); };  // an old field ID, spread over all
  auto add = [&](std::string name, std::string columns, int rows, auto row) {
    TemplateFile f{std::move(name), std::move(columns), {}};
    f.rows.reserve(static_cast<std::size_t>(rows));
    for (int i = 1; i <= rows; ++i) f.rows.push_back(row(i));
    files.push_back(std::move(f));
  };
  add("tblDataView.xml", "nID INTEGER, tName TEXT", 2,
      [](int i) { return std::to_string(i) + ",'View " + std::to_string(i) + "'"; });
  add("tblTabs.xml", "nID INTEGER, tTabName TEXT, tSubFormName TEXT, tDataSource TEXT", 10, [](int i) {
    return std::to_string(i) + ",'Tab " + std::to_string(i) + "','frm" + std::to_string(i) + "','1'";
  });
  add("tblDtsFields.xml",
      "nID INTEGER, tName TEXT, tCaption TEXT, tTableName TEXT, tColumnName TEXT, tBoundControlName TEXT, "
      "nDataViewID INTEGER, nDestinationTabID INTEGER, nOrder INTEGER",
      n, [](int i) {
        const std::string s = std::to_string(i);
        return s + ",'Field " + s + "','Caption of field " + s + "','tblDts','col" + s + "','ctl" + s + "'," +
               std::to_string(1 + i % 2) + "," + std::to_string(1 + i % 10) + "," + s;
      });
  add("tblQueries_TwSys.xml",
      "nID INTEGER, nRow INTEGER, nDtsFieldID INTEGER, nTempViewID INTEGER, tValue TEXT", n / 4, [&](int i) {
        return std::to_string((i + 1) / 2) + "," + std::to_string(1 + i % 2) + "," + field(i) +
               ",0,'<ValOfField>" + field(i) + "</ValOfField>=<ValOfField>" + field(i + 1) + "</ValOfField>'";
      });
  add("tblSystemCustomQueries.xml", "nID INTEGER, tName TEXT, tCaption TEXT", n / 20,
      [](int i) { return std::to_string(i) + ",'Query " + std::to_string(i) + "','Caption'"; });
  add("tblSystemQueries.xml", "nID INTEGER, nRow INTEGER, nDtsFieldID INTEGER, tOperator TEXT, tValue TEXT",
      n / 2, [&](int i) {
        return std::to_string(1 + (i - 1) % (n / 20)) + "," + std::to_string(1 + (i - 1) / (n / 20)) + "," +
               field(i) + ",'=','value " + std::to_string(i) + "'";
      });
  add("tblQuery_Security.xml", "nObjID INTEGER, tGroup TEXT, nFeatureID INTEGER, nRights INTEGER", n / 20,
      [](int i) { return std::to_string(i) + ",'Users',1,3"; });
  add("tblRuleCondition.xml", "nID INTEGER, nRuleID INTEGER, nRow INTEGER, nFieldID INTEGER, tValue TEXT",
      n / 2,
      [&](int i) { return std::to_string(i) + "," + std::to_string(i / 3) + ",1," + field(i) + ",'x'"; });
  add("tblPossibleValue.xml",
      "nID INTEGER, nRuleID INTEGER, nRowID INTEGER, nFieldID INTEGER, nActionType INTEGER, tValue TEXT",
      n / 2, [&](int i) {
        return std::to_string(i) + "," + std::to_string(i / 3) + ",1," + field(i) + "," +
               std::to_string(1 + i % 5) + ",'" + field(i + 3) + ";" + field(i + 5) + "'";
      });
  for (const char* name : {"tblSystemReportListings.xml", "tblSystemSorts.xml", "tblSystemLayouts.xml",
                           "tblSLARuleCondition.xml", "tblSystemConditions.xml"}) {
    add(name, "nID INTEGER, nRow INTEGER, nDtsFieldID INTEGER", n / 10,
        [&](int i) { return std::to_string(i) + ",1," + field(i); });
  }
  for (const char* name : {"tblSetFieldValue.xml", "tblMailIntegrationDefaultValues.xml",
                           "tblNewIssueActionDefaultValues.xml", "tblMailIntegrationFieldMapping.xml"}) {
    add(name, "nID INTEGER, nFieldID INTEGER, tValue TEXT", n / 10,
        [&](int i) { return std::to_string(i) + "," + field(i) + ",'v'"; });
  }
  add("tblProperty.xml", "nID INTEGER, tName TEXT, tValue TEXT", 10,
      [&](int i) { return std::to_string(i) + ",'p','" + field(i) + ";" + field(i + 1) + "'"; });
  return files;
}

class BenchSetup {
 public:
  BenchSetup() { server_.Server().CreateDatabase("Bench_Files"); }

  // The template files of n fields, written once; their total size in bytes.
  const fs::path& Originals(int n) {
    auto it = originals_.find(n);
    if (it != originals_.end()) return it->second;
    const fs::path dir = folder_.Path() / ("Originals_" + std::to_string(n));
    fs::create_directories(dir);
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2((server_.Folder() / "Bench_Files.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
          db, "open");
    int k = 0;
    for (const TemplateFile& f : TemplateFiles(n)) {
      const std::string table = "f" + std::to_string(n) + "_" + std::to_string(++k);
      Check(sqlite3_exec(db, ("CREATE TABLE " + table + " (" + f.columns + ")").c_str(), nullptr, nullptr,
                         nullptr),
            db, "create");
      Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
      for (const std::string& row : f.rows) {
        Check(sqlite3_exec(db, ("INSERT INTO " + table + " VALUES (" + row + ")").c_str(), nullptr, nullptr,
                           nullptr),
              db, "insert");
      }
      Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
      tables_.emplace_back(table, (dir / f.name).string());
    }
    sqlite3_close(db);
    auto c = tw::ado::Connection::Create(server_.Server().Connect("Bench_Files"));
    for (const auto& [table, path] : tables_) {
      auto rs = tw::ado::Recordset::Create();
      rs->Open("SELECT * FROM [" + table + "]", c, tw::ado::adOpenStatic, tw::ado::adLockOptimistic);
      rs->SetActiveConnection(nullptr);
      if (!tw::CTwXMLManip().SaveRSToXML(rs, path, true, false, 1))
        throw std::runtime_error("cannot write " + path);
      rs->Close();
    }
    tables_.clear();
    c->Close();
    return originals_[n] = dir;
  }

  // Adds up the files directly in the folder, without descending; the originals lie flat, so this
  // is their full size.
  static std::uintmax_t FolderBytes(const fs::path& dir) {
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::directory_iterator(dir)) bytes += e.file_size();
    return bytes;
  }

  // A fresh definitions database and a fresh template copy of the originals (set-up, not measured).
  struct Run {
    tw::DataStorePtr store;
    std::shared_ptr<tw::ServerProject> project;
    std::string copy;
  };
  Run Prepare(int n) {
    const std::string database = "Defs_" + std::to_string(++runs_);
    tw::schema::CreateDatabase(server_.Server(), database, tw::schema::DatabaseKind::ProjectDefinitions);
    Run run;
    run.store = std::make_shared<tw::DataStore>(64, server_.Name(), database);
    tw::ServerProject::Info info;
    info.id = 7;
    info.name = "Bench";
    run.project = std::make_shared<tw::ServerProject>(info);
    run.project->DataStores().Add(run.store);
    const fs::path copy =
        folder_.Path() / "srv" / "Import" / "#Template#1" / ("Proj_" + std::to_string(runs_));
    fs::create_directories(copy);
    fs::copy(Originals(n), copy, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    run.copy = copy.string();
    return run;
  }
  void Finish(Run& run) {
    run.store->Close();
    std::error_code ec;
    fs::remove_all(run.copy, ec);
  }
  std::string ServerPath() const { return (folder_.Path() / "srv").string(); }

  long Rows(const tw::DataStorePtr& store, const std::string& table) {
    auto rs = store->GetConnection(1)->Execute("SELECT COUNT(*) FROM [" + table + "]");
    const long rows = rs->GetFields().Item(0L).Value().ToLong();
    rs->Close();
    return rows;
  }

 private:
  tw::test::TempFolder folder_;  // the template files and the server folder the import is given
  tw::test::TestDbServer server_;
  std::map<int, fs::path> originals_;
  std::vector<std::pair<std::string, std::string>> tables_;
  int runs_ = 0;
};

BenchSetup& Setup() {
  static BenchSetup setup;
  return setup;
}

void BM_ImportTemplateCopy(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  BenchSetup& setup = Setup();
  const double fileBytes = static_cast<double>(BenchSetup::FolderBytes(setup.Originals(n)));
  auto log = std::make_shared<tw::MemorySink>(1);
  tw::ErrorReporter::Instance().AddSink(log);
  double peakBytes = 0;
  long fields = 0;
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    BenchSetup::Run run = setup.Prepare(n);
    // Memory freed earlier goes back to the system, so that the peak counts what this import holds.
    malloc_trim(0);
    tw::test::ResetPeak();
    const long before = tw::test::StatusKiB("VmRSS");
    state.ResumeTiming();

    ok = tw::CTwObjectImportMgr().Import(run.store, run.copy, setup.ServerPath(), run.project, false) && ok;

    state.PauseTiming();
    peakBytes = std::max(peakBytes, static_cast<double>(tw::test::StatusKiB("VmHWM") - before) * 1024.0);
    fields = setup.Rows(run.store, "tblDtsFields");
    setup.Finish(run);
    state.ResumeTiming();
  }
  tw::ErrorReporter::Instance().RemoveSink(log);
  if (!log->Reports().empty()) {
    state.SkipWithError(("the import reported failures: " + log->Reports().front().source).c_str());
  } else if (!ok || fields != n) {
    state.SkipWithError(
        ("the import answered " + std::to_string(ok) + " with " + std::to_string(fields) + " fields")
            .c_str());
  }
  state.counters["files_MB"] = fileBytes / 1e6;
  state.counters["peak_MB"] = peakBytes / 1e6;
  state.counters["peak_over_files"] = peakBytes / fileBytes;
}
BENCHMARK(BM_ImportTemplateCopy)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      times_[run.run_name.args] = run.GetAdjustedRealTime();
      cpuTimes_[run.run_name.args] = run.GetAdjustedCPUTime();
      const auto peak = run.counters.find("peak_over_files");
      if (peak != run.counters.end()) peaks_[run.run_name.args] = peak->second.value;
    }
  }
  void PrintRatios() const {
    std::printf("\nMedians of five runs of each size, the sizes run in turns:\n");
    if (times_.count("20000") && times_.count("40000") && times_.at("20000") > 0 &&
        cpuTimes_.at("20000") > 0) {
      std::printf("time of 40000 fields / time of 20000: %.2f real, %.2f CPU; limit 2.2\n",
                  times_.at("40000") / times_.at("20000"), cpuTimes_.at("40000") / cpuTimes_.at("20000"));
    }
    for (const auto& [n, ratio] : peaks_) {
      std::printf("peak memory / size of the files read, %s fields: %.2f; limit 3\n", n.c_str(), ratio);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> cpuTimes_;
  std::map<std::string, double> peaks_;
};

}  // namespace

int main(int argc, char** argv) {
  // The heap behaves as in the migration tool, which sets the same policy first.
  tw::ApplyMemoryPolicy();
  // The runs of the two sizes take turns (unless the command line says otherwise), so that a change
  // of the machine's load falls on both sides of the ratio.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  for (char* a : args)
    given = given || std::string(a).rfind("--benchmark_enable_random_interleaving", 0) == 0;
  if (!given) args.push_back(interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
