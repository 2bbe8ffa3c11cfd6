/*
 * Checks chapter recognition and chapter splitting against real files in a temporary directory.
 * The first test asks the built-in heading rule about single lines. The fixture tests write a
 * text, run SplitChapters on it, and then compare the contents it returns and, unless it was a dry
 * run, the piece files on disk. Text before the first heading counts as a piece of its own, so
 * expected pieces and contents entries include that preface. Several cases repeat at tiny block
 * sizes, since the result must not depend on where a read ends.
 */
#include "core/chapters.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/codepage.h"
#include "core/text_file.h"
#include "core/text_source.h"
#include "tests/core/test_util.h"

namespace kelvra {
namespace {

using testing::Exists;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// An empty heading pattern selects the built-in heading rule, the one most cases here want.
ChapterOptions Options(std::int64_t every, std::u16string heading = {}, bool dry_run = false) {
  ChapterOptions options;
  options.every = every;
  options.heading = std::move(heading);
  options.dry_run = dry_run;
  return options;
}

TEST(ChaptersTest, BuiltInHeadings) {
  struct Row {
    const char16_t* line;
    bool heading;
  };
  // Numerals may be Chinese, formal, full-width or ASCII, and ideographic spaces may stand in
  // front. What follows the counter word matters: "1화 시작" passes because a space comes next, while
  // "2장에서 본 것처럼" runs on as a sentence and fails.
  const std::vector<Row> rows = {
      {u"第一章 风起", true},
      {u"第十二回", true},
      {u"　第 3 节 夜", true},
      {u"第两百零五卷", true},
      {u"第壹集", true},
      {u"第一部 上", true},
      {u"第１２篇", true},
      {u"第四節", true},
      {u"第九話　始まり", true},
      {u"第3章", true},
      {u"1화 시작", true},
      {u"제 12 장", true},
      {u"제3화", true},
      {u"Chapter 12", true},
      {u"  CHAPTER XIV: The End", true},
      {u"Chapter iv.", true},
      // Not headings: a sentence, a missing numeral or word, other words.
      {u"他是第一个到的。", false},
      {u"第章", false},
      {u"第一天", false},
      {u"前言", false},
      {u"2장에서 본 것처럼", false},
      {u"Chapter", false},
      {u"Chapter seven", false},
      {u"Chapters 1", false},
      {u"Chapter 12b", false},
      {u"chapter 1", false},
      {u"", false},
      {u"　", false},
  };
  for (const Row& row : rows) {
    std::u16string line(row.line);
    // The line is converted to UTF-8 so that a failure prints readable text.
    EXPECT_EQ(IsChapterHeading(line), row.heading) << CodePage(65001).FromUtf16(line);
  }
}

class ChapterSplitTest : public ::testing::Test {
 protected:
  // Reads pieces from number 1 up to the first missing one. A piece left by an earlier run would
  // be counted too, so callers that reuse a path must remove the old ones first.
  std::vector<std::string> Pieces(const std::string& path) {
    std::vector<std::string> pieces;
    for (int n = 1; Exists(PieceName(path, n)); ++n)
      pieces.push_back(ReadBytes(PieceName(path, n)));
    return pieces;
  }

