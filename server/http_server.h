// The HTTP side: cpp-httplib serving the Api over HTTPS (or plain HTTP behind a proxy that
// terminates TLS), one worker thread per open connection, and one log line per request.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "server/api.h"

namespace keelson::server {

struct HttpOptions {
  std::string host = "127.0.0.1";
  int port = 8443;  // 0: any free port
  bool tls = true;
  std::string certificateFile;  // PEM, the server's certificate first, then its chain
  std::string keyFile;          // PEM
  std::size_t maxBodyBytes = 1 << 20;
  // Connections served at once (a keep-alive connection holds its worker for its life);
  // more wait until a worker is free.
  std::size_t maxWorkers = 512;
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
  // Throws std::runtime_error when the certificate or key cannot be used.
  HttpServer(const Api& api, const HttpOptions& options, RequestLog& log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the listening socket; returns the port. Throws std::runtime_error.
  int bind();
  // Serves until stop(); then waits for the requests in flight. Call after bind().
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
