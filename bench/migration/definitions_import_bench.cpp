// ImportTablesAndFieldsFromXML over an export of N workflow rules (N/10 templates of 9 rules each), N
// notifications over N/10 mail templates and N tblWho rows, into a Kelvra project that holds rules,
// notifications and tblWho rows of its own, side by side with the baseline of the same table imports
// alone (ImportProjGlobalStyles and the tblMail, tblRule and tblWho calls of the import manager,
// without the re-pointing of mail templates, the re-parenting of rules and the tblWho shift).
//
//   build/release/bench/migration/tw_definitions_import_bench
//
// Each run gets a fresh installation (made before the clock starts). At the end the run prints the
// ratios: the procedure's time over the baseline's per N, and the time of 10N over the time of N
// (linear work gives 10).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "common/temp_folder.h"
#include "components/helpers/error_reporter.h"
#include "components/server/db_table_tool.h"
#include "components/server/installation_builder.h"
#include "components/server/names.h"
#include "components/server/server_session.h"
#include "data/xml_manip.h"
#include "import/bas_import_mgr.h"
#include "import/id_generator.h"
#include "migration/global_styles.h"
#include "migration/tables_fields_import.h"
#include "migration/workflow_templates.h"
#include "platform/adodb/recordset.h"
#include "records/db_field_info.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Also part of the project's folder name, which ProjectFolder builds as "Proj_" + kProject.
constexpr const char* kProject = "Bench";
constexpr tw::Long kTemplate = 1;

void Exec(const tw::ado::ConnectionPtr& c, const std::string& sql) {
  c->Execute(sql, nullptr, tw::ado::adCmdText | tw::ado::adExecuteNoRecords);
}

