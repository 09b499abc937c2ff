// More than one server process: nginx terminates TLS and balances over two `serve --http`
// servers on one PostgreSQL database, configured as the README shows. Racing clients make one
// record each through it; uploads, pages and the key check work through it; and one server
// killed under load loses no acknowledged record while the other goes on.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/benchmark_client.h"
#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "tests/server/server_support.h"
#include "tests/server/wire_client.h"
#include "tests/support/text.h"

extern char** environ;

namespace keelson::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kNginx = "/usr/sbin/nginx";

// A loopback port free at the moment it is asked for.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  try {
    WireConnection probe(port, WireConnection::Mode::Plain);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// The README's configuration for two servers, in a directory of its own with every path nginx
// writes.
std::string nginxConfig(const fs::path& dir, int port, const std::vector<std::string>& upstreams,
                        const TlsFiles& tls) {
  std::string servers;
  for (const std::string& upstream : upstreams) {
    servers += "    server " + upstream + " max_fails=1 fail_timeout=10s;\n";
  }
  const std::string d = dir.string();
  // As root, the workers keep root's access to the temporary directories.
  return std::string(::getuid() == 0 ? "user root;\n" : "") +
         "worker_processes 2;\n"
         "events { worker_connections 1024; }\n"
         "http {\n"
         "  access_log " +
         d +
         "/access.log;\n"
         "  client_body_temp_path " +
         d +
         "/body;\n"
         "  proxy_temp_path " +
         d +
         "/proxy;\n"
         "  fastcgi_temp_path " +
         d +
         "/fastcgi;\n"
         "  uwsgi_temp_path " +
         d +
         "/uwsgi;\n"
         "  scgi_temp_path " +
         d +
         "/scgi;\n"
         "  limit_conn_zone $binary_remote_addr zone=perclient:10m;\n"
         "  upstream keelson {\n" +
         servers +
         "    keepalive 64;\n"
         "    keepalive_timeout 5s;\n"
         "  }\n"
         "  server {\n"
         "    listen 127.0.0.1:" +
         std::to_string(port) +
         " ssl;\n"
         "    ssl_certificate " +
         tls.certificateFile.string() +
         ";\n"
         "    ssl_certificate_key " +
         tls.keyFile.string() +
         ";\n"
         "    client_max_body_size 1m;\n"
         "    client_header_timeout 10s;\n"
         "    client_body_timeout 60s;\n"
         // Every test client comes from this machine's one address.
         "    limit_conn perclient 64;\n"
         "    location / {\n"
         "      proxy_pass http://keelson;\n"
         "      proxy_http_version 1.1;\n"
         "      proxy_set_header Connection \"\";\n"
         "      proxy_set_header Host $http_host;\n"
         "    }\n"
         "  }\n"
         "}\n";
}

