#include "client/benchmark_client.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "client/authorities.h"
#include "client/credential_mask.h"
#include "client/server_text.h"
#include "format/records.h"
#include "model/bc_object.h"
#include "model/text_error.h"

namespace keelson {

namespace {

struct CurlHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Diagnostics are off at level -1, the level of a client that is not verbose.
constexpr int kQuiet = -1;

bool diagnosticsOn(int debugLevel, int threshold) {
  return debugLevel >= threshold;
}

// "(label) text" and a line feed on standard output, flushed.
void diagnostic(int debugLevel, int threshold, int label, const std::string& text) {
  if (!diagnosticsOn(debugLevel, threshold)) return;
  std::cout << '(' << label << ") " << text << '\n' << std::flush;
}

void diagnostic(int debugLevel, int threshold, const std::string& text) {
  diagnostic(debugLevel, threshold, threshold, text);
}

void writeText(std::string_view text) {
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A body that is not UTF-8 text (compressed data, an image) is binary.
bool isBinary(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x06 ? 2
                               : (lead >> 4) == 0x0e ? 3
                               : (lead >> 3) == 0x1e ? 4
                                                     : 0;
    if (length == 0 || i + length > text.size()) return true;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return true;
    }
    i += length;
  }
  return false;
}

// libcurl's trace at the client's debug level. Its own text and everything received can carry
// the server's bytes (a certificate's names, headers, the answer) and the TLS records are
// binary, so those are written with their control characters escaped. What the client sends
// is written as it is, but for the credentials, which libcurl also shows in its text for
// HTTP/2.
void writeTrace(int debugLevel, CredentialMask& mask, curl_infotype type, const char* data,
                size_t size) {
  const std::string_view text(data, size);
  if (type == CURLINFO_TEXT) {
    if (debugLevel >= 4) {
      std::cout << "(4) ";
      writeText(escapeControlCharacters(maskCredentialsInText(text)));
    }
  } else if (debugLevel >= 7) {
    std::cout << "(7) ";
    const bool tls = type == CURLINFO_SSL_DATA_IN || type == CURLINFO_SSL_DATA_OUT;
    const bool body = type == CURLINFO_DATA_IN || type == CURLINFO_DATA_OUT;
    if (tls || (body && isBinary(text))) {
      // TLS records and binary bodies mean nothing on a terminal: their length does. (A piece
      // of a body may end inside a character, and is then shown by its length too.)
      const bool sent = type == CURLINFO_SSL_DATA_OUT || type == CURLINFO_DATA_OUT;
      std::cout << '[' << size << " bytes of " << (tls ? "TLS data" : "binary data")
                << (sent ? " sent" : " received") << "]\n";
    } else if (type == CURLINFO_HEADER_OUT) {
      mask.writeHeaders(std::cout, text);
    } else if (type == CURLINFO_DATA_OUT) {
      mask.writeData(std::cout, text);
    } else {
      writeText(escapeControlCharacters(text));
    }
  }
}

// The node's name occurs as a contiguous part of the type name.
bool occursIn(const rapidxml::xml_node<>* node, const std::string& typeName) {
  return typeName.find(std::string_view(node->name(), node->name_size())) != std::string::npos;
}

BCException invalidAnswer(const std::string& answer) {
  return BCException(std::string("extractObjectID") +
                         " failed. Got an invalid response from the server: \n" +
                         quoteAnswer(answer) + "\n",
                     0, 0);
}

// An element name from the answer, as a message shows it.
std::string nodeName(const rapidxml::xml_node<>* node) {
  return escapeControlCharacters(std::string_view(node->name(), node->name_size()));
}

// The parser descends once per element level, so an answer nested deeper than any record
// the server sends is refused before parsing: a hostile answer cannot exhaust the stack.
// The scan follows the parser's own reading of markup (comments, CDATA, declarations and
// processing instructions, DOCTYPE with its brackets, quoted attribute values) up to the
// point where the parser would stop with an error, so its depth is never below the parser's.
constexpr std::size_t kMaximumNesting = 512;

bool nestedTooDeep(std::string_view text) {
  // The parser stops at the first zero byte.
  text = text.substr(0, text.find('\0'));
  const std::size_t n = text.size();
  auto skipPast = [&](std::size_t from, std::string_view end) {
    const std::size_t at = text.find(end, from);
    return at == std::string_view::npos ? n : at + end.size();
  };
  auto startsAt = [&](std::size_t at, std::string_view what) {
    return text.substr(at, what.size()) == what;
  };
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };

  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < n) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    if (startsAt(i, "</")) {
      if (depth > 0) --depth;
      i = skipPast(i, ">");
    } else if (startsAt(i, "<?")) {
      i = skipPast(i + 2, "?>");
    } else if (startsAt(i, "<!--")) {
      i = skipPast(i + 4, "-->");
    } else if (startsAt(i, "<![CDATA[")) {
      i = skipPast(i + 9, "]]>");
    } else if (startsAt(i, "<!DOCTYPE") && i + 9 < n && isSpace(text[i + 9])) {
      i += 9;
      while (i < n && text[i] != '>') {
        if (text[i] == '[') {
          int brackets = 1;
          ++i;
          while (i < n && brackets > 0) {
            if (text[i] == '[') ++brackets;
            if (text[i] == ']') --brackets;
            ++i;
          }
        } else {
          ++i;
        }
      }
      ++i;
    } else if (startsAt(i, "<!")) {
      i = skipPast(i + 2, ">");
    } else {
      // A start tag: to its '>' outside quoted attribute values; "/>" closes it at once.
      if (++depth > kMaximumNesting) return true;
      ++i;
      char previous = '\0';
      while (i < n && text[i] != '>') {
        if (text[i] == '"' || text[i] == '\'') {
          const std::size_t close = text.find(text[i], i + 1);
          if (close == std::string_view::npos) return false;
          i = close;
        }
        previous = text[i];
        ++i;
      }
      if (previous == '/' && depth > 0) --depth;
      ++i;
    }
  }
  return false;
}

