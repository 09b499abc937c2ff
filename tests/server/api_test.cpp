// The record API over HTTPS on loopback, on each backend: searches and creations as the
// client makes them, bad input, access, and the request log.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/benchmark_client.h"
#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "server/api/api.h"
#include "tests/server/server_support.h"
#include "tests/support/results_server.h"
#include "tests/support/text.h"

namespace keelson::testing {
namespace {

// Drives an in-process server through an HTTPS client and checks both the answers and what the
// storage then holds. Objects are written as XML to create records or as a query to search for
// them, and the ID read from the answer goes back into the object. Later objects write that ID as
// their reference, so a record has to be created before the ones that point at it. Most checks
// compare record counts from before and after a request. One test leaves HTTP out and calls the
// Api on the server's own storage, to compare its two ways of answering.
std::string xmlOf(const BCObject& object) {
  std::ostringstream out;
  object.writeXML(out, "\t", 0);
  return out.str();
}

// The generated text already holds the type name and the question mark, so just the API prefix
// goes before it.
std::string searchOf(const BCObject& object) {
  std::ostringstream out;
  object.generateSearchQuery(out);
  return "/api/v1/" + out.str();
}

// A one-line reason: text, then exactly one line feed at the end.
bool isOneLine(const std::string& text) {
  return text.size() > 1 && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

class RecordApi : public ServerTest {
 protected:
  // When the base fixture is not ready this returns early and leaves server_ and client_ null. The
  // tests use both unchecked, so they rely on not being run in that case. The key must be issued
  // before the client can sign in with it.
  void SetUp() override {
    ServerTest::SetUp();
    if (!ready()) return;
    server_ = std::make_unique<InProcessServer>(*database_, *tls_);
    key_ = server_->issueKey("alice");
    client_ = std::make_unique<HttpsClient>(server_->origin(), tls_->caFile);
    client_->useKey(key_);
  }

  // Posts the object and gives it the answer's ID.
  std::int32_t create(BCObject& object) {
    // Both statuses are fine: 201 for a new record, 200 when one with the same keys was there
    // already. The expectation does not stop the test, so a refused post still goes on to read an
    // ID from the answer.
    const HttpReply reply = client_->post("/api/v1/" + object.getTypeName(), xmlOf(object));
    EXPECT_TRUE(reply.status == 200 || reply.status == 201) << reply.status << " " << reply.body;
    const int id = extractObjectIDFrom(reply.body, object.getTypeName(), false);
    object.setID(id);
    return id;
  }

  // Finding nothing is an ordinary answer with status 200, and the ID is then -1.
  std::int32_t search(const BCObject& object) {
    const HttpReply reply = client_->get(searchOf(object));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return extractObjectIDFrom(reply.body, object.getTypeName(), false);
  }

  // Members are destroyed in reverse order, so the client goes away before the server it talks to.
  std::unique_ptr<InProcessServer> server_;
  std::string key_;
  std::unique_ptr<HttpsClient> client_;
};

// The name holds parentheses, an ampersand and angle brackets, so it survives only if the XML and
// the query string are both escaped and read back correctly.
TEST_P(RecordApi, SearchFindsWhatWasCreatedAndCreatingAgainGivesTheSameRecord) {
  BCCPUObj cpu("PowerPC G4 (7447A) & <friends>");
  EXPECT_EQ(search(cpu), -1);
  const HttpReply created = client_->post("/api/v1/BenchmarkCPU", xmlOf(cpu));
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.header("Content-Type"), "application/xml; charset=utf-8");
  const int id = extractObjectIDFrom(created.body, "BenchmarkCPU", false);
  EXPECT_GT(id, 0);
  EXPECT_EQ(search(cpu), id);

  // The second creation is told from the first by its status alone: 200 instead of 201, with the
  // same body and still one record.
  const HttpReply again = client_->post("/api/v1/BenchmarkCPU", xmlOf(cpu));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, created.body);
  EXPECT_EQ(recordCounts(server_->storage())["BenchmarkCPU"], 1);

