/*
 * Serves the Api through cpp-httplib, over TLS or plain HTTP, with a worker pool that grows with
 * the number of open connections. The constructor builds the server and its handlers, bind() opens
 * the socket, run() accepts until stop() closes it. Requests other than POST are answered in the
 * pre-routing handler, before a body would be read; a POST goes on to a route that collects its
 * body up to the limit. Both paths end in Impl::answer(), which calls the Api. What the log line
 * needs travels from handler to handler in a thread-local context, which the logger writes out and
 * clears.
 */
#include "server/http_server.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "server/text.h"

namespace keelson::server {

namespace {

// The kernel may cap this at its own maximum.
constexpr int kListenBacklog = 1024;
constexpr std::size_t kRequestsPerConnection = 10000;
// An idle keep-alive connection is closed after this long; a stop waits for it at most this
// long. A client sends its requests back to back, so a short wait loses nothing.
constexpr time_t kKeepAliveSeconds = 2;

// The task queue's enqueue returns nothing in older cpp-httplib and a bool in newer ones.
using EnqueueResult =
    decltype(std::declval<httplib::TaskQueue&>().enqueue(std::declval<std::function<void()>>()));

// Gives enqueue() one return statement for both signatures: true for bool, because this queue
// turns no job away, and nothing for void.
template <typename Result>
Result enqueued() {
  if constexpr (std::is_same_v<Result, bool>) return true;
}

// Workers are started as connections arrive, up to the maximum, and kept: a keep-alive
// connection occupies its worker until it closes, so a fixed small pool would make every
// client beyond its size wait for another to hang up.
class WorkerPool final : public httplib::TaskQueue {
 public:
  // A maximum of 0 is raised to 1; with no worker at all, queued connections would never be
  // served.
  explicit WorkerPool(std::size_t maxThreads) : max_(maxThreads > 0 ? maxThreads : 1) {}
  ~WorkerPool() override { shutdown(); }

  EnqueueResult enqueue(std::function<void()> job) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
      // A thread is added only when the waiting jobs outnumber the idle workers: with one idle
      // worker, a first job starts none, and a second one queued before that worker wakes (2 > 1)
      // does. A worker that was notified but has not woken still counts as idle, but its job is
      // still in the queue too, so the comparison holds. At the maximum the job waits in the
      // queue.
      if (jobs_.size() > idle_ && threads_.size() < max_) {
        threads_.emplace_back([this] { work(); });
      }
    }
    // A thread just started may not be waiting yet and miss this; it finds the job through the
    // wait's predicate instead.
    wake_.notify_one();
    return enqueued<EnqueueResult>();
  }

  // Lets the workers finish what is queued, then joins them. The destructor calls it again, which
  // does nothing more because joined threads are no longer joinable.
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex, so that no worker can test the flag, miss the wake-up below and then
      // sleep for good.
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  void work() {
    for (;;) {
      // Declared inside the loop so that whatever the job holds is released before the worker
      // waits for the next one.
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        --idle_;
        // The wait ends with an empty queue only when stopping, so jobs queued before the stop are
        // still run.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Run without the lock: a job can last as long as its connection, and the other workers and
      // enqueue() need the mutex meanwhile.
      job();
    }
  }

