#include "server/http/http_server.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <microhttpd.h>
#include <netdb.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "server/text/text.h"
#include "text/text.h"

namespace keelson::server {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kListenBacklog = 1024;
// How often the deadlines of the open connections are looked at.
constexpr std::chrono::milliseconds kSweepInterval{100};
// Room in a connection's memory beyond its headers: the buffer the body is read through and
// the answer's headers.
constexpr std::size_t kConnectionMemorySlack = 32 << 10;
// A body declared larger than the limit is read and dropped before its refusal, up to this
// many times the limit.
constexpr std::uint64_t kDrainedBodyFactor = 8;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             SteadyClock::now().time_since_epoch())
      .count();
}

// "10 s", "1.5 s".
std::string secondsText(std::chrono::milliseconds span) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(span.count()) / 1000.0);
  return text;
}

const char* reasonFor(int status) {
  switch (status) {
    case 400:
      return "the request is malformed";
    case 411:
      return "the request body needs a Content-Length";
    case 413:
      return "the request body is too large";
    case 431:
      return "the request headers are too large";
    case 500:
      return "internal error";
    case 501:
      return "the request's Transfer-Encoding is not served here (only chunked)";
    default:
      return "the request was refused";
  }
}

bool isKnownMethod(std::string_view method) {
  static constexpr std::string_view kMethods[] = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                  "CONNECT", "OPTIONS", "TRACE", "PATCH"};
  return std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods);
}

bool startsCaseless(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         text::equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// "%XX" becomes its byte; a '%' without two hexadecimal digits stays as it is.
std::string decodePath(std::string_view raw) {
  if (auto decoded = percentDecode(raw)) return std::move(*decoded);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      if (auto byte = percentDecode(raw.substr(i, 3))) {
        out += *byte;
        i += 2;
        continue;
      }
    }
    out += raw[i];
  }
  return out;
}

// The request target split: the path (decoded), the raw query, and for the absolute form
// ("https://host/path?query") the host it names.
struct Target {
  std::string path;
  std::string query;
  std::optional<std::string> host;
};

std::optional<Target> parseTarget(std::string_view raw) {
  Target target;
  if (raw.empty() || raw.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  if (startsCaseless(raw, "http://") || startsCaseless(raw, "https://")) {
    raw.remove_prefix(raw.find("//") + 2);
    const std::size_t end = std::min(raw.find_first_of("/?"), raw.size());
    if (end == 0) return std::nullopt;
    target.host = std::string(raw.substr(0, end));
    raw.remove_prefix(end);
    if (raw.empty() || raw.front() == '?') {
      target.path = "/";
    }
  } else if (raw != "*" && raw.front() != '/') {
    return std::nullopt;
  }
  const std::size_t mark = raw.find('?');
  if (mark != std::string_view::npos) target.query = std::string(raw.substr(mark + 1));
  const std::string_view path = raw.substr(0, mark);
  if (!path.empty()) target.path = decodePath(path);
  return target;
}

std::string readWholeFile(const std::string& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot use the " + what + " " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) {
    throw std::runtime_error("cannot use the " + what + " " + path + ": cannot read it");
  }
  return text.str();
}

gnutls_datum_t datumOf(const std::string& text) {
  gnutls_datum_t datum;
  datum.data = reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()));
  datum.size = static_cast<unsigned int>(text.size());
  return datum;
}

