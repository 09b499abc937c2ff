// keelson-compare's work on 20 result files (two sides of ten), in parts: reading the
// files' text, comparing, and each rendering. The files are the program's own 640 × 480
// result with one figure varied per file. The whole process on 20 files is timed by
// perf/compare_files.sh.
//
// Run by hand, for instance:
//   perf_compare_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "results/compare.h"
#include "results/html.h"
#include "results/reader.h"
#include "results/render.h"

namespace {

using namespace keelson::results;

std::vector<std::string> twentyFiles() {
  std::ifstream file(std::string(KEELSON_SOURCE_DIR) + "/tests/results/data/full32.ksnresult",
                     std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  const std::string base = text.str();
  std::vector<std::string> files;
  const std::string row = "(16, 16)\t       0.001\t10101010.101\t    2466.067";
  for (int i = 0; i < 20; ++i) {
    std::string copy = base;
    char edited[96];
    std::snprintf(edited, sizeof edited, "(16, 16)\t       0.001\t10101010.101\t%12.3f",
                  2400.0 + i);
    const std::size_t at = copy.find(row);
    if (at != std::string::npos) copy.replace(at, row.size(), edited);
    files.push_back(copy);
  }
  return files;
}

std::vector<Side> read(const std::vector<std::string>& files) {
  std::vector<Side> sides{{"A", {}}, {"B", {}}};
  for (std::size_t i = 0; i < files.size(); ++i) {
    sides[i < files.size() / 2 ? 0 : 1].results.push_back(
        readResultText(files[i], "r" + std::to_string(i)));
  }
  return sides;
}

void BM_Read20(benchmark::State& state) {
  const auto files = twentyFiles();
  for (auto _ : state) benchmark::DoNotOptimize(read(files));
}
BENCHMARK(BM_Read20)->Unit(benchmark::kMicrosecond);

void BM_Compare20(benchmark::State& state) {
  const auto sides = read(twentyFiles());
  // The program hands its sides over; the copy each round is made outside the timing.
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = sides;
    state.ResumeTiming();
    benchmark::DoNotOptimize(compare(std::move(copy)));
  }
}
BENCHMARK(BM_Compare20)->Unit(benchmark::kMicrosecond);

void BM_RenderText(benchmark::State& state) {
  const Comparison c = compare(read(twentyFiles()));
  for (auto _ : state) benchmark::DoNotOptimize(renderText(c));
}
BENCHMARK(BM_RenderText)->Unit(benchmark::kMicrosecond);

void BM_RenderCsvJson(benchmark::State& state) {
  const Comparison c = compare(read(twentyFiles()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(renderCsv(c));
    benchmark::DoNotOptimize(renderJson(c));
  }
}
BENCHMARK(BM_RenderCsvJson)->Unit(benchmark::kMicrosecond);

void BM_RenderHtml(benchmark::State& state) {
  const Comparison c = compare(read(twentyFiles()));
  for (auto _ : state) benchmark::DoNotOptimize(htmlDocument("t", htmlComparison(c)));
}
BENCHMARK(BM_RenderHtml)->Unit(benchmark::kMicrosecond);

// A single result page body, as the server renders it for one stored result.
void BM_ResultPageBody(benchmark::State& state) {
  const auto sides = read(twentyFiles());
  const Result& one = sides[0].results[0];
  for (auto _ : state) {
    benchmark::DoNotOptimize(htmlResultHeader(one) + htmlGroups(one) +
                             htmlDescription(one.description));
  }
}
BENCHMARK(BM_ResultPageBody)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
