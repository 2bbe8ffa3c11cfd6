/*
 * Checks ParseByteSize against tables of texts: those that must give an exact number of bytes,
 * those that must give nullopt, and the largest values that fit in 64 signed bits. K and KiB
 * multiply by 1024, KB by 1000.
 */
#include "cli/sizes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace kelvra::cli {
namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = kKiB * 1024;
constexpr std::int64_t kGiB = kMiB * 1024;

// A fraction is accepted when it comes to whole bytes: 1.5K is 1536, and 0.000000001GB is exactly
// 1.
TEST(ParseByteSize, Sizes) {
  struct Row {
    const char* text;
    std::int64_t bytes;
  };
  const Row rows[] = {
      {"0", 0},
      {"1", 1},
      {"4096", 4096},
      {"007", 7},
      {"512K", 512 * kKiB},
      {"512k", 512 * kKiB},
      {"512KiB", 512 * kKiB},
      {"10M", 10 * kMiB},
      {"10MiB", 10 * kMiB},
      {"1G", kGiB},
      {"1GiB", kGiB},
      {"1.5MiB", kMiB + kMiB / 2},
      {"1.5K", 1536},
      {"0.5G", kGiB / 2},
      {"2.0", 2},
      {"1.25M", kMiB + kMiB / 4},
      {"0.000000001GB", 1},
      {"1KB", 1000},
      {"1kB", 1000},
      {"3MB", 3000000},
      {"2GB", 2000000000},
      {"1.5KB", 1500},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ParseByteSize(row.text), std::optional<std::int64_t>(row.bytes)) << row.text;
  }
}

// 1.3K would be 1331.2 bytes, so it is refused rather than rounded. A point needs digits on both
// sides, and the case of a unit matters. 8589934592G is 2^33 times 2^30, or 2^63, one more than
// the type can hold.
TEST(ParseByteSize, NotSizes) {
  const char* const rows[] = {
      "",
      " 1",
      "1 ",
      "+1",
      "-1",
      "1 K",
      "0x10",
      "1e3",
      "K",
      ".5K",
      "1.",
      "1.K",
      "1.3K",
      "1.5",
      "1.1B",
      "1B",
      "1b",
      "1m",
      "1g",
      "1kiB",
      "1KIB",
      "1Mb",
      "1T",
      "1KK",
      "1K1",
      "1,5M",
      "ten",
      "1.0000000001G",
      // Beyond 2^63 - 1, in digits and through a unit.
      "9223372036854775808",
      "8589934592G",
      "9223372036854775807K",
  };
  for (const char* text : rows) {
    EXPECT_EQ(ParseByteSize(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(ParseByteSize, LargestSizes) {
  EXPECT_EQ(ParseByteSize("9223372036854775807"), std::int64_t{9223372036854775807});
  // 2^63 - 1 = (2^33 - 1) GiB + (2^30 - 1): the largest whole number of GiB.
  EXPECT_EQ(ParseByteSize("8589934591G"), std::int64_t{8589934591} * kGiB);
}

}  // namespace
}  // namespace kelvra::cli