  TempDir dir_;
};

// Each text cut at every block size from one byte up, so that headings,
// CR LF pairs and lines meet block edges everywhere.
TEST_F(ChapterSplitTest, PiecesAndContentsAtEveryBlockEdge) {
  struct Row {
    const char* name;
    std::string text;
    std::int64_t every;
    std::vector<std::string> pieces;
    std::vector<std::uint64_t> lines;  // of each piece's first heading (1 for the preface)
  };
  const std::string long_line(kHeadingLook + 10, 'x');
  const std::vector<Row> rows = {
      {"preface then chapters",
       "序\n\n第一章 甲\n一\r\n第二章 乙\n二\n",
       1,
       {"序\n\n", "第一章 甲\n一\r\n", "第二章 乙\n二\n"},
       {1, 3, 5}},
      {"heading first, last line without a break",
       "Chapter 1\r\nA\rChapter 2",
       1,
       {"Chapter 1\r\nA\r", "Chapter 2"},
       {1, 3}},
      {"two chapters a piece",
       "第1回\na\n第2回\nb\n第3回\nc\n",
       2,
       {"第1回\na\n第2回\nb\n", "第3回\nc\n"},
       {1, 5}},
      {"a long line before a heading",
       long_line + "\n第一章\nz\n",
       1,
       {long_line + "\n", "第一章\nz\n"},
       {1, 2}},
  };
  const std::string path = dir_.Path("novel.txt");
  for (const Row& row : rows) {
    // Zero keeps the default block size.
    for (std::size_t block : {1, 2, 3, 5, 7, 0}) {
      SCOPED_TRACE(std::string(row.name) + ", block " + std::to_string(block));
      TextSettings settings = TextSettings::Forced(CodePage(65001));
      if (block != 0) settings.reading.block_size = block;
      // Forced read-ahead is tried with one block size only, and must give the same pieces.
      settings.reading.always_read_ahead = block == 3;
      WriteBytes(path, row.text);
      ChapterOutcome outcome = SplitChapters(path, Options(row.every), settings);
      ASSERT_EQ(outcome.status, Status::kDone);
      EXPECT_EQ(Pieces(path), row.pieces);
      // Stops here on a wrong size, because the loop below indexes contents by the expected rows.
      ASSERT_EQ(outcome.contents.size(), row.pieces.size());
      for (std::size_t i = 0; i < row.lines.size(); ++i) {
        EXPECT_EQ(outcome.contents[i].piece, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(outcome.contents[i].line, row.lines[i]) << "piece " << i + 1;
      }
      // The next run may make fewer pieces: after a three-piece row, a stale third piece would
      // make a two-piece row fail. No row makes more than three.
      for (int n = 1; n <= 4; ++n) std::remove(PieceName(path, n).c_str());
    }
  }
}

// A Big5 novel found by detection, its contents decoded; a dry run and a
// text without headings write nothing; the user's pattern replaces ours.
TEST_F(ChapterSplitTest, CodePagesDryRunsAndPatterns) {
  const std::string path = dir_.Path("big5.txt");
  const std::string text =
      "\xA7\xC7\n\xB2\xC4\xA4\x40\xB3\xB9 \xAD\xB7\n\xA4\x40\n";  // 序/第一章 風/一
  WriteBytes(path, text);
  TextSettings settings;
  // Only a language is given and no code page is forced, so the 950 expected below has to come out
  // of detection.
  settings.language = 950;
  ChapterOutcome dry = SplitChapters(path, Options(1, {}, true), settings);
  ASSERT_EQ(dry.status, Status::kDone);
  EXPECT_EQ(dry.code_page, 950);
  ASSERT_EQ(dry.contents.size(), 2u);
  // The preface has an entry in the contents, with an empty heading.
  EXPECT_EQ(dry.contents[0].heading, u"");
  EXPECT_EQ(dry.contents[1].heading, u"第一章 風");
  EXPECT_FALSE(Exists(PieceName(path, 1)));

  ChapterOutcome real = SplitChapters(path, Options(1), settings);
  EXPECT_EQ(real.count, 2);
  // The first line is two bytes and a line feed, so the second piece starts at offset 3.
  EXPECT_EQ(Pieces(path), (std::vector<std::string>{"\xA7\xC7\n", text.substr(3)}));

  const std::string plain = dir_.Path("plain.txt");
  WriteBytes(plain, "no heading here\nnor here\n");
  EXPECT_EQ(SplitChapters(plain, Options(1), settings).status, Status::kMarkerNotFound);
  EXPECT_FALSE(Exists(PieceName(plain, 1)));

  // The match is on the second line, so ^ has to hold at each line start and not just at the start
  // of the text.
  ChapterOutcome own = SplitChapters(plain, Options(1, u"^nor"), settings);
  EXPECT_EQ(Pieces(plain), (std::vector<std::string>{"no heading here\n", "nor here\n"}));
  EXPECT_EQ(own.contents.back().line, 2u);
  // A broken pattern gives a message from the check, but an exception from the split itself.
  EXPECT_FALSE(CheckHeadingPattern(u"(").empty());
  EXPECT_THROW(SplitChapters(plain, Options(1, u"("), settings), std::invalid_argument);
}

// A pattern searched for through whole blocks marks the same lines as
// the pattern matched on each line alone ("(?:)" in front keeps it to
// lines), also for patterns that reach across line breaks or match empty.
TEST_F(ChapterSplitTest, PatternsThroughBlocksAsOnLines) {
  const std::string text = "序\r\n 第一章 甲\n一 \n\n第二章\r乙 第\r\n  \n第三章 \nxb\nend";
  const std::string path = dir_.Path("novel.txt");
  for (const char16_t* pattern : {u"^第", u"章$", u"\\s+第", u"^$", u"[^a]第", u"b\\b", u"^\\s*$",
                                  u"章\\s*\\n?", u"^一", u"乙 第", u"b?end"}) {
    for (std::size_t block : {1, 4, 0}) {
      SCOPED_TRACE(CodePage(65001).FromUtf16(pattern) + ", block " + std::to_string(block));
      TextSettings settings = TextSettings::Forced(CodePage(65001));
      if (block != 0) settings.reading.block_size = block;
      WriteBytes(path, text);
      // Dry runs leave no pieces behind, so nothing has to be removed between patterns.
      const auto whole = SplitChapters(path, Options(1, pattern, true), settings);
      const auto lines =
          SplitChapters(path, Options(1, u"(?:)" + std::u16string(pattern), true), settings);
      // The two runs are compared with each other, not with fixed results, so a pattern may also
      // find nothing as long as both agree.
      ASSERT_EQ(whole.status, lines.status);
      ASSERT_EQ(whole.contents.size(), lines.contents.size());
      for (std::size_t i = 0; i < whole.contents.size(); ++i) {
        EXPECT_EQ(whole.contents[i].line, lines.contents[i].line) << "piece " << i + 1;
      }
    }
  }
}

}  // namespace
}  // namespace kelvra
