// Load on the results server: the requests of one real upload (about thirty: a search and a
// creation for every record of the machine, as the first upload from a machine makes them,
// then the result) replayed in a loop by N concurrent clients, each over its own HTTPS
// keep-alive connection on loopback. Replayed, the searches find their records and the
// creations answer with the existing ones; every result posted is a new record.
// Prints requests per second and the median and 99th-percentile latency for each N, the
// median of the rounds.
//
//   perf_server_load [--database URL] [--clients 1,8,32,128] [--seconds S] [--rounds R]
//                    [--connections N] [--log FILE] [--server PATH]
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

#include "client/benchmark_client.h"
#include "model/bc_object.h"
#include "model/bc_objects.h"
#include "perf/options.h"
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
  std::string log;          // the server's request log; empty: in the temporary directory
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
  Connection(const std::string& apiBase, const std::string& caFile, const std::string& key)
      : apiBase_(apiBase) {
    handle_ = curl_easy_init();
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

Figures measure(const std::vector<Request>& upload, int clients, double seconds,
                const std::string& apiBase, const std::string& caFile, const std::string& key) {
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
        Connection connection(apiBase, caFile, key);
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parseOptions(argc, argv);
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
    std::string key = runToEnd(
        {options.server, "--database", database, "key", "add", name, "--quota", "1000000000"});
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
    const Server server(serve);
    const std::string apiBase = server.origin() + "/api/v1/";

    // One real upload on the empty database gives the requests to replay.
    Connection recorderConnection(apiBase, caFile.string(), key);
    UploadRecorder recorder(recorderConnection);
    recorder.submit(typicalResult());
    std::printf(
        "one upload: %zu requests (%zu creations)\n", recorder.requests.size(),
        static_cast<std::size_t>(std::count_if(recorder.requests.begin(), recorder.requests.end(),
                                               [](const Request& r) { return r.post; })));
    std::printf(
        "%-10s %8s %12s %9s %9s   p99 ms of searches, creations, results"
        "   (median of %d rounds of %.1f s)\n",
        "database", "clients", "requests/s", "p50 ms", "p99 ms", options.rounds, options.seconds);
    const std::string backend = database.rfind("sqlite:", 0) == 0 ? "sqlite" : "postgresql";
    for (const int clients : options.clients) {
      std::vector<double> rps, p50, p99, kind[3];
      for (int round = 0; round < options.rounds; ++round) {
        const Figures figures =
            measure(recorder.requests, clients, options.seconds, apiBase, caFile.string(), key);
        rps.push_back(figures.requestsPerSecond);
        p50.push_back(figures.p50);
        p99.push_back(figures.p99);
        for (int k = 0; k < 3; ++k) kind[k].push_back(figures.p99ByKind[k]);
      }
      std::printf("%-10s %8d %12.0f %9.2f %9.2f   %7.2f %7.2f %7.2f\n", backend.c_str(), clients,
                  median(rps), median(p50), median(p99), median(kind[0]), median(kind[1]),
                  median(kind[2]));
      std::fflush(stdout);
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "perf_server_load: " << e.what() << '\n';
    return 1;
  }
}
