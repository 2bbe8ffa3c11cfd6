/*
 * Cuts real files in a temporary folder with SplitBySize, SplitByString and SplitBinary, then
 * judges the result by the Outcome and by what lies on disk. SplitBySize has two paths, picked by
 * the file's extension: a text path that keeps the characters of the code page whole, and a byte
 * path. Refusals and stops come back as a Status, while failures to open, read or create arrive as
 * FileError. The table tests empty and recreate dir_ for each row, because EntryCount counts
 * everything in it, the input included.
 */
#include "core/split.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/codepage.h"
#include "core/file_io.h"
#include "core/text_file.h"

namespace kelvra {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

std::string Repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// Gives each test a folder of its own, named in dir_. The helpers work on raw bytes, so NUL and
// line breaks reach the comparisons unchanged.
class SplitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelvra_split_XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer, and dir_
    // is set only once the folder exists.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }

  void TearDown() override {
    std::error_code ignored;
    // ReadOnlyFolderRaisesTheCreateError takes away the write permission, and without it the
    // entries in the folder could not be removed. Errors are ignored so that cleaning up does not
    // fail a test.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  std::string WriteInput(const std::string& name, const std::string& bytes) const {
    const std::string path = PathOf(name);
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    // Closing flushes the buffered bytes, so the check after it also catches a late write error,
    // and the split finds the whole file on disk.
    out.close();
    EXPECT_TRUE(out) << path;
    return path;
  }

  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The pieces of `path` in order, up to the first number that is missing.
  static std::vector<std::string> Pieces(const std::string& path) {
    std::vector<std::string> pieces;
    // A piece behind a gap in the numbers is not returned here; it shows only as an extra entry in
    // EntryCount.
    for (std::int64_t n = 1; fs::exists(PieceName(path, n)); ++n) {
      pieces.push_back(ReadAll(PieceName(path, n)));
    }
    return pieces;
  }

  // Everything in the folder, so a stray temporary file shows up too.
  std::size_t EntryCount() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  std::string dir_;
};

// Fixed-size split, both paths: which path the name picks, piece sizes and
// contents, the character rules of the code pages and the decoded texts.
struct SizeCase {
  const char* name;
  // The match is case-sensitive: ".txt" and ".htm" are text, but ".TXT" and ".Htm" take the byte
  // path.
  const char* file;  // its extension picks the path
  std::string content;
  // In bytes of the decoded text on the text path, so a UTF-16 input is not measured in its own
  // units.
  std::int64_t chunk;
  int code_page;
  std::vector<std::string> pieces;
  // The size SplitBySize is told, which need not be the size on disk. The last row claims 2^33
  // bytes so that a chunk of 2^32 + 1 is not refused; cut to 32 bits, that chunk would be 1 and
  // give ten pieces.
  std::int64_t file_size = -1;  // -1: the content's size
};