// The checks the TLS library makes when the server starts, made first so that each failure
// names its file.
void checkCertificateAndKey(const HttpOptions& options, const std::string& certificate,
                            const std::string& key) {
  const gnutls_datum_t certificateDatum = datumOf(certificate);
  const gnutls_datum_t keyDatum = datumOf(key);
  gnutls_x509_crt_t* chain = nullptr;
  unsigned int count = 0;
  int code = gnutls_x509_crt_list_import2(&chain, &count, &certificateDatum, GNUTLS_X509_FMT_PEM,
                                          GNUTLS_X509_CRT_LIST_FAIL_IF_UNSORTED);
  for (unsigned int i = 0; i < count; ++i) gnutls_x509_crt_deinit(chain[i]);
  gnutls_free(chain);
  if (code < 0 || count == 0) {
    throw std::runtime_error("cannot use the certificate " + options.certificateFile + ": " +
                             (code < 0 ? gnutls_strerror(code) : "it holds no certificate"));
  }
  gnutls_x509_privkey_t privateKey = nullptr;
  gnutls_x509_privkey_init(&privateKey);
  code = gnutls_x509_privkey_import2(privateKey, &keyDatum, GNUTLS_X509_FMT_PEM, nullptr, 0);
  gnutls_x509_privkey_deinit(privateKey);
  if (code < 0) {
    throw std::runtime_error("cannot use the key " + options.keyFile + ": " +
                             gnutls_strerror(code));
  }
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_certificate_allocate_credentials(&credentials);
  code = gnutls_certificate_set_x509_key_mem2(credentials, &certificateDatum, &keyDatum,
                                              GNUTLS_X509_FMT_PEM, nullptr, 0);
  gnutls_certificate_free_credentials(credentials);
  if (code == GNUTLS_E_CERTIFICATE_KEY_MISMATCH) {
    throw std::runtime_error("the key " + options.keyFile + " does not belong to the certificate " +
                             options.certificateFile);
  }
  if (code < 0) {
    throw std::runtime_error("cannot use the certificate " + options.certificateFile +
                             " with the key " + options.keyFile + ": " + gnutls_strerror(code));
  }
}

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { reset(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  void release() { fd_ = -1; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string numericAddress(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST];
  if (address == nullptr ||
      getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
    return "-";
  }
  return host;
}

socklen_t lengthOf(const sockaddr* address) {
  return address != nullptr && address->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                              : sizeof(sockaddr_in);
}

// Where a connection is, for its deadline.
enum class Phase : int { Opening, Headers, Body, Working, Answering, Idle };

// One TCP connection. Written by the thread that serves it; its deadline also read by the
// sweeper, which closes the socket (never the descriptor) when the deadline has passed.
struct Connection {
  int fd = -1;
  std::string address;
  bool firstRequest = true;
  std::atomic<Phase> phase{Phase::Opening};
  std::atomic<std::int64_t> deadline{0};  // nowMs() time; 0: none
  std::atomic<std::int64_t> bodyStart{0};
  std::atomic<std::size_t> bodyBytes{0};
  std::atomic<bool> cut{false};
};

// One request on a connection, from its request line to its end.
struct Request {
  Connection* connection = nullptr;
  SteadyClock::time_point start = SteadyClock::now();
  std::string rawTarget;
  std::string method;
  std::string path;
  bool started = false;  // its headers have been seen
  bool bodyOverflow = false;
  ApiRequest api;
  std::optional<ApiResponse> response;  // made by the request pool, queued once resumed
  std::string submitter;
  std::string note;
};

// The request headers the server reads, gathered in one pass.
struct HeaderFacts {
  std::vector<std::string> contentLengths;
  std::vector<std::string> transferEncodings;
  std::optional<std::string> host;
  std::string authorization;
  std::string contentType;
  bool expectsContinue = false;
  bool badName = false;
};

MHD_Result gatherHeader(void* cls, MHD_ValueKind /*kind*/, const char* key, const char* value) {
  auto& facts = *static_cast<HeaderFacts*>(cls);
  const std::string_view name = key != nullptr ? key : "";
  const std::string text = value != nullptr ? value : "";
  if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) facts.badName = true;
  if (text::equalsIgnoringCase(name, "Content-Length")) {
    facts.contentLengths.push_back(std::string(text::trimBlanks(text)));
  } else if (text::equalsIgnoringCase(name, "Transfer-Encoding")) {
    facts.transferEncodings.push_back(std::string(text::trimBlanks(text)));
  } else if (text::equalsIgnoringCase(name, "Host")) {
    if (!facts.host) facts.host = text;
  } else if (text::equalsIgnoringCase(name, "Authorization")) {
    if (facts.authorization.empty()) facts.authorization = text;
  } else if (text::equalsIgnoringCase(name, "Content-Type")) {
    if (facts.contentType.empty()) facts.contentType = text;
  } else if (text::equalsIgnoringCase(name, "Expect")) {
    facts.expectsContinue =
        text::equalsIgnoringCase(std::string(text::trimBlanks(text)), "100-continue");
  }
  return MHD_YES;
}

struct ResponseDeleter {
  void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using ResponsePtr = std::unique_ptr<MHD_Response, ResponseDeleter>;

struct DaemonDeleter {
  void operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }
};
using DaemonPtr = std::unique_ptr<MHD_Daemon, DaemonDeleter>;

// The threads that run requests, so that a request waiting on the database never holds up
// the other connections of the event thread it arrived on.
class RequestPool {
 public:
  void start(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~RequestPool() { finish(); }

  // False once finish() has begun: the caller runs the job itself.
  bool push(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_ || threads_.empty()) return false;
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
  }

  // Runs what is queued, then ends the threads.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool closed_ = false;
};

}  // namespace