  // The search asks for all key members and no more.
  EXPECT_EQ(search(BCCPUObj("PowerPC G4")), -1);
  // Decoded, the name is exactly the stored one (%28 and %29 are the parentheses, %26 the
  // ampersand). The extra X=1 alone makes the search miss.
  const HttpReply more = client_->get(
      "/api/v1/BenchmarkCPU?Name=PowerPC%20G4%20%287447A%29%20%26%20%3Cfriends%3E&X=1&");
  EXPECT_EQ(extractObjectIDFrom(more.body, "BenchmarkCPU", false), -1);
}

TEST_P(RecordApi, CardsAndVersionsAreFoundByTheirKeysOnly) {
  BCGraphicsCardObj card("First name", "", 0x4150, 0x1002, 0, 0);
  const int cardId = create(card);
  // Another name, same PCI identity: the same card.
  BCGraphicsCardObj renamed("Second name", "", 0x4150, 0x1002, 0, 0);
  EXPECT_EQ(search(renamed), cardId);
  // Creating under the new name stores nothing: the answer is the first card's ID, which create
  // also accepts with status 200.
  EXPECT_EQ(create(renamed), cardId);
  // Without a product ID the name tells cards apart.
  BCGraphicsCardObj plainA("Display A", "", 0, 0, 0, 0);
  BCGraphicsCardObj plainB("Display B", "", 0, 0, 0, 0);
  EXPECT_NE(create(plainA), create(plainB));

  BCLibraryVersionObj v1("libpixman-1", "0.42.2");
  // The version's first sub-object is its library. It is created first so that the version's XML
  // can refer to it by ID.
  create(*v1.getSubObject(0)->getObject());
  const int v1Id = create(v1);
  BCLibraryVersionObj v2("libpixman-1", "0.44.0");
  // The second version has a library object of its own without an ID. Giving it the first one's ID
  // makes both versions point at one library, so they differ in the version text alone and no
  // second library is created.
  v2.getSubObject(0)->getObject()->setID(v1.getSubObject(0)->getObject()->getID());
  EXPECT_EQ(search(v2), -1);
  EXPECT_NE(create(v2), v1Id);
  const auto counts = recordCounts(server_->storage());
  // Five creations were asked of the card type's four objects at most once each: card and renamed
  // share one record, and the two plain cards have one each, which makes 3.
  EXPECT_EQ(counts.at("BenchmarkGraphicsCard"), 3);
  EXPECT_EQ(counts.at("BenchmarkLibrary"), 1);
  EXPECT_EQ(counts.at("BenchmarkLibraryVersion"), 2);
}

TEST_P(RecordApi, ResultsKeepTheirMembersInOrderAndTheirSubmitter) {
  auto cpu = std::make_shared<BCCPUObj>("cpu");
  auto board = std::make_shared<BCMotherboardObj>("board", "");
  auto system = std::make_shared<BCOperatingSysVersionObj>("Linux", "6.1");
  auto card = std::make_shared<BCGraphicsCardObj>("card", "", 0, 0, 0, 0);
  auto library = std::make_shared<BCLibraryVersionObj>("libc", "2.36");
  // Everything the result refers to is created first, and the library or system below a version
  // before the version itself, because the XML carries their IDs.
  create(*cpu);
  create(*board);
  create(*system->getSubObject(0)->getObject());
  create(*system);
  create(*card);
  create(*library->getSubObject(0)->getObject());
  create(*library);

  BCObject result("KeelsonResult");
  auto libraries = std::make_shared<BCObjectCollection>("Libraries", "BenchmarkLibraryVersion");
  auto drivers = std::make_shared<BCObjectCollection>("DriverLibraries", "BenchmarkLibraryVersion");
  result.addSubObjectCollection(libraries);
  result.addSubObjectCollection(drivers);
  // The collection is shared with the result, so an element added after the collection was
  // attached still appears in the result's XML.
  libraries->addObject(library);
  result.setField("ProcessorVersion", "v1", true);
  result.setField("DisplayWidth", "640", true);
  result.setField("FillRect_16x16_Ops_s", "1.5e+06", true);
  result.addSubObject(cpu, "Processor");
  result.addSubObject(board, "Motherboard");
  result.addSubObject(system, "OperatingSystem");
  result.addSubObject(card, "GraphicsCard");

  // Results have no key that makes two of them the same: posting identical XML twice gives 201
  // both times and two different IDs.
  const HttpReply first = client_->post("/api/v1/KeelsonResult", xmlOf(result));
  const HttpReply second = client_->post("/api/v1/KeelsonResult", xmlOf(result));
  ASSERT_EQ(first.status, 201) << first.body;
  ASSERT_EQ(second.status, 201) << second.body;
  const int id = extractObjectIDFrom(first.body, "KeelsonResult", false);
  EXPECT_NE(extractObjectIDFrom(second.body, "KeelsonResult", false), id);

  const auto stored = server_->storage().record(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, "KeelsonResult");
  // Members are stored in the order of the XML, not in that of the calls above: fields at 0 to 2,
  // sub-objects at 3 to 6, then the collections, although these were attached first. Libraries has
  // one element and takes index 7; the empty DriverLibraries still takes index 8. That is 3 + 4 +
  // 1 + 1 = 9.
  ASSERT_EQ(stored->members.size(), 9u);
  EXPECT_EQ(stored->members[0].name, "ProcessorVersion");
  EXPECT_EQ(stored->members[2].value, "1.5e+06");
  EXPECT_EQ(stored->members[3].target, cpu->getID());
  EXPECT_EQ(stored->members[7].target, library->getID());
  EXPECT_EQ(stored->members[8].name, "DriverLibraries");
  EXPECT_EQ(stored->members[8].target, 0);  // empty, and kept

  // The submitter comes from the key the client signed in with, issued to alice in SetUp; the XML
  // does not name one.
  const auto summary = server_->storage().resultSummary(id);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->submitter, "alice");
  EXPECT_FALSE(summary->createdAt.empty());
  EXPECT_EQ(summary->links.processor, cpu->getID());
  EXPECT_EQ(summary->links.motherboard, board->getID());
  EXPECT_EQ(summary->links.operatingSystem, system->getID());
  EXPECT_EQ(summary->links.graphicsCard, card->getID());

