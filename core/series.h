// Finding the pieces of a split from the name of one of them.
//
// Piece names are "<input>_<N><ext>" (PieceName in text_file.h), so
// "book.txt_3.txt" belongs to the series book.txt_1.txt, book.txt_2.txt,
// ... Any name of the form "<prefix>_<N><ext>", with <ext> the name's
// extension (PathExtension), is taken the same way ("part_7.bin" gives
// part_1.bin, part_2.bin, ...). Members are ordered by their number, so
// _10 comes after _9, not after _1. Numbers are written without leading
// zeros, as the split writes them; "_07" is not a member.
#ifndef KELVRA_CORE_SERIES_H_
#define KELVRA_CORE_SERIES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvra {

struct Series {
  std::string prefix;               // the path up to and including the "_"
  std::string suffix;               // the extension after the number
  std::vector<std::int64_t> found;  // members present, ascending
  // Runs of absent numbers between 1 and the last one present, as
  // (first, last) pairs, ascending.
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps;

  // The path of member `number`.
  std::string Member(std::int64_t number) const;
  // The highest number present (0 when none is).
  std::int64_t last() const { return found.empty() ? 0 : found.back(); }
};

// The series that `piece` belongs to, with the members its folder holds
// (anything but a folder counts as present). Empty when `piece` is not of
// the form "<prefix>_<N><ext>". Throws FileError ("Cannot open file") when
// the folder cannot be listed.
std::optional<Series> FindSeries(const std::string& piece);

// The input whose split gives the series' names (Member(N) is
// PieceName(input, N)): the prefix without its "_", when the series'
// extension is that input's. Empty for series that no split names so.
std::optional<std::string> SeriesInput(const Series& series);

// The manifest a split with sums left beside the series: INPUT.sha256 or
// INPUT.xxh128 (ManifestPath), a regular file; the newer of the two when
// both are there. Empty when there is none.
std::optional<std::string> SeriesManifest(const Series& series);

// The first member that is older than a member before it, or 0. One split
// writes its pieces in order, so each is at least as new as those before
// it: a piece older than one before it was left by an earlier split (one
// that cut the input into more pieces). Only members in `found` up to
// `last` count; a member that cannot be looked at is skipped.
std::int64_t FirstStaleMember(const Series& series, std::int64_t last);

}  // namespace kelvra

#endif  // KELVRA_CORE_SERIES_H_
