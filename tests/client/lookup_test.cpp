// Reading the server's answers, and searches against the loopback results server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "client/benchmark_client.h"
#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "model/text_error.h"
#include "tests/support/client_setup.h"
#include "tests/support/results_server.h"
#include "tests/support/test_support.h"

namespace keelson {
namespace {

using ::testing::HasSubstr;
using namespace keelson::testing;

// The answer stands on lines of its own, between two newlines. An empty answer therefore leaves
// "\n\n" at the end, which UnusableAnswersAreInvalid relies on.
std::string invalidAnswerMessage(const std::string& answer) {
  return "extractObjectID failed. Got an invalid response from the server: \n" + answer + "\n";
}

// Names both types, the one asked for and the one received, before quoting the answer in the same
// way as invalidAnswerMessage.
std::string mismatchMessage(const std::string& type, const std::string& returned,
                            const std::string& answer) {
  return "extractObjectID failed. Searched for an object of type " + type +
         " but the server returned an object of type " + returned + ". Server response: \n" +
         answer + "\n";
}

// One row of the table below. The last member has a default, so a row can leave it out when the
// message repeats the answer byte for byte.
struct AnswerCase {
  const char* label;
  std::string answer;
  std::string type;
  // -1 is a value here, the reading of an answer without a match, and differs from nothing, which
  // demands an exception.
  std::optional<int> id;       // the ID read, or nothing when an exception is expected
  std::string mismatchedType;  // for the type-mismatch exception; empty: invalid answer
  std::string quoted = {};     // the answer as the message shows it; empty: unchanged
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the object's raw bytes instead of the label.
std::ostream& operator<<(std::ostream& out, const AnswerCase& c) {
  return out << c.label;
}

class AnswerShapeTest : public ::testing::TestWithParam<AnswerCase> {};

// Runs one row. A row with an ID must return it; any other must raise BCException with both codes
// 0, since the fault lies in the text and not in the transfer, and with exactly one of the two
// messages.
TEST_P(AnswerShapeTest, ReadsTheIDOrRaisesTheMessageQuotingTheAnswer) {
  const AnswerCase& c = GetParam();
  // Tests whether an ID is present, not its value, so rows expecting -1 take this branch too.
  if (c.id) {
    EXPECT_EQ(extractObjectIDFrom(c.answer, c.type, -1), *c.id);
    return;
  }
  try {
    const int id = extractObjectIDFrom(c.answer, c.type, -1);
    // Reached only when no exception came; the ID read by mistake goes into the report.
    FAIL() << "read " << id;
  } catch (const BCException& e) {
    EXPECT_EQ(e.getHTTPCode(), 0);
    EXPECT_EQ(e.getCURLCode(), 0);
    // An empty `quoted` means the answer appears unchanged. For the row with an empty answer both
    // strings are empty, so the choice makes no difference there.
    const std::string& quoted = c.quoted.empty() ? c.answer : c.quoted;
    if (c.mismatchedType.empty()) {
      EXPECT_EQ(e.getMessage(), invalidAnswerMessage(quoted));
    } else {
      EXPECT_EQ(e.getMessage(), mismatchMessage(c.type, c.mismatchedType, quoted));
    }
  }
}

// The client's exception is a standard one, so a handler of std::exception shows its message;
// copies keep the message and both codes.
TEST(ClientException, IsAStandardExceptionWithItsMessageAndCodes) {
  try {
    throw BCException("getObjectID failed. Server returned response code: 503\n", 503, 0);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "getObjectID failed. Server returned response code: 503\n");
    // The pointer form of the cast gives null for another type instead of throwing, so the
    // assertion below can report it before the pointer is used.
    const auto* client = dynamic_cast<const BCException*>(&e);
    ASSERT_NE(client, nullptr);
    const BCException copy = *client;
    EXPECT_EQ(copy.getMessage(), e.what());
    EXPECT_EQ(copy.getHTTPCode(), 503);
    EXPECT_EQ(copy.getCURLCode(), 0);
  }
  // TextError must reach a handler of std::exception in the same way, with its text unaltered.
  try {
    throw TextError("ERROR: Could not initialise libCURL");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "ERROR: Could not initialise libCURL");
  }
}

const std::string kCPU = "BenchmarkCPU";
// The byte-order mark in UTF-8. It is a std::string so that + can join it to the literal that
// follows it in the table.
const std::string kBOM = "\xEF\xBB\xBF";

// A name counts as the type when it occurs within it: "Benchmark" and "CPU" both match
// "BenchmarkCPU", whereas "BenchmarkCPUList" does not and is read as a list. An empty list gives
// -1, but 0, a missing ID or one that overflows an int is invalid. The zero-byte row passes its
// length, 38, because a plain literal would end at the zero; that length also ends the text after
// "</BenchmarkCP", as its expected quote shows.
INSTANTIATE_TEST_SUITE_P(
    Shapes, AnswerShapeTest,
    ::testing::Values(
        // The record itself, a list with the record first, an empty list.
        AnswerCase{"record", "<BenchmarkCPU><ID>12</ID><Name>PowerPC G4</Name></BenchmarkCPU>",
                   kCPU, 12, ""},
        AnswerCase{"list", "<List><BenchmarkCPU><ID>12</ID></BenchmarkCPU></List>", kCPU, 12, ""},
        AnswerCase{"list of two",
                   "<List><BenchmarkCPU><ID>4</ID></BenchmarkCPU><BenchmarkCPU><ID>5</ID></"
                   "BenchmarkCPU></List>",
                   kCPU, 4, ""},
        AnswerCase{"empty list", "<List/>", kCPU, -1, ""},
        AnswerCase{"empty list with tags", "<List>\n  </List>", kCPU, -1, ""},
        AnswerCase{"list named after the type", "<BenchmarkCPUList/>", kCPU, -1, ""},
        AnswerCase{"byte-order mark and declaration",
                   kBOM + "<?xml version=\"1.0\" "
                          "encoding=\"UTF-8\"?>\n<BenchmarkCPU><ID>7</ID></BenchmarkCPU>",
                   kCPU, 7, ""},
        AnswerCase{"comment, doctype and processing instruction",
                   "<!-- hello --><!DOCTYPE x [<!ENTITY a \"b\">]><?p "
                   "q?><BenchmarkCPU><ID>8</ID></BenchmarkCPU>",
                   kCPU, 8, ""},
        AnswerCase{"root name occurring in the type", "<Benchmark><ID>9</ID></Benchmark>", kCPU, 9,
                   ""},
        AnswerCase{"list entry name occurring in the type", "<List><CPU><ID>10</ID></CPU></List>",
                   kCPU, 10, ""},
        AnswerCase{"ID not the first member",
                   "<BenchmarkCPU><Name>x</Name><ID>11</ID></BenchmarkCPU>", kCPU, 11, ""},
        AnswerCase{"white space around the ID", "<BenchmarkCPU><ID> 42 </ID></BenchmarkCPU>", kCPU,
                   42, ""},
        AnswerCase{"negative ID", "<BenchmarkCPU><ID>-5</ID></BenchmarkCPU>", kCPU, -5, ""},
        AnswerCase{"ID -1", "<BenchmarkCPU><ID>-1</ID></BenchmarkCPU>", kCPU, -1, ""},
        AnswerCase{"digits before other text", "<BenchmarkCPU><ID>12abc</ID></BenchmarkCPU>", kCPU,
                   12, ""},
        AnswerCase{"character reference", "<BenchmarkCPU><ID>1&#50;</ID></BenchmarkCPU>", kCPU, 12,
                   ""},
        AnswerCase{"largest ID", "<BenchmarkCPU><ID>2147483647</ID></BenchmarkCPU>", kCPU,
                   2147483647, ""},
        AnswerCase{"closing tag names are not checked", "<BenchmarkCPU><ID>3</x></y>", kCPU, 3, ""},
        // Invalid answers.
        AnswerCase{"empty", "", kCPU, std::nullopt, ""},
        AnswerCase{"white space only", " \n\t ", kCPU, std::nullopt, ""},
        AnswerCase{"plain text", "OK", kCPU, std::nullopt, ""},
        AnswerCase{"premature end", "<BenchmarkCPU><ID>12</ID>", kCPU, std::nullopt, ""},
        AnswerCase{"declaration only", "<?xml version=\"1.0\"?>", kCPU, std::nullopt, ""},
        AnswerCase{"ID 0", "<BenchmarkCPU><ID>0</ID></BenchmarkCPU>", kCPU, std::nullopt, ""},
        AnswerCase{"ID not a number", "<BenchmarkCPU><ID>abc</ID></BenchmarkCPU>", kCPU,
                   std::nullopt, ""},
        AnswerCase{"empty ID", "<BenchmarkCPU><ID/><ID>3</ID></BenchmarkCPU>", kCPU, std::nullopt,
                   ""},
        AnswerCase{"ID in other case", "<BenchmarkCPU><Id>5</Id></BenchmarkCPU>", kCPU,
                   std::nullopt, ""},
        AnswerCase{"ID as attribute", "<BenchmarkCPU ID=\"5\"/>", kCPU, std::nullopt, ""},
        AnswerCase{"ID beyond 32 bits", "<BenchmarkCPU><ID>99999999999</ID></BenchmarkCPU>", kCPU,
                   std::nullopt, ""},
        AnswerCase{"ID far beyond 64 bits",
                   "<BenchmarkCPU><ID>-999999999999999999999999</ID></BenchmarkCPU>", kCPU,
                   std::nullopt, ""},
        AnswerCase{"text before the list entry",
                   "<List>none<BenchmarkCPU><ID>3</ID></BenchmarkCPU></List>", kCPU, std::nullopt,
                   ""},
        AnswerCase{"zero byte inside", std::string("<BenchmarkCPU>\0<ID>3</ID></BenchmarkCPU>", 38),
                   kCPU, std::nullopt, "", R"(<BenchmarkCPU>\x00<ID>3</ID></BenchmarkCP)"},
        AnswerCase{"escape sequences", "\x1b[2J\x1b[HAccess denied\r\n\x07", kCPU, std::nullopt, "",
                   "\\x1b[2J\\x1b[HAccess denied\r\n\\x07"},
        // A list whose first entry has another type; later entries are never read.
        AnswerCase{"wrong type in list",
                   "<List><BenchmarkGraphicsCard><ID>3</ID></BenchmarkGraphicsCard></List>", kCPU,
                   std::nullopt, "BenchmarkGraphicsCard"},
        AnswerCase{"wrong type before the right one",
                   "<List><BenchmarkOther><ID>3</ID></BenchmarkOther><BenchmarkCPU><ID>4</ID></"
                   "BenchmarkCPU></List>",
                   kCPU, std::nullopt, "BenchmarkOther"},
        // The other type's name is the server's text too.
        AnswerCase{"wrong type with an escape in its name",
                   "<List><Benchmark\x1b[2JOther><ID>3</ID></Benchmark\x1b[2JOther></List>", kCPU,
                   std::nullopt, R"(Benchmark\x1b[2JOther)",
                   R"(<List><Benchmark\x1b[2JOther><ID>3</ID></Benchmark\x1b[2JOther></List>)"}),
    [](const ::testing::TestParamInfo<AnswerCase>& testParam) {
      // GoogleTest accepts only letters, digits and underscores in these names and wants them
      // unique. Everything but letters and digits is dropped, so "ID -1" becomes "ID1"; labels
      // that differ only in spaces or punctuation would collide.
      std::string name;
      for (const char* p = testParam.param.label; *p != '\0'; ++p) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

TEST(AnswerNestingTest, DeeplyNestedAnswerIsInvalidNotACrash) {
  std::string answer;
  // 200000 open tags of 3 bytes make the 600000 bytes named in the message. None is closed, so a
  // reader that recursed once per element could exhaust the stack before it noticed the missing
  // end.
  for (int i = 0; i < 200000; ++i) answer += "<a>";
  try {
    extractObjectIDFrom(answer, kCPU, -1);
    FAIL() << "no exception";
  } catch (const BCException& e) {
    EXPECT_EQ(e.getMessage(), invalidAnswerMessage(answer.substr(0, 4096) +
                                                   "... [answer cut at 4096 of 600000 bytes]"));
  }
  // Markup that looks like closing tags inside comments, CDATA and attribute values does not
  // hide the depth.
  std::string disguised;
  // Each round opens one real element and holds eight "</>" that close nothing, two in each of the
  // four disguises. A depth count that believed them would fall with each round, while the true
  // depth climbs to 100000.
  for (int i = 0; i < 100000; ++i) {
    disguised += "<a x=\"</></>\"><!-- </></> --><![CDATA[</></>]]><?p </></> ?>";
  }
  EXPECT_THROW(extractObjectIDFrom(disguised, kCPU, -1), BCException);
}

// The counterpart of the test above: the list, the record and 100 inner elements make 102 levels,
// so a limit on depth has to admit at least that many.
TEST(AnswerNestingTest, OrdinaryNestingIsRead) {
  std::string answer = "<List><BenchmarkCPU><ID>6</ID>";
  for (int i = 0; i < 100; ++i) answer += "<m>";
  for (int i = 0; i < 100; ++i) answer += "</m>";
  answer += "</BenchmarkCPU></List>";
  EXPECT_EQ(extractObjectIDFrom(answer, kCPU, -1), 6);
  // Many records side by side are not deep.
  std::string list = "<List>";
  // 5000 records open 10001 elements but never go deeper than three, so this fails if the depth is
  // not reduced when an element closes. The first record's ID, 1, is the one read.
  for (int i = 0; i < 5000; ++i)
    list += "<BenchmarkCPU><ID>" + std::to_string(i + 1) + "</ID></BenchmarkCPU>";
  list += "</List>";
  EXPECT_EQ(extractObjectIDFrom(list, kCPU, -1), 1);
}

// Each test gets a fresh server, directory and client, which is why the first record added can be
// expected to have ID 100.
class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bundle goes into the directory before the client is made with that same directory.
    installCABundle(directory, server);
    client = makeTestClient(server.apiBase(), directory);
  }

  // Runs a search that must fail and hands its exception back by value, so that a test can examine
  // several failures in turn.
  BCException searchFailure(const std::shared_ptr<BCObject>& object) {
    try {
      client->getObjectID(object);
    } catch (const BCException& e) {
      return e;
    }
    // FAIL would return without a value, which this return type does not allow. The failure is
    // recorded and a blank exception with zero codes lets the caller carry on.
    ADD_FAILURE() << "no BCException raised";
    return BCException("", 0, 0);
  }

  // Members are destroyed in reverse order, so the client goes first, while its directory and the
  // server still exist.
  ResultsServer server;
  TempDirectory directory;
  std::unique_ptr<BenchmarkClient> client;
};

TEST_F(LookupTest, SearchesWithTheEncodedQueryAndReadsTheFirstEntry) {
  server.addRecord("BenchmarkGraphicsCard", {{"Name", "Other"},
                                             {"ProductID", "0x5961"},
                                             {"VendorID", "0x1002"},
                                             {"SubProductID", "0x0"},
                                             {"SubVendorID", "0x0"}});
  // With a product ID that is not 0 the query leaves the name out, so the record is found although
  // the server knows it as "Other".
  auto card = std::make_shared<BCGraphicsCardObj>("Radeon 9200 & co", "", 0x5961, 0x1002, 0, 0);
  EXPECT_EQ(client->getObjectID(card), 100);

  // Product ID 0 brings the name into the query, with spaces sent as %20 and the ampersand as %26;
  // a bare ampersand would end the parameter early.
  auto unnamed = std::make_shared<BCGraphicsCardObj>("Radeon 9200 & co", "", 0, 0x1002, 0, 0);
  EXPECT_EQ(client->getObjectID(unnamed), -1);

  const auto requests = server.requests();
  // Stops the test here if the count is wrong, as the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/api/v1/BenchmarkGraphicsCard?ProductID=0x5961&VendorID=0x1002&SubProductID=0x0&"
            "SubVendorID=0x0&");
  EXPECT_EQ(requests[1].target,
            "/api/v1/BenchmarkGraphicsCard?Name=Radeon%209200%20%26%20co&ProductID=0x0&"
            "VendorID=0x1002&SubProductID=0x0&SubVendorID=0x0&");
  for (const auto& request : requests) {
    EXPECT_EQ(request.body, "");
    EXPECT_FALSE(request.hasHeader("content-type"));
    EXPECT_NE(request.header("Connection"), "Keep-Alive");
  }
}

