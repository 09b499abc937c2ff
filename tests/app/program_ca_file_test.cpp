// KEELSON_CA_FILE in the built program, against a loopback results server whose throw-away
// authority the system's store does not know: the file adds it, the system's store stays in
// use beside it, and a file that cannot be used stops the run before anything is sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/run.h"
#include "tests/support/binary.h"
#include "tests/support/client_setup.h"
#include "tests/support/results_server.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"

namespace keelson {
namespace {

using testing::InstalledProgram;
using testing::ProgramOptions;
using testing::ResultsServer;
using testing::TempDirectory;

// libcurl's default CA bundle on Debian (curl-config --ca).
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

ProgramOptions connectionTest(const InstalledProgram& program, const ResultsServer& server,
                              const std::string& caFile) {
  ProgramOptions options;
  options.args = {"-tc"};
  options.workDir = program.workDir();
  options.binary = program.binary().string();
  options.env = {{"KEELSON_API_URL", server.apiBase()},
                 {"KEELSON_CLIENT_KEY", testing::kTestClientKey},
                 {"PATH", program.searchPath()}};
  if (!caFile.empty()) options.env["KEELSON_CA_FILE"] = caFile;
  return options;
}

// The same run with `bundle` in place of the system's CA bundle, in a mount namespace of its
// own (the machine's store is not touched): a system whose default store trusts the server.
ProgramOptions withSystemBundle(ProgramOptions options, const std::string& bundle) {
  std::vector<std::string> args = {
      "-m", "sh",   "-c",          "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
      "sh", bundle, kSystemBundle, options.binary};
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.binary = "/usr/bin/unshare";
  options.args = args;
  return options;
}

TEST(ProgramCAFile, AnUploadTrustsTheServerThroughTheFileAlone) {
  ResultsServer server;
  // No bundle beside the program: libcurl's default store, which does not know the server's
  // authority (the run outside the namespace in the next test is refused).
  InstalledProgram program;
  TempDirectory files;
  const auto caFile = files.write("lab-ca.pem", server.caBundlePEM());

  ProgramOptions upload = connectionTest(program, server, " " + caFile.string() + "\n");
  upload.args = {"-y", "-u", "-ns"};
  upload.env["KEELSON_SCREENMODE"] = "640x480x32";
  upload.env["KEELSON_RESULT_PAGE_URL"] = testing::kTestResultPageBase;
  const auto run = testing::runProgram(upload);
  EXPECT_EQ(run.exitCode, kExitOk) << run.out << run.err;
  EXPECT_EQ(server.records("KeelsonResult").size(), 1u) << run.out;
}

TEST(ProgramCAFile, TheSystemStoreStaysInUseBesideTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "replacing the system's bundle in a namespace needs root";
  ResultsServer server;
  InstalledProgram program;
  TempDirectory files;
  const testing::CertificateAuthority unrelated("Unrelated Test Authority");
  const auto unrelatedFile = files.write("other-ca.pem", unrelated.certificatePEM());
  const auto systemBundle = files.write("system.crt", server.caBundlePEM());

  // The server's authority is only in the (pretend) system store; the file adds another.
  const auto run = testing::runProgram(
      withSystemBundle(connectionTest(program, server, unrelatedFile.string()), systemBundle));
  EXPECT_EQ(run.exitCode, kExitOk) << run.out << run.err;
  EXPECT_NE(run.out.find("Successfully made a connection to the server."), std::string::npos)
      << run.out;
  EXPECT_FALSE(server.requests().empty());

  // And the namespace is what made the difference: outside it the server is not trusted.
  server.clearRequests();
  const auto outside = testing::runProgram(connectionTest(program, server, unrelatedFile.string()));
  EXPECT_EQ(outside.exitCode, kExitBadOption) << outside.out;
  EXPECT_TRUE(server.requests().empty());
}

TEST(ProgramCAFile, AFileThatCannotBeUsedStopsTheRunBeforeAnythingIsSent) {
  ResultsServer server;
  InstalledProgram program;
  TempDirectory files;
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {(files.path() / "missing.pem").string(), "there is no such file"},
      {files.write("key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
           .string(),
       "it holds no PEM certificate (\"-----BEGIN CERTIFICATE-----\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The connection test and an unattended run alike.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-tc"}, std::vector<std::string>{"-y", "-nu", "-ns"}}) {
      ProgramOptions options = connectionTest(program, server, c.path);
      options.args = args;
      options.env["KEELSON_SCREENMODE"] = "640x480x32";
      const auto run = testing::runProgram(options);
      EXPECT_EQ(run.exitCode, kExitFatal) << run.out;
      EXPECT_NE(run.out.find("ERROR: KEELSON_CA_FILE names \"" + c.path +
                             "\", which cannot be used: " + c.reason + "."),
                std::string::npos)
          << run.out;
      EXPECT_EQ(run.out.find("System Information"), std::string::npos) << run.out;
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace keelson