// The case-insensitive `word` occurs in `text`.
bool mentions(std::string_view text, std::string_view word) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < word.size() && lower(text[at + i]) == word[i]) ++i;
    if (i == word.size()) return true;
  }
  return false;
}

}  // namespace

FailureKind classifyFailure(int httpCode, int curlCode, std::string_view answer) {
  switch (curlCode) {
    case CURLE_PEER_FAILED_VERIFICATION:
      return FailureKind::CertificateRejected;
    case CURLE_SSL_CACERT_BADFILE:
      return FailureKind::CABundleMissing;
    case CURLE_LOGIN_DENIED:
      return FailureKind::KeyRefused;
    default:
      break;
  }
  if (httpCode == 401 || httpCode == 403) {
    // Only a server that says so refused the client for its version.
    return mentions(answer, "obsolete") ? FailureKind::ObsoleteClient : FailureKind::KeyRefused;
  }
  return FailureKind::Other;
}

int extractObjectIDFrom(const std::string& answer, const std::string& typeName, int debugLevel) {
  if (nestedTooDeep(answer)) throw invalidAnswer(answer);

  // The parser works in place: it gets a zero-terminated copy of its own.
  std::vector<char> buffer(answer.begin(), answer.end());
  buffer.push_back('\0');

  rapidxml::xml_document<> document;
  try {
    document.parse<0>(buffer.data());
  } catch (...) {
    throw invalidAnswer(answer);
  }

  const rapidxml::xml_node<>* root = document.first_node();
  if (root == nullptr) throw invalidAnswer(answer);
  diagnostic(debugLevel, 4, "Root node: " + nodeName(root));

  const rapidxml::xml_node<>* node = root;
  if (!occursIn(root, typeName)) {
    const rapidxml::xml_node<>* child = root->first_node();
    if (child == nullptr) {
      diagnostic(debugLevel, 3, "No match found. Cannot get object's ID.");
      return -1;
    }
    const std::string childName = nodeName(child);
    if (!occursIn(child, typeName)) {
      throw BCException(std::string("extractObjectID") +
                            " failed. Searched for an object of type " + typeName +
                            " but the server returned an object of type " + childName +
                            ". Server response: \n" + quoteAnswer(answer) + "\n",
                        0, 0);
    }
    diagnostic(debugLevel, 4, "Match found. Extracting object ID for a: " + childName);
    node = child;
  }

  const rapidxml::xml_node<>* idNode = node->first_node("ID");
  if (idNode == nullptr || idNode->type() != rapidxml::node_element) throw invalidAnswer(answer);

  // The leading decimal integer of the text, as the C library reads it. A number beyond the
  // range of an ID is not an ID.
  errno = 0;
  const long long value = std::strtoll(idNode->value(), nullptr, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) throw invalidAnswer(answer);
  const int id = static_cast<int>(value);
  if (id == 0) throw invalidAnswer(answer);

  diagnostic(debugLevel, 4, "Object ID: " + std::to_string(id));
  return id;
}

