// The public pages on each backend, from records stored through the storage: what a result
// page, the list, a comparison and the JSON show, how they stand a result against others,
// which requests they refuse, and that no stored text turns into markup. The last tests go
// through HTTPS for the headers, HEAD and the log.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "server/pages/pages.h"
#include "server/pages/result_cache.h"
#include "server/storage/keys.h"
#include "server/storage/postgres_connection.h"
#include "server/storage/records.h"
#include "server/storage/rows.h"
#include "server/storage/sqlite_connection.h"
#include "tests/browser/json.h"
#include "tests/server/server_support.h"
#include "text/text.h"

namespace keelson::testing {
namespace {

using server::Member;
using server::MemberKind;
using Fields = std::vector<std::pair<std::string, std::string>>;

Member field(const std::string& name, const std::string& value) {
  return Member{MemberKind::Field, name, value, 0};
}

Member reference(const std::string& name, std::int32_t target) {
  return Member{MemberKind::Reference, name, {}, target};
}

// Records made the way the API stores them, without HTTP.
class Seed {
 public:
  explicit Seed(server::Storage& storage, const std::string& submitter = "alice")
      : storage_(storage) {
    const auto key = server::issueClientKey(storage, submitter);
    if (!key) throw std::runtime_error("no key for " + submitter);
    submitter_ = server::Submitter{storage.findKey(server::keyIdOf(*key))->id, submitter};
  }

  std::int32_t system(const std::string& type, std::vector<Member> members) {
    server::NewRecord input;
    input.record.type = type;
    input.record.members = std::move(members);
    input.keyHash =
        server::keyHash(server::keyMembers(*server::findRecordType(type), input.record));
    return storage_.create(input).record.id;
  }

  std::int32_t cpu(const std::string& name) {
    return system("BenchmarkCPU", {field("Name", name)});
  }
  std::int32_t card(const std::string& name, const std::string& productId = "0x0") {
    return system("BenchmarkGraphicsCard",
                  {field("Name", name), field("ProductID", productId), field("VendorID", "0x0"),
                   field("SubProductID", "0x0"), field("SubVendorID", "0x0")});
  }
  std::int32_t os(const std::string& name, const std::string& version) {
    const std::int32_t system = this->system("BenchmarkOperatingSystem", {field("Name", name)});
    return this->system("BenchmarkOperatingSystemVersion",
                        {field("OSVersion", version), reference("OperatingSystem", system)});
  }
  std::int32_t library(const std::string& name, const std::string& version) {
    const std::int32_t library = system("BenchmarkLibrary", {field("Name", name)});
    return system("BenchmarkLibraryVersion",
                  {field("LibraryVersion", version), reference("Library", library)});
  }

  struct Links {
    std::int32_t cpu = 0, card = 0, os = 0;
  };
  std::int32_t result(const Links& links, const Fields& fields,
                      const std::vector<std::int32_t>& libraries = {}) {
    server::NewRecord input;
    input.record.type = "KeelsonResult";
    auto& members = input.record.members;
    for (std::int32_t library : libraries) {
      members.push_back(Member{MemberKind::Collection, "Libraries", {}, library});
    }
    if (libraries.empty()) members.push_back(Member{MemberKind::Collection, "Libraries", {}, 0});
    members.push_back(Member{MemberKind::Collection, "DriverLibraries", {}, 0});
    for (const auto& [name, value] : fields) members.push_back(field(name, value));
    if (links.cpu != 0) members.push_back(reference("Processor", links.cpu));
    if (links.os != 0) members.push_back(reference("OperatingSystem", links.os));
    if (links.card != 0) members.push_back(reference("GraphicsCard", links.card));
    input.submitter = submitter_;
    input.links.processor = links.cpu;
    input.links.operatingSystem = links.os;
    input.links.graphicsCard = links.card;
    const server::CreateOutcome outcome = storage_.create(input);
    if (outcome.status != server::CreateStatus::Created) throw std::runtime_error(outcome.problem);
    return outcome.record.id;
  }

 private:
  server::Storage& storage_;
  server::Submitter submitter_;
};

Fields display(const std::string& bits = "32") {
  return {{"ProcessorVersion", "family 6"},
          {"DisplayWidth", "640"},
          {"DisplayHeight", "480"},
          {"RefreshRate", "0"},
          {"BitsPerPixel", bits}};
}

Fields withFill(Fields fields, const std::string& rate16, const std::string& rate32 = {}) {
  fields.emplace_back("FillRect_16x16_MP_s", rate16);
  if (!rate32.empty()) fields.emplace_back("FillRect_32x32_MP_s", rate32);
  return fields;
}

class Statements : public BackendTest {};

class Pages : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    database_ = std::make_unique<TestDatabase>(GetParam());
    storage_ = database_->open(4);
    seed_ = std::make_unique<Seed>(*storage_);
  }

  server::ApiResponse get(const std::string& target,
                          const server::PageOptions& options = server::PageOptions()) const {
    server::ApiRequest request;
    request.method = "GET";
    const std::size_t mark = target.find('?');
    request.path = target.substr(0, mark);
    if (mark != std::string::npos) request.query = target.substr(mark + 1);
    request.host = "results.test";
    return server::Pages(*storage_, options).handle(request);
  }

  std::string page(const std::string& target,
                   const server::PageOptions& options = server::PageOptions()) const {
    const server::ApiResponse response = get(target, options);
    EXPECT_EQ(response.status, 200) << target << "\n" << response.body;
    EXPECT_EQ(response.contentType, "text/html; charset=utf-8") << target;
    return response.body;
  }