// With 10 bytes and chunk 3 the text path writes 3, 3, 3 and 1 bytes, while the byte path writes
// 10 / 3 = 3 pieces and the last takes 4. In code page 936 a cut after an unpaired lead byte moves
// on by one: D6 D0 D6 D0 with chunk 3 would end on the second D6, so the piece takes all four
// bytes. A D0 that closes a pair moves nothing, though it is in the lead range too. Ten UTF-16
// units in a 22-byte file become 30 bytes of UTF-8, so the cutting must follow the decoded length,
// not the file size.
const SizeCase kSizeCases[] = {
    {"10/5 text: two pieces, no empty third", "a.txt", "0123456789", 5, 1252, {"01234", "56789"}},
    {"11/5 text: the single last byte is written",
     "a.txt",
     "0123456789A",
     5,
     1252,
     {"01234", "56789", "A"}},
    {"10/3 text: the remainder is a piece of its own",
     "a.txt",
     "0123456789",
     3,
     1252,
     {"012", "345", "678", "9"}},
    {"10/3 .bin: the remainder joins the last piece",
     "a.bin",
     "0123456789",
     3,
     1252,
     {"012", "345", "6789"}},
    {"10/9 .bin: one piece of everything", "a.bin", "0123456789", 9, 1252, {"0123456789"}},
    {"10/9 text", "a.txt", "0123456789", 9, 1252, {"012345678", "9"}},
    {".TXT takes the byte path", "a.TXT", "0123456789", 3, 1252, {"012", "345", "6789"}},
    {".Htm takes the byte path", "a.Htm", "0123456789", 3, 1252, {"012", "345", "6789"}},
    {"no extension takes the byte path", "a", "0123456789", 3, 1252, {"012", "345", "6789"}},
    {".css is text", "a.css", "0123456789", 3, 1252, {"012", "345", "678", "9"}},
    {".xml is text", "a.xml", "0123456789", 3, 1252, {"012", "345", "678", "9"}},
    {".html is text", "a.html", "0123456789", 3, 1252, {"012", "345", "678", "9"}},
    {".shtml is text", "a.shtml", "0123456789", 3, 1252, {"012", "345", "678", "9"}},
    {".js is text", "a.js", "0123456789", 3, 1252, {"012", "345", "678", "9"}},
    {".htm is text", "a.htm", "0123456789", 3, 1252, {"012", "345", "678", "9"}},
    {"936: a lead byte at the cut takes its trail byte",
     "a.txt",
     "\x41\xD6\xD0\x42",
     2,
     936,
     {"\x41\xD6\xD0", "\x42"}},
    {"1252: the same bytes cut at the chunk",
     "a.txt",
     "\x41\xD6\xD0\x42",
     2,
     1252,
     {"\x41\xD6", "\xD0\x42"}},
    {"936: a trail byte in the lead range ends a whole character",
     "a.txt",
     "\x41\xD6\xD0\x42",
     3,
     936,
     {"\x41\xD6\xD0", "\x42"}},
    {"936: pairs of lead-range bytes, chunk 2",
     "a.txt",
     "\xD6\xD0\xD6\xD0",
     2,
     936,
     {"\xD6\xD0", "\xD6\xD0"}},
    {"936: pairs of lead-range bytes, chunk 3",
     "a.txt",
     "\xD6\xD0\xD6\xD0",
     3,
     936,
     {"\xD6\xD0\xD6\xD0"}},
    {"1252: lead-range bytes, chunk 3",
     "a.txt",
     "\xD6\xD0\xD6\xD0",
     3,
     1252,
     {"\xD6\xD0\xD6", "\xD0"}},
    {"936: chunk 1 keeps double-byte characters whole",
     "a.txt",
     "A\xD6\xD0"
     "B",
     1,
     936,
     {"A", "\xD6\xD0", "B"}},
    {"1252: chunk 1 gives one byte each",
     "a.txt",
     "A\xD6\xD0"
     "B",
     1,
     1252,
     {"A", "\xD6", "\xD0", "B"}},
    {"65001: a cut inside a character moves to its end",
     "a.txt",
     "a\xE2\x82\xAC"
     "b",
     2,
     65001,
     {"a\xE2\x82\xAC", "b"}},
    {"65001: chunk 1 gives whole characters of 1 to 4 bytes",
     "a.txt",
     "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
     "b",
     1,
     65001,
     {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "b"}},
    {"65001: a cut on a character boundary stays",
     "a.txt",
     "\xE2\x82\xAC\xE2\x82\xAC",
     3,
     65001,
     {"\xE2\x82\xAC", "\xE2\x82\xAC"}},
    {"NUL bytes are split and written", "a.txt", "ab\0cd\0e"s, 3, 1252, {"ab\0"s, "cd\0"s, "e"}},
    {"an empty text gives one empty piece", "a.txt", "\xFF\xFE", 1, 1252, {""}},
    {"UTF-16LE with its mark is cut as decoded text",
     "a.txt",
     "\xFF\xFE"
     "a\0b\0c\0d\0e\0"s,
     2,
     1252,
     {"ab", "cd", "e"}},
    {"a text longer than the file is cut to its end", "a.txt", "\xFF\xFE" + Repeat("\x2D\x4E", 10),
     3, 65001, std::vector<std::string>(10, "\xE4\xB8\xAD")},
    {"a chunk beyond 32 bits is not truncated",
     "a.txt",
     "0123456789",
     (std::int64_t{1} << 32) + 1,
     1252,
     {"0123456789"},
     std::int64_t{1} << 33},
};