struct BenchmarkClient::Impl {
  CurlHandle handle;
  CurlList headers;
  std::string apiBaseURL;
  std::string credentials;
  std::string resultPageBase;
  std::string caBundlePath;
  bool caBundleFound = false;
  std::optional<ExtraAuthorities> extraAuthorities;
  std::shared_ptr<BCObject> result;
  int debugLevel = kQuiet;
  std::stringstream request;
  std::stringstream response;
  std::size_t answerLimit = kAnswerLimitBytes;
  std::size_t answerBytes = 0;  // of the current request
  bool answerTooLarge = false;  // the current request's answer went beyond answerLimit
  CredentialMask credentialMask;
  UploadProgressCallback progressCallback = nullptr;
  void* progressUserData = nullptr;
  int32_t progressStep = 0;
  int32_t progressTotal = 0;
  long requestDeadlineMilliseconds = 0;  // 0: none
  std::optional<std::chrono::steady_clock::time_point> overallDeadline;

  ~Impl() {
    handle.reset();
    headers.reset();
  }

  static void clear(std::stringstream& stream) {
    stream.str(std::string());
    stream.clear();
  }
  // Every request starts from empty streams and a header block of its own.
  void beginRequest() {
    clear(response);
    clear(request);
    answerBytes = 0;
    answerTooLarge = false;
    credentialMask.reset();
  }

  void diag(int threshold, const std::string& text) const {
    diagnostic(debugLevel, threshold, text);
  }
  void diag(int threshold, int label, const std::string& text) const {
    diagnostic(debugLevel, threshold, label, text);
  }

  // Called by libcurl for every new TLS connection, after it loaded its CA store into the
  // context: adds the extra authorities to that store.
  static CURLcode sslContextCallback(CURL* /*handle*/, void* sslContext, void* userData) {
    const auto* impl = static_cast<const Impl*>(userData);
    if (impl->extraAuthorities && !impl->extraAuthorities->addToContext(sslContext)) {
      return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
  }

  // libcurl's trace; `userData` is the client's state.
  static int debugCallback(CURL* /*handle*/, curl_infotype type, char* data, size_t size,
                           void* userData) {
    auto* impl = static_cast<Impl*>(userData);
    writeTrace(impl->debugLevel, impl->credentialMask, type, data, size);
    return 0;
  }

  static size_t writeCallback(char* data, size_t size, size_t count, void* userData) {
    auto* impl = static_cast<Impl*>(userData);
    const size_t bytes = size * count;
    if (bytes > impl->answerLimit - impl->answerBytes) {
      impl->answerTooLarge = true;
      return 0;
    }
    impl->answerBytes += bytes;
    impl->response.write(data, static_cast<std::streamsize>(bytes));
    if (impl->response.bad()) {
      impl->response.clear();
      return 0;
    }
    return bytes;
  }

  static size_t readCallback(char* buffer, size_t size, size_t count, void* userData) {
    auto* impl = static_cast<Impl*>(userData);
    impl->request.read(buffer, static_cast<std::streamsize>(size * count));
    const auto bytes = static_cast<size_t>(impl->request.gcount());
    impl->request.clear();
    return bytes;
  }

  // libcurl sends a request again on a new connection when the server closed the one it
  // reused before answering; the body is then read again from its start.
  static int seekCallback(void* userData, curl_off_t offset, int origin) {
    auto* impl = static_cast<Impl*>(userData);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    impl->request.clear();
    impl->request.seekg(static_cast<std::streamoff>(offset));
    return impl->request.fail() ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
  }

  long responseCode() const {
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // One request: its deadline is the request deadline or the time left before the overall
  // deadline, whichever comes first. The time left is rounded up, so that a request cut
  // short by the overall deadline ends at or after it and no further attempt starts.
  CURLcode perform(const std::string& url) const {
    CURL* curl = handle.get();
    long timeout = requestDeadlineMilliseconds;
    if (overallDeadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                            *overallDeadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        throw BCException("ERROR: The upload's time limit ran out before the request (" + url +
                              ") could be made.",
                          0, static_cast<int>(CURLE_OPERATION_TIMEDOUT), FailureKind::TimeLimit);
      }
      if (timeout == 0 || left < timeout) timeout = static_cast<long>(left);
    }
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
    return curl_easy_perform(curl);
  }

  // A request the server answered with a status outside 2xx.
  BCException refused(const char* operation, long status) const {
    return BCException(
        std::string(operation) +
            " failed. Server returned response code: " + std::to_string(status) + "\n",
        static_cast<int>(status), 0, classifyFailure(static_cast<int>(status), 0, response.str()));
  }

  BCException transferFailed(const std::string& url, CURLcode code) const {
    const std::string reason =
        code == CURLE_WRITE_ERROR && answerTooLarge
            ? "The server's answer exceeded the limit of " + std::to_string(answerLimit) + " bytes"
            : curl_easy_strerror(code);
    return BCException("ERROR: Search query (" + url + ") failed with error: " + reason + ".", 0,
                       static_cast<int>(code));
  }
};

BenchmarkClient::BenchmarkClient(const std::string& resultTypeName, const std::string& apiBaseURL,
                                 const std::string& userName, const std::string& key,
                                 const std::string& resultPageBase, const std::string& userAgent,
                                 const std::string& programDirectory)
    : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.apiBaseURL = apiBaseURL;
  d.resultPageBase = resultPageBase;
  d.result = std::make_shared<BCObject>(resultTypeName);