// A throw-away nginx instance, stopped at the end.
class Nginx {
 public:
  Nginx(const std::vector<std::string>& upstreams, const TlsFiles& tls) : port_(freePort()) {
    const fs::path conf =
        directory_.write("nginx.conf", nginxConfig(directory_.path(), port_, upstreams, tls));
    const std::string d = directory_.path().string();
    std::vector<std::string> args = {
        kNginx,
        "-p",
        d,
        "-c",
        conf.string(),
        "-e",
        d + "/error.log",
        "-g",
        "daemon off; master_process on; pid " + d + "/nginx.pid; error_log " + d + "/error.log;"};
    std::vector<char*> argv = pointerArray(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int rc = posix_spawn(&pid_, kNginx, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start nginx");
    for (int i = 0; i < 300 && !accepts(port_); ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("nginx ended: " + readFile(directory_.path() / "error.log"));
      }
      std::this_thread::sleep_for(milliseconds(100));
    }
  }
  ~Nginx() {
    if (pid_ <= 0) return;
    kill(pid_, SIGQUIT);  // the requests in flight finish
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string errors() const { return readFile(directory_.path() / "error.log"); }

 private:
  TempDirectory directory_;
  int port_;
  pid_t pid_ = -1;
};

class Proxy : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (!ready()) return;
    if (!fs::exists(kNginx)) GTEST_FAIL() << kNginx << " is missing (scripts/deps.sh installs it)";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const ProcessResult added = serverCommand(*database_, {"key", "add", "alice"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    key_ = added.out.substr(0, added.out.find('\n'));
    std::vector<std::string> upstreams;
    for (int i = 0; i < 2; ++i) {
      servers_.push_back(std::make_unique<ServerProcess>(std::vector<std::string>{
          "--database", database_->url(), "--listen", "127.0.0.1:0", "--http", "--log",
          (logs_.path() / ("server" + std::to_string(i) + ".log")).string()}));
      upstreams.push_back(servers_.back()->origin().substr(std::string("http://").size()));
    }
    nginx_ = std::make_unique<Nginx>(upstreams, *tls_);
    programDirectory_.write("curl-ca-bundle.crt", tls_->caPem);
  }

  std::unique_ptr<BenchmarkClient> newClient() const {
    return std::make_unique<BenchmarkClient>("KeelsonResult", nginx_->origin() + "/api/v1/",
                                             kClientName, key_,
                                             nginx_->origin() + "/Benchmark/Keelson/Result/",
                                             "Keelson/2.9 (Linux)", programDirectory_.str());
  }
  std::string serverLog(int i) const {
    return readFile(logs_.path() / ("server" + std::to_string(i) + ".log"));
  }

  std::string key_;
  TempDirectory logs_;
  TempDirectory programDirectory_;
  std::vector<std::unique_ptr<ServerProcess>> servers_;
  std::unique_ptr<Nginx> nginx_;
};

// Runs `work(i)` on `count` threads that all start together; the failures they reported.
template <typename F>
std::vector<std::string> together(int count, F work) {
  std::latch start(count);
  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        work(i);
      } catch (const BCException& e) {
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(e.getMessage());
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(e.what());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return failures;
}

TEST_P(Proxy, RacingClientsThroughTheProxyMakeOneRecordEach) {
  constexpr int kClients = 32;
  std::vector<std::array<int, 3>> ids(kClients);
  const auto failures = together(kClients, [&](int i) {
    const auto client = newClient();
    auto cpu = std::make_shared<BCCPUObj>("Proxy CPU");
    auto card = std::make_shared<BCGraphicsCardObj>("Proxy card", "", 0x1234, 0x10de, 0, 0);
    auto version = std::make_shared<BCLibraryVersionObj>("libproxy", "1.0");
    ids[static_cast<std::size_t>(i)] = {client->submitObject(cpu), client->submitObject(card),
                                        client->submitObject(version)};
  });
  ASSERT_TRUE(failures.empty()) << failures.front() << "\n" << nginx_->errors();
  for (const auto& each : ids) {
    EXPECT_GT(each[0], 0);
    EXPECT_EQ(each, ids[0]);
  }
  const auto storage = database_->open(2);
  const auto counts = recordCounts(*storage);
  EXPECT_EQ(counts.at("BenchmarkCPU"), 1);
  EXPECT_EQ(counts.at("BenchmarkGraphicsCard"), 1);
  EXPECT_EQ(counts.at("BenchmarkLibrary"), 1);
  EXPECT_EQ(counts.at("BenchmarkLibraryVersion"), 1);
  // Both servers took a share.
  EXPECT_NE(serverLog(0).find(" POST "), std::string::npos);
  EXPECT_NE(serverLog(1).find(" POST "), std::string::npos);
}

TEST_P(Proxy, UploadsPagesAndTheKeyCheckWorkThroughIt) {
  InstalledProgram keelson(tls_->caPem);
  const ProcessResult run = runInstalled(keelson, nginx_->origin(), key_);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const int id = uploadedResultId(run, nginx_->origin());
  ASSERT_GT(id, 0) << run.out;

  HttpsClient browser(nginx_->origin(), tls_->caFile);
  for (int i = 0; i < 4; ++i) {  // each server in turn
    const HttpReply page = browser.get("/Benchmark/Keelson/Result/" + std::to_string(id));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(browser.get("/Benchmark/Keelson/Results").status, 200);
  }
  HttpsClient client(nginx_->origin(), tls_->caFile);
  client.useKey(unknownKey());
  const HttpReply refused = client.get("/api/v1/BenchmarkCPU?Name=x&");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.header("WWW-Authenticate"), "Basic realm=\"Keelson results\"");
  client.useKey(key_);
  EXPECT_EQ(client.get("/api/v1/BenchmarkCPU?Name=x&").status, 200);
}

TEST_P(Proxy, AServerKilledUnderLoadLosesNoAcknowledgedRecordAndTheOtherGoesOn) {
  constexpr int kClients = 16;
  std::atomic<bool> killed{false};
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::map<int, std::string> acknowledged;  // result ID, its tag
  std::atomic<int> afterKill{0};
  std::atomic<int> failedAfterKill{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      HttpsClient client(nginx_->origin(), tls_->caFile);
      client.useKey(key_);
      for (int u = 0; !done; ++u) {
        const bool late = killed;
        const std::string tag = "client " + std::to_string(c) + " upload " + std::to_string(u);
        const HttpReply reply =
            client.post("/api/v1/KeelsonResult",
                        "<KeelsonResult><ProcessorVersion>" + tag +
                            "</ProcessorVersion><Figure_Ops_s>1.5</Figure_Ops_s></KeelsonResult>");
        if (reply.status == 201) {
          const int id = extractObjectIDFrom(reply.body, "KeelsonResult", false);
          std::lock_guard<std::mutex> lock(mutex);
          acknowledged[id] = tag;
        }
        if (late) {
          ++afterKill;
          if (reply.status != 201) ++failedAfterKill;
        }
      }
    });
  }
  // Under load, one server dies without a word.
  std::this_thread::sleep_for(seconds(2));
  EXPECT_EQ(servers_[0]->signalAndWait(SIGKILL), 128 + SIGKILL);
  killed = true;
  std::this_thread::sleep_for(seconds(3));
  done = true;
  for (auto& thread : clients) thread.join();

  // Every answered creation is stored, as it was sent.
  ASSERT_FALSE(acknowledged.empty());
  const auto storage = database_->open(2);
  for (const auto& [id, tag] : acknowledged) {
    const auto record = storage->record(id);
    ASSERT_TRUE(record) << id;
    EXPECT_EQ(record->members.at(0).value, tag);
  }
  // The other server goes on: requests sent once it was known dead are answered.
  EXPECT_GT(afterKill.load(), 0);
  EXPECT_LE(failedAfterKill.load(), kClients);  // at most the one in flight on each client
  HttpsClient client(nginx_->origin(), tls_->caFile);
  client.useKey(key_);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(client.get("/api/v1/BenchmarkCPU?Name=x&").status, 200);
  }
  EXPECT_TRUE(storage->integrityProblems().empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, Proxy, ::testing::Values(Backend::Postgres), backendTestName);

}  // namespace
}  // namespace keelson::testing
