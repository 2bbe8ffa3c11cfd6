/*
 * Cuts small texts with SplitLines and SplitFileLines and compares the files written with the
 * pieces expected. Split feeds a string through the TextBlocks callbacks in blocks of a chosen
 * size, to show that the result does not depend on where a block ends. Model makes the same cut on
 * the whole string at once; the table test first holds it to pieces written by hand, and the
 * random test then takes it as the reference. Other tests go through real input files or compare
 * the break searches with a plain byte loop.
 */
#include "core/line_split.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/text_file.h"
#include "test_util.h"

namespace kelvra {
namespace {

using testing::Bytes;
using testing::Exists;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Short names for the tables. They also let Model and the random test compare `limit.kind` without
// the enum's scope.
constexpr LineLimit::Kind kLines = LineLimit::kLines;
constexpr LineLimit::Kind kBytes = LineLimit::kBytes;

// Splits `text` handed out in blocks of `block` bytes; returns the pieces,
// or nothing when the split refused (and then checks nothing was written).
std::vector<std::string> Split(const std::string& text, LineLimit limit, std::size_t block,
                               Status* status = nullptr) {
  // A new folder for each call, so pieces of an earlier call cannot be mistaken for those of this
  // one.
  TempDir dir;
  const std::string path = dir.Path("t.txt");
  std::size_t at = 0;
  TextBlocks blocks;
  blocks.next = [&]() -> std::string_view {
    const std::string_view view = std::string_view(text).substr(at, block);
    // Advances by the size of the view and not by `block`, because the last block may be shorter.
    // Otherwise `at` could pass the end, where substr throws and `consumed` would report more
    // bytes than the text has.
    at += view.size();
    return view;
  };
  blocks.consumed = [&] { return static_cast<std::uint64_t>(at); };
  blocks.size = text.size();
  const Outcome outcome = SplitLines(path, blocks, limit);
  // Callers that compare pieces alone pass no status.
  if (status) *status = outcome.status;
  std::vector<std::string> pieces;
  // Pieces are numbered from 1, so the last one is `count` itself.
  for (std::int64_t n = 1; n <= outcome.count; ++n) pieces.push_back(ReadBytes(PieceName(path, n)));
  EXPECT_FALSE(Exists(PieceName(path, outcome.count + 1)));
  return pieces;
}

// Cuts in the simplest way: the text into lines first, then lines into
// pieces. The tests hold the streaming split to it.
std::vector<std::string> Model(const std::string& text, LineLimit limit) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    line += text[i];
    // A CR ends a line unless an LF follows; then the LF ends it and the pair stays together.
    // "a\r\r\n\rb" gives the lines "a\r", "\r\n", "\r" and "b".
    const bool ends =
        text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
    // A moved-from string has no specified content, so it is cleared before the next line is
    // collected.
    if (ends) lines.push_back(std::move(line)), line.clear();
  }
  // A last line without a break still counts as a line.
  if (!line.empty()) lines.push_back(line);
  std::vector<std::string> pieces;
  std::string piece;
  std::int64_t count = 0;
  for (const std::string& l : lines) {
    if (limit.kind == kLines) {
      piece += l;
      if (++count == limit.count) pieces.push_back(piece), piece.clear(), count = 0;
    } else {
      // The size is tested before the line is added, so a piece may reach the limit exactly. The
      // test for an empty piece lets a line longer than the limit stand alone, with no empty piece
      // before it. With limit 4, "yyyyyyy\n" goes in whole at 8 bytes, "x\n" starts a new piece,
      // and "z\n" brings that to 4.
      if (!piece.empty() && piece.size() + l.size() > static_cast<std::size_t>(limit.count)) {
        pieces.push_back(piece), piece.clear();
      }
      piece += l;
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  // A text that gives one piece or none is what the split refuses, so the model returns nothing
  // for it too.
  if (pieces.size() <= 1) return {};
  return pieces;
}

struct Row {
  const char* name;
  std::string text;
  LineLimit limit;
  std::vector<std::string> pieces;  // empty: refused
};

TEST(LineSplitTest, CutsOnlyAfterLineBreaksWhateverTheBlocks) {
  const std::string zhong = "\xE4\xB8\xAD", wen = "\xE6\x96\x87";  // UTF-8 中 文
  // The second byte of the second character, 0x5C, is an ASCII backslash when read alone.
  const std::string gbk_zhong = Bytes({0xD6, 0xD0}), gbk_backslash = Bytes({0x81, 0x5C});
  const Row rows[] = {
      {"lines across piece edges",
       "a\nbb\nccc\ndddd\ne",
       {kLines, 2},
       {"a\nbb\n", "ccc\ndddd\n", "e"}},
      {"the three breaks", "a\r\nb\rc\nd\r\n", {kLines, 1}, {"a\r\n", "b\r", "c\n", "d\r\n"}},
      {"CR CR and LF CR are two breaks", "a\r\r\n\rb", {kLines, 2}, {"a\r\r\n", "\rb"}},
      {"empty lines count", "\n\n\n\n\n", {kLines, 2}, {"\n\n", "\n\n", "\n"}},
      {"at most N lines: refused", "a\nb\n", {kLines, 2}, {}},
      {"empty text: refused", "", {kLines, 1}, {}},
      {"bytes: whole lines up to the limit", "a\nbb\nccc\n", {kBytes, 5}, {"a\nbb\n", "ccc\n"}},
      {"bytes: a line that does not fit starts the next piece",
       "a\nbb\nccc\n",
       {kBytes, 4},
       {"a\n", "bb\n", "ccc\n"}},
      {"bytes: long lines are pieces of their own",
       "yyyyyyy\nx\nz\nwwwwwwww",
       {kBytes, 4},
       {"yyyyyyy\n", "x\nz\n", "wwwwwwww"}},
      {"bytes: CR LF stays whole at the limit", "ab\r\ncd\r\n", {kBytes, 3}, {"ab\r\n", "cd\r\n"}},
      {"bytes: fits one piece: refused", "a\nb\n", {kBytes, 4}, {}},
      {"UTF-8 characters at an edge",
       zhong + "\n" + wen + zhong + "\n" + wen,
       {kBytes, 5},
       {zhong + "\n", wen + zhong + "\n", wen}},
      {"double-byte characters at an edge (GBK)",
       gbk_zhong + "\n" + gbk_backslash + gbk_zhong + "\r\n" + gbk_zhong,
       {kBytes, 4},
       {gbk_zhong + "\n", gbk_backslash + gbk_zhong + "\r\n", gbk_zhong}},
      {"double-byte lines by count",
       gbk_zhong + gbk_zhong + "\r" + gbk_backslash + "\r",
       {kLines, 1},
       {gbk_zhong + gbk_zhong + "\r", gbk_backslash + "\r"}},
  };
  for (const Row& row : rows) {
    // The model has to match the hand-written pieces before the split is tried, so an error in the
    // model shows here and not as a puzzling failure of the random test.
    ASSERT_EQ(Model(row.text, row.limit), row.pieces) << row.name << ": the model disagrees";
    // A block of 1 puts CR and LF into separate blocks, the small odd sizes also cut within
    // characters, and the last size holds the whole text.
    for (std::size_t block :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{1} << 20}) {
      Status status;
      const std::vector<std::string> pieces = Split(row.text, row.limit, block, &status);
      EXPECT_EQ(pieces, row.pieces) << row.name << ", blocks of " << block;
      // A refusal is seen in two ways, no pieces and this status, and both have to agree.
      EXPECT_EQ(status, row.pieces.empty() ? Status::kNotLargerThanChunk : Status::kDone)
          << row.name << ", blocks of " << block;
    }
  }
}

TEST(LineSplitTest, AgreesWithTheModelOnRandomTexts) {
  // The seed is fixed, so a failing round comes back with the same text on the next run.
  std::mt19937 random(11);
  // Half the texts without CR, which take a path of their own.
  const std::string alphabet[] = {"a", "b", "\n", "\xC3\xA9", "\xE4\xB8\xAD", " ", "\r", "\r\n"};
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    const int tokens = static_cast<int>(random() % 250);
    // The two tokens with a CR stand last in the alphabet, so even rounds draw from the first 6 of
    // 8. New tokens without a CR belong before them.
    const std::size_t letters = round % 2 ? std::size(alphabet) : std::size(alphabet) - 2;
    for (int i = 0; i < tokens; ++i) text += alphabet[random() % letters];
    // Limits run from 1 to 40, small enough that many lines are longer than a byte limit and that
    // most texts give several pieces.
    const LineLimit limit{random() % 2 ? kLines : kBytes,
                          static_cast<std::int64_t>(1 + random() % 40)};
    // Three rounds in four use blocks of 1 to 9 bytes, where breaks often fall on a block edge;
    // the others use 17 to 166.
    const std::size_t block = random() % 4 ? 1 + random() % 9 : 17 + random() % 150;
    EXPECT_EQ(Split(text, limit, block), Model(text, limit))
        << "round " << round << ", limit " << limit.count
        << (limit.kind == kLines ? " lines" : " bytes") << ", blocks of " << block;
  }
}

