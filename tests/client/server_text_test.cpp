// The pure pieces of the client's hardening: how server text is quoted, how the outgoing
// headers are masked piece by piece, and which API base addresses are usable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "client/api_url.h"
#include "client/credential_mask.h"
#include "client/server_text.h"

namespace keelson {
namespace {

using ::testing::HasSubstr;

struct TextCase {
  std::string text;
  std::string shown;
};

TEST(EscapeControlCharactersTest, ShowsWhatATerminalWouldActOnAndKeepsTheRest) {
  const std::vector<TextCase> cases = {
      {"", ""},
      {"<SearchResults/>", "<SearchResults/>"},
      {"line one\n\tline two\n", "line one\n\tline two\n"},
      {"CRLF line ends\r\nstay\r\n", "CRLF line ends\r\nstay\r\n"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac \x80\xff",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac \x80\xff"},
      {"\x1b[2J\x1b[H", R"(\x1b[2J\x1b[H)"},
      {"title\x1b]0;x\x07", R"(title\x1b]0;x\x07)"},
      {"lone\rreturn", R"(lone\x0dreturn)"},
      {"return at the end\r", R"(return at the end\x0d)"},
      {"\r\r\n", "\\x0d\r\n"},
      {std::string("zero\0byte", 9), R"(zero\x00byte)"},
      {"\x01\x08\x0b\x0c\x1f\x7f", R"(\x01\x08\x0b\x0c\x1f\x7f)"},
      {"a backslash \\x41 stays", "a backslash \\x41 stays"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(escapeControlCharacters(c.text), c.shown) << c.text;
  }
}

TEST(QuoteAnswerTest, QuotesAShortAnswerWholeAndCutsALongOneSayingSo) {
  const std::string limit(kQuotedAnswerBytes, 'a');
  EXPECT_EQ(quoteAnswer(limit), limit);
  EXPECT_EQ(quoteAnswer(limit + "b"), limit + "... [answer cut at 4096 of 4097 bytes]");
  EXPECT_EQ(quoteAnswer(std::string(1000000, 'c')),
            std::string(4096, 'c') + "... [answer cut at 4096 of 1000000 bytes]");
  // Not inside a UTF-8 character: "\xc3\xa9" would straddle the limit.
  EXPECT_EQ(quoteAnswer(std::string(4095, 'a') + "\xc3\xa9" + "zz"),
            std::string(4095, 'a') + "... [answer cut at 4095 of 4099 bytes]");
  // The kept part is escaped; a carriage return whose line feed was cut off is a lone one.
  EXPECT_EQ(quoteAnswer("\x1b" + std::string(4094, 'a') + "\r\nrest"),
            "\\x1b" + std::string(4094, 'a') + "\\x0d... [answer cut at 4096 of 4101 bytes]");
}

// Writes `block` through a fresh mask in pieces that end at the given offsets.
std::string maskedInPieces(const std::string& block, const std::vector<std::size_t>& cuts) {
  CredentialMask mask;
  std::ostringstream out;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    mask.writeHeaders(out, std::string_view(block).substr(from, cut - from));
    from = cut;
  }
  mask.writeHeaders(out, std::string_view(block).substr(from));
  return out.str();
}

struct BlockCase {
  const char* label;
  std::string block;
  std::string shown;
};

const std::vector<BlockCase>& headerBlocks() {
  static const std::vector<BlockCase> blocks = {
      {"search",
       "GET /api/v1/BenchmarkCPU?Name=PowerPC%20G4& HTTP/1.1\r\n"
       "Host: results.keelson.example\r\n"
       "Authorization: Basic S2VlbHNvbl9MaW51eF8yLjk6S3QzeC1hMUIyYzNENGU1RjY=\r\n"
       "User-Agent: Keelson/2.9 (Linux)\r\n"
       "Accept: */*\r\n"
       "\r\n",
       "GET /api/v1/BenchmarkCPU?Name=PowerPC%20G4& HTTP/1.1\r\n"
       "Host: results.keelson.example\r\n"
       "Authorization: Basic ********\r\n"
       "User-Agent: Keelson/2.9 (Linux)\r\n"
       "Accept: */*\r\n"
       "\r\n"},
      {"upload through a proxy",
       "POST /api/v1/KeelsonResult HTTP/1.1\r\n"
       "Host: results.keelson.example\r\n"
       "Proxy-Authorization: Basic cHJveHl1c2VyOnByb3h5c2VjcmV0\r\n"
       "authorization:  Bearer  c2VjcmV0LXRva2Vu more\r\n"
       "User-Agent: Keelson/2.9 (Linux)\r\n"
       "content-type: application/xml\r\n"
       "Connection: Keep-Alive\r\n"
       "Content-Length: 42\r\n"
       "\r\n",
       "POST /api/v1/KeelsonResult HTTP/1.1\r\n"
       "Host: results.keelson.example\r\n"
       "Proxy-Authorization: Basic ********\r\n"
       "authorization:  Bearer ********\r\n"
       "User-Agent: Keelson/2.9 (Linux)\r\n"
       "content-type: application/xml\r\n"
       "Connection: Keep-Alive\r\n"
       "Content-Length: 42\r\n"
       "\r\n"},
  };
  return blocks;
}

TEST(CredentialMaskTest, WholeBlockShowsTheSchemeAndEightAsterisks) {
  for (const BlockCase& c : headerBlocks()) {
    EXPECT_EQ(maskedInPieces(c.block, {}), c.shown) << c.label;
  }
}

TEST(CredentialMaskTest, EverySplitPointGivesTheSameOutput) {
  for (const BlockCase& c : headerBlocks()) {
    SCOPED_TRACE(c.label);
    for (std::size_t cut = 0; cut <= c.block.size(); ++cut) {
      EXPECT_EQ(maskedInPieces(c.block, {cut}), c.shown) << "cut at " << cut;
    }
    for (std::size_t size : {1, 2, 3, 7, 13, 64}) {
      // Pieces of `size` bytes, from every starting phase.
      for (std::size_t phase = 0; phase < size; ++phase) {
        std::vector<std::size_t> cuts;
        for (std::size_t cut = phase; cut < c.block.size(); cut += size) cuts.push_back(cut);
        EXPECT_EQ(maskedInPieces(c.block, cuts), c.shown)
            << "pieces of " << size << " from " << phase;
      }
    }
  }
}

TEST(CredentialMaskTest, LineFormsAroundTheCredentials) {
  const std::vector<TextCase> cases = {
      {"Authorization: Basic\r\n\r\n", "Authorization: Basic ********\r\n\r\n"},
      {"Authorization:\r\n\r\n", "Authorization: ********\r\n\r\n"},
      {"Authorization:Basic abc\r\n\r\n", "Authorization:Basic ********\r\n\r\n"},
      {"Authorization: Basic abc\n\n", "Authorization: Basic ********\n\n"},
      {"Authorization: Basic a\rb\r\r\n\r\n", "Authorization: Basic ********\r\r\n\r\n"},
      {"AUTHORIZATION: Basic abc\r\n\r\n", "AUTHORIZATION: Basic ********\r\n\r\n"},
      // Not credentials lines.
      {"Authorization-Info: abc\r\n\r\n", "Authorization-Info: abc\r\n\r\n"},
      {"X-Authorization: Basic abc\r\n\r\n", "X-Authorization: Basic abc\r\n\r\n"},
      {"Host: Authorization: Basic abc\r\n\r\n", "Host: Authorization: Basic abc\r\n\r\n"},
  };
  for (const TextCase& c : cases) {
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      EXPECT_EQ(maskedInPieces(c.text, {cut}), c.shown) << c.text << " cut at " << cut;
    }
  }
}

TEST(CredentialMaskTest, TheRestOfTheBlockMayComeAsDataFollowedByTheBody) {
  const std::string headers =
      "POST /api/v1/BenchmarkCPU HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\nAccept: */*\r\n\r\n";
  // The body is the client's own text and is written as it is, whatever it holds.
  const std::string body = "<BenchmarkCPU><Name>Authorization: Basic x</Name></BenchmarkCPU>";
  for (std::size_t cut = 0; cut <= headers.size(); ++cut) {
    CredentialMask mask;
    std::ostringstream out;
    mask.writeHeaders(out, std::string_view(headers).substr(0, cut));
    mask.writeData(out, headers.substr(cut) + body);
    mask.writeData(out, body);
    EXPECT_EQ(out.str(),
              "POST /api/v1/BenchmarkCPU HTTP/1.1\r\nAuthorization: Basic ********\r\nAccept: "
              "*/*\r\n\r\n" +
                  body + body)
        << "cut at " << cut;
  }
}

TEST(CredentialMaskTest, ANewRequestStartsAFreshBlock) {
  CredentialMask mask;
  std::ostringstream out;
  // A block that ended with its empty line: the next header data is a new block.
  mask.writeHeaders(out, "GET /a HTTP/1.1\r\nAuthorization: Basic YTpi\r\n\r\n");
  mask.writeHeaders(out, "GET /b HTTP/1.1\r\nAuthorization: Basic YzpkZQ==\r\n\r\n");
  // A request whose sending broke off inside the credentials...
  mask.writeHeaders(out, "GET /c HTTP/1.1\r\nAuthorization: Basic ZTpm");
  // ...and the next request.
  mask.reset();
  mask.writeHeaders(out, "GET /d HTTP/1.1\r\nAuthorization: Basic ZzpoaQ==\r\n\r\n");
  EXPECT_EQ(out.str(),
            "GET /a HTTP/1.1\r\nAuthorization: Basic ********\r\n\r\n"
            "GET /b HTTP/1.1\r\nAuthorization: Basic ********\r\n\r\n"
            "GET /c HTTP/1.1\r\nAuthorization: Basic ********"
            "GET /d HTTP/1.1\r\nAuthorization: Basic ********\r\n\r\n");
}

TEST(MaskCredentialsInTextTest, HidesTheHeaderValuesLibcurlShowsForHTTP2) {
  const std::vector<TextCase> cases = {
      {"h2h3 [authorization: Basic S2VlbHNvbjprZXk=]\n", "h2h3 [authorization: Basic ********]\n"},
      {"[HTTP/2] [1] [authorization: Basic S2VlbHNvbjprZXk=]\n",
       "[HTTP/2] [1] [authorization: Basic ********]\n"},
      {"[HTTP/2] [3] [proxy-authorization: Basic cDpx]\n",
       "[HTTP/2] [3] [proxy-authorization: Basic ********]\n"},
      // A message cut short by libcurl's own limit.
      {"h2h3 [authorization: Basic S2VlbHNvbjpr", "h2h3 [authorization: Basic ********"},
      {"[HTTP/2] [1] [user-agent: Keelson/2.9 (Linux)]\n",
       "[HTTP/2] [1] [user-agent: Keelson/2.9 (Linux)]\n"},
      {"Server auth using Basic with user 'Keelson_Linux_2.9'\n",
       "Server auth using Basic with user 'Keelson_Linux_2.9'\n"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(maskCredentialsInText(c.text), c.shown);
}

struct URLCase {
  std::string url;
  bool usable;
  bool endsWithSlash;
  std::string reason;  // a part of the reason; empty when usable
};

TEST(ValidateApiBaseURLTest, OnlyHTTPSAddressesWithAHostAreUsable) {
  const std::vector<URLCase> cases = {
      {"https://results.keelson.example/api/v1/", true, true, ""},
      {"https://results.keelson.example/api/v1", true, false, ""},
      {"https://results.keelson.example", true, false, ""},
      {"HTTPS://127.0.0.1:8443/api/v1/", true, true, ""},
      {"https://[::1]:8443/api/v1/", true, true, ""},
      {"http://results.keelson.example/api/v1/", false, true,
       "its scheme is \"http\"; only \"https\" is allowed"},
      {"HTTP://results.keelson.example/api/v1/", false, true, "its scheme is \"http\""},
      {"ftp://results.keelson.example/api/v1/", false, true, "its scheme is \"ftp\""},
      {"file:///tmp/api/v1/", false, true, "its scheme is \"file\""},
      {"results.keelson.example/api/v1/", false, true, "it does not start with \"https://\""},
      {"", false, false, "it does not start with \"https://\""},
      {"https:///api/v1/", false, true, "it names no host"},
      {"https://:8443/api/v1/", false, true, "it names no host"},
      {"https://user@/api/v1/", false, true, "it names no host"},
      {"https://results.keelson.example/api/v1/?x=/", false, true, "it has a query"},
      {"https://results.keelson.example/api/v1/#top/", false, true, "it has a fragment"},
      {"https://results keelson.example/api/v1/", false, true, "it is not a valid address ("},
      {"https://results.keelson.example:99999/api/v1/", false, true, "it is not a valid address ("},
  };
  for (const URLCase& c : cases) {
    std::string reason = "untouched";
    bool slash = !c.endsWithSlash;
    EXPECT_EQ(validateApiBaseURL(c.url, &reason, &slash), c.usable) << c.url;
    EXPECT_EQ(slash, c.endsWithSlash) << c.url;
    if (c.usable) {
      EXPECT_EQ(reason, "untouched") << c.url;
    } else {
      EXPECT_THAT(reason, HasSubstr(c.reason)) << c.url;
    }
    // The outputs are optional.
    EXPECT_EQ(validateApiBaseURL(c.url, nullptr), c.usable) << c.url;
  }
}

}  // namespace
}  // namespace keelson
