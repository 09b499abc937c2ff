// Client keys and the credentials that carry them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "server/storage/keys.h"

namespace keelson::server {
namespace {

// Checks the form and randomness of client keys, the salted digests that stand for them, and the
// parsing of Basic credentials and of client and submitter names. The tests call plain functions
// and share no state. This encoder builds the credentials for the parser: three bytes become 24
// bits and then four characters, so "u:k" gives "dTpr".
std::string base64(const std::string& text) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    // The cast keeps a byte above 127 from being sign-extended into the higher bits.
    std::uint32_t bits = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) bits |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) bits |= static_cast<unsigned char>(text[i + 2]);
    out += kAlphabet[(bits >> 18) & 63];
    out += kAlphabet[(bits >> 12) & 63];
    // A last group of one byte ends in two '=' and one of two bytes in a single '=': "a" gives
    // "YQ==".
    out += i + 1 < text.size() ? kAlphabet[(bits >> 6) & 63] : '=';
    out += i + 2 < text.size() ? kAlphabet[bits & 63] : '=';
  }
  return out;
}

TEST(ClientKeys, HaveTheClientsFormAndDoNotRepeat) {
  std::set<std::string> keys;
  std::set<char> characters;
  for (int i = 0; i < 2000; ++i) {
    const std::string key = generateClientKey();
    ASSERT_TRUE(isClientKeyForm(key)) << key;
    keys.insert(key);
    characters.insert(key.begin(), key.end());
  }
  EXPECT_EQ(keys.size(), 2000u);
  // Every letter and digit turns up: nothing is left out of the alphabet.
  EXPECT_EQ(characters.size(), 63u);  // 62 and the dash
}

TEST(ClientKeys, FormIsExact) {
  const std::string key = generateClientKey();
  EXPECT_TRUE(isClientKeyForm(key));
  EXPECT_FALSE(isClientKeyForm(key.substr(1)));
  EXPECT_FALSE(isClientKeyForm(key + "a"));
  std::string dashMoved = key;
  // The length and the set of characters stay the same, so only a check of the dash's place can
  // refuse this key.
  std::swap(dashMoved[4], dashMoved[5]);
  EXPECT_FALSE(isClientKeyForm(dashMoved));
  std::string symbol = key;
  symbol[10] = '_';
  EXPECT_FALSE(isClientKeyForm(symbol));
  EXPECT_EQ(keyIdOf(key), key.substr(0, 4));
}

TEST(ClientKeys, DigestsAreSaltedAndOnlyTheKeyMatches) {
  const std::string key = generateClientKey();
  const std::string saltA = newSalt();
  const std::string saltB = newSalt();
  EXPECT_NE(saltA, saltB);
  const std::string digest = keyDigest(saltA, key);
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find(key), std::string::npos);
  EXPECT_TRUE(sameDigest(keyDigest(saltA, key), digest));
  EXPECT_FALSE(sameDigest(keyDigest(saltB, key), digest));
  std::string other = key;
  // The replacement always differs from the last character: 'a' becomes 'b', anything else becomes
  // 'a'.
  other.back() = other.back() == 'a' ? 'b' : 'a';
  EXPECT_FALSE(sameDigest(keyDigest(saltA, other), digest));
  // 63 characters against 64: digests of unequal length must not match, even when one is the tail
  // of the other.
  EXPECT_FALSE(sameDigest(digest.substr(1), digest));
}

TEST(BasicCredentials, ParsesOnlyTheBasicScheme) {
  const auto ok = parseBasicAuthorization("Basic " + base64("Keelson_Linux_2.9:Ab12-xyz"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->user, "Keelson_Linux_2.9");
  EXPECT_EQ(ok->password, "Ab12-xyz");
  // The password may itself hold colons; the scheme is matched in any case.
  const auto colon = parseBasicAuthorization("basic " + base64("u:a:b"));
  ASSERT_TRUE(colon);
  EXPECT_EQ(colon->password, "a:b");

  // Dropping the first character of "dTpr" leaves three, which is no whole group of four. The last
  // case adds a character outside the alphabet after a valid group, so trailing text must not be
  // ignored.
  for (const std::string& bad :
       {std::string(), std::string("Basic"), std::string("Basic "), "Bearer " + base64("u:k"),
        "Basic " + base64("no colon"), "Basic " + base64("u:k").substr(1),
        std::string("Basic ****"), "Basic " + base64("u:k") + "!"}) {
    EXPECT_FALSE(parseBasicAuthorization(bad)) << bad;
  }
}

TEST(BasicCredentials, ClientNamesNamePlatformAndVersion) {
  for (const char* good : {"Keelson_Linux_2.9", "Keelson_AmigaOS_2.9", "Keelson_Linux_3.0.1"}) {
    EXPECT_TRUE(isClientName(good)) << good;
  }
  // These cover a missing or empty platform or version, a fourth part, a space inside the
  // platform, and a first part that differs in case or altogether.
  for (const char* bad :
       {"", "Keelson", "Keelson_", "Keelson_Linux", "Keelson_Linux_", "Keelson__2.9",
        "keelson_Linux_2.9", "Keelson_Linux_2.9_x", "Keelson_Li nux_2.9", "curl_Linux_2.9"}) {
    EXPECT_FALSE(isClientName(bad)) << bad;
  }
}

TEST(BasicCredentials, SubmitterNames) {
  for (const char* good : {"alice", "lab-3", "club.example", "a_b@c"}) {
    EXPECT_TRUE(isSubmitterName(good)) << good;
  }
  // A leading dash, a space, a tab or a length of 65 is enough to refuse a name, though a dash
  // inside one is accepted above.
  for (const std::string& bad : {std::string(), std::string("-lead"), std::string("two words"),
                                 std::string(65, 'a'), std::string("tab\t")}) {
    EXPECT_FALSE(isSubmitterName(bad)) << bad;
  }
}

}  // namespace
}  // namespace keelson::server
