// The data layer's files and schemas:
//  - OpenXMLToRS + SaveRSToXML of a 100,000-row, 20-column XML recordset file (decoded on opening,
//    encoded on saving, file to file), against pugixml's own parse and save of the same file (its
//    default options, and its unindented output), side by side in one run;
//  - the peak memory of ExportAll of a 100,000-row table, against the size of the file it writes
//    (each measured in a fresh process);
//  - CreateTable / UpdateTableSchema completing a table of 1,000,000 rows that lacks two columns and
//    whose existing columns change nullability, against one copy of the table's rows (a rebuild).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <pugixml.hpp>

#include "../adodb/bench_data.h"
#include "common/process_memory.h"
#include "common/temp_folder.h"
#include "common/test_db_server.h"
#include "components/helpers/error_reporter.h"
#include "components/server/data_store.h"
#include "components/server/database_servers.h"
#include "components/server/db_table_tool.h"
#include "data/dt_mgr.h"
#include "data/table_export.h"
#include "data/xml_manip.h"
#include "platform/dbserver/embedded_server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The run's files, removed at exit.
const fs::path& BenchFolder() {
  static const tw::test::TempFolder folder;
  return folder.Path();
}

// The 100,000-row file as the program writes it (free text encoded).
const fs::path& TemplateFile() {
  static const fs::path path = [] {
    const fs::path p = BenchFolder() / "tblBench.xml";
    auto rs = tw::ado::Recordset::Create();
    rs->OpenFromResult(tw::test::MakeRows(100000), nullptr, tw::ado::adLockOptimistic, "bench");
    if (!tw::CTwXMLManip().SaveRSToXML(rs, p.string(), true, false, 1))
      throw std::runtime_error("cannot write");
    return p;
  }();
  return path;
}

void BM_XmlManip_OpenSave_vs_Pugixml(benchmark::State& state) {
  const fs::path& in = TemplateFile();
  const std::string ours = (BenchFolder() / "ours.xml").string();
  const std::string plain = (BenchFolder() / "pugixml.xml").string();
  double oursSeconds = 0, plainSeconds = 0, rawSeconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      tw::CTwXMLManip manip;
      auto rs = manip.OpenXMLToRS(in.string(), true, 1);
      if (!rs || !manip.SaveRSToXML(rs, ours, true, false, 1)) state.SkipWithError("open or save failed");
    }
    const auto t1 = Clock::now();
    {
      // pugixml's own parse and save, with its default options (indented output).
      pugi::xml_document doc;
      if (!doc.load_file(in.c_str())) state.SkipWithError("pugixml cannot parse the file");
      if (!doc.save_file(plain.c_str())) state.SkipWithError("pugixml save");
    }
    const auto t2 = Clock::now();
    {
      // The same saving without indentation, its fastest form.
      pugi::xml_document doc;
      if (!doc.load_file(in.c_str())) state.SkipWithError("pugixml cannot parse the file");
      if (!doc.save_file(plain.c_str(), "", pugi::format_raw, pugi::encoding_utf8))
        state.SkipWithError("pugixml save");
    }
    const auto t3 = Clock::now();
    oursSeconds += std::chrono::duration<double>(t1 - t0).count();
    plainSeconds += std::chrono::duration<double>(t2 - t1).count();
    rawSeconds += std::chrono::duration<double>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["file_MB"] = static_cast<double>(fs::file_size(in)) / 1e6;
  state.counters["xmlmanip_ms"] = oursSeconds / n * 1e3;
  state.counters["pugixml_ms"] = plainSeconds / n * 1e3;
  state.counters["pugixml_raw_ms"] = rawSeconds / n * 1e3;
  state.counters["ratio"] = oursSeconds / plainSeconds;
  state.counters["ratio_raw"] = oursSeconds / rawSeconds;
}
BENCHMARK(BM_XmlManip_OpenSave_vs_Pugixml)->Unit(benchmark::kMillisecond)->Iterations(5);

// ----- ExportAll peak memory -----

// A database of its own with a 100,000-row table of the benchmark's 20 columns.
void MakeExportDatabase(tw::test::TestDbServer& server) {
  server.Server().CreateDatabase("Lum_Def");
  auto c = server.Connect("Lum_Def");
  tw::ado::ResultSet rows = tw::test::MakeRows(100000);
  std::string create = "CREATE TABLE tblBench (";
  for (std::size_t i = 0; i < rows.columns.size(); ++i) {
    const auto& col = rows.columns[i];
    const char* type = col.type == tw::ado::adVarWChar       ? "NVARCHAR(255)"
                       : col.type == tw::ado::adVarChar      ? "VARCHAR(50)"
                       : col.type == tw::ado::adLongVarWChar ? "NTEXT"
                       : col.type == tw::ado::adCurrency     ? "MONEY"
                       : col.type == tw::ado::adDBTimeStamp  ? "DATETIME"
                       : col.type == tw::ado::adBoolean      ? "BIT"
                       : col.type == tw::ado::adDouble       ? "FLOAT"
                       : col.type == tw::ado::adGUID         ? "UNIQUEIDENTIFIER"
                       : col.type == tw::ado::adBigInt       ? "BIGINT"
                       : col.type == tw::ado::adNumeric      ? "DECIMAL(19,4)"
                                                             : "INT";
    create += (i ? ", [" : "[") + col.name + "] " + type;
  }
  c->Execute(create + ")");
  std::vector<std::string> names;
  for (const auto& col : rows.columns) names.push_back(col.name);
  c->BeginTrans();
  for (auto& r : rows.rows) c->Backend().InsertRow("tblBench", names, r);
  c->CommitTrans();
}

