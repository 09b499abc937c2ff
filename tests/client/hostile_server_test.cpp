// The client against a results server that misbehaves: an answer trickled out without end, a
// huge answer, terminal escape sequences, plain HTTP and other schemes, and credentials in
// header blocks long enough to reach the debug output in several pieces. Every test is
// bounded by a short request deadline and a watchdog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/benchmark_client.h"
#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "tests/support/client_setup.h"
#include "tests/support/http2_server.h"
#include "tests/support/results_server.h"
#include "tests/support/terminal_text.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"
#include "tests/support/text.h"

namespace keelson {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace keelson::testing;
using namespace std::chrono_literals;

std::shared_ptr<BCObject> cpu() {
  return std::make_shared<BCCPUObj>("PowerPC G4");
}

const std::string kSearch = "BenchmarkCPU?Name=PowerPC%20G4&";

std::string transferFailure(const std::string& url, const std::string& reason) {
  return "ERROR: Search query (" + url + ") failed with error: " + reason + ".";
}

class HostileServerTest : public ::testing::Test {
 protected:
  std::unique_ptr<BenchmarkClient> clientFor(const ResultsServer& server,
                                             const std::string& apiBase) {
    installCABundle(directory, server);
    auto client = makeTestClient(apiBase, directory);
    client->setRequestDeadline(10000);
    return client;
  }
  std::unique_ptr<BenchmarkClient> clientFor(const ResultsServer& server) {
    return clientFor(server, server.apiBase());
  }

