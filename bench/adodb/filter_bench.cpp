// Recordset filters over 100,000 rows, against a hand-written loop that tests the same condition on
// the same values.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench_data.h"
#include "core/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using tw::Variant;

// Checks and times recordset filters against plain loops over the same generated rows. Each
// benchmark hands RunFilter a criteria string and a predicate that must express the same
// condition; RunFilter times both and reports an error if their counts differ. The predicates read
// columns by their position in MakeRows, so reordering columns there breaks them.
struct Case {
  const char* criteria;
  bool (*plain)(const std::vector<Variant>& row);
};

bool Mixed(const std::vector<Variant>& r) {
  const std::string& name = r[1].Str();
  const bool like =
      name.size() >= 6 && tw::CompareTextNoCase(std::string_view(name).substr(0, 6), "name 1") == 0;
  // Mirrors AND binding tighter than OR. Currency is scaled by 10,000, so 100000000 stands for
  // 10000. Rows 10000 to 19999 pass the first part and rows 81038 onwards the second, 28,962 in
  // all.
  return (r[3].ToLongLong() >= 1000 && like) || r[4].ToCurrency().scaled > 100000000;
}

bool Equality(const std::vector<Variant>& r) {
  return tw::CompareTextNoCase(r[16].Str(), "label 42") == 0;
}

bool IdList(const std::vector<Variant>& r) {
  const std::int64_t id = r[3].ToLongLong();
  for (int k = 0; k < 50; ++k) {
    // The ids run from 100 to 1913 in steps of 37 and must stay the same as in IdListCriteria. Ten
    // rows share each parent id, so 500 rows match.
    if (id == 100 + k * 37) return true;
  }
  return false;
}

std::string IdListCriteria() {
  std::string s;
  for (int k = 0; k < 50; ++k)
    s += (k ? " OR " : "") + std::string("[nParentID]=") + std::to_string(100 + k * 37);
  return s;
}

void RunFilter(benchmark::State& state, const std::string& criteria,
               bool (*plain)(const std::vector<Variant>&)) {
  static const tw::ado::ResultSet rows = tw::test::MakeRows(100000);
  auto rs = tw::ado::Recordset::Create();
  rs->OpenFromResult(rows, nullptr, tw::ado::adLockBatchOptimistic, "bench");
  double ours = 0, hand = 0;
  long matched = 0, expected = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    rs->SetFilter(Variant(criteria));
    // Counted inside the timed span, so any work left until the count is asked for is measured
    // too.
    matched = rs->RecordCount();
    const auto t1 = Clock::now();
    long n = 0;
    for (const auto& row : rows.rows) n += plain(row) ? 1 : 0;
    // Keeps the compiler from discarding the loop.
    benchmark::DoNotOptimize(n);
    const auto t2 = Clock::now();
    expected = n;
    ours += std::chrono::duration<double>(t1 - t0).count();
    hand += std::chrono::duration<double>(t2 - t1).count();
  }
  if (matched != expected) state.SkipWithError("the filter and the loop disagree");
  const double n = static_cast<double>(state.iterations());
  state.counters["rows_matched"] = static_cast<double>(matched);
  state.counters["filter_ms"] = ours / n * 1e3;
  state.counters["loop_ms"] = hand / n * 1e3;
  state.counters["ratio"] = ours / hand;
}

void BM_Filter_Mixed_vs_Loop(benchmark::State& state) {
  RunFilter(state, "nParentID >= 1000 AND tName LIKE 'name 1*' OR fAmount > 10000", Mixed);
}
void BM_Filter_TextEquality_vs_Loop(benchmark::State& state) {
  RunFilter(state, "[tLabel]='Label 42'", Equality);
}
void BM_Filter_IdList_vs_Loop(benchmark::State& state) {
  RunFilter(state, IdListCriteria(), IdList);
}

BENCHMARK(BM_Filter_Mixed_vs_Loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter_TextEquality_vs_Loop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter_IdList_vs_Loop)->Unit(benchmark::kMillisecond);

}  // namespace