  std::size_t max_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  // Workers inside the wait in work(); read and changed only under mutex_.
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Access to the listening socket: a deeper backlog than the library's, so that many clients
// connecting at once are not refused, and a stop that also works before the accept loop runs.
template <typename Base>
class Listener final : public Base {
 public:
  using Base::Base;
  // Calling listen() again on a socket that already listens only changes its backlog, so this must
  // come after the bind.
  void widenBacklog() { ::listen(this->svr_sock_, kListenBacklog); }
  void closeListener() {
    // The exchange hands the socket to one caller only, so stop() and the destructor can both come
    // here without closing a descriptor twice.
    const auto socket = this->svr_sock_.exchange(INVALID_SOCKET);
    if (socket != INVALID_SOCKET) {
      ::shutdown(socket, SHUT_RDWR);
      ::close(socket);
    }
  }
};

std::string opensslError() {
  const unsigned long code = ERR_get_error();
  // Takes the oldest queued error and drops the rest, so that a later failure is not explained
  // with a leftover of this one.
  ERR_clear_error();
  if (code == 0) return "unknown TLS error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// What one request's log line needs beyond the request and response.
struct RequestContext {
  // Set by the pre-routing handler. While false, the request was refused before it got there, and
  // start holds no time.
  bool active = false;
  std::chrono::steady_clock::time_point start;
  std::string submitter;
  std::string note;
};

// One worker takes a request from the pre-routing handler to the logger, so a context per thread
// needs no lock and no key to find it by.
thread_local RequestContext requestContext;

// The client's text for a refusal that brings none of its own; a status not listed gets the
// general sentence.
const char* reasonFor(int status) {
  switch (status) {
    case 400:
      return "the request is malformed";
    case 404:
      return "there is nothing at this address";
    case 405:
      return "this method is not served here";
    case 411:
      return "the request body needs a Content-Length";
    case 413:
      return "the request body is too large";
    case 414:
      return "the request address is too long";
    case 415:
      return "this kind of request body is not accepted";
    case 431:
      return "the request headers are too large";
    case 500:
      return "internal error";
    default:
      return "the request was refused";
  }
}

// The query exactly as it stands in the request target: "/list?a=1&b=2" gives "a=1&b=2", while
// "/list" and "/list?" both give an empty string.
std::string rawQuery(const httplib::Request& request) {
  const std::size_t mark = request.target.find('?');
  return mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
}

// Judges by the headers alone, without reading. Any Transfer-Encoding counts as a body, since its
// length is not known beforehand.
bool hasBody(const httplib::Request& request) {
  if (request.has_header("Transfer-Encoding")) return true;
  const std::string length = request.get_header_value("Content-Length");
  return !length.empty() && length != "0";
}

}  // namespace

void RequestLog::write(const std::string& line) {
  // The line and its end go out in one buffer, so that they are not split over two writes.
  const std::string text = line + '\n';
  const int fd = fileno(out_);
  std::lock_guard<std::mutex> lock(mutex_);
  std::fflush(out_);  // whatever else went through the stream first
  std::size_t done = 0;
  // write() may take only part of the text, so the loop goes on from where it stopped; the mutex
  // keeps other lines out until the last byte.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that cannot be written does not stop the server
    done += static_cast<std::size_t>(n);
  }
}

// Keeps references to the Api and the log, which must outlive the server, but its own copy of the
// options.
struct HttpServer::Impl {
  const Api& api;
  HttpOptions options;
  RequestLog& log;
  std::unique_ptr<httplib::Server> server;
  // These two hide whether the listener is the TLS or the plain one. They hold a bare pointer to
  // the object in server, so they are valid only while it lives.
  std::function<void()> widenBacklog;
  std::function<void()> closeListener;
  // Atomic because stop() sets it from any thread while run() may be reading it.
  std::atomic<bool> stopRequested{false};
  int port = 0;

  Impl(const Api& a, const HttpOptions& o, RequestLog& l) : api(a), options(o), log(l) {}

  // Carries one request to the Api and its response back. An exception from the Api passes through
  // to the exception handler set in configure().
  void answer(const httplib::Request& request, httplib::Response& response, std::string body) {
    ApiRequest apiRequest;
    apiRequest.method = request.method;
    apiRequest.path = request.path;
    apiRequest.query = rawQuery(request);
    apiRequest.authorization = request.get_header_value("Authorization");
    apiRequest.host = request.get_header_value("Host");
    apiRequest.body = std::move(body);
    const ApiResponse apiResponse = api.handle(apiRequest);
    response.status = apiResponse.status;
    for (const auto& [name, value] : apiResponse.headers) response.set_header(name, value);
    response.set_content(apiResponse.body, apiResponse.contentType.c_str());
    // Neither the submitter nor the note goes into the response; logRequest() picks them up from
    // here.
    requestContext.submitter = apiResponse.submitter;
    requestContext.note = apiResponse.logNote;
  }

  std::string tooLarge() const {
    return "the request body is larger than " + std::to_string(options.maxBodyBytes) + " bytes";
  }

