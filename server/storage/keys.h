// Client keys: how they are made, stored and checked, and the HTTP Basic credentials that
// carry them.
//
// A key is 86 characters: a 4-character key ID, "-", and 81 random letters or digits (about
// 480 bits). The ID is not secret: it finds the key's row. The row holds a random salt and
// SHA-256(salt || key), never the key; a request costs one hash and a constant-time compare.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keelson::server {

class Storage;

inline constexpr std::size_t kKeyIdLength = 4;
inline constexpr std::size_t kClientKeyLength = 86;

// A new key from the operating system's random source (OpenSSL's CSPRNG).
std::string generateClientKey();

// Four letters or digits, "-", 81 letters or digits.
bool isClientKeyForm(std::string_view key);

// The first four characters of a key of the right form.
std::string keyIdOf(std::string_view key);

// 16 random bytes as hexadecimal.
std::string newSalt();

// SHA-256 of the salt's bytes followed by the key, as hexadecimal.
std::string keyDigest(std::string_view saltHex, std::string_view key);

// Equal texts, in time that does not depend on where they differ (equal lengths assumed; a
// length mismatch is simply unequal).
bool sameDigest(std::string_view a, std::string_view b);

struct BasicCredentials {
  std::string user;
  std::string password;
};

// "Basic <base64 of user:password>" (scheme in any case); nothing for any other form.
std::optional<BasicCredentials> parseBasicAuthorization(std::string_view header);

// The client's name: "Keelson_" platform "_" version, both of letters, digits and dots.
bool isClientName(std::string_view user);

// A submitter's name for "key add": 1 to 64 of letters, digits and . _ @ -, starting with a
// letter or digit.
bool isSubmitterName(std::string_view name);

// Makes a key for the submitter `name` that may store `dailyQuota` results a day, stores
// its salted digest and returns the key: the only time it exists in the clear. Nothing when
// `name` already has an active key. Throws SqlError.
std::optional<std::string> issueClientKey(Storage& storage, const std::string& name,
                                          std::int64_t dailyQuota = 1000);

}  // namespace keelson::server