  Watchdog watchdog{120s, "a test against a misbehaving server"};
  TempDirectory directory;
};

TEST_F(HostileServerTest, AnswerTrickledWithoutEndFailsAtTheRequestDeadline) {
  ResultsServer server;
  // A blank every 50 ms passes the low-speed guard (one byte a second) for ever.
  server.addFault(Fault::trickle(50).forMethod("GET"));
  server.addFault(Fault::trickle(50).forMethod("POST"));
  auto client = clientFor(server);
  client->setRequestDeadline(1000);

  BCException e = raisedBy([&] { client->getObjectID(cpu()); });
  EXPECT_EQ(e.getCURLCode(), 28);
  EXPECT_EQ(e.getHTTPCode(), 0);
  EXPECT_EQ(e.getMessage(), transferFailure(server.apiBase() + kSearch, "Timeout was reached"));

  // An upload is bounded the same way, and the handle is back in search mode after it.
  e = raisedBy([&] { client->submitObject(cpu()); });
  EXPECT_EQ(e.getCURLCode(), 28);
  EXPECT_EQ(e.getMessage(),
            transferFailure(server.apiBase() + "BenchmarkCPU", "Timeout was reached"));

  client->setRequestDeadline(10000);
  EXPECT_EQ(client->getObjectID(cpu()), -1);
  EXPECT_EQ(server.requestSummary(),
            (std::vector<std::string>{"GET " + kSearch, "POST BenchmarkCPU", "GET " + kSearch}));
}

TEST_F(HostileServerTest, SlowAnswerThatEndsWithinTheDeadlineIsRead) {
  ResultsServer server;
  server.addFault(Fault::trickle(5,
                                 "<SearchResults><BenchmarkCPU><ID>42</ID></BenchmarkCPU>"
                                 "</SearchResults>"));
  auto client = clientFor(server);
  EXPECT_EQ(client->getObjectID(cpu()), 42);
}

TEST_F(HostileServerTest, HugeAnswerFailsOnceItPassesTheLimit) {
  ResultsServer server;
  server.addFault(Fault::huge(300ull << 20));
  auto client = clientFor(server);

  const BCException e = raisedBy([&] { client->getObjectID(cpu()); });
  EXPECT_EQ(e.getCURLCode(), 23);
  EXPECT_EQ(e.getHTTPCode(), 0);
  EXPECT_EQ(e.getMessage(),
            transferFailure(server.apiBase() + kSearch,
                            "The server's answer exceeded the limit of 1048576 bytes"));
  // The next request starts from an empty answer.
  EXPECT_EQ(client->getObjectID(cpu()), -1);
}

TEST_F(HostileServerTest, AnswerOfExactlyTheLimitIsRead) {
  ResultsServer server;
  server.addFault(Fault::huge(kAnswerLimitBytes));
  server.addFault(Fault::huge(kAnswerLimitBytes + 1));
  auto client = clientFor(server);
  EXPECT_EQ(client->getObjectID(cpu()), -1);
  EXPECT_EQ(raisedBy([&] { client->getObjectID(cpu()); }).getCURLCode(), 23);
}

TEST_F(HostileServerTest, LoweredLimitAppliesToUploadsAndIsNamed) {
  ResultsServer server;
  auto client = clientFor(server);
  // The server's answers to these uploads are
  // "<BenchmarkCPU><ID>100</ID><Name>PowerPC G4</Name></BenchmarkCPU>" and the same with 101:
  // 64 bytes each.
  client->setAnswerLimit(63);
  const BCException e = raisedBy([&] { client->submitObject(cpu()); });
  EXPECT_EQ(e.getCURLCode(), 23);
  EXPECT_EQ(e.getMessage(), transferFailure(server.apiBase() + "BenchmarkCPU",
                                            "The server's answer exceeded the limit of 63 bytes"));
  client->setAnswerLimit(64);
  EXPECT_EQ(client->submitObject(cpu()), 101);
}

TEST_F(HostileServerTest, EscapeSequencesAreShownEscapedInTheMessageAndTheDiagnostics) {
  ResultsServer server;
  server.addFault(Fault::of(FaultKind::Escapes).times(2));
  auto client = clientFor(server);

  const std::string shown = R"(\x1b[2J\x1b[H<Error>\x1b]0;owned\x07Denied\x08\x08\x7f)"
                            "\r\n\tline two"
                            R"(\x0dover\x00written\x1b[0m</Error>)"
                            "\n";
  BCException e = raisedBy([&] { client->getObjectID(cpu()); });
  EXPECT_EQ(e.getMessage(),
            "extractObjectID failed. Got an invalid response from the server: \n" + shown + "\n");

  // Everything the client and libcurl write at the highest level is harmless as well.
  client->enableVerbose(7);
  StdoutCapture capture;
  e = raisedBy([&] { client->getObjectID(cpu()); });
  capture.restore();
  const std::string out = capture.text();
  EXPECT_THAT(out, HasSubstr("(3) HTTP body: " + shown + "\n"));
  EXPECT_THAT(out, HasSubstr("(7) " + shown));  // the answer as received
  EXPECT_TRUE(harmless(out)) << out;
  EXPECT_TRUE(harmless(e.getMessage()));
}

TEST_F(HostileServerTest, PlainHTTPIsRefusedBeforeAnythingIsSent) {
  ResultsServer::Options options;
  options.plainHTTP = true;
  ResultsServer plain(options);
  ASSERT_EQ(plain.apiBase().rfind("http://", 0), 0u);
  auto client = clientFor(plain);

  BCException e = raisedBy([&] { client->getObjectID(cpu()); });
  EXPECT_EQ(e.getCURLCode(), 1);
  EXPECT_EQ(e.getHTTPCode(), 0);
  EXPECT_EQ(e.getMessage(), transferFailure(plain.apiBase() + kSearch, "Unsupported protocol"));
  e = raisedBy([&] { client->submitObject(cpu()); });
  EXPECT_EQ(e.getCURLCode(), 1);
  EXPECT_TRUE(plain.requests().empty());

  // The server itself answers plain HTTP: it is the client that sent nothing.
  httplib::Client direct("127.0.0.1", plain.port());
  const auto answer = direct.Get(("/api/v1/" + kSearch).c_str());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(plain.requests().size(), 1u);
}

TEST_F(HostileServerTest, OtherSchemesAreRefusedToo) {
  ResultsServer server;
  const UnusedLoopbackPort unused;
  // Unrestricted, these would be "could not connect" (7) and a read of the local file.
  directory.write(kSearch, "<SearchResults/>");
  for (const std::string& base :
       {"ftp://127.0.0.1:" + std::to_string(unused.port()) + "/api/v1/",
        "file://" + directory.str() + "/", std::string("gopher://127.0.0.1/")}) {
    auto client = clientFor(server, base);
    const BCException e = raisedBy([&] { client->getObjectID(cpu()); });
    EXPECT_EQ(e.getCURLCode(), 1) << base;
    EXPECT_EQ(e.getMessage(), transferFailure(base + kSearch, "Unsupported protocol"));
  }
  EXPECT_TRUE(server.requests().empty());
}

// The debug output without libcurl's "(4) " lines and without the TLS records (pieces that
// begin with an escaped byte), which come between the pieces of the request.
std::string requestPieces(const std::string& out) {
  std::string kept;
  for (std::size_t i = 0; i < out.size();) {
    if (out.compare(i, 4, "(4) ") == 0 || out.compare(i, 5, "(7) [") == 0) {
      // libcurl's messages, and the TLS records shown by their length.
      const std::size_t end = out.find('\n', i);
      i = end == std::string::npos ? out.size() : end + 1;
    } else if (out.compare(i, 6, "(7) \\x") == 0) {
      i = std::min(out.find("(7) ", i + 4), out.find("(4) ", i + 4));
      if (i == std::string::npos) i = out.size();
    } else {
      kept += out[i++];
    }
  }
  return kept;
}

// The same without the "(7) " labels: the traffic as the pieces showed it, joined.
std::string joinedPieces(const std::string& out) {
  std::string pieces = requestPieces(out);
  std::string joined;
  for (std::size_t i = 0; i < pieces.size();) {
    if (pieces.compare(i, 4, "(7) ") == 0) {
      i += 4;
    } else {
      joined += pieces[i++];
    }
  }
  return joined;
}

// Whether libcurl handed the request's header block to the trace in more than one piece:
// libcurl 7 cuts it every 64 KiB, libcurl 8 hands it over whole, so that the tests of a cut
// inside the Authorization line can only look at where one fell on the former.
bool headerBlockInPieces(const std::string& out) {
  const std::string pieces = requestPieces(out);
  const std::size_t start = pieces.find("(7) GET ");
  if (start == std::string::npos) return false;
  return pieces.find("(7) ", start + 4) < pieces.find("\r\n\r\n", start);
}

// Pieces of the credentials' base64 text, one every `step` bytes, and its end.
std::vector<std::string> samplesOf(const std::string& encoded, std::size_t step) {
  std::vector<std::string> samples;
  for (std::size_t at = 0; at + 8 <= encoded.size(); at += step)
    samples.push_back(encoded.substr(at, 8));
  samples.push_back(encoded.substr(encoded.size() - 8));
  return samples;
}

TEST_F(HostileServerTest, CredentialsCutAcrossDebugPiecesAnywhereStayMasked) {
  ResultsServer server;
  installCABundle(directory, server);
  const std::string encoded =
      basicAuthorization(std::string(kTestClientName) + ":" + kTestClientKey).substr(6);
  ASSERT_EQ(encoded.size(), 140u);
  // The request line and the Host line before the Authorization line.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const std::size_t fixed = std::string("GET /api/v1/").size() + 1 + kSearch.size() +
                            std::string(" HTTP/1.1\r\n").size() + host.size();
  // Where in "Authorization: Basic <140 bytes>\r\n" the boundary falls: at the start, inside
  // the name, at its colon, inside and after the scheme, inside the credentials, before and
  // after the carriage return, after the line.
  const std::size_t offsets[] = {0, 1, 7, 13, 14, 15, 17, 20, 21, 22, 23, 90, 160, 161, 162, 163};

  std::string all;
  bool inPieces = false;
  for (std::size_t offset : offsets) {
    // libcurl hands over the request headers in pieces of at most 64 KiB; an API address this
    // long puts that boundary `offset` bytes into the Authorization line.
    const std::string base = server.apiBase() + std::string(65536 - fixed - offset, 'x') + "/";
    BenchmarkClient client("KeelsonResult", base, kTestClientName, kTestClientKey,
                           kTestResultPageBase, kTestUserAgent, directory.str());
    client.setRequestDeadline(10000);
    client.enableVerbose(7);
    StdoutCapture capture;
    EXPECT_THROW(client.getObjectID(cpu()), BCException);  // the server refuses the address
    capture.restore();
    const std::string out = capture.text();
    const std::string joined = joinedPieces(out);
    // libcurl 8 traces the header block once it is sent; a server that answers the long
    // address and closes first can leave it untraced (libcurl 7 always traces it: the cuts
    // checked below would be missing).
    if (joined.find("GET /api/v1/") != std::string::npos) {
      EXPECT_EQ(occurrences(joined, "\r\nAuthorization: Basic ********\r\nUser-Agent: "), 1u)
          << "offset " << offset;
    }
    for (const std::string& sample : samplesOf(encoded, 8)) {
      ASSERT_THAT(out, Not(HasSubstr(sample))) << "offset " << offset;
    }
    // Only the part around the line is kept for the checks below.
    inPieces = inPieces || headerBlockInPieces(out);
    const std::string pieces = requestPieces(out);
    const std::size_t line = pieces.find("uthorization");
    if (line != std::string::npos) all += pieces.substr(line < 40 ? 0 : line - 40, 300) + "|";
  }
  // The boundary did fall inside the name, the scheme, the credentials and the line end.
  if (!inPieces) return;  // this libcurl hands the headers over whole
  EXPECT_THAT(all, HasSubstr("\r\nA(7) uthorization: Basic ********\r\n"));
  EXPECT_THAT(all, HasSubstr("\r\nAuthorization: Ba(7) sic ********\r\n"));
  EXPECT_THAT(all, HasSubstr("\r\nAuthorization: Basic ********(7) \r\nUser-Agent: "));
  EXPECT_THAT(all, HasSubstr("\r\nAuthorization: Basic ********\r\n(7) User-Agent: "));
}

TEST_F(HostileServerTest, VeryLongKeySpanningTwoPiecesStaysMasked) {
  ResultsServer server;
  installCABundle(directory, server);
  // The Authorization line is some 93 KB long, more than one piece.
  const std::string key = longTestKey(12345);
  const std::string encoded =
      basicAuthorization(std::string(kTestClientName) + ":" + key).substr(6);
  BenchmarkClient client("KeelsonResult", server.apiBase(), kTestClientName, key,
                         kTestResultPageBase, kTestUserAgent, directory.str());
  client.setRequestDeadline(10000);
  client.enableVerbose(7);
  StdoutCapture capture;
  EXPECT_THROW(client.getObjectID(cpu()), BCException);  // the server refuses the line
  capture.restore();
  const std::string out = capture.text();

  // The second piece (where libcurl cuts the headers) begins inside the credentials and
  // shows nothing of them.
  EXPECT_THAT(
      requestPieces(out),
      HasSubstr(headerBlockInPieces(out) ? "\r\nAuthorization: Basic ********(7) \r\nUser-Agent: "
                                         : "\r\nAuthorization: Basic ********\r\nUser-Agent: "));
  EXPECT_EQ(occurrences(out, "********"), 1u);
  for (const std::string& sample : samplesOf(encoded, 97)) {
    ASSERT_THAT(out, Not(HasSubstr(sample)));
  }
  EXPECT_THAT(out, Not(HasSubstr(key.substr(5, 12))));
}

// Over HTTP/2 libcurl also lists the request headers in its informational text, from level 4.
TEST_F(HostileServerTest, HTTP2HeaderListShowsNoCredentials) {
  const Http2Server server;
  directory.write(kCABundleFileName, server.caBundlePEM());
  auto client = makeTestClient(server.apiBase(), directory);
  client->setRequestDeadline(10000);
  const std::string encoded =
      basicAuthorization(std::string(kTestClientName) + ":" + kTestClientKey).substr(6);
  for (int level : {4, 7}) {
    client->enableVerbose(level);
    StdoutCapture capture;
    const BCException e = raisedBy([&] { client->getObjectID(cpu()); });
    capture.restore();
    const std::string out = capture.text();
    EXPECT_EQ(e.getHTTPCode(), 404);
    EXPECT_THAT(out, HasSubstr("HTTP/2"));
    EXPECT_THAT(out, HasSubstr("[authorization: Basic ********]"));
    if (level == 7) {
      // libcurl 7 shows the HTTP/2 names in lower case, libcurl 8 as the request was written.
      EXPECT_THAT(out, ::testing::AnyOf(HasSubstr("\r\nauthorization: Basic ********\r\n"),
                                        HasSubstr("\r\nAuthorization: Basic ********\r\n")));
    }
    for (const std::string& sample : samplesOf(encoded, 8)) {
      EXPECT_THAT(out, Not(HasSubstr(sample))) << out;
    }
  }
}

// A server that keeps the connection open after its first answer and closes it, unanswered,
// when the next request has come in: as a server does whose idle deadline ends while a request
// is on its way. libcurl then sends the request again on a new connection, body and all.
TEST(KeptAliveConnection, AnUploadIsSentAgainWhenTheServerClosesItUnanswered) {
  const Watchdog watchdog(60s, "an upload over a connection the server closed");
  const CertificateAuthority authority("Keelson test authority");
  const ServerIdentity identity = authority.issueServerCertificate();
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()),
                                                            &SSL_CTX_free);
  ASSERT_TRUE(context);
  ASSERT_EQ(SSL_CTX_use_certificate(context.get(), identity.certificate.get()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(context.get(), identity.key.get()), 1);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);

  // One whole request (headers and body by its Content-Length) read from a TLS connection.
  const auto readRequest = [](SSL* ssl, std::string& buffer) {
    for (;;) {
      const auto end = buffer.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto at = buffer.find("Content-Length: ");
        const std::size_t body = at == std::string::npos ? 0 : std::stoul(buffer.substr(at + 16));
        if (buffer.size() >= end + 4 + body) {
          std::string request = buffer.substr(0, end + 4 + body);
          buffer.erase(0, end + 4 + body);
          return request;
        }
      }
      char chunk[4096];
      const int got = SSL_read(ssl, chunk, sizeof chunk);
      if (got <= 0) return std::string();
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
  };
  const auto created = [](int id) {
    const std::string body = "<BenchmarkCPU><ID>" + std::to_string(id) + "</ID></BenchmarkCPU>";
    return "HTTP/1.1 201 Created\r\nContent-Type: application/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  std::vector<std::string> requests;  // as they came, on the first connection then the second
  std::thread server([&] {
    for (int connection = 0; connection < 2; ++connection) {
      const int peer = ::accept(listener, nullptr, nullptr);
      if (peer < 0) return;
      SSL* ssl = SSL_new(context.get());
      SSL_set_fd(ssl, peer);
      std::string buffer;
      if (SSL_accept(ssl) == 1) {
        if (connection == 0) {
          requests.push_back(readRequest(ssl, buffer));
          const std::string answer = created(7);
          SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
          requests.push_back(readRequest(ssl, buffer));  // then closed, unanswered
        } else {
          requests.push_back(readRequest(ssl, buffer));
          const std::string answer = created(8);
          SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        }
      }
      SSL_free(ssl);
      ::close(peer);
    }
  });

  TempDirectory directory;
  directory.write(kCABundleFileName, authority.certificatePEM());
  auto client = makeTestClient("https://127.0.0.1:" + std::to_string(port) + "/api/v1/", directory);
  client->setRequestDeadline(10000);
  const auto submit = [&](const char* name) {
    try {
      return client->submitObject(std::make_shared<BCCPUObj>(name));
    } catch (const BCException& e) {
      ADD_FAILURE() << e.getMessage();
      return -1;
    }
  };
  EXPECT_EQ(submit("PowerPC G4"), 7);
  EXPECT_EQ(submit("PowerPC G5"), 8);
  ::shutdown(listener, SHUT_RDWR);  // a server still waiting for the second connection ends
  server.join();
  ::close(listener);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(requests[1], HasSubstr("PowerPC G5"));
  EXPECT_EQ(requests[2], requests[1]);  // the same request, body and all, again
}

}  // namespace
}  // namespace keelson
