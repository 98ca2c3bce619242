// Time and peak memory of the web-views migration over generated installations of N LUM views spread
// over 5 projects, each view with 50 fields (tblView rows), 10 field attributes, 2 queries, a sort, a
// layout, a report, 2 group access rows and 2 attributes. Every reference has its Kelvra pair, and
// the LUM view IDs overlap the new IDs (so the rows are parked at marker IDs during the run).
//
//   build/release/bench/migration/tw_webviews_migration_bench
//
// Each iteration makes a fresh installation (not timed) and runs MigrateWebViews on it (timed). Linear
// work shows as the same time per view at every N; peak_rss_MiB is the process's peak resident memory
// during the migration alone (reset through /proc/self/clear_refs before it).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/memory_sinks.h"
#include "common/process_memory.h"
#include "common/temp_folder.h"
#include "components/helpers/operator_notice.h"
#include "components/server/db_table_tool.h"
#include "components/server/installation_builder.h"
#include "components/server/names.h"
#include "components/server/schema_catalog.h"
#include "components/server/server_session.h"
#include "migration/migration_steps.h"
#include "migration/tables_fields_import.h"
#include "migration/webviews_migration.h"

namespace {

namespace fs = std::filesystem;
using tw::Long;
using tw::Variant;

// Project p gets the LUM ID 2 + p and the Kelvra ID 12 + p, here 2 to 6 and 12 to 16; with more
// than 10 projects the two ranges would run into each other.
constexpr int kProjects = 5;
// Also the number of fields defined in each project, so the field IDs 100 to 149 of a view exist
// whichever project the view falls in.
constexpr int kFieldsPerView = 50;
// Attribute a sits on field 100 + a, so this must not exceed kFieldsPerView.
constexpr int kAttributesPerView = 10;
// The views refer to the object IDs 200 to 202, so at least 3 are needed.
constexpr int kObjectsPerKind = 5;
// The Kelvra counter starts inside the range of the LUM view IDs (10 ... N + 9).
constexpr Long kFirstNewId = 1000;

// Rows written through one prepared statement per table, in one transaction.
class Writer {
 public:
  explicit Writer(tw::ado::ConnectionPtr connection) : c_(std::move(connection)) { c_->BeginTrans(); }
  ~Writer() {
    c_->CommitTrans();
    c_->Close();
  }
  void Row(const std::string& table, const std::vector<std::string>& columns,
           const std::vector<Variant>& values) {
    c_->Backend().InsertRow(table, columns, values);
  }
  void Exec(const std::string& sql) {
    c_->Execute(sql, nullptr, tw::ado::adCmdText | tw::ado::adExecuteNoRecords);
  }
  const tw::ado::ConnectionPtr& Connection() const { return c_; }

 private:
  tw::ado::ConnectionPtr c_;
};

class BenchInstallation {
 public:
  explicit BenchInstallation(int views) {
    builder_ = std::make_unique<tw::InstallationBuilder>(root_.Path() / "Server");
    builder_->CreateServer();
    builder_->CreateLumServerDatabases();
    for (int p = 0; p < kProjects; ++p) {
      const std::string name = "Project" + std::to_string(p + 1);
      AddProject(2 + p, name, tw::schema::Product::Lum);
      AddProject(12 + p, name, tw::schema::Product::Kelvra);
    }
    {
      Writer kelvra(builder_->Connect(std::string(tw::kWebViewsDatabase)));
      kelvra.Row("tblWebViews",
                 {"nViewID", "nProjectID", "tViewName", "tFileLocation", "tAlias", "tWebServer", "tVdPath",
                  "tURL", "tAnonUser", "tAnonPwd"},
                 {Variant(Long{1}), Variant(Long{0}), Variant("Default"), Variant("/srv/views"),
                  Variant("ostrel"), Variant("web01"), Variant("/ostrel"), Variant("https://web01/ostrel"),
                  Variant("IUSR"), Variant("anon-secret")});
      kelvra.Exec("UPDATE [tblNextViewId] SET [nViewID]=" + std::to_string(kFirstNewId));
    }
    Writer lum(builder_->Connect(tw::LumDatabaseName(tw::kWebViewsDatabase)));
    for (int v = 0; v < views; ++v) {
      const Variant view(Long{10 + v});
      const int project = v % kProjects;
      lum.Row("tblWebViews",
              {"nViewID", "nProjectID", "tViewName", "tFileLocation", "tAlias", "tWebServer", "tAnonUser",
               "tAnonPwd"},
              {view, Variant(Long{2 + project}), Variant("View " + std::to_string(v)), Variant("/lum/views"),
               Variant("lum"), Variant("lumweb"), Variant("IUSR_LUM"), Variant("lum-secret")});
      for (int f = 0; f < kFieldsPerView; ++f) {
        lum.Row("tblView", {"nViewID", "nFieldID", "nOrder"},
                {view, Variant(Long{100 + f}), Variant(Long{f})});
      }
      for (int a = 0; a < kAttributesPerView; ++a) {
        lum.Row("tblFieldAttribute", {"nViewID", "nFieldID", "tAttribute", "tValue"},
                {view, Variant(Long{100 + a}), Variant("width"), Variant(std::to_string(80 + a))});
      }
      for (int q = 0; q < 2; ++q)
        lum.Row("tblQuery", {"nViewID", "nQueryID"}, {view, Variant(Long{200 + q})});
      lum.Row("tblSort", {"nViewID", "nSortID"}, {view, Variant(Long{200})});
      lum.Row("tblLayout", {"nViewID", "nLayoutID"}, {view, Variant(Long{201})});
      lum.Row("tblReport", {"nViewID", "nReportID"}, {view, Variant(Long{202})});
      for (int g = 0; g < 2; ++g) {
        lum.Row("tblViewGroupAccess", {"nViewID", "nGroupID", "nAccessLevel"},
                {view, Variant(Long{3 + g}), Variant(Long{1})});
      }
      for (int a = 0; a < 2; ++a) {
        lum.Row("tblWebViewAttribute", {"nViewID", "tName", "tValue"},
                {view, Variant("attribute " + std::to_string(a)), Variant("value")});
      }
    }
  }
  ~BenchInstallation() { builder_.reset(); }