std::size_t defaultEventThreads() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&allowed));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void RequestLog::write(const std::string& line) {
  const std::string text = line + '\n';
  const int fd = fileno(out_);
  std::lock_guard<std::mutex> lock(mutex_);
  std::fflush(out_);  // whatever else went through the stream first
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that cannot be written does not stop the server
    done += static_cast<std::size_t>(n);
  }
}

struct HttpServer::Impl {
  const RequestHandler& api;
  HttpOptions options;
  RequestLog& log;
  std::string certificatePem;
  std::string keyPem;
  Socket listener;
  int port = 0;

  std::mutex stopMutex;
  std::condition_variable stopChanged;
  bool stopRequested = false;
  // Set once the server stops: every new connection is refused from then on.
  std::atomic<bool> refusing{false};

  static MHD_Result onAccept(void* cls, const sockaddr* /*address*/, socklen_t /*length*/) {
    return static_cast<Impl*>(cls)->refusing.load() ? MHD_NO : MHD_YES;
  }

  // The open connections, for the sweeper.
  std::mutex connectionsMutex;
  std::unordered_set<Connection*> connections;
  // Requests whose headers have arrived and that have not ended.
  std::atomic<int> inFlight{0};
  RequestPool requests;

  // What the library says while it starts, for the error when it cannot.
  std::mutex startMessagesMutex;
  std::string startMessages;
  std::atomic<bool> starting{false};

  Impl(const RequestHandler& a, const HttpOptions& o, RequestLog& l) : api(a), options(o), log(l) {}

  // --- the library's callbacks

  static void onLibraryMessage(void* cls, const char* format, va_list arguments)
      __attribute__((format(printf, 2, 0))) {
    auto& self = *static_cast<Impl*>(cls);
    if (!self.starting) return;  // per-connection complaints are in the request log
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::lock_guard<std::mutex> lock(self.startMessagesMutex);
    self.startMessages += text;
  }