  void refuse(httplib::Response& response, int status, const std::string& reason) {
    response.status = status;
    response.set_content(reason + "\n", "text/plain; charset=utf-8");
    // The rest of the body is not read: the connection cannot carry another request.
    response.set_header("Connection", "close");
  }

  void logRequest(const httplib::Request& request, const httplib::Response& response) {
    RequestContext& context = requestContext;
    std::string line = utcTimestamp() + " " +
                       (request.remote_addr.empty() ? "-" : request.remote_addr) + " " +
                       (request.method.empty() ? "-" : printable(request.method)) + " " +
                       (request.path.empty() ? "-" : printable(request.path)) + " " +
                       std::to_string(response.status);
    // A request refused before the pre-routing handler has no start time, so its line shows "-" in
    // place of a duration such as "1.25ms".
    if (context.active) {
      const auto elapsed = std::chrono::steady_clock::now() - context.start;
      const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
      char text[32];
      std::snprintf(text, sizeof text, " %.2fms", ms);
      line += text;
    } else {
      line += " -";
    }
    line += " " + (context.submitter.empty() ? std::string("-") : context.submitter);
    if (!context.note.empty()) line += " (" + printable(context.note) + ")";
    log.write(line);
    // Cleared for the connection's next request: if that one is refused early, it must not be
    // logged with this one's time, submitter and note.
    context = RequestContext{};
  }

  // Needs server to be set. The handlers capture this Impl, which owns the server and so lives as
  // long as they do.
  void configure() {
    httplib::Server& s = *server;
    // The library takes ownership of the pool it is given here.
    s.new_task_queue = [max = options.maxWorkers] { return new WorkerPool(max); };
    s.set_tcp_nodelay(true);
    s.set_keep_alive_max_count(kRequestsPerConnection);
    s.set_keep_alive_timeout(kKeepAliveSeconds);
    s.set_payload_max_length(options.maxBodyBytes);

    s.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      requestContext = RequestContext{true, std::chrono::steady_clock::now(), {}, {}};
      if (request.method == "POST") {
        // Records arrive with a length (or chunked), never as a form.
        if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
          refuse(response, 411, reasonFor(411));
          return httplib::Server::HandlerResponse::Handled;
        }
        // A prefix test: rfind() from position 0 can match only at the very start, whatever
        // boundary follows.
        if (request.get_header_value("Content-Type").rfind("multipart/", 0) == 0) {
          refuse(response, 415, "send the record as application/xml");
          return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
      }
      // Everything else is answered here, before the library would read a body: only records
      // are posted, and a body anywhere else is left unread.
      answer(request, response, std::string());
      // The unread body would otherwise be taken for the start of the next request on the
      // connection.
      if (hasBody(request)) response.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    });

    // Refuses an oversized body while the client still waits for leave to send it. A chunked body
    // declares no length and passes; the POST handler counts it as it arrives.
    s.set_expect_100_continue_handler([this](const httplib::Request& request,
                                             httplib::Response& response) {
      const std::string length = request.get_header_value("Content-Length");
      // A number too large for the type comes back as its highest value, so it is still refused.
      if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > options.maxBodyBytes) {
        refuse(response, 413, reasonFor(413));
        return 413;
      }
      return 100;
    });

    s.Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader& reader) {
      std::string body;
      bool overflow = false;
      const bool complete = reader([&](const char* data, std::size_t length) {
        // Tested before appending, so body never grows past the limit: with a limit of 1048576 and
        // 1048000 bytes held, a piece of 1000 would make 1049000 and stops the reading.
        if (body.size() + length > options.maxBodyBytes) {
          overflow = true;
          return false;
        }
        body.append(data, length);
        return true;
      });
      // Checked before complete, because stopping at the limit also makes the reader report
      // failure. The status test covers the library's own payload limit.
      if (overflow || response.status == 413) {
        refuse(response, 413, tooLarge());
      } else if (!complete) {
        refuse(response, 400, "the request body could not be read");
      } else {
        answer(request, response, std::move(body));
      }
    });

    s.set_error_handler([](const httplib::Request& /*request*/, httplib::Response& response) {
      // Refused before the request was understood: what is left of it on the connection
      // cannot be told from the next request, so the client must not send another on it.
      if (!requestContext.active) response.set_header("Connection", "close");
      // A body that is already there, from refuse() or the Api, is kept.
      if (response.body.empty()) {
        response.set_content(std::string(reasonFor(response.status)) + "\n",
                             "text/plain; charset=utf-8");
      }
    });
    s.set_exception_handler([](const httplib::Request& /*request*/, httplib::Response& response,
                               std::exception_ptr error) {
      response.status = 500;
      response.set_content("internal error\n", "text/plain; charset=utf-8");
      try {
        // Rethrown only to reach the message, which goes to the log; the client gets the fixed
        // text above.
        if (error) std::rethrow_exception(error);
      } catch (const std::exception& e) {
        requestContext.note = e.what();
      } catch (...) {
        requestContext.note = "unknown exception";
      }
    });
    s.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
      logRequest(request, response);
    });
  }
};