  // The result's page exists; other numbers have none.
  const HttpReply page = client_->get("/Benchmark/Keelson/Result/" + std::to_string(id));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Keelson result " + std::to_string(id)), std::string::npos);
  // The CPU's ID belongs to a real record, so the 404 shows that the page checks the type and not
  // just the number.
  EXPECT_EQ(client_->get("/Benchmark/Keelson/Result/" + std::to_string(cpu->getID())).status, 404);
  EXPECT_TRUE(server_->storage().integrityProblems().empty());
}

struct BadRequest {
  const char* what;
  std::string method;
  std::string target;
  // Without a value the request has no body, and a POST then has no Content-Length either, which
  // the 411 case depends on.
  std::optional<std::string> body;
  std::vector<std::string> headers;
  long status;
  std::string reason;  // a part of the answer
};

TEST_P(RecordApi, BadInputIsRefusedWithAReasonAndStoresNothing) {
  BCCPUObj cpu("cpu");
  // The CPU and the system are real records, so the cases that refer to them are refused for the
  // wrong type and not for a missing record.
  const int cpuId = create(cpu);
  auto system = std::make_shared<BCObject>("BenchmarkOperatingSystem");
  system->setField("Name", "Linux", true);
  const int systemId = create(*system);
  const std::string xml = "Content-Type: application/xml";
  const auto version = [](const std::string& reference) {
    return "<BenchmarkOperatingSystemVersion>\n\t<OSVersion>6.1</OSVersion>\n\t" + reference +
           "\n</BenchmarkOperatingSystemVersion>\n";
  };
  // The text is 14 + 300000 bytes, well below the body limit, so it is the depth that gets it
  // refused. No element is closed, so the parser has to notice the depth before it reaches the
  // end, or the answer would be about malformed XML.
  std::string deep = "<BenchmarkCPU>";
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  // The name alone fills 1048576 bytes and the tags add 42 more. The value is also far over its
  // own limit of 1024, so a 413 shows that the body's size is checked first.
  const std::string oversize =
      "<BenchmarkCPU><Name>" + std::string(1 << 20, 'x') + "</Name></BenchmarkCPU>";

  // The statuses follow how far a request gets: 400 for text that cannot be read as a record or
  // search, 422 for a readable record whose members or references do not fit, 404 for an unknown
  // type or path, 405 for a method that is not offered there. Lengths are tried just past what is
  // accepted, such as a value of 1025 bytes against the limit of 1024.
  const std::vector<BadRequest> cases = {
      {"malformed XML",
       "POST",
       "/api/v1/BenchmarkCPU",
       "<BenchmarkCPU><Name>x</BenchmarkCPU>",
       {xml},
       400,
       "malformed XML"},
      {"deep nesting", "POST", "/api/v1/BenchmarkCPU", deep, {xml}, 400, "nested deeper"},
      {"body over the limit",
       "POST",
       "/api/v1/BenchmarkCPU",
       oversize,
       {xml},
       413,
       "larger than 1048576 bytes"},
      {"chunked body over the limit",
       "POST",
       "/api/v1/BenchmarkCPU",
       oversize,
       {xml, "Transfer-Encoding: chunked"},
       413,
       "larger than 1048576 bytes"},
      {"long name",
       "POST",
       "/api/v1/BenchmarkCPU",
       "<BenchmarkCPU><Name>x</Name><" + std::string(65, 'A') + ">1</" + std::string(65, 'A') +
           "></BenchmarkCPU>",
       {xml},
       400,
       "letters, digits or underscores"},
      {"long value",
       "POST",
       "/api/v1/BenchmarkCPU",
       "<BenchmarkCPU><Name>" + std::string(1025, 'x') + "</Name></BenchmarkCPU>",
       {xml},
       400,
       "longer than 1024 bytes"},
      {"name outside the alphabet",
       "POST",
       "/api/v1/BenchmarkCPU",
       "<BenchmarkCPU><Name>x</Name><Cl\xC3\xA9>1</Cl\xC3\xA9></BenchmarkCPU>",
       {xml},
       400,
       "letters, digits or underscores"},
      {"invalid UTF-8",
       "POST",
       "/api/v1/BenchmarkCPU",
       "<BenchmarkCPU><Name>\xFF\xFE</Name></BenchmarkCPU>",
       {xml},
       400,
       "not valid UTF-8"},
      {"invalid UTF-8 in a search",
       "GET",
       "/api/v1/BenchmarkCPU?Name=%C3%28&",
       std::nullopt,
       {},
       400,
       "not valid UTF-8"},
      {"long search value",
       "GET",
       "/api/v1/BenchmarkCPU?Name=" + std::string(1025, 'x') + "&",
       std::nullopt,
       {},
       400,
       "longer than"},
      {"member the type does not define",
       "POST",
       "/api/v1/BenchmarkCPU",
       "<BenchmarkCPU><Name>x</Name><Colour>red</Colour></BenchmarkCPU>",
       {xml},
       422,
       "a BenchmarkCPU has no member 'Colour'"},
      {"result without a figure",
       "POST",
       "/api/v1/KeelsonResult",
       "<KeelsonResult><RAMSize>1</RAMSize></KeelsonResult>",
       {xml},
       422,
       "at least one figure"},
      {"record of another type",
       "POST",
       "/api/v1/BenchmarkCPU",
       "<BenchmarkLibrary><Name>x</Name></BenchmarkLibrary>",
       {xml},
       400,
       "is not a BenchmarkCPU"},
      {"reference to a missing record",
       "POST",
       "/api/v1/BenchmarkOperatingSystemVersion",
       version("<OperatingSystem id=\"999999\"/>"),
       {xml},
       422,
       "names no record 999999"},
      {"reference to a record of another type",
       "POST",
       "/api/v1/BenchmarkOperatingSystemVersion",
       version("<OperatingSystem id=\"" + std::to_string(cpuId) + "\"/>"),
       {xml},
       422,
       "a BenchmarkCPU, not a BenchmarkOperatingSystem"},
      {"collection element of another type",
       "POST",
       "/api/v1/KeelsonResult",
       "<KeelsonResult><Random_MP_s>1</Random_MP_s><Libraries><BenchmarkLibraryVersion id=\"" +
           std::to_string(systemId) + "\"/></Libraries></KeelsonResult>",
       {xml},
       422,
       "not a BenchmarkLibraryVersion"},
      {"result naming a system for its processor",
       "POST",
       "/api/v1/KeelsonResult",
       "<KeelsonResult><Random_MP_s>1</Random_MP_s><Processor id=\"" + std::to_string(systemId) +
           "\"/></KeelsonResult>",
       {xml},
       422,
       "not a BenchmarkCPU"},
      {"unknown record type",
       "POST",
       "/api/v1/BenchmarkGPU",
       "<BenchmarkGPU/>",
       {xml},
       404,
       "no record type 'BenchmarkGPU'"},
      {"unknown search type",
       "GET",
       "/api/v1/BenchmarkGPU?Name=x&",
       std::nullopt,
       {},
       404,
       "no record type"},
      {"path below a type",
       "GET",
       "/api/v1/BenchmarkCPU/1",
       std::nullopt,
       {},
       404,
       "no record type"},
      {"no such path", "GET", "/elsewhere", std::nullopt, {}, 404, "nothing at /elsewhere"},
      {"searching results",
       "GET",
       "/api/v1/KeelsonResult?Name=x&",
       std::nullopt,
       {},
       405,
       "never searched"},
      {"deleting", "DELETE", "/api/v1/BenchmarkCPU", std::nullopt, {}, 405, "only GET, POST"},
      {"replacing",
       "PUT",
       "/api/v1/BenchmarkCPU",
       "<BenchmarkCPU><Name>y</Name></BenchmarkCPU>",
       {xml},
       405,
       "only GET, POST"},
      {"a method HTTP does not have",
       "BREW",
       "/api/v1/BenchmarkCPU",
       std::nullopt,
       {},
       400,
       "malformed"},
      {"a form",
       "POST",
       "/api/v1/BenchmarkCPU",
       "--b\r\n\r\nx\r\n--b--\r\n",
       {"Content-Type: multipart/form-data; boundary=b"},
       415,
       "application/xml"},
      {"no length", "POST", "/api/v1/BenchmarkCPU", std::nullopt, {xml}, 411, "Content-Length"},
  };

  const auto before = recordCounts(server_->storage());
  for (const BadRequest& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpReply reply = client_->send(c.method, c.target, c.body, c.headers);
    // A refusal has to arrive as a complete HTTP answer, even when the server stops reading a body
    // that is too large; a dropped connection would show here as a curl error.
    EXPECT_EQ(reply.curlCode, 0);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_TRUE(isOneLine(reply.body)) << reply.body;
    EXPECT_NE(reply.body.find(c.reason), std::string::npos) << reply.body;
    // Compared after each case, so that a stored record is blamed on the request that caused it.
    EXPECT_EQ(recordCounts(server_->storage()), before);
  }
  // The server still answers as before.
  EXPECT_EQ(search(cpu), cpuId);
  EXPECT_TRUE(server_->storage().integrityProblems().empty());
}