  d.handle.reset(curl_easy_init());
  if (!d.handle) throw TextError("ERROR: Could not initialise libCURL");
  CURL* handle = d.handle.get();

  std::string directory = programDirectory;
  if (!directory.empty() && directory.back() != '/') directory += '/';
  d.caBundlePath = directory + kCABundleFileName;
  std::error_code error;
  const std::filesystem::file_status bundle = std::filesystem::status(d.caBundlePath, error);
  if (!error && std::filesystem::exists(bundle)) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, d.caBundlePath.c_str());
    d.caBundleFound = true;
  }

  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Impl::writeCallback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, impl_.get());
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, &Impl::readCallback);
  curl_easy_setopt(handle, CURLOPT_READDATA, impl_.get());
  curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &Impl::seekCallback);
  curl_easy_setopt(handle, CURLOPT_SEEKDATA, impl_.get());
  curl_easy_setopt(handle, CURLOPT_URL, d.apiBaseURL.c_str());
  // The credentials go with every request: nothing but HTTPS, neither for the address given
  // nor for a redirect (another scheme fails with libcurl's code 1).
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS));
#endif

  d.credentials = userName + ":" + key;
  curl_easy_setopt(handle, CURLOPT_USERPWD, d.credentials.c_str());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str());

  setTimeouts(kConnectTimeoutSeconds, kLowSpeedSeconds);
  setRequestDeadline(kRequestDeadlineSeconds * 1000);

  for (const char* header : {"content-type: application/xml", "Connection: Keep-Alive"}) {
    curl_slist* extended = curl_slist_append(d.headers.get(), header);
    if (extended == nullptr) throw TextError("ERROR: Could not initialise libCURL");
    d.headers.release();
    d.headers.reset(extended);
  }
}

BenchmarkClient::~BenchmarkClient() = default;

void BenchmarkClient::setTimeouts(long connectSeconds, long lowSpeedSeconds) {
  CURL* handle = impl_->handle.get();
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connectSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, lowSpeedSeconds > 0 ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds);
}

void BenchmarkClient::setRequestDeadline(long milliseconds) {
  impl_->requestDeadlineMilliseconds = milliseconds;
  curl_easy_setopt(impl_->handle.get(), CURLOPT_TIMEOUT_MS, milliseconds);
}

void BenchmarkClient::setOverallDeadline(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  impl_->overallDeadline = deadline;
}

void BenchmarkClient::setAnswerLimit(std::size_t bytes) {
  impl_->answerLimit = bytes;
}

const std::string& BenchmarkClient::caBundlePath() const {
  return impl_->caBundlePath;
}

bool BenchmarkClient::usesCABundle() const {
  return impl_->caBundleFound;
}

void BenchmarkClient::setResultField(const std::string& name, const std::string& value) {
  impl_->result->setField(name, value, true);
}

void BenchmarkClient::addResultSubObject(std::shared_ptr<BCObject> object,
                                         const std::string& name) {
  impl_->result->addSubObject(std::move(object), name);
}

void BenchmarkClient::addResultCollection(std::shared_ptr<BCObjectCollection> collection) {
  impl_->result->addSubObjectCollection(std::move(collection));
}

std::shared_ptr<const BCObject> BenchmarkClient::result() const {
  return impl_->result;
}