  static std::string result(std::int32_t id) {
    return "/Benchmark/Keelson/Result/" + std::to_string(id);
  }

  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<server::Storage> storage_;
  std::unique_ptr<Seed> seed_;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_P(Pages, AResultStandsAgainstTheOtherResultsOfItsCardAndOfItsProcessor) {
  const auto cpuA = seed_->cpu("CPU A");
  const auto cpuB = seed_->cpu("CPU B");
  const auto cardX = seed_->card("Card X");
  const auto cardY = seed_->card("Card Y");
  const auto linux = seed_->os("Linux", "6.1");
  const auto pixman = seed_->library("libpixman-1", "0.42");
  seed_->result({cpuA, cardX, linux}, withFill(display(), "100"));
  seed_->result({cpuB, cardX, linux}, withFill(display(), "300"));
  seed_->result({cpuA, cardY, linux}, withFill(display(), "200"));
  // At another depth: in no standing of the 32-bit result.
  seed_->result({cpuA, cardX, linux}, withFill(display("16"), "1000"));
  const auto self = seed_->result({cpuA, cardX, linux}, withFill(display(), "250", "40"), {pixman});

  const std::string html = page(result(self));
  EXPECT_TRUE(has(html, "<title>Keelson result " + std::to_string(self) + ": Card X</title>"));
  EXPECT_TRUE(has(html, "<h1>Card X</h1>"));
  EXPECT_TRUE(has(html, "<dt>CPU</dt><dd>CPU A, family 6</dd>"));
  EXPECT_TRUE(has(html, "<dt>OS</dt><dd>Linux 6.1</dd>"));
  EXPECT_TRUE(has(html, "<dt>libpixman-1 version</dt><dd>0.42</dd>"));
  EXPECT_TRUE(has(html, "<dt>Display mode</dt><dd>640x480@0 (32 bpp)</dd>"));
  // The card's others at 640×480×32: 100 and 300, median 200; the processor's: 100 and 200,
  // median 150. The 16-bit result is in neither.
  EXPECT_TRUE(has(html, "<h3>2 other results of this graphics card at 640\u00d7480\u00d732</h3>"))
      << html;
  EXPECT_TRUE(has(html, "All 3 other results of this graphics card, in any mode"));
  EXPECT_TRUE(has(html,
                  "href=\"/Benchmark/Keelson/Results?card=Card%20X&amp;mode=640x480x32&amp;"
                  "display=unknown\""));
  EXPECT_TRUE(has(html,
                  "<td title=\"250\">250</td><td class=\"better\" title=\"1.25\u00d7 faster "
                  "(1.25)\">1.25</td><td class=\"better\" title=\"1.67\u00d7 faster "
                  "(1.6666666666666667)\">1.67</td></tr>"))
      << html;
  // 32 × 32 only this result has.
  EXPECT_TRUE(has(html,
                  "<td title=\"40\">40.0</td><td class=\"missing\">\u2014</td>"
                  "<td class=\"missing\">\u2014</td></tr>"));
  // Faster than 100, slower than 300.
  EXPECT_TRUE(
      has(html,
          "<td>Overall</td><td class=\"better\" title=\"1.25\u00d7 faster (1.25)\">1.25</td>"
          "<td class=\"better\">1.25\u00d7 faster</td><td>faster than 50\u202f% of 2 "
          "results</td><td>1</td>"))
      << html;
  EXPECT_TRUE(has(html, "<svg"));
  EXPECT_TRUE(has(html, "href=\"/Benchmark/Keelson/Result/" + std::to_string(self) + ".json\""));
  EXPECT_TRUE(has(html, "href=\"/Benchmark/Keelson/Results?card=Card%20X\""));

  // The only result of its card has nothing to stand against there.
  const auto alone = seed_->result({cpuB, seed_->card("Card Z"), linux}, withFill(display(), "9"));
  const std::string lonely = page(result(alone));
  EXPECT_TRUE(
      has(lonely, "<h3>0 other results of this graphics card at 640\u00d7480\u00d732</h3>"));
  EXPECT_TRUE(has(lonely, "No other result to compare with."));
  EXPECT_TRUE(has(lonely,
                  "<td title=\"9\">9.00</td><td class=\"missing\">\u2014</td>"
                  "<td class=\"worse\" title=\"33.3\u00d7 slower (0.03)\">0.0300</td></tr>"))
      << lonely;  // 9 against the 300 of the processor's other result
}

TEST_P(Pages, AStandingTakesTheNewestOthersAndSaysHowManyThereAre) {
  const auto cpu = seed_->cpu("CPU");
  const auto card = seed_->card("Card");
  const auto linux = seed_->os("Linux", "6.1");
  for (const char* rate : {"1000", "100", "200"})
    seed_->result({cpu, card, linux}, withFill(display(), rate));
  const auto self = seed_->result({cpu, card, linux}, withFill(display(), "300"));
  server::PageOptions options;
  options.standingSample = 2;
  const std::string html = page(result(self), options);
  // The newest two others are 100 and 200: their median 150 (the oldest 1000 is left out).
  EXPECT_TRUE(has(html,
                  "3 other results of this graphics card at 640\u00d7480\u00d732 (the newest 2 "
                  "of them)"))
      << html;
  EXPECT_TRUE(has(html,
                  "<td title=\"300\">300</td><td class=\"better\" title=\"2.00\u00d7 faster "
                  "(2)\">2.00</td>"))
      << html;

  // Others of many figures: no more of them than have the figures allowed, and only whole.
  options.standingSample = 100;
  options.standingFigures = 2;
  const std::string few = page(result(self), options);
  EXPECT_TRUE(has(few, "(the newest 2 of them)")) << few;
  options.standingFigures = 1;
  const std::string one = page(result(self), options);
  EXPECT_TRUE(has(one, "(the newest 1 of them)")) << one;
  EXPECT_TRUE(has(one,
                  "<td title=\"300\">300</td><td class=\"better\" title=\"1.50\u00d7 faster "
                  "(1.5)\">1.50</td>"))
      << one;
}

// One Pages reads results and the standings' others once and keeps them: what its pages say
// is what a Pages with nothing kept says, as they are viewed again and as others are hidden,
// shown and added, whether all of it fits, some is let go or nothing is kept, and with the
// standing's cut by figures in force.
TEST_P(Pages, KeptResultsNeverChangeWhatAPageSays) {
  const auto cpu = seed_->cpu("CPU");
  const auto card = seed_->card("Card");
  const auto linux = seed_->os("Linux", "6.1");
  std::vector<std::int32_t> others;
  for (const char* rate : {"100", "200", "300", "400"}) {
    others.push_back(seed_->result({cpu, card, linux}, withFill(display(), rate, rate)));
  }
  seed_->result({cpu, card, linux}, display());  // no figure at all: nothing to compare
  const auto self = seed_->result({cpu, card, linux}, withFill(display(), "250", "500"));
  const std::string targets[] = {
      result(self), result(self) + "/Median/card", result(self) + ".json",
      "/Benchmark/Keelson/Compare/" + std::to_string(self) + "," + std::to_string(others.back())};
  for (const std::size_t kept : {std::size_t{100000}, std::size_t{3}, std::size_t{0}}) {
    SCOPED_TRACE(kept);
    server::PageOptions options;
    options.keptFigures = kept;
    options.keptMembers = kept;
    options.standingFigures = 6;  // the newest three others of two figures each
    const server::Pages pages(*storage_, options);
    const auto view = [&](const std::string& target) {
      server::ApiRequest request;
      request.method = "GET";
      request.path = target;
      return pages.handle(request);
    };
    const auto sameAsNothingKept = [&](const char* when) {
      for (const std::string& target : targets) {
        const server::ApiResponse again = view(target);
        const server::ApiResponse fresh = get(target, options);
        EXPECT_EQ(again.status, fresh.status) << when << ": " << target;
        EXPECT_EQ(again.body, fresh.body) << when << ": " << target;
      }
    };
    const std::string first = view(result(self)).body;
    EXPECT_TRUE(has(first, "(the newest 3 of them)")) << first;
    sameAsNothingKept("first");
    sameAsNothingKept("again");
    ASSERT_TRUE(storage_->setHidden(others.back(), true));
    EXPECT_NE(view(result(self)).body, first);
    sameAsNothingKept("one hidden");
    ASSERT_TRUE(storage_->setHidden(others.back(), false));
    EXPECT_EQ(view(result(self)).body, first);
    sameAsNothingKept("shown again");
    others.push_back(seed_->result({cpu, card, linux}, withFill(display(), "1000", "2000")));
    sameAsNothingKept("one more");
  }
}

TEST(ResultCache, KeepsTheMostRecentlyUsedUpToItsWeight) {
  server::ResultCache<std::string> cache(5);
  const auto text = [](const char* t) { return std::make_shared<const std::string>(t); };
  const auto one = text("one");
  EXPECT_EQ(cache.add(1, one, 2), one);
  cache.add(2, text("two"), 2);
  EXPECT_EQ(*cache.add(1, text("again"), 1), "one");  // the first one kept stays
  EXPECT_EQ(cache.find(1), one);                      // and is now the most recently used
  cache.add(3, text("three"), 2);                     // a weight of 6: 2 goes
  EXPECT_EQ(cache.find(2), nullptr);
  EXPECT_EQ(cache.find(1), one);
  EXPECT_NE(cache.find(3), nullptr);
  EXPECT_EQ(cache.weight(), 4u);
  cache.add(4, text("four"), 0);  // nothing weighs less than 1
  EXPECT_EQ(cache.weight(), 5u);
  const auto huge = text("huge");
  EXPECT_EQ(cache.add(5, huge, 6), huge);  // heavier than the whole cache: given back, not kept
  EXPECT_EQ(cache.find(5), nullptr);
  EXPECT_EQ(cache.weight(), 5u);
}

// A result against the median of its comparable set, figure by figure: the median and range
// of the set's others beside this result, where it stands, the same as JSON and CSV, and the
// addresses that name no such comparison.
TEST_P(Pages, AResultAgainstTheMedianOfItsSet) {
  const auto cpuA = seed_->cpu("CPU A");
  const auto cpuB = seed_->cpu("CPU B");
  const auto cardX = seed_->card("Card X");
  const auto cardY = seed_->card("Card Y");
  const auto linux = seed_->os("Linux", "6.1");
  // Card X at 640×480×32: 100, 300 and 200; at 16 bits 1000, in no set of the 32-bit result.
  seed_->result({cpuA, cardX, linux}, withFill(display(), "100", "10"));
  seed_->result({cpuB, cardX, linux}, withFill(display(), "300", "60"));
  seed_->result({cpuB, cardX, linux}, withFill(display(), "200"));
  seed_->result({cpuA, cardX, linux}, withFill(display("16"), "1000"));
  seed_->result({cpuA, cardY, linux}, withFill(display(), "50"));
  const auto self = seed_->result({cpuA, cardX, linux}, withFill(display(), "250", "40"));
  const std::string id = std::to_string(self);

  // The result page leads to it.
  EXPECT_TRUE(has(page(result(self)), "href=\"" + result(self) + "/Median/card\""));

  const std::string html = page(result(self) + "/Median/card");
  EXPECT_TRUE(has(html, "<h1>Result " + id + " against the median of its set</h1>")) << html;
  EXPECT_TRUE(has(html,
                  "the median of 3 other results of this graphics card at "
                  "640\u00d7480\u00d732, figure by figure, with their range"))
      << html;
  // 16 × 16: the median of 100, 300 and 200 is 200, their range 100 to 300; 250 over 200 is
  // 1.25, which one result cannot make a judged change.
  EXPECT_TRUE(has(html,
                  "<td title=\"200\">200</td><td title=\"100 \u2013 300\">100 \u2013 300</td>"
                  "<td title=\"250\">250</td><td class=\"noise\" title=\"1.25\u00d7 faster "
                  "(1.25)\">1.25 ~</td>"))
      << html;
  // 32 × 32: two of the others have it, 10 and 60, median 35.
  EXPECT_TRUE(has(html,
                  "<td title=\"35\">35.0</td><td title=\"10 \u2013 60\">10.0 \u2013 60.0</td>"
                  "<td title=\"40\">40.0</td>"))
      << html;
  // Faster than 100 (ratios 2.5 and 4) and 200 (1.25), slower than 300 (250/300 and 40/60:
  // a geometric mean of 0.745).
  EXPECT_TRUE(has(html, "Overall this result is faster than 67\u202f% of 3 results of this set."))
      << html;
  EXPECT_FALSE(has(html, "Not like with like"));
  EXPECT_TRUE(has(html, "href=\"" + result(self) + "/Median/processor\""));

  const server::ApiResponse json = get(result(self) + "/Median/card.json");
  ASSERT_EQ(json.status, 200);
  const Json doc = parseJson(json.body);
  EXPECT_EQ(doc["sides"][0]["results"].array.size(), 3u);
  EXPECT_EQ(doc["groups"][0]["figures"][0]["sides"][0]["median"].number, 200);
  EXPECT_EQ(doc["groups"][0]["figures"][0]["sides"][1]["ratio"].number, 1.25);
  const server::ApiResponse csv = get(result(self) + "/Median/card.csv");
  ASSERT_EQ(csv.status, 200);
  EXPECT_EQ(csv.contentType, "text/csv; charset=utf-8");
  EXPECT_TRUE(has(csv.body, "\r\nFillRect,MPixel/s,16x16,200,100,300,3,250,250,250,1,1.25,yes,"))
      << csv.body;

  // The processor's set: CPU A's others at 640×480×32 are 100 (card X) and 50 (card Y).
  const std::string processor = page(result(self) + "/Median/processor");
  EXPECT_TRUE(has(processor, "the median of 2 other results of this processor at"));
  EXPECT_TRUE(has(processor,
                  "<td title=\"75\">75.0</td><td title=\"50 \u2013 100\">50.0 \u2013 "
                  "100</td><td title=\"250\">250</td>"))
      << processor;

  // A result alone in its set has nothing to compare with.
  const auto alone = seed_->result({cpuB, seed_->card("Card Z"), linux}, withFill(display(), "9"));
  EXPECT_TRUE(has(page(result(alone) + "/Median/card"),
                  "There is no other result in this set (0 other results of this graphics card "
                  "at 640\u00d7480\u00d732) to compare with."));
  EXPECT_FALSE(has(page(result(alone)), "/Median/card\""));

  ASSERT_TRUE(storage_->setHidden(self, true));
  for (const std::string& wrong :
       {result(self) + "/Median/card", result(alone) + "/Median/gpu", result(alone) + "/Median/",
        result(alone) + "/Median/card/", result(alone) + "/Median/card.xml",
        std::string("/Benchmark/Keelson/Result/x/Median/card"),
        std::string("/Benchmark/Keelson/Result/999999/Median/card"),
        "/Benchmark/Keelson/Result/" + std::to_string(cpuA) + "/Median/card"}) {
    const server::ApiResponse response = get(wrong);
    EXPECT_EQ(response.status, 404) << wrong;
    EXPECT_TRUE(has(response.body, "<h1>Not found</h1>")) << wrong;
  }
}

TEST_P(Pages, TheJsonHoldsTheStoredFieldsAndTheTypedFigures) {
  const auto cpu = seed_->cpu("CPU \"A\"");
  const auto card = seed_->card("Card");
  const auto id = seed_->result({cpu, card, 0}, withFill(display(), "1234.5", "inf"));
  const server::ApiResponse response = get(result(id) + ".json");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.contentType, "application/json");
  const Json json = parseJson(response.body);
  EXPECT_EQ(json["id"].number, id);
  EXPECT_EQ(json["page"].string, result(id));
  EXPECT_TRUE(json["references"]["operatingSystem"].isNull());
  EXPECT_EQ(json["references"]["graphicsCard"].number, card);
  const Json& fields = json["fields"];
  ASSERT_EQ(fields.array.size(), display().size() + 2);
  EXPECT_EQ(fields[0]["name"].string, "ProcessorVersion");
  EXPECT_EQ(fields[display().size()]["value"].string, "1234.5");
  const Json& fill = json["result"]["groups"][0];
  EXPECT_EQ(fill["group"].string, "FillRect");
  EXPECT_EQ(fill["figures"][0]["rate"].number, 1234.5);
  EXPECT_TRUE(fill["figures"][1]["rate"].isNull());  // infinite: no JSON number
  EXPECT_EQ(json["result"]["processor"].string, "CPU \"A\", family 6");
}