TEST_F(LookupTest, ReferenceWithoutIDFailsBeforeAnyRequest) {
  auto version = std::make_shared<BCLibraryVersionObj>("exec.library", "54.16");
  EXPECT_THROW(client->getObjectID(version), TextError);
  EXPECT_TRUE(server.requests().empty());

  // The query takes LibraryID from the referenced object, so giving that object an ID is enough to
  // make the same search possible.
  version->getSubObject(0)->getObject()->setID(7);
  EXPECT_EQ(client->getObjectID(version), -1);
  EXPECT_EQ(server.requests().at(0).target,
            "/api/v1/BenchmarkLibraryVersion?LibraryVersion=54.16&LibraryID=7&");
}

TEST_F(LookupTest, RecordAnswerWithPrologueIsRead) {
  // The ID is taken from the server rather than written out, so the test does not depend on how
  // records are numbered.
  const int id = server.addRecord("BenchmarkCPU", {{"Name", "G4"}});
  server.addFault(Fault::of(FaultKind::Prologue));
  EXPECT_EQ(client->getObjectID(std::make_shared<BCCPUObj>("G4")), id);
}

TEST_F(LookupTest, StatusOutsideTheSuccessRangeFailsEvenWithARecordBody) {
  // The body is a readable record, so only the status can cause the failure. 300 is the first
  // value past the success range, and 302 must be reported itself rather than followed.
  for (int status : {404, 500, 403, 302, 300}) {
    server.addFault(Fault::httpStatus(status, "<BenchmarkCPU><ID>12</ID></BenchmarkCPU>")
                        .forType("BenchmarkCPU"));
    const BCException e = searchFailure(std::make_shared<BCCPUObj>("G4"));
    EXPECT_EQ(e.getHTTPCode(), status);
    EXPECT_EQ(e.getCURLCode(), 0);
    EXPECT_EQ(e.getMessage(), "getObjectID failed. Server returned response code: " +
                                  std::to_string(status) + "\n");
  }
  // Any status in the success range is read as an answer.
  server.addFault(Fault::httpStatus(202, "<BenchmarkCPU><ID>12</ID></BenchmarkCPU>"));
  // No record was added in this test, so 12 can only come from the body sent with status 202.
  EXPECT_EQ(client->getObjectID(std::make_shared<BCCPUObj>("G4")), 12);
}

