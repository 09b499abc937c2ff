// Reading the small text files of procfs, sysfs and /etc: a whole regular file with a bound
// on its length, and the trimming of what it says. For the system queries only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace keelson::platform::files {

// The content of the regular file at `path`, read to its end or until at least `stopAt`
// bytes are in (the rest is not read). Nothing when it is missing or unreadable, or not a
// regular file: a directory, a device or a pipe, which could block or never end.
// `extraFlags` are added to the flags it is opened with (O_NOFOLLOW, say).
std::optional<std::string> readRegularFile(const std::string& path, std::size_t stopAt,
                                           int extraFlags = 0);

// White space and trimming follow the program's one rule.
using text::isSpace;
using text::trim;

}  // namespace keelson::platform::files
