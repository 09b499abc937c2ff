/*
 * Makes client keys and takes apart the texts that carry them. issueClientKey draws a key, takes
 * its ID from the front, digests it under a fresh salt and hands the row to Storage, whose answer
 * decides whether the key is returned, refused or drawn again. In the other direction,
 * parseBasicAuthorization splits a header into user and password, and keyDigest with the stored
 * salt gives the text that sameDigest compares. The functions keep no state between calls.
 */
#include "server/storage/keys.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "server/storage/storage.h"
#include "server/text/text.h"

namespace keelson::server {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The ASCII ranges are written out, so the answer does not depend on the locale, and a byte of a
// multi-byte UTF-8 character is refused.
bool isAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void randomBytes(unsigned char* out, std::size_t count) {
  // RAND_bytes answers 1 only on success. On anything else the buffer must not be used, so the
  // exception stops a key or salt from being made of it.
  if (RAND_bytes(out, static_cast<int>(count)) != 1) {
    throw std::runtime_error("the random number generator failed");
  }
}

// A character of the alphabet, uniformly: bytes of 248 and above (4 × 62) are drawn again.
char randomCharacter() {
  // Without the redraw, the eight values from 248 to 255 would fall on A to H and make those
  // likelier than the rest. About one byte in 32 is drawn again; a byte of 63 gives 63 % 62 = 1,
  // "B".
  for (;;) {
    unsigned char byte = 0;
    randomBytes(&byte, 1);
    if (byte < 248) return kAlphabet[byte % kAlphabet.size()];
  }
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Padded base64, strictly: nothing for any other character or a wrong length.
std::optional<std::string> base64Decode(std::string_view text) {
  // An empty text is refused here too, which makes the call to back() below valid.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t bits = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const std::size_t at = i + j;
      // Only the last one or two places may hold "=": elsewhere base64Value refuses it. "Zm8=" has
      // one padding place and gives 25, 38, 60 and 0, so three bytes, of which the resize below
      // keeps two: "fo".
      const bool isPadding = at >= text.size() - padding;
      const int value = isPadding ? (text[at] == '=' ? 0 : -1) : base64Value(text[at]);
      if (value < 0) return std::nullopt;
      bits = (bits << 6) | static_cast<std::uint32_t>(value);
    }
    out += static_cast<char>((bits >> 16) & 0xFF);
    out += static_cast<char>((bits >> 8) & 0xFF);
    out += static_cast<char>(bits & 0xFF);
  }
  out.resize(out.size() - padding);
  return out;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool isNamePart(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (!isAlnum(c) && c != '.') return false;
  }
  return true;
}

}  // namespace

std::string generateClientKey() {
  std::string key;
  key.reserve(kClientKeyLength);
  for (std::size_t i = 0; i < kClientKeyLength; ++i) {
    // Index 4 gets the dash and the other 85 places a random character: 4 for the ID, 81 after it.
    key += i == kKeyIdLength ? '-' : randomCharacter();
  }
  return key;
}

bool isClientKeyForm(std::string_view key) {
  if (key.size() != kClientKeyLength) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i == kKeyIdLength ? key[i] != '-' : !isAlnum(key[i])) return false;
  }
  return true;
}

std::string keyIdOf(std::string_view key) {
  // The form is not checked here: a text shorter than the ID comes back whole, so isClientKeyForm
  // belongs before this.
  return std::string(key.substr(0, kKeyIdLength));
}

std::string newSalt() {
  std::array<unsigned char, 16> salt{};
  randomBytes(salt.data(), salt.size());
  return toHex(std::string_view(reinterpret_cast<const char*>(salt.data()), salt.size()));
}

std::string keyDigest(std::string_view saltHex, std::string_view key) {
  // The salt's raw bytes are hashed, not its hexadecimal text. Hashing the text instead would make
  // the digests already stored match no key.
  const auto salt = fromHex(saltHex);
  if (!salt) throw std::runtime_error("a stored key salt is not hexadecimal");
  return sha256Hex(*salt + std::string(key));
}

bool sameDigest(std::string_view a, std::string_view b) {
  // The lengths are compared first because CRYPTO_memcmp reads a.size() bytes from both sides.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<BasicCredentials> parseBasicAuthorization(std::string_view header) {
  const std::size_t space = header.find(' ');
  if (space == std::string_view::npos || !equalNoCase(header.substr(0, space), "Basic")) {
    return std::nullopt;
  }
  std::string_view encoded = header.substr(space);
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  while (!encoded.empty() && encoded.back() == ' ') encoded.remove_suffix(1);
  const auto decoded = base64Decode(encoded);
  if (!decoded) return std::nullopt;
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  // The first colon divides, so a password may contain colons but a user name cannot: "dTpwOnE="
  // decodes to "u:p:q", which gives user "u" and password "p:q".
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

bool isClientName(std::string_view user) {
  constexpr std::string_view kPrefix = "Keelson_";
  if (user.substr(0, kPrefix.size()) != kPrefix) return false;
  const std::string_view rest = user.substr(kPrefix.size());
  const std::size_t underscore = rest.find('_');
  if (underscore == std::string_view::npos) return false;
  // isNamePart refuses "_", so a second underscore after the platform fails: "Keelson_Win_1.2"
  // passes, "Keelson_Win_1_2" does not.
  return isNamePart(rest.substr(0, underscore)) && isNamePart(rest.substr(underscore + 1));
}

bool isSubmitterName(std::string_view name) {
  if (name.empty() || name.size() > 64 || !isAlnum(name.front())) return false;
  for (char c : name) {
    if (!isAlnum(c) && c != '.' && c != '_' && c != '@' && c != '-') return false;
  }
  return true;
}

std::optional<std::string> issueClientKey(Storage& storage, const std::string& name,
                                          std::int64_t dailyQuota) {
  // Key IDs are drawn at random; on the rare collision with an existing one, draw again.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Each attempt makes a whole new key and salt, not just a new ID. Four characters give 62^4 =
    // 14,776,336 possible IDs.
    const std::string key = generateClientKey();
    ClientKeyRow row;
    row.name = name;
    row.keyId = keyIdOf(key);
    row.salt = newSalt();
    row.digest = keyDigest(row.salt, key);
    row.createdAt = utcTimestamp();
    row.dailyQuota = dailyQuota;
    switch (storage.addKey(row)) {
      case AddKeyStatus::Added:
        return key;
      case AddKeyStatus::NameInUse:
        // A new key would not help against a name in use, so this ends the loop, unlike a taken
        // ID.
        return std::nullopt;
      case AddKeyStatus::KeyIdTaken:
        break;
    }
  }
  throw std::runtime_error("could not find a free key ID");
}

}  // namespace keelson::server
