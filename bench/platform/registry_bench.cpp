// The registry file reader on the shapes of hostile files that once took minutes and gigabytes: many
// key removals, megabytes of line ends, a key nested far too deep. Time should grow linearly with the
// file (the fitted complexity is reported), and a child process's peak memory per byte of file shows
// that memory does too.
#include <benchmark/benchmark.h>

#include <string>

#include "common/child_process.h"
#include "core/error.h"
#include "platform/registry/registry.h"

namespace {

using tw::registry::Registry;

std::string Removals(long keys) {
  std::string file = "REGEDIT4\r\n";
  for (long i = 0; i < keys; ++i)
    file += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Many\\K" + std::to_string(i) + "]\r\n";
  for (long i = 0; i < keys; ++i)
    file += "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Many\\K" + std::to_string(i) + "]\r\n";
  return file;
}

std::string LineEnds(long megabytes) {
  std::string file;
  file.reserve((static_cast<std::size_t>(megabytes) << 20) + 128);
  file = "REGEDIT4";
  file.append(static_cast<std::size_t>(megabytes) << 20, '\n');
  file += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\TarnWick\\Ostrelweb]\r\n\"OstrelPath\"=\"/srv/kelvra\"\r\n";
  return file;
}

void BM_Registry_KeyRemovals(benchmark::State& state) {
  const std::string file = Removals(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(Registry::Parse(file));
  state.SetComplexityN(state.range(0));
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
}
BENCHMARK(BM_Registry_KeyRemovals)
    ->RangeMultiplier(2)
    ->Range(10000, 80000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

void BM_Registry_LineEnds(benchmark::State& state) {
  const std::string file = LineEnds(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(Registry::Parse(file));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Registry_LineEnds)
    ->RangeMultiplier(2)
    ->Range(8, 64)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// Refused at once: 100,000 levels (200 KB) are more than the 512 allowed.
void BM_Registry_DeepKeyRefused(benchmark::State& state) {
  std::string file = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE";
  for (int i = 0; i < 100000; ++i) file += "\\k";
  file += "]\r\n";
  for (auto _ : state) {
    try {
      Registry::Parse(file);
      state.SkipWithError("the deep key was read");
    } catch (const tw::TwError&) {
    }
  }
}
BENCHMARK(BM_Registry_DeepKeyRefused)->Unit(benchmark::kMillisecond);

// Peak memory of a child that builds a file of 50 MB of line ends and reads it, against one that only
// builds it: the difference is what reading takes.
long ChildPeakKb(bool parse) {
  return tw::test::RunInChild([parse] {
           const std::string file = LineEnds(50);
           if (parse) benchmark::DoNotOptimize(Registry::Parse(file));
         })
      .peakKiB;
}

void BM_Registry_LineEndsPeakMemory(benchmark::State& state) {
  long built = 0, read = 0;
  for (auto _ : state) {
    built = ChildPeakKb(false);
    read = ChildPeakKb(true);
  }
  if (built < 0 || read < 0) {
    state.SkipWithError("a child process failed");
    return;
  }
  state.counters["file_MB"] = 50 * 1.048576;
  state.counters["peak_built_MB"] = static_cast<double>(built) / 1024;
  state.counters["peak_read_MB"] = static_cast<double>(read) / 1024;
  state.counters["read_bytes_per_file_byte"] = static_cast<double>(read - built) / (50.0 * 1024);
}
BENCHMARK(BM_Registry_LineEndsPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
