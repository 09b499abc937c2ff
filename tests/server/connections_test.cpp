// The connection layer as a hostile or careless client meets it, over the wire on loopback:
// slow clients cut at their deadlines while others are answered, a limit on the connections of
// one address, a header flood refused without keeping its memory, and HTTP/1.1 as it is
// written: pipelined requests, one way to tell a body's length, the absolute form of a target,
// and nosniff on every answer.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/server_support.h"
#include "tests/server/wire_client.h"
#include "tests/support/results_server.h"

namespace keelson::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Mode = WireConnection::Mode;

constexpr const char* kResultsPage = "/Benchmark/Keelson/Results";
const std::string kCpu = "<BenchmarkCPU><Name>Wire CPU</Name></BenchmarkCPU>";

// The connection layer does not depend on the database: these run on SQLite.
class Connections : public ::testing::Test {
 protected:
  void start(server::HttpOptions options = {}, const std::string& keyName = "alice") {
    server_ = std::make_unique<InProcessServer>(database_, *tls_, options);
    key_ = server_->issueKey(keyName);
    client_ = std::make_unique<HttpsClient>(server_->origin(), tls_->caFile);
    client_->useKey(key_);
  }
  int port() const { return portOf(server_->origin()); }
  std::string authorization() const {
    return "Authorization: " + basicAuthorization(std::string(kClientName) + ":" + key_) + "\r\n";
  }
  std::int64_t cpus() { return recordCounts(server_->storage())["BenchmarkCPU"]; }

  std::unique_ptr<TlsFiles> tls_ = makeTlsFiles();
  TestDatabase database_{Backend::Sqlite};
  std::unique_ptr<InProcessServer> server_;
  std::string key_;
  std::unique_ptr<HttpsClient> client_;
};

TEST_F(Connections, SlowClientsFromOneAddressAreCutWhileOthersAreAnswered) {
  server::HttpOptions options;
  options.handshakeTimeout = seconds(2);
  options.headerTimeout = seconds(2);
  options.bodyTimeout = seconds(3);
  start(options);

  // Each trickles a byte every 100 ms: far longer than its deadline if nothing cuts it.
  struct Slow {
    const char* what;
    Mode mode;
    std::string atOnce;
    std::string trickled;
  };
  const std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  const std::vector<Slow> cases = {
      {"TLS handshake", Mode::TcpBeforeTls, "", hello + std::string(400, '\x01')},
      {"request line", Mode::Tls, "", "GET /" + std::string(400, 'a')},
      {"headers", Mode::Tls, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n",
       "X-Slow: " + std::string(400, 'a')},
      {"body", Mode::Tls,
       "POST /api/v1/BenchmarkCPU HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
       "application/xml\r\n" +
           authorization() + "Content-Length: 100000\r\n\r\n",
       std::string(400, 'x')},
      {"nothing after the handshake", Mode::Tls, "", ""},
  };
  std::vector<std::unique_ptr<WireConnection>> connections;
  for (const Slow& c : cases) {
    connections.push_back(std::make_unique<WireConnection>(port(), c.mode, "127.0.0.2"));
  }
  std::vector<std::future<bool>> cut;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cut.push_back(std::async(std::launch::async, [&, i] {
      WireConnection& connection = *connections[i];
      if (!connection.send(cases[i].atOnce)) return true;
      if (cases[i].trickled.empty()) return connection.closedByServer(seconds(40));
      return connection.trickle(cases[i].trickled, milliseconds(100));
    }));
  }

  // Meanwhile another client is answered, request after request.
  int answered = 0;
  const auto running = [&] {
    for (auto& each : cut) {
      if (each.wait_for(milliseconds(0)) != std::future_status::ready) return true;
    }
    return false;
  };
  while (running()) {
    const HttpReply reply = client_->get("/api/v1/BenchmarkCPU?Name=x&");
    EXPECT_EQ(reply.status, 200) << reply.curlCode << " " << reply.body;
    answered += reply.status == 200 ? 1 : 0;
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_GT(answered, 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(cut[i].get()) << cases[i].what << " was not cut";
  }
  EXPECT_EQ(client_->post("/api/v1/BenchmarkCPU", kCpu).status, 201);
  EXPECT_EQ(cpus(), 1);  // the trickled body stored nothing
  server_->stop();
  const std::string log = server_->log();
  EXPECT_NE(log.find("127.0.0.2 closed: no TLS handshake"), std::string::npos) << log;
  EXPECT_NE(log.find("127.0.0.2 closed: the request headers took longer"), std::string::npos);
  EXPECT_NE(log.find("127.0.0.2 closed: the request body"), std::string::npos);
}