TEST_P(Pages, TheListFiltersSortsAndPages) {
  const auto cpuA = seed_->cpu("CPU A");
  const auto cpuB = seed_->cpu("CPU B");
  const auto alpha = seed_->card("Alpha");
  const auto beta = seed_->card("Beta");
  const auto linux = seed_->os("Linux", "6.1");
  const auto other = seed_->os("Other", "1");
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(seed_->result({cpuA, beta, linux}, display()));
  ids.push_back(seed_->result({cpuB, alpha, other}, display("16")));

  const std::string all = page("/Benchmark/Keelson/Results");
  EXPECT_TRUE(has(all, "6 results.")) << all;
  EXPECT_TRUE(has(all, "<option value=\"Alpha\">Alpha</option><option value=\"Beta\">"));
  EXPECT_TRUE(has(all, "<option value=\"Linux 6.1\">"));
  EXPECT_TRUE(has(all, "<td>640\u00d7480\u00d716</td>")) << all;
  // Newest first: the last result leads.
  EXPECT_LT(all.find("value=\"" + std::to_string(ids[5]) + "\""),
            all.find("value=\"" + std::to_string(ids[0]) + "\""));

  // By mode: the choices are the stored modes; a mode that is not WxHxD is refused.
  EXPECT_TRUE(has(all, "<option value=\"640x480x16\">")) << all;
  EXPECT_TRUE(has(page("/Benchmark/Keelson/Results?mode=640x480x16"), "1 result."));
  EXPECT_TRUE(
      has(page("/Benchmark/Keelson/Results?mode=640x480x32&display=unknown"), "5 results."));
  EXPECT_TRUE(has(page("/Benchmark/Keelson/Results?display=X11"), "No result matches."));
  EXPECT_EQ(get("/Benchmark/Keelson/Results?mode=640x480%25").status, 400);
  EXPECT_EQ(get("/Benchmark/Keelson/Results?display=vga").status, 400);
  // The same page as CSV: a header and a row per result.
  const server::ApiResponse csv = get("/Benchmark/Keelson/Results.csv?mode=640x480x16");
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.contentType, "text/csv; charset=utf-8");
  EXPECT_EQ(csv.body.substr(0, csv.body.find('\n') + 1),
            "id,date,card,processor,operating_system,mode,display,overall\r\n");
  EXPECT_TRUE(has(csv.body, "\r\n" + std::to_string(ids[5]) + ",")) << csv.body;
  EXPECT_TRUE(has(csv.body, ",Alpha,CPU B,Other 1,640\u00d7480\u00d716,,\r\n")) << csv.body;

  const std::string filtered =
      page("/Benchmark/Keelson/Results?card=Beta&processor=CPU+A&os=Linux%206.1");
  EXPECT_TRUE(has(filtered, "5 results.")) << filtered;
  EXPECT_FALSE(has(filtered, "value=\"" + std::to_string(ids[5]) + "\""));
  EXPECT_TRUE(has(page("/Benchmark/Keelson/Results?card=Nothing"), "No result matches."));
  EXPECT_TRUE(has(page("/Benchmark/Keelson/Results?os=Other+1"), "1 result."));
  EXPECT_TRUE(has(page("/Benchmark/Keelson/Results?from=2000-01-01&to=2999-12-31"), "6 results."));
  EXPECT_TRUE(has(page("/Benchmark/Keelson/Results?to=2000-01-01"), "No result matches."));

  // By card, A to Z: Alpha before Beta; Z to A the other way.
  const std::string byCard = page("/Benchmark/Keelson/Results?sort=card&order=asc");
  EXPECT_LT(byCard.find("value=\"" + std::to_string(ids[5]) + "\""),
            byCard.find("value=\"" + std::to_string(ids[4]) + "\""));
  const std::string byCardDown = page("/Benchmark/Keelson/Results?sort=card&order=desc");
  EXPECT_GT(byCardDown.find("value=\"" + std::to_string(ids[5]) + "\""),
            byCardDown.find("value=\"" + std::to_string(ids[4]) + "\""));
  const std::string byOs = page("/Benchmark/Keelson/Results?sort=os&order=desc");
  EXPECT_LT(byOs.find("value=\"" + std::to_string(ids[5]) + "\""),
            byOs.find("value=\"" + std::to_string(ids[4]) + "\""));

  // Pages of two, the filter and the order kept in every link.
  server::PageOptions small;
  small.listPageSize = 2;
  const std::string second =
      page("/Benchmark/Keelson/Results?card=Beta&sort=date&order=asc&page=2", small);
  EXPECT_TRUE(has(second, "5 results, 2 shown.")) << second;
  EXPECT_TRUE(has(second, "value=\"" + std::to_string(ids[2]) + "\""));
  EXPECT_TRUE(has(second, "value=\"" + std::to_string(ids[3]) + "\""));
  EXPECT_FALSE(has(second, "value=\"" + std::to_string(ids[1]) + "\""));
  EXPECT_TRUE(has(second, "Page 2 of 3"));
  // The next page is the one after this page's last result, which the link names.
  EXPECT_TRUE(has(second,
                  "href=\"/Benchmark/Keelson/"
                  "Results?sort=date&amp;order=asc&amp;card=Beta&amp;page=3&amp;after="))
      << second;
  EXPECT_TRUE(has(second, "%2C" + std::to_string(ids[3]) + "\">Next</a>")) << second;
  EXPECT_TRUE(has(page("/Benchmark/Keelson/Results?page=9", small), "No result matches."));

  // Too many choices for a list: the filter becomes a text field.
  server::PageOptions few;
  few.maxChoices = 1;
  const std::string text = page("/Benchmark/Keelson/Results?card=Beta", few);
  EXPECT_TRUE(has(text, "<input type=\"text\" name=\"card\" value=\"Beta\">")) << text;
  EXPECT_TRUE(has(text, "5 results."));
}

TEST_P(Pages, SortingByANameKeepsRecordsOfOneNameTogetherAndTheUnnamedLast) {
  const auto cpu = seed_->cpu("CPU");
  const auto first = seed_->result({cpu, seed_->card("Same", "0x1"), 0}, display());
  const auto early = seed_->result({cpu, seed_->card("Aaa"), 0}, display());
  const auto second = seed_->result({cpu, seed_->card("Same", "0x2"), 0}, display());
  const auto none = seed_->result({cpu, 0, 0}, display());
  // Names sort by their bytes on both databases: capitals first.
  const auto lower = seed_->result({cpu, seed_->card("aaa"), 0}, display());
  const auto order = [&](const std::string& html) {
    std::vector<std::int32_t> found;
    for (std::size_t at = html.find("name=\"id\" value=\""); at != std::string::npos;
         at = html.find("name=\"id\" value=\"", at + 1)) {
      found.push_back(std::stoi(html.substr(at + 17)));
    }
    return found;
  };
  EXPECT_EQ(order(page("/Benchmark/Keelson/Results?sort=card&order=asc")),
            (std::vector<std::int32_t>{early, second, first, lower, none}));
  EXPECT_EQ(order(page("/Benchmark/Keelson/Results?sort=card&order=desc")),
            (std::vector<std::int32_t>{lower, second, first, early, none}));
  // The filter takes every card of the name.
  EXPECT_EQ(order(page("/Benchmark/Keelson/Results?card=Same&sort=date&order=asc")),
            (std::vector<std::int32_t>{first, second}));
}

