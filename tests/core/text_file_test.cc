/*
 * Checks the loading, saving and naming of text files against real files in a scratch folder.
 * Loading is tested as a chain: a leading mark is recognised and taken off, the rest is decoded,
 * and the result is encoded in the code page asked for, with raw bytes as the fallback when
 * decoding fails. Saving is tested for exact bytes and for what survives a failed write. Errors
 * are expected as FileError, in several places with their exact wording.
 */
#include "core/text_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/file_io.h"
#include "tests/core/test_util.h"

namespace kelvra {
namespace {

using testing::Bytes;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

struct LoadCase {
  const char* name;
  // Kept as std::string because rows hold NUL bytes, which a plain C string would cut short.
  std::string file;
  int code_page;
  // The expected bytes in the row's code page, not necessarily UTF-8.
  std::string text;
};

// Without a mark, bytes that decode as UTF-8 are converted, and otherwise the whole text stays
// raw. E4 B8 AD decodes to U+4E2D, which is D6 D0 in page 936 but has no place in 1252 and becomes
// "?". The decoder is lenient: C1 81 gives (1 << 6) | 1 = 0x41, "A", and F5 80 81 counts as a
// three-byte form of U+5001, written back as E5 80 81.
TEST(LoadTextTest, MarksAndDecoding) {
  const LoadCase cases[] = {
      {"empty file", "", 1252, ""},
      {"one byte stays as it is", Bytes({0xFF}), 1252, Bytes({0xFF})},
      {"UTF-16 mark alone", Bytes({0xFF, 0xFE}), 936, ""},
      {"two bytes of the UTF-8 mark", Bytes({0xEF, 0xBB}), 936, ""},
      {"UTF-8 mark alone", Bytes({0xEF, 0xBB, 0xBF}), 65001, ""},
      {"third mark byte taken unseen", Bytes({0xEF, 0xBB, 0x41, 0x42}), 1252, "B"},
      {"UTF-8 mark then undecodable bytes keeps them", Bytes({0xEF, 0xBB, 0xBF, 0xD6, 0xD0}), 936,
       Bytes({0xD6, 0xD0})},
      {"UTF-8 without mark into GBK", Bytes({0xE4, 0xB8, 0xAD}), 936, Bytes({0xD6, 0xD0})},
      {"UTF-8 without mark under UTF-8", Bytes({0xE4, 0xB8, 0xAD}), 65001,
       Bytes({0xE4, 0xB8, 0xAD})},
      {"unrepresentable becomes ?", Bytes({0xE4, 0xB8, 0xAD}), 1252, "?"},
      {"GBK bytes are not UTF-8", Bytes({0xD6, 0xD0}), 936, Bytes({0xD6, 0xD0})},
      {"GBK bytes under UTF-8 stay raw", Bytes({0xD6, 0xD0}), 65001, Bytes({0xD6, 0xD0})},
      {"C2 A9 is one Western byte", Bytes({0xC2, 0xA9}), 1252, Bytes({0xA9})},
      {"overlong form accepted", Bytes({0xC1, 0x81}), 1252, "A"},
      {"UTF-16 keeps U+0000", Bytes({0xFF, 0xFE, 0x41, 0, 0, 0, 0x42, 0}), 1252,
       std::string("A\0B", 3)},
      {"UTF-16 odd last byte", Bytes({0xFF, 0xFE, 0x41}), 1252, "A"},
      {"UTF-16 into GBK", Bytes({0xFF, 0xFE, 0x2D, 0x4E}), 936, Bytes({0xD6, 0xD0})},
      {"big-endian mark is plain bytes", Bytes({0xFE, 0xFF, 0x00, 0x41}), 1252,
       Bytes({0xFE, 0xFF, 0x00, 0x41})},
      {"NUL kept (ASCII)", Bytes({0x61, 0, 0x62}), 1252, Bytes({0x61, 0, 0x62})},
      {"NUL kept (UTF-8 converted)", Bytes({0xC3, 0xA9, 0, 0x62}), 1252, Bytes({0xE9, 0, 0x62})},
      {"4-byte UTF-8 round-trips", Bytes({0xF0, 0x9F, 0x98, 0x80}), 65001,
       Bytes({0xF0, 0x9F, 0x98, 0x80})},
      // The overlong C0 80 keeps the text off the fast path, so this checks
      // the lenient decoder's surrogate pairs.
      {"4-byte UTF-8 beside leniency", Bytes({0xF0, 0x9F, 0x98, 0x80, 0xC0, 0x80}), 65001,
       Bytes({0xF0, 0x9F, 0x98, 0x80, 0x00})},
      {"F5 opens a three-byte sequence", Bytes({0xF5, 0x80, 0x81}), 65001,
       Bytes({0xE5, 0x80, 0x81})},
      {"cut-off sequence fails whole", Bytes({0x41, 0xE4, 0xB8}), 1252, Bytes({0x41, 0xE4, 0xB8})},
  };
  TempDir dir;
  for (const auto& row : cases) {
    std::string path = dir.Path("in.txt");
    // Each row reuses the same name; WriteBytes truncates, so no bytes of a longer earlier row
    // remain.
    WriteBytes(path, row.file);
    EXPECT_EQ(LoadText(path, CodePage(row.code_page)), row.text) << row.name;
  }
}

TEST(LoadTextTest, RefusesWhatIsNotAReadableFile) {
  TempDir dir;
  struct Row {
    const char* name;
    std::string path;
    std::string message;
  } rows[] = {
      {"missing", dir.Path("nope.txt"),
       "Cannot open file \"" + dir.Path("nope.txt") + "\". No such file or directory"},
      {"folder", dir.path(), "Cannot open file \"" + dir.path() + "\". Is a directory"},
  };
  for (const auto& row : rows) {
    try {
      LoadText(row.path, CodePage(1252));
      // Reached only when LoadText returns normally, so a missing exception cannot pass unnoticed.
      ADD_FAILURE() << row.name << ": no error";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), row.message) << row.name;
    }
    // A folder must be refused here too, although the system can report a size for one.
    EXPECT_THROW(QueryFileSize(row.path), FileError) << row.name;
  }
}

