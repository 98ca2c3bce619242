// Persisted XML: loading and saving a 100,000-row, 20-column file through a recordset, against
// parsing and printing the same text with pugixml alone; and the memory a load takes for 50,000
// against 100,000 rows (each measured in a fresh process, so that neither inherits the other's heap).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>

#include "bench_data.h"
#include "common/process_memory.h"
#include "common/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string& Xml100k() {
  static const std::string xml = tw::test::MakeXml(100000);
  return xml;
}

struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

void BM_PersistXml_LoadSave_vs_Pugixml(benchmark::State& state) {
  const std::string& xml = Xml100k();
  double ours = 0, plain = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      auto rs = tw::ado::Recordset::Create();
      rs->OpenFromXmlText(xml, "bench.xml");
      std::string out = rs->SaveToXmlText();
      benchmark::DoNotOptimize(out.data());
    }
    const auto t1 = Clock::now();
    {
      pugi::xml_document doc;
      if (!doc.load_buffer(xml.data(), xml.size())) state.SkipWithError("pugixml cannot parse the file");
      StringWriter w;
      w.text.reserve(xml.size());
      doc.save(w, "", pugi::format_raw, pugi::encoding_utf8);
      benchmark::DoNotOptimize(w.text.data());
    }
    const auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["file_MB"] = static_cast<double>(xml.size()) / 1e6;
  state.counters["recordset_ms"] = ours / n * 1e3;
  state.counters["pugixml_ms"] = plain / n * 1e3;
  state.counters["ratio"] = ours / plain;
}
BENCHMARK(BM_PersistXml_LoadSave_vs_Pugixml)->Unit(benchmark::kMillisecond)->Iterations(5);

// Where the recordset's time goes: loading, saving and freeing the same file, each timed alone.
void BM_PersistXml_LoadSaveFreeSplit(benchmark::State& state) {
  const std::string& xml = Xml100k();
  double load = 0, save = 0, release = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto rs = tw::ado::Recordset::Create();
    rs->OpenFromXmlText(xml, "bench.xml");
    const auto t1 = Clock::now();
    std::string out = rs->SaveToXmlText();
    benchmark::DoNotOptimize(out.data());
    const auto t2 = Clock::now();
    rs.reset();
    const auto t3 = Clock::now();
    load += std::chrono::duration<double>(t1 - t0).count();
    save += std::chrono::duration<double>(t2 - t1).count();
    release += std::chrono::duration<double>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["load_ms"] = load / n * 1e3;
  state.counters["save_ms"] = save / n * 1e3;
  state.counters["free_ms"] = release / n * 1e3;
}
BENCHMARK(BM_PersistXml_LoadSaveFreeSplit)->Unit(benchmark::kMillisecond)->Iterations(5);

// Peak resident set, in KiB, of a fresh process (this program started again) that loads the file
// and saves it to text, or, for "-", does nothing (the baseline). The child reports its own peak
// (VmHWM): a new program image starts a new address space, whose peak owes nothing to this one.
long ChildPeakKb(const std::string& path) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string cmd = "'" + self + "' --load-save-child '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  long kb = -1;
  if (std::fscanf(p, "%ld", &kb) != 1) kb = -1;
  return pclose(p) == 0 ? kb : -1;
}

int LoadSaveChild(const char* path) {
  try {
    if (std::string_view(path) != "-") {
      auto rs = tw::ado::Recordset::Create();
      rs->Open(path);
      std::string out = rs->SaveToXmlText();
      benchmark::DoNotOptimize(out.data());
    }
    std::printf("%ld\n", tw::test::OwnPeakKiB());
    return 0;
  } catch (...) {
    return 1;
  }
}

void BM_PersistXml_MemoryGrowth(benchmark::State& state) {
  const tw::test::TempFolder folder;
  const std::string half = folder / "tw_bench_50k.xml";
  const std::string full = folder / "tw_bench_100k.xml";
  std::uintmax_t halfBytes = 0, fullBytes = 0;
  for (const auto& [path, rows] : {std::pair{half, 50000}, std::pair{full, 100000}}) {
    std::ofstream(path, std::ios::binary) << tw::test::MakeXml(rows);
  }
  halfBytes = std::filesystem::file_size(half);
  fullBytes = std::filesystem::file_size(full);
  long base = 0, kb50 = 0, kb100 = 0;
  for (auto _ : state) {
    base = ChildPeakKb("-");
    kb50 = ChildPeakKb(half);
    kb100 = ChildPeakKb(full);
  }
  if (base < 0 || kb50 < 0 || kb100 < 0) {
    state.SkipWithError("a child process failed");
    return;
  }
  state.counters["base_MB"] = static_cast<double>(base) / 1024;
  state.counters["rss_50k_MB"] = static_cast<double>(kb50) / 1024;
  state.counters["rss_100k_MB"] = static_cast<double>(kb100) / 1024;
  state.counters["file_100k_MB"] = static_cast<double>(fullBytes) / 1e6;
  // Linear memory: the growth from 50k to 100k rows equals the growth from 0 to 50k.
  state.counters["growth_ratio"] = static_cast<double>(kb100 - base) / static_cast<double>(kb50 - base);
  state.counters["peak_per_file_byte"] =
      static_cast<double>(kb100 - kb50) * 1024 / static_cast<double>(fullBytes - halfBytes);
}
BENCHMARK(BM_PersistXml_MemoryGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--load-save-child") return LoadSaveChild(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
