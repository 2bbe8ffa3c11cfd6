/*
 * Works out from one piece's path which other pieces lie beside it, and what can be told of the
 * split that wrote them. FindSeries cuts the path into prefix, number and suffix, lists the folder
 * and fills in the members and gaps. The other functions start from the Series it returns:
 * SeriesInput turns the prefix back into an input path, SeriesManifest builds on that, and
 * FirstStaleMember compares write times in the ascending order FindSeries leaves.
 */
#include "core/series.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/checksum.h"
#include "core/file_io.h"
#include "core/manifest.h"
#include "core/text_file.h"

namespace kelvra {
namespace {

// Numbers the split can have written: digits without a leading zero, small
// enough for 64 bits.
std::optional<std::int64_t> PieceNumber(std::string_view digits) {
  // Eighteen digits stay below 2^63, so neither the parse nor the `number + 1` in FindSeries can
  // overflow.
  if (digits.empty() || digits.size() > 18 || digits[0] == '0') return std::nullopt;
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

}  // namespace

std::string Series::Member(std::int64_t number) const {
  return prefix + std::to_string(number) + suffix;
}

std::optional<Series> FindSeries(const std::string& piece) {
  Series series;
  series.suffix = PathExtension(piece);
  const std::string_view stem =
      std::string_view(piece).substr(0, piece.size() - series.suffix.size());
  const auto underscore = stem.rfind('_');
  const auto slash = stem.rfind('/');
  // An underscore before the last slash belongs to a folder, as in "a_1/book.txt", and numbers no
  // piece.
  if (underscore == std::string_view::npos ||
      (slash != std::string_view::npos && slash > underscore) ||
      !PieceNumber(stem.substr(underscore + 1))) {
    return std::nullopt;
  }
  series.prefix = std::string(stem.substr(0, underscore + 1));

  const auto name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string folder =
      slash == std::string_view::npos ? "." : std::string(stem.substr(0, slash + 1));
  const std::string_view name_prefix = std::string_view(series.prefix).substr(name_start);

  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) ThrowOpenError(folder, error.value());
  // A failed increment makes `it` the end iterator, so the loop just stops; the check behind it
  // tells a failure from a full listing.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The name must be longer than both parts together, so they cannot overlap and the number has
    // at least one character: "part_.bin" is skipped.
    if (name.size() <= name_prefix.size() + series.suffix.size() ||
        !name.starts_with(name_prefix) || !name.ends_with(series.suffix)) {
      continue;
    }
    const auto number = PieceNumber(std::string_view(name).substr(
        name_prefix.size(), name.size() - name_prefix.size() - series.suffix.size()));
    std::error_code ignored;
    if (number && !it->is_directory(ignored)) series.found.push_back(*number);
  }
  if (error) ThrowOpenError(folder, error.value());
  std::sort(series.found.begin(), series.found.end());

  // With 2, 3 and 6 found, the gaps are (1, 1) and (4, 5).
  std::int64_t expected = 1;
  for (const std::int64_t number : series.found) {
    if (number > expected) series.gaps.emplace_back(expected, number - 1);
    expected = number + 1;
  }
  return series;
}

std::optional<std::string> SeriesInput(const Series& series) {
  std::string input = series.prefix.substr(0, series.prefix.size() - 1);
  const auto slash = input.rfind('/');
  // The empty test comes first, since `input.size() - 1` would wrap to npos and equal a missing
  // slash. "part_7.bin" gives "part", whose extension is not ".bin", so no input.
  if (input.empty() || slash == input.size() - 1 || PathExtension(input) != series.suffix) {
    return std::nullopt;
  }
  return input;
}

std::optional<std::string> SeriesManifest(const Series& series) {
  const std::optional<std::string> input = SeriesInput(series);
  if (!input) return std::nullopt;
  std::optional<std::string> newest;
  std::filesystem::file_time_type newest_time;
  for (const HashKind kind : {HashKind::kSha256, HashKind::kXxh128}) {
    const std::string path = ManifestPath(*input, kind);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) continue;
    const auto time = std::filesystem::last_write_time(path, error);
    if (error) continue;
    // On equal times the SHA-256 manifest stays, being tried first.
    if (!newest || time > newest_time) {
      newest = path;
      newest_time = time;
    }
  }
  return newest;
}

std::int64_t FirstStaleMember(const Series& series, std::int64_t last) {
  std::optional<std::filesystem::file_time_type> newest;
  for (const std::int64_t number : series.found) {
    if (number > last) break;
    std::error_code error;
    const auto time = std::filesystem::last_write_time(series.Member(number), error);
    if (error) continue;
    // Equal times are not stale: times 10, 12, 12, 11 for members 1 to 4 give 4.
    if (newest && time < *newest) return number;
    if (!newest || time > *newest) newest = time;
  }
  return 0;
}

}  // namespace kelvra
