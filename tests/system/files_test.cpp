/*
 * Checks that a file writer replaces or creates regular files and refuses other kinds without
 * blocking. Each test works in its own temporary directory and compares the returned status, type
 * or reason with what is then on disk. A timer guards against a write that hangs on a pipe.
 */
#include "system/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "tests/support/test_support.h"

namespace keelson::platform {
namespace {

namespace fs = std::filesystem;
using Status = FileWriteOutcome::Status;

using testing::readFile;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alarm(120);  // a write that blocked would end the test program here
  }
  // Cancels the timer, which would otherwise run on into later tests.
  void TearDown() override { alarm(0); }
  // Must stay above dir_, which is initialised from it.
  testing::TempDirectory temp_;
  const fs::path dir_ = temp_.path();
};

TEST_F(FilesTest, WritesThePiecesAndReplacesAnOldFile) {
  const fs::path file = dir_ / "out.txt";
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the write.
  std::ofstream(file) << "a much longer old content";
  const FileWriteOutcome outcome = writeRegularFile(file, {"report\r\n", "", "\n"});
  EXPECT_EQ(outcome.status, Status::Written);
  // The pieces are joined unchanged, and nothing of the longer old content remains.
  EXPECT_EQ(readFile(file), "report\r\n\n");
  EXPECT_EQ(fileTypeOf(file), FileType::Regular);
}

TEST_F(FilesTest, ThroughALinkTheTargetIsWritten) {
  // The relative target resolves against the link's own directory.
  fs::create_symlink("target.txt", dir_ / "link");
  EXPECT_EQ(fileTypeOf(dir_ / "link"), FileType::Missing);  // dangling
  EXPECT_EQ(writeRegularFile(dir_ / "link", {"x"}).status, Status::Written);
  EXPECT_EQ(readFile(dir_ / "target.txt"), "x");
}

TEST_F(FilesTest, MissingDirectoryIsNotCreatedWithTheSystemsReason) {
  const FileWriteOutcome outcome = writeRegularFile(dir_ / "missing" / "out.txt", {"x"});
  EXPECT_EQ(outcome.status, Status::NotCreated);
  EXPECT_EQ(outcome.reason, "No such file or directory");
}

TEST_F(FilesTest, NoRegularFileIsWrittenAndNothingWaits) {
  const fs::path pipe = dir_ / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  const struct {
    fs::path name;
    FileType type;
  } cases[] = {
      {pipe, FileType::Fifo},  // nobody reading: it would wait for a reader
      {dir_ / "folder", FileType::Directory},
      {"/dev/null", FileType::CharacterDevice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fileTypeOf(c.name), c.type);
    const FileWriteOutcome outcome = writeRegularFile(c.name, {"x"});
    EXPECT_EQ(outcome.status, Status::NotRegular);
    EXPECT_EQ(outcome.type, c.type);
  }

  // A reader on the pipe: it opens, and is closed again unwritten.
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const FileWriteOutcome outcome = writeRegularFile(pipe, {"x"});
  EXPECT_EQ(outcome.status, Status::NotRegular);
  EXPECT_EQ(outcome.type, FileType::Fifo);
  char byte = 0;
  // Zero means end of file; a writer still open would give -1 here, and a written byte 1.
  EXPECT_EQ(read(reader, &byte, 1), 0);  // the writer came and went without a byte
  close(reader);
  EXPECT_EQ(describeFileType(FileType::Fifo), "a named pipe (FIFO)");
}

}  // namespace
}  // namespace keelson::platform
