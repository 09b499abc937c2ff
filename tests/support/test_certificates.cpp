/*
 * Builds X.509 certificates in memory with OpenSSL, so that the tests need no certificate files.
 * An authority gets a fresh key and a certificate that names itself as issuer and is signed with
 * that key; server certificates then take their issuer name, key identifier and signature from the
 * authority. Both kinds go the same way: common fields, issuer, extensions, and the signature
 * last, because it covers all that was set before. A failing step throws, and the smart pointers
 * release what was made so far.
 */
#include "tests/support/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace keelson::testing {

namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ExtensionDeleter {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};

// Success looks different from call to call, so callers pass the finished comparison: a non-null
// pointer, a result of 1, or for X509_sign, which returns the signature's length, a result above
// 0.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

PKeyPtr newKey() {
  PKeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// Shared by all authorities of the process; the atomic counter gives 1000, 1001, ... without
// repeats even across threads.
long nextSerial() {
  static std::atomic<long> serial{1000};
  return serial++;
}

// The result has neither issuer nor signature yet; the caller adds both. The certificate takes its
// own reference to the key, so the caller keeps ownership of `publicKey`.
X509Ptr newCertificate(const std::string& commonName, EVP_PKEY* publicKey) {
  X509Ptr certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  X509* x = certificate.get();
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  check(X509_set_version(x, 2) == 1, "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(x), nextSerial()) == 1, "serial");
  // Starting an hour back tolerates clocks that differ a little.
  check(X509_gmtime_adj(X509_getm_notBefore(x), -3600) != nullptr, "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(x), 86400) != nullptr, "not after");
  check(X509_set_pubkey(x, publicKey) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(x);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0) == 1,
        "subject");
  return certificate;
}

// The context lets values refer to the certificates: "hash" is computed from the subject's public
// key, "keyid:always" is taken from the issuer's subject key identifier.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionDeleter> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  check(extension != nullptr, "extension");
  // X509_add_ext stores a copy, so the extension made here is still freed on return.
  check(X509_add_ext(certificate, extension.get(), -1) == 1, "add extension");
}

}  // namespace

CertificateAuthority::CertificateAuthority(const std::string& commonName) : key_(newKey()) {
  certificate_ = newCertificate(commonName, key_.get());
  X509* x = certificate_.get();
  check(X509_set_issuer_name(x, X509_get_subject_name(x)) == 1, "issuer");
  addExtension(x, x, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(x, x, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Server certificates need this: their "keyid:always" extension fails if the authority has no
  // such identifier.
  addExtension(x, x, NID_subject_key_identifier, "hash");
  check(X509_sign(x, key_.get(), EVP_sha256()) > 0, "sign authority");
}

namespace {

template <typename Write>
std::string pem(Write write) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr, "BIO");
  check(write(bio.get()) == 1, "PEM");
  char* data = nullptr;
  // `data` points into memory the BIO owns, so the text is copied before the BIO goes.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

std::string certificatePEM(X509* certificate) {
  return pem([certificate](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

std::string privateKeyPEM(EVP_PKEY* key) {
  return pem([key](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

std::string CertificateAuthority::certificatePEM() const {
  // Qualified, since the member function of the same name hides the free one here.
  return keelson::testing::certificatePEM(certificate_.get());
}

ServerIdentity CertificateAuthority::issueServerCertificate() const {
  ServerIdentity identity;
  identity.key = newKey();
  identity.certificate = newCertificate("127.0.0.1", identity.key.get());
  X509* x = identity.certificate.get();
  // The issuer must equal the authority's subject for a client to build the chain.
  check(X509_set_issuer_name(x, X509_get_subject_name(certificate_.get())) == 1, "issuer");
  addExtension(x, certificate_.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(x, certificate_.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(x, certificate_.get(), NID_ext_key_usage, "serverAuth");
  addExtension(x, certificate_.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  addExtension(x, certificate_.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(x, key_.get(), EVP_sha256()) > 0, "sign server certificate");
  return identity;
}

}  // namespace keelson::testing
