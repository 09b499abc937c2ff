// Ctrl-C (SIGINT) and SIGTERM at a terminal: the program ends as it would without this, but
// first the status line is erased where it shows and the run's interruption notice (where
// the results are) is written to standard output, so that nothing of the run is left in
// doubt.
#pragma once

#include <cstddef>
#include <string_view>

namespace keelson::platform {

// Installs the handlers; a second call changes nothing.
void installInterruptHandlers();

// The line written when the program is interrupted from now on (a newline is added); an
// empty text writes none. Only the first kInterruptNoticeBytes bytes are kept.
inline constexpr std::size_t kInterruptNoticeBytes = 4000;
void setInterruptNotice(std::string_view notice);

// What the status line tells the handler: it shows on `fd` (or -1: nowhere).
void noteStatusLineShown(int fd);

}  // namespace keelson::platform
