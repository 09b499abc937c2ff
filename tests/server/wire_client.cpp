/*
 * Talks to a server on the loopback address over a blocking socket, with or without TLS, and picks
 * its HTTP/1 answers apart by hand. The constructor connects and makes any handshake, and send and
 * trickle then write raw bytes. Incoming bytes pass through receive, whose result codes tell data,
 * end of stream, timeout and an unfinished TLS record apart. What readAnswer or trickle takes in
 * but does not use up stays in buffer_, so pipelined answers come out one per call, in order.
 */
#include "tests/server/wire_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace keelson::testing {

namespace {

using Clock = std::chrono::steady_clock;

bool sameCaseless(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Walks the head from one CRLF to the next, which skips the status line. It relies on the head
// ending in CRLF, as readAnswer leaves it: the walk stops there because nothing follows.
std::string WireAnswer::header(const std::string& name) const {
  std::size_t start = head.find("\r\n");
  while (start != std::string::npos && start + 2 < head.size()) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && sameCaseless(line.substr(0, colon), name)) {
      std::size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      return line.substr(value);
    }
    start = end;
  }
  return {};
}

// Owned through a unique_ptr, so a constructor that throws halfway still releases what it had
// opened. The descriptor is closed last and here only, as SSL_free leaves one given by SSL_set_fd
// open.
struct WireConnection::Impl {
  int fd = -1;
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  bool closed = false;

  ~Impl() {
    if (ssl != nullptr) SSL_free(ssl);
    if (context != nullptr) SSL_CTX_free(context);
    if (fd >= 0) ::close(fd);
  }
};

