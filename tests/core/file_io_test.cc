#include "core/file_io.h"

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
}

TEST(FileIoTest, UncommittedOutputLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  std::string path = dir.Path("keep");
  WriteBytes(path, "old");
  {
    OutputFile out(path);
    out.Write("new, but never committed");
  }
  EXPECT_EQ(ReadBytes(path), "old");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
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