void BenchmarkClient::enableVerbose(int debugLevel) {
  impl_->debugLevel = debugLevel;
  curl_easy_setopt(impl_->handle.get(), CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(impl_->handle.get(), CURLOPT_DEBUGFUNCTION, &Impl::debugCallback);
  curl_easy_setopt(impl_->handle.get(), CURLOPT_DEBUGDATA, impl_.get());
}

std::string BenchmarkClient::addCertificateAuthorities(const std::string& path) {
  std::string reason;
  std::optional<ExtraAuthorities> read = ExtraAuthorities::read(path, reason);
  if (!read) return reason;
  CURL* handle = impl_->handle.get();
  if (curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &Impl::sslContextCallback) != CURLE_OK ||
      curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, impl_.get()) != CURLE_OK) {
    return "this libcurl cannot add certificate authorities (its TLS library is not OpenSSL)";
  }
  impl_->extraAuthorities = std::move(read);
  return {};
}

void BenchmarkClient::disableSSLVerification() {
  curl_easy_setopt(impl_->handle.get(), CURLOPT_SSL_VERIFYPEER, 0L);
}

int BenchmarkClient::getObjectID(const std::shared_ptr<BCObject>& object) {
  Impl& d = *impl_;
  const std::string& typeName = object->getTypeName();
  d.diag(2, "Getting ID for an object of type " + typeName + " from the server.");
  d.beginRequest();

  std::ostringstream query;
  object->generateSearchQuery(query);
  const std::string url = d.apiBaseURL + query.str();

  curl_easy_setopt(d.handle.get(), CURLOPT_URL, url.c_str());
  const CURLcode code = d.perform(url);
  d.diag(2, "Search query: " + url);
  if (code != CURLE_OK) throw d.transferFailed(url, code);

  const long status = d.responseCode();
  d.diag(3, "HTTP Response code: " + std::to_string(status));
  if (status < 200 || status > 299) throw d.refused("getObjectID", status);
  d.diag(3, "HTTP body: " + quoteAnswer(d.response.str()));
  return extractObjectID(d.response, typeName);
}

int BenchmarkClient::extractObjectID(std::stringstream& response, const std::string& typeName) {
  return extractObjectIDFrom(response.str(), typeName, impl_->debugLevel);
}

int BenchmarkClient::submitObject(const std::shared_ptr<BCObject>& object) {
  Impl& d = *impl_;
  const std::string& typeName = object->getTypeName();
  d.diag(2, "Submitting an object of type " + typeName + " from the server.");

  const int subObjects = object->getNumSubObjects();
  if (subObjects > 0) d.diag(2, "Preparing sub-objects");
  for (int i = 0; i < subObjects; ++i) {
    d.diag(3, "Preparing sub-object #" + std::to_string(i) + " of " + std::to_string(subObjects));
    prepareObject(object->getSubObject(i)->getObject());
  }
  const int collections = object->getNumCollections();
  if (collections > 0) d.diag(2, "Preparing sub-object collections");
  for (int j = 0; j < collections; ++j) {
    d.diag(3, 2,
           "Preparing sub-object collection #" + std::to_string(j) + " of " +
               std::to_string(collections));
    prepareObjectCollection(object->getCollection(j));
  }

  d.beginRequest();
  object->writeXML(d.request, "\t", 0);
  const std::string body = d.request.str();
  const std::string url = d.apiBaseURL + typeName;
  d.diag(4, "Post URL: " + url);
  if (diagnosticsOn(d.debugLevel, 4)) {
    std::cout << "(4) Post content: \n" << body << '\n' << std::flush;
  }

  CURL* handle = d.handle.get();
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, d.headers.get());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  CURLcode code = CURLE_OK;
  {
    // Back to search mode whatever happens.
    struct SearchMode {
      CURL* handle;
      ~SearchMode() {
        curl_easy_setopt(handle, CURLOPT_POST, 0L);
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
      }
    } searchMode{handle};
    code = d.perform(url);
  }
  if (code != CURLE_OK) throw d.transferFailed(url, code);

  const long status = d.responseCode();
  d.diag(3, "HTTP Response code: " + std::to_string(status));
  if (status < 200 || status > 299) throw d.refused("submitObject", status);
  const int id = extractObjectID(d.response, typeName);
  object->setID(id);
  d.diag(2, "Submission of an object of type " + typeName + (id != -1 ? " is done." : " failed."));
  return id;
}

