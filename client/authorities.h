// Certificate authorities that the client trusts besides libcurl's store: the certificates
// of a PEM file (KEELSON_CA_FILE), such as a lab's own authority.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// OpenSSL's certificate type, kept out of the callers' includes.
struct x509_st;

namespace keelson {

class ExtraAuthorities {
 public:
  // Reads every certificate of the PEM file at `path`. On failure nothing is read and
  // `reason` says why (no such file, not a regular file, unreadable, no certificate, a
  // malformed one).
  static std::optional<ExtraAuthorities> read(const std::string& path, std::string& reason);

  ExtraAuthorities(ExtraAuthorities&&) noexcept;
  ExtraAuthorities& operator=(ExtraAuthorities&&) noexcept;
  ~ExtraAuthorities();

  std::size_t size() const { return certificates_.size(); }
  // Adds the certificates to the trust store of an OpenSSL context (an SSL_CTX), next to
  // what libcurl loaded into it. False when OpenSSL refuses one.
  bool addToContext(void* sslContext) const;

 private:
  struct Free {
    void operator()(x509_st* certificate) const;
  };
  ExtraAuthorities() = default;
  std::vector<std::unique_ptr<x509_st, Free>> certificates_;
};

}  // namespace keelson
