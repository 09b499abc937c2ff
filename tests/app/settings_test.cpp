// How the settings are read (trimmed, empty as unset, names in any case, the addresses
// checked) and what the built program makes of them.
#include "app/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/run.h"
#include "tests/support/binary.h"
#include "tests/support/report_checks.h"

namespace keelson {
namespace {

// Every name here is saved, cleared and restored around the tests. A setting that readSettings
// reads but this list lacks would leak in from the environment of whoever runs the tests, so a new
// setting has to be added here as well.
const char* const kSettingNames[] = {
    "KEELSON_API_URL",
    "KEELSON_RESULT_PAGE_URL",
    "KEELSON_DOWNLOADS_URL",
    "KEELSON_CLIENT_KEY",
    "KEELSON_DISPLAY",
    "KEELSON_SCREENMODE",
    "KEELSON_REQUEST_DEADLINE_MS",
    "KEELSON_UPLOAD_ATTEMPTS",
    "KEELSON_UPLOAD_TIME_LIMIT_S",
    "KEELSON_MIN_TIME_MS",
    "KEELSON_CA_FILE",
};

// Reads the settings with only `values` set in the environment.
class SettingsTest : public ::testing::Test {
 protected:
  // Copies the values into strings, because the pointer returned by getenv may become invalid once
  // setenv or unsetenv changes the environment.
  void SetUp() override {
    for (const char* name : kSettingNames) {
      if (const char* value = getenv(name)) saved_[name] = value;
    }
  }
  // Clears all names before restoring, so a variable that was unset before the test is unset again
  // afterwards instead of keeping the test's last value.
  void TearDown() override {
    for (const char* name : kSettingNames) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  // Starts from a cleared environment at each call, which lets a test call it in a loop without
  // one round's values reaching the next. Only the names in kSettingNames are cleared; the values
  // set here stay in the process until the next call or TearDown.
  static Settings readWith(const std::map<std::string, std::string>& values) {
    for (const char* name : kSettingNames) unsetenv(name);
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
    return readSettings();
  }

 private:
  // Holds only the variables that were set; a name missing here was unset, which differs from one
  // set to an empty string.
  std::map<std::string, std::string> saved_;
};

TEST_F(SettingsTest, DefaultsWhenUnsetOrEmpty) {
  // The null pointer stands for variables that are not set at all. It needs the cast because a
  // braced list in a range-for must have one element type, and a bare nullptr would not match the
  // string literals.
  for (const char* value : {static_cast<const char*>(nullptr), "", "  ", "\t\r\n"}) {
    SCOPED_TRACE(value == nullptr ? "(unset)" : "blank");
    std::map<std::string, std::string> values;
    if (value != nullptr) {
      // Blanks every setting at once, so a single pass shows that none of them treats white space
      // as a value or reports it as a problem.
      for (const char* name : kSettingNames) values[name] = value;
    }
    const Settings s = readWith(values);
    EXPECT_EQ(s.apiBaseURL, "https://results.keelson.example/api/v1/");
    EXPECT_EQ(s.resultPageBase, "http://results.keelson.example/Benchmark/Keelson/Result/");
    EXPECT_EQ(s.downloadsURL, "http://results.keelson.example/Benchmark/Keelson/Downloads");
    EXPECT_EQ(s.clientKey, "");
    EXPECT_EQ(s.displayName, "");
    EXPECT_EQ(s.screenMode, std::nullopt);
    EXPECT_EQ(s.requestDeadlineMilliseconds, std::nullopt);
    EXPECT_EQ(s.uploadAttempts, 4);
    EXPECT_EQ(s.uploadTimeLimitSeconds, 300);
    EXPECT_EQ(s.minimumWindow, kMinimumWindow);
    // front() is evaluated only when the expectation fails, that is when the list has an entry, so
    // it is never called on an empty vector. The same pattern is used in the tests below.
    EXPECT_TRUE(s.problems.empty()) << s.problems.front();
  }
}

TEST_F(SettingsTest, ValuesAreTrimmedAndNamesTakeAnyCase) {
  const Settings s = readWith({
      {"KEELSON_API_URL", " https://Lab.Example:8443/API/v1/ \n"},
      {"KEELSON_RESULT_PAGE_URL", "\tHTTPS://Lab.Example/Result/"},
      {"KEELSON_DOWNLOADS_URL", "http://lab.example/Downloads\r\n"},
      {"KEELSON_CLIENT_KEY", "  Kt3x-AbC \n"},
      {"KEELSON_DISPLAY", " Memory\t"},
      {"KEELSON_SCREENMODE", " 640X480X16 "},
      {"KEELSON_REQUEST_DEADLINE_MS", " 1500 "},
  });
  EXPECT_TRUE(s.problems.empty()) << s.problems.front();
  EXPECT_EQ(s.apiBaseURL, "https://Lab.Example:8443/API/v1/");  // addresses as written
  EXPECT_EQ(s.resultPageBase, "HTTPS://Lab.Example/Result/");
  EXPECT_EQ(s.downloadsURL, "http://lab.example/Downloads");
  EXPECT_EQ(s.clientKey, "Kt3x-AbC");  // the key as written
  EXPECT_EQ(s.displayName, "memory");
  EXPECT_EQ(s.screenMode, "640X480X16");  // the chooser reads the "x" in any case
  EXPECT_EQ(s.requestDeadlineMilliseconds, 1500);
}

TEST_F(SettingsTest, TableOfValuesAndTheirOutcome) {
  // One row sets one variable. A row can check the value read, the problem reported or both: the
  // "vga" row expects the message and also that the display name is left empty. In the row with an
  // escape character in the scheme, the message shows it as the visible text \x1b and the letters
  // in lower case.
  struct Case {
    const char* name;
    const char* value;
    const char* read;     // the setting as the run uses it; null: not checked
    const char* problem;  // null: none
  } cases[] = {
      // The API base: the final slash added, HTTPS only.
      {"KEELSON_API_URL", "https://lab.example/api/v1", "https://lab.example/api/v1/", nullptr},
      {"KEELSON_API_URL", "https://lab.example", "https://lab.example/", nullptr},
      {"KEELSON_API_URL", "https://lab.example/api/v1/", "https://lab.example/api/v1/", nullptr},
      {"KEELSON_API_URL", "http://lab.example/api/v1/", nullptr,
       "ERROR: KEELSON_API_URL is not a usable address: its scheme is \"http\"; only \"https\" is "
       "allowed."},
      {"KEELSON_API_URL", "ftp://lab.example/api/v1/", nullptr,
       "ERROR: KEELSON_API_URL is not a usable address: its scheme is \"ftp\"; only \"https\" is "
       "allowed."},
      {"KEELSON_API_URL", "file:///tmp/api/v1/", nullptr,
       "ERROR: KEELSON_API_URL is not a usable address: its scheme is \"file\"; only \"https\" is "
       "allowed."},
      {"KEELSON_API_URL", "lab.example/api/v1/", nullptr,
       "ERROR: KEELSON_API_URL is not a usable address: it does not start with \"https://\"."},
      {"KEELSON_API_URL", "https:///api/v1/", nullptr,
       "ERROR: KEELSON_API_URL is not a usable address: it names no host."},
      {"KEELSON_API_URL", "https://lab.example/api/v1/?x=1", nullptr,
       "ERROR: KEELSON_API_URL is not a usable address: it has a query (\"?\")."},
      {"KEELSON_API_URL", "\x1b[2J://x/", nullptr,
       "ERROR: KEELSON_API_URL is not a usable address: its scheme is \"\\x1b[2j\"; only "
       "\"https\" is allowed."},
      // The pages the browser is shown: http or https with a host.
      {"KEELSON_RESULT_PAGE_URL", "https://lab.example:8443/Benchmark/Keelson/Result/",
       "https://lab.example:8443/Benchmark/Keelson/Result/", nullptr},
      {"KEELSON_RESULT_PAGE_URL", "javascript:alert(1)", nullptr,
       "ERROR: KEELSON_RESULT_PAGE_URL is not a usable address: its scheme is \"javascript\"; "
       "only \"http\" and \"https\" are allowed."},
      {"KEELSON_RESULT_PAGE_URL", "file:///etc/passwd", nullptr,
       "ERROR: KEELSON_RESULT_PAGE_URL is not a usable address: its scheme is \"file\"; only "
       "\"http\" and \"https\" are allowed."},
      {"KEELSON_RESULT_PAGE_URL", "http://", nullptr,
       "ERROR: KEELSON_RESULT_PAGE_URL is not a usable address: it names no host."},
      {"KEELSON_DOWNLOADS_URL", "http://[::1]:8080/Downloads", "http://[::1]:8080/Downloads",
       nullptr},
      {"KEELSON_DOWNLOADS_URL", "http://lab.example/a b", nullptr,
       "ERROR: KEELSON_DOWNLOADS_URL is not a usable address: it holds a blank or a control "
       "character."},
      {"KEELSON_DOWNLOADS_URL", "/Benchmark/Keelson/Downloads", nullptr,
       "ERROR: KEELSON_DOWNLOADS_URL is not a usable address: it does not start with "
       "\"http://\" or \"https://\"."},
      // The display backend: a name of the registry, in any case.
      {"KEELSON_DISPLAY", "X11", "x11", nullptr},
      {"KEELSON_DISPLAY", "vga", "",
       "ERROR: Unknown display backend \"vga\" in KEELSON_DISPLAY; available: x11, egl, memory"},
      // The deadline: a whole number of milliseconds.
      {"KEELSON_REQUEST_DEADLINE_MS", "0", nullptr,
       "ERROR: KEELSON_REQUEST_DEADLINE_MS is not a whole number of milliseconds from 1 to "
       "3600000: \"0\"."},
      {"KEELSON_REQUEST_DEADLINE_MS", "2s", nullptr,
       "ERROR: KEELSON_REQUEST_DEADLINE_MS is not a whole number of milliseconds from 1 to "
       "3600000: \"2s\"."},
      {"KEELSON_REQUEST_DEADLINE_MS", "3600001", nullptr,
       "ERROR: KEELSON_REQUEST_DEADLINE_MS is not a whole number of milliseconds from 1 to "
       "3600000: \"3600001\"."},
      // The upload's bounds.
      {"KEELSON_UPLOAD_ATTEMPTS", " 2 ", "2", nullptr},
      {"KEELSON_UPLOAD_ATTEMPTS", "0", nullptr,
       "ERROR: KEELSON_UPLOAD_ATTEMPTS is not a whole number of attempts from 1 to 100: \"0\"."},
      {"KEELSON_UPLOAD_TIME_LIMIT_S", "90", "90", nullptr},
      {"KEELSON_UPLOAD_TIME_LIMIT_S", "5m", nullptr,
       "ERROR: KEELSON_UPLOAD_TIME_LIMIT_S is not a whole number of seconds from 1 to 86400: "
       "\"5m\"."},
      // The shortest window: 0 (one round) up to a minute.
      {"KEELSON_MIN_TIME_MS", "0", "0", nullptr},
      {"KEELSON_MIN_TIME_MS", " 500 ", "500000", nullptr},
      {"KEELSON_MIN_TIME_MS", "-1", nullptr,
       "ERROR: KEELSON_MIN_TIME_MS is not a whole number of milliseconds from 0 to 60000: "
       "\"-1\"."},
      {"KEELSON_MIN_TIME_MS", "0.2", nullptr,
       "ERROR: KEELSON_MIN_TIME_MS is not a whole number of milliseconds from 0 to 60000: "
       "\"0.2\"."},
      {"KEELSON_MIN_TIME_MS", "60001", nullptr,
       "ERROR: KEELSON_MIN_TIME_MS is not a whole number of milliseconds from 0 to 60000: "
       "\"60001\"."},
      // The extra CA file: a path as written, read when the client is set up.
      {"KEELSON_CA_FILE", " /etc/ssl/lab ca.pem\n", "/etc/ssl/lab ca.pem", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // Only the row's variable is set, so any problem found must come from it and not from another
    // setting.
    const Settings s = readWith({{c.name, c.value}});
    if (c.read != nullptr) {
      const std::string name = c.name;
      // Picks the field that belongs to the variable, with numbers turned into text. Any name not
      // listed falls through to displayName, so a row that expects a value for another setting,
      // such as the deadline, needs a branch of its own first. The window is kept in units a
      // thousand times finer than the variable: 500 milliseconds are read as "500000".
      const std::string read =
          name == "KEELSON_API_URL"               ? s.apiBaseURL
          : name == "KEELSON_RESULT_PAGE_URL"     ? s.resultPageBase
          : name == "KEELSON_DOWNLOADS_URL"       ? s.downloadsURL
          : name == "KEELSON_MIN_TIME_MS"         ? std::to_string(s.minimumWindow)
          : name == "KEELSON_CA_FILE"             ? s.caFile
          : name == "KEELSON_UPLOAD_ATTEMPTS"     ? std::to_string(s.uploadAttempts)
          : name == "KEELSON_UPLOAD_TIME_LIMIT_S" ? std::to_string(s.uploadTimeLimitSeconds)
                                                  : s.displayName;
      EXPECT_EQ(read, c.read);
    }
    if (c.problem == nullptr) {
      EXPECT_TRUE(s.problems.empty()) << s.problems.front();
    } else {
      // Compares the whole list, so the row fails on a second problem as well as on different
      // wording.
      EXPECT_EQ(s.problems, std::vector<std::string>{c.problem});
    }
  }
}

// Reading goes on after a bad value, so that one run names everything to be corrected. The order
// is checked too: API address, downloads address, then display.
TEST_F(SettingsTest, EveryProblemIsNamed) {
  const Settings s = readWith({{"KEELSON_API_URL", "http://a/"},
                               {"KEELSON_DOWNLOADS_URL", "ftp://a/"},
                               {"KEELSON_DISPLAY", "vga"}});
  // An assertion rather than an expectation, because the lines below index the list and must not
  // run if it is shorter.
  ASSERT_EQ(s.problems.size(), 3u);
  EXPECT_NE(s.problems[0].find("KEELSON_API_URL"), std::string::npos);
  EXPECT_NE(s.problems[1].find("KEELSON_DOWNLOADS_URL"), std::string::npos);
  EXPECT_NE(s.problems[2].find("KEELSON_DISPLAY"), std::string::npos);
}

// --- The built program --------------------------------------------------------------------

using testing::kReportBanner;

// One environment for the built program and how the run should end. The label becomes part of the
// test's name, so it must be unique in the table and consist of letters, digits and underscores.
struct ProgramCase {
  const char* label;
  std::map<std::string, std::string> env;
  const char* refusal;  // the fatal message after the banner; null: the run goes through
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProgramCase. Without it, parameters would be printed as raw bytes in test listings and failures.
void PrintTo(const ProgramCase& c, std::ostream* out) {
  *out << c.label;
}

// Needs no saving or restoring of variables, unlike SettingsTest: the values are handed to the
// program through its options instead of being set in this process.
class SettingsInTheProgram : public ::testing::TestWithParam<ProgramCase> {};

// A run of no test at all, unattended: only the settings decide how it ends.
TEST_P(SettingsInTheProgram, RunsOrRefusesAfterTheBanner) {
  const ProgramCase& c = GetParam();
  testing::ProgramOptions options;
  options.args = {"-y", "-nu", "-ns", "-nm", "-nf", "-nb", "-nc", "-nr"};
  options.env = c.env;
  // try_emplace leaves an existing entry alone, so the case with its own screen mode keeps it.
  // That mode, " 640X480X16\n", names the same one as the default here, which is why a single
  // expected line serves all runs that go through.
  options.env.try_emplace("KEELSON_SCREENMODE", "640x480x16");
  const auto run = testing::runProgram(options);
  if (c.refusal == nullptr) {
    EXPECT_EQ(run.exitCode, kExitOk) << run.out << run.err;
    EXPECT_NE(run.out.find("Display mode: 640x480 (16 bpp)\n"), std::string::npos) << run.out;
    // The rest of the test is for refusals only; c.refusal is null here and must not be added to a
    // string.
    return;
  }
  EXPECT_EQ(run.exitCode, kExitFatal);
  // The output must be exactly the banner, the message and a newline, so nothing else was printed
  // before the run stopped. With two problems the messages are joined by a newline, in the order
  // they were found.
  EXPECT_EQ(run.out, kReportBanner + c.refusal + "\n");
  EXPECT_EQ(run.out.find("Could not open"), std::string::npos);

  // The connection test refuses the same way, before any request.
  options.args = {"-tc"};
  const auto test = testing::runProgram(options);
  EXPECT_EQ(test.exitCode, kExitFatal);
  EXPECT_EQ(test.out, kReportBanner + c.refusal + "\n");
}

// Takes a selection of the outcomes checked on readSettings above through the whole program. The
// lambda names each test after its label, giving
// Table/SettingsInTheProgram.RunsOrRefusesAfterTheBanner/HttpApiUrl, for example, instead of a
// bare index.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsInTheProgram,
    ::testing::Values(
        ProgramCase{"EmptyApiUrlIsTheDefault", {{"KEELSON_API_URL", ""}}, nullptr},
        ProgramCase{"BlankApiUrlIsTheDefault", {{"KEELSON_API_URL", " \t "}}, nullptr},
        ProgramCase{
            "ApiUrlWithoutSlash", {{"KEELSON_API_URL", "https://lab.example/api/v1"}}, nullptr},
        ProgramCase{"HttpApiUrl",
                    {{"KEELSON_API_URL", "http://127.0.0.1/api/v1/"}},
                    "ERROR: KEELSON_API_URL is not a usable address: its scheme is \"http\"; "
                    "only \"https\" is allowed."},
        ProgramCase{"FtpApiUrl",
                    {{"KEELSON_API_URL", "ftp://127.0.0.1/api/v1/"}},
                    "ERROR: KEELSON_API_URL is not a usable address: its scheme is \"ftp\"; "
                    "only \"https\" is allowed."},
        ProgramCase{"FileApiUrl",
                    {{"KEELSON_API_URL", "file:///etc/"}},
                    "ERROR: KEELSON_API_URL is not a usable address: its scheme is \"file\"; "
                    "only \"https\" is allowed."},
        ProgramCase{"ApiUrlWithoutScheme",
                    {{"KEELSON_API_URL", "lab.example/api/v1/"}},
                    "ERROR: KEELSON_API_URL is not a usable address: it does not start with "
                    "\"https://\"."},
        ProgramCase{"DisplayInAnyCase", {{"KEELSON_DISPLAY", " MEMORY "}}, nullptr},
        ProgramCase{"EmptyDisplayIsTheDefault", {{"KEELSON_DISPLAY", ""}}, nullptr},
        ProgramCase{"UnknownDisplay",
                    {{"KEELSON_DISPLAY", "vga"}},
                    "ERROR: Unknown display backend \"vga\" in KEELSON_DISPLAY; available: "
                    "x11, egl, memory"},
        ProgramCase{
            "ScreenModeTrimmedInAnyCase", {{"KEELSON_SCREENMODE", " 640X480X16\n"}}, nullptr},
        ProgramCase{"ResultPageScript",
                    {{"KEELSON_RESULT_PAGE_URL", "javascript:alert(1)"}},
                    "ERROR: KEELSON_RESULT_PAGE_URL is not a usable address: its scheme is "
                    "\"javascript\"; only \"http\" and \"https\" are allowed."},
        ProgramCase{"DownloadsFile",
                    {{"KEELSON_DOWNLOADS_URL", "file:///etc/passwd"}},
                    "ERROR: KEELSON_DOWNLOADS_URL is not a usable address: its scheme is "
                    "\"file\"; only \"http\" and \"https\" are allowed."},
        ProgramCase{"Deadline", {{"KEELSON_REQUEST_DEADLINE_MS", "1500"}}, nullptr},
        ProgramCase{"DeadlineNotANumber",
                    {{"KEELSON_REQUEST_DEADLINE_MS", "soon"}},
                    "ERROR: KEELSON_REQUEST_DEADLINE_MS is not a whole number of milliseconds "
                    "from 1 to 3600000: \"soon\"."},
        ProgramCase{"TwoProblems",
                    {{"KEELSON_API_URL", "http://a/"}, {"KEELSON_DISPLAY", "vga"}},
                    "ERROR: KEELSON_API_URL is not a usable address: its scheme is \"http\"; "
                    "only \"https\" is allowed.\nERROR: Unknown display backend \"vga\" in "
                    "KEELSON_DISPLAY; available: x11, egl, memory"}),
    [](const ::testing::TestParamInfo<ProgramCase>& param) { return param.param.label; });

// A plain test that takes no parameter. It is registered under the suite name without the "Table/"
// prefix, so a filter on that prefix does not select it.
TEST(SettingsInTheProgram, EmptyScreenModeAsksTheChooser) {
  testing::ProgramOptions options;
  // Leaves out "-y", which the table's runs pass, so that the program puts its questions and reads
  // the answers from the input.
  options.args = {"-nu", "-ns", "-nm", "-nf", "-nb", "-nc", "-nr"};
  // Set but blank must act like unset: the chooser appears instead of a complaint about an
  // unreadable mode.
  options.env = {{"KEELSON_SCREENMODE", "  "}};
  // One line for each question: the second, "1", picks the entry that the run then reports as
  // 640x480 at 16 bpp.
  options.input = "Continue\n1\n";
  const auto run = testing::runProgram(options);
  EXPECT_EQ(run.exitCode, kExitOk) << run.out;
  // The chooser's text is looked for on standard error and the report on standard output, so
  // questions do not mix with a redirected report.
  EXPECT_NE(run.err.find("Choose a screenmode to run the benchmark tests on."), std::string::npos);
  EXPECT_NE(run.out.find("Display mode: 640x480 (16 bpp)\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace keelson