void BenchmarkClient::prepareObject(const std::shared_ptr<BCObject>& object) {
  Impl& d = *impl_;
  const std::string& typeName = object->getTypeName();
  if (object->getID() != -1) {
    d.diag(3, 2, "Object of type: " + typeName + " already prepared");
    return;
  }
  d.diag(2, "Preparing object of type: " + typeName);

  for (int i = 0; i < object->getNumSubObjects(); ++i) {
    const std::shared_ptr<BCObject> referenced = object->getSubObject(i)->getObject();
    if (referenced->getID() == -1) prepareObject(referenced);
  }
  for (int j = 0; j < object->getNumCollections(); ++j) {
    prepareObjectCollection(object->getCollection(j));
  }

  int id = getObjectID(object);
  if (id == -1) {
    id = submitObject(object);
    if (id == -1) {
      throw BCException("ERROR: Could not submit object of type " + typeName + " to the server", 0,
                        0);
    }
  }
  object->setID(id);
  d.diag(2, "Object of type: " + typeName + " has been prepared for use ");

  if (d.progressCallback != nullptr) {
    d.progressStep += 1;
    d.progressCallback(static_cast<uint32_t>(d.progressStep),
                       static_cast<uint32_t>(d.progressTotal), std::string(), d.progressUserData);
  }
}

void BenchmarkClient::prepareObjectCollection(
    const std::shared_ptr<BCObjectCollection>& collection) {
  Impl& d = *impl_;
  const std::string& name = collection->getName();
  d.diag(2, "Preparing object collection: " + name);
  const int count = collection->getNumObjects();
  for (int i = 0; i < count; ++i) {
    d.diag(2, "Preparing object #" + std::to_string(i) + " of " + std::to_string(count));
    prepareObject(collection->getObject(i));
  }
  d.diag(2, "Object collection called " + name + " has been prepared");
}

int BenchmarkClient::countUploadSteps(const std::shared_ptr<BCObject>& object) const {
  const int subObjects = object->getNumSubObjects();
  int count = subObjects;
  for (int i = 0; i < subObjects; ++i) {
    count += countUploadSteps(object->getSubObject(i)->getObject());
  }
  for (int j = 0; j < object->getNumCollections(); ++j) {
    const std::shared_ptr<BCObjectCollection> collection = object->getCollection(j);
    const int members = collection->getNumObjects();
    count += members;
    for (int i = 0; i < members; ++i) count += countUploadSteps(collection->getObject(i));
  }
  return count;
}

bool BenchmarkClient::submitResult(std::string& resultURL, UploadProgressCallback callback,
                                   void* userData) {
  Impl& d = *impl_;
  d.progressCallback = callback;
  d.progressUserData = userData;
  d.progressStep = 0;
  // The callback belongs to this upload only.
  struct CallbackReset {
    Impl& d;
    ~CallbackReset() {
      d.progressCallback = nullptr;
      d.progressUserData = nullptr;
    }
  } callbackReset{d};

  try {
    d.progressTotal = countUploadSteps(d.result) + 1;
    const int id = submitObject(d.result);
    // An answer without a record leaves the result unstored: that is a failed upload, not
    // a result page ending in -1.
    if (id == -1) {
      throw BCException(
          "ERROR: Could not submit object of type " + d.result->getTypeName() + " to the server", 0,
          0);
    }
    resultURL = d.resultPageBase + std::to_string(id);
    if (callback != nullptr) {
      d.progressStep = d.progressTotal;
      callback(static_cast<uint32_t>(d.progressTotal), static_cast<uint32_t>(d.progressTotal),
               "Done.", userData);
    }
    return true;
  } catch (const TextError& error) {
    resultURL = error.what();
    return false;
  }
}

std::string transferLibraryVersion() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->version != nullptr ? info->version : "";
}

bool BenchmarkClient::testConnection(std::string* message, int* httpCode, int* curlCode,
                                     FailureKind* kind) {
  // The connection test looks for the record of the operating system the program names.
  auto operatingSystem = std::make_shared<BCObject>(format::kOperatingSystemType);
  operatingSystem->setField(format::kNameField, format::kOperatingSystemName, true);
  try {
    prepareObject(operatingSystem);
  } catch (const BCException& e) {
    if (message != nullptr) *message = e.getMessage();
    if (httpCode != nullptr) *httpCode = e.getHTTPCode();
    if (curlCode != nullptr) *curlCode = e.getCURLCode();
    if (kind != nullptr) *kind = e.kind();
    return false;
  }
  return true;
}

}  // namespace keelson
