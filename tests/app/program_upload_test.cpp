// The built program uploading to a loopback results server, start to finish.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/run.h"
#include "app/settings.h"
#include "tests/support/binary.h"
#include "tests/support/client_setup.h"
#include "tests/support/report_checks.h"
#include "tests/support/results_server.h"
#include "tests/support/terminal_text.h"
#include "tests/support/test_support.h"
#include "tests/support/text.h"

namespace keelson {
namespace {

namespace fs = std::filesystem;
using testing::harmless;
using testing::InstalledProgram;
using testing::ProgramOptions;
using testing::readFile;
using testing::resultFiles;
using testing::ResultsServer;
using testing::TempDirectory;
using namespace std::chrono_literals;

// An unattended run of the installed program that uploads to `apiBase` and saves under the
// default name in the program's working directory.
ProgramOptions uploadOptions(const InstalledProgram& program, const std::string& apiBase) {
  ProgramOptions options;
  options.args = {"-y", "-u", "-sd"};
  options.workDir = program.workDir();
  options.binary = program.binary().string();
  options.env = {
      {"KEELSON_SCREENMODE", "640x480x32"},
      {"KEELSON_API_URL", apiBase},
      {"KEELSON_RESULT_PAGE_URL", testing::kTestResultPageBase},
      {"KEELSON_CLIENT_KEY", testing::kTestClientKey},
      {"PATH", program.searchPath()},
  };
  return options;
}

TEST(ProgramUpload, UnattendedRunRecordsEveryObjectAndSavesTheAddress) {
  ResultsServer server;
  InstalledProgram program(server.caBundlePEM());
  const auto run = testing::runProgram(uploadOptions(program, server.apiBase()));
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

  const auto files = resultFiles(program.workDir());
  ASSERT_EQ(files.size(), 1u);
  const std::string saved = readFile(files[0]);
  EXPECT_NE(saved.find(urlLine), std::string::npos);
  EXPECT_EQ(saved.find("Uploading the results"), std::string::npos);  // console only
  EXPECT_EQ(run.out.find(testing::kTestClientKey), std::string::npos);
}

// The upload's lines are the console's: the file holds the report only.
void expectNoUploadLinesIn(const std::string& saved) {
  EXPECT_EQ(saved.find("Uploading"), std::string::npos);
  EXPECT_EQ(saved.find("Upload progress"), std::string::npos);
  EXPECT_EQ(saved.find("Gave up"), std::string::npos);
  EXPECT_EQ(saved.find("not uploaded"), std::string::npos);
}

// The run's one result file, read.
std::string savedResult(const InstalledProgram& program) {
  const auto files = resultFiles(program.workDir());
  EXPECT_EQ(files.size(), 1u);
  return files.empty() ? std::string() : readFile(files[0]);
}

// A repeated run uploads what it saved: every field of the result is the median of its
// figure's samples, as the file's block has it, and the block is in the file.
TEST(ProgramUpload, ARepeatedRunUploadsTheMedians) {
  ResultsServer server;
  InstalledProgram program(server.caBundlePEM());
  ProgramOptions options = uploadOptions(program, server.apiBase());
  options.args.insert(options.args.end(), {"-r", "2"});
  const auto run = testing::runProgram(options);
  ASSERT_EQ(run.exitCode, kExitOk) << run.out << run.err;

  const auto results = server.records("KeelsonResult");
  ASSERT_EQ(results.size(), 1u);
  const auto files = resultFiles(program.workDir());
  ASSERT_EQ(files.size(), 1u);
  const std::string saved = readFile(files[0]);
  EXPECT_NE(saved.find("Repeated run: 2 passes, each in a shuffled order of the tests\n"),
            std::string::npos);
  // FillRect/64x64<TAB>median<TAB>spread<TAB>samples: the median is the uploaded field.
  const std::size_t line = saved.find("\nFillRect/64x64\t");
  ASSERT_NE(line, std::string::npos) << saved;
  const std::size_t from = line + std::string("\nFillRect/64x64\t").size();
  const std::string median = saved.substr(from, saved.find('\t', from) - from);
  EXPECT_EQ(results[0].value("FillRect_64x64_MP_s"), median);
}

TEST(ProgramUpload, EscapeSequencesFromTheServerReachNeitherTheTerminalNorTheFile) {
  const testing::Watchdog watchdog(300s, "an unattended run against a hostile server");
  ResultsServer server;
  server.addFault(testing::Fault::of(testing::FaultKind::Escapes).always());
  InstalledProgram program(server.caBundlePEM());
  const auto run = testing::runProgram(uploadOptions(program, server.apiBase()));
  ASSERT_EQ(run.exitCode, kExitUploadFailed) << run.out << run.err;

  const std::string shown = R"(\x1b[2J\x1b[H<Error>\x1b]0;owned\x07Denied)";
  EXPECT_NE(run.out.find("Uploading results failed with exception (0): extractObjectID failed. "
                         "Got an invalid response from the server: \n" +
                         shown),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(harmless(run.out));
  const std::string saved = savedResult(program);
  EXPECT_EQ(saved.find("owned"), std::string::npos);
  expectNoUploadLinesIn(saved);
  EXPECT_TRUE(harmless(saved));
}

// The upload attempts a run's output shows.
std::size_t attemptsIn(const std::string& out) {
  return testing::occurrences(out, "Uploading the results to the server...\n");
}

// Failed unattended uploads: each ends with code 30 after saving, in at most the attempts the
// settings allow, with the upload's lines on the console only.
TEST(ProgramUpload, FailedUploadsEndWithThirtyAfterSaving) {
  const testing::Watchdog watchdog(600s, "unattended runs against failing servers");
  const testing::UnusedLoopbackPort closed;
  struct Case {
    const char* label;
    std::optional<testing::Fault> fault;  // none: nothing listens
    std::map<std::string, std::string> env;
    std::size_t attempts;
    std::string failure;  // a line of the output
  } cases[] = {
      {"unreachable", std::nullopt, {}, 4, "Uploading results failed with exception (7): "},
      {"two attempts",
       std::nullopt,
       {{"KEELSON_UPLOAD_ATTEMPTS", "2"}},
       2,
       "Gave up the upload after 2 attempts (at most 2 within 300 s: KEELSON_UPLOAD_ATTEMPTS, "
       "KEELSON_UPLOAD_TIME_LIMIT_S).\n"},
      {"trickle",
       testing::Fault::trickle(50),
       {{"KEELSON_REQUEST_DEADLINE_MS", "250"}},
       4,
       "Uploading results failed with exception (28): "},
      {"long",
       testing::Fault::answer(std::string(900 * 1024, 'x')),
       {},
       4,
       std::string(4096, 'x') + "... [answer cut at 4096 of 921600 bytes]\n"},
      // A hung server: the overall limit ends the first attempt, and no other is made.
      {"hung",
       testing::Fault::of(testing::FaultKind::Stall),
       {{"KEELSON_UPLOAD_TIME_LIMIT_S", "2"}, {"KEELSON_UPLOAD_ATTEMPTS", "100"}},
       1,
       "Gave up the upload after 1 attempt (at most 100 within 2 s: "},
      // A refused key is not tried again.
      {"refused key",
       testing::Fault::httpStatus(401, "a valid client name and key are needed"),
       {},
       1,
       std::string("The results server refused the client key for ") + kClientName +
           ": check KEELSON_CLIENT_KEY\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<ResultsServer> server;
    if (c.fault) {
      testing::ResultsServer::Options serverOptions;
      server.emplace(serverOptions);
      testing::Fault fault = *c.fault;
      if (fault.kind == testing::FaultKind::Stall) fault.stallSeconds = 60;
      server->addFault(fault.always());
    }
    InstalledProgram program(server ? server->caBundlePEM() : std::string());
    ProgramOptions options = uploadOptions(program, server ? server->apiBase() : closed.apiBase());
    for (const auto& [name, value] : c.env) options.env[name] = value;
    const auto run = testing::runProgram(options);
    EXPECT_EQ(run.exitCode, kExitUploadFailed) << run.out.substr(0, 4000);
    EXPECT_EQ(attemptsIn(run.out), c.attempts);
    EXPECT_NE(run.out.find(c.failure), std::string::npos) << run.out.substr(0, 4000);
    EXPECT_LT(run.out.size(), 256u * 1024u);
    testing::expectInOrder(run.out,
                           {"Saved the results to ", "Uploading the results to the server...\n",
                            "The results were not uploaded.\n"});
    EXPECT_EQ(run.out.find("Result URL: "), std::string::npos);
    EXPECT_EQ(run.out.find("Opening the submitted results"), std::string::npos);
    EXPECT_EQ(run.err.find("Visit the download page"), std::string::npos);
    EXPECT_FALSE(fs::exists(program.opened()));

    const std::string saved = savedResult(program);
    EXPECT_NE(saved.find("Random:\n"), std::string::npos);
    expectNoUploadLinesIn(saved);
    EXPECT_LT(saved.size(), 64u * 1024u);
  }
}

// A machine without a browser: the launcher's own complaints reach nobody, and the address
// to open by hand is said once.
TEST(ProgramUpload, MissingBrowserIsSaidOnceWithTheAddress) {
  ResultsServer server;
  InstalledProgram program(server.caBundlePEM());
  const fs::path opener = program.opened().parent_path() / "xdg-open";
  {
    std::ofstream script(opener, std::ios::trunc);
    script << "#!/bin/sh\necho 'xdg-open: no method available' >&2\necho 'not found'\nexit 3\n";
  }
  fs::permissions(opener, fs::perms::owner_all);
  const auto run = testing::runProgram(uploadOptions(program, server.apiBase()));
  ASSERT_EQ(run.exitCode, kExitOk) << run.out << run.err;
  const auto records = server.records("KeelsonResult");
  ASSERT_EQ(records.size(), 1u);
  const std::string address =
      std::string(testing::kTestResultPageBase) + std::to_string(records[0].id);
  const std::string tail =
      "Opening the submitted results... \nERROR: Could not open a "
      "web-browser. The result is at " +
      address + "\n";
  ASSERT_GE(run.out.size(), tail.size());
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
  EXPECT_EQ(testing::occurrences(run.out, "Could not open a web-browser"), 1u);
  EXPECT_EQ(run.out.find("not found"), std::string::npos);
  EXPECT_EQ(run.err.find("no method available"), std::string::npos);
}

TEST(ProgramUpload, FailureMidUploadEndsTheProgressLineBeforeSayingWhy) {
  ResultsServer server;
  server.addFault(testing::Fault::httpStatus(500).forMethod("POST").forType("KeelsonResult"));
  InstalledProgram program(server.caBundlePEM());
  const auto run = testing::runProgram(uploadOptions(program, server.apiBase()));
  ASSERT_EQ(run.exitCode, kExitOk) << run.out << run.err;
  const std::string failure =
      "Uploading results failed with exception (0): submitObject failed. Server returned "
      "response code: 500\n";
  const auto at = run.out.find(failure);
  ASSERT_NE(at, std::string::npos) << run.out;
  ASSERT_GT(at, 0u);
  EXPECT_EQ(run.out[at - 1], '\n');
  // The line it follows is the progress line, rewritten in place.
  const std::string before = run.out.substr(0, at - 1);
  const std::string shown = before.substr(before.rfind('\r') + 1);
  EXPECT_EQ(shown.rfind("Upload progress: Step ", 0), 0u) << shown;
  EXPECT_NE(run.out.find("Result URL: "), std::string::npos);  // the second attempt
  // The file got the address of the second attempt, and none of the first one's failure.
  const std::string saved = savedResult(program);
  EXPECT_NE(saved.find("Result URL: "), std::string::npos);
  expectNoUploadLinesIn(saved);
}

TEST(ProgramConnectionTest, VerboseBeforeOrAfterTheTestOption) {
  ResultsServer server;
  InstalledProgram program(server.caBundlePEM());
  struct Case {
    std::vector<std::string> args;
    bool diagnostics;
  } cases[] = {{{"-v", "-tc"}, true}, {{"-tc", "-v"}, true}, {{"--testconnection"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    ProgramOptions options = uploadOptions(program, server.apiBase());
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

TEST(ProgramConnectionTest, LevelSevenShowsNoCredentialsWithAVeryLongKeyOrAddress) {
  const testing::Watchdog watchdog(120s, "keelson -d 7 -tc");
  ResultsServer server;
  InstalledProgram program(server.caBundlePEM());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const std::string search = "BenchmarkOperatingSystem?Name=Linux&";
  // libcurl hands the request headers over in pieces of 64 KiB: this address puts the
  // boundary 90 bytes into the Authorization line, inside the credentials.
  const std::size_t before = std::string("GET /api/v1/").size() + 1 + search.size() +
                             std::string(" HTTP/1.1\r\n").size() + host.size();
  const std::string longBase = server.apiBase() + std::string(65536 - before - 90, 'x') + "/";

  struct Case {
    std::string apiBase;
    std::string key;
  } cases[] = {{server.apiBase(), testing::longTestKey(777)}, {longBase, testing::kTestClientKey}};
  for (const Case& c : cases) {
    ProgramOptions options = uploadOptions(program, c.apiBase);
    options.env["KEELSON_CLIENT_KEY"] = c.key;
    options.args = {"-d", "7", "-tc"};
    const auto run = testing::runProgram(options);
    // The line was cut after the asterisks, inside the credentials, where libcurl hands the
    // headers over in pieces (libcurl 7; libcurl 8 hands them over whole, once they are
    // sent). A test server that refuses an address this long may close the connection
    // before the last piece is sent; libcurl 8 then shows no request headers at all, which
    // leaves nothing of the credentials to show either.
    const bool sendCutShort = run.out.find("Send failure: ") != std::string::npos &&
                              run.out.find("Authorization") == std::string::npos;
    EXPECT_TRUE(run.out.find("\r\nAuthorization: Basic ********(7) ") != std::string::npos ||
                run.out.find("\r\nAuthorization: Basic ********\r\nUser-Agent: ") !=
                    std::string::npos ||
                (c.apiBase == longBase && sendCutShort))
        << run.out.substr(0, 4000);
    EXPECT_NE(run.out.find("Connection to the server failed"), std::string::npos);
    // The TLS records by their length, not their bytes (a record starts 0x16 0x03 or 0x17 0x03).
    EXPECT_NE(run.out.find(" bytes of TLS data received]\n"), std::string::npos);
    EXPECT_EQ(run.out.find("\\x17\\x03"), std::string::npos);
    EXPECT_EQ(run.out.find("\\x16\\x03"), std::string::npos);
    const std::string encoded =
        testing::basicAuthorization(std::string(testing::kTestClientName) + ":" + c.key).substr(6);
    for (std::size_t at = 0; at + 8 <= encoded.size(); at += 61) {
      ASSERT_EQ(run.out.find(encoded.substr(at, 8)), std::string::npos) << at;
    }
    EXPECT_EQ(run.out.find(encoded.substr(encoded.size() - 8)), std::string::npos);
    EXPECT_EQ(run.out.find(c.key.substr(5, 12)), std::string::npos);
  }
}

TEST(ProgramConnectionTest, PlainHTTPAddressIsRefusedBeforeAnyRequest) {
  const testing::Watchdog watchdog(120s, "keelson against plain HTTP");
  ResultsServer::Options serverOptions;
  serverOptions.plainHTTP = true;
  ResultsServer plain(serverOptions);
  InstalledProgram program(plain.caBundlePEM());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-d", "7", "-tc"}, std::vector<std::string>{"-y", "-u", "-sd"}}) {
    SCOPED_TRACE(args.back());
    ProgramOptions options = uploadOptions(program, plain.apiBase());
    options.args = args;
    const auto run = testing::runProgram(options);
    EXPECT_EQ(run.exitCode, kExitFatal);
    const std::string refusal =
        testing::kReportDashes +
        "\nERROR: "
        "KEELSON_API_URL is not a usable address: its scheme is \"http\"; only \"https\" is "
        "allowed.\n";
    ASSERT_GE(run.out.size(), refusal.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - refusal.size()), refusal);
    EXPECT_EQ(run.out.find(testing::kTestClientKey), std::string::npos);
    EXPECT_EQ(run.out.find("Authorization"), std::string::npos);
    EXPECT_TRUE(resultFiles(program.workDir()).empty());
  }
  EXPECT_TRUE(plain.requests().empty());
}

TEST(ProgramConnectionTest, ApiAddressWithoutItsFinalSlashGetsIt) {
  ResultsServer server;
  InstalledProgram program(server.caBundlePEM());
  std::string base = server.apiBase();
  ASSERT_EQ(base.back(), '/');
  base.pop_back();
  ProgramOptions options = uploadOptions(program, "  " + base + "\n");
  options.args = {"-tc"};
  const auto run = testing::runProgram(options);
  EXPECT_EQ(run.exitCode, kExitOk) << run.out;
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    EXPECT_EQ(request.target.rfind("/api/v1/BenchmarkOperatingSystem", 0), 0u) << request.target;
  }
}

// The connection test against a server that misbehaves: each ends with its reason, in
// bounded time and output, and nothing of the answer reaches the terminal unescaped.
TEST(ProgramConnectionTest, MisbehavingServerEndsTheTestWithItsReason) {
  const testing::Watchdog watchdog(300s, "keelson -tc against a misbehaving server");
  struct Case {
    const char* label;
    testing::Fault fault;
    std::string failure;  // after "Connection to the server failed with the following message "
    // The request deadline: short where it is what ends the test, long enough elsewhere that
    // a loaded machine reaches the answer cap before it.
    const char* deadline = "10000";
  } cases[] = {
      {"trickle", testing::Fault::trickle(50), "(28) ERROR: Search query (", "1000"},
      {"huge", testing::Fault::huge(300ull << 20), "(23) ERROR: Search query ("},
      {"long", testing::Fault::answer(std::string(900 * 1024, 'x')),
       "(0) extractObjectID failed. Got an invalid response from the server: \nxxxx"},
      {"escapes", testing::Fault::of(testing::FaultKind::Escapes),
       "(0) extractObjectID failed. Got an invalid response from the server: \n"
       "\\x1b[2J\\x1b[H<Error>\\x1b]0;owned\\x07Denied"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    ResultsServer server;
    server.addFault(c.fault.always());
    InstalledProgram program(server.caBundlePEM());
    ProgramOptions options = uploadOptions(program, server.apiBase());
    options.args = {"-tc"};
    options.env["KEELSON_REQUEST_DEADLINE_MS"] = c.deadline;
    const auto run = testing::runProgram(options);
    EXPECT_EQ(run.exitCode, kExitBadOption) << run.out.substr(0, 4000);
    EXPECT_NE(
        run.out.find("Connection to the server failed with the following message " + c.failure),
        std::string::npos)
        << run.out.substr(0, 4000);
    EXPECT_NE(run.out.find("Test failed.\n"), std::string::npos);
    EXPECT_LT(run.out.size(), 16u * 1024u);
    EXPECT_TRUE(harmless(run.out));
  }
}

TEST(ProgramConnectionTest, UnreachableServerFailsWithTen) {
  InstalledProgram program;
  const testing::UnusedLoopbackPort closed;
  ProgramOptions options = uploadOptions(program, closed.apiBase());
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