TEST_P(RecordApi, OnlyAValidUnrevokedKeyGetsIn) {
  const std::string revokedKey = server_->issueKey("bob");
  ASSERT_EQ(server_->storage().revokeKeys("bob"), 1);
  std::string wrongSecret = key_;
  // The last character becomes one it was not, whatever it is, so the key keeps its length and
  // differs in a single place.
  wrongSecret.back() = wrongSecret.back() == 'a' ? 'b' : 'a';

  struct Access {
    const char* what;
    std::string user;
    std::string key;
    // Three meanings: no value signs in with user and key, an empty string sends no Authorization
    // header, and other text is sent as the header as it stands.
    std::optional<std::string> header;  // instead of user and key
  };
  const std::vector<Access> cases = {
      {"no credentials", "", "", std::string()},
      {"another scheme", "", "", "Bearer " + key_},
      {"not base64", "", "", std::string("Basic !!!!")},
      {"another client name", "curl", key_, std::nullopt},
      {"a client name without a version", "Keelson_Linux", key_, std::nullopt},
      {"the secret part changed", kClientName, wrongSecret, std::nullopt},
      {"a key no one was given", kClientName, unknownKey(), std::nullopt},
      {"a key of the wrong form", kClientName, key_.substr(1), std::nullopt},
      {"a revoked key", kClientName, revokedKey, std::nullopt},
  };
  const std::string body = xmlOf(BCCPUObj("guarded"));
  for (const Access& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.header) {
      if (c.header->empty()) {
        client_->noAuthorization();
      } else {
        client_->useAuthorization(*c.header);
      }
    } else {
      client_->useKey(c.key, c.user);
    }
    // Searching needs a key as much as creating does, so each case tries both.
    for (const bool posting : {true, false}) {
      const HttpReply reply = posting ? client_->post("/api/v1/BenchmarkCPU", body)
                                      : client_->get("/api/v1/BenchmarkCPU?Name=guarded&");
      EXPECT_EQ(reply.status, 401) << reply.body;
      EXPECT_EQ(reply.header("WWW-Authenticate"), "Basic realm=\"Keelson results\"");
      EXPECT_TRUE(isOneLine(reply.body));
    }
    EXPECT_EQ(recordCounts(server_->storage()).count("BenchmarkCPU"), 0u);
  }
  client_->useKey(key_);
  // The same body goes in with a valid key, so the refusals were due to the credentials. The 201,
  // not 200, confirms again that none of the refused posts stored it.
  EXPECT_EQ(client_->post("/api/v1/BenchmarkCPU", body).status, 201);
}

