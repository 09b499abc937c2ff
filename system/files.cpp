/*
 * Tells what kind of file a name stands for, and writes regular files either from the start or by
 * replacing their end. Both writers check the type on the open descriptor, so the file checked is
 * the one written, then send the data through writeAll and close explicitly. Success leaves the
 * outcome's status untouched, so the default status of FileWriteOutcome has to mean success.
 */
#include "system/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system/descriptor.h"

namespace keelson::platform {

namespace {

FileType typeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISFIFO(mode)) return FileType::Fifo;
  if (S_ISCHR(mode)) return FileType::CharacterDevice;
  if (S_ISBLK(mode)) return FileType::BlockDevice;
  if (S_ISSOCK(mode)) return FileType::Socket;
  return FileType::Other;
}

std::string systemReason(int error) {
  return std::strerror(error);
}

}  // namespace

FileType fileTypeOf(const std::string& name) {
  struct stat status = {};
  // Any failure of stat counts as missing, a directory that may not be searched included. Links
  // are followed, so a dangling link is missing as well.
  if (::stat(name.c_str(), &status) != 0) return FileType::Missing;
  return typeOfMode(status.st_mode);
}

std::string describeFileType(FileType type) {
  switch (type) {
    case FileType::Missing:
      return "missing";
    case FileType::Regular:
      return "a regular file";
    case FileType::Directory:
      return "a directory";
    case FileType::Fifo:
      return "a named pipe (FIFO)";
    case FileType::CharacterDevice:
      return "a character device";
    case FileType::BlockDevice:
      return "a block device";
    case FileType::Socket:
      return "a socket";
    case FileType::Other:
      break;
  }
  return "an unusual kind of file";
}

namespace {

// Writes all of `piece`; false with the reason when the system refuses.
bool writeAll(int fd, std::string_view piece, FileWriteOutcome& outcome) {
  while (!piece.empty()) {
    const ssize_t written = ::write(fd, piece.data(), piece.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      outcome.status = FileWriteOutcome::Status::NotWritten;
      // A write that returns 0 sets no errno, so EIO stands in for the reason; trying again could
      // loop forever.
      outcome.reason = systemReason(written < 0 ? errno : EIO);
      return false;
    }
    // The system may take only part of the piece: if 4 of 10 bytes are written, the next round
    // sends the other 6.
    piece.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

// Keeps the first `keep` bytes and puts the data after them: a file of 100 bytes with 80 kept and
// 30 new ones ends at 110. It is opened without O_CREAT, so a missing file is an error, and
// without O_TRUNC, so the kept part survives.
FileWriteOutcome replaceFileEnd(const std::string& name, std::uint64_t expectedSize,
                                std::uint64_t keep, std::string_view data) {
  FileWriteOutcome outcome;
  Descriptor file(::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    outcome.status = FileWriteOutcome::Status::NotCreated;
    outcome.reason = systemReason(errno);
    return outcome;
  }
  struct stat status = {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    outcome.status = FileWriteOutcome::Status::NotRegular;
    outcome.type = typeOfMode(status.st_mode);
    return outcome;
  }
  // Checked before anything is changed, so a mismatch leaves the file as it was. Only the size is
  // compared. A `keep` beyond the size would make ftruncate pad the file with zero bytes.
  if (static_cast<std::uint64_t>(status.st_size) != expectedSize || keep > expectedSize) {
    outcome.status = FileWriteOutcome::Status::NotWritten;
    outcome.reason = "it changed since it was written";
    return outcome;
  }
  // Cutting the file does not move the write position, which is still 0 after the open; without
  // the seek the data would overwrite the kept part.
  if (::ftruncate(file.get(), static_cast<off_t>(keep)) != 0 ||
      ::lseek(file.get(), static_cast<off_t>(keep), SEEK_SET) < 0) {
    outcome.status = FileWriteOutcome::Status::NotWritten;
    outcome.reason = systemReason(errno);
    return outcome;
  }
  if (!writeAll(file.get(), data, outcome)) return outcome;
  // Closed by hand because the destructor of Descriptor ignores the error of close.
  if (const int error = file.close(); error != 0) {
    outcome.status = FileWriteOutcome::Status::NotWritten;
    outcome.reason = systemReason(error);
  }
  return outcome;
}

FileWriteOutcome writeRegularFile(const std::string& name,
                                  std::initializer_list<std::string_view> data) {
  FileWriteOutcome outcome;
  // O_NONBLOCK: a named pipe without a reader fails at once (ENXIO) instead of waiting for
  // one; O_NOCTTY: a terminal never becomes the controlling one. Neither changes how a
  // regular file is written.
  Descriptor file(
      ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (file.get() < 0) {
    // Saved first, because the stat inside fileTypeOf can overwrite errno.
    const int error = errno;
    const FileType type = fileTypeOf(name);
    // A directory or a pipe without a reader is reported by its type, which says more than the
    // error code. A regular file that may not be opened keeps the system's reason.
    if (type != FileType::Missing && type != FileType::Regular) {
      outcome.status = FileWriteOutcome::Status::NotRegular;
      outcome.type = type;
    } else {
      outcome.status = FileWriteOutcome::Status::NotCreated;
      outcome.reason = systemReason(error);
    }
    return outcome;
  }
  struct stat status = {};
  // Some other kinds open without error, such as a character device, and are refused here before
  // any data is sent.
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    outcome.status = FileWriteOutcome::Status::NotRegular;
    outcome.type = typeOfMode(status.st_mode);
    return outcome;
  }
  for (std::string_view piece : data) {
    // The pieces are joined in order without separators; a failure stops at once and leaves what
    // was already written in the file.
    if (!writeAll(file.get(), piece, outcome)) return outcome;
  }
  // A full disk or an I/O error of a network file system may show only now.
  if (const int error = file.close(); error != 0) {
    outcome.status = FileWriteOutcome::Status::NotWritten;
    outcome.reason = systemReason(error);
  }
  return outcome;
}

}  // namespace keelson::platform
