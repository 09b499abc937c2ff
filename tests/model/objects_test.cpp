// Objects and collections: their lists, accessors, IDs and every failure of adding to them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "model_support.h"

// The test executable's allocator: plain malloc/free (still watched by the address sanitizer),
// with a switch that makes the next single allocation fail, so that running out of memory
// can be provoked at one exact call.
namespace {
// Arms a single failure: the next allocation through the throwing forms of operator new takes it
// and clears it. Set it immediately before the call under test, because any allocation in between
// would use it up.
std::atomic<bool> failNextAllocation{false};

// Shared by both throwing forms of operator new, so it either returns a usable block or throws
// std::bad_alloc, and never returns null.
void* allocate(std::size_t size) {
  // Reading and clearing are one step, so exactly one allocation fails. Code that handles the
  // exception, such as building an error message, can allocate again.
  if (failNextAllocation.exchange(false)) throw std::bad_alloc();
  // malloc may answer a request for 0 bytes with null, but operator new has to return a non-null
  // pointer, so an empty request becomes 1 byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Replacing the global form sends std::make_shared and container growth through the switch as
// well, not only explicit new expressions.
void* operator new(std::size_t size) {
  return allocate(size);
}
// Uses the same switch, so an armed failure hits whichever throwing form is called first.
void* operator new[](std::size_t size) {
  return allocate(size);
}
// The non-throwing forms too (GoogleTest uses them): a block must come from the allocator that
// frees it, or the sanitizer reports a mismatch.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // Reports exhaustion as null because it is noexcept. It does not consult failNextAllocation, so
  // a call through this form neither fails on purpose nor uses up an armed failure.
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
// The language calls this form when a constructor throws inside a non-throwing new expression, so
// it must release malloc memory as well.
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
// Deleting a null pointer must be harmless, and free(nullptr) does nothing, so no check is needed.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
// Compilers may choose the sized forms on their own. The size is ignored because free works from
// the pointer alone.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace keelson {
namespace {

using testing::messageOf;

// The three list sizes of an object, for checking that a failed add changed nothing.
struct Counts {
  // Only list lengths are compared, so a test that must prove the entries themselves survived has
  // to check their names or pointers too.
  int fields, subObjects, collections;
  bool operator==(const Counts&) const = default;
};

// The braces fill Counts by position, so this order must follow its declaration: fields,
// subObjects, collections.
Counts countsOf(const BCObject& object) {
  return {object.getNumFields(), object.getNumSubObjects(), object.getNumCollections()};
}

// An object with one member of each kind.
std::shared_ptr<BCObject> populated() {
  // Each list ends up with exactly one entry, so index 0 is valid and 1 is the first index out of
  // range. Other tests rely on that and on the names RAMSize, Processor and Libraries.
  auto object = std::make_shared<BCObject>("KeelsonResult");
  object->setField("RAMSize", "1073741824", true);
  object->addSubObject(std::make_shared<BCObject>("BenchmarkCPU"), "Processor");
  object->addSubObjectCollection(
      std::make_shared<BCObjectCollection>("Libraries", "BenchmarkLibraryVersion"));
  return object;
}

// An ID of -1 stands for "none given yet", and even index 0 yields a null reference while a list
// is empty.
TEST(ObjectTest, NewObjectIsEmptyWithoutId) {
  BCObject object("BenchmarkCPU");
  EXPECT_EQ(object.getTypeName(), "BenchmarkCPU");
  EXPECT_EQ(object.getID(), -1);
  EXPECT_EQ(countsOf(object), (Counts{0, 0, 0}));
  EXPECT_EQ(object.getField(0), nullptr);
  EXPECT_EQ(object.getSubObject(0), nullptr);
  EXPECT_EQ(object.getCollection(0), nullptr);
}

TEST(ObjectTest, OutOfRangeIndicesGiveEmptyReferences) {
  const auto object = populated();
  BCObjectCollection collection("Libraries", "BenchmarkLibraryVersion");
  collection.addObject(std::make_shared<BCLibraryVersionObj>("exec.library", "54.16"));
  // With one entry per list, 1 is just past the end and -1 just before the start. The two extremes
  // would expose a bounds check that overflows or narrows the index.
  for (int index : {-1, 1, 2, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(object->getField(index), nullptr);
    EXPECT_EQ(object->getSubObject(index), nullptr);
    EXPECT_EQ(object->getCollection(index), nullptr);
    EXPECT_EQ(collection.getObject(index), nullptr);
  }
  // The counterpart of the loop: index 0 must work, otherwise accessors that return null for
  // everything would pass.
  EXPECT_NE(object->getField(0), nullptr);
  EXPECT_NE(object->getSubObject(0), nullptr);
  EXPECT_NE(object->getCollection(0), nullptr);
  EXPECT_NE(collection.getObject(0), nullptr);
}

// setField does not look for an earlier field of the same name. Both entries stay in call order,
// each with its own value and key flag.
TEST(ObjectTest, SetFieldAppendsEvenForAnExistingName) {
  BCObject object("KeelsonResult");
  object.setField("Name", "first", true);
  object.setField("Name", "second", false);
  // Stops the test if an entry is missing, since getField(1) would then be null and the lines
  // below dereference it.
  ASSERT_EQ(object.getNumFields(), 2);
  EXPECT_EQ(object.getField(0)->getValue(), "first");
  EXPECT_TRUE(object.getField(0)->isKey());
  EXPECT_EQ(object.getField(1)->getValue(), "second");
  EXPECT_FALSE(object.getField(1)->isKey());
}

// The same object can be referenced under two member names. Comparing the shared pointers proves
// that both members refer to the caller's object and not to a copy.
TEST(ObjectTest, AddSubObjectMakesAKeyMemberSharingTheObject) {
  BCObject result("KeelsonResult");
  auto cpu = std::make_shared<BCCPUObj>("PowerPC G4");
  result.addSubObject(cpu, "Processor");
  result.addSubObject(cpu, "SecondProcessor");
  ASSERT_EQ(result.getNumSubObjects(), 2);
  const auto member = result.getSubObject(0);
  EXPECT_EQ(member->getName(), "Processor");
  EXPECT_TRUE(member->isKey());
  EXPECT_EQ(member->getObject(), cpu);
  EXPECT_EQ(result.getSubObject(1)->getObject(), cpu);
  // The caller's later setID is seen through the member.
  cpu->setID(12);
  EXPECT_EQ(member->getObject()->getID(), 12);
}

TEST(ObjectTest, AddedCollectionsAreSharedAndKeepTheirOrder) {
  BCObject result("KeelsonResult");
  auto libraries = std::make_shared<BCObjectCollection>("Libraries", "BenchmarkLibraryVersion");
  auto drivers = std::make_shared<BCObjectCollection>("DriverLibraries", "BenchmarkLibraryVersion");
  result.addSubObjectCollection(libraries);
  result.addSubObjectCollection(drivers);
  // Added only after the collection was attached to the result. The count of 1 read back through
  // the result shows that it holds the same collection.
  libraries->addObject(std::make_shared<BCLibraryVersionObj>("exec.library", "54.16"));
  ASSERT_EQ(result.getNumCollections(), 2);
  EXPECT_EQ(result.getCollection(0)->getName(), "Libraries");
  EXPECT_EQ(result.getCollection(0)->getNumObjects(), 1);
  EXPECT_EQ(result.getCollection(1)->getName(), "DriverLibraries");
}

TEST(ObjectTest, IdIsStoredWithoutValidation) {
  BCObject object("BenchmarkCPU");
  // Zero and negative values are stored like any other. Ending on -1 shows that an object can be
  // returned to the state without an ID.
  for (std::int32_t id : {5, 0, -7, INT32_MAX, -1}) {
    object.setID(id);
    EXPECT_EQ(object.getID(), id);
  }
}

// Every failing add, from the operation that raises it; the lists stay as they were.
struct FailedAddCase {
  const char* label;
  // A plain function pointer is enough because the lambdas below capture nothing; each receives
  // the object to act on as its argument.
  void (*add)(BCObject&);
  std::string message;
};

class FailedAddTest : public ::testing::TestWithParam<FailedAddCase> {};

// Starts from a populated object, so a failed add that cleared or replaced an entry would be
// noticed as well as one that appended.
TEST_P(FailedAddTest, RaisesItsMessageAndChangesNothing) {
  const auto object = populated();
  const Counts before = countsOf(*object);
  // messageOf gives "" when nothing is thrown and the expected messages are not empty, so a
  // missing exception fails here. It catches TextError only; a std::bad_alloc that was not
  // converted would escape and fail the test too.
  EXPECT_EQ(messageOf([&] { GetParam().add(*object); }), GetParam().message);
  EXPECT_EQ(countsOf(*object), before);
  EXPECT_EQ(object->getField(0)->getName(), "RAMSize");
  EXPECT_EQ(object->getSubObject(0)->getName(), "Processor");
  EXPECT_EQ(object->getCollection(0)->getName(), "Libraries");
}

INSTANTIATE_TEST_SUITE_P(
    Adds, FailedAddTest,
    ::testing::Values(FailedAddCase{"EmptySubObject",
                                    [](BCObject& o) { o.addSubObject(nullptr, "Processor"); },
                                    "NULL pointer error in addSubObject"},
                      FailedAddCase{"EmptyCollection",
                                    [](BCObject& o) { o.addSubObjectCollection(nullptr); },
                                    "NULL pointer error in addSubObjectCollection"},
                      FailedAddCase{"SubObjectOutOfMemory",
                                    [](BCObject& o) {
                                      // Created before the switch is armed, because make_shared
                                      // allocates and would otherwise take the failure itself.
                                      auto cpu = std::make_shared<BCObject>("BenchmarkCPU");
                                      // No allocation may be placed between this line and the
                                      // call, or the failure would strike outside addSubObject.
                                      failNextAllocation = true;
                                      o.addSubObject(cpu, "Processor");
                                    },
                                    "ERROR: Out of memory in addSubObject"}),
    [](const auto& testParam) { return std::string(testParam.param.label); });

struct FailedObjectAddCase {
  const char* label;
  std::string elementType;
  // Built while the suite is being instantiated and kept by the parameter; null in the case that
  // tests an empty reference.
  std::shared_ptr<BCObject> object;
  std::string message;
};

class CollectionAddTest : public ::testing::TestWithParam<FailedObjectAddCase> {};

// The first add must succeed, which shows that a matching type name is accepted. After the
// rejected add, the count is still 1 and the entry is still that same object.
TEST_P(CollectionAddTest, RaisesItsMessageAndChangesNothing) {
  const auto& c = GetParam();
  BCObjectCollection collection("Libraries", c.elementType);
  auto first = std::make_shared<BCObject>(c.elementType);
  collection.addObject(first);
  EXPECT_EQ(messageOf([&] { collection.addObject(c.object); }), c.message);
  ASSERT_EQ(collection.getNumObjects(), 1);
  EXPECT_EQ(collection.getObject(0), first);
}

// The type names are near misses: one character shorter, one longer, and the same letters in lower
// case. A prefix match or a comparison that ignores case would wrongly accept one of them.
INSTANTIATE_TEST_SUITE_P(
    Adds, CollectionAddTest,
    ::testing::Values(
        FailedObjectAddCase{"Empty", "BenchmarkLibraryVersion", nullptr,
                            "NULL pointer error in addObject"},
        FailedObjectAddCase{"ProcessorInLibraries", "BenchmarkLibraryVersion",
                            std::make_shared<BCCPUObj>("PowerPC G4"),
                            "ERROR: Attempted to add an object of type BenchmarkCPU to a "
                            "collection of type BenchmarkLibraryVersion"},
        FailedObjectAddCase{"ShorterTypeName", "BenchmarkLibraryVersion",
                            std::make_shared<BCObject>("BenchmarkLibraryVersio"),
                            "ERROR: Attempted to add an object of type BenchmarkLibraryVersio to "
                            "a collection of type BenchmarkLibraryVersion"},
        FailedObjectAddCase{"LongerTypeName", "BenchmarkLibraryVersion",
                            std::make_shared<BCObject>("BenchmarkLibraryVersionX"),
                            "ERROR: Attempted to add an object of type BenchmarkLibraryVersionX "
                            "to a collection of type BenchmarkLibraryVersion"},
        FailedObjectAddCase{"OtherCase", "BenchmarkLibraryVersion",
                            std::make_shared<BCObject>("benchmarklibraryversion"),
                            "ERROR: Attempted to add an object of type benchmarklibraryversion "
                            "to a collection of type BenchmarkLibraryVersion"}),
    [](const auto& testParam) { return std::string(testParam.param.label); });

TEST(CollectionTest, KeepsNameTypeAndMembersInOrder) {
  BCObjectCollection collection("Libraries", "BenchmarkLibraryVersion");
  EXPECT_EQ(collection.getName(), "Libraries");
  EXPECT_EQ(collection.getElementType(), "BenchmarkLibraryVersion");
  EXPECT_EQ(collection.getNumObjects(), 0);
  auto exec = std::make_shared<BCLibraryVersionObj>("exec.library", "54.16");
  auto graphics = std::make_shared<BCLibraryVersionObj>("graphics.library", "54.2");
  collection.addObject(exec);
  collection.addObject(graphics);
  collection.addObject(exec);  // the same object may be listed again
  ASSERT_EQ(collection.getNumObjects(), 3);
  EXPECT_EQ(collection.getObject(0), exec);
  EXPECT_EQ(collection.getObject(1), graphics);
  EXPECT_EQ(collection.getObject(2), exec);
}

// The stream stays empty after the first failure, so the ID is checked before anything is written.
// Going back to -1 makes the call fail again without adding to the text.
TEST(WriteIdTest, FailsWithoutIdAndWritesTheReferenceOnceGiven) {
  BCObject cpu("BenchmarkCPU");
  std::ostringstream out;
  EXPECT_EQ(messageOf([&] { cpu.writeID_XML(out); }),
            "ERROR: writeID_XML called before a valid ID has been given for an object of class: "
            "BenchmarkCPU");
  EXPECT_EQ(out.str(), "");
  cpu.setID(5);
  cpu.writeID_XML(out);
  EXPECT_EQ(out.str(), "<BenchmarkCPU id=\"5\"/>\n");
  cpu.setID(-1);
  EXPECT_NE(messageOf([&] { cpu.writeID_XML(out); }), "");
  EXPECT_EQ(out.str(), "<BenchmarkCPU id=\"5\"/>\n");
}

TEST(OwnershipTest, ReferencedObjectsLiveAsLongAsAnyReference) {
  // Weak pointers observe the objects without keeping them alive, so expired() tells whether the
  // last owner has gone.
  std::weak_ptr<BCObject> watchCpu, watchLibrary;
  {
    auto result = std::make_shared<BCObject>("KeelsonResult");
    {
      auto cpu = std::make_shared<BCCPUObj>("PowerPC G4");
      auto library = std::make_shared<BCLibraryVersionObj>("exec.library", "54.16");
      watchCpu = cpu;
      watchLibrary = library;
      auto libraries = std::make_shared<BCObjectCollection>("Libraries", "BenchmarkLibraryVersion");
      libraries->addObject(library);
      result->addSubObject(cpu, "Processor");
      result->addSubObjectCollection(libraries);
    }
    // The local pointers are gone by now. The processor lives on through the result's member, and
    // the library through the collection that the result holds.
    EXPECT_FALSE(watchCpu.expired());
    EXPECT_FALSE(watchLibrary.expired());
  }
  // Destroying the result released its member and its collection, and with them the last
  // references to both objects.
  EXPECT_TRUE(watchCpu.expired());
  EXPECT_TRUE(watchLibrary.expired());
}

}  // namespace
}  // namespace keelson