  static void onConnection(void* cls, MHD_Connection* handle, void** socketContext,
                           MHD_ConnectionNotificationCode code) {
    auto& self = *static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto connection = std::make_unique<Connection>();
      if (const auto* info = MHD_get_connection_info(handle, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        connection->fd = info->connect_fd;
      }
      if (const auto* info = MHD_get_connection_info(handle, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
        connection->address = numericAddress(info->client_addr, lengthOf(info->client_addr));
      }
      const auto opening =
          self.options.tls ? self.options.handshakeTimeout : self.options.headerTimeout;
      connection->deadline = nowMs() + opening.count();
      std::lock_guard<std::mutex> lock(self.connectionsMutex);
      self.connections.insert(connection.get());
      *socketContext = connection.release();
      return;
    }
    auto* connection = static_cast<Connection*>(*socketContext);
    if (connection == nullptr) return;
    {
      // The socket is still open here, so the sweeper never shuts down a reused descriptor.
      std::lock_guard<std::mutex> lock(self.connectionsMutex);
      self.connections.erase(connection);
    }
    delete connection;
    *socketContext = nullptr;
  }

  static Connection* connectionOf(MHD_Connection* handle) {
    const auto* info = MHD_get_connection_info(handle, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<Connection*>(info->socket_context) : nullptr;
  }

  // The request line has arrived (the target as sent, before anything is decoded).
  static void* onRequestLine(void* cls, const char* uri, MHD_Connection* handle) {
    auto& self = *static_cast<Impl*>(cls);
    auto request = std::make_unique<Request>();
    request->connection = connectionOf(handle);
    request->rawTarget = uri != nullptr ? uri : "";
    if (Connection* connection = request->connection) {
      connection->phase = Phase::Headers;
      if (connection->firstRequest && self.options.tls) {
        // The handshake is done; the headers have their own time from here.
        connection->deadline = nowMs() + self.options.headerTimeout.count();
      }
      connection->firstRequest = false;
    }
    return request.release();
  }

  static void onCompleted(void* cls, MHD_Connection* handle, void** requestContext,
                          MHD_RequestTerminationCode code) {
    auto& self = *static_cast<Impl*>(cls);
    std::unique_ptr<Request> request(static_cast<Request*>(*requestContext));
    *requestContext = nullptr;
    if (!request) return;
    if (request->started) --self.inFlight;
    self.logRequest(handle, *request, code);
    if (Connection* connection = request->connection) {
      connection->phase = Phase::Idle;
      connection->deadline = nowMs() + self.options.headerTimeout.count();
    }
  }

  static MHD_Result onRequest(void* cls, MHD_Connection* handle, const char* /*url*/,
                              const char* method, const char* version, const char* uploadData,
                              std::size_t* uploadSize, void** requestContext) {
    auto& self = *static_cast<Impl*>(cls);
    auto* request = static_cast<Request*>(*requestContext);
    if (request == nullptr) return MHD_NO;
    try {
      if (!request->started) {
        request->started = true;
        ++self.inFlight;
        request->method = method != nullptr ? method : "";
        return self.begin(handle, *request, version != nullptr ? version : "");
      }
      if (*uploadSize > 0) {
        self.takeBody(*request, uploadData, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
      }
      if (request->connection != nullptr) {
        request->connection->phase = Phase::Working;
        request->connection->deadline = 0;
      }
      if (request->bodyOverflow) return self.refuse(handle, *request, 413, self.tooLarge());
      return self.dispatch(handle, *request);
    } catch (const std::exception& error) {
      request->note = error.what();
      return self.refuse(handle, *request, 500, reasonFor(500));
    }
  }

  // --- requests

  std::string tooLarge() const {
    return "the request body is larger than " + std::to_string(options.maxBodyBytes) + " bytes";
  }

  // The headers are in: checked, then answered at once or the body awaited.
  MHD_Result begin(MHD_Connection* handle, Request& request, std::string_view version) {
    HeaderFacts facts;
    MHD_get_connection_values(handle, MHD_HEADER_KIND, &gatherHeader, &facts);
    const auto target = parseTarget(request.rawTarget);
    if (target) request.path = target->path;

    if (const auto* info = MHD_get_connection_info(handle, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        info != nullptr && info->header_size > options.maxHeaderBytes) {
      return refuse(handle, request, 431,
                    "the request headers are larger than " +
                        std::to_string(options.maxHeaderBytes) + " bytes");
    }
    if (!isKnownMethod(request.method) || !target || facts.badName) {
      return refuse(handle, request, 400, reasonFor(400));
    }
    if (version == "HTTP/1.1" && !facts.host) {
      return refuse(handle, request, 400, "an HTTP/1.1 request needs a Host header");
    }
    // A message's length is told one way only: a proxy and this server must never disagree
    // on where a request ends.
    const bool chunked = !facts.transferEncodings.empty();
    if (chunked && !facts.contentLengths.empty()) {
      return refuse(handle, request, 400,
                    "the request has both a Content-Length and a Transfer-Encoding");
    }
    if (facts.contentLengths.size() > 1 &&
        std::adjacent_find(facts.contentLengths.begin(), facts.contentLengths.end(),
                           std::not_equal_to<>()) != facts.contentLengths.end()) {
      return refuse(handle, request, 400, "the request has conflicting Content-Length headers");
    }
    if (chunked && (facts.transferEncodings.size() != 1 ||
                    !text::equalsIgnoringCase(facts.transferEncodings[0], "chunked"))) {
      return refuse(handle, request, 501, reasonFor(501));
    }
    std::uint64_t length = 0;
    if (!facts.contentLengths.empty()) {
      const std::string& text = facts.contentLengths[0];
      char* end = nullptr;
      errno = 0;
      length = std::strtoull(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-' || text[0] == '+') {
        return refuse(handle, request, 400, "the request's Content-Length is not a number");
      }
    }
    const bool hasBody = chunked || length > 0;

    request.api.method = request.method;
    request.api.path = target->path;
    request.api.query = target->query;
    request.api.authorization = facts.authorization;
    request.api.host = target->host ? *target->host : facts.host.value_or("");

    if (request.method != "POST") {
      // Answered on the next call, once the library has the (empty) body: an answer queued now
      // closes the connection. Only records are posted; a body anywhere else is left unread,
      // so the connection cannot carry another request.
      return hasBody ? answer(handle, request, true) : MHD_YES;
    }
    if (facts.contentLengths.empty() && !chunked)
      return refuse(handle, request, 411, reasonFor(411));
    if (facts.contentType.rfind("multipart/", 0) == 0) {
      return refuse(handle, request, 415, "send the record as application/xml");
    }
    if (length > options.maxBodyBytes) {
      // Read to its end (within the body's deadline) and refused then: a client still sending
      // when the connection closed would see a reset instead of the answer. One that waits for
      // "100 Continue", or declares far more, is refused at once.
      if (facts.expectsContinue || length / kDrainedBodyFactor > options.maxBodyBytes) {
        return refuse(handle, request, 413, tooLarge());
      }
      request.bodyOverflow = true;
    }
    if (!hasBody) return MHD_YES;
    if (!request.bodyOverflow) request.api.body.reserve(static_cast<std::size_t>(length));
    if (Connection* connection = request.connection) {
      const std::int64_t now = nowMs();
      connection->phase = Phase::Body;
      connection->bodyBytes = 0;
      connection->bodyStart = now;
      connection->deadline = now + options.bodyTimeout.count();
    }
    return MHD_YES;
  }

  void takeBody(Request& request, const char* data, std::size_t size) {
    if (request.connection != nullptr) request.connection->bodyBytes += size;
    if (request.bodyOverflow) return;  // read to its end, for the answer to follow it
    if (request.api.body.size() + size > options.maxBodyBytes) {
      request.bodyOverflow = true;
      std::string().swap(request.api.body);
      return;
    }
    request.api.body.append(data, size);
  }

  MHD_Result answer(MHD_Connection* handle, Request& request, bool close = false) {
    request.response = api.handle(request.api);
    return queueMade(handle, request, close);
  }

  MHD_Result queueMade(MHD_Connection* handle, Request& request, bool close) {
    const ApiResponse response = std::move(*request.response);
    request.response.reset();
    request.submitter = response.submitter;
    request.note = response.logNote;
    return queue(handle, request, response.status, response.contentType, response.body,
                 response.headers, close);
  }

  // The request goes to the request pool while its connection waits, suspended; resumed, the
  // library calls again and the answer is queued.
  MHD_Result dispatch(MHD_Connection* handle, Request& request) {
    if (request.response) return queueMade(handle, request, false);
    // What waits on nothing is answered here: the hand-over and the connection's resumption
    // would cost more than the answer.
    if (std::optional<ApiResponse> response = api.answerAtOnce(request.api)) {
      request.response = std::move(response);
      return queueMade(handle, request, false);
    }
    MHD_suspend_connection(handle);
    auto job = [this, handle, &request] {
      try {
        request.response = api.handle(request.api);
      } catch (const std::exception& error) {
        request.response = textResponse(500, reasonFor(500));
        request.response->logNote = error.what();
      }
      MHD_resume_connection(handle);
    };
    if (!requests.push(job)) job();  // the pool has stopped
    return MHD_YES;
  }

  // A one-line answer, after which the connection closes: what is left of the request on it
  // cannot be told from the next request.
  MHD_Result refuse(MHD_Connection* handle, Request& request, int status,
                    const std::string& reason) {
    return queue(handle, request, status, "text/plain; charset=utf-8", reason + "\n", {}, true);
  }

  MHD_Result queue(MHD_Connection* handle, Request& request, int status,
                   const std::string& contentType, const std::string& body,
                   const std::vector<std::pair<std::string, std::string>>& headers, bool close) {
    ResponsePtr response(MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY));
    if (!response) return MHD_NO;
    MHD_add_response_header(response.get(), "Content-Type", contentType.c_str());
    MHD_add_response_header(response.get(), "X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : headers) {
      MHD_add_response_header(response.get(), name.c_str(), value.c_str());
    }
    if (close) MHD_add_response_header(response.get(), "Connection", "close");
    if (Connection* connection = request.connection) {
      connection->phase = Phase::Answering;
      connection->deadline = nowMs() + options.bodyTimeout.count();
    }
    return MHD_queue_response(handle, static_cast<unsigned int>(status), response.get());
  }

  void logRequest(MHD_Connection* handle, const Request& request, MHD_RequestTerminationCode code) {
    unsigned int status = 0;
    if (const auto* info = MHD_get_connection_info(handle, MHD_CONNECTION_INFO_HTTP_STATUS)) {
      status = info->http_status;
    }
    const Connection* connection = request.connection;
    const std::string path = request.path.empty() ? request.rawTarget : request.path;
    std::string line =
        utcTimestamp() + " " +
        (connection == nullptr || connection->address.empty() ? std::string("-")
                                                              : connection->address) +
        " " + (request.method.empty() ? "-" : printable(request.method)) + " " +
        (path.empty() ? "-" : printable(path)) + " " +
        (status == 0 ? std::string("-") : std::to_string(status));
    const auto elapsed = SteadyClock::now() - request.start;
    char text[32];
    std::snprintf(text, sizeof text, " %.2fms",
                  std::chrono::duration<double, std::milli>(elapsed).count());
    line += text;
    line += " " + (request.submitter.empty() ? std::string("-") : request.submitter);
    std::string note = printable(request.note);
    if (code != MHD_REQUEST_TERMINATED_COMPLETED_OK && note.empty()) {
      note = connection != nullptr && connection->cut         ? "closed at its deadline"
             : code == MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN ? "closed as the server stopped"
             : code == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED ? "the connection was idle too long"
                                                              : "the connection ended early";
    }
    if (!note.empty()) line += " (" + note + ")";
    log.write(line);
  }

  // --- deadlines

  // Closes the connections whose deadline has passed, or whose body arrives too slowly.
  void sweep() {
    std::vector<std::string> lines;
    const std::int64_t now = nowMs();
    {
      std::lock_guard<std::mutex> lock(connectionsMutex);
      for (Connection* connection : connections) {
        if (connection->cut) continue;
        const Phase phase = connection->phase;
        const std::int64_t deadline = connection->deadline;
        std::string why;
        if (deadline != 0 && now >= deadline) {
          why = whyLate(phase);
        } else if (phase == Phase::Body && options.bodyMinRate > 0) {
          const std::int64_t elapsed = now - connection->bodyStart;
          if (elapsed >= options.headerTimeout.count() &&
              static_cast<double>(connection->bodyBytes) * 1000.0 <
                  static_cast<double>(options.bodyMinRate) * static_cast<double>(elapsed)) {
            why = "the request body arrived slower than " + std::to_string(options.bodyMinRate) +
                  " bytes a second";
          }
        }
        if (why.empty()) continue;
        connection->cut = true;
        connection->deadline = 0;
        // The thread serving the connection sees it end and closes it.
        ::shutdown(connection->fd, SHUT_RDWR);
        if (phase != Phase::Idle) {
          lines.push_back(utcTimestamp() + " " + connection->address + " closed: " + why);
        }
      }
    }
    for (const std::string& line : lines) log.write(line);
  }

  std::string whyLate(Phase phase) const {
    switch (phase) {
      case Phase::Opening:
        return options.tls ? "no TLS handshake and request line within " +
                                 secondsText(options.handshakeTimeout)
                           : "no request headers within " + secondsText(options.headerTimeout);
      case Phase::Headers:
        return "the request headers took longer than " + secondsText(options.headerTimeout);
      case Phase::Body:
        return "the request body took longer than " + secondsText(options.bodyTimeout);
      case Phase::Answering:
        return "the answer was not taken within " + secondsText(options.bodyTimeout);
      case Phase::Working:
      case Phase::Idle:
        break;
    }
    return "idle";
  }

  bool waitForStop(std::chrono::milliseconds span) {
    std::unique_lock<std::mutex> lock(stopMutex);
    return stopChanged.wait_for(lock, span, [&] { return stopRequested; });
  }

  DaemonPtr start() {
    const std::size_t memory =
        options.maxHeaderBytes + options.maxHeaderBytes / 2 + kConnectionMemorySlack;
    const auto idleSeconds = static_cast<unsigned int>(
        (std::max(options.headerTimeout, options.handshakeTimeout).count() + 999) / 1000);
    std::vector<MHD_OptionItem> tls;
    if (options.tls) {
      tls.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(certificatePem.c_str())});
      tls.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(keyPem.c_str())});
      tls.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0,
                     const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")});
    }
    tls.push_back({MHD_OPTION_END, 0, nullptr});
    unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC |
                         MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (options.tls) flags |= MHD_USE_TLS;
    starting = true;
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, &Impl::onAccept, this, &Impl::onRequest, this,  //
        MHD_OPTION_EXTERNAL_LOGGER, &Impl::onLibraryMessage, this, MHD_OPTION_LISTEN_SOCKET,
        listener.get(),  //
        // One event thread is the library's own polling thread, without a pool.
        MHD_OPTION_THREAD_POOL_SIZE,
        static_cast<unsigned int>(options.eventThreads > 1 ? options.eventThreads : 0),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned int>(options.maxConnections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned int>(options.connectionsPerClient),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory,  //
        MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds,  //
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, this, MHD_OPTION_URI_LOG_CALLBACK,
        &Impl::onRequestLine, this, MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, this,  //
        MHD_OPTION_ARRAY, tls.data(), MHD_OPTION_END);
    starting = false;
    if (daemon == nullptr) {
      std::lock_guard<std::mutex> lock(startMessagesMutex);
      std::string why = startMessages;
      while (!why.empty() && (why.back() == '\n' || why.back() == '.')) why.pop_back();
      throw std::runtime_error("cannot start the HTTP server" +
                               (why.empty() ? std::string() : ": " + why));
    }
    return DaemonPtr(daemon);
  }
};

