/*
 * Runs nghttpd as a child process on a loopback port for as long as an Http2Server object lives.
 * The constructor writes an issued key and certificate and an empty document root into files_,
 * spawns the server on them and polls the port until a connection succeeds. Only then are pid_ and
 * port_ set, which apiBase() and the destructor rely on.
 */
#include "tests/support/http2_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/test_certificates.h"

extern char** environ;

namespace keelson::testing {

namespace {

constexpr const char* kServerProgram = "/usr/sbin/nghttpd";

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A loopback port that was free a moment ago.
int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 makes the kernel pick an unused port, which getsockname then reads back;
  // closing the socket releases it for the server.
  if (s < 0) throw std::runtime_error("HTTP/2 test server: no socket");
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof(address);
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(s);
  if (!ok) throw std::runtime_error("HTTP/2 test server: cannot find a free port");
  return ntohs(address.sin_port);
}

// Probes by connecting: the connection succeeds only once something listens on the port, and is
// closed at once without a TLS handshake.
bool accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  const sockaddr_in address = loopback(port);
  const bool connected =
      ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(s);
  return connected;
}

// Returns the child's pid, or -1 when it cannot be started; posix_spawn reports failure through
// its return value, with 0 for success.
pid_t spawnServer(const std::vector<std::string>& args) {
  std::vector<std::string> strings = args;
  const std::vector<char*> argv = pointerArray(strings);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, kServerProgram, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

}  // namespace

Http2Server::Http2Server() {
  if (!std::filesystem::exists(kServerProgram)) {
    throw std::runtime_error(std::string("HTTP/2 test server: ") + kServerProgram +
                             " is missing (Debian package nghttp2-server)");
  }
  const CertificateAuthority authority("Keelson HTTP/2 test authority");
  caPEM_ = authority.certificatePEM();
  const ServerIdentity identity = authority.issueServerCertificate();
  const auto key = files_.write("key.pem", privateKeyPEM(identity.key.get()));
  const auto certificate =
      files_.write("certificate.pem", certificatePEM(identity.certificate.get()));
  const auto root = files_.path() / "root";
  std::filesystem::create_directory(root);

  // The port is free when chosen; another process may take it before the server binds it,
  // and then the server ends at once and another port is tried.
  for (int attempt = 0; attempt < 10 && pid_ < 0; ++attempt) {
    const int port = freePort();
    const pid_t pid =
        spawnServer({kServerProgram, "--address=127.0.0.1", "--htdocs=" + root.string(),
                     std::to_string(port), key.string(), certificate.string()});
    // Not retried, since a failed spawn has nothing to do with the port chosen.
    if (pid < 0) throw std::runtime_error("HTTP/2 test server: cannot start nghttpd");
    // Up to some ten seconds for the server to listen.
    for (int wait = 0;; ++wait) {
      if (accepts(port)) {
        // Setting pid_ also ends the outer loop, whose condition needs it negative.
        pid_ = pid;
        port_ = port;
        break;
      }
      int status = 0;
      // With WNOHANG, waitpid returns 0 while the child still runs, so polling goes on; its pid
      // means it has ended and is reaped.
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // ended: try another port
      // 1000 pauses of 10 ms make the ten seconds. The child is killed and reaped here, because
      // pid_ stays -1 and the destructor would never see it.
      if (wait == 1000) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (pid_ < 0) throw std::runtime_error("HTTP/2 test server: nghttpd does not listen");
}

// Waits for the child to exit before files_, a member, is destroyed after this body.
Http2Server::~Http2Server() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string Http2Server::apiBase() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/api/v1/";
}

}  // namespace keelson::testing