TEST_F(Connections, OneAddressGetsItsShareOfConnectionsAndNoMore) {
  // The share is the server's, not an event thread's: the same with one and with several.
  for (const std::size_t eventThreads : {std::size_t{1}, std::size_t{5}}) {
    SCOPED_TRACE(std::to_string(eventThreads) + " event threads");
    server::HttpOptions options;
    options.connectionsPerClient = 4;
    options.eventThreads = eventThreads;
    start(options, "alice" + std::to_string(eventThreads));
    std::vector<std::unique_ptr<WireConnection>> held;
    for (int i = 0; i < 4; ++i) {
      held.push_back(std::make_unique<WireConnection>(port(), Mode::Tls, "127.0.0.2"));
    }
    EXPECT_THROW(WireConnection(port(), Mode::Tls, "127.0.0.2"), std::runtime_error);
    // Another address is served, and the first is again once one of its connections closes.
    EXPECT_EQ(client_->get(kResultsPage).status, 200);
    held.pop_back();
    // The server counts the closed connection out once it has seen it close.
    std::unique_ptr<WireConnection> again;
    for (int attempt = 0; attempt < 100 && !again; ++attempt) {
      try {
        again = std::make_unique<WireConnection>(port(), Mode::Tls, "127.0.0.2");
      } catch (const std::runtime_error&) {
        std::this_thread::sleep_for(milliseconds(100));
      }
    }
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->send("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto answer = again->readAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    held.clear();
    again.reset();
    client_.reset();
    server_.reset();
  }
}

TEST(EventThreads, OneForEachProcessorTheServerMayRunOn) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
  }
  EXPECT_EQ(server::defaultEventThreads(), processors.size());
  // In a thread confined to fewer of them (the affinity is a thread's own).
  std::thread confined([&] {
    for (std::size_t count = 1; count <= std::min<std::size_t>(2, processors.size()); ++count) {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < count; ++i) CPU_SET(processors[i], &some);
      ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
      EXPECT_EQ(server::defaultEventThreads(), count);
    }
  });
  confined.join();
}

TEST_F(Connections, AHeaderFloodIsRefusedAndLeavesNoMemoryBehind) {
  // A few event threads: each takes memory of its own at its first connection, which would
  // count here as the flood's on a machine of many processors.
  server::HttpOptions options;
  options.eventThreads = 4;
  start(options);
  EXPECT_EQ(client_->get(kResultsPage).status, 200);
  // Four clients at once with a large but allowed header first, so that what the first
  // connections of each thread take for good (the sanitizers' per-thread caches, the TLS
  // sessions' buffers) is not counted as the flood's.
  std::vector<std::future<int>> warmUp;
  for (int c = 0; c < 4; ++c) {
    warmUp.push_back(std::async(std::launch::async, [&] {
      WireConnection client(port(), Mode::Tls);
      client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Large: " + std::string(48 << 10, 'a') +
                  "\r\n\r\n");
      const auto answer = client.readAnswer();
      return answer ? answer->status : 0;
    }));
  }
  for (auto& status : warmUp) EXPECT_NE(status.get(), 0);
  const std::size_t before = residentBytes();

  // Four clients, each sending a million header lines (about 20 MB) on its request.
  std::string lines;
  for (int i = 0; i < 4096; ++i) lines += "X-Flood: aaaaaaaaaa\r\n";
  std::vector<std::future<int>> statuses;
  for (int c = 0; c < 4; ++c) {
    statuses.push_back(std::async(std::launch::async, [&] {
      WireConnection flood(port(), Mode::Tls);
      flood.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
      for (int i = 0; i < 1000000 / 4096 && flood.send(lines); ++i) {
      }
      const auto answer = flood.readAnswer();
      return answer ? answer->status : 0;
    }));
  }
  for (auto& status : statuses) EXPECT_EQ(status.get(), 431);
  // A request within the limit is served.
  EXPECT_EQ(
      client_->send("GET", kResultsPage, std::nullopt, {"X-Large: " + std::string(48 << 10, 'a')})
          .status,
      200);
  // Kept, the flood would be 80 MB and more. What remains under the sanitizers is mostly
  // their quarantine of the clients' own freed buffers: 7-9 MiB on a quiet machine, up to
  // 18 MiB under a heavy load.
  const std::size_t after = residentBytes();
  EXPECT_LT(after, before + (24u << 20)) << before << " bytes before, " << after << " after";
}