  const fs::path& ServerFolder() const { return builder_->ServerFolder(); }

 private:
  // A project with an empty data database and definitions holding its fields and objects: LUM IDs
  // 100 ... and 200 ..., Kelvra IDs 10000 above them, the same names.
  void AddProject(Long id, const std::string& name, tw::schema::Product product) {
    const bool lum = product == tw::schema::Product::Lum;
    builder_->AddProject(id, name, 1, 0, product, false);
    auto& server = *builder_->Server();
    server.CreateDatabase(lum ? tw::LumDatabaseName(tw::ProjectDataDatabaseName(name))
                              : tw::ProjectDataDatabaseName(name));
    const std::string definitions = lum ? tw::LumDatabaseName(tw::ProjectDefinitionsDatabaseName(name))
                                        : tw::ProjectDefinitionsDatabaseName(name);
    server.CreateDatabase(definitions);
    Writer defs(builder_->Connect(definitions));
    const Long shift = lum ? 0 : 10000;
    const std::vector<std::string> objects{"tblSystemCustomQueries", "tblSystemCustomSorts",
                                           "tblSystemCustomLayouts", "tblSystemCustomReports"};
    for (const std::string& table :
         std::vector<std::string>{"tblDtsFields", "tblSystemCustomQueries", "tblSystemCustomSorts",
                                  "tblSystemCustomLayouts", "tblSystemCustomReports"}) {
      defs.Exec(tw::schema::CreateTableSql(
          *tw::schema::FindTable(tw::schema::DatabaseKind::ProjectDefinitions, table, product)));
    }
    for (int f = 0; f < kFieldsPerView; ++f) {
      const std::string field = "Field " + std::to_string(f);
      defs.Row("tblDtsFields", {"nID", "tName", "tTableName", "tColumnName", "tBoundControlName"},
               {Variant(Long{100 + f} + shift), Variant(field), Variant("tblDts"), Variant(field),
                Variant("ctl" + std::to_string(f))});
    }
    for (const std::string& table : objects) {
      for (int o = 0; o < kObjectsPerKind; ++o) {
        defs.Row(table, {"nID", "tName"},
                 {Variant(Long{200 + o} + shift), Variant("Object " + std::to_string(o))});
      }
    }
    if (lum) return;
    // The Kelvra project's definitions as the definitions import leaves them: recorded as migrated,
    // with the pairs of what each LUM object became.
    tw::basLUMToKelvra::MarkStepDone(defs.Connection(), tw::basLUMToKelvra::kStepDefinitions);
    defs.Exec("CREATE TABLE [" + std::string(tw::basLUMToKelvra::kIdPairsTable) +
              "] ([tTable] NVARCHAR(128) NOT NULL, [nOldID] INT NOT NULL, [nNewID] INT NOT NULL, [tHow] "
              "NVARCHAR(10) NOT NULL, PRIMARY KEY ([tTable], [nOldID]))");
    const std::vector<std::string> pairColumns{"tTable", "nOldID", "nNewID", "tHow"};
    for (int f = 0; f < kFieldsPerView; ++f) {
      defs.Row(std::string(tw::basLUMToKelvra::kIdPairsTable), pairColumns,
               {Variant("tblDtsFields"), Variant(Long{100 + f}), Variant(Long{100 + f} + shift),
                Variant("created")});
    }
    for (const std::string& table : objects) {
      for (int o = 0; o < kObjectsPerKind; ++o) {
        defs.Row(
            std::string(tw::basLUMToKelvra::kIdPairsTable), pairColumns,
            {Variant(table), Variant(Long{200 + o}), Variant(Long{200 + o} + shift), Variant("created")});
      }
    }
  }

  tw::test::TempFolder root_;
  std::unique_ptr<tw::InstallationBuilder> builder_;
};

void BM_MigrateWebViews(benchmark::State& state) {
  const int views = static_cast<int>(state.range(0));
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto installation = std::make_unique<BenchInstallation>(views);
    auto session = std::make_shared<tw::ServerSession>();
    session->Connect(installation->ServerFolder());
    tw::DbTableTool tool;
    tw::test::MemoryStatus status;
    const bool resetOk = tw::test::ResetPeak();
    state.ResumeTiming();

    tw::basLUMToKelvra::MigrateWebViews(tool, status, *session);

    state.PauseTiming();
    peak = resetOk ? tw::test::StatusKiB("VmHWM") : 0;
    auto check = session->DataStores()
                     .Item(tw::kStoreWebViews)
                     ->GetConnection(1)
                     ->Execute("SELECT COUNT(*) FROM [tblView] WHERE [nFieldID]>=10000");
    const Long translated = check->GetFields().Item(0).Value().ToLong();
    check->Close();
    session->Close();
    session.reset();
    installation.reset();
    if (translated != views * kFieldsPerView) {
      // A skipped benchmark ends its loop here (its timer stays paused).
      state.SkipWithError("not every view field arrived translated");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["views"] = views;
  state.counters["peak_rss_MiB"] = peak / 1024.0;
  state.counters["s_per_view"] =
      benchmark::Counter(static_cast<double>(views),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Wall-clock time is used, so waiting for the disk counts. The sizes double, so linear work should
// double the time at each step.
BENCHMARK(BM_MigrateWebViews)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
