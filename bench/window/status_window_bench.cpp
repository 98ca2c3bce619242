// What the status window costs a run per row: a table of 1,000,000 rows counted through run::TableCopy
// with no one watching (the floor), with the terminal's status line watching (on a terminal: the
// repaint every quarter of a second), and with the window's status window watching (offscreen: the
// label, the bar and the window system's events every tenth of a second). Run side by side, the
// ratios to the floor say what showing the progress adds to every row.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <sstream>

#include "shell/console.h"
#include "shell/menu_run.h"
#include "shell/status_window.h"
#include "shell/window/frm_status.h"
#include "support/run_report.h"

namespace {

constexpr std::int64_t kRows = 1'000'000;

void CountRows(tw::run::ProgressListener* listener) {
  tw::run::RunReport report("Users", {});
  tw::run::ScopedCurrentReport current(report);
  tw::menu::ScopedProgressListener watching(listener);
  tw::run::TableCopy copy("Users_mdb", "tblUser", kRows);
  for (std::int64_t i = 0; i < kRows; ++i) {
    copy.RowRead();
    copy.Copied();
  }
  copy.End();
}

void BM_RowsWatchedByNobody(benchmark::State& state) {
  for (auto _ : state) CountRows(nullptr);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_RowsWatchedByTheStatusLine(benchmark::State& state) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  tw::Console console(in, out, err, tw::Console::Options{true, true, 80, -1});
  for (auto _ : state) {
    tw::StatusWindow status(console);
    status.Show();
    status.SetStatusMsg("Migrating Users_mdb... Importing users...");
    CountRows(&status);
    status.Unload();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_RowsWatchedByTheStatusWindow(benchmark::State& state) {
  for (auto _ : state) {
    tw::window::frmStatus status;
    status.Show();
    status.SetStatusMsg("Migrating Users_mdb... Importing users...");
    CountRows(&status);
    status.Unload();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_RowsWatchedByNobody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsWatchedByTheStatusLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsWatchedByTheStatusWindow)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
