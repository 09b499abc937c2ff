// The machine description of a run: the system's parts, then the libraries the program
// itself runs on, each with the version its own library reports.
#include <gtest/gtest.h>

#include <string>

#include "app/run.h"
#include "client/benchmark_client.h"
#include "display/registry.h"
#include "system/sysquery.h"

namespace keelson {
namespace {

TEST(DescribeMachine, SystemPartsThenTheDrawingAndTransferLibraries) {
  const MachineDescription machine = describeMachine();
  ASSERT_EQ(machine.libraries.size(), 4u);
  const struct {
    const char* name;
    const char* label;
    std::string versionText;
  } expected[] = {{"linux", "Linux", ""},
                  {"libc", "Libc", ""},
                  {"libpixman-1", "Pixman", platform::drawingLibraryVersion()},
                  {"libcurl", "Libcurl", transferLibraryVersion()}};
  for (std::size_t i = 0; i < 4; ++i) {
    const LibraryDescription& library = machine.libraries[i];
    EXPECT_EQ(library.name, expected[i].name);
    EXPECT_EQ(library.label, expected[i].label);
    uint32_t version = 0;
    uint32_t revision = 0;
    if (expected[i].versionText.empty()) {
      ASSERT_EQ(platform::libraryVersion(library.name, version, revision), 1) << library.name;
    } else {
      ASSERT_TRUE(platform::parseMajorMinor(expected[i].versionText, version, revision))
          << expected[i].versionText;
    }
    EXPECT_EQ(library.version, version) << library.name;
    EXPECT_EQ(library.revision, revision) << library.name;
    EXPECT_TRUE(library.version != 0 || library.revision != 0) << library.name;
  }
}

}  // namespace
}  // namespace keelson
