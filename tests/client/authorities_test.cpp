// Certificate authorities added from a PEM file (KEELSON_CA_FILE), against a real HTTPS server
// on loopback: trusted besides the store in use, never instead of it; files that cannot be
// used are refused with their reason and change nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "client/benchmark_client.h"
#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "tests/support/client_setup.h"
#include "tests/support/results_server.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"

namespace keelson {
namespace {

using ::testing::HasSubstr;
using namespace keelson::testing;

std::shared_ptr<BCObject> cpu() {
  return std::make_shared<BCCPUObj>("PowerPC G4");
}

// The server's authority given as an extra file, alone or among others, is trusted; the
// store in use stays: a bundle beside the program that trusts the server still does when
// the extra file holds only an unrelated authority.
TEST(ExtraAuthorities, AreTrustedBesidesTheStoreInUse) {
  ResultsServer server;
  const CertificateAuthority unrelated("Unrelated Test Authority");
  const struct {
    const char* label;
    std::string bundle;  // beside the program; empty: none (libcurl's default store)
    std::string extra;
  } cases[] = {
      {"the server's authority alone", "", server.caBundlePEM()},
      {"after an unrelated one", "", unrelated.certificatePEM() + server.caBundlePEM()},
      {"with comments around", "", "# lab\n" + server.caBundlePEM() + "\n# end\n"},
      {"beside a bundle that trusts the server", server.caBundlePEM(), unrelated.certificatePEM()},
      {"beside a bundle that does not", unrelated.certificatePEM(), server.caBundlePEM()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDirectory directory;
    if (!c.bundle.empty()) directory.write(kCABundleFileName, c.bundle);
    const auto file = directory.write("lab-ca.pem", c.extra);
    auto client = makeTestClient(server.apiBase(), directory);
    EXPECT_EQ(client->addCertificateAuthorities(file.string()), "");
    const std::size_t before = server.requests().size();
    EXPECT_NO_THROW(client->getObjectID(cpu()));
    EXPECT_EQ(server.requests().size(), before + 1);  // the connection was trusted
  }
}

TEST(ExtraAuthorities, AnUnrelatedAuthorityDoesNotMakeTheServerTrusted) {
  ResultsServer server;
  const CertificateAuthority unrelated("Unrelated Test Authority");
  TempDirectory directory;
  const auto file = directory.write("lab-ca.pem", unrelated.certificatePEM());
  auto client = makeTestClient(server.apiBase(), directory);
  ASSERT_EQ(client->addCertificateAuthorities(file.string()), "");
  const BCException e = raisedBy([&] { client->getObjectID(cpu()); });
  EXPECT_EQ(e.getCURLCode(), 60);
  EXPECT_TRUE(server.requests().empty());
}

TEST(ExtraAuthorities, FilesThatCannotBeUsedAreRefusedWithTheirReason) {
  ResultsServer server;
  TempDirectory directory;
  const std::string pem = server.caBundlePEM();
  const std::string begin = "-----BEGIN CERTIFICATE-----\n";
  const std::string fifo = (directory.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* label;
    std::string path;
    const char* reason;
  } cases[] = {
      {"missing", (directory.path() / "missing.pem").string(), "there is no such file"},
      {"a directory", directory.str(), "it is not a regular file"},
      {"a named pipe", fifo, "it is not a regular file"},
      {"empty", directory.write("empty.pem", "").string(), "it holds no PEM certificate"},
      {"no certificate", directory.write("text.pem", "not a certificate\n").string(),
       "it holds no PEM certificate"},
      {"a damaged certificate",
       directory.write("damaged.pem", begin + "AAAA!!!!\n-----END CERTIFICATE-----\n").string(),
       "certificate 1 in it is malformed"},
      {"a good one, then a cut one",
       directory.write("cut.pem", pem + pem.substr(0, pem.size() / 2)).string(),
       "certificate 2 in it is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDirectory programDirectory;
    auto client = makeTestClient(server.apiBase(), programDirectory);
    EXPECT_THAT(client->addCertificateAuthorities(c.path), HasSubstr(c.reason));
    // Nothing changed: the server is still not trusted, and verification still on.
    const BCException e = raisedBy([&] { client->getObjectID(cpu()); });
    EXPECT_EQ(e.getCURLCode(), 60);
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace keelson