TEST_F(SplitTest, SplitBySizeCutsPieces) {
  for (const SizeCase& row : kSizeCases) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const std::string path = WriteInput(row.file, row.content);
    const std::int64_t file_size =
        row.file_size >= 0 ? row.file_size : static_cast<std::int64_t>(row.content.size());

    // The size is the caller's to supply, which is how a row can claim more than it wrote.
    const Outcome outcome = SplitBySize(path, file_size, row.chunk, CodePage(row.code_page));

    EXPECT_EQ(outcome.status, Status::kDone) << row.name;
    EXPECT_EQ(outcome.count, static_cast<std::int64_t>(row.pieces.size())) << row.name;
    EXPECT_EQ(Pieces(path), row.pieces) << row.name;
    // One more than the pieces, for the input; a leftover temporary file or an extra piece breaks
    // the equality.
    EXPECT_EQ(EntryCount(), row.pieces.size() + 1) << row.name;
    EXPECT_EQ(ReadAll(path), row.content) << row.name;
  }
}

// A size equal to the chunk is refused like a smaller one, on both paths, and nothing is written.
// An empty file is refused even with chunk 1, whereas a file holding only a two-byte mark is
// larger than that chunk and gives one empty piece.
TEST_F(SplitTest, SplitBySizeRefusesFileNotLargerThanChunk) {
  struct Row {
    const char* name;
    const char* file;
    std::string content;
    std::int64_t chunk;
  };
  const Row rows[] = {
      {"10/10 text", "a.txt", "0123456789", 10},
      {"10/11 text", "a.txt", "0123456789", 11},
      {"10/10 .bin", "a.bin", "0123456789", 10},
      {"empty file, chunk 1", "a.txt", "", 1},
  };
  for (const Row& row : rows) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const std::string path = WriteInput(row.file, row.content);
    const Outcome outcome =
        SplitBySize(path, static_cast<std::int64_t>(row.content.size()), row.chunk, CodePage(1252));
    EXPECT_EQ(outcome.status, Status::kNotLargerThanChunk) << row.name;
    EXPECT_EQ(outcome.count, 0) << row.name;
    EXPECT_EQ(EntryCount(), 1u) << row.name;
  }
}

// Marker split: k non-overlapping occurrences give k + 1 pieces that join to
// the whole text; an empty `pieces` means "not found, nothing written".
struct MarkerCase {
  const char* name;
  std::string content;
  std::string marker;
  std::vector<std::string> pieces;
  int code_page = 1252;
};

// Each cut falls in front of a marker, so the marker opens the next piece. The search goes on
// behind the whole hit: in "xxxxx" the marker "xx" is hit at bytes 1 and 3, and the single byte
// left at 5 joins the last piece, giving "", "xx", "xxx". In the 936 row the first A is the trail
// byte of D6 41, so only the last A is a hit.
const MarkerCase kMarkerCases[] = {
    {"A M B M C", "aaXYbbXYcc", "XY", {"aa", "XYbb", "XYcc"}},
    {"M B: the first piece is empty", "XYbb", "XY", {"", "XYbb"}},
    {"A M: the last piece is the marker", "aaXY", "XY", {"aa", "XY"}},
    {"M alone", "XY", "XY", {"", "XY"}},
    {"overlapping occurrences are skipped", "xxxxx", "xx", {"", "xx", "xxx"}},
    {"NUL bytes stay in every piece, the last one too", "a\0bXYc\0d"s, "XY", {"a\0b"s, "XYc\0d"s}},
    {"UTF-16LE input is cut as decoded text",
     "\xFF\xFE"
     "a\0X\0Y\0b\0"s,
     "XY",
     {"a", "XYb"}},
    {"a trail byte is no hit",
     "\xD6"
     "A\xD6\xD0"
     "A",
     "A",
     {"\xD6"
      "A\xD6\xD0",
      "A"},
     936},
    {"absent marker", "aabb", "XY", {}},
    {"empty marker", "aabb", "", {}},
    {"empty file", "", "XY", {}},
    {"marker longer than the text", "X", "XYZ", {}},
    {"letter case counts", "aaXYbb", "xy", {}},
};

