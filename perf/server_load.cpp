// Load on the results server: the requests of one real upload (about thirty: a search and a
// creation for every record of the machine, as the first upload from a machine makes them,
// then the result) replayed in a loop by N concurrent clients, each over its own HTTPS
// keep-alive connection on loopback. Replayed, the searches find their records and the
// creations answer with the existing ones; every result posted is a new record.
// Prints requests per second and the median and 99th-percentile latency for each N, the
// median of the rounds.
//
//   perf_server_load [--database URL] [--clients 1,8,32,128] [--seconds S] [--rounds R]
//                    [--connections N] [--log FILE] [--server PATH] [--serve-arg ARG]...
//                    [--key-arg ARG]...
//                    [--kinds all|searches|creations|results] [--spread] [--slow N] [--proxy N]
//                    [--ceiling]
//
// --serve-arg passes one more argument to `serve`, --key-arg to `key add` (a server with a
// daily quota per key wants `--key-arg --quota --key-arg 1000000000`). --kinds replays only the
// searches or only the creations (of system records and results) of the upload, or only its
// result (every request a new result: what storing one costs). --spread makes the clients come
// from 127.0.1.1, 127.0.1.2, ... eight to an address, as many machines would (the server limits
// the connections of one address). --slow N holds N TLS connections from 127.0.0.2
// that send a request's headers one byte a second and never end them, opened again whenever the
// server closes them, for the whole run. --proxy N starts N `serve --http` servers and nginx in
// front of them (terminating TLS) and loads nginx; it needs a PostgreSQL --database.
// --ceiling also loads, after the server, the HTTP library alone in this process: the same TLS,
// the same threads, every request answered with a fixed body of 200 bytes and nothing stored.
//
// It starts the built keelson-server itself (certificates from a throw-away authority, an
// SQLite file in a temporary directory unless --database names another, the request log in
// that directory) and stops it at the end. For PostgreSQL, start a cluster first:
//   scripts/test-postgres.sh start /tmp/pg && perf_server_load --database "$(cat /tmp/pg/url)"
// Every loop is bounded by time; nothing leaves the loopback interface.
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <microhttpd.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include "client/benchmark_client.h"
#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "perf/options.h"
#include "tests/support/nginx.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using keelson::BCObject;

struct Options {
  std::string database;
  std::vector<int> clients = {1, 8, 32, 128};
  double seconds = 5;
  int rounds = 3;
  std::string connections;  // the server's database connections; empty: its default
  std::vector<std::string> serveArgs;
  std::vector<std::string> keyArgs;
  std::string kinds = "all";
  bool spread = false;
  int slow = 0;
  int proxy = 0;
  bool ceiling = false;
  std::string log;  // the server's request log; empty: in the temporary directory
  std::string server =
#ifdef KEELSON_SERVER_BINARY_DEFAULT
      KEELSON_SERVER_BINARY_DEFAULT;
#else
      "keelson-server";
#endif
};

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&] { return keelson::perf::optionValue(argc, argv, i); };
    if (arg == "--database") {
      options.database = value();
    } else if (arg == "--clients") {
      options.clients.clear();
      std::stringstream list(value());
      for (std::string item; std::getline(list, item, ',');)
        options.clients.push_back(std::stoi(item));
    } else if (arg == "--seconds") {
      options.seconds = std::stod(value());
    } else if (arg == "--rounds") {
      options.rounds = std::stoi(value());
    } else if (arg == "--log") {
      options.log = value();
    } else if (arg == "--connections") {
      options.connections = value();
    } else if (arg == "--server") {
      options.server = value();
    } else if (arg == "--serve-arg") {
      options.serveArgs.push_back(value());
    } else if (arg == "--key-arg") {
      options.keyArgs.push_back(value());
    } else if (arg == "--kinds") {
      options.kinds = value();
      if (options.kinds != "all" && options.kinds != "searches" && options.kinds != "creations" &&
          options.kinds != "results")
        throw std::runtime_error("--kinds takes all, searches, creations or results");
    } else if (arg == "--spread") {
      options.spread = true;
    } else if (arg == "--slow") {
      options.slow = std::stoi(value());
    } else if (arg == "--proxy") {
      options.proxy = std::stoi(value());
    } else if (arg == "--ceiling") {
      options.ceiling = true;
    } else {
      throw std::runtime_error("unknown option " + arg);
    }
  }
  return options;
}

