// XSD table definitions as a file from outside may make them: CreateTableFromFile of a definition of
// n and of 2n indexes (a new table), and of n and 2n columns (a table that exists already, completed
// and verified), each in a database of its own, side by side in one run; the counters give the time
// of 2n over that of n (linear reading gives about 2). Then the time a refusal takes: 10,000
// indexes, a table name of 30 MB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/memory_sinks.h"
#include "common/test_db_server.h"
#include "components/helpers/error_reporter.h"
#include "components/server/data_store.h"
#include "data/xsd_dt_mgr.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Definition(const std::string& table, const std::string& columns, const std::string& indexes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:od=\"urn:schemas-microsoft-com:officedata\">\n"
         "<xsd:element name=\"" +
         table + "\"><xsd:annotation><xsd:appinfo>\n" + indexes +
         "</xsd:appinfo></xsd:annotation><xsd:complexType><xsd:sequence>\n" + columns +
         "</xsd:sequence></xsd:complexType></xsd:element></xsd:schema>\n";
}

std::string WithIndexes(int n) {
  std::string indexes;
  for (int i = 0; i < n; ++i) {
    indexes += "<od:index index-name=\"ix" + std::to_string(i) + "\" index-key=\"" +
               (i % 2 == 0 ? "a b" : "b a") + "\" primary=\"no\" unique=\"no\"/>\n";
  }
  return Definition("tblIdx",
                    "<xsd:element name=\"a\" type=\"xsd:int\"/><xsd:element name=\"b\" type=\"xsd:int\"/>\n",
                    indexes);
}

std::string WithColumns(int n) {
  std::string columns;
  for (int i = 0; i < n; ++i)
    columns += "<xsd:element name=\"c" + std::to_string(i) + "\" minOccurs=\"0\" type=\"xsd:int\"/>\n";
  return Definition("tblCols", columns, "");
}

// Seconds of CreateTableFromFile on the definition in a new database; with again, the second of
// two applications (the table then exists and is completed).
double Apply(const std::string& definition, bool again) {
  tw::test::TestDbServer server;
  const std::string file = (server.Folder() / "t.xsd").string();
  std::ofstream(file) << definition;
  double seconds = 0;
  {
    auto store = server.CreateStore("Proj_Def", 64);
    tw::test::ScopedMemorySink sink(1);
    if (again) tw::CTwXSDDTMgr().CreateTableFromFile(store, file);
    const auto t0 = Clock::now();
    tw::CTwXSDDTMgr().CreateTableFromFile(store, file);
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    store->Close();
  }
  return seconds;
}

// n and 2n taking turns; the counters are the medians.
void Compare(benchmark::State& state, std::string (*make)(int), bool again) {
  const int n = static_cast<int>(state.range(0));
  const std::string one = make(n), two = make(2 * n);
  std::vector<double> a, b;
  for (auto _ : state) {
    a.push_back(Apply(one, again));
    b.push_back(Apply(two, again));
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["n_ms"] = median(a) * 1e3;
  state.counters["2n_ms"] = median(b) * 1e3;
  state.counters["ratio_2n_over_n"] = median(b) / median(a);
}

void BM_Xsd_Indexes(benchmark::State& state) {
  Compare(state, WithIndexes, false);
}
BENCHMARK(BM_Xsd_Indexes)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Xsd_ColumnsOfAnExistingTable(benchmark::State& state) {
  Compare(state, WithColumns, true);
}
BENCHMARK(BM_Xsd_ColumnsOfAnExistingTable)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(5);

// What refusing a hostile definition costs.
void BM_Xsd_Refusals(benchmark::State& state) {
  const std::string many = WithIndexes(10000);
  const std::string longName =
      Definition(std::string(30 << 20, 't'), "<xsd:element name=\"a\" type=\"xsd:int\"/>", "");
  double manyMs = 0, longMs = 0;
  for (auto _ : state) {
    manyMs = Apply(many, false) * 1e3;
    longMs = Apply(longName, false) * 1e3;
  }
  state.counters["indexes_10000_ms"] = manyMs;
  state.counters["name_30MB_ms"] = longMs;
}
BENCHMARK(BM_Xsd_Refusals)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