TEST(SaveTextTest, WritesEveryByteAndReplacesWholeFiles) {
  TempDir dir;
  std::string path = dir.Path("out.txt");
  // Longer than the five bytes saved next, so a leftover tail would show in the comparison.
  WriteBytes(path, "a much longer old content");
  ::chmod(path.c_str(), 0640);

  // The NUL in the middle catches a save that measures its text as a C string and stops after
  // "ab".
  SaveText(path, Bytes({0x61, 0x62, 0x00, 0x63, 0x64}));
  EXPECT_EQ(ReadBytes(path), Bytes({0x61, 0x62, 0x00, 0x63, 0x64}));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permission bits to compare.
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "permissions of the replaced file are kept";

  SaveText(path, "");
  EXPECT_EQ(QueryFileSize(path), 0);

  // Writing through a link replaces the file it names and keeps the link.
  std::string link = dir.Path("link.txt");
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  SaveText(link, "via link");
  EXPECT_EQ(ReadBytes(path), "via link");
  // lstat looks at the link itself, where stat would follow it and report a regular file.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // Nothing but the two names is left behind in the folder.
  int entries = 0;
  // A temporary file left by any of the three saves would raise the count above two.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2);
}

TEST(SaveTextTest, FailuresAreReportedAndNeverTruncateTheOldFile) {
  TempDir dir;
  std::string blocker = dir.Path("file");
  WriteBytes(blocker, "x");
  try {
    SaveText(blocker + "/out.txt", "abc");
    ADD_FAILURE() << "no error for a folder that is a file";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + blocker + "/out.txt\". Not a directory");
  }

  try {
    // This device opens normally but fails writes for lack of space, so the error comes from
    // writing and not from creating.
    SaveText("/dev/full", "abc");
    ADD_FAILURE() << "no error writing to a full device";
  } catch (const FileError& e) {
    EXPECT_STREQ(e.what(), "Stream write error");
  }

  // A write that stops half-way (here: the file size limit) must leave the
  // old file as it was.
  std::string path = dir.Path("keep.txt");
  WriteBytes(path, "old content");
  struct rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered; the hard limit stays, so the process may raise it again
  // afterwards.
  small.rlim_cur = 4096;
  // By default this signal ends the process; once ignored, the write past the limit returns an
  // error instead.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 10000 bytes exceed the 4096 allowed, so part of the text can be written before the failure.
  EXPECT_THROW(SaveText(path, std::string(10000, 'n')), FileError);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(ReadBytes(path), "old content");
}