// The export in a fresh process, over the database files the parent made in the folder.
int ExportChild(const char* folder) {
  try {
    auto server = std::make_shared<tw::dbserver::EmbeddedServer>(folder);
    tw::DatabaseServers::Instance().Register("bench", server);
    auto store = std::make_shared<tw::DataStore>(64, "bench", "Lum_Def");
    tw::DbTableTool tool;
    const std::string out = (fs::path(folder) / "Originals").string();
    const bool ok = tw::CTwOstDBExp().ExportAll(store, out, tw::Variant(tw::List{tw::Variant("tblBench")}),
                                                tw::Variant(tw::List{tw::Variant("")}), tool,
                                                tw::Variant(tw::List{tw::Variant("")}));
    store->Close();
    std::printf("%ld %d\n", tw::test::OwnPeakKiB(), ok ? 1 : 0);
    return 0;
  } catch (...) {
    return 1;
  }
}

long ChildPeakKb(const std::string& args) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  FILE* p = popen(("'" + self + "' " + args).c_str(), "r");
  if (p == nullptr) return -1;
  long kb = -1;
  int ok = 0;
  // Both numbers must be present and the second must be 1, otherwise the peak is discarded. pclose
  // is still called, since it waits for the child and supplies its exit status: "5120 1" with
  // status 0 gives 5120, "5120 0" gives -1.
  if (std::fscanf(p, "%ld %d", &kb, &ok) != 2 || ok != 1) kb = -1;
  return pclose(p) == 0 ? kb : -1;
}

void BM_ExportAll_PeakMemory(benchmark::State& state) {
  tw::test::TestDbServer server;
  MakeExportDatabase(server);
  const fs::path& folder = server.Folder();
  long base = 0, peak = 0;
  for (auto _ : state) {
    base = ChildPeakKb("--baseline-child");
    peak = ChildPeakKb("--export-child '" + folder.string() + "'");
  }
  const fs::path file = folder / "Originals" / "tblBench.xml";
  if (base < 0 || peak < 0 || !fs::exists(file)) {
    state.SkipWithError("a child process failed");
    return;
  }
  const double fileMb = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
  state.counters["file_MiB"] = fileMb;
  state.counters["base_MiB"] = static_cast<double>(base) / 1024;
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
  state.counters["peak_over_file"] = (static_cast<double>(peak - base) / 1024) / fileMb;
}
BENCHMARK(BM_ExportAll_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// ----- CreateTable over a table of a million rows -----

void BM_CreateTable_CompletesAMillionRowTable(benchmark::State& state) {
  tw::test::TestDbServer server;
  server.Server().CreateDatabase("Proj_Def");
  auto c = server.Connect("Proj_Def");
  // nID, tName, nA, nB exist (tName and nA nullable, described NOT NULL); tNew and nNew are missing.
  const auto makeTable = [&](const char* name) {
    c->Execute(std::string("CREATE TABLE [") + name +
               "] (nID INT NOT NULL, tName NVARCHAR(50) NULL, nA INT NULL, nB INT NOT NULL)");
    c->Execute(
        std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
                    "INSERT INTO [") +
        name + "] SELECT i, 'name ' || i, i % 97, i FROM n");
  };
  makeTable("tblRows");
  makeTable("tblBaseline");
  auto store = std::make_shared<tw::DataStore>(64, server.Name(), "Proj_Def");
  const tw::Variant names(tw::List{tw::Variant("nID"), tw::Variant("tName"), tw::Variant("nA"),
                                   tw::Variant("nB"), tw::Variant("tNew"), tw::Variant("nNew")});
  const tw::Variant types(tw::List{tw::Variant(4), tw::Variant(10), tw::Variant(4), tw::Variant(4),
                                   tw::Variant(10), tw::Variant(4)});
  const tw::Variant sizes(tw::List{tw::Variant(0), tw::Variant(50), tw::Variant(0), tw::Variant(0),
                                   tw::Variant(20), tw::Variant(0)});
  const tw::Variant nulls(tw::List{tw::Variant(false), tw::Variant(false), tw::Variant(false),
                                   tw::Variant(false), tw::Variant(true), tw::Variant(false)});
  const tw::Variant zero(tw::List(6, tw::Variant(false)));
  double create = 0, rebuild = 0;
  for (auto _ : state) {
    tw::DbTableTool tool;
    const auto t0 = Clock::now();
    if (!tw::basDTMgr::CreateTable(store, "tblRows", names, types, sizes, nulls, zero, tool, true)) {
      state.SkipWithError("CreateTable failed");
    }
    const auto t1 = Clock::now();
    // The baseline: one rebuild of the same table (its rows copied into a new table once).
    c->Execute(
        "CREATE TABLE tblCopy (nID INT NOT NULL, tName NVARCHAR(50) NOT NULL, nA INT NOT NULL, nB INT NOT "
        "NULL)");
    c->Execute("INSERT INTO tblCopy SELECT nID, tName, nA, nB FROM tblBaseline");
    c->Execute("DROP TABLE tblBaseline");
    c->Execute("EXEC sp_rename 'tblCopy', 'tblBaseline'");
    const auto t2 = Clock::now();
    create = std::chrono::duration<double>(t1 - t0).count();
    rebuild = std::chrono::duration<double>(t2 - t1).count();
  }
  store->Close();
  c->Close();
  state.counters["createtable_ms"] = create * 1e3;
  state.counters["one_rebuild_ms"] = rebuild * 1e3;
  state.counters["rebuilds"] = create / rebuild;
}
BENCHMARK(BM_CreateTable_CompletesAMillionRowTable)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--baseline-child") {
    std::printf("%ld 1\n", tw::test::OwnPeakKiB());
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--export-child") return ExportChild(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
