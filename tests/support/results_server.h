// A small results server for the tests: HTTPS on 127.0.0.1 at an ephemeral port, with a
// certificate from a throw-away authority made at start-up.
//
// It keeps records per type, answers searches (GET <base>Type?name=value&...) by matching the
// percent-decoded query pairs against the records' members, creates records from posted XML
// with a new ID, and logs every request. Faults can be scripted per request: a status, a body
// of the test's choosing, a list whose entry has another type, a byte-order mark and XML
// declaration in front of the answer, a stalled answer, a connection closed mid-answer, an
// answer trickled out a byte at a time, a huge answer and one full of terminal escape
// sequences. It can also listen for plain HTTP instead.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace keelson::testing {

struct RecordedRequest {
  std::string method;  // "GET", "POST"
  std::string type;    // the record type: the path after the API base
  std::string target;  // path and query exactly as sent
  std::string query;   // the raw text after '?', empty when there is none
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;

  // The first value of a header, compared case-insensitively; empty when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

struct Record {
  int id = 0;
  std::string type;
  // Text members as name and value; object members as name + "ID" and the referenced ID;
  // collections as their name and the member IDs joined with commas.
  std::vector<std::pair<std::string, std::string>> members;
  std::string value(const std::string& name) const;  // empty when absent
};

enum class FaultKind {
  Status,     // answer with `status` and `body`
  Body,       // answer 200 with `body` as it is
  WrongType,  // answer 200 with a list whose first entry is of type "BenchmarkOther"
  Prologue,   // answer as usual, preceded by a UTF-8 byte-order mark and an XML declaration
  EmptyList,  // answer 200 with an empty list, whatever the records say
  Stall,      // send nothing until `stallSeconds` pass or the server stops
  Close,      // send the headers, then close the connection before the body
  Trickle,    // 200, the headers, then `body` one byte every `intervalMilliseconds` (chunked);
              // with an empty body, blanks without end until the client goes or the server stops
  Huge,       // 200 with an empty list `size` bytes long (blanks inside), made as it is sent
  Escapes,    // 200 with kEscapesAnswer
};

// Not XML, and full of what a terminal acts on: erase the screen, move the cursor, set the
// window title, ring the bell, back space, delete, a lone carriage return, a zero byte; also
// a CRLF line end, a tab and a line feed.
extern const std::string kEscapesAnswer;

struct Fault {
  FaultKind kind = FaultKind::Status;
  int status = 500;
  std::string body;
  double stallSeconds = 30;
  int intervalMilliseconds = 100;  // Trickle
  std::uint64_t size = 0;          // Huge
  std::string method;              // only requests with this method; empty: any
  std::string type;                // only requests for this record type; empty: any
  int count = 1;                   // how many matching requests it answers; -1: all of them

  static Fault httpStatus(int code, std::string body = std::string());
  static Fault answer(std::string body);
  static Fault of(FaultKind kind);
  static Fault trickle(int intervalMilliseconds, std::string body = std::string());
  static Fault huge(std::uint64_t size);
  Fault& forMethod(std::string m);
  Fault& forType(std::string t);
  Fault& times(int n);
  Fault& always();
};

class ResultsServer {
 public:
  struct Options {
    // Present a certificate from another authority than the one caBundlePEM() holds.
    bool untrustedCertificate = false;
    // The list element around search results; must not occur in any searched type name.
    std::string listName = "SearchResults";
    // Answer a search that finds something with the record itself instead of a list.
    bool answerRecordsDirectly = false;
    // When not empty: only these credentials ("user:key") are accepted, others get 401.
    std::string requiredCredentials;
    int firstID = 100;
    // Listen for plain HTTP, without TLS; apiBase() then begins with "http://".
    bool plainHTTP = false;
  };

  ResultsServer();
  explicit ResultsServer(Options options);
  ~ResultsServer();
  ResultsServer(const ResultsServer&) = delete;
  ResultsServer& operator=(const ResultsServer&) = delete;

  int port() const;
  // "https://127.0.0.1:<port>/api/v1/" ("http://" for a plain-HTTP server)
  std::string apiBase() const;
  // The certificate of the authority the server's certificate is trusted by (unless the
  // server was told to present an untrusted one).
  const std::string& caBundlePEM() const;

  // Adds a record as if a client had created it; returns its ID.
  int addRecord(const std::string& type,
                const std::vector<std::pair<std::string, std::string>>& members);
  std::vector<Record> records(const std::string& type) const;
  std::vector<Record> allRecords() const;

  void addFault(const Fault& fault);
  void clearFaults();

  std::vector<RecordedRequest> requests() const;
  void clearRequests();
  // "GET BenchmarkCPU?Name=X&", "POST BenchmarkCPU", ...: one line per request, in order.
  std::vector<std::string> requestSummary() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port on which nothing listens: it is bound without listening for the object's
// lifetime, so connections are refused and no other test can take the port meanwhile.
class UnusedLoopbackPort {
 public:
  UnusedLoopbackPort();
  ~UnusedLoopbackPort();
  UnusedLoopbackPort(const UnusedLoopbackPort&) = delete;
  UnusedLoopbackPort& operator=(const UnusedLoopbackPort&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>/api/v1/"
  std::string apiBase() const;

 private:
  int socket_ = -1;
  int port_ = 0;
};

// "user:key" from an Authorization header value "Basic <base64>"; empty for any other form.
std::string basicCredentials(const std::string& authorization);
// The Authorization header value "Basic <base64>" of "user:key".
std::string basicAuthorization(const std::string& credentials);

// Percent-decoding of a query component ("%20" → " "); other bytes are copied.
std::string percentDecode(const std::string& text);

}  // namespace keelson::testing