// Runs the program to its end; its standard output.
std::string runToEnd(const std::vector<std::string>& args) {
  keelson::testing::TempDirectory scratch;
  const fs::path out = scratch.path() / "out";
  std::vector<std::string> strings = args;
  const std::vector<char*> argv = keelson::testing::pointerArray(strings);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot run " + args[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
  return keelson::testing::readFile(out);
}

// keelson-server serve, up once it has said where it listens.
class Server {
 public:
  explicit Server(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> strings = args;
    const std::vector<char*> argv = keelson::testing::pointerArray(strings);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    std::string text;
    char buffer[512];
    const std::string marker = "listening on ";
    while (text.find(marker) == std::string::npos ||
           text.find('\n', text.find(marker)) == std::string::npos) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("keelson-server did not start: " + text);
      text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    const std::size_t start = text.find(marker) + marker.size();
    origin_ = text.substr(start, text.find("/api/v1/", start) - start);
    std::cerr << text.substr(text.find(marker) - std::string("keelson-server: ").size());
  }
  ~Server() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  const std::string& origin() const { return origin_; }

 private:
  pid_t pid_ = -1;
  std::string origin_;
};

struct Request {
  bool post = false;
  std::string target;  // after the API base
  std::string body;
};

size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// One client: a curl handle that keeps its connection.
class Connection {
 public:
  Connection(const std::string& apiBase, const std::string& caFile, const std::string& key,
             const std::string& from = "")
      : apiBase_(apiBase) {
    handle_ = curl_easy_init();
    if (!from.empty()) curl_easy_setopt(handle_, CURLOPT_INTERFACE, ("host!" + from).c_str());
    // What every request of this client shares is set once; libcurl copies the strings.
    const std::string credentials = "Keelson_Linux_2.9:" + key;
    curl_easy_setopt(handle_, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(handle_, CURLOPT_USERPWD, credentials.c_str());
    curl_easy_setopt(handle_, CURLOPT_USERAGENT, "Keelson/2.9 (Linux)");
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body_);
    headers_ = curl_slist_append(nullptr, "content-type: application/xml");
    headers_ = curl_slist_append(headers_, "Connection: Keep-Alive");
  }
  ~Connection() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(handle_);
  }
  Connection(const Connection&) = delete;  // the handle points at this object's body
  Connection& operator=(const Connection&) = delete;

  // The answer's body; throws unless the status is 2xx.
  const std::string& send(const Request& request) {
    body_.clear();
    url_ = apiBase_ + request.target;
    curl_easy_setopt(handle_, CURLOPT_URL, url_.c_str());
    if (request.post) {
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
      curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
    } else {
      curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    }
    const CURLcode code = curl_easy_perform(handle_);
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status < 200 || status > 299) {
      throw std::runtime_error(url_ + ": " + curl_easy_strerror(code) + ", status " +
                               std::to_string(status) + ": " + body_);
    }
    return body_;
  }

 private:
  std::string apiBase_;
  std::string url_;
  std::string body_;
  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
};

std::string queryOf(const BCObject& object) {
  std::ostringstream out;
  object.generateSearchQuery(out);
  return out.str();
}

std::string xmlOf(const BCObject& object) {
  std::ostringstream out;
  object.writeXML(out, "\t", 0);
  return out.str();
}

// The client's walk: every referenced object found by search or else created, bottom-up, then
// the result posted. The requests as sent, with the IDs the server gave.
class UploadRecorder {
 public:
  explicit UploadRecorder(Connection& connection) : connection_(connection) {}

  void prepare(const std::shared_ptr<BCObject>& object) {
    if (object->getID() != -1) return;
    for (int i = 0; i < object->getNumSubObjects(); ++i)
      prepare(object->getSubObject(i)->getObject());
    for (int j = 0; j < object->getNumCollections(); ++j) {
      const auto collection = object->getCollection(j);
      for (int k = 0; k < collection->getNumObjects(); ++k) prepare(collection->getObject(k));
    }
    // A search that finds nothing and the creation that follows it, as on a new server: the
    // creation answers with the record where it exists already, so the mix stays the same
    // whatever the database holds.
    Request search{false, queryOf(*object), {}};
    connection_.send(search);
    requests.push_back(search);
    Request create{true, object->getTypeName(), xmlOf(*object)};
    object->setID(
        keelson::extractObjectIDFrom(connection_.send(create), object->getTypeName(), false));
    requests.push_back(create);
  }

