// nginx as a reverse proxy that terminates TLS in front of results servers speaking plain
// HTTP on loopback: a throw-away instance in a temporary directory, configured as the README
// shows, stopped at the end.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace keelson::testing {

inline constexpr const char* kNginxBinary = "/usr/sbin/nginx";

// The configuration: TLS with the certificate and key on 127.0.0.1:`port`, balancing over the
// upstreams ("127.0.0.1:PORT"), at most `perClient` connections from one client address, and
// every path nginx writes under `directory`.
std::string nginxConfig(const std::filesystem::path& directory, int port,
                        const std::vector<std::string>& upstreams,
                        const std::filesystem::path& certificateFile,
                        const std::filesystem::path& keyFile, int perClient);

class Nginx {
 public:
  // Up once it accepts connections. Throws std::runtime_error with its error log when it ends
  // first.
  Nginx(const std::vector<std::string>& upstreams, const std::filesystem::path& certificateFile,
        const std::filesystem::path& keyFile, int perClient);
  ~Nginx();  // SIGQUIT: the requests in flight finish
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // "https://127.0.0.1:PORT"
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string errors() const;

 private:
  TempDirectory directory_;
  int port_;
  pid_t pid_ = -1;
};

}  // namespace keelson::testing
