// Time and peak memory of the users migration over a generated sample installation of N LUM users.
//
//   build/h8-rel/bench/migration/tw_users_migration_bench --benchmark_filter='/100000'
//
// Each iteration makes a fresh sample (not timed) and runs MigrateUsersDB on it (timed). The counter
// peak_rss_MiB is the process's peak resident memory during the migration alone: the peak is reset
// (Linux: "5" written to /proc/self/clear_refs) before the run and read (VmHWM) after it; rss_before_MiB
// is what the process held when the run started.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "components/helpers/operator_notice.h"
#include "components/server/db_table_tool.h"
#include "components/server/server_session.h"
#include "migration/users_migration.h"
#include "sample_installation.h"

namespace {

namespace fs = std::filesystem;

double StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size()));
  }
  return 0;
}

bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out);
}

void BM_MigrateUsers(benchmark::State& state) {
  const auto lumUsers = static_cast<tw::Long>(state.range(0));
  double peak = 0;
  double before = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = fs::temp_directory_path() / ("tw-users-bench-" + std::to_string(std::random_device{}()));
    tw::sample::SampleOptions options;
    options.lumUsers = lumUsers;
    options.kelvraUsers = 50;
    options.lumGroups = 40;
    options.seed = 7;
    const auto summary = tw::sample::CreateSampleInstallation(folder, options);
    auto session = std::make_shared<tw::ServerSession>();
    session->Connect(summary.serverFolder);
    tw::DbTableTool tool;
    tw::MemoryStatus status;
    const bool resetOk = ResetPeak();
    before = StatusKiB("VmRSS");
    state.ResumeTiming();

    tw::basLUMToKelvra::MigrateUsersDB(tool, status, *session);

    state.PauseTiming();
    peak = resetOk ? StatusKiB("VmHWM") : 0;
    session->Close();
    session.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
    state.ResumeTiming();
  }
  state.counters["lum_users"] = static_cast<double>(lumUsers);
  state.counters["peak_rss_MiB"] = peak / 1024.0;
  state.counters["rss_before_MiB"] = before / 1024.0;
}

BENCHMARK(BM_MigrateUsers)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