TEST_F(Connections, PipelinedRequestsAreAnsweredInOrder) {
  start();
  WireConnection wire(port(), Mode::Tls);
  ASSERT_TRUE(
      wire.send("GET /first HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                "GET /api/v1/BenchmarkCPU?Name=x& HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                authorization() +
                "\r\n"
                "POST /api/v1/BenchmarkCPU HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                authorization() +
                "Content-Type: application/xml\r\nContent-Length: " + std::to_string(kCpu.size()) +
                "\r\n\r\n" + kCpu + "GET /third HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const auto first = wire.readAnswer();
  const auto search = wire.readAnswer();
  const auto created = wire.readAnswer();
  const auto last = wire.readAnswer();
  ASSERT_TRUE(first && search && created && last);
  EXPECT_EQ(first->status, 404);
  EXPECT_NE(first->body.find("/first"), std::string::npos) << first->body;
  EXPECT_EQ(search->status, 200);
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(last->status, 404);
  EXPECT_NE(last->body.find("/third"), std::string::npos) << last->body;
  EXPECT_EQ(cpus(), 1);
}

TEST_F(Connections, ABodyHasOneLengthOrIsRefused) {
  start();
  const std::string n = std::to_string(kCpu.size());
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  const std::string chunks = [&] {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", kCpu.size());
    return std::string(size) + "\r\n" + kCpu + "\r\n0\r\n\r\n";
  }();
  struct Case {
    const char* what;
    std::string headers;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"two lengths", "Content-Length: " + n + "\r\nContent-Length: " + n + "0\r\n", kCpu},
      {"a length, then chunked", "Content-Length: " + n + "\r\n" + chunked, chunks},
      {"chunked, then a length", chunked + "Content-Length: " + n + "\r\n", chunks},
      {"a list of lengths", "Content-Length: " + n + ", " + n + "0\r\n", kCpu},
      {"a length with a space before its colon", "Content-Length : " + n + "\r\n", kCpu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WireConnection wire(port(), Mode::Tls);
    wire.send("POST /api/v1/BenchmarkCPU HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization() +
              "Content-Type: application/xml\r\n" + c.headers + "\r\n" + c.body);
    const auto answer = wire.readAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << answer->body;
    EXPECT_EQ(answer->header("Connection"), "close");
  }
  EXPECT_EQ(cpus(), 0);
  // Each way alone is accepted.
  for (const std::string& alone :
       {"Content-Length: " + n + "\r\n\r\n" + kCpu, chunked + "\r\n" + chunks}) {
    WireConnection wire(port(), Mode::Tls);
    wire.send("POST /api/v1/BenchmarkCPU HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization() +
              "Content-Type: application/xml\r\n" + alone);
    const auto answer = wire.readAnswer();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->status == 200 || answer->status == 201) << answer->status;
  }
  EXPECT_EQ(cpus(), 1);
}

TEST_F(Connections, TheAbsoluteFormOfATargetIsServed) {
  start();
  const std::string origin = server_->origin();
  WireConnection wire(port(), Mode::Tls);
  for (const std::string& target : {origin + kResultsPage, origin + "/api/v1/BenchmarkCPU?Name=x&",
                                    origin + "/nothing-here", std::string(kResultsPage)}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(
        wire.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization() + "\r\n"));
    const auto answer = wire.readAnswer();
    ASSERT_TRUE(answer);
    if (target.find("nothing") != std::string::npos) {
      EXPECT_EQ(answer->status, 404);
      EXPECT_NE(answer->body.find("nothing at /nothing-here"), std::string::npos) << answer->body;
    } else {
      EXPECT_EQ(answer->status, 200) << answer->body;
    }
  }
}

