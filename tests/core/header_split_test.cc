// The line splits with a header repeated in front of every piece.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/line_split.h"
#include "core/text_file.h"
#include "tests/core/test_util.h"

namespace kelvra {
namespace {

using testing::Exists;
using testing::ReadBytes;
using testing::TempDir;

// Feeds `text` to SplitLines through the two callbacks and reads the pieces into memory before
// `dir` goes out of scope. The views handed out point into `text`, so it has to live until
// SplitLines returns.
std::vector<std::string> SplitWithBlocks(const std::string& text, const LineLimit& limit,
                                         std::size_t block, Status* status) {
  TempDir dir;
  const std::string path = dir.Path("t.csv");
  std::size_t at = 0;
  TextBlocks blocks;
  blocks.next = [&]() -> std::string_view {
    // `at` grows by what was really handed out, so it stops at text.size(). There substr gives an
    // empty view; it would throw only beyond that.
    const std::string_view view = std::string_view(text).substr(at, block);
    at += view.size();
    return view;
  };
  blocks.consumed = [&] { return static_cast<std::uint64_t>(at); };
  blocks.size = text.size();
  const Outcome outcome = SplitLines(path, blocks, limit);
  *status = outcome.status;
  std::vector<std::string> pieces;
  for (std::int64_t n = 1; n <= outcome.count; ++n) pieces.push_back(ReadBytes(PieceName(path, n)));
  // Looks one number past the last piece. With a count of 0 this checks that piece 1 was not
  // written.
  EXPECT_FALSE(Exists(PieceName(path, outcome.count + 1)));
  return pieces;
}

TEST(HeaderSplitTest, HeaderRepeatedAndCounted) {
  using enum LineLimit::Kind;
  struct Row {
    const char* name;
    std::string text;
    LineLimit limit;
    Status status;
    std::vector<std::string> pieces;
  };
  // The lines are 5, 5, 4, 4, 4 and 3 bytes long. With 14 bytes and one header line, the first
  // piece takes 5 + 5 + 4 = 14 and the second 5 + 4 + 4 = 13, as "4,d" would make it 16.
  const std::string text = "id,v\nu,x\r\n1,a\n2,b\r3,c\n4,d";
  const std::vector<Row> rows = {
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
  for (const Row& row : rows) {
    // Blocks of one byte part the CR from its LF; the largest holds any of these texts whole.
    for (std::size_t block : {std::size_t{1}, std::size_t{4}, std::size_t{1} << 16}) {
      SCOPED_TRACE(std::string(row.name) + ", block " + std::to_string(block));
      // No row expects kStopped, so the starting value cannot pass for a result.
      Status status = Status::kStopped;
      EXPECT_EQ(SplitWithBlocks(row.text, row.limit, block, &status), row.pieces);
      EXPECT_EQ(status, row.status);
    }
  }
  Status status;
  // Here the header fills the limit, 2 of 2 lines and then 5 + 5 of 10 bytes, which leaves no room
  // for text behind it.
  EXPECT_THROW(SplitWithBlocks(text, {kLines, 2, 2}, 4, &status), std::invalid_argument);
  EXPECT_THROW(SplitWithBlocks(text, {kBytes, 10, 2}, 4, &status), std::invalid_argument);
}

}  // namespace
}  // namespace kelvra
