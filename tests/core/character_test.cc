// Where characters begin, and the jobs that must only cut and match there.
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/merge.h"
#include "core/split.h"
#include "core/text_file.h"
#include "core/text_tools.h"
#include "tests/core/test_util.h"

namespace kelvra {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

constexpr int kCutOff = -1;

TEST(CharacterTest, LengthOfTheCharacterAtTheStart) {
  struct Row {
    int code_page;
    const char* name;
    std::string bytes;
    int length;  // kCutOff: the bytes end before it is known
  } rows[] = {
      {1252, "any byte", "\xE9x", 1},
      {65001, "three bytes", "\xE4\xB8\xAD", 3},
      {65001, "stops at a byte that does not continue", "\xE4\xB8x", 2},
      {65001, "cut off", "\xF0\x9F", kCutOff},
      {936, "lead and any byte", "\x81\x0A", 2},
      {936, "ASCII", "A\x81", 1},
      {936, "lead alone at the end", "\x81", kCutOff},
      {932, "half-width katakana is one byte", "\xB1\x81", 1},
      {54936, "four bytes", "\x81\x30\x81\x30", 4},
      {54936, "two bytes", "\xD6\xD0\x81\x30", 2},
      {54936, "lead digit, then no lead: a pair", "\x81\x30\x41\x30", 2},
      {54936, "lead digit lead, then no digit: a pair", "\x81\x30\x81\x41", 2},
      {54936, "lead digit lead, cut off", "\x81\x30\x81", kCutOff},
      {20932, "two bytes", "\xA4\xA2", 2},
      {20932, "three bytes", "\x8F\xA1\xA1", 3},
      {20932, "half-width katakana", "\x8E\xB1", 2},
      {20932, "a lead before ASCII is alone",
       "\xA4"
       "A",
       1},
      {20932, "8F before one trail byte is alone",
       "\x8F\xA1"
       "A",
       1},
  };
  for (const auto& row : rows) {
    const Sequence got = CodePage(row.code_page).CharacterAt(row.bytes);
    if (row.length == kCutOff) {
      EXPECT_EQ(got.error, SequenceError::kCutOff) << row.code_page << " " << row.name;
    } else {
      EXPECT_EQ(got.error, SequenceError::kNone) << row.code_page << " " << row.name;
      EXPECT_EQ(got.length, row.length) << row.code_page << " " << row.name;
    }
  }
}

// Text whose bytes hold the marker across two characters (罢隆 holds the
// bytes of 章 in GBK), or an ASCII marker as a trail byte, then the marker
// itself: only the second is a hit, in the marker split and at either end
// of a span, from the window and from the command line alike.
struct FalseHit {
  int code_page;
  const char* name;
  std::string before;  // holds the marker's bytes inside its characters
  std::string marker;
};

// In front of each text: one character in every code page here that is no
// UTF-8, not even by the lenient rule, so that the text is read as it is.
const std::string kNotUtf8 =
    "\xC0"
    "B";

const FalseHit kFalseHits[] = {
    {936, "GBK: zhang inside ba long", "\xB0\xD5\xC2\xA1", "\xD5\xC2"},
    {936, "GBK: ASCII trail byte",
     "\xD6"
     "Ax",
     "A"},
    {950, "Big5: across two characters", "\xB0\xA4\xA4\xB0", "\xA4\xA4"},
    {950, "Big5: ASCII trail byte",
     "\xA4"
     "Ax",
     "A"},
    {932, "Shift_JIS: across two characters", "\xE0\x89\x89\xE0", "\x89\x89"},
    {932, "Shift_JIS: ASCII trail byte",
     "\x83"
     "Ax",
     "A"},
    {949, "UHC: across two characters", "\xB0\xA1\xA1\xB0", "\xA1\xA1"},
    {949, "UHC: ASCII trail byte",
     "\x81"
     "Ax",
     "A"},
    {54936, "GB18030: zhang inside ba long", "\xB0\xD5\xC2\xA1", "\xD5\xC2"},
    {54936, "GB18030: digits of a four-byte character", "\x81\x30\x81\x30x", "0"},
    {20932, "EUC-JP: across two characters", "\xB0\xA1\xA1\xB0", "\xA1\xA1"},
    {20932, "EUC-JP: inside a three-byte character", "\x8F\xB0\xA1\xA1\xB0", "\xA1\xA1"},
};

TEST(CharacterTest, MarkerSplitCutsOnlyWhereACharacterBegins) {
  for (const FalseHit& row : kFalseHits) {
    TempDir dir;
    const std::string path = dir.Path("t.txt");
    WriteBytes(path, kNotUtf8 + row.before + row.marker + "y");
    const Outcome outcome = SplitByString(path, row.marker, CodePage(row.code_page));
    EXPECT_EQ(outcome.count, 2) << row.name;
    EXPECT_EQ(ReadBytes(PieceName(path, 1)), kNotUtf8 + row.before) << row.name;
    EXPECT_EQ(ReadBytes(PieceName(path, 2)), row.marker + "y") << row.name;
  }
}

TEST(CharacterTest, SpansBeginAndEndOnlyWhereACharacterBegins) {
  for (const FalseHit& row : kFalseHits) {
    TempDir dir;
    const CodePage code_page(row.code_page);
    const std::u16string typed = code_page.ToUtf16Escaped(row.marker, false);
    const std::string starts = dir.Path("s.txt"), ends = dir.Path("e.txt");
    WriteBytes(starts, kNotUtf8 + row.before + row.marker + "E");
    WriteBytes(ends, kNotUtf8 + "S" + row.before + row.marker);
    const std::string start_span = row.marker + "E";
    const std::string end_span = "S" + row.before + row.marker;

    // The window's collection, by bytes and by typed text.
    EXPECT_EQ(CollectSpans({starts}, row.marker, "E", code_page).spans.ReadAll(), start_span)
        << row.name;
    EXPECT_EQ(CollectSpans({ends}, "S", row.marker, code_page).spans.ReadAll(), end_span)
        << row.name;
    const TextSettings forced = TextSettings::Forced(code_page);
    EXPECT_EQ(CollectSpans({starts}, typed, u"E", forced).spans.ReadAll(), start_span) << row.name;
    // The command line's merge.
    ASSERT_EQ(MergeSpans({ends}, u"S", typed, forced, dir.Path("o.txt")).status, Status::kDone)
        << row.name;
    EXPECT_EQ(ReadBytes(dir.Path("o.txt")), end_span) << row.name;
  }
}

// A marker the forced code page cannot hold is refused by the window's
// collection and the command line's merge alike, naming the first file.
TEST(CharacterTest, BothFrontEndsRefuseAMarkerTheForcedPageCannotHold) {
  TempDir dir;
  const std::string a = dir.Path("a.txt"), b = dir.Path("b.txt");
  WriteBytes(a, "S1E");
  WriteBytes(b, "S2E");
  const TextSettings forced = TextSettings::Forced(CodePage(1252));
  const SpanOutcome collected = CollectSpans({a, b}, u"\u4E2D", u"E", forced);
  const Outcome merged = MergeSpans({a, b}, u"S", u"\u4E2D", forced, dir.Path("o.txt"));
  const struct {
    const char* name;
    const Outcome& outcome;
  } rows[] = {{"window", collected}, {"command line", merged}};
  for (const auto& row : rows) {
    EXPECT_EQ(row.outcome.status, Status::kNotEncodable) << row.name;
    EXPECT_EQ(row.outcome.file, a) << row.name;
    // The code page comes with the refusal: no one reads the file again.
    EXPECT_EQ(row.outcome.code_page, 1252) << row.name;
  }
  EXPECT_FALSE(testing::Exists(dir.Path("o.txt")));
}

TEST(CharacterTest, ReplaceInTheNewCodePages) {
  struct Row {
    int code_page;
    const char* name;
    std::string text, search, replacement, expected;
  } rows[] = {
      {54936, "a four-byte character replaced whole",
       "a\x81\x30\x81\x30"
       "b",
       "\x81\x30\x81\x30", "\xD6\xD0",
       "a\xD6\xD0"
       "b"},
      {54936, "its digits are no hit",
       "\x81\x30\x81\x30"
       "0",
       "0", "1",
       "\x81\x30\x81\x30"
       "1"},
      {20932, "inside a three-byte character no hit", "\x8F\xB0\xA1\xA1\xB0\xA1\xA1", "\xA1\xA1",
       "x",
       "\x8F\xB0\xA1\xA1\xB0"
       "x"},
      {20866, "KOI8-R single bytes", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD2\xC9", "",
       "\xF0\xD7\xC5\xD4"},
      {21866, "KOI8-U single bytes", "\xA6\xA4", "\xA4", "\xA6", "\xA6\xA6"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ReplaceAll(row.text, row.search, row.replacement, CodePage(row.code_page)),
              row.expected)
        << row.name;
  }
}

// The size split never ends a piece inside a character of the new code
// pages: the pieces are whole characters, however the chunk falls.
TEST(CharacterTest, SizeSplitKeepsNewCodePageCharactersWhole) {
  struct Row {
    int code_page;
    std::string character;
  } rows[] = {
      {54936, "\x81\x30\x81\x30"},  // U+0080
      {54936, "\x95\x32\x82\x36"},  // U+20000, CJK Extension B
      {20932, "\x8F\xB0\xA1"},
      {20932, "\xA4\xA2"},
  };
  for (const auto& row : rows) {
    TempDir dir;
    const std::string path = dir.Path("t.txt");
    std::string text;
    for (int i = 0; i < 5; ++i) text += "a" + row.character;
    WriteBytes(path, text);
    for (std::int64_t chunk = 1; chunk <= 6; ++chunk) {
      const Outcome outcome =
          SplitBySize(path, static_cast<std::int64_t>(text.size()), chunk, CodePage(row.code_page));
      ASSERT_EQ(outcome.status, Status::kDone) << row.code_page << " chunk " << chunk;
      std::string joined;
      for (std::int64_t n = 1; n <= outcome.count; ++n) {
        const std::string piece = ReadBytes(PieceName(path, n));
        EXPECT_EQ(CodePage(row.code_page).UnfinishedTail(piece), 0u)
            << row.code_page << " chunk " << chunk << " piece " << n;
        if (n < outcome.count) {
          EXPECT_GE(piece.size(), static_cast<std::size_t>(chunk)) << n;
        }
        joined += piece;
        std::filesystem::remove(PieceName(path, n));
      }
      EXPECT_EQ(joined, text) << row.code_page << " chunk " << chunk;
    }
  }
}

}  // namespace
}  // namespace kelvra