HttpServer::HttpServer(const RequestHandler& api, const HttpOptions& options, RequestLog& log)
    : impl_(std::make_unique<Impl>(api, options, log)) {
  // A client that hangs up while its answer is written must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (options.workers == 0 || options.eventThreads == 0 || options.maxConnections == 0 ||
      options.maxHeaderBytes == 0) {
    throw std::runtime_error("the HTTP server needs at least one worker and connection");
  }
  if (options.tls) {
    impl_->certificatePem = readWholeFile(options.certificateFile, "certificate");
    impl_->keyPem = readWholeFile(options.keyFile, "key");
    checkCertificateAndKey(options, impl_->certificatePem, impl_->keyPem);
  }
}

HttpServer::~HttpServer() = default;

int HttpServer::bind() {
  Impl& d = *impl_;
  const std::string shown = d.options.host.find(':') != std::string::npos
                                ? "[" + d.options.host + "]:" + std::to_string(d.options.port)
                                : d.options.host + ":" + std::to_string(d.options.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(d.options.port);
  const int resolved = getaddrinfo(d.options.host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    throw std::runtime_error("cannot listen on " + shown + ": " + gai_strerror(resolved));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
  std::string problem = "no address to listen on";
  for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
    Socket socket(
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (socket.get() < 0) {
      problem = std::strerror(errno);
      continue;
    }
    // A restart may take the address over from connections of the last run that are still
    // closing; never another server's (no SO_REUSEPORT: a second server on this port fails).
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket.get(), a->ai_addr, a->ai_addrlen) != 0) {
      problem = errno == EADDRINUSE ? "the address is in use (is another server running there?)"
                                    : std::strerror(errno);
      continue;
    }
    if (::listen(socket.get(), kListenBacklog) != 0) {
      problem = std::strerror(errno);
      continue;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      problem = std::strerror(errno);
      continue;
    }
    d.port =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    d.listener = std::move(socket);
    return d.port;
  }
  throw std::runtime_error("cannot listen on " + shown + ": " + problem);
}

