// Text fields and object fields: their one-line XML form and their failures.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>

#include "model/bc_object.h"
#include "model_support.h"

namespace keelson {
namespace {

using testing::messageOf;

// `line` is the whole expected output, newline included.
struct FieldLineCase {
  std::string name;
  std::string value;
  std::string line;
};

class FieldLineTest : public ::testing::TestWithParam<FieldLineCase> {};

// This body serves both sets of cases below, the plain lines and the escaped ones.
TEST_P(FieldLineTest, WritesOneLine) {
  const auto& c = GetParam();
  BCField field(c.name, c.value, true);
  std::ostringstream out;
  field.writeXML(out);
  EXPECT_EQ(out.str(), c.line);
}

// An empty value still gets both tags, and padding is kept. In the Radeon case \xC3\xA9 is valid
// UTF-8 while \xE9\xFF is not; all four bytes must pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Lines, FieldLineTest,
    ::testing::Values(
        FieldLineCase{"Name", "", "<Name></Name>\n"},
        FieldLineCase{"ProductID", "0x1002", "<ProductID>0x1002</ProductID>\n"},
        FieldLineCase{"Name", "PowerPC G4 (7447A) v1.2", "<Name>PowerPC G4 (7447A) v1.2</Name>\n"},
        FieldLineCase{"Name", "Radeon\xC3\xA9 \xE9\xFF", "<Name>Radeon\xC3\xA9 \xE9\xFF</Name>\n"},
        FieldLineCase{"Name", "  padded  ", "<Name>  padded  </Name>\n"},
        FieldLineCase{"Random_Ops_s", "12345.6", "<Random_Ops_s>12345.6</Random_Ops_s>\n"}));

// Markup characters in names and values are written as entities; everything else as it is.
INSTANTIATE_TEST_SUITE_P(
    Escaping, FieldLineTest,
    ::testing::Values(FieldLineCase{"Name", "Smith & Sons", "<Name>Smith &amp; Sons</Name>\n"},
                      FieldLineCase{"Name", "a<b>c", "<Name>a&lt;b&gt;c</Name>\n"},
                      FieldLineCase{"Name", "say \"hi\"", "<Name>say &quot;hi&quot;</Name>\n"},
                      FieldLineCase{"Name", "&amp;", "<Name>&amp;amp;</Name>\n"},
                      FieldLineCase{"Name", "it's", "<Name>it's</Name>\n"},
                      FieldLineCase{"A&B", "v", "<A&amp;B>v</A&amp;B>\n"},
                      FieldLineCase{"<x>", "&", "<&lt;x&gt;>&amp;</&lt;x&gt;>\n"}));

TEST(FieldTest, KeepsNameValueAndKeyFlag) {
  BCField key("Name", "x", true);
  BCField plain("Note", "y", false);
  EXPECT_EQ(key.getName(), "Name");
  EXPECT_EQ(key.getValue(), "x");
  EXPECT_TRUE(key.isKey());
  EXPECT_FALSE(plain.isKey());
}

// Escaping belongs to writeXML alone. If the stored value were escaped already, writing it would
// turn "&amp;" into "&amp;amp;".
TEST(FieldTest, StoredValueIsNotEscaped) {
  BCField field("Name", "A & B <c>", true);
  EXPECT_EQ(field.getValue(), "A & B <c>");
}

TEST(XmlEscapeTest, PlainTextIsUnchangedAndMarkupBecomesEntities) {
  const std::string plain = "PowerPC G4 (7447A) 54.16 0x1002 \xE9 it's";
  EXPECT_EQ(xmlEscape(plain), plain);
  EXPECT_EQ(xmlEscape(""), "");
  EXPECT_EQ(xmlEscape("&<>\""), "&amp;&lt;&gt;&quot;");
  // The explicit lengths keep the zero byte, where a plain C string would end. The four bytes grow
  // to eight as the one "&" becomes the five of "&amp;".
  EXPECT_EQ(xmlEscape(std::string("a\0&b", 4)), std::string("a\0&amp;b", 8));
}

struct ReferenceCase {
  std::int32_t id;
  std::string line;
};

class ObjectFieldLineTest : public ::testing::TestWithParam<ReferenceCase> {};

// The line holds the object's ID and none of its content. The ID must be set before writeXML, as
// the missing-ID test below shows.
TEST_P(ObjectFieldLineTest, WritesReferenceToId) {
  auto cpu = std::make_shared<BCObject>("BenchmarkCPU");
  cpu->setID(GetParam().id);
  BCObjectField member("Processor", cpu, true);
  std::ostringstream out;
  member.writeXML(out);
  EXPECT_EQ(out.str(), GetParam().line);
}

// Zero, a negative number and both ends of the 32-bit range are ordinary IDs, so none of them may
// be taken for a missing one.
INSTANTIATE_TEST_SUITE_P(
    Ids, ObjectFieldLineTest,
    ::testing::Values(ReferenceCase{42, "<Processor id=\"42\"/>\n"},
                      ReferenceCase{0, "<Processor id=\"0\"/>\n"},
                      ReferenceCase{-2, "<Processor id=\"-2\"/>\n"},
                      ReferenceCase{INT32_MAX, "<Processor id=\"2147483647\"/>\n"},
                      ReferenceCase{INT32_MIN, "<Processor id=\"-2147483648\"/>\n"}));

// The manipulators would make a plain insertion of 255 come out as 0xff, which a reader of the
// file could not match with a decimal ID.
TEST(ObjectFieldTest, IdIsDecimalWhateverTheStreamFormat) {
  auto cpu = std::make_shared<BCObject>("BenchmarkCPU");
  cpu->setID(255);
  BCObjectField member("Processor", cpu, true);
  std::ostringstream out;
  out << std::hex << std::showbase;
  member.writeXML(out);
  EXPECT_EQ(out.str(), "<Processor id=\"255\"/>\n");
}

// The check has to come before the first write: the stream still holds just "before", with no
// half-written tag.
TEST(ObjectFieldTest, MissingIdFailsNamingTheTypeAndWritesNothing) {
  auto cpu = std::make_shared<BCObject>("BenchmarkCPU");
  BCObjectField member("Processor", cpu, true);
  std::ostringstream out;
  out << "before";
  EXPECT_EQ(messageOf([&] { member.writeXML(out); }),
            "ERROR: writeXML called before a valid ID has been given for an object of class: "
            "BenchmarkCPU");
  EXPECT_EQ(out.str(), "before");
}

// The constructor itself refuses the null, so no member without an object can reach writeXML.
TEST(ObjectFieldTest, EmptyReferenceIsRejected) {
  EXPECT_EQ(messageOf([] { BCObjectField("Processor", nullptr, true); }),
            "NULL pointer passed to BCObjectField");
}

// After the reset the member holds the only owning pointer, so the object lives exactly as long as
// the member does. The ASSERT comes first because the next line dereferences it.
TEST(ObjectFieldTest, SharesOwnershipOfTheObject) {
  auto cpu = std::make_shared<BCObject>("BenchmarkCPU");
  std::weak_ptr<BCObject> watch = cpu;
  BCObjectField member("Processor", cpu, false);
  cpu.reset();
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(member.getObject()->getTypeName(), "BenchmarkCPU");
  EXPECT_EQ(member.getName(), "Processor");
  EXPECT_FALSE(member.isKey());
}

// Counts flushes so that the line-by-line flushing of members is visible.
class CountingBuffer : public std::stringbuf {
 public:
  int syncs = 0;

 protected:
  // Flushing an ostream calls the buffer's virtual sync, so each flush counts once, and the base
  // call keeps the usual result.
  int sync() override {
    ++syncs;
    return std::stringbuf::sync();
  }
};

// The count is checked after each write, so one member flushing twice cannot hide another that
// does not flush. Both kinds of member go through the same stream, and their lines must follow
// each other with nothing between.
TEST(FieldTest, EachMemberLineIsFlushed) {
  CountingBuffer buffer;
  std::ostream out(&buffer);
  BCField("Name", "x", true).writeXML(out);
  EXPECT_EQ(buffer.syncs, 1);
  auto cpu = std::make_shared<BCObject>("BenchmarkCPU");
  cpu->setID(1);
  BCObjectField("Processor", cpu, true).writeXML(out);
  EXPECT_EQ(buffer.syncs, 2);
  EXPECT_EQ(buffer.str(), "<Name>x</Name>\n<Processor id=\"1\"/>\n");
}

}  // namespace
}  // namespace keelson