TEST_F(SplitTest, SplitByStringCutsInFrontOfMarkers) {
  for (const MarkerCase& row : kMarkerCases) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const std::string path = WriteInput("a.txt", row.content);

    const Outcome outcome = SplitByString(path, row.marker, CodePage(row.code_page));

    // An empty list can stand for "not found" because a single hit already gives two pieces, even
    // if the first is empty.
    const Status expected = row.pieces.empty() ? Status::kMarkerNotFound : Status::kDone;
    EXPECT_EQ(outcome.status, expected) << row.name;
    EXPECT_EQ(outcome.count, static_cast<std::int64_t>(row.pieces.size())) << row.name;
    EXPECT_EQ(Pieces(path), row.pieces) << row.name;
    EXPECT_EQ(EntryCount(), row.pieces.size() + 1) << row.name;
  }
}

using SplitCall = std::function<Outcome(const std::string& path, const Progress&)>;

struct ProgressCase {
  const char* name;
  const char* file;
  std::string content;
  SplitCall split;
  // Bytes done at the first call: 3 for a chunk of 3, and 2 for "aaXbbXcc", whose first piece "aa"
  // ends in front of the marker.
  std::uint64_t first_done;  // after the first piece
  std::uint64_t total;
};

TEST_F(SplitTest, ProgressIsReportedAndCanStop) {
  const ProgressCase rows[] = {
      {"text path", "a.txt", "0123456789",
       [](const std::string& p, const Progress& g) {
         return SplitBySize(p, 10, 3, CodePage(1252), g);
       },
       3, 10},
      {"byte path", "a.bin", "0123456789",
       [](const std::string& p, const Progress& g) {
         return SplitBySize(p, 10, 3, CodePage(1252), g);
       },
       3, 10},
      {"marker split", "a.txt", "aaXbbXcc",
       [](const std::string& p, const Progress& g) {
         return SplitByString(p, "X", CodePage(1252), g);
       },
       2, 8},
  };
  for (const ProgressCase& row : rows) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const std::string path = WriteInput(row.file, row.content);

    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const Outcome done = row.split(path, [&](std::uint64_t d, std::uint64_t t) {
      calls.emplace_back(d, t);
      // The callback's result steers the split: true goes on, false stops it.
      return true;
    });
    EXPECT_EQ(done.status, Status::kDone) << row.name;
    ASSERT_FALSE(calls.empty()) << row.name;
    EXPECT_EQ(calls.front(), std::make_pair(row.first_done, row.total)) << row.name;
    // The last call must report everything as done, so a progress display ends at its full value.
    EXPECT_EQ(calls.back(), std::make_pair(row.total, row.total)) << row.name;
    for (std::size_t i = 1; i < calls.size(); ++i) {
      // Equal neighbours are allowed; only a step backwards is wrong.
      EXPECT_LE(calls[i - 1].first, calls[i].first) << row.name;
    }

    // The first run left its pieces here, and they would hide whether the stopped run took its own
    // back.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    WriteInput(row.file, row.content);
    const Outcome stopped = row.split(path, [](std::uint64_t, std::uint64_t) { return false; });
    // A stopped split takes back the piece it had put in place.
    EXPECT_EQ(stopped.status, Status::kStopped) << row.name;
    EXPECT_EQ(Pieces(path).size(), 0u) << row.name;
    EXPECT_EQ(EntryCount(), 1u) << row.name;
  }
}