  void submit(const std::shared_ptr<BCObject>& result) {
    for (int i = 0; i < result->getNumSubObjects(); ++i)
      prepare(result->getSubObject(i)->getObject());
    for (int j = 0; j < result->getNumCollections(); ++j) {
      const auto collection = result->getCollection(j);
      for (int k = 0; k < collection->getNumObjects(); ++k) prepare(collection->getObject(k));
    }
    Request create{true, result->getTypeName(), xmlOf(*result)};
    connection_.send(create);
    requests.push_back(create);
  }

  std::vector<Request> requests;

 private:
  Connection& connection_;
};

// A result as a 1920 × 1080 run on this machine makes it.
std::shared_ptr<BCObject> typicalResult() {
  auto result = std::make_shared<BCObject>("KeelsonResult");
  auto libraries =
      std::make_shared<keelson::BCObjectCollection>("Libraries", "BenchmarkLibraryVersion");
  auto drivers =
      std::make_shared<keelson::BCObjectCollection>("DriverLibraries", "BenchmarkLibraryVersion");
  result->addSubObjectCollection(libraries);
  result->addSubObjectCollection(drivers);
  auto pixman = std::make_shared<keelson::BCLibraryVersionObj>("libpixman-1", "0.42.2");
  libraries->addObject(std::make_shared<keelson::BCLibraryVersionObj>("linux", "6.1.0"));
  libraries->addObject(std::make_shared<keelson::BCLibraryVersionObj>("libc", "2.36"));
  libraries->addObject(pixman);
  libraries->addObject(std::make_shared<keelson::BCLibraryVersionObj>("libcurl", "7.88.1"));
  drivers->addObject(pixman);
  result->addSubObject(std::make_shared<keelson::BCCPUObj>("AMD EPYC 7B13 64-Core Processor"),
                       "Processor");
  result->addSubObject(
      std::make_shared<keelson::BCMotherboardObj>("Standard PC (Q35 + ICH9, 2009)", ""),
      "Motherboard");
  result->addSubObject(
      std::make_shared<keelson::BCOperatingSysVersionObj>("Linux", "Debian GNU/Linux 12"),
      "OperatingSystem");
  result->addSubObject(
      std::make_shared<keelson::BCGraphicsCardObj>("pixman memory display", "", 0, 0, 0, 0),
      "GraphicsCard");
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"ProcessorVersion", "AMD family 25"},
                                                        {"ProcessorClockSpeed", "2450000000"},
                                                        {"FSBClockSpeed", "0"},
                                                        {"L1CacheSize", "32768"},
                                                        {"L2CacheSize", "524288"},
                                                        {"L3CacheSize", "33554432"},
                                                        {"RAMSize", "25769803776"},
                                                        {"VRAMSize", "8294400"},
                                                        {"DisplayWidth", "1920"},
                                                        {"DisplayHeight", "1080"},
                                                        {"RefreshRate", "0"},
                                                        {"BitsPerPixel", "32"},
                                                        {"CopyToVRAM_MiB_s", "9876.54"},
                                                        {"WritePixelArray_MiB_s", "8765.43"},
                                                        {"CopyFromVRAM_MiB_s", "7654.32"},
                                                        {"ReadPixelArray_MiB_s", "6543.21"}}) {
    result->setField(name, value, true);
  }
  for (const char* prefix :
       {"FillRect_", "BlitRect_", "OverlappedBlitRect_", "Composite_", "CompositeSrcMask_"}) {
    for (int size = 16; size <= 1024; size *= 2) {
      const std::string dims = std::to_string(size) + "x" + std::to_string(size);
      result->setField(prefix + dims + "_Ops_s", std::to_string(1e7 / size), true);
      result->setField(prefix + dims + "_MP_s", std::to_string(size * 12.5), true);
    }
  }
  result->setField("Random_Ops_s", "123456", true);
  result->setField("Random_MP_s", "2345.67", true);
  return result;
}

struct Figures {
  double requestsPerSecond = 0;
  double p50 = 0;
  double p99 = 0;
  double p99ByKind[3] = {0, 0, 0};  // searches, creations of system records, results
};

