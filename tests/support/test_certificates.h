// Throw-away certificates for the loopback HTTPS server of the tests: a certificate
// authority made at run time and server certificates it signs for 127.0.0.1 and localhost.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace keelson::testing {

struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct PKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyDeleter>;

struct ServerIdentity {
  X509Ptr certificate;
  PKeyPtr key;
};

// PEM forms of a certificate and of a private key (unencrypted), for servers that read files.
std::string certificatePEM(X509* certificate);
std::string privateKeyPEM(EVP_PKEY* key);

class CertificateAuthority {
 public:
  // A new self-signed authority with a fresh key.
  explicit CertificateAuthority(const std::string& commonName);

  // The authority's certificate in PEM form: the content of a CA bundle that trusts it.
  std::string certificatePEM() const;
  // A server certificate for IP 127.0.0.1 and DNS localhost, valid from an hour ago for a day.
  ServerIdentity issueServerCertificate() const;

 private:
  PKeyPtr key_;
  X509Ptr certificate_;
};

}  // namespace keelson::testing
