// The built program uploading to a loopback results server, start to finish.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "binary.h"
#include "tests/support/client_setup.h"
#include "tests/support/results_server.h"
#include "tests/support/test_support.h"

namespace keelson {
namespace {

namespace fs = std::filesystem;
using testing::ProgramOptions;
using testing::readFile;
using testing::ResultsServer;
using testing::TempDirectory;

// A copy of the program in a directory of its own, with the server's CA bundle beside it,
// and an xdg-open on PATH that records the address it was given.
class InstalledProgram {
 public:
  explicit InstalledProgram(const ResultsServer* server) {
    binary_ = programDir_.path() / "keelson";
    fs::copy_file(testing::binaryPath(), binary_);
    if (server != nullptr) programDir_.write("curl-ca-bundle.crt", server->caBundlePEM());
    const auto opener = binDir_.write(
        "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened().string() + "'\nexit 0\n");
    fs::permissions(opener, fs::perms::owner_all);
  }

  ProgramOptions options(const std::string& apiBase) const {
    ProgramOptions options;
    options.args = {"-y", "-u", "-sd"};
    options.workDir = workDir_.path();
    options.binary = binary_.string();
    const char* path = std::getenv("PATH");
    options.env = {
        {"KEELSON_SCREENMODE", "640x480x32"},
        {"KEELSON_API_URL", apiBase},
        {"KEELSON_RESULT_PAGE_URL", testing::kTestResultPageBase},
        {"KEELSON_CLIENT_KEY", testing::kTestClientKey},
        {"PATH", binDir_.str() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
    };
    return options;
  }

  fs::path opened() const { return binDir_.path() / "opened"; }
  std::vector<fs::path> resultFiles() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(workDir_.path())) {
      if (e.path().extension() == ".ksnresult") files.push_back(e.path());
    }
    return files;
  }

 private:
  TempDirectory programDir_;
  TempDirectory binDir_;
  TempDirectory workDir_;
  fs::path binary_;
};

TEST(ProgramUpload, UnattendedRunRecordsEveryObjectAndSavesTheAddress) {
  ResultsServer server;
  InstalledProgram program(&server);
  const auto run = testing::runProgram(program.options(server.apiBase()));
  ASSERT_EQ(run.exitCode, kExitOk) << run.out << run.err;

  // The records the server now holds, one per object of the result.
  for (const char* type :
       {"BenchmarkCPU", "BenchmarkMotherboard", "BenchmarkOperatingSystem",
        "BenchmarkOperatingSystemVersion", "BenchmarkGraphicsCard", "KeelsonResult"}) {
    EXPECT_EQ(server.records(type).size(), 1u) << type;
  }
  ASSERT_EQ(server.records("BenchmarkOperatingSystem").size(), 1u);
  EXPECT_EQ(server.records("BenchmarkOperatingSystem")[0].value("Name"), "Linux");
  // linux, libc, libpixman-1, libcurl; the board driver is libpixman-1 again and is found.
  EXPECT_EQ(server.records("BenchmarkLibrary").size(), 4u);
  EXPECT_GE(server.records("BenchmarkLibraryVersion").size(), 4u);

  const auto results = server.records("KeelsonResult");
  ASSERT_EQ(results.size(), 1u);
  const testing::Record& result = results[0];
  EXPECT_FALSE(result.value("CopyToVRAM_MiB_s").empty());
  EXPECT_FALSE(result.value("FillRect_256x256_MP_s").empty());
  EXPECT_FALSE(result.value("Random_Ops_s").empty());
  EXPECT_EQ(result.value("DisplayWidth"), "640");
  EXPECT_EQ(result.value("BitsPerPixel"), "32");

  // The result is posted last, with the program's credentials and user agent.
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "POST");
  EXPECT_EQ(requests.back().type, "KeelsonResult");
  EXPECT_EQ(testing::basicCredentials(requests.back().header("Authorization")),
            std::string(testing::kTestClientName) + ":" + testing::kTestClientKey);
  EXPECT_EQ(requests.back().header("User-Agent"), testing::kTestUserAgent);

  const std::string address = std::string(testing::kTestResultPageBase) + std::to_string(result.id);
  const std::string urlLine = "Result URL: " + address + "\n";
  EXPECT_NE(run.out.find("Uploading the results to the server...\n"), std::string::npos);
  EXPECT_NE(run.out.find(urlLine), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Opening the submitted results... Done.\n"), std::string::npos);
  EXPECT_EQ(readFile(program.opened()), address);

  const auto files = program.resultFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string saved = readFile(files[0]);
  EXPECT_NE(saved.find(urlLine), std::string::npos);
  EXPECT_EQ(saved.find("Uploading the results"), std::string::npos);  // console only
  EXPECT_EQ(run.out.find(testing::kTestClientKey), std::string::npos);
}

TEST(ProgramUpload, UnreachableServerGivesUpAndStillSaves) {
  InstalledProgram program(nullptr);
  const testing::UnusedLoopbackPort closed;
  const auto run = testing::runProgram(program.options(closed.apiBase()));
  ASSERT_EQ(run.exitCode, kExitOk) << run.out << run.err;

  std::size_t attempts = 0;
  for (auto at = run.out.find("Uploading the results to the server...\n"); at != std::string::npos;
       at = run.out.find("Uploading the results to the server...\n", at + 1)) {
    ++attempts;
  }
  EXPECT_EQ(attempts, 16u);
  EXPECT_EQ(run.out.find("Result URL: "), std::string::npos);
  EXPECT_EQ(run.out.find("Opening the submitted results"), std::string::npos);
  EXPECT_FALSE(fs::exists(program.opened()));

  const auto files = program.resultFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string saved = readFile(files[0]);
  EXPECT_NE(saved.find("Uploading results failed with exception (7): "), std::string::npos);
  EXPECT_NE(saved.find("Random:\n"), std::string::npos);
}

}  // namespace
}  // namespace keelson

namespace keelson {
namespace {

TEST(ProgramConnectionTest, VerboseOnlyWhenGivenBeforeTheTest) {
  ResultsServer server;
  InstalledProgram program(&server);
  struct Case {
    std::vector<std::string> args;
    bool diagnostics;
  } cases[] = {{{"-v", "-tc"}, true}, {{"-tc", "-v"}, false}, {{"--testconnection"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    ProgramOptions options = program.options(server.apiBase());
    options.args = c.args;
    const auto run = testing::runProgram(options);
    EXPECT_EQ(run.exitCode, kExitOk) << run.out;
    EXPECT_NE(run.out.find("Testing the connection to the server...\n"), std::string::npos);
    EXPECT_NE(run.out.find("Successfully made a connection to the server. Test complete.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("(2) Getting ID for an object of type BenchmarkOperatingSystem"
                           " from the server.\n") != std::string::npos,
              c.diagnostics)
        << run.out;
    EXPECT_EQ(run.out.find("System Information:"), std::string::npos);
  }
  // The first run created the operating-system record; the later ones found it.
  EXPECT_EQ(server.records("BenchmarkOperatingSystem").size(), 1u);
}

TEST(ProgramConnectionTest, UnreachableServerFailsWithTen) {
  InstalledProgram program(nullptr);
  const testing::UnusedLoopbackPort closed;
  ProgramOptions options = program.options(closed.apiBase());
  options.args = {"-tc"};
  const auto run = testing::runProgram(options);
  EXPECT_EQ(run.exitCode, kExitBadOption);
  EXPECT_NE(run.out.find("Connection to the server failed with the following message (7) "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Test failed.\n"), std::string::npos);
}

}  // namespace
}  // namespace keelson
