// The pages of a server seeded by real uploads (the built keelson uploading full runs at two
// sizes and two depths to the built keelson-server over HTTPS), in headless Chromium at a
// desktop's and a phone's width: no console message, the stored figures and the ratios made
// from them in the page, standings of one mode only and the comparison with the median of a
// set, no table or chart past its box, no label cut, one ratio scale per page, and results
// hidden and shown again by the command line. The screenshots stay in the build tree's
// test-output/server/<backend>/ (docs/ keeps a copy of the result page's and the
// comparison's on the desktop).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "results/compare.h"
#include "results/result.h"
#include "server/storage/stored_results.h"
#include "tests/browser/chromium.h"
#include "tests/server/server_support.h"

namespace keelson::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kOutput = KEELSON_TEST_OUTPUT_DIR;

class PagesInChromium : public BackendTest {};

TEST_P(PagesInChromium, TheResultTheListAndAComparisonOfRealUploads) {
  KEELSON_CHROMIUM_OR_SKIP(chromium);
  const auto tls = makeTlsFiles();
  TestDatabase database(GetParam());
  const ProcessResult added = serverCommand(database, {"key", "add", "alice"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  const std::string key = added.out.substr(0, added.out.find('\n'));
  TempDirectory logs;
  ServerProcess server(serveArguments(database, *tls, (logs.path() / "requests.log").string()));
  // The start-up line names the pages as well as the API.
  EXPECT_NE(server.errText().find("(the pages at " + server.origin() + "/Benchmark/Keelson/)"),
            std::string::npos)
      << server.errText();

  // Four full runs at once, all of one card and one processor, at two sizes and two depths:
  // the first two alike, the third at another depth, the fourth at another size. The copies
  // of the program are all made before any of them starts (a copy still open for writing in
  // one thread cannot be started from another).
  const std::vector<std::string> modes = {"640x480x32", "640x480x32", "640x480x16", "800x600x32"};
  std::vector<std::unique_ptr<InstalledProgram>> installed;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    installed.push_back(std::make_unique<InstalledProgram>(tls->caPem));
  }
  std::vector<ProcessResult> runs(modes.size());
  {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < modes.size(); ++i) {
      threads.emplace_back(
          [&, i] { runs[i] = runInstalled(*installed[i], server.origin(), key, modes[i]); });
    }
    for (std::thread& thread : threads) thread.join();
  }
  std::vector<int> ids;
  for (const ProcessResult& run : runs) {
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ids.push_back(uploadedResultId(run, server.origin()));
    ASSERT_GT(ids.back(), 0) << run.out;
  }

  // The stored figures, as the pages must show them.
  const auto storage = database.open(2);
  const auto fieldsOf = [&](int id) {
    std::vector<std::pair<std::string, std::string>> fields;
    const std::optional<server::Record> record = storage->record(id);
    if (!record) return fields;
    for (const server::Member& member : record->members) {
      if (member.kind == server::MemberKind::Field) fields.emplace_back(member.name, member.value);
    }
    return fields;
  };
  const auto stored = [&](int id, const std::string& name) {
    for (const auto& [field, value] : fieldsOf(id)) {
      if (field == name) return std::stod(value);
    }
    ADD_FAILURE() << "result " << id << " has no " << name;
    return 0.0;
  };
  const auto cell = [](double value) {
    return " title=\"" + results::exactNumber(value) + "\">" + results::formatFigure(value) +
           "</td>";
  };
  // On the compare page one stored result a side: no change can be judged, so every ratio is
  // marked as none.
  const auto ratio = [](double value) {
    return ">" + results::formatRatioFigure(value) + " ~</td>";
  };
  const auto twice = [](double value) {
    const std::string shown = "<td class=\"" + std::string(value > 1 ? "better" : "worse") +
                              "\" title=\"" + results::formatSpeedup(value) + " (" +
                              results::exactNumber(value) + ")\">" +
                              results::formatRatioFigure(value) + "</td>";
    return shown + shown + "</tr>";
  };
  const char* fill = "FillRect_64x64_MP_s";
  const double fills[] = {stored(ids[0], fill), stored(ids[1], fill), stored(ids[2], fill),
                          stored(ids[3], fill)};
  // The first result's standing, by hand: the only other result in its mode is the second,
  // and the first is faster than it where the geometric mean of their ratios is above 1.
  const results::Comparison pair =
      results::compare({{"other", {server::figuresFromFields("b", {}, fieldsOf(ids[1]))}},
                        {"this", {server::figuresFromFields("a", {}, fieldsOf(ids[0]))}}});
  const std::string standing = std::string("faster than ") +
                               (*pair.overallMeans[1] > 1 ? "100" : "0") + "\u202f% of 1 result";
  const std::string set =
      "1 other result of this graphics card at 640\u00d7480\u00d732 on the "
      "memory display";

  Chromium browser(chromium, {"--ignore-certificate-errors-spki-list=" + tls->publicKeyPin});
  const fs::path output = kOutput / backendName(GetParam());
  fs::create_directories(output);
  struct Page {
    std::string name;
    std::string path;
    std::vector<std::string> expected;
    std::vector<std::string> absent;
  };
  std::string all;
  for (int id : ids) all += (all.empty() ? "" : ",") + std::to_string(id);
  const Page pages[] = {
      {"result",
       "Result/" + std::to_string(ids[0]),
       {cell(fills[0]), cell(stored(ids[0], "Random_MP_s")),
        cell(stored(ids[0], "CopyToVRAM_MiB_s")), cell(stored(ids[0], "ReadPixelArray_MiB_s")), set,
        "1 other result of this processor at 640\u00d7480\u00d732 on the memory display",
        "All 3 other results of this graphics card, in any mode", standing,
        // This result over the second, the only one of its mode, in both columns.
        twice(fills[0] / fills[1]), "640\u00d7480\u00d732 on the memory display", "<svg",
        "href=\"/Benchmark/Keelson/Result/" + std::to_string(ids[0]) + "/Median/card\""},
       // Never the results of the other modes.
       {"2 other results of this graphics card at", "3 other results of this graphics card at"}},
      // Against the median of its set, the second result alone: its figures beside the first's,
      // and the same mode on both sides.
      {"median",
       "Result/" + std::to_string(ids[0]) + "/Median/card",
       {cell(fills[0]), cell(fills[1]), ratio(fills[0] / fills[1]),
        "the median of " + set + ", figure by figure", standing, "<svg"},
       {"Not like with like"}},
      {"list",
       "Results",
       {"4 results.", "href=\"/Benchmark/Keelson/Result/" + std::to_string(ids[1]) + "\"",
        "640\u00d7480\u00d716", "800\u00d7600\u00d732", "memory display",
        "value=\"" + std::to_string(ids[2]) + "\""},
       {}},
      {"compare",
       "Compare/" + all,
       {cell(fills[0]), cell(fills[1]), cell(fills[2]), cell(fills[3]), ratio(fills[1] / fills[0]),
        ratio(fills[2] / fills[0]), "Not like with like", "has no alpha", "<svg",
        // One result a side: the overall mean cannot be judged, and is not shown bare.
        "<td class=\"missing\">cannot be judged: n = 1</td>"},
       {}},
  };
  struct View {
    const char* name;
    int width;
    int height;
    bool mobile;
  };
  // Every ratio bar of a page on one scale: its length over the doubling it stands for is
  // the same for all of them (those not clipped at the axis's ends).
  const std::string scales =
      "(() => { const r = [...document.querySelectorAll('svg rect[data-ratio]')].map(e => {"
      " const doublings = Math.abs(Math.log2(parseFloat(e.dataset.ratio)));"
      " const w = e.getBBox().width;"
      " return w < 20 || doublings > 2 ? null : w / doublings; }).filter(x => x);"
      " return r.length < 2 ? 'too few bars' : String(Math.max(...r) - Math.min(...r) < 0.5); })()";
  const View views[] = {{"desktop", 1280, 900, false}, {"phone", 390, 844, true}};
  for (const Page& page : pages) {
    for (const View& view : views) {
      SCOPED_TRACE(page.name + " on a " + view.name);
      VisitOptions options;
      options.width = view.width;
      options.height = view.height;
      options.mobile = view.mobile;
      options.screenshot = output / (page.name + "-" + view.name + ".png");
      options.evaluate = {kLayoutProblems, scales};
      if (!view.mobile) {
        // The pictures of the README (docs/): the top of the page on the desktop.
        options.top = output / (page.name + "-" + view.name + "-top.png");
        options.topHeight = 1700;
      }
      const PageVisit visit =
          browser.visit(server.origin() + "/Benchmark/Keelson/" + page.path, options);
      for (const std::string& error : visit.errors) ADD_FAILURE() << error;
      for (const std::string& message : visit.messages) ADD_FAILURE() << message;
      if (!visit.errors.empty()) ADD_FAILURE() << browser.log();
      for (const std::string& part : page.expected) {
        EXPECT_NE(visit.dom.find(part), std::string::npos) << part;
      }
      for (const std::string& part : page.absent) {
        EXPECT_EQ(visit.dom.find(part), std::string::npos) << part;
      }
      // No table box scrolls sideways on the desktop, nothing reaches past the page, no
      // chart cuts a label; wide tables scroll inside their own box on the phone.
      EXPECT_EQ(visit.values.at(0), "");
      if (page.name == "compare") {
        EXPECT_EQ(visit.values.at(1), "true");
      }
      EXPECT_LE(visit.contentWidth, view.width);
      EXPECT_GT(fs::file_size(options.screenshot), 10000u);
    }
  }

  // Hidden through the command line: out of the standing and the list, back when shown.
  const std::string second = std::to_string(ids[1]);
  const ProcessResult hidden = serverCommand(database, {"result", "hide", second});
  ASSERT_EQ(hidden.exitCode, 0) << hidden.err;
  const ProcessResult listed = serverCommand(database, {"result", "list", "--hidden"});
  EXPECT_EQ(listed.out.substr(0, second.size() + 1), second + "\t") << listed.out;
  EXPECT_EQ(listed.out.find('\n'), listed.out.size() - 1) << listed.out;  // only that one
  // A query the pages ignore keeps the browser's cache (pages live for minutes) out of it.
  int visits = 0;
  const auto visitPath = [&](const std::string& path) {
    return browser
        .visit(server.origin() + "/Benchmark/Keelson/" + path +
                   (path.find('?') == std::string::npos ? "?" : "&") +
                   "visit=" + std::to_string(++visits),
               {})
        .dom;
  };
  const std::string without = visitPath("Result/" + std::to_string(ids[0]));
  EXPECT_NE(without.find("0 other results of this graphics card at 640\u00d7480\u00d732"),
            std::string::npos);
  EXPECT_NE(visitPath("Results").find("3 results."), std::string::npos);
  EXPECT_NE(visitPath("Result/" + second).find("There is no result " + second), std::string::npos);
  ASSERT_EQ(serverCommand(database, {"result", "unhide", second}).exitCode, 0);
  EXPECT_NE(visitPath("Result/" + std::to_string(ids[0])).find(set), std::string::npos);
  EXPECT_EQ(serverCommand(database, {"result", "hide", "999999"}).exitCode, 1);
}

KEELSON_INSTANTIATE_FOR_BACKENDS(PagesInChromium);

}  // namespace
}  // namespace keelson::testing
