// The run's facilities: opened in order, the first failure named, and whatever was opened
// released with the object (LeakSanitizer checks that a screen left open goes with it).
#include "app/facilities.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "display/registry.h"

namespace keelson {
namespace {

TEST(Facilities, OpenTheDefaultDisplayOrNameTheUnknownOne) {
  {
    Facilities facilities;
    std::ostringstream out;
    ASSERT_TRUE(facilities.open("", out));
    EXPECT_EQ(out.str(), "");
    std::string error;
    const std::unique_ptr<platform::Display> byDefault = platform::openDisplay("", &error);
    ASSERT_NE(byDefault, nullptr) << error;
    EXPECT_EQ(facilities.display().name(), byDefault->name());
    // Left open on purpose: the facilities close it.
    ASSERT_NE(facilities.display().openScreen(facilities.display().defaultModeId(), 64, 48, 32,
                                              "left open"),
              nullptr);
  }
  Facilities facilities;
  std::ostringstream out;
  EXPECT_FALSE(facilities.open("vga", out));
  EXPECT_EQ(out.str(), "Unknown display backend \"vga\" (KEELSON_DISPLAY); available: " +
                           platform::displayBackendNames() + "\nCould not open the vga display.\n");
}

}  // namespace
}  // namespace keelson
