// The objects that describe the machine: their type names, members, key flags and order.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "model_support.h"

namespace keelson {
namespace {

using testing::messageOf;

// A text field as "name=value" with "*" appended for a key member.
std::vector<std::string> fieldsOf(const BCObject& object) {
  // Puts name, value and key flag into one string, so a single comparison covers content, order
  // and number of fields. "Name=X*" is a key and "Name=X" is not.
  std::vector<std::string> out;
  for (int i = 0; i < object.getNumFields(); ++i) {
    const auto field = object.getField(i);
    out.push_back(field->getName() + "=" + field->getValue() + (field->isKey() ? "*" : ""));
  }
  return out;
}

using Fields = std::vector<std::string>;

// The ID and both other lists are checked as well, so a constructor that began to add extra
// members would be noticed.
TEST(SystemObjectsTest, Processor) {
  BCCPUObj cpu("PowerPC G4 (7447A)");
  EXPECT_EQ(cpu.getTypeName(), "BenchmarkCPU");
  EXPECT_EQ(cpu.getID(), -1);
  EXPECT_EQ(fieldsOf(cpu), (Fields{"Name=PowerPC G4 (7447A)*"}));
  EXPECT_EQ(cpu.getNumSubObjects(), 0);
  EXPECT_EQ(cpu.getNumCollections(), 0);
}

// An empty manufacturer leaves the field out altogether and does not store an empty value, so the
// list has one entry instead of two. When given, it is a key like the name.
TEST(SystemObjectsTest, MotherboardStoresTheManufacturerOnlyWhenGiven) {
  BCMotherboardObj plain("Sam460ex", "");
  EXPECT_EQ(plain.getTypeName(), "BenchmarkMotherboard");
  EXPECT_EQ(fieldsOf(plain), (Fields{"Name=Sam460ex*"}));
  BCMotherboardObj named("Sam460ex", "ACube");
  EXPECT_EQ(fieldsOf(named), (Fields{"Name=Sam460ex*", "Manufacturer=ACube*"}));
}

struct CardCase {
  const char* label;
  std::string manufacturer;
  // The order is that of the constructor's arguments. All four share one type, so swapped values
  // would still compile.
  std::uint32_t product, vendor, subProduct, subVendor;
  Fields fields;
};

class GraphicsCardTest : public ::testing::TestWithParam<CardCase> {};

// The card is always named "X", so the cases differ only in the manufacturer and the four numbers.
TEST_P(GraphicsCardTest, StoresItsMembersInOrder) {
  const auto& c = GetParam();
  BCGraphicsCardObj card("X", c.manufacturer, c.product, c.vendor, c.subProduct, c.subVendor);
  EXPECT_EQ(card.getTypeName(), "BenchmarkGraphicsCard");
  EXPECT_EQ(card.getID(), -1);
  EXPECT_EQ(fieldsOf(card), c.fields);
  EXPECT_EQ(card.getNumSubObjects(), 0);
}

// The name's key flag depends on the product ID: 0x5961 gives "Name=X" and 0 gives "Name=X*". The
// four numbers are stored as keys even when they are 0, and a manufacturer, if given, comes right
// after the name.
INSTANTIATE_TEST_SUITE_P(
    Cards, GraphicsCardTest,
    ::testing::Values(CardCase{"KnownProduct",
                               "",
                               0x5961,
                               0x1002,
                               0,
                               0,
                               {"Name=X", "ProductID=0x5961*", "VendorID=0x1002*",
                                "SubProductID=0x0*", "SubVendorID=0x0*"}},
                      CardCase{"NoProduct",
                               "",
                               0,
                               0x1002,
                               0,
                               0,
                               {"Name=X*", "ProductID=0x0*", "VendorID=0x1002*",
                                "SubProductID=0x0*", "SubVendorID=0x0*"}},
                      CardCase{"LowerCaseHex",
                               "",
                               0xABCDEF01,
                               0xFFFFFFFF,
                               0xA,
                               0x10,
                               {"Name=X", "ProductID=0xabcdef01*", "VendorID=0xffffffff*",
                                "SubProductID=0xa*", "SubVendorID=0x10*"}},
                      CardCase{"WithManufacturer",
                               "ATI",
                               0x5961,
                               0x1002,
                               0x2,
                               0x1458,
                               {"Name=X", "Manufacturer=ATI*", "ProductID=0x5961*",
                                "VendorID=0x1002*", "SubProductID=0x2*", "SubVendorID=0x1458*"}}),
    [](const auto& testParam) { return std::string(testParam.param.label); });

TEST(HexIdentifierTest, LowerCaseWithoutLeadingZeros) {
  struct Case {
    std::uint32_t value;
    const char* text;
  };
  // Zero still yields one digit, "0x0", and 0x0F drops its leading zero to become "0xf".
  // 0x80000000 has the top bit set and would come out wrong if the value were treated as signed.
  for (const Case& c :
       {Case{0, "0x0"}, Case{1, "0x1"}, Case{0x0F, "0xf"}, Case{0x100, "0x100"},
        Case{0x00A0, "0xa0"}, Case{0xDEADBEEF, "0xdeadbeef"}, Case{0x80000000, "0x80000000"}}) {
    EXPECT_EQ(hexIdentifier(c.value), c.text);
  }
}

struct VersionCase {
  const char* label;
  // Returns the base type, so one test body can serve both version classes.
  std::function<std::shared_ptr<BCObject>()> make;
  // Filled by position in the cases below: outer type, name of the version field, member name,
  // inner type, inner name, version text. A swapped pair would still compile.
  std::string type, versionField, member, innerType, name, version;
};

class VersionObjectTest : public ::testing::TestWithParam<VersionCase> {};

// A version object holds only the version text itself. The name is in a second object that the
// constructor creates and attaches as a key member, and neither object has an ID at first.
TEST_P(VersionObjectTest, HoldsVersionAndANamedObjectOfItsOwn) {
  const auto& c = GetParam();
  const auto object = c.make();
  EXPECT_EQ(object->getTypeName(), c.type);
  EXPECT_EQ(object->getID(), -1);
  EXPECT_EQ(fieldsOf(*object), (Fields{c.versionField + "=" + c.version + "*"}));
  // Stops here if the member is missing, because the lines below dereference it.
  ASSERT_EQ(object->getNumSubObjects(), 1);
  const auto member = object->getSubObject(0);
  EXPECT_EQ(member->getName(), c.member);
  EXPECT_TRUE(member->isKey());
  const auto inner = member->getObject();
  EXPECT_EQ(inner->getTypeName(), c.innerType);
  EXPECT_EQ(inner->getID(), -1);
  EXPECT_EQ(fieldsOf(*inner), (Fields{"Name=" + c.name + "*"}));
  EXPECT_EQ(inner->getNumSubObjects(), 0);
  // The version's query waits for the inner object's ID.
  std::ostringstream out;
  EXPECT_EQ(messageOf([&] { object->generateSearchQuery(out); }),
            "ERROR: generateSearchQuery called before a valid ID has been given for field: " +
                c.member + ", of class: " + c.innerType);
}

// Both classes have the same shape and differ only in names. In the first case "54.16" becomes
// "LibraryVersion=54.16*" on the outer object and "exec.library" becomes "Name=exec.library*" on
// the inner one.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionObjectTest,
    ::testing::Values(
        VersionCase{"Library",
                    [] { return std::make_shared<BCLibraryVersionObj>("exec.library", "54.16"); },
                    "BenchmarkLibraryVersion", "LibraryVersion", "Library", "BenchmarkLibrary",
                    "exec.library", "54.16"},
        VersionCase{"OperatingSystem",
                    [] { return std::make_shared<BCOperatingSysVersionObj>("AmigaOS", "4.1"); },
                    "BenchmarkOperatingSystemVersion", "OSVersion", "OperatingSystem",
                    "BenchmarkOperatingSystem", "AmigaOS", "4.1"}),
    [](const auto& testParam) { return std::string(testParam.param.label); });

// What decides is the type name that the object's constructor sets: BCLibraryVersionObj reports
// BenchmarkLibraryVersion and is accepted, BCCPUObj reports BenchmarkCPU and is refused. The count
// of 1 shows that the refused object was not kept.
TEST(SystemObjectsTest, LibrariesCollectionAcceptsLibraryVersionsOnly) {
  BCObjectCollection libraries("Libraries", "BenchmarkLibraryVersion");
  libraries.addObject(std::make_shared<BCLibraryVersionObj>("exec.library", "54.16"));
  EXPECT_EQ(messageOf([&] { libraries.addObject(std::make_shared<BCCPUObj>("PowerPC G4")); }),
            "ERROR: Attempted to add an object of type BenchmarkCPU to a collection of type "
            "BenchmarkLibraryVersion");
  EXPECT_EQ(libraries.getNumObjects(), 1);
}

}  // namespace
}  // namespace keelson
