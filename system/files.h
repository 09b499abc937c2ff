// What a path names, and writing a whole regular file: the result file is never written to
// a named pipe, a device or a directory, where opening it could block or writing it could
// reach something other than a file.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace keelson::platform {

enum class FileType {
  Missing,  // nothing, or a symbolic link to nothing
  Regular,
  Directory,
  Fifo,
  CharacterDevice,
  BlockDevice,
  Socket,
  Other,
};

// What `name` names, following symbolic links.
FileType fileTypeOf(const std::string& name);

// "a directory", "a named pipe (FIFO)", "a character device", …: for messages.
std::string describeFileType(FileType type);

struct FileWriteOutcome {
  enum class Status {
    Written,
    NotCreated,  // it could not be opened or created: `reason` says why
    NotRegular,  // it is no regular file (`type`): nothing was written to it
    NotWritten,  // it was opened, but writing or closing it failed: `reason` says why
  };
  Status status = Status::Written;
  FileType type = FileType::Regular;
  std::string reason;  // the system's reason, e.g. "No such file or directory"
};

// Creates the regular file `name` (or empties the one it names, through a symbolic link
// too), writes the pieces of `data` one after the other and closes it. A name that turns out to be
// no regular file is opened without waiting (a named pipe with nobody reading is not opened at all)
// and closed again unwritten: callers check the name's type before, this guards against a name that
// changes meanwhile.
FileWriteOutcome writeRegularFile(const std::string& name,
                                  std::initializer_list<std::string_view> data);

// Replaces what follows the first `keep` bytes of the existing regular file `name` with
// `data`, when the file is still `expectedSize` bytes long; the bytes before `keep` are never
// touched, so a failure loses at most what is replaced. Nothing is created.
FileWriteOutcome replaceFileEnd(const std::string& name, std::uint64_t expectedSize,
                                std::uint64_t keep, std::string_view data);

}  // namespace keelson::platform