// 0: a search, 1: a creation of a system record, 2: the result.
int kindOf(const Request& request) {
  if (!request.post) return 0;
  return request.target == "KeelsonResult" ? 2 : 1;
}

double percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0;
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return values[at];
}

// Where client `c` connects from: the default address, or one of 127.0.1.x, eight to each
// (half the server's default limit per address: the last round's connections may not all be
// counted out yet).
std::string sourceOf(int c, bool spread) {
  if (!spread) return {};
  return "127.0.1." + std::to_string(1 + c / 8);
}

Figures measure(const std::vector<Request>& upload, int clients, double seconds,
                const std::string& apiBase, const std::string& caFile, const std::string& key,
                bool spread) {
  std::atomic<bool> failed{false};
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::vector<std::vector<int>> kinds(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  Clock::time_point start;
  Clock::time_point end;
  const auto warmUp = std::chrono::milliseconds(500);
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      try {
        Connection connection(apiBase, caFile, key, sourceOf(c, spread));
        connection.send(upload.front());  // the connection is up before the clock runs
        ++ready;
        while (!go) std::this_thread::yield();
        auto& mine = latencies[static_cast<std::size_t>(c)];
        std::size_t next = static_cast<std::size_t>(c) % upload.size();
        for (;;) {
          const auto before = Clock::now();
          if (before >= end) break;
          connection.send(upload[next]);
          const auto after = Clock::now();
          if (before >= start) {
            mine.push_back(std::chrono::duration<double, std::milli>(after - before).count());
            kinds[static_cast<std::size_t>(c)].push_back(kindOf(upload[next]));
          }
          next = (next + 1) % upload.size();
        }
      } catch (const std::exception& e) {
        if (!failed.exchange(true)) std::cerr << "client failed: " << e.what() << '\n';
        ++ready;
      }
    });
  }
  while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  start = Clock::now() + warmUp;
  end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  for (auto& thread : threads) thread.join();
  if (failed) throw std::runtime_error("the load failed");

  std::vector<double> all;
  std::vector<double> byKind[3];
  for (std::size_t c = 0; c < latencies.size(); ++c) {
    all.insert(all.end(), latencies[c].begin(), latencies[c].end());
    for (std::size_t i = 0; i < latencies[c].size(); ++i) {
      byKind[kinds[c][i]].push_back(latencies[c][i]);
    }
  }
  Figures figures;
  for (int k = 0; k < 3; ++k) figures.p99ByKind[k] = percentile(byKind[k], 0.99);
  figures.requestsPerSecond = static_cast<double>(all.size()) / seconds;
  figures.p50 = percentile(all, 0.50);
  figures.p99 = percentile(all, 0.99);
  return figures;
}

// Connections from one address that each send a request's headers a byte a second and never
// end them; one the server closes (or that cannot connect) is opened again a second later.
class SlowClients {
 public:
  SlowClients(int count, int port) : slots_(static_cast<std::size_t>(count)), port_(port) {
    context_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    thread_ = std::thread([this] { run(); });
  }
  ~SlowClients() {
    stop_ = true;
    thread_.join();
    for (Slot& slot : slots_) close(slot);
    SSL_CTX_free(context_);
  }
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  // Connections through their handshake and trickling, at the last round.
  int trickling() const { return trickling_; }

 private:
  struct Slot {
    int fd = -1;
    SSL* ssl = nullptr;
    bool handshaken = false;
    std::size_t sent = 0;
  };

  static void close(Slot& slot) {
    if (slot.ssl != nullptr) SSL_free(slot.ssl);
    if (slot.fd >= 0) ::close(slot.fd);
    slot = Slot{};
  }

