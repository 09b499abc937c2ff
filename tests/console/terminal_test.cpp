#include "console/terminal.h"

#include <gtest/gtest.h>

#include <sstream>

namespace keelson::platform {
namespace {

struct Ask {
  std::string input;
  bool answer;
};

TEST(AskOnTerminal, AcceptsLabelsAndShortFormsAndAsksAgain) {
  const Ask cases[] = {
      {"Continue\n", true}, {"continue\n", true}, {"CANCEL\n", false}, {"y\n", true},
      {"Yes\n", true},      {"n\n", false},       {"NO\n", false},     {"maybe\nok\ny\n", true},
      {"  y  \n", true},    {"\n\nn\n", false},   {"", false},         {"what\n", false},
  };
  for (const Ask& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(askOnTerminal(in, out, "keelson", "Close them?", "Continue", "Cancel"), c.answer);
    EXPECT_NE(out.str().find("keelson"), std::string::npos);
    EXPECT_NE(out.str().find("Close them?"), std::string::npos);
    EXPECT_NE(out.str().find("[Continue/Cancel]"), std::string::npos);
  }
}

TEST(AskOnTerminal, AsksAgainOnAnythingElse) {
  std::istringstream in("perhaps\nyes\n");
  std::ostringstream out;
  EXPECT_TRUE(askOnTerminal(in, out, "t", "q", "Yes", "No"));
  EXPECT_NE(out.str().find("Please answer Yes or No."), std::string::npos);
}

std::vector<ScreenMode> someModes() {
  return {{1, 640, 480, 16, "Memory display", 0},
          {2, 800, 600, 32, "Memory display", 0},
          {3, 1920, 1080, 32, "Memory display", 0}};
}

TEST(ChooseMode, DefaultNumberRetryAndCancel) {
  struct Case {
    std::string input;
    std::optional<std::size_t> chosen;
  } cases[] = {
      {"\n", 2},
      {"1\n", 0},
      {"3\n", 2},
      {"0\n2\n", 1},
      {"9\nx\n1\n", 0},
      {"", std::nullopt},
      {"abc\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(chooseModeOnTerminal(in, out, "Choose", someModes(), 2), c.chosen);
    EXPECT_NE(out.str().find(" * 3) 1920 x 1080, 32 bits (Memory display)"), std::string::npos)
        << out.str();
  }
}

TEST(ChooseFile, KeepRenameAndCancel) {
  struct Case {
    std::string input;
    std::optional<std::string> name;
  } cases[] = {
      {"\n", "out.txt"},
      {"new.txt\n", "new.txt"},
      {"/tmp/dir/with space.txt\n", "/tmp/dir/with space.txt"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(chooseFileOnTerminal(in, out, "Choose a filename", "out.txt"), c.name) << c.input;
  }
}

TEST(ModeSpec, FindsExactModesOnly) {
  const auto modes = someModes();
  EXPECT_EQ(findModeByName(modes, "800x600x32")->id, 2u);
  EXPECT_EQ(findModeByName(modes, " 640X480X16 ")->id, 1u);
  EXPECT_FALSE(findModeByName(modes, "800x600x16"));
  EXPECT_FALSE(findModeByName(modes, "800x600"));
  EXPECT_FALSE(findModeByName(modes, ""));
  EXPECT_EQ(modeName(modes[2]), "1920x1080x32");
}

}  // namespace
}  // namespace keelson::platform