TEST(LineSplitTest, BreakSearchesAgreeWithAByteLoop) {
  std::mt19937 random(5);
  std::string data(4096, 'x');
  // About one byte in 18 is a real break. 0x8A and 0x8D are LF and CR with the top bit set, so a
  // search that loses that bit would stop at them wrongly.
  for (char& c : data) c = "xy\n\r\x8A\x8D"[random() % 6 == 0 ? random() % 6 : random() % 2];
  // Sixty-four starting offsets vary the alignment of the range, and `end` starts at `begin`, so
  // the empty range is tested too.
  for (std::size_t begin = 0; begin < 64; ++begin) {
    for (std::size_t end = begin; end < data.size(); end += 1 + random() % 97) {
      const char* b = data.data() + begin;
      const char* e = data.data() + end;
      const char* first = b;
      while (first < e && *first != '\n' && *first != '\r') ++first;
      // Without a break in the range the result is the end pointer, not null.
      ASSERT_EQ(FindLineBreak(b, e), first) << begin << ".." << end;
      // `last` stops one past the break, which keeps the loop from reading in front of `b`.
      const char* last = e;
      while (last > b && last[-1] != '\n' && last[-1] != '\r') --last;
      // The backward search differs from the forward one when it finds nothing: it returns null.
      // Otherwise it points at the break itself.
      ASSERT_EQ(FindLastLineBreak(b, e), last == b ? nullptr : last - 1) << begin << ".." << end;
    }
  }
}

