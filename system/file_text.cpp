/*
 * Loads a regular file into a string block by block, with a Descriptor closing it on every return
 * path.
 */
#include "system/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system/descriptor.h"

namespace keelson::platform::files {
std::optional<std::string> readRegularFile(const std::string& path, std::size_t stopAt,
                                           int extraFlags) {
  // O_NONBLOCK lets the open of a pipe return without waiting for a writer; the type check below
  // then refuses it.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extraFlags));
  if (fd.get() < 0) return std::nullopt;
  struct stat info = {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string content;
  char buffer[4096];
  // Tested between blocks, so the content can run past the bound.
  while (content.size() < stopAt) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace keelson::platform::files
