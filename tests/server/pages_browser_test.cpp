// The pages of a server seeded by real uploads (the built keelson uploading full runs in three
// screen modes to the built keelson-server over HTTPS), in headless Chromium at a desktop's and
// a phone's width: no console message, the stored figures and the ratios made from them in
// the page, no sideways scrolling on the phone. The screenshots stay in the build tree's
// test-output/server/<backend>/.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "results/compare.h"
#include "results/result.h"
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

  // Three full runs at once: three results of one card and one processor. The copies of the
  // program are all made before any of them starts (a copy still open for writing in one
  // thread cannot be started from another).
  const std::vector<std::string> modes = {"640x480x32", "640x480x16", "640x480x24"};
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
  const auto stored = [&](int id, const std::string& name) {
    const auto record = storage->record(id);
    for (const server::Member& member : record->members) {
      if (member.name == name) return std::stod(member.value);
    }
    ADD_FAILURE() << "result " << id << " has no " << name;
    return 0.0;
  };
  const auto cell = [](double value) { return ">" + results::formatRate(value) + "</td>"; };
  // On the compare page one stored result a side: no change can be judged, so every ratio is
  // marked as none.
  const auto ratio = [](double value) { return ">" + results::formatRatio(value) + " ~</td>"; };
  const auto twice = [](double value) {
    const std::string shown = "<td class=\"" + std::string(value > 1 ? "better" : "worse") + "\">" +
                              results::formatRatio(value) + "</td>";
    return shown + shown + "</tr>";
  };
  const char* fill = "FillRect_64x64_MP_s";
  const double fills[] = {stored(ids[0], fill), stored(ids[1], fill), stored(ids[2], fill)};

  Chromium browser(chromium, {"--ignore-certificate-errors-spki-list=" + tls->publicKeyPin});
  const fs::path output = kOutput / backendName(GetParam());
  fs::create_directories(output);
  struct Page {
    std::string name;
    std::string path;
    std::vector<std::string> expected;
  };
  const std::string all =
      std::to_string(ids[0]) + "," + std::to_string(ids[1]) + "," + std::to_string(ids[2]);
  const Page pages[] = {
      {"result",
       "Result/" + std::to_string(ids[0]),
       {cell(fills[0]), cell(stored(ids[0], "Random_MP_s")),
        cell(stored(ids[0], "CopyToVRAM_MiB_s")), cell(stored(ids[0], "ReadPixelArray_MiB_s")),
        "Other results of this graphics card <span class=\"ksn-unit\">2 results",
        "Other results of this processor <span class=\"ksn-unit\">2 results",
        // This result over the median of the two others, in both columns.
        twice(fills[0] / results::median({fills[1], fills[2]})), "(32 bpp)", "<svg"}},
      {"list",
       "Results",
       {"3 results.", "href=\"/Benchmark/Keelson/Result/" + std::to_string(ids[1]) + "\"",
        "(16 bpp)", "(24 bpp)", "(32 bpp)", "value=\"" + std::to_string(ids[2]) + "\""}},
      {"compare",
       "Compare/" + all,
       {cell(fills[0]), cell(fills[1]), cell(fills[2]), ratio(fills[1] / fills[0]),
        ratio(fills[2] / fills[0]), "<svg"}},
  };
  struct View {
    const char* name;
    int width;
    int height;
    bool mobile;
  };
  const View views[] = {{"desktop", 1280, 900, false}, {"phone", 390, 844, true}};
  for (const Page& page : pages) {
    for (const View& view : views) {
      SCOPED_TRACE(page.name + " on a " + view.name);
      VisitOptions options;
      options.width = view.width;
      options.height = view.height;
      options.mobile = view.mobile;
      options.screenshot = output / (page.name + "-" + view.name + ".png");
      const PageVisit visit =
          browser.visit(server.origin() + "/Benchmark/Keelson/" + page.path, options);
      for (const std::string& error : visit.errors) ADD_FAILURE() << error;
      for (const std::string& message : visit.messages) ADD_FAILURE() << message;
      if (!visit.errors.empty()) ADD_FAILURE() << browser.log();
      for (const std::string& part : page.expected) {
        EXPECT_NE(visit.dom.find(part), std::string::npos) << part;
      }
      // Wide tables scroll inside their own box; the page never scrolls sideways.
      EXPECT_LE(visit.contentWidth, view.width);
      EXPECT_GT(fs::file_size(options.screenshot), 10000u);
    }
  }
}

KEELSON_INSTANTIATE_FOR_BACKENDS(PagesInChromium);

}  // namespace
}  // namespace keelson::testing
