// Speed of the record-table copy of the projects migration: ImportRecords over a LUM data database
// whose tblDts holds N records of 20 columns (the other record tables empty), against the sqlite3
// shell doing ATTACH + CREATE TABLE + INSERT INTO ... SELECT on the same files, side by side in one
// run.
//
//   build/release/bench/migration/tw_import_records_bench
//
// Each iteration runs both, in alternating order, on the same installation; between runs (not timed)
// the Kelvra data database is put back as it was (the copy dropped, Kelvra's table renamed back,
// VACUUM, WAL checkpoint). The benchmark's time is that of ImportRecords; the counters give the shell's
// time and the ratios ImportRecords / shell of the sums and of the fastest runs.
//
// The shell loads the twkelvra extension (the collations and functions the server registers) so that
// it can create a table of the same layout as the server's and copy into it the way the server does;
// like the server it runs with synchronous=NORMAL.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/memory_sinks.h"
#include "common/temp_folder.h"
#include "components/helpers/operator_notice.h"
#include "components/server/db_table_tool.h"
#include "components/server/installation_builder.h"
#include "components/server/names.h"
#include "components/server/server_session.h"
#include "core/error.h"
#include "migration/project_data_migration.h"
#include "platform/dbserver/sqlite_functions.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kProject = "Bench";

// The 20 columns of the records, as a project after its definitions are migrated has them on both sides.
constexpr const char* kRecordColumns =
    "[nID] INT NOT NULL, [tTitle] NVARCHAR(255), [nStatus] INT, [nPriority] INT, [nAssignedTo] INT, "
    "[nSubmitter] INT, [dtCreated] DATETIME, [dtModified] DATETIME, [tDescription] NTEXT, [nCategory] INT, "
    "[nSeverity] INT, [tVersion] NVARCHAR(50), [tComponent] NVARCHAR(100), [nEstimate] INT, [nSpent] INT, "
    "[fClosed] BIT NOT NULL DEFAULT 0, [dtDue] DATETIME, [tReporterEmail] NVARCHAR(255), [nParentID] INT, "
    "[tResolution] NVARCHAR(255), PRIMARY KEY ([nID])";

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    tw::Raise(tw::errnum::DbGeneric, "bench", std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// Writes n records into tblDts of the database file, directly through SQLite (with the server's
// collations and functions registered).
void FillRecords(const fs::path& file, long n, long firstId) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
  tw::dbserver::RegisterServerFunctions(db);
  const std::string sql =
      "WITH RECURSIVE c(n) AS (SELECT " + std::to_string(firstId) +
      " UNION ALL SELECT n + 1 FROM c WHERE n < " + std::to_string(firstId + n - 1) +
      ") INSERT INTO tblDts SELECT n, 'Record title number ' || n, n % 7, n % 5, 18 + n % 300, 18 + n % 250, "
      "'2023-05-01 08:30:00', '2024-02-11 17:45:10', 'A description of the problem found in record ' || n || "
      "', with the steps that show it.', n % 12, n % 4, '2.' || (n % 9), 'Component ' || (n % 40), n % 16, n "
      "% 11, "
      "n % 2, '2024-06-30 00:00:00', 'reporter' || (n % 500) || '@example.org', CASE WHEN n % 10 = 0 THEN n "
      "- 1 END, "
      "CASE WHEN n % 2 = 0 THEN 'Fixed in build ' || (n % 97) END FROM c";
  Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, "fill");
  Check(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db, "checkpoint");
  sqlite3_close(db);
}

// The CREATE TABLE statement SQLite keeps for the table, under another name.
std::string CreateStatementAs(const fs::path& file, const std::string& table, const std::string& newName) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?1", -1, &st,
                           nullptr),
        db, "prepare");
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::string sql;
  if (sqlite3_step(st) == SQLITE_ROW) sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  const std::string prefix = "CREATE TABLE \"" + table + "\"";
  if (sql.rfind(prefix, 0) != 0) tw::Raise(tw::errnum::DbGeneric, "bench", "unexpected schema: " + sql);
  return "CREATE TABLE \"" + newName + "\"" + sql.substr(prefix.size());
}

// Runs the program with the arguments and waits for it; true when it ended with exit code 0.
bool RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class QuietNotice : public tw::OperatorNotice {
 public:
  void ShowMessage(std::string_view) override {}
};

