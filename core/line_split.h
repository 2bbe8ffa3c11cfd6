// Splits that keep lines whole: pieces of N lines, or pieces of at most N
// bytes that end at a line break.
//
// A line ends after LF, after CR LF, or after a CR not followed by LF, as
// the text holds them; the last line may have no break. Pieces end only
// after a line break (or at the end of the text), so no piece ever ends
// inside a character in any code page: the break bytes 0A and 0D are never
// part of a multi-byte character in UTF-8 or in the double-byte code pages
// (their trail bytes start at 40). Pieces are written under their piece
// names (PieceName), each renamed into place only once it is whole, and
// joined they give the text back.
//
// The text comes in blocks (a TextReader's working text), so memory is
// bounded by the block size plus, for the byte limit, a few MiB of the line
// that is still undecided; beyond that it waits in an unnamed temporary
// file, however long the line and the limit.
//
// Refusal: when the whole text fits into one piece (at most N lines, or at
// most N bytes; an empty text too) nothing is written and the outcome is
// kNotLargerThanChunk, as for the size split; that is decided before a
// failure to write piece 1 is reported, so a full disk does not hide it.
// Progress counts the input's bytes; a stop ends the split between two
// blocks (kStopped) and removes the pieces written (PieceSink).
#ifndef KELVRA_CORE_LINE_SPLIT_H_
#define KELVRA_CORE_LINE_SPLIT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_io.h"
#include "core/outcome.h"
#include "core/progress.h"
#include "core/text_source.h"

namespace kelvra {

struct LineLimit {
  enum Kind {
    kLines,  // every piece but the last holds exactly `count` lines
    kBytes,  // pieces of at most `count` bytes ending at a line break; a
             // longer line is a piece of its own
  } kind = kLines;
  std::int64_t count = 1;  // REQUIRES: >= 1 (std::invalid_argument otherwise)
  // The first `header` lines of the text begin every piece, and count in its
  // size: pieces of `count` lines hold count - header lines of the rest
  // (REQUIRES: count > header), pieces of `count` bytes the header's bytes
  // too (REQUIRES: the header is shorter). std::invalid_argument otherwise.
  std::int64_t header = 0;
};

// Where the text comes from: `next` hands out the next block (empty at the
// end; a view valid until the next call); `consumed` and `size` give the
// input bytes read so far and in all, for progress (size 0: unknown).
struct TextBlocks {
  std::function<std::string_view()> next;
  std::function<std::uint64_t()> consumed;
  std::uint64_t size = 0;
};

// Cuts the text of `blocks` into pieces named after `path`.
Outcome SplitLines(const std::string& path, const TextBlocks& blocks, const LineLimit& limit,
                   const Progress& progress = {});
// The same with the identities of the files the text is read from.
Outcome SplitLines(const std::string& path, const std::vector<FileId>& inputs,
                   const TextBlocks& blocks, const LineLimit& limit, const Progress& progress = {});

// Cuts the working text of the file at `path` as a TextReader gives it
// (text_source.h): a file with a byte-order mark is cut after decoding, as
// the size split cuts it. The outcome's code page is the file's.
Outcome SplitFileLines(const std::string& path, const LineLimit& limit,
                       const TextSettings& settings, const Progress& progress = {});

// The first line break in [begin, end): a pointer to its LF or CR byte, or
// `end`; and the last one, or null. Exposed for the tests, which hold them
// to a byte-by-byte model.
const char* FindLineBreak(const char* begin, const char* end);
const char* FindLastLineBreak(const char* begin, const char* end);

}  // namespace kelvra

#endif  // KELVRA_CORE_LINE_SPLIT_H_