// The list's Overall column is each result's geometric mean, stored with the result when it is
// uploaded; a database of schema 4 gets the same figures and names from its records when it is
// brought up to date, `check` finds a stored figure or name that its records do not give, and
// a hidden result's names are not offered as filters.
TEST_P(Pages, TheListShowsTheOverallFigureStoredWithEachResult) {
  const auto cpu = seed_->cpu("CPU");
  const auto linux = seed_->os("Linux", "6.1");
  const auto both =
      seed_->result({cpu, seed_->card("Card"), linux}, withFill(display(), "100", "400"));
  const auto none = seed_->result({cpu, 0, 0}, display());
  const auto hidden = seed_->result({cpu, seed_->card("Hidden card"), 0}, withFill(display(), "8"));
  ASSERT_TRUE(storage_->setHidden(hidden, true));
  const std::string csv = get("/Benchmark/Keelson/Results.csv").body;
  // The geometric mean of 100 and 400, exact in the CSV, three digits on the page.
  const std::string row = ",Card,CPU,Linux 6.1,640\u00d7480\u00d732,,";
  ASSERT_TRUE(has(csv, row)) << csv;
  const std::string overall = csv.substr(csv.find(row) + row.size());
  EXPECT_NEAR(std::stod(overall.substr(0, overall.find('\r'))), 200, 1e-9) << csv;
  EXPECT_TRUE(has(csv, "\r\n" + std::to_string(none) + ",")) << csv;
  EXPECT_TRUE(has(csv, ",,CPU,,640\u00d7480\u00d732,,\r\n")) << csv;
  const std::string html = page("/Benchmark/Keelson/Results");
  EXPECT_TRUE(has(html, "\">200</td></tr>")) << html;
  EXPECT_TRUE(has(html, "<option value=\"Card\">Card</option></select>")) << html;
  EXPECT_FALSE(has(html, "Hidden card")) << html;
  EXPECT_TRUE(storage_->integrityProblems().empty());

  // Back to schema 4 and up again: the same page from the records alone.
  storage_.reset();
  database_->execute(kBackToSchema4);
  storage_ = database_->open(2);
  EXPECT_EQ(get("/Benchmark/Keelson/Results.csv").body, csv);
  EXPECT_EQ(page("/Benchmark/Keelson/Results"), html);
  EXPECT_TRUE(storage_->integrityProblems().empty());

  database_->execute(
      "UPDATE results SET overall = 201 WHERE record_id = " + std::to_string(both) +
      "; UPDATE results SET system_name = 'Linux' WHERE record_id = " + std::to_string(both) +
      "; UPDATE results SET overall = 1 WHERE record_id = " + std::to_string(none));
  EXPECT_EQ(storage_->integrityProblems(),
            (std::vector<std::string>{
                "1 results whose stored names, mode or display differ from their records",
                "2 results whose stored overall figure differs from their figures"}));
}

// The list's count and the standings' counts are kept with the results, as sums of rows per
// mode and display, or per card or processor and display mode, and slot: uploads add to them
// and hides take from them (a second hide nothing), the counts of one mode or display with
// them; a database of schema 5 gets them from its rows when brought up to date, and `check`
// finds a kept count its results do not give.
TEST_P(Pages, TheListsAndTheStandingsCountsAreKeptWithTheResults) {
  const auto cpu = seed_->cpu("CPU");
  const auto cardA = seed_->card("Card A");
  const auto cardB = seed_->card("Card B");
  std::vector<std::int32_t> deep, shallow;
  // More results than slots: some slots count two.
  for (int i = 0; i < 20; ++i) {
    deep.push_back(seed_->result({cpu, i % 2 == 0 ? cardA : cardB, 0}, display()));
  }
  for (int i = 0; i < 3; ++i) shallow.push_back(seed_->result({cpu, cardA, 0}, display("16")));
  const auto totals = [&] {
    std::vector<std::int64_t> found;
    for (const auto& [mode, shown] :
         std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                          {"640x480x32", ""},
                                                          {"640x480x16", ""},
                                                          {"", "unknown"},
                                                          {"640x480x16", "unknown"},
                                                          {"640x480x16", "memory"}}) {
      server::ResultListQuery query;
      query.filter.mode = mode;
      query.filter.display = shown;
      found.push_back(storage_->listResults(query).total);
    }
    return found;
  };
  // The others of deep[0]: of card A at its mode and at any, of card B, of the processor at
  // each mode and at any.
  const auto sets = [&] {
    const std::string deepMode = "640x480x32 unknown", shallowMode = "640x480x16 unknown";
    const std::tuple<server::ResultLink, std::int32_t, std::string> asked[] = {
        {server::ResultLink::GraphicsCard, cardA, deepMode},
        {server::ResultLink::GraphicsCard, cardA, ""},
        {server::ResultLink::GraphicsCard, cardB, deepMode},
        {server::ResultLink::Processor, cpu, deepMode},
        {server::ResultLink::Processor, cpu, shallowMode},
        {server::ResultLink::Processor, cpu, ""}};
    std::vector<std::int64_t> found;
    for (const auto& [link, target, mode] : asked) {
      found.push_back(storage_->sharedResults(link, target, deep[0], 0, 0, mode).total);
    }
    return found;
  };
  EXPECT_EQ(totals(), (std::vector<std::int64_t>{23, 20, 3, 23, 3, 0}));
  EXPECT_EQ(sets(), (std::vector<std::int64_t>{9, 12, 10, 19, 3, 22}));
  EXPECT_TRUE(has(page("/Benchmark/Keelson/Results"), "23 results."))
      << page("/Benchmark/Keelson/Results");
  EXPECT_TRUE(has(page(result(deep[0])), "<h3>9 other results of this graphics card at"));
  ASSERT_TRUE(storage_->setHidden(deep[0], true));
  ASSERT_TRUE(storage_->setHidden(deep[0], true));
  ASSERT_TRUE(storage_->setHidden(shallow[2], true));
  EXPECT_FALSE(storage_->setHidden(999999, true));
  EXPECT_EQ(totals(), (std::vector<std::int64_t>{21, 19, 2, 21, 2, 0}));
  EXPECT_EQ(sets(), (std::vector<std::int64_t>{9, 11, 10, 19, 2, 21}));
  ASSERT_TRUE(storage_->setHidden(deep[0], false));
  ASSERT_TRUE(storage_->setHidden(deep[0], false));
  EXPECT_EQ(totals(), (std::vector<std::int64_t>{22, 20, 2, 22, 2, 0}));
  EXPECT_EQ(sets(), (std::vector<std::int64_t>{9, 11, 10, 19, 2, 21}));
  EXPECT_TRUE(has(page("/Benchmark/Keelson/Results?mode=640x480x32"), "20 results."));
  EXPECT_TRUE(has(page(result(deep[2])), "All 11 other results of this graphics card, in any"));
  EXPECT_TRUE(storage_->integrityProblems().empty());

  storage_.reset();
  database_->execute(kBackToSchema5);
  storage_ = database_->open(2);
  EXPECT_EQ(totals(), (std::vector<std::int64_t>{22, 20, 2, 22, 2, 0}));
  EXPECT_EQ(sets(), (std::vector<std::int64_t>{9, 11, 10, 19, 2, 21}));
  EXPECT_TRUE(storage_->integrityProblems().empty());
  seed_ = std::make_unique<Seed>(*storage_, "bob");
  seed_->result({cpu, cardA, 0}, display("16"));
  EXPECT_EQ(totals(), (std::vector<std::int64_t>{23, 20, 3, 23, 3, 0}));
  EXPECT_EQ(sets(), (std::vector<std::int64_t>{9, 12, 10, 19, 3, 22}));

  // Two list counts made wrong (one changed, one row gone), and one of the processor's.
  database_->execute(
      "UPDATE result_counts SET results = results + 1 WHERE mode_name = "
      "'640x480x16' AND slot = " +
      std::to_string(shallow[0] % server::kCountSlots) +
      "; DELETE FROM result_counts WHERE mode_name = '640x480x32' AND slot = " +
      std::to_string(deep[5] % server::kCountSlots) +
      "; UPDATE set_counts SET results = results - 1 WHERE link = 1 AND display_mode = "
      "'640x480x16 unknown' AND slot = " +
      std::to_string(shallow[0] % server::kCountSlots));
  EXPECT_EQ(storage_->integrityProblems(),
            (std::vector<std::string>{
                "2 kept counts of the results list that differ from its results",
                "1 kept counts of the standings' sets that differ from their results"}));
}