  void open(Slot& slot) {
    slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
    ::bind(slot.fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port_));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(slot.fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);  // in progress
    slot.ssl = SSL_new(context_);
    SSL_set_fd(slot.ssl, slot.fd);
  }

  // One step: the handshake on, or the next byte out; false when the connection is over.
  bool step(Slot& slot) {
    static const std::string request =
        "GET /api/v1/BenchmarkCPU?Name=x& HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    if (!slot.handshaken) {
      const int done = SSL_connect(slot.ssl);
      if (done == 1) {
        slot.handshaken = true;
        return true;
      }
      const int error = SSL_get_error(slot.ssl, done);
      ERR_clear_error();
      return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    }
    const char byte = slot.sent < request.size() ? request[slot.sent] : 'a';
    const int written = SSL_write(slot.ssl, &byte, 1);
    if (written == 1) {
      ++slot.sent;
      return true;
    }
    const int error = SSL_get_error(slot.ssl, written);
    ERR_clear_error();
    return error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ;
  }

  void run() {
    while (!stop_) {
      int trickling = 0;
      for (Slot& slot : slots_) {
        if (slot.fd < 0) open(slot);
        if (!step(slot)) {
          close(slot);
          continue;
        }
        // A closed connection shows as readable end of stream.
        char peek;
        if (::recv(slot.fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
          close(slot);
          continue;
        }
        trickling += slot.handshaken ? 1 : 0;
      }
      trickling_ = trickling;
      for (int i = 0; i < 10 && !stop_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::vector<Slot> slots_;
  int port_;
  SSL_CTX* context_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<int> trickling_{0};
  std::thread thread_;
};

// The HTTP library alone, with the server's TLS and threads: every request read whole and
// answered with the same 200 bytes.
class FixedAnswerServer {
 public:
  FixedAnswerServer(const std::string& certificate, const std::string& key, unsigned workers)
      : certificate_(certificate), key_(key) {
    daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_TLS, 0,
                               nullptr, nullptr, &FixedAnswerServer::answer, this,
                               MHD_OPTION_THREAD_POOL_SIZE, workers, MHD_OPTION_HTTPS_MEM_CERT,
                               certificate_.c_str(), MHD_OPTION_HTTPS_MEM_KEY, key_.c_str(),
                               MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
    if (daemon_ == nullptr) throw std::runtime_error("cannot start the fixed-answer server");
    port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~FixedAnswerServer() { MHD_stop_daemon(daemon_); }
  FixedAnswerServer(const FixedAnswerServer&) = delete;
  FixedAnswerServer& operator=(const FixedAnswerServer&) = delete;
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  static MHD_Result answer(void* cls, MHD_Connection* connection, const char*, const char*,
                           const char*, const char*, std::size_t* uploadSize, void** context) {
    auto& self = *static_cast<FixedAnswerServer*>(cls);
    if (*context == nullptr) {
      *context = &self;  // the headers: the body, if any, comes next
      return MHD_YES;
    }
    if (*uploadSize > 0) {
      *uploadSize = 0;
      return MHD_YES;
    }
    MHD_Response* response = MHD_create_response_from_buffer(
        self.body_.size(), const_cast<char*>(self.body_.data()), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, "Content-Type", "application/xml");
    const MHD_Result queued = MHD_queue_response(connection, 200, response);
    MHD_destroy_response(response);
    return queued;
  }

  std::string certificate_;
  std::string key_;
  std::string body_ = std::string(200, 'x');
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parseOptions(argc, argv);
    // A slow connection the server closes must not end this program when it writes on.
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    keelson::testing::TempDirectory directory;

    const keelson::testing::CertificateAuthority authority("Keelson load authority");
    const keelson::testing::ServerIdentity identity = authority.issueServerCertificate();
    const fs::path caFile = directory.write("ca.pem", authority.certificatePEM());
    const fs::path certificateFile =
        directory.write("cert.pem", keelson::testing::certificatePEM(identity.certificate.get()));
    const fs::path keyFile =
        directory.write("key.pem", keelson::testing::privateKeyPEM(identity.key.get()));
    const std::string database = options.database.empty()
                                     ? "sqlite:" + (directory.path() / "results.db").string()
                                     : options.database;
    const std::string name = "load" + std::to_string(getpid());
    std::vector<std::string> keyAdd = {options.server, "--database", database, "key", "add", name};
    keyAdd.insert(keyAdd.end(), options.keyArgs.begin(), options.keyArgs.end());
    std::string key = runToEnd(keyAdd);
    key = key.substr(0, key.find('\n'));

    std::vector<std::string> serve = {
        options.server,
        "serve",
        "--database",
        database,
        "--listen",
        "127.0.0.1:0",
        "--cert",
        certificateFile.string(),
        "--key",
        keyFile.string(),
        "--log",
        options.log.empty() ? (directory.path() / "requests.log").string() : options.log};
    if (!options.connections.empty()) {
      serve.push_back("--connections");
      serve.push_back(options.connections);
    }
    serve.insert(serve.end(), options.serveArgs.begin(), options.serveArgs.end());
    std::vector<std::unique_ptr<Server>> servers;
    std::unique_ptr<keelson::testing::Nginx> nginx;
    std::string front;
    if (options.proxy > 0) {
      if (database.rfind("postgresql:", 0) != 0) {
        throw std::runtime_error("--proxy needs a PostgreSQL --database");
      }
      std::vector<std::string> upstreams;
      for (int i = 0; i < options.proxy; ++i) {
        std::vector<std::string> plain(serve.begin(), serve.begin() + 6);
        plain.push_back("--http");
        plain.push_back("--log");
        plain.push_back((directory.path() / ("requests" + std::to_string(i) + ".log")).string());
        plain.insert(plain.end(), serve.begin() + 12, serve.end());
        servers.push_back(std::make_unique<Server>(plain));
        upstreams.push_back(servers.back()->origin().substr(std::string("http://").size()));
      }
      nginx = std::make_unique<keelson::testing::Nginx>(upstreams, certificateFile, keyFile, 1024);
      front = nginx->origin();
      std::printf("through nginx (%s) to %d servers\n", front.c_str(), options.proxy);
    } else {
      servers.push_back(std::make_unique<Server>(serve));
      front = servers.back()->origin();
    }
    const std::string apiBase = front + "/api/v1/";

    // One real upload on the empty database gives the requests to replay.
    Connection recorderConnection(apiBase, caFile.string(), key);
    UploadRecorder recorder(recorderConnection);
    recorder.submit(typicalResult());
    std::vector<Request> replayed;
    for (const Request& request : recorder.requests) {
      const bool wanted = options.kinds == "results" ? kindOf(request) == 2
                          : options.kinds == "all"   ? true
                                                   : (options.kinds == "searches") == !request.post;
      if (wanted) {
        replayed.push_back(request);
      }
    }
    std::unique_ptr<SlowClients> slow;
    if (options.slow > 0) {
      slow = std::make_unique<SlowClients>(options.slow,
                                           std::atoi(front.c_str() + front.rfind(':') + 1));
      std::this_thread::sleep_for(std::chrono::seconds(3));
      std::printf("%d slow connections asked for from 127.0.0.2, %d trickling\n", options.slow,
                  slow->trickling());
    }
    std::printf(
        "one upload: %zu requests (%zu creations)\n", recorder.requests.size(),
        static_cast<std::size_t>(std::count_if(recorder.requests.begin(), recorder.requests.end(),
                                               [](const Request& r) { return r.post; })));
    std::printf(
        "%-10s %8s %12s %9s %9s   p99 ms of searches, creations, results"
        "   (median of %d rounds of %.1f s)\n",
        "database", "clients", "requests/s", "p50 ms", "p99 ms", options.rounds, options.seconds);
    const std::string backend = database.rfind("sqlite:", 0) == 0 ? "sqlite" : "postgresql";
    std::unique_ptr<FixedAnswerServer> fixed;
    std::vector<std::pair<std::string, std::string>> targets = {{backend, apiBase}};
    if (options.ceiling) {
      fixed = std::make_unique<FixedAnswerServer>(keelson::testing::readFile(certificateFile),
                                                  keelson::testing::readFile(keyFile), 16);
      targets.emplace_back("ceiling", fixed->origin() + "/api/v1/");
    }
    for (const auto& [label, base] : targets) {
      for (const int clients : options.clients) {
        std::vector<double> rps, p50, p99, kind[3];
        for (int round = 0; round < options.rounds; ++round) {
          const Figures figures = measure(replayed, clients, options.seconds, base, caFile.string(),
                                          key, options.spread);
          rps.push_back(figures.requestsPerSecond);
          p50.push_back(figures.p50);
          p99.push_back(figures.p99);
          for (int k = 0; k < 3; ++k) kind[k].push_back(figures.p99ByKind[k]);
        }
        std::printf("%-10s %8d %12.0f %9.2f %9.2f   %7.2f %7.2f %7.2f\n", label.c_str(), clients,
                    median(rps), median(p50), median(p99), median(kind[0]), median(kind[1]),
                    median(kind[2]));
        std::fflush(stdout);
      }
    }
    if (slow) std::printf("slow connections trickling at the end: %d\n", slow->trickling());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "perf_server_load: " << e.what() << '\n';
    return 1;
  }
}
