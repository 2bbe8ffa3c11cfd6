// Cutting one file into pieces written beside it under their piece names
// (PieceName in text_file.h).
//
// Refusals by the rules come back as the outcome; file-system failures
// throw FileError, and the pieces written before the failure stay (a piece
// is renamed into place only once it is whole, so none is ever cut short).
// Progress is reported in bytes after every piece, on the byte path also
// within long pieces; a stop request ends the split before the next piece
// (kStopped), while one after the last piece changes nothing (kDone). Files
// that already bear a piece's name are replaced; higher-numbered pieces of
// an earlier run stay. The input is never changed.
#ifndef KELVRA_CORE_SPLIT_H_
#define KELVRA_CORE_SPLIT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/codepage.h"
#include "core/progress.h"
#include "core/text_source.h"

namespace kelvra {

class PieceSums;

enum class SplitStatus {
  kDone,            // pieces written
  kNotLargerThanChunk,  // the file is not larger than one chunk; nothing written
  kMarkerNotFound,  // the marker does not occur (or is empty); nothing written
  kStopped,         // the progress callback asked to stop; earlier pieces stay
  kNotEncodable,    // the marker cannot be written in the file's code page
};

struct SplitOutcome {
  SplitStatus status = SplitStatus::kDone;
  std::int64_t pieces = 0;  // pieces written
  int code_page = 0;        // the code page the text was read in (0: byte path)
};

// True when `path` has one of the text extensions (".txt", ".css", ".xml",
// ".html", ".shtml", ".js", ".htm"; case-sensitive).
bool HasTextExtension(std::string_view path);

// Fixed-size split. `file_size` is the input's size as QueryFileSize gave
// it; REQUIRES: chunk >= 1 (std::invalid_argument otherwise). Refuses when
// file_size <= chunk. Text files are loaded as working text and cut after
// every `chunk` bytes, a piece taking one more byte where it would end on a
// lead byte (double-byte code pages) or up to three more where it would end
// inside a UTF-8 character (65001); the remainder is a piece of its own.
// The whole counted text is cut, NUL bytes included, however many pieces
// that takes; an empty text gives one empty piece. Other files go to
// SplitBinary.
SplitOutcome SplitBySize(const std::string& path, std::int64_t file_size,
                         std::int64_t chunk, const CodePage& code_page,
                         const Progress& progress = {}, const ReaderOptions& reading = {});

// Byte-for-byte split: file_size / chunk pieces of `chunk` bytes, the last
// one taking the remainder as well. Streams through a bounded buffer.
// Throws "Stream read error" when the input is shorter than `file_size`,
// and the create error when a piece name leads to the input itself (a link
// to it): the input is never written.
// REQUIRES: chunk >= 1 (std::invalid_argument otherwise) and
// file_size > chunk (a smaller size gives one piece of file_size bytes).
// With `sums` every block is hashed as it is written (checksum.h): copied
// through its buffers, or, where it reads_files(), still copied in the
// kernel while its threads read the same bytes of the input themselves.
// The caller calls sums->Finish() afterwards.
SplitOutcome SplitBinary(const std::string& path, std::int64_t file_size,
                         std::int64_t chunk, const Progress& progress = {},
                         PieceSums* sums = nullptr);

// Marker split: loads the file as working text and cuts in front of every
// non-overlapping occurrence of `marker`, left to right. k occurrences give
// k + 1 pieces (the first may be empty); joined they give the text back,
// NUL bytes included. The marker is counted, not cut at a NUL byte.
SplitOutcome SplitByString(const std::string& path, std::string_view marker,
                           const CodePage& code_page,
                           const Progress& progress = {}, const ReaderOptions& reading = {});

// The same splits with every file read in its own code page (text_source.h):
// text files stream through a TextReader, so memory stays bounded whatever
// the file's size. The marker is typed text (CodePage::EncodeTyped), put
// into the file's code page; one it cannot hold gives kNotEncodable before
// anything is written.
SplitOutcome SplitBySize(const std::string& path, std::int64_t file_size,
                         std::int64_t chunk, const TextSettings& settings,
                         const Progress& progress = {});
SplitOutcome SplitByString(const std::string& path, std::u16string_view marker,
                           const TextSettings& settings,
                           const Progress& progress = {});

}  // namespace kelvra

#endif  // KELVRA_CORE_SPLIT_H_