TEST(SaveTextTest, LongNamesAndWriteProtectedFiles) {
  TempDir dir;
  // A name at the file system's limit can be written, and replaced.
  std::string longest = dir.Path(std::string(251, 'n') + ".txt");
  // 251 letters plus ".txt" make 255 bytes, so a temporary name built by lengthening this one
  // would be too long.
  SaveText(longest, "first");
  SaveText(longest, "second");
  EXPECT_EQ(ReadBytes(longest), "second");

  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  std::string locked = dir.Path("locked.txt");
  WriteBytes(locked, "keep");
  ::chmod(locked.c_str(), 0444);
  // The folder is still writable, so renaming a new file over this one would succeed; the refusal
  // has to follow from the file's own mode.
  EXPECT_THROW(SaveText(locked, "new"), FileError);
  EXPECT_EQ(ReadBytes(locked), "keep");
}

TEST(TextFileTest, MarkKindsAndSizes) {
  TempDir dir;
  std::string path = dir.Path("m.txt");
  // The third byte is dropped whatever its value, here 0x00, while the size on disk still counts
  // all four bytes.
  WriteBytes(path, Bytes({0xEF, 0xBB, 0x00, 0x41}));
  RawText raw = ReadRawText(path);
  EXPECT_EQ(raw.kind, TextKind::kUtf8);
  EXPECT_EQ(raw.raw, "A");
  EXPECT_EQ(QueryFileSize(path), 4);

  RawText same = SplitMark(Bytes({0xFF, 0xFE, 0x41, 0x00}));
  EXPECT_EQ(same.kind, TextKind::kUtf16Le);
  // Splitting only removes the mark; the UTF-16 bytes stay undecoded.
  EXPECT_EQ(same.raw, Bytes({0x41, 0x00}));

  std::uint16_t word = 0x1234;
  SwapBytes(word);
  EXPECT_EQ(word, 0x3412);
}

// The number and a copy of the extension go after the whole path, so the old extension stays in
// the middle. The extension starts at the last dot of the final path component: "a.tar.gz" repeats
// only ".gz", and the dot in "/in.d/data" belongs to a folder and adds nothing.
TEST(PieceNameTest, NumberAndExtension) {
  struct Row {
    const char* path;
    int number;
    const char* name;
  } rows[] = {
      {"/in/book.txt", 3, "/in/book.txt_3.txt"},
      {"/in/data", 1, "/in/data_1"},
      {"/in.d/data", 1, "/in.d/data_1"},
      {"/in/a.tar.gz", 1, "/in/a.tar.gz_1.gz"},
      {"/in/BOOK.TXT", 12, "/in/BOOK.TXT_12.TXT"},
      // Backslash and colon are ordinary characters of a Linux file name.
      {"/in/C:\\x.d\\data", 1, "/in/C:\\x.d\\data_1.d\\data"},
  };
  for (const auto& row : rows) EXPECT_EQ(PieceName(row.path, row.number), row.name) << row.path;
}

}  // namespace
}  // namespace kelvra