TEST_F(LookupTest, UnusableAnswersAreInvalid) {
  server.addFault(Fault::answer("OK"));
  BCException e = searchFailure(std::make_shared<BCCPUObj>("G4"));
  EXPECT_EQ(e.getMessage(), invalidAnswerMessage("OK"));
  // Checks the ending without the helper: the last four characters are the answer between its two
  // newlines.
  EXPECT_EQ(e.getMessage().substr(e.getMessage().size() - 4), "\nOK\n");

  server.addFault(Fault::answer(""));
  e = searchFailure(std::make_shared<BCCPUObj>("G4"));
  EXPECT_EQ(e.getMessage(), invalidAnswerMessage(""));

  server.addFault(Fault::of(FaultKind::WrongType));
  e = searchFailure(std::make_shared<BCCPUObj>("G4"));
  EXPECT_EQ(e.getMessage(),
            mismatchMessage("BenchmarkCPU", "BenchmarkOther",
                            "<SearchResults><BenchmarkOther><ID>5</ID></BenchmarkOther></"
                            "SearchResults>"));
}

TEST_F(LookupTest, DiagnosticsOfAFoundRecordAtLevelFour) {
  server.addRecord("BenchmarkCPU", {{"Name", "G4"}});
  client->enableVerbose(4);
  StdoutCapture capture;
  client->getObjectID(std::make_shared<BCCPUObj>("G4"));
  capture.restore();

  // libcurl's own "(4) " text is interleaved; the client's lines keep their order.
  std::string ours;
  std::istringstream lines(capture.text());
  for (std::string line; std::getline(lines, line);) {
    // libcurl's text also carries "(4) ", so the client's lines at that level are picked by their
    // first word. The prefixes exclude one another, so a line is kept at most once.
    for (const char* known : {"(2) ", "(3) ", "(4) Root", "(4) Match", "(4) Object"}) {
      if (line.rfind(known, 0) == 0) ours += line + "\n";
    }
  }
  EXPECT_EQ(ours,
            "(2) Getting ID for an object of type BenchmarkCPU from the server.\n"
            "(2) Search query: " +
                server.apiBase() +
                "BenchmarkCPU?Name=G4&\n"
                "(3) HTTP Response code: 200\n"
                "(3) HTTP body: "
                "<SearchResults><BenchmarkCPU><ID>100</ID><Name>G4</Name></BenchmarkCPU></"
                "SearchResults>\n"
                "(4) Root node: SearchResults\n"
                "(4) Match found. Extracting object ID for a: BenchmarkCPU\n"
                "(4) Object ID: 100\n");
}