TEST_F(Connections, EveryAnswerForbidsSniffing) {
  start();
  HttpsClient anonymous(server_->origin(), tls_->caFile);
  struct Case {
    const char* what;
    HttpsClient* client;
    std::string method;
    std::string target;
    std::optional<std::string> body;
    long status;
  };
  const std::vector<Case> cases = {
      {"a page", &anonymous, "GET", kResultsPage, std::nullopt, 200},
      {"a path that reflects", &anonymous, "GET", "/%3Cscript%3E", std::nullopt, 404},
      {"a search", client_.get(), "GET", "/api/v1/BenchmarkCPU?Name=x&", std::nullopt, 200},
      {"a creation", client_.get(), "POST", "/api/v1/BenchmarkCPU", kCpu, 201},
      {"no key", &anonymous, "GET", "/api/v1/BenchmarkCPU?Name=x&", std::nullopt, 401},
      {"a body too large", client_.get(), "POST", "/api/v1/BenchmarkCPU", std::string(2 << 20, 'x'),
       413},
      {"a method HTTP does not have", &anonymous, "BREW", kResultsPage, std::nullopt, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpReply reply =
        c.client->send(c.method, c.target, c.body, {"Content-Type: application/xml"});
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << reply.headers;
  }
}

// Answers "/at-once" at once; every other request waits in handle() until it is let go.
class HeldHandler final : public server::RequestHandler {
 public:
  server::ApiResponse handle(const server::ApiRequest& request) const override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handled_.push_back(request.path);
    }
    entered_.count_down();
    released_.wait();
    return server::textResponse(200, "handled");
  }
  std::optional<server::ApiResponse> answerAtOnce(
      const server::ApiRequest& request) const override {
    if (request.path != "/at-once") return std::nullopt;
    return server::textResponse(200, "at once");
  }
  std::vector<std::string> handled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handled_;
  }

  mutable std::latch entered_{1};
  mutable std::latch released_{1};

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> handled_;
};

TEST(AnswersAtOnce, AreMadeWhileEveryRequestThreadIsBusy) {
  const std::unique_ptr<TlsFiles> tls = makeTlsFiles();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> logFile(std::tmpfile(), &std::fclose);
  ASSERT_NE(logFile, nullptr);
  server::RequestLog log(logFile.get());
  HeldHandler handler;
  server::HttpOptions options;
  options.port = 0;
  options.certificateFile = tls->certificateFile.string();
  options.keyFile = tls->keyFile.string();
  options.workers = 1;
  server::HttpServer http(handler, options, log);
  http.bind();
  std::thread serving([&] { http.run(); });

  // The one request thread is held by a request that waits.
  auto held = std::async(std::launch::async,
                         [&] { return HttpsClient(http.baseUrl(), tls->caFile).get("/held"); });
  handler.entered_.wait();
  const HttpReply atOnce = HttpsClient(http.baseUrl(), tls->caFile).get("/at-once");
  handler.released_.count_down();
  EXPECT_EQ(atOnce.status, 200);
  EXPECT_EQ(atOnce.body, server::textResponse(200, "at once").body);
  EXPECT_EQ(atOnce.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(held.get().body, server::textResponse(200, "handled").body);
  EXPECT_EQ(handler.handled(), std::vector<std::string>{"/held"});
  http.stop();
  serving.join();
}

}  // namespace
}  // namespace keelson::testing
