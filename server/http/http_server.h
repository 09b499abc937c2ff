// The HTTP side: the answers of a RequestHandler (the Api) served over HTTPS (or plain HTTP
// behind a proxy that terminates TLS) by an event-driven server: a few threads that each wait
// on their share of the connections, and a pool of threads that run the requests. Every
// connection is bounded: in number per client address, in time (for the TLS handshake, the
// request line and headers, the body, and the answer) and in memory. One log line per request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "server/http/exchange.h"

namespace keelson::server {

// One event thread for each processor this process may run on (its affinity, so a server
// confined to a few processors does not start more); at least one.
std::size_t defaultEventThreads();

struct HttpOptions {
  std::string host = "127.0.0.1";
  int port = 8443;  // 0: any free port
  bool tls = true;
  std::string certificateFile;  // PEM, the server's certificate first, then its chain
  std::string keyFile;          // PEM
  std::size_t maxBodyBytes = 1 << 20;
  // The request line and headers together; a request with more is answered 431.
  std::size_t maxHeaderBytes = 64 << 10;
  // Threads that wait on the connections (each on its share, through epoll: TLS and the
  // parsing of requests are theirs), and threads that run the requests, so that one waiting on
  // the database holds up no connection but its own.
  std::size_t eventThreads = defaultEventThreads();
  std::size_t workers = 32;
  // Connections open at once, and from one client address (0: no limit; behind a proxy every
  // connection comes from the proxy's address).
  std::size_t maxConnections = 4096;
  std::size_t connectionsPerClient = 16;
  // The TLS handshake and the first request line, from the connection's start.
  std::chrono::milliseconds handshakeTimeout{10'000};
  // A request's line and headers, from the connection's start (after the handshake) or from
  // the end of the previous answer on the connection. A connection idle for this long closes.
  std::chrono::milliseconds headerTimeout{10'000};
  // A request's body, from the end of its headers; and the answer, taken by the client, from
  // the moment it is ready.
  std::chrono::milliseconds bodyTimeout{60'000};
  // The least rate of a body, in bytes a second averaged from the end of the headers, held to
  // once the body has been arriving for `headerTimeout`.
  std::size_t bodyMinRate = 1024;
  // On stop(), how long the requests in flight may take before their connections are closed.
  std::chrono::milliseconds stopGrace{3'000};
};

// Request lines and notes, one line each, written whole. Never given a key or credentials.
class RequestLog {
 public:
  explicit RequestLog(std::FILE* out) : out_(out) {}
  void write(const std::string& line);

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

class HttpServer {
 public:
  // Throws std::runtime_error when the certificate or key cannot be used, or an option is
  // out of range.
  HttpServer(const RequestHandler& api, const HttpOptions& options, RequestLog& log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listening socket (one server per address: a port in use is an error); returns
  // the port. Throws std::runtime_error naming the address and the reason.
  int bind();
  // Serves until stop(); then waits for the requests in flight, at most `stopGrace`, and
  // closes every connection. Call after bind(). Throws std::runtime_error when the server
  // cannot start.
  void run();
  // From any thread, before or during run().
  void stop();

  // "https://127.0.0.1:8443" (or http://...).
  std::string baseUrl() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace keelson::server