// Page by page, in every order, the list is the whole list cut in pieces: the pages of its
// second half, read from its end, hold the same results in the same order as reading from the
// start would, the last one too.
TEST_P(Pages, EveryPageOfEveryOrderIsItsPieceOfTheWholeList) {
  const auto cpuA = seed_->cpu("CPU A");
  const auto cpuB = seed_->cpu("CPU B");
  const auto same1 = seed_->card("Same", "0x1");
  const auto same2 = seed_->card("Same", "0x2");
  const auto other = seed_->card("Other");
  const auto linux = seed_->os("Linux", "6.1");
  const Seed::Links machines[] = {{cpuA, same1, linux}, {cpuB, other, 0}, {cpuA, 0, linux},
                                  {cpuB, same2, linux}, {0, same1, 0},    {cpuA, other, linux},
                                  {cpuB, same2, 0}};
  for (const Seed::Links& links : machines) seed_->result(links, display());
  const auto ids = [&](const std::string& query, const server::PageOptions& options) {
    const std::string html = page("/Benchmark/Keelson/Results?" + query, options);
    std::vector<std::int32_t> found;
    for (std::size_t at = html.find("name=\"id\" value=\""); at != std::string::npos;
         at = html.find("name=\"id\" value=\"", at + 1)) {
      found.push_back(std::stoi(html.substr(at + 17)));
    }
    return found;
  };
  server::PageOptions pairs;
  pairs.listPageSize = 2;
  for (const char* sort : {"date", "card", "processor", "os"}) {
    for (const char* order : {"asc", "desc"}) {
      const std::string query = std::string("sort=") + sort + "&order=" + order;
      const std::vector<std::int32_t> whole = ids(query, server::PageOptions());
      ASSERT_EQ(whole.size(), 7u) << query;
      std::vector<std::int32_t> paged;
      for (int number = 1; number <= 4; ++number) {
        const std::vector<std::int32_t> piece =
            ids(query + "&page=" + std::to_string(number), pairs);
        EXPECT_EQ(piece.size(), number < 4 ? 2u : 1u) << query << " page " << number;
        paged.insert(paged.end(), piece.begin(), piece.end());
      }
      EXPECT_EQ(paged, whole) << query;
    }
  }
}

// The IDs of the results a list page shows, in its order.
std::vector<std::int32_t> listedIds(const std::string& html) {
  std::vector<std::int32_t> found;
  for (std::size_t at = html.find("name=\"id\" value=\""); at != std::string::npos;
       at = html.find("name=\"id\" value=\"", at + 1)) {
    found.push_back(std::stoi(html.substr(at + 17)));
  }
  return found;
}

// The address a page's link of that text leads to, as a request would name it; empty without
// one.
std::string linkTarget(const std::string& html, const std::string& text) {
  const std::size_t end = html.find("\">" + text + "</a>");
  if (end == std::string::npos) return {};
  const std::size_t start = html.rfind("href=\"", end) + 6;
  std::string target = html.substr(start, end - start);
  for (std::size_t at = target.find("&amp;"); at != std::string::npos;
       at = target.find("&amp;", at + 1)) {
    target.erase(at + 1, 4);
  }
  return target;
}

// The page as a reader sees it: every link's target left out.
std::string withoutTargets(std::string html) {
  for (std::size_t at = html.find("href=\""); at != std::string::npos;
       at = html.find("href=\"", at + 1)) {
    html.erase(at + 6, html.find('"', at + 6) - (at + 6));
  }
  return html;
}

// The next and previous links go on from the place of the page's last (first) result: walked
// to the end and back, in every order, they give each result once, in the order of the pages
// by number, and every page they lead to reads exactly as that page by number does (its
// results, their order, the pager's words); only where links lead differs. Names and times
// of storing are shared (two cards of one name, results of one time), some results have no
// name or an empty one, and one card's name is too long for an address: the link after it
// goes by number. Filtered lists the same.
TEST_P(Pages, NextAndPreviousLinksWalkTheWholeListFromPlaceToPlace) {
  const auto cpuA = seed_->cpu("CPU A");
  const auto cpuB = seed_->cpu("CPU, B");
  const auto same1 = seed_->card("Same", "0x1");
  const auto same2 = seed_->card("Same", "0x2");
  const auto other = seed_->card("Other");
  const auto empty = seed_->card("");
  const auto longName = seed_->card(std::string(250, 'L'));
  const auto linux = seed_->os("Linux", "6.1");
  const Seed::Links machines[] = {{cpuA, same1, linux}, {cpuB, other, 0},     {cpuA, 0, linux},
                                  {cpuB, same2, linux}, {0, same1, 0},        {cpuA, other, linux},
                                  {cpuB, same2, 0},     {cpuA, empty, linux}, {cpuB, longName, 0},
                                  {cpuA, same1, 0},     {0, 0, linux},        {cpuB, same2, linux}};
  std::vector<std::int32_t> made;
  for (const Seed::Links& links : machines) made.push_back(seed_->result(links, display()));
  // Ties on the time of storing: the first four share one, three others another.
  const auto sameTime = [&](std::initializer_list<std::int32_t> ids) {
    std::string list;
    for (const std::int32_t id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
    database_->execute(
        "UPDATE results SET created_at = (SELECT created_at FROM results WHERE "
        "record_id = " +
        std::to_string(*ids.begin()) + ") WHERE record_id IN (" + list + ")");
  };
  sameTime({made[0], made[1], made[2], made[3]});
  sameTime({made[6], made[9], made[11]});

  server::PageOptions pairs;
  pairs.listPageSize = 2;
  // Every order, and a few filters with an order of another name.
  std::vector<std::string> queries;
  for (const char* sort : {"date", "card", "processor", "os"}) {
    for (const char* order : {"asc", "desc"}) {
      queries.push_back(std::string("sort=") + sort + "&order=" + order);
    }
  }
  for (const char* filtered :
       {"sort=processor&order=asc&card=Same", "sort=card&order=desc&processor=CPU%20A",
        "sort=date&order=asc&os=Linux%206.1",
        "sort=os&order=desc&card=Same&processor=CPU%2C%20B"}) {
    queries.push_back(filtered);
  }
  for (const std::string& query : queries) {
    const std::string list = "/Benchmark/Keelson/Results?" + query;
    const bool byCard = query.rfind("sort=card", 0) == 0;
    const std::vector<std::int32_t> whole = listedIds(page(list));
    ASSERT_GE(whole.size(), 3u) << list;
    if (query.find("&card=") == std::string::npos &&
        query.find("&processor=") == std::string::npos && query.find("&os=") == std::string::npos) {
      ASSERT_EQ(whole.size(), made.size()) << list;
    }
    const std::size_t pages = (whole.size() + 1) / 2;
    // One page as the links lead to it, beside the same page by number.
    const auto visit = [&](const std::string& target, std::size_t number) {
      const std::string html = page(target, pairs);
      const std::string byNumber = page(list + "&page=" + std::to_string(number), pairs);
      EXPECT_EQ(withoutTargets(html), withoutTargets(byNumber)) << target;
      EXPECT_TRUE(has(html, "Page " + std::to_string(number) + " of " + std::to_string(pages)))
          << target;
      return html;
    };
    const auto placed = [&](const std::string& target, const char* name, std::int32_t id) {
      // Only the long name is too long to travel in a link.
      const bool tooLong = byCard && id == made[8];
      EXPECT_EQ(has(target, std::string("&") + name + "="), !tooLong) << target;
    };
    std::vector<std::int32_t> forwards, backwards;
    std::string target = list;
    std::string html;
    for (std::size_t number = 1; number <= pages; ++number) {
      html = visit(target, number);
      const std::vector<std::int32_t> piece = listedIds(html);
      ASSERT_EQ(piece.size(), number < pages || whole.size() % 2 == 0 ? 2u : 1u) << target;
      forwards.insert(forwards.end(), piece.begin(), piece.end());
      target = linkTarget(html, "Next");
      if (number < pages) placed(target, "after", piece.back());
    }
    EXPECT_EQ(target, "") << "a next link after the last page";
    EXPECT_EQ(forwards, whole) << list;
    for (std::size_t number = pages;; --number) {
      const std::vector<std::int32_t> piece = listedIds(html);
      backwards.insert(backwards.begin(), piece.begin(), piece.end());
      if (number == 1) break;
      target = linkTarget(html, "Previous");
      // The first page is the first by number.
      if (number > 2) {
        placed(target, "before", piece.front());
      } else {
        EXPECT_EQ(target, list + "&page=1");
      }
      html = visit(target, number - 1);
    }
    EXPECT_EQ(backwards, whole) << list;
  }
}

// A link's place holds when results are hidden or added after the page that made it was
// read: the next (previous) page is the results right after (before) it in the list as it is
// now, even when the place's own result is hidden. A place beyond every result gives an empty
// page, not an error.
TEST_P(Pages, APlaceHoldsWhenResultsAreHiddenOrAddedAfterItsLinkWasMade) {
  const auto cpu = seed_->cpu("CPU");
  // Stored A to H: by date newest first H to A, by card A to H.
  for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H"}) {
    seed_->result({cpu, seed_->card(name), 0}, display());
  }
  server::PageOptions pairs;
  pairs.listPageSize = 2;
  struct Walk {
    std::string list;
    std::vector<std::int32_t> whole;
    std::string next, previous;  // from pages 2 and 4, before anything changed
  };
  std::vector<Walk> walks;
  for (const char* list : {"/Benchmark/Keelson/Results?sort=date&order=desc",
                           "/Benchmark/Keelson/Results?sort=card&order=asc"}) {
    Walk& walk = walks.emplace_back();
    walk.list = list;
    walk.whole = listedIds(page(list));
    ASSERT_EQ(walk.whole.size(), 8u);
    walk.next = linkTarget(page(walk.list + "&page=2", pairs), "Next");
    walk.previous = linkTarget(page(walk.list + "&page=4", pairs), "Previous");
  }
  // By date: the places' own results (E after page 2, B before page 4) are hidden, and a new
  // result comes first in both orders.
  const std::vector<std::int32_t> hidden = {walks[0].whole[3], walks[0].whole[6]};
  for (const std::int32_t id : hidden) ASSERT_TRUE(storage_->setHidden(id, true));
  seed_->result({cpu, seed_->card("0 first"), 0}, display());
  for (const Walk& walk : walks) {
    const auto shown = [&](std::vector<std::int32_t> ids) {
      std::erase_if(ids, [&](std::int32_t id) {
        return std::find(hidden.begin(), hidden.end(), id) != hidden.end();
      });
      return ids;
    };
    const std::vector<std::int32_t> after = shown({walk.whole.begin() + 4, walk.whole.end()});
    const std::vector<std::int32_t> before = shown({walk.whole.begin(), walk.whole.begin() + 6});
    EXPECT_EQ(listedIds(page(walk.next, pairs)), (std::vector<std::int32_t>{after[0], after[1]}))
        << walk.next;
    EXPECT_EQ(listedIds(page(walk.previous, pairs)),
              (std::vector<std::int32_t>{before[before.size() - 2], before.back()}))
        << walk.previous;
  }
  // Nothing left after the place: an empty page.
  for (std::size_t i = 4; i < 8; ++i) storage_->setHidden(walks[0].whole[i], true);
  const std::string empty = page(walks[0].next, pairs);
  EXPECT_TRUE(has(empty, "No result matches.")) << empty;
}

