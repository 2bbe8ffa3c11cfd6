#include "core/series.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "test_util.h"

namespace kelvra {
namespace {

using testing::TempDir;
using testing::WriteBytes;
using Gaps = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(SeriesTest, FindsMembersInNumericOrderWithTheirEndAndGaps) {
  const struct Row {
    const char* name;
    std::vector<std::string> files;  // in the folder; the first is given
    std::vector<std::int64_t> found;
    Gaps gaps;
    std::vector<std::string> folders = {};
  } rows[] = {
      {"numeric, not name order",
       {"b.txt_1.txt", "b.txt_10.txt", "b.txt_2.txt", "b.txt_3.txt", "b.txt_4.txt", "b.txt_5.txt",
        "b.txt_6.txt", "b.txt_7.txt", "b.txt_8.txt", "b.txt_9.txt", "b.txt_11.txt"},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {}},
      {"gaps, one and a run", {"d_3", "d_1", "d_7", "d_2"}, {1, 2, 3, 7}, {{4, 6}}},
      {"first piece missing", {"a.tar.gz_2.gz", "a.tar.gz_3.gz"}, {2, 3}, {{1, 1}}},
      {"plain names and strangers", {"x_1.log", "x_2.log", "x_02.log", "x_3.txt", "x_3.log.bak", "y_4.log",
                                     "x_a.log", "x_4.log"},
       {1, 2, 4}, {{3, 3}}},
      {"a folder is no member", {"f_1", "f_2"}, {1, 2}, {}, {"f_3"}},
  };
  for (const Row& row : rows) {
    TempDir dir;
    for (const std::string& file : row.files) WriteBytes(dir.Path(file), file);
    for (const std::string& folder : row.folders) std::filesystem::create_directory(dir.Path(folder));
    const std::optional<Series> series = FindSeries(dir.Path(row.files[0]));
    ASSERT_TRUE(series) << row.name;
    EXPECT_EQ(series->found, row.found) << row.name;
    EXPECT_EQ(series->gaps, row.gaps) << row.name;
    EXPECT_EQ(series->last(), row.found.back()) << row.name;
    const std::string given = dir.Path(row.files[0]);
    EXPECT_EQ(series->Member(12), given.substr(0, given.rfind('_') + 1) + "12" +
                                      std::filesystem::path(given).extension().string())
        << row.name;
  }
}

TEST(SeriesTest, NamesThatAreNoPieceAndFoldersThatCannotBeRead) {
  for (const char* name : {"book.txt", "book_x.txt", "book_.txt", "book_01.txt", "a_1/b", "plain"}) {
    EXPECT_FALSE(FindSeries(name)) << name;
  }
  EXPECT_THROW(FindSeries("/nonexistent-kelvra/x_1.bin"), FileError);
  // A member given by a relative name is looked for in the working folder.
  const std::optional<Series> relative = FindSeries("kelvra-no-such-series_1.bin");
  ASSERT_TRUE(relative);
  EXPECT_TRUE(relative->found.empty());
}

}  // namespace
}  // namespace kelvra
