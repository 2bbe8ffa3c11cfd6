/*
 * Runs FindFrom over a table of marker, text and start position. Positions count bytes from 1, and
 * a result of 0 means no hit.
 */
#include "core/search.h"

#include <string>

#include "tests/core/test_util.h"

namespace kelvra {
namespace {

TEST(FindFromTest, Contract) {
  using testing::Bytes;
  // In "hello hello" the marker "lo" begins at bytes 4 and 10, so a search from 5 passes over the
  // first and gives 10. An empty marker or a start below 1 gives 0.
  struct Row {
    const char* name;
    std::string marker, text;
    std::int64_t start, hit;
  } rows[] = {
      {"first hit", "lo", "hello hello", 1, 4},
      {"from inside", "lo", "hello hello", 5, 10},
      {"at start position", "he", "hello", 1, 1},
      {"last possible place", "lo", "hello", 4, 4},
      {"marker no longer fits", "lo", "hello", 5, 0},
      {"start past the end", "o", "hello", 6, 0},
      {"start 0", "h", "hello", 0, 0},
      {"negative start", "h", "hello", -3, 0},
      {"empty marker", "", "hello", 1, 0},
      {"empty text", "h", "", 1, 0},
      {"marker longer than text", "hello!", "hello", 1, 0},
      {"case-sensitive", "Hello", "hello", 1, 0},
      {"overlapping occurrences", "aa", "aaaaa", 2, 2},
      {"NUL compared like any byte", Bytes({0, 'b'}), Bytes({'a', 0, 'a', 0, 'b'}), 1, 4},
      {"hit inside a double-byte character", Bytes({0x41}), Bytes({0x81, 0x41}), 1, 2},
  };
  for (const auto& row : rows)
    EXPECT_EQ(FindFrom(row.marker, row.text, row.start), row.hit) << row.name;
}

}  // namespace
}  // namespace kelvra
