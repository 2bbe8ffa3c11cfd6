/*
 * Checks how numbered pieces are recognised as one series from the path of a single member. Two
 * tests pin FindSeries: what it finds, which names it turns down and when it throws. The last
 * passes its result on to SeriesManifest and FirstStaleMember. Table rows build their files in a
 * TempDir of their own, so no row sees another's pieces.
 */
#include "core/series.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    // Inclusive ranges of absent numbers, counted from 1: pieces 1, 2, 3 and 7 give {4, 6}, and
    // pieces 2 and 3 give {1, 1}. A name with a leading zero or another extension fills no gap, as
    // the "strangers" row shows.
    Gaps gaps;
    std::vector<std::string> folders = {};
  } rows[] = {
      {"numeric, not name order",
       {"b.txt_1.txt", "b.txt_10.txt", "b.txt_2.txt", "b.txt_3.txt", "b.txt_4.txt", "b.txt_5.txt",
        "b.txt_6.txt", "b.txt_7.txt", "b.txt_8.txt", "b.txt_9.txt", "b.txt_11.txt"},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       {}},
      {"gaps, one and a run", {"d_3", "d_1", "d_7", "d_2"}, {1, 2, 3, 7}, {{4, 6}}},
      {"first piece missing", {"a.tar.gz_2.gz", "a.tar.gz_3.gz"}, {2, 3}, {{1, 1}}},
      {"plain names and strangers",
       {"x_1.log", "x_2.log", "x_02.log", "x_3.txt", "x_3.log.bak", "y_4.log", "x_a.log",
        "x_4.log"},
       {1, 2, 4},
       {{3, 3}}},
      {"a folder is no member", {"f_1", "f_2"}, {1, 2}, {}, {"f_3"}},
  };
  for (const Row& row : rows) {
    TempDir dir;
    for (const std::string& file : row.files) WriteBytes(dir.Path(file), file);
    for (const std::string& folder : row.folders)
      std::filesystem::create_directory(dir.Path(folder));
    const std::optional<Series> series = FindSeries(dir.Path(row.files[0]));
    ASSERT_TRUE(series) << row.name;
    EXPECT_EQ(series->found, row.found) << row.name;
    EXPECT_EQ(series->gaps, row.gaps) << row.name;
    EXPECT_EQ(series->last(), row.found.back()) << row.name;
    const std::string given = dir.Path(row.files[0]);
    // Member builds a name even for a number that has no file. From "a.tar.gz_2.gz" it keeps all
    // up to the last underscore and only the last extension, giving "a.tar.gz_12.gz".
    EXPECT_EQ(series->Member(12), given.substr(0, given.rfind('_') + 1) + "12" +
                                      std::filesystem::path(given).extension().string())
        << row.name;
  }
}

// A name without a plain number after its last underscore gives an empty optional; "a_1/b" has its
// number in the folder part, which does not count. A well-formed name in a folder that cannot be
// read throws instead.
TEST(SeriesTest, NamesThatAreNoPieceAndFoldersThatCannotBeRead) {
  for (const char* name :
       {"book.txt", "book_x.txt", "book_.txt", "book_01.txt", "a_1/b", "plain"}) {
    EXPECT_FALSE(FindSeries(name)) << name;
  }
  EXPECT_THROW(FindSeries("/nonexistent-kelvra/x_1.bin"), FileError);
  // A member given by a relative name is looked for in the working folder.
  const std::optional<Series> relative = FindSeries("kelvra-no-such-series_1.bin");
  ASSERT_TRUE(relative);
  // The name alone is enough for a Series; a member is listed in found only if its file exists,
  // the given one included.
  EXPECT_TRUE(relative->found.empty());
}

// What a series' folder says about where one split's pieces end: the
// manifest beside them, or else their times (one split writes its pieces
// in order, so a piece older than one before it was left by another).
TEST(SeriesTest, FindsTheManifestBesideAndPiecesLeftByAnEarlierSplit) {
  const struct Row {
    const char* name;
    std::vector<std::pair<std::string, int>> files;  // name, time in seconds
    std::string manifest;                            // expected, "" for none
    // Number of the first piece older than one before it, 0 for none. Times 20, 20, 21, 10, 10
    // give 4, while equal times, as in 10, 11, 11, are not stale.
    std::int64_t stale;
    std::vector<std::string> folders = {};
  } rows[] = {
      {"one split", {{"f.bin_1.bin", 10}, {"f.bin_2.bin", 11}, {"f.bin_3.bin", 11}}, "", 0},
      {"re-split into fewer pieces",
       {{"f.bin_1.bin", 20},
        {"f.bin_2.bin", 20},
        {"f.bin_3.bin", 21},
        {"f.bin_4.bin", 10},
        {"f.bin_5.bin", 10}},
       "",
       4},
      {"a manifest beside", {{"f.bin_1.bin", 10}, {"f.bin.sha256", 11}}, "f.bin.sha256", 0},
      {"the newer of two manifests",
       {{"f.bin_1.bin", 10}, {"f.bin.sha256", 11}, {"f.bin.xxh128", 12}},
       "f.bin.xxh128",
       0},
      {"no split names the series so", {{"part_1.bin", 10}, {"part.sha256", 11}}, "", 0},
      {"a folder is no manifest", {{"f_1", 10}}, "", 0, {"f.sha256"}},
  };
  for (const Row& row : rows) {
    TempDir dir;
    for (const auto& [file, seconds] : row.files) {
      WriteBytes(dir.Path(file), file);
      // Set explicitly, because files written one right after the other would not carry the time
      // order the row describes.
      const struct timespec times[2] = {{1000000000 + seconds, 0}, {1000000000 + seconds, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, dir.Path(file).c_str(), times, 0), 0) << row.name;
    }
    for (const std::string& folder : row.folders)
      std::filesystem::create_directory(dir.Path(folder));
    const std::optional<Series> series = FindSeries(dir.Path(row.files[0].first));
    ASSERT_TRUE(series) << row.name;
    EXPECT_EQ(SeriesManifest(*series).value_or(""),
              row.manifest.empty() ? "" : dir.Path(row.manifest))
        << row.name;
    EXPECT_EQ(FirstStaleMember(*series, series->last()), row.stale) << row.name;
  }
}

}  // namespace
}  // namespace kelvra
