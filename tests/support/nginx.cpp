/*
 * Starts an nginx child process that terminates TLS on a loopback port and balances over given
 * upstreams, then stops it again. The constructor picks a port, writes the text from nginxConfig
 * into its temporary directory, spawns nginx in the foreground and polls with accepts until a
 * connection succeeds. posix_spawn sets pid_, the polling loop watches it for an early end, and
 * the destructor signals and reaps it. The directory has to outlive the process, because the logs
 * and temporary paths lie in it.
 */
#include "tests/support/nginx.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace keelson::testing {

namespace {

namespace fs = std::filesystem;

// A loopback port free at the moment it is asked for.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port stays 0, so the kernel picks a free port at bind; getsockname then reads the choice
  // back into the same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

}  // namespace

std::string nginxConfig(const fs::path& directory, int port,
                        const std::vector<std::string>& upstreams, const fs::path& certificateFile,
                        const fs::path& keyFile, int perClient) {
  std::string servers;
  for (const std::string& upstream : upstreams) {
    servers += "    server " + upstream + " max_fails=1 fail_timeout=10s;\n";
  }
  const std::string d = directory.string();
  // As root, the workers keep root's access to the temporary directories.
  return std::string(::getuid() == 0 ? "user root;\n" : "") +
         "worker_processes 2;\n"
         "events { worker_connections 4096; }\n"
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
         certificateFile.string() +
         ";\n"
         "    ssl_certificate_key " +
         keyFile.string() +
         ";\n"
         "    client_max_body_size 1m;\n"
         "    client_header_timeout 10s;\n"
         "    client_body_timeout 60s;\n"
         "    limit_conn perclient " +
         std::to_string(perClient) +
         ";\n"
         "    location / {\n"
         "      proxy_pass http://keelson;\n"
         "      proxy_http_version 1.1;\n"
         "      proxy_set_header Connection \"\";\n"
         "      proxy_set_header Host $http_host;\n"
         "    }\n"
         "  }\n"
         "}\n";
}

Nginx::Nginx(const std::vector<std::string>& upstreams, const fs::path& certificateFile,
             const fs::path& keyFile, int perClient)
    : port_(freePort()) {
  const std::string d = directory_.path().string();
  const fs::path conf = directory_.write(
      "nginx.conf",
      nginxConfig(directory_.path(), port_, upstreams, certificateFile, keyFile, perClient));
  // "daemon off" keeps the spawned process as the master; otherwise it would fork and exit, and
  // pid_ would name a process that has ended.
  std::vector<std::string> args = {
      kNginxBinary,
      "-p",
      d,
      "-c",
      conf.string(),
      "-e",
      d + "/error.log",
      "-g",
      "daemon off; pid " + d + "/nginx.pid; error_log " + d + "/error.log;"};
  std::vector<char*> argv = pointerArray(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawn(&pid_, kNginxBinary, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("cannot start ") + kNginxBinary);
  // A generous bound against an nginx that never comes up; no measure of speed.
  for (int i = 0; i < 600 && !accepts(port_); ++i) {
    int status = 0;
    // With WNOHANG the result is 0 while nginx runs and its pid once it has ended, for instance
    // over a rejected configuration. That call also reaps it, so pid_ is cleared.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("nginx ended: " + errors());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Nginx::~Nginx() {
  // kill with -1 would signal every process the user has permission to signal, hence the guard.
  if (pid_ <= 0) return;
  kill(pid_, SIGQUIT);
  int status = 0;
  // Reaps the child, and holds back the destruction of directory_, which follows this body, until
  // nginx has finished with its files.
  waitpid(pid_, &status, 0);
}

std::string Nginx::errors() const {
  return readFile(directory_.path() / "error.log");
}

}  // namespace keelson::testing
