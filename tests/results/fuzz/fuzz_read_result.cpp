// Arbitrary bytes as a result file: reading them gives a result or the reader's error,
// whose message names the source and a line inside the text, and never crashes. A result
// that reads is rendered in every form and compared with itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "results/compare.h"
#include "results/html.h"
#include "results/reader.h"
#include "results/render.h"

namespace {

std::size_t lineCount(std::string_view text) {
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace keelson::results;
  try {
    Result result = readResultText(text, "fuzz.ksnresult");
    const Result copy = result;
    const Comparison comparison = compare({Side{"A", {result}}, Side{"B", {copy}}});
    // A result compared with itself changes nothing.
    for (std::size_t s = 1; s < comparison.overallMeans.size(); ++s) {
      if (comparison.overallMeans[s] && *comparison.overallMeans[s] != 1.0) std::abort();
    }
    renderText(comparison);
    renderCsv(comparison);
    renderJson(comparison);
    renderResultJson(result);
    htmlDocument("fuzz", htmlComparison(comparison) + htmlResultHeader(result) +
                             htmlGroups(result) + htmlDescription(result.description));
  } catch (const ReadError& e) {
    const std::string message = e.what();
    const std::string where =
        "fuzz.ksnresult:" + std::to_string(e.line()) + ": not a Keelson result: ";
    if (message.compare(0, where.size(), where) != 0) std::abort();
    if (e.line() == 0 || e.line() > lineCount(text) + 1) std::abort();
  }
  return 0;
}