HttpServer::HttpServer(const Api& api, const HttpOptions& options, RequestLog& log)
    : impl_(std::make_unique<Impl>(api, options, log)) {
  // A client that hangs up while its answer is written must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (options.tls) {
    // The setup callback can only return true or false, so it leaves its explanation here. The
    // library calls it inside the server's constructor, before is_valid() is asked.
    std::string problem;
    auto setup = [&](SSL_CTX& context) {
      SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
      SSL_CTX_set_options(&context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
      if (SSL_CTX_use_certificate_chain_file(&context, options.certificateFile.c_str()) != 1) {
        problem = "cannot use the certificate " + options.certificateFile + ": " + opensslError();
        return false;
      }
      if (SSL_CTX_use_PrivateKey_file(&context, options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        problem = "cannot use the key " + options.keyFile + ": " + opensslError();
        return false;
      }
      // Compares the two files, so it has to follow the loading of both.
      if (SSL_CTX_check_private_key(&context) != 1) {
        problem = "the key " + options.keyFile + " does not belong to the certificate " +
                  options.certificateFile;
        return false;
      }
      return true;
    };
    auto server = std::make_unique<Listener<httplib::SSLServer>>(setup);
    if (!server->is_valid()) {
      // An empty problem means that the failure came from outside the callback's own checks.
      throw std::runtime_error(problem.empty() ? "cannot set up TLS: " + opensslError() : problem);
    }
    // Taken before the move below; the object stays where it is when its owner changes.
    auto* listener = server.get();
    impl_->widenBacklog = [listener] { listener->widenBacklog(); };
    impl_->closeListener = [listener] { listener->closeListener(); };
    impl_->server = std::move(server);
  } else {
    auto server = std::make_unique<Listener<httplib::Server>>();
    auto* listener = server.get();
    impl_->widenBacklog = [listener] { listener->widenBacklog(); };
    impl_->closeListener = [listener] { listener->closeListener(); };
    impl_->server = std::move(server);
  }
  impl_->configure();
}

// Releases the socket of a server that was bound but never run, and does nothing after stop(). A
// run() in progress must have returned before this.
HttpServer::~HttpServer() {
  impl_->closeListener();
}

int HttpServer::bind() {
  Impl& d = *impl_;
  if (d.options.port == 0) {
    // The library picks the port and returns it, or a negative number on failure.
    d.port = d.server->bind_to_any_port(d.options.host);
    if (d.port < 0) throw std::runtime_error("cannot listen on " + d.options.host);
  } else {
    if (!d.server->bind_to_port(d.options.host, d.options.port)) {
      throw std::runtime_error("cannot listen on " + d.options.host + ":" +
                               std::to_string(d.options.port));
    }
    d.port = d.options.port;
  }
  d.widenBacklog();
  return d.port;
}

void HttpServer::run() {
  // Covers a stop() that came before run(): there is no listener left to serve.
  if (impl_->stopRequested) return;
  impl_->server->listen_after_bind();
}

void HttpServer::stop() {
  // The flag goes first: a run() that starts later sees it, and one that is already accepting ends
  // when its socket closes.
  impl_->stopRequested = true;
  impl_->closeListener();
}

std::string HttpServer::baseUrl() const {
  const std::string& host = impl_->options.host;
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return std::string(impl_->options.tls ? "https" : "http") + "://" + shown + ":" +
         std::to_string(impl_->port);
}

}  // namespace keelson::server
