// The users migration through ODBC against the same migration on the embedded server.
//
//   build/release/bench/odbc/tw_odbc_users_bench
//
// BM_UsersOdbcVsEmbedded/N  a sample of N LUM users, made once; each repetition migrates two fresh
//                           copies of it, one whose configuration names the ODBC server (Debian's
//                           SQLite ODBC driver over the same database files, the test mode of the
//                           backend) and one on the embedded server, in alternating order. The
//                           benchmark's time is the ODBC run's; embedded_s, odbc_s and ratio (odbc /
//                           embedded, the median of the repetitions' ratios) are counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/memory_sinks.h"
#include "common/temp_folder.h"
#include "components/helpers/operator_notice.h"
#include "components/server/db_table_tool.h"
#include "components/server/server_config.h"
#include "components/server/server_session.h"
#include "migration/users_migration.h"
#include "sample_installation.h"

namespace {

namespace fs = std::filesystem;

fs::path MakeSample(tw::Long users, const fs::path& folder) {
  // Made in a child process, so that what making it costs stays out of this process.
  const bool made = tw::test::RunInChild([&] {
                      tw::sample::SampleOptions options;
                      options.lumUsers = users;
                      options.kelvraUsers = 50;
                      options.lumGroups = 40;
                      options.seed = 7;
                      tw::sample::CreateSampleInstallation(folder, options);
                    }).Ok();
  if (!made) throw std::runtime_error("the sample could not be made");
  return folder;
}

fs::path Copy(const fs::path& sample, const fs::path& copy, bool odbc) {
  std::error_code ec;
  fs::remove_all(copy, ec);
  fs::copy(sample, copy, fs::copy_options::recursive);
  if (odbc) {
    const fs::path server = copy / tw::sample::kServerFolderName;
    tw::ServerConfig config = tw::ServerConfig::Load(server);
    config.serverKind = "odbc";
    config.dialect = "sqlite-files";
    config.connectionString =
        std::string("Driver=SQLite3;StepAPI=1;SyncPragma=NORMAL;Timeout=30000;LoadExt=") +
        TW_SQLITE_EXTENSION;
    config.Save(server);
  }
  return copy;
}

double Migrate(const fs::path& sample) {
  auto session = std::make_shared<tw::ServerSession>();
  session->Connect(sample / tw::sample::kServerFolderName);
  tw::DbTableTool tool;
  tw::test::MemoryStatus status;
  const auto start = std::chrono::steady_clock::now();
  tw::basLUMToKelvra::MigrateUsersDB(tool, status, *session);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  session->Close();
  return seconds;
}

void BM_UsersOdbcVsEmbedded(benchmark::State& state) {
  const auto users = static_cast<tw::Long>(state.range(0));
  const tw::test::TempFolder folder;
  const fs::path& root = folder.Path();
  const fs::path sample = MakeSample(users, root / "sample");
  std::vector<double> ratios;
  double embeddedTotal = 0, odbcTotal = 0;
  int turn = 0;
  for (auto _ : state) {
    double embedded = 0, odbc = 0;
    // The order alternates, so that neither run always finds the machine warmed by the other.
    for (int k = 0; k < 2; ++k) {
      if ((k + turn) % 2 == 0) {
        embedded = Migrate(Copy(sample, root / "embedded", false));
      } else {
        odbc = Migrate(Copy(sample, root / "odbc", true));
      }
    }
    ++turn;
    embeddedTotal += embedded;
    odbcTotal += odbc;
    ratios.push_back(odbc / embedded);
    state.SetIterationTime(odbc);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["lum_users"] = static_cast<double>(users);
  state.counters["embedded_s"] = embeddedTotal / static_cast<double>(ratios.size());
  state.counters["odbc_s"] = odbcTotal / static_cast<double>(ratios.size());
  state.counters["ratio"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_UsersOdbcVsEmbedded)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(5)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
