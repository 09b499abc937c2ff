/*
 * Scripted lines in string streams take the place of a user at the keyboard, and the returned
 * choice and the printed text are checked. A question or mode prompt that gets a line it does not
 * understand asks again on the same stream, so one input string can hold several attempts. The end
 * of the input counts as declining: false for a question, no value for a mode or a file name. The
 * matching of answers and of mode names is also tested directly, without streams.
 */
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
  // The later lines of an input are reached only when the earlier ones are refused: "maybe" and
  // "ok" are passed over before "y" accepts. "what" is refused too, but no line follows, so the
  // end of the input answers false.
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

TEST(AskOnTerminal, AsksAgainOnAnythingElseSayingWhatItAccepts) {
  std::istringstream in("perhaps\nyes\n");
  std::ostringstream out;
  EXPECT_TRUE(askOnTerminal(in, out, "t", "q", "Yes", "No"));
  // One search string spans the prompt, the hint and the second prompt, so it checks their order
  // and that nothing is printed between them.
  EXPECT_NE(out.str().find("[Yes/No] Please answer Yes or No (or y/n).\n[Yes/No] "),
            std::string::npos)
      << out.str();

  std::istringstream ambiguous("c\nC\n");
  std::ostringstream asked;
  EXPECT_FALSE(askOnTerminal(ambiguous, asked, "t", "q", "Continue", "Cancel"));
  // "c" begins both labels: asked again each time, then end of input declines.
  const std::string prompt = "[Continue/Cancel] ";
  const std::string hint = "Please answer Continue or Cancel (or y/n).\n";
  EXPECT_NE(asked.str().find(prompt + hint + prompt + hint + prompt + "\n"), std::string::npos)
      << asked.str();
}

TEST(ButtonForAnswer, LabelsWordsAndOnlyUnambiguousLetters) {
  struct Case {
    const char* answer;
    const char* affirmative;
    const char* negative;
    // No value means the answer fits neither button or could mean both. That is different from
    // false, which is the negative button.
    std::optional<bool> button;
  } cases[] = {
      {"y", "Yes", "No", true},
      {"n", "Yes", "No", false},
      {" YES ", "Yes", "No", true},
      {"No", "Yes", "No", false},
      {"ye", "Yes", "No", std::nullopt},
      {"", "Yes", "No", std::nullopt},
      {"continue", "Continue", "Cancel", true},
      {"CANCEL", "Continue", "Cancel", false},
      {"y", "Continue", "Cancel", true},
      {"n", "Continue", "Cancel", false},
      {"c", "Continue", "Cancel", std::nullopt},  // the first letter of both labels
      {"co", "Continue", "Cancel", std::nullopt},
      {"ok", "Continue", "Cancel", std::nullopt},
      // Labels whose first letters clash with y/n: the letter could mean either button.
      {"n", "Now", "Later", std::nullopt},
      {"no", "Now", "Later", false},
      {"now", "Now", "Later", true},
      {"y", "Keep", "Yank", std::nullopt},
      {"yes", "Keep", "Yank", true},
      {"n", "Keep", "Yank", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + " for " + c.affirmative + "/" + c.negative);
    EXPECT_EQ(buttonForAnswer(c.answer, c.affirmative, c.negative), c.button);
  }

  // The hint offers the letters only where they are understood.
  std::istringstream in("n\n");
  // "n" is refused here because it also begins "Now". The false result therefore comes from the
  // end of the input, not from "n" read as no.
  std::ostringstream out;
  EXPECT_FALSE(askOnTerminal(in, out, "t", "q", "Now", "Later"));
  EXPECT_NE(out.str().find("Please answer Now or Later (or yes/no).\n"), std::string::npos)
      << out.str();
}

// The ids run one ahead of the indexes, so a test that mixes up the two fails.
std::vector<ScreenMode> someModes() {
  return {{1, 640, 480, 16, "Memory display", 0},
          {2, 800, 600, 32, "Memory display", 0},
          {3, 1920, 1080, 32, "Memory display", 0}};
}

TEST(ChooseMode, DefaultNumberRetryAndCancel) {
  struct Case {
    std::string input;
    // An index from 0, while the user types numbers from 1: "3" gives 2. An empty line takes the
    // default index, 2 in these cases.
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

TEST(ChooseMode, NumbersAreRightAlignedToTheWidest) {
  std::vector<ScreenMode> modes;
  // Twelve modes make the widest number two digits, so 1 to 9 need one more space of padding.
  // Default index 10 puts the star at number 11.
  for (uint32_t i = 0; i < 12; ++i) modes.push_back({i + 1, 640 + i, 480, 16, "M", 0});
  std::istringstream in("");
  std::ostringstream out;
  EXPECT_EQ(chooseModeOnTerminal(in, out, "Choose", modes, 10), std::nullopt);
  EXPECT_NE(out.str().find("\n    1) 640 x 480, 16 bits (M)\n    2) 641 x 480"), std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("\n    9) 648 x 480, 16 bits (M)\n   10) 649 x 480, 16 bits (M)\n"
                           " * 11) 650 x 480, 16 bits (M)\n   12) 651 x 480"),
            std::string::npos)
      << out.str();
}

TEST(ChooseFile, KeepRenameAndCancel) {
  struct Case {
    std::string input;
    // An empty line keeps the suggested name, while the end of the input gives no name at all.
    // Spaces inside a typed path must survive.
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
  // The depth is required even though just one of the modes is 800 by 600.
  EXPECT_FALSE(findModeByName(modes, "800x600"));
  EXPECT_FALSE(findModeByName(modes, ""));
  EXPECT_EQ(modeName(modes[2]), "1920x1080x32");
}

}  // namespace
}  // namespace keelson::platform