void HttpServer::run() {
  Impl& d = *impl_;
  if (d.listener.get() < 0) throw std::runtime_error("the HTTP server was not bound");
  if (d.waitForStop(std::chrono::milliseconds(0))) return;
  DaemonPtr daemon = d.start();
  d.requests.start(d.options.workers);
  while (!d.waitForStop(kSweepInterval)) d.sweep();
  // No new connections; the requests in flight get their grace, then every connection closes.
  // New connections are refused by the accept policy rather than by quiescing the library:
  // with a pool of epoll threads its quiesce races with their own handling of the listening
  // socket and can abort the process. The library keeps the socket and closes it as it stops.
  d.refusing = true;
  d.listener.release();
  const auto end = SteadyClock::now() + d.options.stopGrace;
  while (d.inFlight > 0 && SteadyClock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    d.sweep();
  }
  // Every suspended connection is resumed before the library stops.
  d.requests.finish();
  daemon.reset();
}

void HttpServer::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->stopMutex);
    impl_->stopRequested = true;
  }
  impl_->stopChanged.notify_all();
}

std::string HttpServer::baseUrl() const {
  const std::string& host = impl_->options.host;
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return std::string(impl_->options.tls ? "https" : "http") + "://" + shown + ":" +
         std::to_string(impl_->port);
}

}  // namespace keelson::server