WireConnection::WireConnection(int port, Mode mode, const std::string& from)
    : impl_(std::make_unique<Impl>()) {
  impl_->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1) {
    throw std::runtime_error("not an address: " + from);
  }
  // The local port stays 0, so the system picks a free one and only the source address is fixed.
  if (::bind(impl_->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    throw std::runtime_error("cannot bind to " + from);
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(impl_->fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  const int on = 1;
  ::setsockopt(impl_->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  timeval limit{30, 0};  // a bound against a hang, not a measure
  ::setsockopt(impl_->fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(impl_->fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // TcpBeforeTls stops here too: with ssl left null, send and receive use the bare socket.
  if (mode != Mode::Tls) return;
  impl_->context = SSL_CTX_new(TLS_client_method());
  if (impl_->context == nullptr) throw std::runtime_error("SSL_CTX_new failed");
  SSL_CTX_set_verify(impl_->context, SSL_VERIFY_NONE, nullptr);
  impl_->ssl = SSL_new(impl_->context);
  SSL_set_fd(impl_->ssl, impl_->fd);
  SSL_set_tlsext_host_name(impl_->ssl, "127.0.0.1");
  if (SSL_connect(impl_->ssl) != 1) {
    ERR_clear_error();
    throw std::runtime_error("the TLS handshake failed");
  }
}

// Defined here because the unique_ptr can only delete Impl where its type is complete.
WireConnection::~WireConnection() = default;

// Loops over partial writes. Any failure, the 30-second send timeout included, sets closed for
// good, so later calls return false without touching the socket.
bool WireConnection::send(std::string_view bytes) {
  while (!bytes.empty() && !impl_->closed) {
    long n = 0;
    if (impl_->ssl != nullptr) {
      n = SSL_write(impl_->ssl, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) ERR_clear_error();
    } else {
      n = ::send(impl_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
    }
    if (n <= 0) {
      impl_->closed = true;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return !impl_->closed;
}

bool WireConnection::trickle(std::string_view bytes, std::chrono::milliseconds gap,
                             std::size_t chunk) {
  while (!bytes.empty()) {
    // The last piece may be shorter: 5 bytes in chunks of 2 go out as 2, 2 and 1.
    const std::string_view piece = bytes.substr(0, chunk);
    bytes.remove_prefix(piece.size());
    if (!send(piece)) return true;
    // Between two bytes, a close by the server shows as readable end of stream.
    pollfd watch{impl_->fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&watch, 1, static_cast<int>(gap.count())) > 0 &&
        (watch.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0) {
      return true;
    }
    if (watch.revents & POLLIN) {
      char peek;
      // Peeking leaves the byte in place; a result of 0 means end of stream, not data.
      if (::recv(impl_->fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return true;
      if (impl_->ssl == nullptr) {
        // An answer: the request ended, no more trickling on it.
        return closedByServer(std::chrono::seconds(30));
      }
      // A TLS record may be an answer or the end: read what there is.
      char data[4096];
      const long n = receive(data, sizeof data, std::chrono::milliseconds(10));
      if (n == 0) return true;
      // Kept so that a later readAnswer still finds the answer that came during the trickle.
      if (n > 0) buffer_.append(data, static_cast<std::size_t>(n));
    }
  }
  return false;
}

long WireConnection::receive(char* data, std::size_t size, std::chrono::milliseconds limit) {
  // Bytes already decrypted inside the SSL object do not make the socket readable, so poll would
  // wait for them in vain.
  if (impl_->ssl != nullptr && SSL_pending(impl_->ssl) > 0) {
    return SSL_read(impl_->ssl, data, static_cast<int>(size));
  }
  pollfd watch{impl_->fd, POLLIN, 0};
  const int ready = ::poll(&watch, 1, static_cast<int>(limit.count()));
  if (ready <= 0) return -1;
  if (impl_->ssl != nullptr) {
    const int n = SSL_read(impl_->ssl, data, static_cast<int>(size));
    if (n > 0) return n;
    // Must come before the error queue is cleared, since SSL_get_error looks at that queue.
    const int error = SSL_get_error(impl_->ssl, n);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) return -2;  // a record not yet whole
    return 0;
  }
  const ssize_t n = ::recv(impl_->fd, data, size, 0);
  return n < 0 ? 0 : static_cast<long>(n);  // a reset is an end too
}

std::optional<WireAnswer> WireConnection::readAnswer(std::chrono::seconds limit) {
  // One deadline covers head and body, so an answer arriving in small pieces cannot stretch the
  // limit. On a timeout the bytes read so far stay in buffer_.
  const auto end = Clock::now() + limit;
  const auto more = [&] {
    char data[16384];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      const long n = receive(data, sizeof data, left);
      if (n == -2) continue;
      if (n <= 0) return false;
      buffer_.append(data, static_cast<std::size_t>(n));
      return true;
    }
  };
  std::size_t headEnd;
  while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!more()) return std::nullopt;
  }
  WireAnswer answer;
  // Keeps the CRLF of the last header line but not the blank line. With headEnd 40 and a
  // Content-Length of 5, the head is 42 bytes, the body starts at 44 and 49 bytes leave the
  // buffer.
  answer.head = buffer_.substr(0, headEnd + 2);
  if (answer.head.rfind("HTTP/1.", 0) == 0 && answer.head.size() > 12) {
    // In "HTTP/1.1 200 OK" the code starts at offset 9.
    answer.status = std::atoi(answer.head.c_str() + 9);
  }
  const std::string length = answer.header("Content-Length");
  // Without a Content-Length the body is taken as empty, and whatever follows the head counts
  // towards the next answer.
  const std::size_t bodyLength = length.empty() ? 0 : std::stoul(length);
  while (buffer_.size() < headEnd + 4 + bodyLength) {
    if (!more()) return std::nullopt;
  }
  answer.body = buffer_.substr(headEnd + 4, bodyLength);
  buffer_.erase(0, headEnd + 4 + bodyLength);
  return answer;
}

bool WireConnection::closedByServer(std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  char data[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    const long n = receive(data, sizeof data, left);
    if (n == 0) return true;
    // Data and an unfinished record (-2) both go round again; only the deadline or the end of the
    // stream settles it.
    if (n == -1) return false;
  }
}

int portOf(const std::string& origin) {
  // Without a colon, rfind gives npos, and adding 1 wraps to 0, so parsing starts at the
  // beginning.
  return std::atoi(origin.c_str() + origin.rfind(':') + 1);
}

std::size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line gives kilobytes after padding, which stoul skips: "VmRSS:  2048 kB" yields 2097152.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace keelson::testing
