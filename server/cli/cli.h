// The keelson-server command line: serve, key add/list/revoke, check.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace keelson::server {

// Runs one command; the exit code: 0 done, 1 failed, 2 a usage error. Normal output goes to
// `out`, messages to `err`.
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace keelson::server