// The statements of the list and the standings find their rows through the indexes.
TEST(PageQueries, UseTheIndexesOnSqlite) {
  TestDatabase database(Backend::Sqlite);
  const auto storage = database.open(2);
  Seed seed(*storage);
  const auto card = seed.card("Card");
  const auto cpu = seed.cpu("CPU");
  for (int i = 0; i < 20; ++i) seed.result({cpu, card, 0}, withFill(display(), "1"));
  const auto plan = [&](const server::SqlStatement& statement) {
    std::string text;
    for (const std::string& line : storage->queryPlan(statement)) text += line + "\n";
    return text;
  };
  const std::string mode = "640x480x32 unknown";
  // The standings' counts: the kept rows of the set, at the mode or at any, and the one result
  // left out by its key; no result of the set is read.
  for (const std::string& counted : {mode, std::string()}) {
    const std::string count =
        plan(server::sharedCountStatement(server::ResultLink::GraphicsCard, card, 1, counted));
    EXPECT_TRUE(has(count, counted.empty()
                               ? "SEARCH set_counts USING INDEX sqlite_autoindex_set_counts_1 "
                                 "(link=? AND target_id=?)"
                               : "SEARCH set_counts USING INDEX sqlite_autoindex_set_counts_1 "
                                 "(link=? AND target_id=? AND display_mode=?)"))
        << count;
    EXPECT_TRUE(has(count, "SEARCH results USING INTEGER PRIMARY KEY (rowid=?)")) << count;
    EXPECT_FALSE(has(count, "results_card_mode")) << count;
  }
  const std::string figures =
      plan(server::sharedFiguresStatement(server::ResultLink::Processor, cpu, 1, 100, 10000, mode));
  EXPECT_TRUE(has(figures, "SEARCH m USING PRIMARY KEY (record_id=?)")) << figures;
  EXPECT_TRUE(has(figures,
                  "USING COVERING INDEX results_processor_mode (processor_id=? AND "
                  "display_mode=? AND hidden=?)"))
      << figures;
  // The list in each order the pages offer and by each filter: one index gives the rows in
  // their order, so no page sorts all results; only the filters' values and the page's place
  // are bound, so one statement serves however many names there are.
  const auto query = [](std::optional<server::ResultLink> orderBy, bool descending,
                        server::ResultFilter filter = {}) {
    server::ResultListQuery q;
    q.orderBy = orderBy;
    q.descending = descending;
    q.filter = std::move(filter);
    return q;
  };
  server::ResultFilter byCard, byProcessor, bySystem, byMode, byDisplay;
  byCard.cardName = "Card";
  byProcessor.processorName = "CPU";
  bySystem.systemName = "Linux 6.1";
  bySystem.from = "2024-01-01";
  byMode.mode = "640x480x32";
  byDisplay.display = "X11";
  using server::ResultLink;
  const std::pair<server::ResultListQuery, const char*> lists[] = {
      {query(std::nullopt, true), "USING INDEX results_listed (hidden=?)"},
      {query(std::nullopt, false), "USING INDEX results_listed (hidden=?)"},
      {query(ResultLink::GraphicsCard, false), "USING INDEX results_card_name_up (hidden=?)"},
      {query(ResultLink::GraphicsCard, true), "USING INDEX results_card_name_down (hidden=?)"},
      {query(ResultLink::Processor, false), "USING INDEX results_processor_name_up (hidden=?)"},
      {query(ResultLink::Processor, true), "USING INDEX results_processor_name_down (hidden=?)"},
      {query(ResultLink::OperatingSystem, false), "USING INDEX results_system_name_up (hidden=?)"},
      {query(ResultLink::OperatingSystem, true), "USING INDEX results_system_name_down (hidden=?)"},
      {query(std::nullopt, true, byCard),
       "USING INDEX results_card_name (hidden=? AND card_name=?)"},
      {query(std::nullopt, true, byProcessor),
       "USING INDEX results_processor_name (hidden=? AND processor_name=?)"},
      {query(std::nullopt, false, bySystem),
       "USING INDEX results_system_name (hidden=? AND system_name=? AND created_at>?)"},
      {query(std::nullopt, true, byMode),
       "USING INDEX results_mode_name (hidden=? AND mode_name=?)"},
      {query(std::nullopt, true, byDisplay),
       "USING INDEX results_display_name (hidden=? AND display_name=?)"},
  };
  for (const auto& [listed, index] : lists) {
    // Read from either end: the second half of a list is read from its end.
    for (const bool fromTheEnd : {false, true}) {
      const server::SqlStatement statement = server::resultListStatement(listed, fromTheEnd);
      const std::string steps = plan(statement);
      EXPECT_TRUE(has(steps, index)) << statement.sql << "\n" << steps;
      EXPECT_FALSE(has(steps, "TEMP B-TREE")) << statement.sql << "\n" << steps;
      EXPECT_FALSE(has(statement.sql, "record_members")) << statement.sql;
      const bool named = listed.filter.cardName || listed.filter.processorName ||
                         listed.filter.systemName || !listed.filter.mode.empty() ||
                         !listed.filter.display.empty();
      EXPECT_EQ(statement.params.size(), (named ? 3u : 2u) + (listed.filter.from.empty() ? 0 : 1))
          << statement.sql;
    }
  }
  // From a place, in both directions, for a result with a name and one without: each stretch
  // is read through the order's indexes (a name's own, or the filter's by date) from the place
  // on, in the list's order, so however deep the place is no statement steps over the rows
  // before it or sorts; the statements' texts depend on the place only through whether it has
  // a name.
  const server::ListKey named{"Card", "2024-05-01T12:00:00.000Z", 7},
      otherNamed{"Other, card", "2025-01-01T00:00:00.000Z", 90},
      unnamed{std::nullopt, "2024-05-01T12:00:00.000Z", 7};
  for (const auto& [listed, index] : lists) {
    std::string stem = std::string(index).substr(std::string("USING INDEX ").size());
    stem = stem.substr(0, stem.find(' '));
    if (listed.orderBy) stem = stem.substr(0, stem.rfind('_'));
    const server::ResultListQuery& shape = listed;
    for (const bool before : {false, true}) {
      const auto stretches = [&](const server::ListKey& key) {
        server::ResultListQuery from = shape;
        (before ? from.before : from.after) = key;
        return server::resultListKeyStatements(from, true);
      };
      for (const server::ListKey& key : {named, unnamed}) {
        const std::vector<server::SqlStatement> statements = stretches(key);
        EXPECT_FALSE(statements.empty());
        for (const server::SqlStatement& statement : statements) {
          const std::string steps = plan(statement);
          EXPECT_TRUE(has(steps, "SEARCH s USING INDEX " + stem)) << statement.sql << "\n" << steps;
          EXPECT_TRUE(has(steps, "(hidden=? AND ")) << statement.sql << "\n" << steps;
          EXPECT_FALSE(has(steps, "TEMP B-TREE")) << statement.sql << "\n" << steps;
          EXPECT_FALSE(has(statement.sql, "OFFSET")) << statement.sql;
        }
      }
      std::vector<std::string> texts, otherTexts;
      for (const auto& statement : stretches(named)) texts.push_back(statement.sql);
      for (const auto& statement : stretches(otherNamed)) otherTexts.push_back(statement.sql);
      EXPECT_EQ(texts, otherTexts);
    }
  }
  // The filters' choices come from the index of each name, not from the results' records.
  const std::string names = plan(server::listChoicesStatement(server::ListChoice::Card, 301));
  EXPECT_TRUE(has(names, "USING COVERING INDEX results_card_name (hidden=?")) << names;
}

// However many different statements a connection runs, it keeps a bounded number prepared,
// and one it let go runs again.
TEST_P(Statements, AConnectionKeepsABoundedNumberPrepared) {
  TestDatabase database(GetParam());
  const auto url = *server::parseDatabaseUrl(database.url());
  const auto connection = url.kind == server::DatabaseUrl::Kind::Sqlite
                              ? server::openSqliteConnection(url.target, server::SqliteOpen::Create)
                              : server::openPostgresConnection(url.target);
  const auto sum = [&](int n) {
    const auto rows = connection->run("SELECT $1 + " + std::to_string(n), {std::int64_t{n}});
    return rows.at(0).at(0).value_or("");
  };
  for (int n = 0; n < 3 * static_cast<int>(server::kMaxPreparedStatements); ++n) {
    EXPECT_EQ(sum(n), std::to_string(2 * n));
    ASSERT_LE(connection->preparedStatements(), server::kMaxPreparedStatements);
  }
  EXPECT_EQ(sum(0), "0");
  EXPECT_TRUE(connection->healthy());
}