TEST_P(RecordApi, LogsOneLinePerRequestWithoutSecrets) {
  BCCPUObj cpu("logged");
  search(cpu);
  create(cpu);
  client_->get("/api/v1/BenchmarkCPU?Name=%0Afake%20line&");
  client_->useKey(unknownKey());
  client_->get("/api/v1/BenchmarkCPU?Name=logged&");
  client_->get("/nothing%0Ahere");
  client_.reset();
  // The log is read after the server has stopped, when no request can still be adding its line.
  server_->stop();

  const std::string log = server_->log();
  // The requests' lines (on PostgreSQL the key cache's own lines stand between them).
  std::vector<std::string> lines;
  for (const std::string& line : linesOf(log)) {
    if (line.find(" 127.0.0.1 ") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 5u) << log;
  // The status follows the path directly, so the query string is left out of the line. The line
  // ends with the key's owner, or with a dash when the key was not accepted.
  EXPECT_NE(lines[0].find(" 127.0.0.1 GET /api/v1/BenchmarkCPU 200 "), std::string::npos);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 6), " alice");
  EXPECT_NE(lines[1].find(" POST /api/v1/BenchmarkCPU 201 "), std::string::npos);
  EXPECT_NE(lines[3].find(" GET /api/v1/BenchmarkCPU 401 "), std::string::npos);
  EXPECT_EQ(lines[3].substr(lines[3].size() - 2), " -");
  // A line feed in the address stays inside its line.
  EXPECT_NE(lines[4].find("/nothing\\x0ahere 404"), std::string::npos) << lines[4];
  EXPECT_EQ(log.find(key_), std::string::npos);
  // Twenty characters from the middle are looked for as well, which would catch a key logged in
  // part.
  EXPECT_EQ(log.find(key_.substr(5, 20)), std::string::npos);
  EXPECT_EQ(log.find("Basic"), std::string::npos);
  EXPECT_EQ(log.find("Authorization"), std::string::npos);
}