// A fresh installation with the project and its export in "Originals".
class Installation {
 public:
  // Builds everything in dependency order: server, project, the project's own rows, the XML
  // exports, and last the session. The session comes after the direct connections have written and
  // closed, so project_ and defs_ are taken from a project whose rows are already in place.
  explicit Installation(long n) {
    builder_ = std::make_unique<tw::InstallationBuilder>(root_.Path() / "Server");
    builder_->CreateServer();
    builder_->AddProject(3, kProject, kTemplate, 1, tw::schema::Product::Kelvra, true);
    builder_->Server()->CreateDatabase("Scratch");
    const fs::path originals = builder_->ServerFolder() / "Import" / "#Template#1" / "Originals";

    auto kelvra = builder_->Connect(tw::ProjectDefinitionsDatabaseName(kProject));
    // One transaction around the 300 inserts, so that they are committed once and not one by one.
    Exec(kelvra, "BEGIN");
    for (long i = 1; i <= 100; ++i) {
      // Rules form groups of ten: the first is a root with parent 0, the other nine point to it.
      // For i = 17, (17 - 1) % 10 = 6 and the parent is 11; for i = 20 it is 11 too, and 21 starts
      // the next group.
      Exec(kelvra, "INSERT INTO [tblRule] ([nID],[tName],[tTableName],[nParentID],[nOrder]) VALUES (" +
                       std::to_string(i) + ",'kelvra " + std::to_string(i) + "','tblDts'," +
                       (i % 10 == 1 ? std::string("0") : std::to_string(i - (i - 1) % 10)) + "," +
                       std::to_string(i) + ")");
      Exec(kelvra, "INSERT INTO [tblNotification] ([nID],[tName],[nMailTemplate]) VALUES (" +
                       std::to_string(i) + ",'kelvra " + std::to_string(i) + "'," +
                       std::to_string(i % 7 + 1) + ")");
      // IDs 50001 to 50100 lie far above those of the exported tblWho rows, which reach only 3334
      // at n = 10000.
      Exec(kelvra,
           "INSERT INTO [tblWho] ([nID],[nSelectedID]) VALUES (" + std::to_string(50000 + i) + ",18)");
    }
    Exec(kelvra, "COMMIT");
    kelvra->Close();

    auto c = builder_->Connect("Scratch");
    // Each call rebuilds the scratch table [x], fills it with rows 1 to n and saves it as
    // <table>.xml in Originals. The INSERT has no column list, so rowSql must give a value for
    // every column in the order of the CREATE statement. An empty string from rowSql leaves that
    // row out.
    auto write = [&](const std::string& table, const std::string& create, auto&& rowSql) {
      Exec(c, "DROP TABLE IF EXISTS [x]");
      Exec(c, create);
      Exec(c, "BEGIN");
      for (long i = 1; i <= n; ++i) {
        const std::string row = rowSql(i);
        if (!row.empty()) Exec(c, "INSERT INTO [x] VALUES (" + row + ")");
      }
      Exec(c, "COMMIT");
      auto rs = tw::ado::Recordset::Create();
      rs->Open("SELECT * FROM [x]", c, tw::ado::adOpenStatic, tw::ado::adLockOptimistic);
      // Detached from the connection before saving, so the XML is written from the rows the
      // recordset already holds.
      rs->SetActiveConnection(nullptr);
      if (!tw::CTwXMLManip().SaveRSToXML(rs, (originals / (table + ".xml")).string(), true, false, 1)) {
        throw std::runtime_error("cannot write " + table);
      }
      rs->Close();
    };
    const std::string id = "[nID] INT, ";
    write("tblRule",
          "CREATE TABLE [x] (" + id +
              "[tName] NVARCHAR(255), [tCaption] NVARCHAR(255), [tTableName] "
              "NVARCHAR(128), [nParentID] INT, [nOrder] INT)",
          [](long i) {
            // Same grouping in tens as the project's own rules, so the two sides use overlapping
            // rule IDs. nOrder is i % 50 and therefore repeats across templates.
            const long parent = i % 10 == 1 ? 0 : i - (i - 1) % 10;
            return std::to_string(i) + ",'lum " + std::to_string(i) + "','lum " + std::to_string(i) +
                   "','tblDts'," + std::to_string(parent) + "," + std::to_string(i % 50);
          });
    // Multiples of ten give no row, so the mail IDs have gaps: n = 1000 writes 900 rows, without
    // 10, 20 and so on.
    write("tblMail", "CREATE TABLE [x] (" + id + "[tName] NVARCHAR(255), [tFrom] NVARCHAR(255))", [](long i) {
      return i % 10 == 0 ? std::string() : std::to_string(i) + ",'m','lum" + std::to_string(i) + "@x'";
    });
    write("tblNotification", "CREATE TABLE [x] (" + id + "[tName] NVARCHAR(255), [nMailTemplate] INT)",
          [n](long i) {
            // The reference stays within 1 to n and is scattered, not ascending: with n = 1000, i
            // = 143 gives 1001 % 1000 + 1 = 2. Some references hit a gap in tblMail, such as i =
            // 287, which gives 10.
            return std::to_string(i) + ",'lum " + std::to_string(i) + "'," + std::to_string((i * 7) % n + 1);
          });
    write("tblWho", "CREATE TABLE [x] ([nID] INT, [nSelectedID] INT)",
          [](long i) { return std::to_string(i / 3 + 1) + "," + std::to_string(i % 40 + 1); });
    c->Close();

    session_ = std::make_shared<tw::ServerSession>();
    session_->Connect(builder_->ServerFolder());
    tw::Long state = 0;
    session_->OpenProject(tw::Variant(std::string(kProject)), state);
    project_ = session_->CurrentProject();
    defs_ = project_->DataStores().Item(tw::kStoreProjectDefinitions);
  }
  // The session is closed and released before the builder whose server it uses. Both go while
  // root_ still exists, because members are destroyed only after this body.
  ~Installation() {
    session_->Close();
    session_.reset();
    builder_.reset();
  }

  std::string ServerPath() const { return builder_->ServerFolder().string(); }
  // "#Template#1" is spelled out here and in the constructor, not derived from kTemplate, so the
  // places have to change together.
  std::string ProjectFolder() const {
    return (builder_->ServerFolder() / "Import" / "#Template#1" / (std::string("Proj_") + kProject)).string();
  }
  tw::ServerProjectPtr project_;
  tw::DataStorePtr defs_;

 private:
  // Declared before builder_, which is constructed on its path, so the folder object is also
  // destroyed after the builder.
  tw::test::TempFolder root_;
  std::unique_ptr<tw::InstallationBuilder> builder_;
  std::shared_ptr<tw::ServerSession> session_;
};

tw::Variant Names(std::initializer_list<const char*> names) {
  tw::List list;
  for (const char* n : names) list.emplace_back(std::string(n));
  return tw::Variant(std::move(list));
}