// The list reads the results without their figures: a result of many fields costs it no more
// than any other.
TEST_P(Pages, TheListReadsResultsWithoutTheirFigures) {
  const auto cpu = seed_->cpu("CPU");
  const auto id = seed_->result({cpu, seed_->card("Card"), 0}, withFill(display(), "1", "2"));
  const auto records = storage_->records({id, cpu}, true);
  ASSERT_EQ(records.size(), 2u);
  std::vector<std::string> names;
  for (const Member& member : records.at(id).members) names.push_back(member.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Libraries", "DriverLibraries", "ProcessorVersion",
                                             "DisplayWidth", "DisplayHeight", "RefreshRate",
                                             "BitsPerPixel", "Processor", "GraphicsCard"}));
  EXPECT_EQ(records.at(cpu).members.size(), 1u);
  EXPECT_TRUE(has(page("/Benchmark/Keelson/Results"), "640\u00d7480\u00d732"));
}

TEST_P(Pages, BadListParametersAreRefusedWithAPage) {
  for (const char* query :
       {"sort=submitter", "order=up", "page=0", "page=-1", "page=x", "from=2024-02-30",
        "to=2024-13-01", "from=24-01-01", "card=%zz", "card=%01", "card=%ff",
        // Places in the list that none of its links write.
        "after=x", "after=12", "after=2024-05-01T12:00:00.000Z", "after=,12",
        "after=2024-05-01T12:00:00.000Z,0", "after=2024-05-01T12:00:00.000Z,x",
        "before=2024-05-01%2012:00,12", "before=Card,2024-05-01T12:00:00.000Z,12",
        "sort=card&after=Card,,12", "sort=os&after=Linux,2024-05-01T12:00:00.000Z,",
        "after=2024-05-01T12:00:00.000Z,12&before=2024-05-01T12:00:00.000Z,12"}) {
    const server::ApiResponse response = get(std::string("/Benchmark/Keelson/Results?") + query);
    EXPECT_EQ(response.status, 400) << query;
    EXPECT_EQ(response.contentType, "text/html; charset=utf-8") << query;
    EXPECT_TRUE(has(response.body, "<h1>Bad request</h1>")) << query;
  }
  EXPECT_TRUE(has(get("/Benchmark/Keelson/Results?after=Card,2024-05-01T12:00:00.000Z,12").body,
                  "The list&#39;s place &quot;Card,2024-05-01T12:00:00.000Z,12&quot; is not one "
                  "that its links write: the time of storing and the result&#39;s number, "
                  "separated by commas."));
  // Leap days are days; parameters of others are left alone.
  EXPECT_EQ(get("/Benchmark/Keelson/Results?from=2024-02-29&utm_source=x").status, 200);
}

TEST_P(Pages, AComparisonShowsTwoOrMoreResultsAsTheToolDoes) {
  const auto cpu = seed_->cpu("CPU");
  const auto card = seed_->card("Card");
  const auto a = seed_->result({cpu, card, 0}, withFill(display(), "100", "50"));
  const auto b = seed_->result({cpu, card, 0}, withFill(display(), "150"));
  const auto c = seed_->result({cpu, card, 0}, withFill(display(), "50", "100"));
  const std::string ids = std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
  const std::string html = page("/Benchmark/Keelson/Compare/" + ids);
  EXPECT_TRUE(has(html,
                  "<td title=\"100\">100</td><td title=\"150\">150</td><td class=\"noise\" "
                  "title=\"1.50\u00d7 faster (1.5)\">1.50 ~</td><td title=\"50\">50.0</td>"
                  "<td class=\"noise\" title=\"2.00\u00d7 slower (0.5)\">0.500 ~</td>"))
      << html;
  EXPECT_TRUE(has(html, "<td class=\"missing\">missing</td>"));  // B has no 32 × 32
  EXPECT_TRUE(has(html, "href=\"/Benchmark/Keelson/Result/" + std::to_string(b) + "\""));

  const server::ApiResponse json = get("/Benchmark/Keelson/Compare/" + ids + ".json");
  ASSERT_EQ(json.status, 200);
  EXPECT_EQ(json.contentType, "application/json");
  EXPECT_EQ(parseJson(json.body)["sides"].array.size(), 3u);

  const std::string a0 = std::to_string(a);
  const std::string more = a0 + "," + std::to_string(b) + "," + std::to_string(c) + "," + a0;
  for (const std::string& wrong :
       {a0, a0 + "," + a0, a0 + ",x", a0 + ",", "," + a0, a0 + ",999999", more,
        a0 + "," + std::to_string(cpu), std::string("1,2,3,4,5,6,7,8,9")}) {
    const server::ApiResponse response = get("/Benchmark/Keelson/Compare/" + wrong);
    EXPECT_EQ(response.status, 404) << wrong;
    EXPECT_TRUE(has(response.body, "<h1>Not found</h1>")) << wrong;
  }
}

TEST_P(Pages, TheCompareFormIsRedirectedToTheComparison) {
  const server::ApiResponse redirect = get("/Benchmark/Keelson/Compare?id=12&id=5&id=12");
  EXPECT_EQ(redirect.status, 303);
  bool located = false;
  for (const auto& [name, value] : redirect.headers) {
    located = located || (name == "Location" && value == "/Benchmark/Keelson/Compare/12,5");
  }
  EXPECT_TRUE(located);
  // Fewer than two: back to the list, the tick kept and the reason given.
  for (const char* query : {"", "id=12"}) {
    const server::ApiResponse few = get(std::string("/Benchmark/Keelson/Compare?") + query);
    EXPECT_EQ(few.status, 303) << query;
    std::string location;
    for (const auto& [name, value] : few.headers) {
      if (name == "Location") location = value;
    }
    EXPECT_EQ(location, std::string("/Benchmark/Keelson/Results?compare=few") +
                            (*query != '\0' ? "&" : "") + query);
  }
  const auto cpu = seed_->cpu("CPU");
  const auto ticked = seed_->result({cpu, 0, 0}, display());
  const std::string list =
      page("/Benchmark/Keelson/Results?compare=few&id=" + std::to_string(ticked));
  EXPECT_TRUE(has(list, "value=\"" + std::to_string(ticked) + "\" checked")) << list;
  EXPECT_TRUE(has(list, "A comparison needs two results or more"));
  for (const char* query : {"id=12&id=x", "id=1&id=2&id=3&id=4&id=5&id=6&id=7&id=8&id=9"}) {
    const server::ApiResponse refused = get(std::string("/Benchmark/Keelson/Compare?") + query);
    EXPECT_EQ(refused.status, 400) << query;
    EXPECT_TRUE(has(refused.body, "Tick 2 to 8 results") ||
                has(refused.body, "is not a result number"))
        << query;
  }
}

// A hidden result is in no page, list or standing, and comes back when shown again.
TEST_P(Pages, HiddenResultsAreLeftOutAndKept) {
  const auto cpu = seed_->cpu("CPU");
  const auto card = seed_->card("Card");
  const auto kept = seed_->result({cpu, card, 0}, withFill(display(), "100"));
  const auto bad = seed_->result({cpu, card, 0}, withFill(display(), "1e300"));
  const std::string pair = std::to_string(kept) + "," + std::to_string(bad);
  EXPECT_TRUE(has(page(result(kept)), "<h3>1 other result of this graphics card"));
  ASSERT_TRUE(storage_->setHidden(bad, true));
  EXPECT_FALSE(storage_->setHidden(999999, true));
  EXPECT_EQ(get(result(bad)).status, 404);
  EXPECT_EQ(get(result(bad) + ".json").status, 404);
  EXPECT_EQ(get("/Benchmark/Keelson/Compare/" + pair).status, 404);
  EXPECT_TRUE(has(page(result(kept)), "<h3>0 other results of this graphics card"));
  EXPECT_TRUE(has(page("/Benchmark/Keelson/Results"), "1 result."));
  ASSERT_EQ(storage_->allResults(true).size(), 1u);
  EXPECT_EQ(storage_->allResults(true)[0].id, bad);
  EXPECT_TRUE(storage_->record(bad).has_value());  // still stored
  ASSERT_TRUE(storage_->setHidden(bad, false));
  EXPECT_EQ(get(result(bad)).status, 200);
  EXPECT_TRUE(has(page("/Benchmark/Keelson/Results"), "2 results."));
  EXPECT_TRUE(storage_->allResults(true).empty());
}