void BM_ImportRecordsAgainstSqliteShell(benchmark::State& state) {
  const long records = static_cast<long>(state.range(0));
  const tw::test::TempFolder folder;
  const fs::path& root = folder.Path();
  tw::OperatorNotice::Install(std::make_shared<QuietNotice>());
  double importTotal = 0, shellTotal = 0;
  double importBest = std::numeric_limits<double>::max(), shellBest = std::numeric_limits<double>::max();
  try {
    tw::InstallationBuilder builder(root / "Server");
    builder.CreateServer();
    builder.CreateLumServerDatabases();
    builder.AddProject(3, kProject, 1, 1, tw::schema::Product::Kelvra, true);
    builder.AddProject(3, kProject, 1, 1, tw::schema::Product::Lum, true);
    const std::string kelvraDb = tw::ProjectDataDatabaseName(kProject);
    const std::string lumDb = tw::LumDatabaseName(kelvraDb);
    for (const std::string& db : {kelvraDb, lumDb}) {
      auto c = builder.Connect(db);
      c->Execute("DROP TABLE [tblDts]", nullptr, tw::ado::adCmdText | tw::ado::adExecuteNoRecords);
      c->Execute(std::string("CREATE TABLE [tblDts] (") + kRecordColumns + ")", nullptr,
                 tw::ado::adCmdText | tw::ado::adExecuteNoRecords);
      c->Close();
    }
    const fs::path kelvraFile = builder.Config().databaseFolder / (kelvraDb + ".db");
    const fs::path lumFile = builder.Config().databaseFolder / (lumDb + ".db");
    FillRecords(lumFile, records, 1);
    FillRecords(kelvraFile, 1000, 1);
    const std::string shellCreate = CreateStatementAs(lumFile, "tblDts", "tblDts_Shell");
    const std::string shellScript = "PRAGMA synchronous=NORMAL; ATTACH '" + lumFile.string() + "' AS lum; " +
                                    shellCreate +
                                    "; INSERT INTO \"tblDts_Shell\" SELECT * FROM lum.\"tblDts\";";

    auto session = std::make_shared<tw::ServerSession>();
    session->Connect(builder.ServerFolder());
    tw::Long openState = 0;
    session->OpenProject(tw::Variant(std::string(kProject)), openState);
    const tw::ServerProjectPtr project = session->CurrentProject();
    const tw::DataStorePtr data = project->DataStores().Item(tw::kStoreProjectData);
    auto lum = std::make_shared<tw::DataStore>();
    if (!lum->Open(lumDb, data->ServerName(), tw::kStoreLum, data->DBType(), "", "", "")) {
      state.SkipWithError("the LUM data database cannot be opened");
      return;
    }
    const tw::ado::ConnectionPtr kelvra = data->GetConnection(1);
    auto exec = [&](const std::string& sql) {
      kelvra->Execute(sql, nullptr, tw::ado::adCmdText | tw::ado::adExecuteNoRecords);
    };
    auto settle = [&] {
      exec("VACUUM");
      exec("PRAGMA wal_checkpoint(TRUNCATE)");
    };
    settle();
    tw::DbTableTool tool;
    tw::test::MemoryStatus status;
    const std::vector<std::string> shell = {
        TW_SQLITE3_SHELL, "-bail", "-cmd", ".load " TW_COLLATION_EXTENSION, kelvraFile.string(), shellScript};

    auto runImport = [&]() -> double {
      const auto start = Clock::now();
      const bool ok = tw::basLUMToKelvra::ImportRecords(project, lum, tool, status);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (!ok) tw::Raise(tw::errnum::DbGeneric, "bench", "ImportRecords failed");
      // Back as it was: the copies dropped, Kelvra's tables in their places again.
      for (std::string_view t : tw::basLUMToKelvra::kRecordTables) {
        const std::string table(t);
        exec("DROP TABLE " + tw::BracketName(table));
        exec("sp_rename " + tw::BracketName(table + "_KelvraOrig") + ", " + table);
      }
      settle();
      return seconds;
    };
    auto runShell = [&]() -> double {
      const auto start = Clock::now();
      const bool ok = RunProgram(shell);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (!ok) tw::Raise(tw::errnum::DbGeneric, "bench", "the sqlite3 shell failed");
      exec("DROP TABLE [tblDts_Shell]");
      settle();
      return seconds;
    };

    bool importFirst = true;
    for (auto _ : state) {
      double importSeconds = 0, shellSeconds = 0;
      if (importFirst) {
        importSeconds = runImport();
        shellSeconds = runShell();
      } else {
        shellSeconds = runShell();
        importSeconds = runImport();
      }
      importFirst = !importFirst;
      importTotal += importSeconds;
      shellTotal += shellSeconds;
      importBest = std::min(importBest, importSeconds);
      shellBest = std::min(shellBest, shellSeconds);
      state.SetIterationTime(importSeconds);
    }
    lum->Close(4);
    session->Close();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  tw::OperatorNotice::Install(nullptr);
  const double n = static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(records);
  state.counters["import_s"] = n > 0 ? importTotal / n : 0;
  state.counters["shell_s"] = n > 0 ? shellTotal / n : 0;
  state.counters["ratio"] = shellTotal > 0 ? importTotal / shellTotal : 0;
  state.counters["ratio_best"] = shellBest > 0 && n > 0 ? importBest / shellBest : 0;
}

BENCHMARK(BM_ImportRecordsAgainstSqliteShell)
    ->Arg(1000000)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