TEST_P(RecordApi, RecordIdsStopAtTheirLimitWithoutHalfRecords) {
  BCCPUObj before("before");
  const int id = create(before);
  // The next ID would be 2147483648, beyond what the client reads as an ID.
  database_->execute(GetParam() == Backend::Sqlite
                         ? "INSERT INTO records (id, type, created_at) "
                           "VALUES (2147483647, 'BenchmarkLibrary', 'now')"
                         : "SELECT setval(pg_get_serial_sequence('records', 'id'), 2147483647)");
  // Counted after the step above, which on SQLite stores a record of its own, while on PostgreSQL
  // it just moves the sequence.
  const auto counts = recordCounts(server_->storage());
  const HttpReply refused = client_->post("/api/v1/BenchmarkCPU", xmlOf(BCCPUObj("one too many")));
  EXPECT_EQ(refused.status, 500);
  EXPECT_TRUE(isOneLine(refused.body)) << refused.body;
  // A result brings members and a reference along with its record, so a failure on the ID must
  // leave none of these behind.
  const HttpReply result = client_->post(
      "/api/v1/KeelsonResult", "<KeelsonResult><Random_MP_s>1</Random_MP_s><Processor id=\"" +
                                   std::to_string(id) + "\"/></KeelsonResult>");
  EXPECT_EQ(result.status, 500);
  EXPECT_EQ(recordCounts(server_->storage()), counts);
  EXPECT_TRUE(server_->storage().integrityProblems().empty());
  EXPECT_EQ(search(before), id);  // what is stored is still found
}

