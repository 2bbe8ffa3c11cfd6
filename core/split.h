// Cutting one file into pieces written beside it under their piece names
// (PieceName in text_file.h).
//
// Refusals by the rules come back as the outcome (outcome.h); file-system
// failures throw FileError, and the pieces put in place before the failure
// stay, the message saying which (a piece is put in place only once it is
// whole, so none is ever cut short). Pieces are written by a PieceSink
// (pieces.h), which also owns their names, the guard against writing an
// input and what a stop does: progress is reported in bytes after every
// piece, on the byte path also within long pieces; a stop request ends the
// split and removes the pieces it wrote (kStopped), while one after the
// last piece changes nothing (kDone). Files that already bear a piece's
// name are replaced; higher-numbered pieces of an earlier run stay. The
// input is never changed.
#ifndef KELVRA_CORE_SPLIT_H_
#define KELVRA_CORE_SPLIT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/codepage.h"
#include "core/outcome.h"
#include "core/progress.h"
#include "core/text_source.h"

namespace kelvra {

class PieceSums;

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
Outcome SplitBySize(const std::string& path, std::int64_t file_size, std::int64_t chunk,
                    const CodePage& code_page, const Progress& progress = {},
                    const ReaderOptions& reading = {});

// Byte-for-byte split: file_size / chunk pieces of `chunk` bytes, the last
// one taking the remainder as well (one piece when file_size <= chunk).
// Copies in the kernel where it can, through a bounded buffer
// otherwise. Throws "Stream read error" when the input is shorter than
// `file_size`, and the create error when a piece name leads to the input
// itself (a link to it): the input is never written. An input whose size
// says nothing (InputFile::size_known: /proc, /sys, pipes) is read to its
// end first and `file_size` is not used: kNotLargerThanChunk when what it
// held is not larger than one chunk.
// REQUIRES: chunk >= 1 (std::invalid_argument otherwise).
// With `sums` every block is hashed as it is written (checksum.h): copied
// through its buffers, or, where it reads_files(), still copied in the
// kernel while its threads read the same bytes of the input themselves.
// The caller calls sums->Finish() afterwards.
Outcome SplitBinary(const std::string& path, std::int64_t file_size, std::int64_t chunk,
                    const Progress& progress = {}, PieceSums* sums = nullptr);

// Marker split: loads the file as working text and cuts in front of every
// non-overlapping occurrence of `marker`, left to right. k occurrences give
// k + 1 pieces (the first may be empty); joined they give the text back,
// NUL bytes included. The marker is counted, not cut at a NUL byte.
Outcome SplitByString(const std::string& path, std::string_view marker, const CodePage& code_page,
                      const Progress& progress = {}, const ReaderOptions& reading = {});

// The same splits with every file read in its own code page (text_source.h):
// text files stream through a TextReader, so memory stays bounded whatever
// the file's size. The marker is typed text (CodePage::EncodeTyped), put
// into the file's code page; one it cannot hold gives kNotEncodable, with
// that code page, before anything is written.
Outcome SplitBySize(const std::string& path, std::int64_t file_size, std::int64_t chunk,
                    const TextSettings& settings, const Progress& progress = {});
Outcome SplitByString(const std::string& path, std::u16string_view marker,
                      const TextSettings& settings, const Progress& progress = {});

}  // namespace kelvra

#endif  // KELVRA_CORE_SPLIT_H_
