#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/core/test_util.h"

namespace kelvra {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

TEST(FileIoTest, SameFileByIdentityNotSpelling) {
  TempDir dir;
  std::string a = dir.Path("a"), b = dir.Path("b");
  WriteBytes(a, "1");
  WriteBytes(b, "1");
  ASSERT_EQ(::link(a.c_str(), dir.Path("hard").c_str()), 0);
  ASSERT_EQ(::symlink(a.c_str(), dir.Path("soft").c_str()), 0);
  EXPECT_TRUE(IsSameFile(a, dir.path() + "/./a"));
  EXPECT_TRUE(IsSameFile(a, dir.Path("hard")));
  EXPECT_TRUE(IsSameFile(dir.Path("soft"), a));
  EXPECT_FALSE(IsSameFile(a, b)) << "equal content is not the same file";
  EXPECT_FALSE(IsSameFile(a, dir.Path("missing")));
  // Names that do not exist yet: the same entry of the same folder.
  ASSERT_EQ(::symlink("new", dir.Path("to-new").c_str()), 0);
  EXPECT_TRUE(IsSameFile(dir.Path("new"), dir.path() + "/./new"));
  EXPECT_TRUE(IsSameFile(dir.Path("to-new"), dir.Path("new")));
  EXPECT_FALSE(IsSameFile(dir.Path("new"), dir.Path("other")));
}

TEST(FileIoTest, ErrorsNameTheFullPath) {
  TempDir dir;
  const std::string here = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  struct Row {
    const char* name;
    void (*fail)();
    std::string message;
  } rows[] = {
      {"relative name", [] { InputFile in("missing"); },
       "Cannot open file \"" + dir.Path("missing") + "\". No such file or directory"},
      {"dots taken out", [] { InputFile in("./sub/../missing"); },
       "Cannot open file \"" + dir.Path("missing") + "\". No such file or directory"},
      {"create error", [] { OutputFile out("no/out"); },
       "Cannot create file \"" + dir.Path("no/out") + "\". No such file or directory"},
  };
  for (const auto& row : rows) {
    try {
      row.fail();
      ADD_FAILURE() << row.name << ": no error";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), row.message) << row.name;
    }
  }
  std::filesystem::current_path(here);
}

TEST(FileIoTest, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string input = dir.Path("in");
  WriteBytes(input, "input");
  ASSERT_EQ(::symlink(input.c_str(), dir.Path("soft").c_str()), 0);
  const FileId inputs[] = {*IdentityOf(input)};
  for (const std::string& name : {input, dir.Path("soft")}) {
    for (auto mode : {OutputFile::Mode::kReplace, OutputFile::Mode::kTruncate}) {
      EXPECT_THROW(OutputFile(name, mode, inputs), FileError) << name;
    }
  }
  EXPECT_EQ(ReadBytes(input), "input");
  // Any other name is written as usual.
  OutputFile other(dir.Path("other"), OutputFile::Mode::kReplace, inputs);
  other.Commit();
}

