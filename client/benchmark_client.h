// The results server client: owns the run's result object and the one libcurl handle that
// every search and upload goes through.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/result_sink.h"

namespace keelson {

// What kind of failure ended a request, as far as the user can act on it.
enum class FailureKind {
  Other,                // the network, the server's state or its answer: worth another try
  CertificateRejected,  // the server's certificate failed verification
  CABundleMissing,      // the CA bundle is missing or unreadable
  KeyRefused,           // the server refused the client's name and key (HTTP 401/403)
  ObsoleteClient,       // the server refused the client as obsolete (its answer says so)
  TimeLimit,            // the upload's overall time limit ran out before this request
};

// The kind of a failure from its HTTP status (0: none), libcurl's result code (0: none) and
// the server's answer to a refused request.
FailureKind classifyFailure(int httpCode, int curlCode, std::string_view answer = {});

// The client's exception: a message (also its what()), the HTTP status of a refused request
// (else 0), libcurl's result code of a failed transfer (else 0) and the failure's kind.
class BCException : public std::runtime_error {
 public:
  BCException(const std::string& message, int httpCode, int curlCode)
      : BCException(message, httpCode, curlCode, classifyFailure(httpCode, curlCode)) {}
  BCException(const std::string& message, int httpCode, int curlCode, FailureKind kind)
      : std::runtime_error(message), httpCode_(httpCode), curlCode_(curlCode), kind_(kind) {}
  std::string getMessage() const { return what(); }
  int getHTTPCode() const { return httpCode_; }
  int getCURLCode() const { return curlCode_; }
  FailureKind kind() const { return kind_; }

 private:
  int httpCode_;
  int curlCode_;
  FailureKind kind_;
};

// Progress of an upload: step of total, with a message ("Done." at the end).
using UploadProgressCallback = void (*)(uint32_t step, uint32_t total, const std::string& message,
                                        void* userData);

// The name of the CA bundle looked for in the program's directory.
inline constexpr const char* kCABundleFileName = "curl-ca-bundle.crt";

// Time limits of every transfer: the connection (TLS included) must be up within
// kConnectTimeoutSeconds, and a transfer that receives less than one byte per second for
// kLowSpeedSeconds is abandoned (libcurl's code 28), so a stalled server cannot hang the run.
// Whatever its pace, a request that is not done kRequestDeadlineSeconds after it started
// fails the same way, so a server trickling its answer cannot hang it either.
inline constexpr long kConnectTimeoutSeconds = 30;
inline constexpr long kLowSpeedSeconds = 60;
inline constexpr long kRequestDeadlineSeconds = 120;

// The most bytes of one answer that are read. A longer answer fails its transfer (libcurl's
// code 23) with a message that names the limit.
inline constexpr std::size_t kAnswerLimitBytes = 1024 * 1024;

// The run's result sink: the fields and objects the tests and probes hand it go into the
// result it uploads.
class BenchmarkClient : public ResultSink {
 public:
  // `programDirectory` is where the CA bundle "curl-ca-bundle.crt" is looked for.
  // Throws a text error when libcurl cannot be initialised. Only HTTPS is spoken, for the
  // API base and for any redirect: a request to another scheme fails as a transfer with
  // libcurl's code 1 before anything is sent (validateApiBaseURL in client/api_url.h checks
  // an address beforehand).
  BenchmarkClient(const std::string& resultTypeName, const std::string& apiBaseURL,
                  const std::string& userName, const std::string& key,
                  const std::string& resultPageBase, const std::string& userAgent,
                  const std::string& programDirectory);
  ~BenchmarkClient() override;
  BenchmarkClient(const BenchmarkClient&) = delete;
  BenchmarkClient& operator=(const BenchmarkClient&) = delete;

  // Uploads the result; true with resultURL set on success, false with resultURL holding
  // the message when the result model failed. BCException passes through, also when the
  // server answers the result's own POST without a record.
  virtual bool submitResult(std::string& resultURL, UploadProgressCallback callback,
                            void* userData);

  // The only way the run reaches the result object.
  void setResultField(const std::string& name, const std::string& value) override;
  void addResultSubObject(std::shared_ptr<BCObject> object, const std::string& name) override;
  void addResultCollection(std::shared_ptr<BCObjectCollection> collection);
  // Read access for the tests and the report.
  std::shared_ptr<const BCObject> result() const;

  // Diagnostics on standard output: every line of a level up to `debugLevel` ("-d n"; "-v"
  // is 2, and -1 shows nothing). Off until this is called.
  void enableVerbose(int debugLevel);
  void disableSSLVerification();
  // Replaces the two time limits above (seconds; 0 switches a limit off). For tests.
  void setTimeouts(long connectSeconds, long lowSpeedSeconds);
  // Replaces the deadline of a whole request (milliseconds; 0 switches it off). For tests.
  void setRequestDeadline(long milliseconds);
  // Replaces kAnswerLimitBytes. For tests.
  void setAnswerLimit(std::size_t bytes);
  // A time by which every request must be done, whatever the request deadline (each request
  // gets at most the time left); a request that would start after it fails at once with
  // FailureKind::TimeLimit. Nothing: no such limit (the default).
  void setOverallDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);

  // The CA bundle path (program directory + "curl-ca-bundle.crt") and whether it was found
  // and given to libcurl; otherwise libcurl's default CA store is used.
  const std::string& caBundlePath() const;
  bool usesCABundle() const;
  // Trusts the certificates of the PEM file at `path` as well, besides the store in use
  // (libcurl's default, or the bundle above), for every later request. Empty on success;
  // otherwise why the file cannot be used, and nothing changed.
  std::string addCertificateAuthorities(const std::string& path);

  int getObjectID(const std::shared_ptr<BCObject>& object);
  int extractObjectID(std::stringstream& response, const std::string& typeName);
  int submitObject(const std::shared_ptr<BCObject>& object);
  void prepareObject(const std::shared_ptr<BCObject>& object);
  void prepareObjectCollection(const std::shared_ptr<BCObjectCollection>& collection);
  int countUploadSteps(const std::shared_ptr<BCObject>& object) const;
  // Searches the server for the operating-system record and creates it when missing. False
  // on a client failure, with its message, codes and kind in the outputs that are given.
  bool testConnection(std::string* message, int* httpCode, int* curlCode,
                      FailureKind* kind = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The version text of the transfer library the client runs on ("7.88.1").
std::string transferLibraryVersion();

// The ID in a server answer: the record itself, the first entry of a list, or -1 for an empty
// list. Throws BCException for anything else, quoting the answer as quoteAnswer does (in
// client/server_text.h: escaped, and cut after 4 KiB). `typeName` is the type asked for.
// Diagnostics of levels up to `debugLevel` are written (-1: none).
int extractObjectIDFrom(const std::string& answer, const std::string& typeName, int debugLevel);

}  // namespace keelson
