// The program's exit codes.
#pragma once

namespace keelson {

inline constexpr int kExitOk = 0;
inline constexpr int kExitBadOption = 10;                         // an unrecognised option
inline constexpr int kExitConnectionTestFailed = kExitBadOption;  // -tc could not connect
inline constexpr int kExitFatal = 20;         // a fatal error ended the run, or a save asked for
                                              // on the command line did not happen
inline constexpr int kExitUploadFailed = 30;  // an upload asked for did not succeed

}  // namespace keelson