// A name for one of our own descriptors is written through it, as standard
// output would be: a file opened for appending keeps what it had, and stays
// the same file.
TEST(FileIoTest, OwnDescriptorNamesAreWrittenThrough) {
  TempDir dir;
  const std::string target = dir.Path("redirect");
  WriteBytes(target, "head,");
  const auto before = IdentityOf(target);
  int fd = ::open(target.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  const std::string number = std::to_string(fd);
  for (const std::string& name : {"/dev/fd/" + number, "/proc/self/fd/" + number}) {
    OutputFile out(name);
    EXPECT_EQ(out.temp_path(), "") << name;
    out.Write(name + ",");
    out.Commit();
  }
  ASSERT_EQ(::write(fd, "tail", 4), 4);
  ::close(fd);
  EXPECT_EQ(ReadBytes(target), "head,/dev/fd/" + number + ",/proc/self/fd/" + number + ",tail");
  EXPECT_EQ(IdentityOf(target), before);

  // A name like /dev/stdout whose descriptor is closed is an error; the
  // link is not replaced by a file.
  const std::string link = dir.Path("stdout");
  ASSERT_EQ(::symlink(("/proc/self/fd/" + number).c_str(), link.c_str()), 0);
  EXPECT_THROW(OutputFile out(link), FileError);
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// What a signal handler does: every temporary file still being written goes,
// the finished ones and the old files stay.
TEST(FileIoTest, RemoveTemporaryFilesTakesOnlyUnfinishedTemporaries) {
  UseUnnamedTemporaryFiles(false);
  TempDir dir;
  WriteBytes(dir.Path("old"), "old");
  OutputFile first(dir.Path("old"));
  OutputFile second(dir.Path("new"));
  first.Write("unfinished");
  ASSERT_TRUE(testing::Exists(first.temp_path()));
  ASSERT_TRUE(testing::Exists(second.temp_path()));
  OutputFile done(dir.Path("done"));
  done.Write("done");
  done.Commit();
  RemoveTemporaryFiles();
  EXPECT_FALSE(testing::Exists(first.temp_path()));
  EXPECT_FALSE(testing::Exists(second.temp_path()));
  EXPECT_EQ(ReadBytes(dir.Path("old")), "old");
  EXPECT_EQ(ReadBytes(dir.Path("done")), "done");
  UseUnnamedTemporaryFiles(true);
}

// Both kinds of temporary file: unnamed until committed where the file
// system allows, named from the start elsewhere.
TEST(FileIoTest, UncommittedOutputLeavesTheOldFileAndNoTemporary) {
  for (bool unnamed : {true, false}) {
    UseUnnamedTemporaryFiles(unnamed);
    TempDir dir;
    std::string path = dir.Path("keep");
    WriteBytes(path, "old");
    {
      OutputFile out(path);
      out.Write("new, but never committed");
    }
    EXPECT_EQ(ReadBytes(path), "old") << unnamed;
    {
      OutputFile out(path);
      out.Write("new");
      out.Commit();
    }
    EXPECT_EQ(ReadBytes(path), "new") << unnamed;
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1) << unnamed;
  }
  UseUnnamedTemporaryFiles(true);
}

// Where the file system has unnamed files, nothing shows in the folder until
// the file is whole, so no end of the process can leave one behind.
TEST(FileIoTest, UnnamedTemporaryShowsNothingWhileWritten) {
  TempDir dir;
  int probe = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe < 0) GTEST_SKIP() << "no unnamed files on this file system";
  ::close(probe);
  OutputFile out(dir.Path("new"));
  out.Write("bytes");
  EXPECT_TRUE(out.unnamed());
  EXPECT_EQ(out.temp_path(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  out.Commit();
  EXPECT_EQ(ReadBytes(dir.Path("new")), "bytes");

  // A name that appears while a new file is written is still replaced
  // whole, with nothing left beside it.
  OutputFile late(dir.Path("late"));
  late.Write("ours");
  WriteBytes(dir.Path("late"), "someone else's");
  late.Commit();
  EXPECT_EQ(ReadBytes(dir.Path("late")), "ours");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2);
}

TEST(FileIoTest, CopyStopsWithReadErrorWhenTheInputIsShort) {
  TempDir dir;
  std::string in_path = dir.Path("in"), out_path = dir.Path("out");
  WriteBytes(in_path, std::string(1000, 'x'));
  InputFile in(in_path);
  OutputFile out(out_path);
  out.CopyFrom(in, 600);
  try {
    out.CopyFrom(in, 600);
    ADD_FAILURE() << "copied past the end";
  } catch (const FileError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  // A pipe takes the buffered path.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "pipe", 4), 4);
  ::close(fds[1]);
  InputFile piped("/dev/fd/" + std::to_string(fds[0]));
  OutputFile piped_out(dir.Path("piped"));
  piped_out.CopyFrom(piped, 4);
  piped_out.Commit();
  ::close(fds[0]);
  EXPECT_EQ(ReadBytes(dir.Path("piped")), "pipe");
}

TEST(FileIoTest, WritingToAFullDeviceFails) {
  TempDir dir;
  std::string in_path = dir.Path("in");
  WriteBytes(in_path, std::string(100000, 'x'));
  InputFile in(in_path);
  OutputFile out("/dev/full");
  try {
    out.CopyFrom(in, 100000);
    out.Commit();
    ADD_FAILURE() << "a full device took the bytes";
  } catch (const FileError& e) {
    EXPECT_STREQ(e.what(), "Stream write error");
  }
}

}  // namespace
}  // namespace kelvra