// A result whose figure is finite but near the largest double: its page, a comparison with
// it and the comparison's CSV are drawn, the figure written out instead of drawn.
TEST_P(Pages, AHugeStoredFigureIsShownNotDrawn) {
  const auto cpu = seed_->cpu("CPU");
  const auto card = seed_->card("Card");
  const auto normal = seed_->result({cpu, card, 0}, withFill(display(), "100", "50"));
  const auto huge = seed_->result({cpu, card, 0}, withFill(display(), "1.6e308", "inf"));
  const std::string pair = std::to_string(normal) + "," + std::to_string(huge);
  // The other result's standing holds the huge one: 100 over it is a ratio of 6.25e-307.
  const std::pair<std::string, std::string> pages[] = {
      {result(huge), "1.6e+308"},
      {result(normal), "6.25e-307"},
      {"/Benchmark/Keelson/Compare/" + pair, "1.6e+308"}};
  for (const auto& [target, shown] : pages) {
    const std::string html = page(target);
    EXPECT_TRUE(has(html, shown)) << target << "\n" << html;
    EXPECT_TRUE(has(html, "<svg")) << target;
    EXPECT_LT(html.size(), 200000u) << target;
  }
  EXPECT_TRUE(has(page(result(huge)), "1.6e+308 MPixel/s (not drawn)"));
  const server::ApiResponse csv = get("/Benchmark/Keelson/Compare/" + pair + ".csv");
  EXPECT_EQ(csv.status, 200);
  EXPECT_TRUE(has(csv.body, "FillRect,MPixel/s,16x16,100,100,100,1,1.6e+308,")) << csv.body;
}

// A database of schema 2 (before results had a display mode) is brought up to date with
// each result's mode taken from its members, so its standings compare like with like.
TEST_P(Pages, AnOlderDatabaseGetsTheDisplayModesOfItsResults) {
  const auto cpu = seed_->cpu("CPU");
  const auto card = seed_->card("Card");
  const auto older = seed_->result({cpu, card, 0}, withFill(display("16"), "100"));
  const auto other = seed_->result({cpu, card, 0}, withFill(display(), "200"));
  storage_.reset();
  database_->execute(
      std::string(kBackToSchema4) +
      "DROP INDEX results_card_mode; DROP INDEX results_processor_mode; "
      "ALTER TABLE results DROP COLUMN display_mode; ALTER TABLE results DROP COLUMN hidden; "
      "UPDATE schema_info SET version = 2");
  storage_ = database_->open(2);
  EXPECT_EQ(storage_->resultSummary(older)->displayMode, "640x480x16 unknown");
  EXPECT_EQ(storage_->resultSummary(other)->displayMode, "640x480x32 unknown");
  EXPECT_FALSE(storage_->resultSummary(other)->hidden);
  EXPECT_TRUE(has(page(result(other)), "<h3>0 other results of this graphics card at"));
}

TEST_P(Pages, TheSiteRootLeadsToTheResults) {
  for (const char* path : {"/", "/Benchmark/Keelson/", "/Benchmark/Keelson"}) {
    const server::ApiResponse root = get(path);
    EXPECT_EQ(root.status, 302) << path;
    bool located = false;
    for (const auto& [name, value] : root.headers) {
      located = located || (name == "Location" && value == "/Benchmark/Keelson/Results");
    }
    EXPECT_TRUE(located) << path;
  }
}

TEST_P(Pages, MissingAndMalformedAddressesAreNotFoundPages) {
  const auto cpu = seed_->cpu("CPU");
  for (const std::string& target :
       {std::string("/Benchmark/Keelson/Result/999"),
        "/Benchmark/Keelson/Result/" + std::to_string(cpu),
        std::string("/Benchmark/Keelson/Result/"), std::string("/Benchmark/Keelson/Result/0"),
        std::string("/Benchmark/Keelson/Result/012"),
        std::string("/Benchmark/Keelson/Result/2147483648"),
        std::string("/Benchmark/Keelson/Result/1.xml"),
        std::string("/Benchmark/Keelson/Result/.json"), std::string("/Benchmark/Keelson/Results/"),
        std::string("/Benchmark/Keelson/Other")}) {
    const server::ApiResponse response = get(target);
    EXPECT_EQ(response.status, 404) << target;
    EXPECT_EQ(response.contentType, "text/html; charset=utf-8") << target;
    EXPECT_TRUE(has(response.body, "<h1>Not found</h1>")) << target;
  }
  server::ApiRequest post;
  post.method = "POST";
  post.path = "/Benchmark/Keelson/Results";
  const server::ApiResponse refused = server::Pages(*storage_).handle(post);
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(refused.headers.back().second, "GET, HEAD");
}

TEST_P(Pages, NoStoredTextBecomesMarkupAndNothingPrivateIsShown) {
  const std::string evil = "<script>alert(1)</script>\"'><img src=x onerror=alert(2)>";
  const auto cpu = seed_->cpu(evil + " cpu");
  const auto card = seed_->card(evil + " card");
  const auto os = seed_->os(evil, "javascript:alert(3)");
  const auto library = seed_->library(evil, evil);
  Fields fields = withFill(display(), "<b>12</b>", "7");
  fields.emplace_back("ProcessorVersion", evil);
  const auto id = seed_->result({cpu, card, os}, fields, {library});
  const auto other = seed_->result({cpu, card, os}, withFill(display(), "javascript:x", "8"));

  const std::string ids = std::to_string(id) + "," + std::to_string(other);
  for (const std::string& target : {result(id), std::string("/Benchmark/Keelson/Results"),
                                    "/Benchmark/Keelson/Results?sort=card&card=" +
                                        ::keelson::text::percentEncode(evil + " card"),
                                    "/Benchmark/Keelson/Compare/" + ids}) {
    const std::string html = page(target);
    EXPECT_FALSE(has(html, "<script")) << target;
    EXPECT_FALSE(has(html, "<img")) << target;
    EXPECT_FALSE(has(html, "<b>")) << target;
    EXPECT_FALSE(has(html, "href=\"javascript")) << target;
    EXPECT_TRUE(has(html, "&lt;script&gt;alert(1)&lt;/script&gt;")) << target;
    EXPECT_FALSE(has(html, "alice")) << target;  // the submitter's key name
  }
  // The figure that is not a number is named and left out; the rest is shown.
  const std::string html = page(result(id));
  EXPECT_TRUE(
      has(html, "Not shown: FillRect_16x16_MP_s: not a number: &quot;&lt;b&gt;12&lt;/b&gt;&quot;"))
      << html;
  EXPECT_TRUE(has(html, "<td title=\"7\">7.00</td>"));
  EXPECT_FALSE(has(get(result(id) + ".json").body, "alice"));
}

TEST_P(Pages, TheDownloadsPageNamesThisServerOnlyByAPlainHostName) {
  server::ApiRequest request;
  request.method = "GET";
  request.path = "/Benchmark/Keelson/Downloads";
  request.host = "results.lab.example:8443";
  const server::ApiResponse plain = server::Pages(*storage_).handle(request);
  EXPECT_EQ(plain.status, 200);
  EXPECT_TRUE(has(plain.body, "KEELSON_API_URL=https://results.lab.example:8443/api/v1/"));
  EXPECT_TRUE(has(plain.body, "keelson-server key add NAME"));
  request.host = "evil.example/<script>";
  const server::ApiResponse odd = server::Pages(*storage_).handle(request);
  EXPECT_FALSE(has(odd.body, "evil"));
  EXPECT_TRUE(has(odd.body, "KEELSON_API_URL=https://results.example/api/v1/"));
}

// Over HTTPS: the headers, HEAD, the log line, and no key needed.
class PagesOverHttps : public BackendTest {};

TEST_P(PagesOverHttps, HeadersHeadAndTheLog) {
  const auto tls = makeTlsFiles();
  TestDatabase database(GetParam());
  InProcessServer server(database, *tls);
  Seed seed(server.storage(), "bob");
  const auto id = seed.result({seed.cpu("CPU"), seed.card("Card"), 0}, withFill(display(), "5"));
  HttpsClient client(server.origin(), tls->caFile);
  const std::string path = "/Benchmark/Keelson/Result/" + std::to_string(id);

  const HttpReply page = client.get(path);
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(has(page.header("Content-Security-Policy"), "default-src 'none'"));
  EXPECT_FALSE(has(page.header("Content-Security-Policy"), "script-src"));
  EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page.header("Cache-Control"), "public, max-age=300");
  EXPECT_TRUE(has(page.body, "<td title=\"5\">5.00</td>"));

  const HttpReply json = client.get(path + ".json");
  EXPECT_EQ(json.header("Content-Type"), "application/json");
  EXPECT_EQ(json.header("Cache-Control"), "public, max-age=86400");

  const HttpReply head = client.send("HEAD", path);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.header("Content-Length"), std::to_string(page.body.size()));

  const HttpReply missing = client.get("/Benchmark/Keelson/Result/99999");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(client.get("/elsewhere").header("Content-Type"), "text/plain; charset=utf-8");

  const HttpReply redirect =
      client.get("/Benchmark/Keelson/Compare?id=" + std::to_string(id) + "&id=1");
  EXPECT_EQ(redirect.status, 303);
  EXPECT_EQ(redirect.header("Location"), "/Benchmark/Keelson/Compare/" + std::to_string(id) + ",1");

  // Credentials sent along change nothing and appear nowhere.
  client.useAuthorization("Basic c2VjcmV0OnNlY3JldA==");
  const HttpReply signedIn = client.get(path);
  EXPECT_EQ(signedIn.body, page.body);
  server.stop();
  const std::string log = server.log();
  EXPECT_TRUE(has(log, "GET " + path + " 200 ")) << log;
  EXPECT_TRUE(has(log, "HEAD " + path + " 200 ")) << log;
  EXPECT_TRUE(has(log, "GET /Benchmark/Keelson/Result/99999 404 ")) << log;
  EXPECT_FALSE(has(log, "c2VjcmV0")) << log;
  EXPECT_FALSE(has(log, "bob")) << log;
}

KEELSON_INSTANTIATE_FOR_BACKENDS(Pages);
KEELSON_INSTANTIATE_FOR_BACKENDS(Statements);
KEELSON_INSTANTIATE_FOR_BACKENDS(PagesOverHttps);

}  // namespace
}  // namespace keelson::testing