// Sizes past 32 bits on the byte path, on a sparse file so nothing large is
// written: the stop after the first copied block throws the unfinished piece
// away.
TEST_F(SplitTest, SplitBinaryHandlesSizesPast32Bits) {
  const std::string path = PathOf("big.bin");
  // 4 GiB and 10 bytes: held in 32 bits this would be 10, less than the chunk, and the split would
  // be refused instead of started.
  const std::int64_t size = (std::int64_t{1} << 32) + 10;
  const std::int64_t chunk = std::int64_t{1} << 30;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // Growing the file this way sets its length without writing data, which keeps it sparse where
  // the file system supports that.
  ASSERT_EQ(ftruncate(fd, size), 0) << std::strerror(errno);
  close(fd);

  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  // The size comes from QueryFileSize rather than from the constant, so that function is also
  // checked past 32 bits.
  const Outcome outcome = SplitBySize(path, QueryFileSize(path), chunk, CodePage(1252),
                                      [&](std::uint64_t d, std::uint64_t t) {
                                        calls.emplace_back(d, t);
                                        return false;
                                      });

  EXPECT_EQ(outcome.status, Status::kStopped);
  EXPECT_EQ(outcome.count, 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].second, static_cast<std::uint64_t>(size));
  EXPECT_GT(calls[0].first, 0u);
  // Below one chunk, so progress is reported inside a large piece and a stop need not wait for a
  // whole 1 GiB to be copied.
  EXPECT_LT(calls[0].first, static_cast<std::uint64_t>(chunk));
  EXPECT_EQ(EntryCount(), 1u);
}

// An input that cannot be opened ends every split before anything is written.
TEST_F(SplitTest, UnreadableInputRaisesTheOpenError) {
  struct Row {
    const char* name;
    const char* file;
    bool folder;  // otherwise missing
    // The system's own reason, which must follow the path in the message. Linux lets a folder be
    // opened for reading and fails only the read, yet the folder rows expect the same "Cannot open
    // file" error.
    const char* system_text;
    bool by_marker;
  };
  const Row rows[] = {
      {"missing text", "none.txt", false, "No such file or directory", false},
      {"missing binary", "none.bin", false, "No such file or directory", false},
      {"missing, marker split", "none.txt", false, "No such file or directory", true},
      {"folder as text", "dir.txt", true, "Is a directory", false},
      {"folder as binary", "dir.bin", true, "Is a directory", false},
      {"folder, marker split", "dir.txt", true, "Is a directory", true},
  };
  for (const Row& row : rows) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const std::string path = PathOf(row.file);
    if (row.folder) fs::create_directory(path);
    try {
      if (row.by_marker) {
        SplitByString(path, "X", CodePage(1252));
      } else {
        // The made-up size of 10 is larger than the chunk, so the call is not refused for its size
        // and gets as far as opening the input.
        SplitBySize(path, 10, 3, CodePage(1252));
      }
      ADD_FAILURE() << row.name << ": no error";
    } catch (const FileError& error) {
      EXPECT_EQ(std::string(error.what()), "Cannot open file \"" + path + "\". " + row.system_text)
          << row.name;
    }
    // In the folder rows the one entry is the folder standing in for the input.
    EXPECT_EQ(EntryCount(), row.folder ? 1u : 0u) << row.name;
  }
}

// A piece that cannot be created ends the split there; earlier pieces stay
// whole. A folder in the way of piece 2 stops everyone, root included.
TEST_F(SplitTest, PieceThatCannotBeCreatedEndsTheSplit) {
  struct Row {
    const char* name;
    const char* file;
    bool by_marker;
  };
  const Row rows[] = {
      {"text path", "a.txt", false},
      {"byte path", "a.bin", false},
      {"marker split", "a.txt", true},
  };
  for (const Row& row : rows) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    // The X is byte 6, so chunk 5 and marker "X" both end piece 1 after "01234", and one
    // expectation serves all three rows.
    const std::string path = WriteInput(row.file, "01234X6789");
    const std::string blocked = PieceName(path, 2);
    fs::create_directory(blocked);
    try {
      if (row.by_marker) {
        SplitByString(path, "X", CodePage(1252));
      } else {
        SplitBySize(path, 10, 5, CodePage(1252));
      }
      ADD_FAILURE() << row.name << ": no error";
    } catch (const FileError& error) {
      const std::string expected = "Cannot create file \"" + blocked + "\". ";
      // Only the start of the message is compared; the reason after it is left open.
      EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected) << row.name;
    }
    EXPECT_EQ(ReadAll(PieceName(path, 1)), "01234") << row.name;
    EXPECT_TRUE(fs::is_directory(blocked)) << row.name;
    // The input, piece 1 and the blocking folder; the failed piece 2 leaves no temporary file
    // behind.
    EXPECT_EQ(EntryCount(), 3u) << row.name;
  }
}