TEST(LineSplitTest, FilesWithAMarkAreCutAfterDecoding) {
  TempDir dir;
  const std::string path = dir.Path("u.txt");
  // UTF-16LE "a\n中\r\n" under a mark: cut between the units, never inside one.
  WriteBytes(path, Bytes({0xFF, 0xFE, 0x61, 0x00, 0x0A, 0x00, 0x2D, 0x4E, 0x0D, 0x00, 0x0A, 0x00}));
  TextSettings settings;
  settings.locale = CodePage::kUtf8;
  // The input is read as UTF-16LE because of its mark, and the pieces come out as UTF-8 without
  // one: "a\n" is two bytes and the second piece five.
  const Outcome outcome = SplitFileLines(path, {kLines, 1}, settings);
  ASSERT_EQ(outcome.status, Status::kDone);
  ASSERT_EQ(outcome.count, 2);
  EXPECT_EQ(ReadBytes(PieceName(path, 1)), "a\n");
  EXPECT_EQ(ReadBytes(PieceName(path, 2)), "\xE4\xB8\xAD\r\n");
}

TEST(LineSplitTest, NeverWritesThroughAPieceNameThatLeadsToTheInput) {
  TempDir dir;
  const std::string path = dir.Path("l.txt");
  WriteBytes(path, "a\nb\nc\n");
  // Piece 2 is a link to the input, so opening it for writing in the plain way would destroy the
  // text still being read.
  std::filesystem::create_symlink(path, PieceName(path, 2));
  EXPECT_THROW(SplitFileLines(path, {kLines, 1}, TextSettings{}), FileError);
  EXPECT_EQ(ReadBytes(path), "a\nb\nc\n");
}

// The first lines of the text begin every piece and count in its size.
TEST(LineSplitTest, HeaderRepeatedAndCounted) {
  struct HeaderRow {
    const char* name;
    std::string text;
    LineLimit limit;
    Status status;
    std::vector<std::string> pieces;
  };
  // The header has 2 lines of 5 bytes each. With 3 lines a piece and both repeated, one new line
  // fits into each piece, so four lines of data make four pieces.
  const std::string text = "id,v\nu,x\r\n1,a\n2,b\r3,c\n4,d";
  const std::vector<HeaderRow> rows = {
      {"three lines a piece, two of them the header",
       text,
       {kLines, 3, 2},
       Status::kDone,
       {"id,v\nu,x\r\n1,a\n", "id,v\nu,x\r\n2,b\r", "id,v\nu,x\r\n3,c\n", "id,v\nu,x\r\n4,d"}},
      {"header of one line",
       text,
       {kLines, 3, 1},
       Status::kDone,
       {"id,v\nu,x\r\n1,a\n", "id,v\n2,b\r3,c\n", "id,v\n4,d"}},
      {"bytes counting the header",
       text,
       {kBytes, 14, 1},
       Status::kDone,
       {"id,v\nu,x\r\n1,a\n", "id,v\n2,b\r3,c\n", "id,v\n4,d"}},
      {"a line longer than the room left",
       "h\nlong line\nx\n",
       {kBytes, 6, 1},
       Status::kDone,
       {"h\nlong line\n", "h\nx\n"}},
      {"only the header: nothing to cut",
       "id,v\nu,x\n",
       {kLines, 3, 2},
       Status::kNotLargerThanChunk,
       {}},
      {"all fits into one piece", text, {kLines, 9, 1}, Status::kNotLargerThanChunk, {}},
  };
  for (const HeaderRow& row : rows) {
    for (std::size_t block : {std::size_t{1}, std::size_t{4}, std::size_t{1} << 16}) {
      SCOPED_TRACE(std::string(row.name) + ", block " + std::to_string(block));
      Status status = Status::kStopped;
      // A long line still gets its header: with 6 bytes and "h\n" in front, 4 are left, yet "long
      // line\n" is written whole behind the header.
      EXPECT_EQ(Split(row.text, row.limit, block, &status), row.pieces);
      EXPECT_EQ(status, row.status);
    }
  }
  Status status;
  // A header as large as the limit is an error of the caller, reported by an exception and not by
  // a status. No piece could take a line of data within 2 lines or 10 bytes.
  EXPECT_THROW(Split(text, {kLines, 2, 2}, 4, &status), std::invalid_argument);
  EXPECT_THROW(Split(text, {kBytes, 10, 2}, 4, &status), std::invalid_argument);
}

}  // namespace
}  // namespace kelvra