TEST_P(RecordApi, AnswersMadeAtOnceAreTheAnswersOfTheRequestThreadsAndWriteNothing) {
  BCCPUObj stored("At once CPU");
  // Created through the server, which shares its storage with the Api below. On PostgreSQL this
  // also leaves the key and the record in the caches, without which the first case could not be
  // answered from memory.
  create(stored);
  server::Storage& storage = server_->storage();
  const server::Api api(storage);
  const bool sqlite = GetParam() == Backend::Sqlite;
  const std::string authorization = basicAuthorization(std::string(kClientName) + ":" + key_);
  // An ApiRequest takes path and query apart, without the question mark between them.
  const auto splitSearch = [](const BCObject& object) {
    const std::string target = searchOf(object);
    const std::size_t mark = target.find('?');
    return std::pair(target.substr(0, mark), target.substr(mark + 1));
  };
  const auto [storedPath, storedQuery] = splitSearch(BCCPUObj("At once CPU"));
  const auto [missingPath, missingQuery] = splitSearch(BCCPUObj("Nowhere CPU"));

  struct Case {
    const char* what;
    server::ApiRequest request;
    bool atOnce;      // on SQLite, through an idle connection
    bool fromMemory;  // on PostgreSQL, from the caches alone
  };
  const auto request = [&](std::string method, std::string path, std::string query,
                           std::string body, bool signedIn = true) {
    server::ApiRequest made;
    made.method = std::move(method);
    made.path = std::move(path);
    made.query = std::move(query);
    made.body = std::move(body);
    if (signedIn) made.authorization = authorization;
    return made;
  };
  // Requests that may write are left to the request threads on both backends. A search that finds
  // nothing differs: SQLite can look it up at once, but the PostgreSQL caches cannot show that a
  // record is absent. The first case is used again below as cases[0] and has to stay first.
  const std::vector<Case> cases = {
      {"a search that finds its record", request("GET", storedPath, storedQuery, ""), true, true},
      {"a search that finds nothing", request("GET", missingPath, missingQuery, ""), true, false},
      {"a creation of a record that is there",
       request("POST", "/api/v1/BenchmarkCPU", "", xmlOf(BCCPUObj("At once CPU"))), true, true},
      {"a search without a key", request("GET", storedPath, storedQuery, "", false), true, true},
      {"a type that does not exist", request("GET", "/api/v1/Nothing", "", ""), true, true},
      {"a malformed record", request("POST", "/api/v1/BenchmarkCPU", "", "<BenchmarkCPU>"), true,
       true},
      {"a creation of a new record",
       request("POST", "/api/v1/BenchmarkCPU", "", xmlOf(BCCPUObj("New CPU"))), false, false},
      {"a result", request("POST", "/api/v1/KeelsonResult", "", "<KeelsonResult/>"), false, false},
  };
  ASSERT_EQ(storage.keysKept(), !sqlite);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = recordCounts(storage);
    const std::optional<server::ApiResponse> atOnce = api.answerAtOnce(c.request);
    EXPECT_EQ(recordCounts(storage), before);
    ASSERT_EQ(atOnce.has_value(), sqlite ? c.atOnce : c.fromMemory);
    // Cases without an answer at once end here and are not handled, so the new CPU and the result
    // are never stored by this test.
    if (!atOnce) continue;
    const server::ApiResponse handled = api.handle(c.request);
    EXPECT_EQ(atOnce->status, handled.status);
    EXPECT_EQ(atOnce->contentType, handled.contentType);
    EXPECT_EQ(atOnce->body, handled.body);
    EXPECT_EQ(atOnce->headers, handled.headers);
    EXPECT_EQ(atOnce->submitter, handled.submitter);
  }

  // A lease gives its connection back when it is destroyed, so the leases are moved into held to
  // keep them; clearing it makes the search answerable at once again.
  if (sqlite) {
    // With every connection lent out, a search would have to wait for one: it is left to the
    // request threads.
    std::vector<server::ConnectionPool::Lease> held;
    while (auto lease = storage.connectionAtOnce()) held.push_back(std::move(*lease));
    EXPECT_FALSE(api.answerAtOnce(cases[0].request).has_value());
    held.clear();
    EXPECT_TRUE(api.answerAtOnce(cases[0].request).has_value());
    return;
  }
  // Without the connection that hears the keys' changes nothing is answered from memory, until
  // it is back and the request threads have read the key again.
  terminateKeyListeners(*database_);
  // The storage notices the lost connection in its own time, so the test waits for the state to
  // change instead of checking it straight away.
  ASSERT_TRUE(waitFor([&] { return !storage.keysKept(); })) << server_->log();
  EXPECT_FALSE(api.answerAtOnce(cases[0].request).has_value());
  ASSERT_TRUE(waitFor([&] { return storage.keysKept(); })) << server_->log();
  // Keeping keys again is not enough, as the earlier ones were dropped with the connection. The
  // call to handle reads the key anew, and after it the same request is answered from memory.
  EXPECT_FALSE(api.answerAtOnce(cases[0].request).has_value());
  EXPECT_EQ(api.handle(cases[0].request).status, 200);
  EXPECT_TRUE(api.answerAtOnce(cases[0].request).has_value());
}

