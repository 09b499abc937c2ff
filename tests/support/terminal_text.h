// What a terminal would act on in text the program prints. Header-only and free of other
// dependencies, so that the fuzz targets use it too.
#pragma once

#include <cstddef>
#include <string>

namespace keelson::testing {

// True when `text` holds nothing a terminal acts on but line feeds, tabs and CRLF line ends.
inline bool harmless(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

}  // namespace keelson::testing