TEST_F(SplitTest, ReadOnlyFolderRaisesTheCreateError) {
  // Root may write whatever the permission bits say, so the error this test waits for would not
  // come.
  if (geteuid() == 0) GTEST_SKIP() << "a read-only folder does not stop root";
  const std::string path = WriteInput("a.txt", "0123456789");
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  try {
    SplitBySize(path, 10, 5, CodePage(1252));
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    // Compared whole: piece 1 itself failed, so no note about pieces that stay is added.
    EXPECT_EQ(std::string(error.what()),
              "Cannot create file \"" + PieceName(path, 1) + "\". Permission denied");
  }
  EXPECT_EQ(EntryCount(), 1u);
}

// A piece name that already leads to the input must never replace it: the
// piece is refused by identity, whatever kind of link makes the name.
TEST_F(SplitTest, SplitBinaryRefusesAPieceThatIsTheInput) {
  struct Row {
    const char* name;
    // Both calls take the existing file first and the new name second. The lambdas capture
    // nothing, so they convert to this plain function pointer.
    int (*make)(const char* input, const char* piece);
  };
  const Row rows[] = {
      {"symbolic link", [](const char* in, const char* piece) { return ::symlink(in, piece); }},
      {"hard link", [](const char* in, const char* piece) { return ::link(in, piece); }},
  };
  for (const Row& row : rows) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    // 2500 bytes with chunk 1000 give two pieces of 1000 and 1500 bytes, so the linked name is met
    // only after piece 1 has been put in place.
    const std::string content(2500, 'x');
    const std::string path = WriteInput("lk.bin", content);
    const std::string piece = PieceName(path, 2);
    ASSERT_EQ(row.make(path.c_str(), piece.c_str()), 0) << row.name;
    try {
      SplitBinary(path, 2500, 1000);
      ADD_FAILURE() << row.name << ": no error";
    } catch (const FileError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Cannot create file \"" + piece +
                    "\". It is one of the files being read (piece 1 is whole and stays)")
          << row.name;
    }
    // Writing through either link would have changed the input, so its content is the real proof
    // of the refusal.
    EXPECT_EQ(ReadAll(path), content) << row.name;
    EXPECT_EQ(ReadAll(PieceName(path, 1)), std::string(1000, 'x')) << row.name;
    // The input, the link at piece 2 and piece 1.
    EXPECT_EQ(EntryCount(), 3u) << row.name << ": a temporary file was left";
  }
}

// The byte path trusts the size it was given; an input that turns out shorter
// fails at the piece it cannot fill, which is never left cut short.
TEST_F(SplitTest, SplitBinaryShortInputRaisesTheReadError) {
  const std::string path = WriteInput("a.bin", "0123456789AB");
  try {
    // A claimed size of 20 asks for four pieces of 5, but the file holds 12 bytes. Pieces 1 and 2
    // are filled, and piece 3 finds only "AB" and fails.
    SplitBinary(path, 20, 5);
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    EXPECT_STREQ(error.what(), "Stream read error (pieces 1 to 2 are whole and stay)");
  }
  EXPECT_EQ(Pieces(path), (std::vector<std::string>{"01234", "56789"}));
  // The input and the two whole pieces; the begun third one is gone under any name.
  EXPECT_EQ(EntryCount(), 3u);
}

}  // namespace
}  // namespace kelvra
