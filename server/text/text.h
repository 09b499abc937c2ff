// Small text helpers of the server: checks of names and values as they arrive, percent-decoding
// of query components, hexadecimal, and the time stamps stored with every record.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keelson::server {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// No control character that XML does not allow (everything below U+0020 but tab, line feed
// and carriage return). Bytes are checked one by one, so this suits UTF-8 text.
bool hasOnlyXmlCharacters(std::string_view text);

// A member name: 1 to `maxLength` characters of A-Z a-z 0-9 _.
bool isMemberName(std::string_view name, std::size_t maxLength);

// "%XX" sequences (either case of hex digit) become their byte; every other byte is copied.
// Nothing when a '%' is not followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text);

// A positive 32-bit decimal in its plain form (no sign, no leading zero, no space); else
// nothing.
std::optional<std::int32_t> parseRecordId(std::string_view text);

std::string toHex(std::string_view bytes);
// Nothing unless the text is an even number of hexadecimal digits.
std::optional<std::string> fromHex(std::string_view hex);

// SHA-256 of the text, as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view text);

// The current time in UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ": sortable as text; or that time.
std::string utcTimestamp();
std::string utcTimestamp(std::chrono::system_clock::time_point time);

// The text with every byte outside printable ASCII written as \xNN, for log lines.
std::string printable(std::string_view text);

}  // namespace keelson::server
