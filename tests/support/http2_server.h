// An HTTPS server on loopback that speaks HTTP/2: nghttpd, started as a child process with a
// certificate from a throw-away authority and an empty document root, so that every request
// is answered 404. libcurl negotiates HTTP/2 with it and shows the request headers in its
// informational text.
#pragma once

#include <sys/types.h>
#include <string>

#include "tests/support/test_support.h"

namespace keelson::testing {

class Http2Server {
 public:
  // Throws when nghttpd cannot be started.
  Http2Server();
  // Stops the server.
  ~Http2Server();
  Http2Server(const Http2Server&) = delete;
  Http2Server& operator=(const Http2Server&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>/api/v1/"
  std::string apiBase() const;
  // The authority the server's certificate is trusted by.
  const std::string& caBundlePEM() const { return caPEM_; }

 private:
  TempDirectory files_;
  std::string caPEM_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace keelson::testing
