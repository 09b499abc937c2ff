/*
 * Checks the process helpers: finding the program's own directory, running another program,
 * changing the priority and reading settings from the environment. The tests work on the real
 * process, so those that change its priority or environment put it back at the end. Child programs
 * are judged by their exit status and by what they leave in a temporary directory.
 */
#include "system/process.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "tests/support/test_support.h"

namespace keelson::platform {
namespace {

namespace fs = std::filesystem;

TEST(ProgramDirectory, IsTheExecutablesDirectory) {
  const std::string dir = programDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(fs::is_directory(dir));
  // Both sides are made canonical because the directory ends in a slash and may contain symbolic
  // links.
  EXPECT_EQ(fs::canonical(dir), fs::canonical(fs::read_symlink("/proc/self/exe").parent_path()));
}

TEST(RunAndWait, PassesTheAddressAsOneArgumentWithoutAShell) {
  const testing::TempDirectory temp;
  const fs::path& dir = temp.path();
  const fs::path record = dir / "args";
  // The script records how many arguments it got and the first of them, then exits with 3 so that
  // its status can be told from success.
  const fs::path script = temp.write(
      "record", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + record.string() + "'\nexit 3\n");
  fs::permissions(script, fs::perms::owner_all);
  // A shell would split this at the spaces and the semicolon, run touch and expand $(id). Passed
  // on directly, it arrives as one unchanged argument.
  const std::string address = "http://x/?a=\"1\";touch " + (dir / "pwned").string() + " $(id)";
  EXPECT_EQ(runAndWait(script.string(), {address}), 3);
  EXPECT_EQ(testing::readFile(record), "1\n" + address + "\n");
  EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(RunAndWait, MissingProgramIsAFailure) {
  EXPECT_EQ(runAndWait("keelson-no-such-program-here", {"x"}), -1);
}

TEST(Priority, RaiseAndRestoreLeaveTheOriginalValue) {
  errno = 0;
  const int before = getpriority(PRIO_PROCESS, 0);
  const SavedPriority saved = raisePriority();
  restorePriority(saved);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
}

TEST(Settings, ReadsTheEnvironmentTrimmedWithEmptyAsUnset) {
  struct Case {
    const char* value;  // null: unset
    std::optional<std::string> read;
  } cases[] = {
      {"value", "value"}, {"  Mixed Case\t", "Mixed Case"}, {"\r\nx y\r\n", "x y"},
      {"", std::nullopt}, {" \t\r\n ", std::nullopt},       {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    if (c.value != nullptr) {
      setenv("KEELSON_TEST_SETTING", c.value, 1);
    } else {
      unsetenv("KEELSON_TEST_SETTING");
    }
    EXPECT_EQ(setting("KEELSON_TEST_SETTING"), c.read);
  }
  // The environment belongs to the whole process and would carry the value into later tests.
  unsetenv("KEELSON_TEST_SETTING");
}

}  // namespace
}  // namespace keelson::platform
