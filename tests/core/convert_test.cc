#include "core/convert.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/codepage.h"
#include "core/file_io.h"
#include "tests/core/test_util.h"

namespace kelvra {
namespace {

using namespace std::string_literals;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// A short novel in UTF-8 whose every character GBK, Big5 and Shift_JIS
// hold: CR LF and lone CR line breaks too, to show they are kept.
const std::string kNovel = "序\n第一章 中國\r\n天下大勢，分久必合，合久必分。\rABC 123\n第二章\n";

// The whole conversion of `bytes` fed in pieces of `step` bytes.
std::string FeedInSteps(int from, int to, const std::string& bytes, std::size_t step,
                        bool lossy = false) {
  Transcoder transcoder(from, to, lossy);
  std::string out;
  std::string_view piece;
  for (std::size_t i = 0; i < bytes.size(); i += step) {
    EXPECT_TRUE(transcoder.Feed(std::string_view(bytes).substr(i, step), &piece)) << "at " << i;
    out += piece;
  }
  EXPECT_TRUE(transcoder.Finish(&piece));
  return out + std::string(piece);
}

// Each legacy code page: the novel there and back, whole and one byte at a
// time (every character cut between two pieces), with one known character
// checked byte for byte so the round trip cannot pass by doing nothing.
TEST(ConvertTest, NovelThereAndBackInEveryStep) {
  struct Row {
    const char* name;
    int code_page;
    std::string zhong;  // 中 in that code page
  };
  for (const Row& row : {Row{"GBK", 936, "\xD6\xD0"}, Row{"Big5", 950, "\xA4\xA4"},
                         Row{"Shift_JIS", 932, "\x92\x86"}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FeedInSteps(65001, row.code_page, "中", 1), row.zhong);
    const std::string legacy = FeedInSteps(65001, row.code_page, kNovel, 1 << 20);
    EXPECT_NE(legacy, kNovel);
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
      EXPECT_EQ(FeedInSteps(row.code_page, 65001, legacy, step), kNovel) << "step " << step;
      EXPECT_EQ(FeedInSteps(65001, row.code_page, kNovel, step), legacy) << "step " << step;
    }
    // Through UTF-16 both ways, units cut between pieces as well.
    const std::string utf16 = FeedInSteps(row.code_page, kCodePageUtf16Le, legacy, 1);
    EXPECT_EQ(FeedInSteps(kCodePageUtf16Le, row.code_page, utf16, 1), legacy);
  }
  // A character outside the BMP through UTF-16 (a surrogate pair).
  EXPECT_EQ(FeedInSteps(65001, kCodePageUtf16Be, "a😀", 1), "\0a\xD8\x3D\xDE\x00"s);
  EXPECT_EQ(FeedInSteps(kCodePageUtf16Le, 65001, "a\0\x3D\xD8\x00\xDE"s, 1), "a😀");
}

// Files converted and back, in place: the GBK and the Big5 novel.
TEST(ConvertTest, FilesInPlaceAndBack) {
  TempDir dir;
  for (int code_page : {936, 950}) {
    SCOPED_TRACE(code_page);
    const std::string path = dir.Path("novel.txt");
    const std::string legacy = FeedInSteps(65001, code_page, kNovel, 1 << 20);
    WriteBytes(path, legacy);
    ConvertOutcome there = ConvertFile(path, path, {}, TextSettings::Forced(CodePage(code_page)));
    ASSERT_EQ(there.status, Status::kDone);
    EXPECT_EQ(there.code_page, code_page);
    EXPECT_EQ(ReadBytes(path), kNovel);
    ConvertOutcome back = ConvertFile(path, path, {.to = code_page}, TextSettings{});
    ASSERT_EQ(back.status, Status::kDone);
    EXPECT_EQ(back.code_page, 65001);
    EXPECT_EQ(ReadBytes(path), legacy);
  }
}

// The first problem, where it is, and what --lossy makes of the same text.
TEST(ConvertTest, RefusalsAndTheirOffsets) {
  struct Row {
    const char* name;
    int forced;  // 0: the file has a mark
    int to;
    std::string input;
    ConvertProblem::Kind kind;
    std::uint64_t offset, line;
    char32_t character;
    std::string bytes;
    std::string lossy;  // the output with --lossy
  };
  const std::vector<Row> rows = {
      {"emoji to GBK", 65001, 936, "ab\n中😀\n", ConvertProblem::kUnwritable, 6, 2, U'😀', "",
       "ab\n\xD6\xD0?\n"},
      {"lone CR counts as a break", 65001, 932, "a\rb\r\nc\n\xC3\xA9", ConvertProblem::kUnwritable,
       7, 4, U'é', "", "a\rb\r\nc\n?"},
      {"lead byte before a line break", 936, 65001, "ab\n\x81\nc", ConvertProblem::kUndecodable, 3,
       2, 0, "\x81", "ab\n?\nc"},
      {"UTF-8 cut off at the end", 65001, 936, "abc\n\xE4\xB8", ConvertProblem::kUndecodable, 4, 2,
       0, "\xE4\xB8", "abc\n?"},
      {"lone surrogate after a mark", 0, 65001,
       "\xFF\xFE"
       "a\0\n\0\x00\xD8z\0"s,
       ConvertProblem::kUndecodable, 6, 2, 0, "\x00\xD8"s, "a\n?z"},
  };
  TempDir dir;
  const std::string path = dir.Path("in.txt"), out = dir.Path("out.txt");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteBytes(path, row.input);
    WriteBytes(out, "old");
    TextSettings settings;
    if (row.forced) settings = TextSettings::Forced(CodePage(row.forced));
    ConvertOutcome refused = ConvertFile(path, out, {.to = row.to}, settings);
    ASSERT_EQ(refused.status, Status::kNotConvertible);
    EXPECT_EQ(refused.problem.kind, row.kind);
    EXPECT_EQ(refused.problem.offset, row.offset);
    EXPECT_EQ(refused.problem.line, row.line);
    EXPECT_EQ(refused.problem.character, row.character);
    EXPECT_EQ(refused.problem.bytes, row.bytes);
    EXPECT_EQ(ReadBytes(out), "old");  // nothing written

    ConvertOutcome lossy = ConvertFile(path, out, {.to = row.to, .lossy = true}, settings);
    ASSERT_EQ(lossy.status, Status::kDone);
    EXPECT_EQ(lossy.replaced, 1u);
    EXPECT_EQ(ReadBytes(out), row.lossy);
  }
}

TEST(ConvertTest, MarksAndTargets) {
  TempDir dir;
  const std::string path = dir.Path("in.txt"), out = dir.Path("out.txt");
  WriteBytes(path, "a\xC3\xA9\n");
  struct Row {
    int to;
    bool mark;
    std::string expected;
  };
  for (const Row& row :
       {Row{65001, true,
            "\xEF\xBB\xBF"
            "a\xC3\xA9\n"},
        Row{kCodePageUtf16Le, true,
            "\xFF\xFE"
            "a\0\xE9\0\n\0"s},
        Row{kCodePageUtf16Be, false, "\0a\0\xE9\0\n"s}, Row{1252, false, "a\xE9\n"}}) {
    SCOPED_TRACE(row.to);
    ASSERT_EQ(ConvertFile(path, out, {.to = row.to, .mark = row.mark}, TextSettings{}).status,
              Status::kDone);
    EXPECT_EQ(ReadBytes(out), row.expected);
  }
  EXPECT_TRUE(IsConvertTarget(1201));
  EXPECT_FALSE(IsConvertTarget(54321));
  EXPECT_THROW(ConvertFile(dir.Path("missing.txt"), out, {}, TextSettings{}), FileError);
}

}  // namespace
}  // namespace kelvra