// A key whose revocation the cache has not heard (here, made past the key commands, which
// announce it) still stores no result: the upload reads the key's row as committed.
TEST_P(RecordApi, ARevokedKeyStoresNoResultWhateverTheCacheHolds) {
  BCCPUObj cpu("Revoked CPU");
  // The CPU is created while the key still counts, so the upload below has a valid reference and
  // can fail over the key alone.
  const int id = create(cpu);
  database_->execute("UPDATE client_keys SET revoked_at = '2026-01-01T00:00:00Z'");
  const auto before = recordCounts(server_->storage());
  const HttpReply refused = client_->post(
      "/api/v1/KeelsonResult", "<KeelsonResult><Random_MP_s>1</Random_MP_s><Processor id=\"" +
                                   std::to_string(id) + "\"/></KeelsonResult>");
  EXPECT_EQ(refused.status, 401) << refused.body;
  EXPECT_FALSE(refused.header("WWW-Authenticate").empty());
  EXPECT_EQ(recordCounts(server_->storage()), before);
}

// TEST_P only defines the tests; this gives them the backends that GetParam returns, and a new
// backend's differences must be handled where the tests compare with Backend::Sqlite.
KEELSON_INSTANTIATE_FOR_BACKENDS(RecordApi);

}  // namespace
}  // namespace keelson::testing
