// A connection to the server that writes bytes exactly as given, from a chosen loopback
// address, over TLS or plain TCP: for requests no well-behaved client sends (pipelined,
// conflicting lengths, trickled, flooded) and for counting what the server answers.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace keelson::testing {

// One answer read off the wire.
struct WireAnswer {
  int status = 0;
  std::string head;  // the status line and headers
  std::string body;
  // The first value of a header (name in any case); empty when absent.
  std::string header(const std::string& name) const;
};

class WireConnection {
 public:
  enum class Mode {
    Tls,           // the TLS handshake made before anything is sent
    Plain,         // plain TCP
    TcpBeforeTls,  // plain TCP to a TLS server: the bytes sent are the handshake's
  };

  // Connects from `from` (an address of this machine, e.g. 127.0.0.2) to 127.0.0.1:`port`.
  // Throws std::runtime_error when the connection or the handshake fails.
  WireConnection(int port, Mode mode, const std::string& from = "127.0.0.1");
  ~WireConnection();
  WireConnection(const WireConnection&) = delete;
  WireConnection& operator=(const WireConnection&) = delete;

  // False once the server has closed the connection.
  bool send(std::string_view bytes);
  // Sends `chunk` bytes every `gap` until all are sent or the server closes; true when the
  // server closed the connection first.
  bool trickle(std::string_view bytes, std::chrono::milliseconds gap, std::size_t chunk = 1);
  // The next answer; nothing when the connection ends first or `limit` passes.
  std::optional<WireAnswer> readAnswer(std::chrono::seconds limit = std::chrono::seconds(30));
  // Whether the server closes the connection (end of stream or reset) within `limit`;
  // whatever arrives before is read and dropped.
  bool closedByServer(std::chrono::seconds limit);

 private:
  // Up to `size` bytes; 0 at the end of the stream, -1 on an error or after `limit`.
  long receive(char* data, std::size_t size, std::chrono::milliseconds limit);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string buffer_;  // received, not yet taken
};

// The port of an origin such as "https://127.0.0.1:PORT".
int portOf(const std::string& origin);

// The resident memory of this process, in bytes (VmRSS of /proc/self/status).
std::size_t residentBytes();

}  // namespace keelson::testing