TEST_F(LookupTest, DiagnosticsShowTheServersTextEscapedAndALongAnswerCut) {
  client->enableVerbose(4);
  // The root's name does not occur in the type, so this is a list without entries: the result is
  // -1, and the name still reaches the diagnostics.
  server.addFault(Fault::answer("<Odd\x1b]0;title\x07Name/>"));
  StdoutCapture capture;
  EXPECT_EQ(client->getObjectID(std::make_shared<BCCPUObj>("G4")), -1);
  EXPECT_THAT(capture.text(), HasSubstr("(3) HTTP body: <Odd\\x1b]0;title\\x07Name/>\n"
                                        "(4) Root node: Odd\\x1b]0;title\\x07Name\n"
                                        "(3) No match found. Cannot get object's ID.\n"));

  // 15 + 10000 + 16 bytes make 10031. Only the display is cut: had the reader received just 4096
  // bytes, the closing tag would be missing and the search would raise an exception instead of
  // giving -1.
  const std::string answer = "<SearchResults>" + std::string(10000, ' ') + "</SearchResults>";
  server.addFault(Fault::answer(answer));
  // Drops the first search's output, so the match below can only come from the second.
  capture.clear();
  EXPECT_EQ(client->getObjectID(std::make_shared<BCCPUObj>("G4")), -1);
  EXPECT_THAT(capture.text(), HasSubstr("(3) HTTP body: " + answer.substr(0, 4096) +
                                        "... [answer cut at 4096 of 10031 bytes]\n"));

  // 7 + 5000 + 8 bytes make 5015. Text stands where a list entry would, so the answer is invalid,
  // and the exception's message is cut in the same way as the diagnostics.
  const std::string invalid = "<Error>" + std::string(5000, '!') + "</Error>";
  server.addFault(Fault::answer(invalid));
  const BCException e = searchFailure(std::make_shared<BCCPUObj>("G4"));
  EXPECT_EQ(e.getMessage(), invalidAnswerMessage(invalid.substr(0, 4096) +
                                                 "... [answer cut at 4096 of 5015 bytes]"));
}

TEST_F(LookupTest, SearchQueryIsShownAlsoWhenTheTransferFails) {
  server.addFault(Fault::of(FaultKind::Close));
  // At level 3 libcurl's "(4) " text stays out, so the whole output can be compared. It ends with
  // the query, since no response arrived to supply a status or body.
  client->enableVerbose(3);
  StdoutCapture capture;
  const BCException e = searchFailure(std::make_shared<BCCPUObj>("G4"));
  capture.restore();
  EXPECT_NE(e.getCURLCode(), 0);
  EXPECT_EQ(capture.text(),
            "(2) Getting ID for an object of type BenchmarkCPU from the server.\n"
            "(2) Search query: " +
                server.apiBase() + "BenchmarkCPU?Name=G4&\n");
}

}  // namespace
}  // namespace keelson