// The table imports alone, with the arguments the procedure gives them.
void Baseline(Installation& inst) {
  namespace im = tw::basImportMgr;
  // Runs first and gets the server path, while the table imports below read from the project
  // folder.
  tw::basLUMToKelvra::ImportProjGlobalStyles(inst.defs_, inst.project_, 0, inst.ServerPath());
  const std::string folder = inst.ProjectFolder();
  bool data = true;
  tw::Variant oldIds, newIds;
  im::ImpMgr_ImportTableFromXML(folder, inst.defs_, "tblMail", Names({"tFrom"}), "nID", 1, {}, {}, "", "", {},
                                "", {}, data, nullptr, &oldIds, &newIds);
  // The generator's source is the nID field of the tblNextID row for tblRule. Only the rule import
  // is given a generator.
  auto generator = std::make_shared<tw::CTwSysIDGenerator>();
  auto source = std::make_shared<tw::CTwDBFieldInfo>();
  source->SetTable("tblNextID");
  source->SetField("nID");
  source->SetDS(inst.defs_);
  source->SetWhere("tName='tblRule'");
  generator->SetSourceDBField(source);
  tw::Variant ruleOld, ruleNew;
  im::ImpMgr_ImportTableFromXML(folder, inst.defs_, "tblRule", Names({"tCaption", "tTableName", "nParentID"}),
                                "nID", 4, Names({"tblRuleCondition.xml"}), Names({"nRuleID"}), "", "", {}, "",
                                {}, data, generator, &ruleOld, &ruleNew);
  im::ImpMgr_ImportTableFromXML(folder, inst.defs_, "tblWho", Names({"nID", "nSelectedID"}), "nID", 3, {}, {},
                                "", "", {}, "", {}, data);
}

// Mean seconds per run, keyed by N. The benchmark fills both maps and main reads them after the
// runs; being ordered, they print in ascending N.
std::map<long, double> gProcedure;
std::map<long, double> gBaseline;

void BM_DefinitionsImport(benchmark::State& state) {
  const long n = state.range(0);
  tw::DbTableTool tool;
  double procedure = 0;
  double baseline = 0;
  long runs = 0;
  for (auto _ : state) {
    // The framework's timer runs only around the procedure, so the reported benchmark time
    // excludes setup, baseline and teardown. Clock measures both sides for the ratios.
    state.PauseTiming();
    double took[2] = {0, 0};
    // Alternate the order so that neither side always runs on a warmer machine.
    for (int k = 0; k < 2; ++k) {
      // Run 0 takes the procedure first (true == true), run 1 the baseline (true == false), and so
      // on. Whatever the order, each run does one of each.
      const bool full = (k == 0) == (runs % 2 == 0);
      Installation inst(n);
      const auto start = Clock::now();
      if (full) {
        state.ResumeTiming();
        tw::basLUMToKelvra::ImportTablesAndFieldsFromXML(inst.project_, inst.defs_, nullptr, 0, tool,
                                                         inst.ServerPath());
        state.PauseTiming();
      } else {
        Baseline(inst);
      }
      // Read before inst goes out of scope, so tearing down the installation is not counted. Slot
      // 0 is the procedure, slot 1 the baseline.
      took[full ? 0 : 1] = std::chrono::duration<double>(Clock::now() - start).count();
    }
    procedure += took[0];
    baseline += took[1];
    ++runs;
    // The loop expects a running timer when it advances or ends, so the pause has to be undone
    // here.
    state.ResumeTiming();
  }
  gProcedure[n] = procedure / static_cast<double>(runs);
  gBaseline[n] = baseline / static_cast<double>(runs);
  state.counters["baseline_s"] = gBaseline[n];
  state.counters["ratio"] = gProcedure[n] / gBaseline[n];
}
// main looks up the sizes 1000 and 10000 by value for its scaling line, so a change here has to be
// made there too.
BENCHMARK(BM_DefinitionsImport)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out in place of BENCHMARK_MAIN because the summary can be printed only after all
// benchmarks have run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [n, t] : gProcedure) {
    std::printf("N=%ld: procedure %.3f s, baseline %.3f s, procedure/baseline %.3f\n", n, t, gBaseline[n],
                t / gBaseline[n]);
  }
  // A command-line filter can leave out one size. Without this check operator[] would insert a
  // zero for it and the ratios would be meaningless.
  if (gProcedure.count(1000) && gProcedure.count(10000)) {
    std::printf("time(10000)/time(1000): procedure %.2f, baseline %.2f\n",
                gProcedure[10000] / gProcedure[1000], gBaseline[10000] / gBaseline[1000]);
  }
  return 0;
}
