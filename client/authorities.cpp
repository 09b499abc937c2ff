#include "client/authorities.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace keelson {

namespace {

// A CA bundle of every public authority is about 200 KiB; a file far beyond that is no bundle.
constexpr std::uintmax_t kLargestFile = 16u << 20;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

}  // namespace

void ExtraAuthorities::Free::operator()(x509_st* certificate) const {
  X509_free(certificate);
}

ExtraAuthorities::ExtraAuthorities(ExtraAuthorities&&) noexcept = default;
ExtraAuthorities& ExtraAuthorities::operator=(ExtraAuthorities&&) noexcept = default;
ExtraAuthorities::~ExtraAuthorities() = default;

std::optional<ExtraAuthorities> ExtraAuthorities::read(const std::string& path,
                                                       std::string& reason) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Only a regular file is opened: a named pipe or a device could block or never end.
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) {
    reason = error && error != std::errc::no_such_file_or_directory ? error.message()
                                                                    : "there is no such file";
    return std::nullopt;
  }
  if (!fs::is_regular_file(status)) {
    reason = "it is not a regular file";
    return std::nullopt;
  }
  const std::uintmax_t size = fs::file_size(path, error);
  if (!error && size > kLargestFile) {
    reason = "it is larger than a CA bundle can be (" + std::to_string(size) + " bytes)";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    reason =
        "it cannot be opened (" + std::error_code(errno, std::generic_category()).message() + ")";
    return std::nullopt;
  }
  const std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) {
    reason = "it cannot be read";
    return std::nullopt;
  }

  ExtraAuthorities authorities;
  const std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) {
    reason = "out of memory";
    return std::nullopt;
  }
  ERR_clear_error();
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    authorities.certificates_.emplace_back(certificate);
  }
  // The loop ends at the end of the text (no further "BEGIN" line) or at a block that is not
  // a certificate.
  const unsigned long last = ERR_peek_last_error();
  const bool atEnd =
      ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  ERR_clear_error();
  if (last != 0 && !atEnd) {
    reason = "certificate " + std::to_string(authorities.certificates_.size() + 1) +
             " in it is malformed";
    return std::nullopt;
  }
  if (authorities.certificates_.empty()) {
    reason = "it holds no PEM certificate (\"-----BEGIN CERTIFICATE-----\")";
    return std::nullopt;
  }
  return authorities;
}

bool ExtraAuthorities::addToContext(void* sslContext) const {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  if (store == nullptr) return false;
  for (const auto& certificate : certificates_) {
    // A certificate the store holds already (from the system's bundle, or from an earlier
    // connection that shares libcurl's cached store) is accepted again without harm.
    if (X509_STORE_add_cert(store, certificate.get()) != 1) {
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

}  // namespace keelson
