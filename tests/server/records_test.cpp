// Reading records and queries as the client writes them, and answering in forms the client
// reads: the client's own model and parser are the other side of every check here.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/benchmark_client.h"
#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "server/api/record_xml.h"
#include "server/api/search_query.h"
#include "server/http/request_error.h"
#include "server/storage/records.h"

namespace keelson::server {
namespace {

// Checks in memory, with no network or storage, that the server's parsers and the client's model
// agree. xmlOf and queryOf turn client objects into the text a client would send, parseRecord and
// parseSearchQuery read it, and keyHash makes the results comparable. Further tests write records
// back as XML for the client's own ID extraction. Refusals arrive as RequestError, with 400 for
// text that cannot be read as a record or query and 422 for members a type does not define. These
// limits stay at their defaults, which a name of 65 or a value of 1025 characters exceeds.
const RecordLimits kLimits;

// Indents with tabs from depth 0; the test that writes a record back compares whole texts and so
// relies on exactly this layout.
std::string xmlOf(const BCObject& object) {
  std::ostringstream out;
  object.writeXML(out, "\t", 0);
  return out.str();
}

// The query text after "Type?".
std::string queryOf(const BCObject& object) {
  std::ostringstream out;
  object.generateSearchQuery(out);
  const std::string text = out.str();
  // "BenchmarkCPU?Name=x&" gives "Name=x&". Without a '?' find() returns npos, npos + 1 wraps to
  // 0, and the whole text is returned.
  return text.substr(text.find('?') + 1);
}

// Throws instead of returning null, so a type name missing from the server's table fails the test
// with that name in the message.
const RecordType& typeOf(const BCObject& object) {
  const RecordType* type = findRecordType(object.getTypeName());
  if (type == nullptr) throw std::runtime_error("no type " + object.getTypeName());
  return *type;
}

// Changes the object it is given and returns the same pointer, so an ID can be set in the middle
// of an argument list.
std::shared_ptr<BCObject> withId(std::shared_ptr<BCObject> object, int id) {
  object->setID(id);
  return object;
}

// Every searchable object the client makes: what the server keys the posted XML by is what
// the client's search query asks for.
TEST(RecordKey, PostedXmlAndSearchQueryGiveTheSameKey) {
  auto library = std::make_shared<BCLibraryVersionObj>("libpixman-1", "0.42.2");
  // Nothing is submitted here, so the ID has to be set by hand: parseRecord refuses a reference
  // whose id is 0.
  library->getSubObject(0)->getObject()->setID(7);
  auto system = std::make_shared<BCOperatingSysVersionObj>("Linux", "6.1.0-18-amd64 #1 SMP");
  system->getSubObject(0)->getObject()->setID(3);
  // Chosen for where the two encodings could part: characters that XML and URLs escape
  // differently, a non-ASCII letter, an empty maker, cards with and without identifiers, and types
  // whose key includes a reference.
  const std::vector<std::shared_ptr<BCObject>> objects = {
      std::make_shared<BCCPUObj>("AMD EPYC 7B13 64-Core Processor"),
      std::make_shared<BCCPUObj>("A & B <C> \"D\" 100% é"),
      std::make_shared<BCMotherboardObj>("Standard PC (Q35 + ICH9, 2009)", ""),
      std::make_shared<BCMotherboardObj>("X570", "ASUS"),
      std::make_shared<BCGraphicsCardObj>("Radeon 9600", "", 0x4150, 0x1002, 0x0, 0x0),
      std::make_shared<BCGraphicsCardObj>("pixman memory display", "", 0x0, 0x0, 0x0, 0x0),
      std::make_shared<BCGraphicsCardObj>("Card", "Maker", 0x5961, 0x1002, 0xabcd, 0x1458),
      library,
      system,
      library->getSubObject(0)->getObject(),
  };
  // Takes each object down both roads, XML to parseRecord to keyMembers and query to
  // parseSearchQuery. If the hashes differed, a client's search would miss a record that its own
  // creation had stored.
  for (const auto& object : objects) {
    SCOPED_TRACE(xmlOf(*object));
    const RecordType& type = typeOf(*object);
    const Record posted = parseRecord(xmlOf(*object), type, kLimits);
    EXPECT_EQ(keyHash(keyMembers(type, posted)),
              keyHash(parseSearchQuery(queryOf(*object), kLimits)));
  }
}

// With product ID 0x4150 the name plays no part in the key, so "Name A" and "Name B" are one card.
// With product ID 0 the name counts, and the same two names make two cards.
TEST(RecordKey, ACardWithAProductIdIsFoundByItsIdentifiersAlone) {
  const RecordType& type = *findRecordType("BenchmarkGraphicsCard");
  const BCGraphicsCardObj named("Name A", "", 0x4150, 0x1002, 0, 0);
  const BCGraphicsCardObj renamed("Name B", "", 0x4150, 0x1002, 0, 0);
  EXPECT_EQ(keyHash(keyMembers(type, parseRecord(xmlOf(named), type, kLimits))),
            keyHash(keyMembers(type, parseRecord(xmlOf(renamed), type, kLimits))));

  // Only the product ID is zero here; the vendor ID is kept, to show that it does not identify a
  // card by itself.
  const BCGraphicsCardObj unknownA("Name A", "", 0, 0x1002, 0, 0);
  const BCGraphicsCardObj unknownB("Name B", "", 0, 0x1002, 0, 0);
  EXPECT_NE(keyHash(keyMembers(type, parseRecord(xmlOf(unknownA), type, kLimits))),
            keyHash(keyMembers(type, parseRecord(xmlOf(unknownB), type, kLimits))));
}

// The hash must not depend on the order of the members, but every member must count, so one too
// few or one too many gives another key.
TEST(RecordKey, AllKeyMembersAndNoMore) {
  const KeyMembers full = {{"ProductID", "0x1"}, {"VendorID", "0x2"}};
  const KeyMembers reordered = {{"VendorID", "0x2"}, {"ProductID", "0x1"}};
  const KeyMembers fewer = {{"ProductID", "0x1"}};
  const KeyMembers more = {{"ProductID", "0x1"}, {"VendorID", "0x2"}, {"Name", "X"}};
  EXPECT_EQ(keyHash(full), keyHash(reordered));
  EXPECT_NE(keyHash(full), keyHash(fewer));
  EXPECT_NE(keyHash(full), keyHash(more));
  // Names and values cannot run into each other.
  EXPECT_NE(keyHash({{"A", "B&C=D"}}), keyHash({{"A", "B"}, {"C", "D"}}));
}

TEST(RecordXml, ReadsAResultWithFieldsReferencesAndCollections) {
  // Holds each kind of member, including a field with an empty value and a collection with nothing
  // in it, the two that are easiest to lose on the way.
  BCObject result("KeelsonResult");
  result.setField("RAMSize", "1073741824", true);
  result.setField("FillRect_16x16_Ops_s", "123456", true);
  result.setField("ProcessorVersion", "", true);
  result.addSubObject(withId(std::make_shared<BCCPUObj>("cpu"), 12), "Processor");
  result.addSubObject(withId(std::make_shared<BCGraphicsCardObj>("c", "", 0, 0, 0, 0), 3),
                      "GraphicsCard");
  auto libraries = std::make_shared<BCObjectCollection>("Libraries", "BenchmarkLibraryVersion");
  libraries->addObject(withId(std::make_shared<BCLibraryVersionObj>("a", "1"), 20));
  libraries->addObject(withId(std::make_shared<BCLibraryVersionObj>("b", "2"), 21));
  result.addSubObjectCollection(libraries);
  result.addSubObjectCollection(
      std::make_shared<BCObjectCollection>("DriverLibraries", "BenchmarkLibraryVersion"));

  const Record record = parseRecord(xmlOf(result), *findRecordType(kResultType), kLimits);
  // 3 fields, 2 references, 2 entries of Libraries and 1 for the empty DriverLibraries make 8.
  ASSERT_EQ(record.members.size(), 8u);
  // Members keep the order of the document, so each is checked by its index. A field has target 0,
  // and a reference or collection entry has an empty value.
  const auto expect = [&](std::size_t i, MemberKind kind, const std::string& name,
                          const std::string& value, int target) {
    SCOPED_TRACE(i);
    EXPECT_EQ(record.members[i].kind, kind);
    EXPECT_EQ(record.members[i].name, name);
    EXPECT_EQ(record.members[i].value, value);
    EXPECT_EQ(record.members[i].target, target);
  };
  expect(0, MemberKind::Field, "RAMSize", "1073741824", 0);
  expect(1, MemberKind::Field, "FillRect_16x16_Ops_s", "123456", 0);
  expect(2, MemberKind::Field, "ProcessorVersion", "", 0);
  expect(3, MemberKind::Reference, "Processor", "", 12);
  expect(4, MemberKind::Reference, "GraphicsCard", "", 3);
  // A collection is stored flat: each entry is a member of its own that repeats the collection's
  // name.
  expect(5, MemberKind::Collection, "Libraries", "", 20);
  expect(6, MemberKind::Collection, "Libraries", "", 21);
  // An empty collection is kept as a single member with target 0; without it the element would be
  // missing when the record is written back.
  expect(7, MemberKind::Collection, "DriverLibraries", "", 0);

  // Written back, it is the client's text with the ID in front.
  Record stored = record;
  stored.id = 99;
  std::string expected = xmlOf(result);
  // The first line is the root's start tag, so the ID lands as its first child. Comparing the
  // whole text also covers the order of the members and the indentation.
  expected.insert(expected.find('\n') + 1, "\t<ID>99</ID>\n");
  EXPECT_EQ(recordXml(stored, *findRecordType(kResultType)), expected);
}

TEST(RecordXml, TheClientReadsEveryAnswer) {
  const RecordType& type = *findRecordType("BenchmarkCPU");
  Record cpu;
  cpu.id = 12;
  cpu.type = "BenchmarkCPU";
  // The '&' and '<' have to be escaped by the writer, or the text handed to the client would not
  // be well-formed.
  cpu.members.push_back({MemberKind::Field, "Name", "PowerPC G4 & <more>", 0});
  EXPECT_EQ(extractObjectIDFrom(recordXml(cpu, type), "BenchmarkCPU", false), 12);
  EXPECT_EQ(extractObjectIDFrom(listXml(cpu, type), "BenchmarkCPU", false), 12);
  // -1 is how the client's extraction says that it found no such record, so an empty list must
  // lead to it.
  EXPECT_EQ(extractObjectIDFrom(emptyListXml(), "BenchmarkCPU", false), -1);
  // The list's name is in no type's name, or the client would take the list for the record.
  for (const RecordType& each : recordTypes()) {
    EXPECT_EQ(each.name.find(kListElement), std::string_view::npos) << each.name;
  }
}

// One refused body for the two tests below, which differ in the status they expect. what only
// labels the failure output; reason is searched for inside the message, so the rest of the wording
// may change.
struct BadBody {
  const char* what;
  std::string type;
  std::string body;
  std::string reason;  // a part of the one-line reason
};

TEST(RecordXml, RefusesBadBodiesWithAOneLineReason) {
  // Opens 100000 elements and closes none. The expected reason is the depth and not malformed XML,
  // so the parser has to stop at its nesting limit before it reaches the end of the text.
  std::string deep = "<BenchmarkCPU>";
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  // The zero byte case gives its length, 14 + 6 + 3 + 7 + 15 = 45, because a string made from the
  // literal alone would end at the zero. In the UTF-8 cases, C3 must be followed by a continuation
  // byte, which 28 is not; C0 AF is a two-byte form of '/', which needs only one; and D800 is half
  // of a surrogate pair. 2147483648 is one more than the largest 32-bit signed ID.
  const std::vector<BadBody> cases = {
      {"empty", "BenchmarkCPU", "", "no record"},
      {"not XML", "BenchmarkCPU", "OK", "malformed XML"},
      {"unclosed", "BenchmarkCPU", "<BenchmarkCPU><Name>x</Name>", "malformed XML"},
      {"mismatched", "BenchmarkCPU", "<BenchmarkCPU><Name>x</Nom></BenchmarkCPU>", "malformed XML"},
      {"two roots", "BenchmarkCPU", "<BenchmarkCPU><Name>x</Name></BenchmarkCPU><BenchmarkCPU/>",
       "more than one record"},
      {"deep", "BenchmarkCPU", deep, "nested deeper"},
      {"doctype", "BenchmarkCPU", "<!DOCTYPE a [<!ENTITY e \"x\">]><BenchmarkCPU/>",
       "not accepted"},
      {"comment", "BenchmarkCPU", "<BenchmarkCPU><!-- x --><Name>x</Name></BenchmarkCPU>",
       "not accepted"},
      {"cdata", "BenchmarkCPU", "<BenchmarkCPU><Name><![CDATA[x]]></Name></BenchmarkCPU>",
       "not accepted"},
      {"wrong root", "BenchmarkCPU", "<BenchmarkLibrary><Name>x</Name></BenchmarkLibrary>",
       "is not a BenchmarkCPU"},
      {"root attribute", "BenchmarkCPU", "<BenchmarkCPU id=\"3\"><Name>x</Name></BenchmarkCPU>",
       "no attributes"},
      {"loose text", "BenchmarkCPU", "<BenchmarkCPU>text<Name>x</Name></BenchmarkCPU>",
       "text outside"},
      {"missing key", "BenchmarkCPU", "<BenchmarkCPU></BenchmarkCPU>", "'Name' is missing"},
      {"key twice", "BenchmarkCPU", "<BenchmarkCPU><Name>x</Name><Name>y</Name></BenchmarkCPU>",
       "occurs twice"},
      {"bad name", "BenchmarkCPU", "<BenchmarkCPU><Name>x</Name><Na-me>y</Na-me></BenchmarkCPU>",
       "letters, digits or underscores"},
      {"long name", "BenchmarkCPU",
       "<BenchmarkCPU><Name>x</Name><" + std::string(65, 'N') + ">y</" + std::string(65, 'N') +
           "></BenchmarkCPU>",
       "letters, digits or underscores"},
      {"long value", "BenchmarkCPU",
       "<BenchmarkCPU><Name>" + std::string(1025, 'x') + "</Name></BenchmarkCPU>", "longer than"},
      {"bad UTF-8", "BenchmarkCPU", "<BenchmarkCPU><Name>\xC3\x28</Name></BenchmarkCPU>",
       "not valid UTF-8"},
      {"overlong UTF-8", "BenchmarkCPU", "<BenchmarkCPU><Name>\xC0\xAF</Name></BenchmarkCPU>",
       "not valid UTF-8"},
      {"surrogate entity", "BenchmarkCPU", "<BenchmarkCPU><Name>&#xD800;</Name></BenchmarkCPU>",
       "not valid UTF-8"},
      {"zero byte", "BenchmarkCPU",
       std::string("<BenchmarkCPU><Name>a\0b</Name></BenchmarkCPU>", 45), "control character"},
      {"zero entity", "BenchmarkCPU", "<BenchmarkCPU><Name>&#0;</Name></BenchmarkCPU>",
       "control character"},
      {"nested field", "BenchmarkCPU", "<BenchmarkCPU><Name><b>x</b></Name></BenchmarkCPU>",
       "holds elements"},
      {"field with id", "BenchmarkCPU", "<BenchmarkCPU><Name id=\"3\"/></BenchmarkCPU>",
       "not a reference"},
      {"reference without id", "BenchmarkLibraryVersion",
       "<BenchmarkLibraryVersion><LibraryVersion>1</LibraryVersion><Library/>"
       "</BenchmarkLibraryVersion>",
       "id=\"N\""},
      {"reference id 0", "BenchmarkLibraryVersion",
       "<BenchmarkLibraryVersion><LibraryVersion>1</LibraryVersion><Library id=\"0\"/>"
       "</BenchmarkLibraryVersion>",
       "between 1 and 2147483647"},
      {"reference id too large", "BenchmarkLibraryVersion",
       "<BenchmarkLibraryVersion><LibraryVersion>1</LibraryVersion><Library id=\"2147483648\"/>"
       "</BenchmarkLibraryVersion>",
       "between 1 and 2147483647"},
      {"reference id text", "BenchmarkLibraryVersion",
       "<BenchmarkLibraryVersion><LibraryVersion>1</LibraryVersion><Library id=\"7x\"/>"
       "</BenchmarkLibraryVersion>",
       "between 1 and 2147483647"},
      {"missing reference", "BenchmarkLibraryVersion",
       "<BenchmarkLibraryVersion><LibraryVersion>1</LibraryVersion></BenchmarkLibraryVersion>",
       "'Library' is missing"},
      {"reference twice", "KeelsonResult",
       "<KeelsonResult><Processor id=\"1\"/><Processor id=\"2\"/></KeelsonResult>", "occurs twice"},
      {"collection of the wrong type", "KeelsonResult",
       "<KeelsonResult><Libraries><BenchmarkCPU id=\"1\"/></Libraries></KeelsonResult>",
       "holds only BenchmarkLibraryVersion"},
      {"collection with text", "KeelsonResult",
       "<KeelsonResult><Libraries>x<BenchmarkLibraryVersion id=\"1\"/></Libraries></KeelsonResult>",
       "holds text"},
  };
  for (const BadBody& c : cases) {
    SCOPED_TRACE(c.what);
    // Reaching the line after the call means that the body was accepted. An exception of another
    // type is not caught here and fails the test as well.
    try {
      parseRecord(c.body, *findRecordType(c.type), kLimits);
      ADD_FAILURE() << "accepted";
    } catch (const RequestError& error) {
      EXPECT_EQ(error.status(), 400);
      const std::string reason = error.what();
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      // The reason must stay on one line even where the refused body is odd or very long.
      EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    }
  }
}

// A record holds the members its type defines; anything else, and a result without a single
// figure, is refused with 422 naming it.
TEST(RecordXml, TakesOnlyTheMembersItsTypeDefines) {
  // A valid figure that goes into the results below, so that they are refused for the extra member
  // and not for having no figure at all.
  const std::string figure = "<Random_MP_s>1</Random_MP_s>";
  // Several of these names are valid elsewhere: OSVersion belongs to a system version, and
  // Random_MP_s to a result. What is refused is the name in the wrong type. Names of figures are
  // checked down to their parts, so a size without a unit and a width of 0 are refused too.
  const std::vector<BadBody> refused = {
      {"processor with a colour", "BenchmarkCPU",
       "<BenchmarkCPU><Name>x</Name><Colour>red</Colour></BenchmarkCPU>", "'Colour'"},
      {"motherboard with a version", "BenchmarkMotherboard",
       "<BenchmarkMotherboard><Name>x</Name><OSVersion>1</OSVersion></BenchmarkMotherboard>",
       "'OSVersion'"},
      {"system version with a name", "BenchmarkOperatingSystemVersion",
       "<BenchmarkOperatingSystemVersion><OSVersion>1</OSVersion><Name>Linux</Name>"
       "<OperatingSystem id=\"1\"/></BenchmarkOperatingSystemVersion>",
       "'Name'"},
      {"library with a figure", "BenchmarkLibrary",
       "<BenchmarkLibrary><Name>x</Name><Random_MP_s>1</Random_MP_s></BenchmarkLibrary>",
       "'Random_MP_s'"},
      {"result with an unknown field", "KeelsonResult",
       "<KeelsonResult>" + figure + "<Submitter>me</Submitter></KeelsonResult>", "'Submitter'"},
      {"result with a figure of no test", "KeelsonResult",
       "<KeelsonResult>" + figure + "<Figure_1_Ops_s>1</Figure_1_Ops_s></KeelsonResult>",
       "'Figure_1_Ops_s'"},
      {"result with a size without unit", "KeelsonResult",
       "<KeelsonResult>" + figure + "<FillRect_16x16>1</FillRect_16x16></KeelsonResult>",
       "'FillRect_16x16'"},
      {"result with a size of zero", "KeelsonResult",
       "<KeelsonResult>" + figure + "<BlitRect_0x16_MP_s>1</BlitRect_0x16_MP_s></KeelsonResult>",
       "'BlitRect_0x16_MP_s'"},
      {"empty result", "KeelsonResult", "<KeelsonResult/>", "at least one figure"},
      {"result of a system description only", "KeelsonResult",
       "<KeelsonResult><RAMSize>1</RAMSize><Libraries/></KeelsonResult>", "at least one figure"},
  };
  for (const BadBody& c : refused) {
    SCOPED_TRACE(c.what);
    try {
      parseRecord(c.body, *findRecordType(c.type), kLimits);
      ADD_FAILURE() << "accepted";
    } catch (const RequestError& error) {
      // These bodies are well-formed, so the status is 422 and not the 400 of the test above.
      EXPECT_EQ(error.status(), 422);
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
  // Each kind of figure on its own makes a result.
  for (const char* name : {"CopyToVRAM_MiB_s", "ReadPixelArray_MiB_s", "Random_Ops_s",
                           "CompositeSrcMask_1024x768_MP_s", "OverlappedBlitRect_16x16_Ops_s"}) {
    SCOPED_TRACE(name);
    const std::string body = "<KeelsonResult><" + std::string(name) + ">1</" + name +
                             "><VRAMSize>0</VRAMSize></KeelsonResult>";
    // The figure and VRAMSize make 2 members, so the figure was accepted and the field beside it
    // was kept.
    EXPECT_EQ(parseRecord(body, *findRecordType(kResultType), kLimits).members.size(), 2u);
  }
}

TEST(SearchQuery, ReadsTheClientsEncoding) {
  const KeyMembers members =
      parseSearchQuery("Name=PowerPC%20G4%20%287447A%29&OperatingSystemID=7&", kLimits);
  // The query ends in '&', as the client writes it, and that must not produce a third, empty
  // member.
  ASSERT_EQ(members.size(), 2u);
  // Escapes are decoded before the value is kept: %20 is a space, %28 and %29 are the parentheses.
  EXPECT_EQ(members[0], (std::pair<std::string, std::string>{"Name", "PowerPC G4 (7447A)"}));
  EXPECT_EQ(members[1], (std::pair<std::string, std::string>{"OperatingSystemID", "7"}));
  // '+' is a plus sign: the client encodes spaces as %20.
  EXPECT_EQ(parseSearchQuery("Name=a+b", kLimits)[0].second, "a+b");
  // No query text means no members, not an error.
  EXPECT_TRUE(parseSearchQuery("", kLimits).empty());
}

TEST(SearchQuery, RefusesBadQueries) {
  // "%C3%28" and "%00" are correct escapes, so they can be refused only by checks made on the
  // decoded bytes. A name given twice is refused because it would leave open which value to search
  // for.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Name", "has no '='"},
      {"Name=%4", "percent-escape"},
      {"Name=%zz&", "percent-escape"},
      {"Na-me=x&", "letters, digits or underscores"},
      {"=x&", "letters, digits or underscores"},
      {"Name=%C3%28&", "not valid UTF-8"},
      {"Name=%00&", "control character"},
      {"Name=a&Name=b&", "twice"},
      {"Name=" + std::string(1025, 'x'), "longer than"},
  };
  for (const auto& [query, reason] : cases) {
    // Cuts the query to 40 characters, which keeps the value of 1025 out of the failure output.
    SCOPED_TRACE(query.substr(0, 40));
    try {
      parseSearchQuery(query, kLimits);
      ADD_FAILURE() << "accepted";
    } catch (const RequestError& error) {
      EXPECT_EQ(error.status(), 400);
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace keelson::server
