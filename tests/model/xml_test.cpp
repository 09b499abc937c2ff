// The XML form of objects and collections, byte for byte.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "model_support.h"

namespace keelson {
namespace {

using testing::messageOf;

// Creates a plain object with a type and an ID but no members, which is enough wherever only a
// reference to it is written. Passing -1 leaves it as if no ID had been given.
std::shared_ptr<BCObject> withId(const std::string& type, std::int32_t id) {
  auto object = std::make_shared<BCObject>(type);
  object->setID(id);
  return object;
}

// The defaults, a tab and level 0, give the form that most expected texts here use. The partial
// text is lost if writeXML throws, so the failure tests keep their own stream.
std::string xmlOf(const BCObject& object, const std::string& unit = "\t", int level = 0) {
  std::ostringstream out;
  object.writeXML(out, unit, level);
  return out.str();
}

// The library version of the worked example: LibraryVersion 54.16, Library -> ID 7.
TEST(ObjectXmlTest, LibraryVersionExample) {
  BCObject version("BenchmarkLibraryVersion");
  version.setField("LibraryVersion", "54.16", true);
  // The tag takes the member name, Library, and not the inner type name, BenchmarkLibrary. The
  // object appears only as a reference with its ID; its own fields are not written here.
  version.addSubObject(withId("BenchmarkLibrary", 7), "Library");
  EXPECT_EQ(xmlOf(version),
            "<BenchmarkLibraryVersion>\n"
            "\t<LibraryVersion>54.16</LibraryVersion>\n"
            "\t<Library id=\"7\"/>\n"
            "</BenchmarkLibraryVersion>\n");
}

// The constructor-made object must give exactly the text of the hand-built one above. Its inner
// library also has a Name field, which does not appear because only the reference is written.
TEST(ObjectXmlTest, LibraryVersionObjectGivesTheSameText) {
  BCLibraryVersionObj version("exec.library", "54.16");
  version.getSubObject(0)->getObject()->setID(7);
  EXPECT_EQ(xmlOf(version),
            "<BenchmarkLibraryVersion>\n"
            "\t<LibraryVersion>54.16</LibraryVersion>\n"
            "\t<Library id=\"7\"/>\n"
            "</BenchmarkLibraryVersion>\n");
}

// The result of the worked example, with its members added in the order
// `order` gives (T = text field, O = object field, C = collection); the text is always grouped
// by kind: text fields, then references, then collections.
std::shared_ptr<BCObject> exampleResult(const std::string& order,
                                        std::shared_ptr<BCObjectCollection> libraries) {
  auto result = std::make_shared<BCObject>("KeelsonResult");
  // These counters make the first T always RAMSize and the first O always Processor, however the
  // letters are mixed. The order within each kind is therefore fixed, and one expected text fits
  // every sequence.
  int texts = 0, objects = 0;
  for (char kind : order) {
    if (kind == 'T') {
      if (texts++ == 0) {
        result->setField("RAMSize", "1073741824", true);
      } else {
        result->setField("Random_Ops_s", "12345.6", true);
      }
    } else if (kind == 'O') {
      if (objects++ == 0) {
        result->addSubObject(withId("BenchmarkCPU", 12), "Processor");
      } else {
        result->addSubObject(withId("BenchmarkGraphicsCard", 3), "GraphicsCard");
      }
    } else {
      // Any letter other than T and O lands here, so a mistyped sequence would attach the
      // collection instead of failing.
      result->addSubObjectCollection(libraries);
    }
  }
  return result;
}

// References directly in the object are tagged with their member name, those inside the collection
// with the type of the object. The latter are indented one level deeper.
const char* const kExampleResult =
    "<KeelsonResult>\n"
    "\t<RAMSize>1073741824</RAMSize>\n"
    "\t<Random_Ops_s>12345.6</Random_Ops_s>\n"
    "\t<Processor id=\"12\"/>\n"
    "\t<GraphicsCard id=\"3\"/>\n"
    "\t<Libraries>\n"
    "\t\t<BenchmarkLibraryVersion id=\"20\"/>\n"
    "\t\t<BenchmarkLibraryVersion id=\"21\"/>\n"
    "\t</Libraries>\n"
    "</KeelsonResult>\n";

class GroupingTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GroupingTest, ResultExampleIsGroupedByKind) {
  auto libraries = std::make_shared<BCObjectCollection>("Libraries", "BenchmarkLibraryVersion");
  // The collection is attached while still empty; its two members follow below, so the expected
  // text also proves that the result shares it.
  const auto result = exampleResult(GetParam(), libraries);
  // Members joining the collection after it was attached are written too.
  libraries->addObject(withId("BenchmarkLibraryVersion", 20));
  libraries->addObject(withId("BenchmarkLibraryVersion", 21));
  EXPECT_EQ(xmlOf(*result), kExampleResult);
}

// Each sequence has two T, two O and one C, as the expected text needs. Together they put the
// collection first, in the middle and last.
INSTANTIATE_TEST_SUITE_P(AddOrders, GroupingTest,
                         ::testing::Values("TTOOC", "COOTT", "OTCOT", "TOTCO", "CTOTO"));

// An object's ID shows up only where another object or a collection refers to it. Here 99 is set
// and must not appear in the object's own text.
TEST(ObjectXmlTest, OwnIdIsNeverWritten) {
  auto cpu = withId("BenchmarkCPU", 99);
  cpu->setField("Name", "PowerPC G4", true);
  EXPECT_EQ(xmlOf(*cpu), "<BenchmarkCPU>\n\t<Name>PowerPC G4</Name>\n</BenchmarkCPU>\n");
}

// Empty elements still get an opening and a closing line and are not shortened to a single tag.
TEST(ObjectXmlTest, EmptyObjectAndEmptyCollection) {
  BCObject empty("KeelsonResult");
  EXPECT_EQ(xmlOf(empty), "<KeelsonResult>\n</KeelsonResult>\n");
  empty.addSubObjectCollection(
      std::make_shared<BCObjectCollection>("Libraries", "BenchmarkLibraryVersion"));
  EXPECT_EQ(xmlOf(empty), "<KeelsonResult>\n\t<Libraries>\n\t</Libraries>\n</KeelsonResult>\n");
}

// The unit is the text for one indentation step and the level is the number of steps before the
// outermost tag.
struct IndentCase {
  std::string unit;
  int level;
  std::string text;
};

class IndentTest : public ::testing::TestWithParam<IndentCase> {};

// The same object serves every case, covering all three depths: the object itself, its members,
// and the entries of its collection.
TEST_P(IndentTest, IndentsByLevel) {
  auto libraries = std::make_shared<BCObjectCollection>("Libraries", "BenchmarkLibraryVersion");
  libraries->addObject(withId("BenchmarkLibraryVersion", 20));
  BCObject result("KeelsonResult");
  result.setField("RAMSize", "1", true);
  result.addSubObject(withId("BenchmarkCPU", 12), "Processor");
  result.addSubObjectCollection(libraries);
  EXPECT_EQ(xmlOf(result, GetParam().unit, GetParam().level), GetParam().text);
}

// With a unit of two spaces and level 2, the outer tag gets 4 spaces, its members 6 and the
// collection's entries 8. An empty unit removes the indentation at any level but keeps the line
// breaks.
INSTANTIATE_TEST_SUITE_P(
    Levels, IndentTest,
    ::testing::Values(IndentCase{"  ", 2,
                                 "    <KeelsonResult>\n"
                                 "      <RAMSize>1</RAMSize>\n"
                                 "      <Processor id=\"12\"/>\n"
                                 "      <Libraries>\n"
                                 "        <BenchmarkLibraryVersion id=\"20\"/>\n"
                                 "      </Libraries>\n"
                                 "    </KeelsonResult>\n"},
                      IndentCase{"\t", 1,
                                 "\t<KeelsonResult>\n"
                                 "\t\t<RAMSize>1</RAMSize>\n"
                                 "\t\t<Processor id=\"12\"/>\n"
                                 "\t\t<Libraries>\n"
                                 "\t\t\t<BenchmarkLibraryVersion id=\"20\"/>\n"
                                 "\t\t</Libraries>\n"
                                 "\t</KeelsonResult>\n"},
                      IndentCase{"", 3,
                                 "<KeelsonResult>\n"
                                 "<RAMSize>1</RAMSize>\n"
                                 "<Processor id=\"12\"/>\n"
                                 "<Libraries>\n"
                                 "<BenchmarkLibraryVersion id=\"20\"/>\n"
                                 "</Libraries>\n"
                                 "</KeelsonResult>\n"}));

// A collection can be written on its own, starting at the level it is given. ID 0 counts as valid
// and is written like any other.
TEST(CollectionXmlTest, WritesOneReferencePerMember) {
  BCObjectCollection drivers("DriverLibraries", "BenchmarkLibraryVersion");
  drivers.addObject(withId("BenchmarkLibraryVersion", 0));
  drivers.addObject(withId("BenchmarkLibraryVersion", 31));
  std::ostringstream out;
  drivers.writeXML(out, "\t", 1);
  EXPECT_EQ(out.str(),
            "\t<DriverLibraries>\n"
            "\t\t<BenchmarkLibraryVersion id=\"0\"/>\n"
            "\t\t<BenchmarkLibraryVersion id=\"31\"/>\n"
            "\t</DriverLibraries>\n");
}

// A missing ID stops the writing; everything written before it, up to the indentation of the
// failing line, stays in the stream.
struct MissingIdCase {
  const char* label;
  bool cpuHasId;
  bool secondLibraryHasId;
  std::string message;
  // The exact text left in the stream after the failure, which shows how far the writing got.
  std::string partial;
};

class MissingIdTest : public ::testing::TestWithParam<MissingIdCase> {};

// The graphics card always has its ID, so whether it appears in the partial text shows if writing
// got past the processor.
TEST_P(MissingIdTest, StopsAtTheFirstMissingId) {
  const auto& c = GetParam();
  auto libraries = std::make_shared<BCObjectCollection>("Libraries", "BenchmarkLibraryVersion");
  libraries->addObject(withId("BenchmarkLibraryVersion", 20));
  // With -1 only the second entry lacks an ID, so the first one must already be in the stream when
  // the failure occurs.
  libraries->addObject(withId("BenchmarkLibraryVersion", c.secondLibraryHasId ? 21 : -1));
  BCObject result("KeelsonResult");
  result.setField("RAMSize", "1073741824", true);
  // The object can be attached without an ID; nothing is checked until the text is written.
  result.addSubObject(withId("BenchmarkCPU", c.cpuHasId ? 12 : -1), "Processor");
  result.addSubObject(withId("BenchmarkGraphicsCard", 3), "GraphicsCard");
  result.addSubObjectCollection(libraries);
  std::ostringstream out;
  EXPECT_EQ(messageOf([&] { result.writeXML(out, "\t", 0); }), c.message);
  EXPECT_EQ(out.str(), c.partial);
}

// The indentation is written before the ID is checked, so the partial text ends in one tab for an
// object field and two for a collection entry. The message names writeXML in the first case and
// writeID_XML in the second. When both IDs are missing, the processor is reported, since
// references come before collections.
INSTANTIATE_TEST_SUITE_P(
    Failures, MissingIdTest,
    ::testing::Values(
        MissingIdCase{"ObjectField", false, true,
                      "ERROR: writeXML called before a valid ID has been given for an object of "
                      "class: BenchmarkCPU",
                      "<KeelsonResult>\n"
                      "\t<RAMSize>1073741824</RAMSize>\n"
                      "\t"},
        MissingIdCase{"CollectionMember", true, false,
                      "ERROR: writeID_XML called before a valid ID has been given for an object "
                      "of class: BenchmarkLibraryVersion",
                      "<KeelsonResult>\n"
                      "\t<RAMSize>1073741824</RAMSize>\n"
                      "\t<Processor id=\"12\"/>\n"
                      "\t<GraphicsCard id=\"3\"/>\n"
                      "\t<Libraries>\n"
                      "\t\t<BenchmarkLibraryVersion id=\"20\"/>\n"
                      "\t\t"},
        MissingIdCase{"ObjectFieldBeforeCollection", false, false,
                      "ERROR: writeXML called before a valid ID has been given for an object of "
                      "class: BenchmarkCPU",
                      "<KeelsonResult>\n"
                      "\t<RAMSize>1073741824</RAMSize>\n"
                      "\t"}),
    [](const auto& testParam) { return std::string(testParam.param.label); });

// Markup characters in values and names are escaped; plain text is written as it is.
struct EscapeCase {
  const char* label;
  // Used in three places: the tag of the object, the element type of its collection and the tag of
  // the collection's entry.
  std::string typeName;
  std::string fieldName;
  std::string value;
  std::string memberName;
  std::string collectionName;
  std::string text;
};

class XmlEscapeCaseTest : public ::testing::TestWithParam<EscapeCase> {};

// Sends each text through a different kind of output: the object's tags, a field's tag and value,
// a reference's tag and the collection's tags.
TEST_P(XmlEscapeCaseTest, WritesEscapedText) {
  const auto& c = GetParam();
  auto collection = std::make_shared<BCObjectCollection>(c.collectionName, c.typeName);
  // The entry's type must equal the collection's element type, or addObject would throw before
  // anything is written.
  collection->addObject(withId(c.typeName, 4));
  BCObject object(c.typeName);
  object.setField(c.fieldName, c.value, true);
  object.addSubObject(withId("BenchmarkCPU", 1), c.memberName);
  object.addSubObjectCollection(collection);
  EXPECT_EQ(xmlOf(object), c.text);
}

// "&", "<", ">" and the double quote become &amp;, &lt;, &gt; and &quot;, while the byte E9 passes
// through unchanged. Names are escaped in both opening and closing tags, so the type name "T&<>"
// gives "T&amp;&lt;&gt;" in each.
INSTANTIATE_TEST_SUITE_P(
    Texts, XmlEscapeCaseTest,
    ::testing::Values(EscapeCase{"Plain", "BenchmarkGraphicsCard", "Name",
                                 "Radeon 9250 (R9250) v1.0 \xE9", "Processor", "Libraries",
                                 "<BenchmarkGraphicsCard>\n"
                                 "\t<Name>Radeon 9250 (R9250) v1.0 \xE9</Name>\n"
                                 "\t<Processor id=\"1\"/>\n"
                                 "\t<Libraries>\n"
                                 "\t\t<BenchmarkGraphicsCard id=\"4\"/>\n"
                                 "\t</Libraries>\n"
                                 "</BenchmarkGraphicsCard>\n"},
                      EscapeCase{"Value", "BenchmarkGraphicsCard", "Name", "A&B <R9250> \"X\"",
                                 "Processor", "Libraries",
                                 "<BenchmarkGraphicsCard>\n"
                                 "\t<Name>A&amp;B &lt;R9250&gt; &quot;X&quot;</Name>\n"
                                 "\t<Processor id=\"1\"/>\n"
                                 "\t<Libraries>\n"
                                 "\t\t<BenchmarkGraphicsCard id=\"4\"/>\n"
                                 "\t</Libraries>\n"
                                 "</BenchmarkGraphicsCard>\n"},
                      EscapeCase{"Names", "T&<>", "F\"&", "v", "M<", "C>",
                                 "<T&amp;&lt;&gt;>\n"
                                 "\t<F&quot;&amp;>v</F&quot;&amp;>\n"
                                 "\t<M&lt; id=\"1\"/>\n"
                                 "\t<C&gt;>\n"
                                 "\t\t<T&amp;&lt;&gt; id=\"4\"/>\n"
                                 "\t</C&gt;>\n"
                                 "</T&amp;&lt;&gt;>\n"}),
    [](const auto& testParam) { return std::string(testParam.param.label); });

// Escaping applies to the written text only. The exception carries the type name as it was given,
// "A&B" and not "A&amp;B".
TEST(ObjectXmlTest, MissingIdMessageNamesTheUnescapedType) {
  BCObject object("KeelsonResult");
  object.addSubObject(std::make_shared<BCObject>("A&B"), "Processor");
  std::ostringstream out;
  EXPECT_EQ(messageOf([&] { object.writeXML(out, "\t", 0); }),
            "ERROR: writeXML called before a valid ID has been given for an object of class: A&B");
}

}  // namespace
}  // namespace keelson
