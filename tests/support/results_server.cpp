/*
 * Runs an HTTP or HTTPS server on loopback that keeps posted records in memory, answers filtered
 * lists of them as XML, and can be told to misbehave. A request is copied into the log, then
 * offered to the scripted faults; when none applies, answer() builds the normal reply from the
 * stored records. The calling test and the server's worker threads share Impl, whose mutex guards
 * the records, the next id, the faults, the log and the stopping flag. The options are set before
 * the server thread starts and are just read afterwards. Destruction raises the stopping flag
 * first, which wakes handlers that are waiting on purpose.
 */
#include "tests/support/results_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <rapidxml/rapidxml.hpp>

#include "tests/support/test_certificates.h"
#include "text/text.h"

namespace keelson::testing {

namespace {

constexpr const char* kApiPath = "/api/v1/";
// The first three bytes are the UTF-8 byte order mark. FaultKind::Prologue puts this text in front
// of the normal answer.
constexpr const char* kPrologue = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr const char* kXMLType = "application/xml";

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// lambda takes unsigned char since std::tolower is undefined for most negative values.
bool equalNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string xmlText(const std::string& text) {
  return text::escapeXml(text);
}

// The id is written as an element of its own ahead of the members, which keep their stored order.
// Values are escaped; the type and the member names are written as they are.
std::string recordXML(const Record& record) {
  std::string xml = "<" + record.type + "><ID>" + std::to_string(record.id) + "</ID>";
  for (const auto& [name, value] : record.members) {
    xml += "<" + name + ">" + xmlText(value) + "</" + name + ">";
  }
  return xml + "</" + record.type + ">";
}

std::string base64(const std::string& text) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 5 bytes need 4 * 2 + 1 = 9. The resize below drops that NUL again.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// The record a posted body describes, or nothing when it is not the XML of a `type` object.
std::optional<Record> parseRecord(const std::string& type, const std::string& body) {
  // rapidxml parses in place: it needs a writable, NUL-terminated text, and its nodes point into
  // it. The buffer must therefore live as long as the document is used.
  std::vector<char> buffer(body.begin(), body.end());
  buffer.push_back('\0');
  rapidxml::xml_document<> document;
  try {
    document.parse<0>(buffer.data());
  } catch (...) {
    return std::nullopt;
  }
  const rapidxml::xml_node<>* root = document.first_node();
  if (root == nullptr || std::string(root->name(), root->name_size()) != type) return std::nullopt;
  Record record;
  record.type = type;
  for (auto* member = root->first_node(); member != nullptr; member = member->next_sibling()) {
    if (member->type() != rapidxml::node_element) continue;
    const std::string name(member->name(), member->name_size());
    // A reference to another object: an element GPU with the attribute id="3" is stored as the
    // member GPUID with the value 3, and a later query has to use that name.
    if (const auto* id = member->first_attribute("id")) {
      record.members.emplace_back(name + "ID", std::string(id->value(), id->value_size()));
      continue;
    }
    const rapidxml::xml_node<>* child = member->first_node();
    // A list of references: children with the ids 1 and 2 become the single value "1,2". Children
    // without an id are left out, so the value can be empty.
    if (child != nullptr && child->type() == rapidxml::node_element) {
      std::string ids;
      for (; child != nullptr; child = child->next_sibling()) {
        if (const auto* id = child->first_attribute("id")) {
          if (!ids.empty()) ids += ",";
          ids += std::string(id->value(), id->value_size());
        }
      }
      record.members.emplace_back(name, ids);
      continue;
    }
    record.members.emplace_back(name, std::string(member->value(), member->value_size()));
  }
  return record;
}

// Splits before decoding, so an escaped "&" or "=" inside a value does not separate anything.
// "A=1&&B" gives (A, 1) and (B, empty); the empty part between the two "&" is skipped.
std::vector<std::pair<std::string, std::string>> parseQuery(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string part = query.substr(start, end - start);
    if (!part.empty()) {
      const std::size_t equals = part.find('=');
      if (equals == std::string::npos) {
        pairs.emplace_back(percentDecode(part), std::string());
      } else {
        pairs.emplace_back(percentDecode(part.substr(0, equals)),
                           percentDecode(part.substr(equals + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace

std::string percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the sign: "%2F" becomes "/", while "%2" at the end and
    // "%zz" are copied unchanged. A plus sign is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string basicCredentials(const std::string& authorization) {
  const std::string scheme = "Basic ";
  // rfind from position 0 is a prefix test, and it is case-sensitive. Another scheme gives an
  // empty string, as does text that is not valid base64 further down.
  if (authorization.rfind(scheme, 0) != 0) return {};
  const std::string encoded = authorization.substr(scheme.size());
  std::string decoded(encoded.size(), '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(encoded.data()),
                                     static_cast<int>(encoded.size()));
  if (length < 0) return {};
  decoded.resize(static_cast<std::size_t>(length));
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (std::size_t i = encoded.size(); i > 0 && encoded[i - 1] == '='; --i) decoded.pop_back();
  return decoded;
}

std::string basicAuthorization(const std::string& credentials) {
  return "Basic " + base64(credentials);
}

// Gives the first match, and an empty string for a missing header as well as for an empty one;
// hasHeader tells these two apart.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalNoCase(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& entry) { return equalNoCase(entry.first, name); });
}

// Unlike header names, member names must match in case. A missing member and an empty one both
// give an empty string.
std::string Record::value(const std::string& name) const {
  for (const auto& [key, value] : members) {
    if (key == name) return value;
  }
  return {};
}

// Like the other factories, fills in just the fields its kind uses and leaves the rest at Fault's
// defaults. forMethod, forType, times and always return the fault itself, so they can be chained
// onto the result.
Fault Fault::httpStatus(int code, std::string body) {
  Fault fault;
  fault.kind = FaultKind::Status;
  fault.status = code;
  fault.body = std::move(body);
  return fault;
}

Fault Fault::answer(std::string body) {
  Fault fault;
  fault.kind = FaultKind::Body;
  fault.body = std::move(body);
  return fault;
}

Fault Fault::of(FaultKind kind) {
  Fault fault;
  fault.kind = kind;
  return fault;
}

Fault Fault::trickle(int intervalMilliseconds, std::string body) {
  Fault fault;
  fault.kind = FaultKind::Trickle;
  fault.intervalMilliseconds = intervalMilliseconds;
  fault.body = std::move(body);
  return fault;
}

Fault Fault::huge(std::uint64_t size) {
  Fault fault;
  fault.kind = FaultKind::Huge;
  fault.size = size;
  return fault;
}

namespace {
// The literal is split after \x07 because a hex escape takes in all the hex digits that follow it,
// and the D of "Denied" is one.
constexpr char kEscapes[] =
    "\x1b[2J\x1b[H<Error>\x1b]0;owned\x07"
    "Denied\x08\x08\x7f\r\n\tline two\rover\0written\x1b[0m</Error>\n";
}  // namespace

// The length is passed explicitly because the text contains a NUL, where a conversion from a plain
// C string would stop. The subtracted 1 is the literal's own terminator.
const std::string kEscapesAnswer(kEscapes, sizeof kEscapes - 1);

Fault& Fault::forMethod(std::string m) {
  method = std::move(m);
  return *this;
}
Fault& Fault::forType(std::string t) {
  type = std::move(t);
  return *this;
}
Fault& Fault::times(int n) {
  count = n;
  return *this;
}
// takeFault counts down positive numbers only, so a fault with -1 stays in place until
// clearFaults.
Fault& Fault::always() {
  count = -1;
  return *this;
}

// The state behind ResultsServer, held by pointer so that its address stays fixed for the request
// handler and the server thread, which keep references to it. takeFault and answer lock the mutex
// themselves and it is not recursive, so a caller must not hold it.
struct ResultsServer::Impl {
  Options options;
  CertificateAuthority authority{"Keelson test authority"};
  std::string caPEM;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  // Notified once stopping is true. Stall and Trickle wait on it with a predicate that reads the
  // flag under the mutex, so a notification sent before the wait begins is not lost.
  std::condition_variable stopped;
  bool stopping = false;
  std::map<std::string, std::vector<Record>> records;
  int nextID = 100;
  std::deque<Fault> faults;
  std::vector<RecordedRequest> log;

  // The first scripted fault that applies to the request, used up by one.
  std::optional<Fault> takeFault(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      // An empty method or type matches whatever the request has. The search runs in the order the
      // faults were added, so an earlier general fault wins over a later specific one.
      if (!it->method.empty() && it->method != request.method) continue;
      if (!it->type.empty() && it->type != request.type) continue;
      // Copied before the erase, which would invalidate the element. After times(2), the first
      // request lowers the count to 1, and the second lowers it to 0 and removes the fault.
      Fault fault = *it;
      if (it->count > 0 && --it->count == 0) faults.erase(it);
      return fault;
    }
    return std::nullopt;
  }

  std::string listXML(const std::vector<Record>& found) const {
    if (found.empty()) return "<" + options.listName + "/>";
    std::string xml = "<" + options.listName + ">";
    for (const auto& record : found) xml += recordXML(record);
    return xml + "</" + options.listName + ">";
  }

  // The normal answer: status and body.
  std::pair<int, std::string> answer(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    // Credentials are checked before the path, so an unauthorised request for an unknown path gets
    // 401 and not 404. Empty requiredCredentials switch the check off.
    if (!options.requiredCredentials.empty() &&
        request.header("Authorization") != basicAuthorization(options.requiredCredentials)) {
      return {401, "<Error>Unauthorised</Error>"};
    }
    if (request.type.empty()) return {404, "<Error>Not found</Error>"};
    if (request.method == "GET") {
      const auto wanted = parseQuery(request.query);
      std::vector<Record> found;
      for (const auto& record : records[request.type]) {
        // A record matches when each pair of the query equals one of its members in both name and
        // value. Without a query there is nothing to fail, and the whole list is returned. The
        // record's id is not a member, so it is not compared here.
        const bool matches = std::all_of(wanted.begin(), wanted.end(), [&](const auto& pair) {
          return std::any_of(record.members.begin(), record.members.end(),
                             [&](const auto& member) { return member == pair; });
        });
        if (matches) found.push_back(record);
      }
      // Sends the first match without the list element around it. When nothing matches, the reply
      // is still an empty list.
      if (options.answerRecordsDirectly && !found.empty()) return {200, recordXML(found.front())};
      return {200, listXML(found)};
    }
    if (request.method == "POST") {
      std::optional<Record> record = parseRecord(request.type, request.body);
      if (!record) return {400, "<Error>Bad record</Error>"};
      // The ids come from one counter for all types, shared with addRecord, so a record gets a
      // number that no other type has used.
      record->id = nextID++;
      records[request.type].push_back(*record);
      return {201, recordXML(*record)};
    }
    return {405, "<Error>Method not allowed</Error>"};
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest request;
    request.method = req.method;
    request.target = req.target;
    const std::size_t question = req.target.find('?');
    if (question != std::string::npos) request.query = req.target.substr(question + 1);
    // For "/api/v1/Foo?A=1" the type is "Foo" and the query "A=1". A path outside the prefix
    // leaves the type empty, which answer() turns into 404.
    if (req.path.rfind(kApiPath, 0) == 0) request.type = req.path.substr(std::strlen(kApiPath));
    for (const auto& [name, value] : req.headers) request.headers.emplace(name, value);
    request.body = req.body;
    {
      // Logged before a fault can apply, so stalled and cut-off requests are recorded as well. The
      // block ends the lock before takeFault takes the same mutex.
      std::lock_guard lock(mutex);
      log.push_back(request);
    }

    const std::optional<Fault> fault = takeFault(request);
    if (fault) {
      // Only Prologue calls answer(). A POST met by one of the other kinds is therefore logged but
      // stores no record and uses up no id.
      switch (fault->kind) {
        case FaultKind::Status:
          res.status = fault->status;
          res.set_content(fault->body, "application/xml");
          return;
        case FaultKind::Body:
          res.status = 200;
          res.set_content(fault->body, "application/xml");
          return;
        case FaultKind::WrongType:
          res.status = 200;
          res.set_content("<" + options.listName +
                              "><BenchmarkOther><ID>5</ID></BenchmarkOther></" + options.listName +
                              ">",
                          "application/xml");
          return;
        case FaultKind::EmptyList:
          res.status = 200;
          res.set_content("<" + options.listName + "/>", "application/xml");
          return;
        case FaultKind::Stall: {
          std::unique_lock lock(mutex);
          // The wait releases the mutex, so other requests are served meanwhile. It ends early
          // when the server is being destroyed; otherwise the empty list goes out after
          // stallSeconds.
          stopped.wait_for(lock, std::chrono::duration<double>(fault->stallSeconds),
                           [this] { return stopping; });
          res.status = 200;
          res.set_content("<" + options.listName + "/>", "application/xml");
          return;
        }
        case FaultKind::Close:
          res.status = 200;
          // Announces 64 bytes and then fails before writing the first, so the client sees the
          // headers and a connection that ends without the promised body.
          res.set_content_provider(
              64, "application/xml",
              [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
          return;
        case FaultKind::Prologue: {
          auto [status, body] = answer(request);
          res.status = status;
          res.set_content(kPrologue + body, "application/xml");
          return;
        }
        case FaultKind::Trickle:
          res.status = 200;
          // The library calls the provider again and again with the number of bytes sent so far,
          // and each call waits one interval before it sends one byte. Returning false on stopping
          // breaks off the answer.
          res.set_chunked_content_provider(
              kXMLType, [this, body = fault->body, interval = fault->intervalMilliseconds](
                            std::size_t offset, httplib::DataSink& sink) {
                {
                  std::unique_lock lock(mutex);
                  if (stopped.wait_for(lock, std::chrono::milliseconds(interval),
                                       [this] { return stopping; })) {
                    return false;
                  }
                }
                // Without a body there is no end: a space goes out at each interval until the
                // server stops or a write fails.
                if (body.empty()) return sink.write(" ", 1);
                // A body of 3 bytes goes out at offsets 0, 1 and 2; the fourth call, after one
                // more interval, finds offset 3 and finishes the answer.
                if (offset < body.size()) return sink.write(body.data() + offset, 1);
                sink.done();
                return true;
              });
          return;
        case FaultKind::Huge: {
          res.status = 200;
          const std::string open = "<" + options.listName + ">";
          const std::string close = "</" + options.listName + ">";
          // The lower bound makes room for both tags, so they cannot overlap and size -
          // close.size() below cannot wrap around.
          const std::uint64_t size =
              std::max<std::uint64_t>(fault->size, open.size() + close.size());
          res.set_content_provider(
              size, kXMLType,
              [open, close, size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // The answer's bytes from `offset`, at most 64 KiB at a time.
                std::string block(std::min<std::size_t>(length, 64 * 1024), ' ');
                // The block starts as spaces and the tags are laid over it by absolute position,
                // so the whole answer is never in memory. With a 3-byte opening tag, a 4-byte
                // closing tag and size 10, bytes 0 to 2 open, 3 to 5 stay spaces and 6 to 9 close.
                for (std::size_t i = 0; i < block.size(); ++i) {
                  const std::uint64_t at = offset + i;
                  if (at < open.size()) {
                    block[i] = open[at];
                  } else if (at >= size - close.size()) {
                    block[i] = close[at - (size - close.size())];
                  }
                }
                return sink.write(block.data(), block.size());
              });
          return;
        }
        case FaultKind::Escapes:
          res.status = 200;
          res.set_content(kEscapesAnswer, kXMLType);
          return;
      }
    }
    auto [status, body] = answer(request);
    res.status = status;
    res.set_content(body, "application/xml");
  }
};

ResultsServer::ResultsServer() : ResultsServer(Options()) {}

ResultsServer::ResultsServer(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.options = std::move(options);
  // Read from d.options, because the parameter has just been moved from.
  d.nextID = d.options.firstID;
  d.caPEM = d.authority.certificatePEM();

  if (d.options.plainHTTP) {
    d.server = std::make_unique<httplib::Server>();
  } else {
    ServerIdentity identity;
    // The certificate then comes from an authority that caPEM does not contain, so a client that
    // trusts just caBundlePEM() refuses the handshake.
    if (d.options.untrustedCertificate) {
      const CertificateAuthority other("Keelson other authority");
      identity = other.issueServerCertificate();
    } else {
      identity = d.authority.issueServerCertificate();
    }
    d.server = std::make_unique<httplib::SSLServer>(identity.certificate.get(), identity.key.get());
  }
  if (!d.server->is_valid()) throw std::runtime_error("test server: invalid TLS setup");
  // The library gives a TLS handshake and each read and write 5 s. A test process starved
  // of processor time on a loaded machine can take longer than that between two steps of a
  // handshake, and the server then drops a client that did nothing wrong ("Failed sending
  // data to the peer"). The tests' own deadlines are the client's; the server waits longer.
  d.server->set_read_timeout(60, 0);
  d.server->set_write_timeout(60, 0);
  // Every path and method goes through one handler (the body is read by then).
  const auto handler = [&d](const httplib::Request& req, httplib::Response& res) {
    d.handle(req, res);
  };
  d.server->Get(".*", handler);
  d.server->Post(".*", handler);
  d.server->Put(".*", handler);
  d.server->Delete(".*", handler);
  // Binding here rather than on the thread makes the port known before the constructor returns. A
  // failure also throws while no thread is running yet; destroying a joinable std::thread would
  // end the process.
  d.port = d.server->bind_to_any_port("127.0.0.1");
  if (d.port <= 0) throw std::runtime_error("test server: cannot bind to 127.0.0.1");
  d.thread = std::thread([&d] {
    // Writing to a client that has gone must fail the write, not raise SIGPIPE in the test
    // process; the worker threads inherit this mask.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    d.server->listen_after_bind();
  });
  while (!d.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ResultsServer::~ResultsServer() {
  Impl& d = *impl_;
  {
    // The flag is set under the mutex so that a handler cannot test it, find it false and then
    // miss the notification.
    std::lock_guard lock(d.mutex);
    d.stopping = true;
  }
  d.stopped.notify_all();
  // Comes after the wake-up, because the join below waits for handlers still at work, and a
  // stalled one would otherwise hold it up for the rest of its stallSeconds.
  d.server->stop();
  if (d.thread.joinable()) d.thread.join();
}

int ResultsServer::port() const {
  return impl_->port;
}

std::string ResultsServer::apiBase() const {
  return (impl_->options.plainHTTP ? "http://127.0.0.1:" : "https://127.0.0.1:") +
         std::to_string(impl_->port) + kApiPath;
}

const std::string& ResultsServer::caBundlePEM() const {
  return impl_->caPEM;
}

int ResultsServer::addRecord(const std::string& type,
                             const std::vector<std::pair<std::string, std::string>>& members) {
  std::lock_guard lock(impl_->mutex);
  Record record;
  record.id = impl_->nextID++;
  record.type = type;
  record.members = members;
  impl_->records[type].push_back(record);
  return record.id;
}

// Returns a copy, which stays valid while workers add records. find is used because operator[]
// would insert an entry for an unknown type.
std::vector<Record> ResultsServer::records(const std::string& type) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->records.find(type);
  return it == impl_->records.end() ? std::vector<Record>() : it->second;
}

std::vector<Record> ResultsServer::allRecords() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Record> all;
  // Grouped by type in the map's name order, and by insertion within a type, so this is not the
  // order of arrival across types.
  for (const auto& [type, list] : impl_->records) all.insert(all.end(), list.begin(), list.end());
  return all;
}

void ResultsServer::addFault(const Fault& fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(fault);
}

void ResultsServer::clearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

std::vector<RecordedRequest> ResultsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

void ResultsServer::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

std::vector<std::string> ResultsServer::requestSummary() const {
  std::vector<std::string> lines;
  // requests() takes the lock and returns a copy, so this method must not lock the mutex itself.
  for (const auto& request : requests()) {
    std::string target = request.target;
    // A GET of "/api/v1/Foo?A=1" is listed as "GET Foo?A=1"; a target outside the prefix is kept
    // whole. Nothing is decoded.
    if (target.rfind(kApiPath, 0) == 0) target = target.substr(std::strlen(kApiPath));
    lines.push_back(request.method + " " + target);
  }
  return lines;
}

// Binds a port but does not listen on it: connections are refused, and while the socket is open
// the kernel does not hand the port to another socket asking for a free one.
UnusedLoopbackPort::UnusedLoopbackPort() {
  socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket_ < 0) throw std::runtime_error("test server: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(socket_);
    // The socket is closed by hand before this throw, because the destructor does not run for an
    // object whose constructor fails.
    throw std::runtime_error("test server: cannot bind a loopback port");
  }
  port_ = ntohs(address.sin_port);
}

UnusedLoopbackPort::~UnusedLoopbackPort() {
  ::close(socket_);
}

// Has the same form as ResultsServer::apiBase() with TLS, so a client can be pointed at either
// one.
std::string UnusedLoopbackPort::apiBase() const {
  return "https://127.0.0.1:" + std::to_string(port_) + kApiPath;
}

}  // namespace keelson::testing
