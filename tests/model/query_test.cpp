// Look-up queries and their percent-encoding.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "model_support.h"

namespace keelson {
namespace {

using testing::messageOf;

// Hands back the pointer it was given, so an object can receive its ID inside the argument list of
// addSubObject. Derived objects such as BCCPUObj convert on the way in.
std::shared_ptr<BCObject> withId(std::shared_ptr<BCObject> object, std::int32_t id) {
  object->setID(id);
  return object;
}

// If generateSearchQuery throws, the partial text is lost with the local stream. Tests that
// inspect what was written before a failure therefore use a stream of their own.
std::string queryOf(const BCObject& object) {
  std::ostringstream out;
  object.generateSearchQuery(out);
  return out.str();
}

struct QueryCase {
  const char* label;
  // A factory instead of a finished object, so each object is built when its test runs and may
  // need several steps, such as giving an inner object its ID.
  std::function<std::shared_ptr<BCObject>()> make;
  std::string query;
};

class QueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryTest, WritesTheQuery) {
  EXPECT_EQ(queryOf(*GetParam().make()), GetParam().query);
}

// Each query is the type name, a question mark, then name=value pairs that each end in "&",
// including the last. Key text fields come first, then key object fields as the member name
// followed by "ID".
INSTANTIATE_TEST_SUITE_P(
    Objects, QueryTest,
    ::testing::Values(
        QueryCase{"Processor", [] { return std::make_shared<BCCPUObj>("PowerPC G4"); },
                  "BenchmarkCPU?Name=PowerPC%20G4&"},
        QueryCase{"PlainLibraryVersion",
                  [] {
                    auto version = std::make_shared<BCObject>("BenchmarkLibraryVersion");
                    version->setField("LibraryVersion", "54.16", true);
                    // The member name Library and the ID 7 become "LibraryID=7&"; the inner type
                    // name BenchmarkLibrary does not appear in the query.
                    version->addSubObject(withId(std::make_shared<BCObject>("BenchmarkLibrary"), 7),
                                          "Library");
                    return version;
                  },
                  "BenchmarkLibraryVersion?LibraryVersion=54.16&LibraryID=7&"},
        QueryCase{"LibraryVersion",
                  [] {
                    auto version = std::make_shared<BCLibraryVersionObj>("exec.library", "54.16");
                    // The constructor creates the inner library without an ID, and the query fails
                    // until one is set. With 7 it must match the hand-built version above.
                    version->getSubObject(0)->getObject()->setID(7);
                    return version;
                  },
                  "BenchmarkLibraryVersion?LibraryVersion=54.16&LibraryID=7&"},
        QueryCase{"Library",
                  [] {
                    auto version =
                        std::make_shared<BCLibraryVersionObj>("graphics.library", "54.2");
                    // The inner object outlives the version that created it, because the returned
                    // shared pointer keeps it alive after the local one is gone.
                    return version->getSubObject(0)->getObject();
                  },
                  "BenchmarkLibrary?Name=graphics.library&"},
        QueryCase{"OperatingSystemVersion",
                  [] {
                    // The space in the value "4.1 FE" becomes %20, and the inner system's ID 2
                    // appears as "OperatingSystemID=2&".
                    auto version = std::make_shared<BCOperatingSysVersionObj>("AmigaOS", "4.1 FE");
                    version->getSubObject(0)->getObject()->setID(2);
                    return version;
                  },
                  "BenchmarkOperatingSystemVersion?OSVersion=4.1%20FE&OperatingSystemID=2&"},
        QueryCase{"OperatingSystem",
                  [] {
                    auto version = std::make_shared<BCOperatingSysVersionObj>("AmigaOS", "4.1");
                    return version->getSubObject(0)->getObject();
                  },
                  "BenchmarkOperatingSystem?Name=AmigaOS&"},
        QueryCase{"Motherboard", [] { return std::make_shared<BCMotherboardObj>("Sam460ex", ""); },
                  "BenchmarkMotherboard?Name=Sam460ex&"},
        QueryCase{"MotherboardWithManufacturer",
                  [] { return std::make_shared<BCMotherboardObj>("Sam460ex", "ACube Systems"); },
                  "BenchmarkMotherboard?Name=Sam460ex&Manufacturer=ACube%20Systems&"},
        QueryCase{"GraphicsCardWithProductId",
                  [] {
                    // With a product ID other than 0 the name is not a key, so "RadeonHD" is
                    // missing from the query. The two trailing zeros are still written, as 0x0.
                    return std::make_shared<BCGraphicsCardObj>("RadeonHD", "", 0x5961, 0x1002, 0,
                                                               0);
                  },
                  "BenchmarkGraphicsCard?ProductID=0x5961&VendorID=0x1002&SubProductID=0x0&"
                  "SubVendorID=0x0&"},
        QueryCase{"GraphicsCardWithoutProductId",
                  [] {
                    // A product ID of 0 makes the name a key, so it leads the query. ProductID=0x0
                    // is written all the same.
                    return std::make_shared<BCGraphicsCardObj>("Voodoo 3", "", 0, 0x121a, 0x57,
                                                               0x121a);
                  },
                  "BenchmarkGraphicsCard?Name=Voodoo%203&ProductID=0x0&VendorID=0x121a&"
                  "SubProductID=0x57&SubVendorID=0x121a&"},
        QueryCase{"NoKeyMembers",
                  [] {
                    // A field that is not a key and a collection both leave no trace, so the query
                    // ends right after the question mark.
                    auto object = std::make_shared<BCObject>("KeelsonResult");
                    object->setField("Note", "x", false);
                    object->addSubObjectCollection(std::make_shared<BCObjectCollection>(
                        "Libraries", "BenchmarkLibraryVersion"));
                    return object;
                  },
                  "KeelsonResult?"},
        QueryCase{"Empty", [] { return std::make_shared<BCObject>("KeelsonResult"); },
                  "KeelsonResult?"},
        QueryCase{"TextBeforeObjectFieldsSkippingNonKeys",
                  [] {
                    // Members are added in mixed order on purpose. Both "A b" fields move ahead of
                    // the object fields, each kind keeps its own order, and the repeated name is
                    // written twice.
                    auto object = std::make_shared<BCObject>("KeelsonResult");
                    // ID 0 counts as given and yields "ProcessorID=0&".
                    object->addSubObject(withId(std::make_shared<BCObject>("BenchmarkCPU"), 0),
                                         "Processor");
                    object->setField("Skipped", "1", false);
                    object->setField("A b", "c&d=e", true);
                    // An ID of -3 is written as it stands, so not every negative ID is treated as
                    // missing. The space in the member name is encoded, giving
                    // "Second%20CPUID=-3&".
                    object->addSubObject(withId(std::make_shared<BCObject>("BenchmarkCPU"), -3),
                                         "Second CPU");
                    object->setField("A b", "again", true);
                    return object;
                  },
                  "KeelsonResult?A%20b=c%26d%3De&A%20b=again&ProcessorID=0&Second%20CPUID=-3&"},
        QueryCase{"TypeNameIsNotEncoded",
                  [] {
                    // The space and "&" in the type name come through unchanged, whereas the same
                    // characters in field names and values are percent-encoded.
                    auto object = std::make_shared<BCObject>("Odd Type&");
                    object->setField("Name", "x", true);
                    return object;
                  },
                  "Odd Type&?Name=x&"}),
    [](const auto& testParam) { return std::string(testParam.param.label); });

// The text field is written before the inner library is reached, so the stream keeps
// "LibraryVersion=54.16&" when the exception leaves. Callers cannot assume an untouched stream
// after a failure.
TEST(QueryTest, KeyObjectFieldWithoutIdFailsAfterWritingTheTextBeforeIt) {
  BCLibraryVersionObj version("exec.library", "54.16");
  std::ostringstream out;
  EXPECT_EQ(messageOf([&] { version.generateSearchQuery(out); }),
            "ERROR: generateSearchQuery called before a valid ID has been given for field: "
            "Library, of class: BenchmarkLibrary");
  EXPECT_EQ(out.str(), "BenchmarkLibraryVersion?LibraryVersion=54.16&");
}

// Processor has ID 12 and is written. GraphicsCard and Motherboard both lack one, and the message
// names only the first of them in the order they were added.
TEST(QueryTest, FailureStopsAtTheFirstObjectFieldWithoutId) {
  BCObject result("KeelsonResult");
  result.setField("RAMSize", "1024", true);
  result.addSubObject(withId(std::make_shared<BCCPUObj>("G4"), 12), "Processor");
  result.addSubObject(std::make_shared<BCObject>("BenchmarkGraphicsCard"), "GraphicsCard");
  result.addSubObject(std::make_shared<BCObject>("BenchmarkMotherboard"), "Motherboard");
  std::ostringstream out;
  EXPECT_EQ(messageOf([&] { result.generateSearchQuery(out); }),
            "ERROR: generateSearchQuery called before a valid ID has been given for field: "
            "GraphicsCard, of class: BenchmarkGraphicsCard");
  EXPECT_EQ(out.str(), "KeelsonResult?RAMSize=1024&ProcessorID=12&");
}

TEST(UrlEncodeTest, Examples) {
  struct Case {
    std::string text, encoded;
  };
  // Letters, digits and "-", ".", "_", "~" stay as they are; other bytes become "%" and two
  // upper-case hex digits. Encoding goes byte by byte, so the two bytes C3 A9 give two groups. A
  // "%" in the input is encoded again, which turns "%20" into "%2520".
  const Case cases[] = {
      {"", ""},
      {"PowerPC G4 (7447A)", "PowerPC%20G4%20%287447A%29"},
      {"a.b-c_d~e", "a.b-c_d~e"},
      {" ", "%20"},
      {"&", "%26"},
      {"+", "%2B"},
      {"%20", "%2520"},
      {"\xE9", "%E9"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("a\0b", 3), "a%00b"},
      {"/?#=:@", "%2F%3F%23%3D%3A%40"},
  };
  // The original text is added to a failure, because the loop would otherwise not show which case
  // broke.
  for (const auto& c : cases) EXPECT_EQ(urlEncode(c.text), c.encoded) << c.text;
}

}  // namespace
}  // namespace keelson
