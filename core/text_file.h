// Text file access: files as working text, and working text as files.
//
// Working text is a std::string of bytes in the working code page. It may
// hold NUL bytes, and every operation here treats it as counted: nothing is
// ever cut at a NUL byte.
//
// File-system failures throw FileError (file_io.h).
#ifndef KELVRA_CORE_TEXT_FILE_H_
#define KELVRA_CORE_TEXT_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/codepage.h"
#include "core/utf8.h"

namespace kelvra {

struct RawText {
  TextKind kind = TextKind::kPlain;
  std::string raw;  // the bytes after the mark
};

// Exchanges the two bytes of a 16-bit value in place.
void SwapBytes(std::uint16_t& word);

// Splits bytes already in memory (standard input, say) into mark and
// content by the same rules as ReadRawText.
RawText SplitMark(std::string bytes);

// Reads the file's mark and the rest of it. Throws the open error for
// anything that is not a readable file and "Stream read error" when the file
// turns out shorter than its size.
RawText ReadRawText(const std::string& path);

// Turns raw content of the given kind into working text, all of it in
// memory at once (LoadText streams the same through a TextReader):
//  - kUtf16Le: the units, U+0000 included, converted;
//  - kUtf8 and kPlain: decoded by the lenient UTF-8 rule (utf8.h) and
//    converted; when that fails (or, for kPlain, gives nothing) the raw bytes unchanged.
std::string DecodeText(RawText raw, const CodePage& code_page);

// What ReadRawText followed by DecodeText gives, read through a TextReader
// (text_source.h): a file that changes while it is read is "Stream read
// error".
std::string LoadText(const std::string& path, const CodePage& code_page);

// Writes every byte of `text` (NUL bytes included, no mark) to `path`,
// replacing the file only once all of it is written (OutputFile::kReplace).
// Throws the create error or "Stream write error".
void SaveText(const std::string& path, std::string_view text);

// The file's size in bytes. Throws the open error.
std::int64_t QueryFileSize(const std::string& path);

// The extension of `path`: from its last dot to the end, the dot included,
// when no "/" follows that dot; otherwise empty. Case is kept.
std::string PathExtension(std::string_view path);

// The name of split piece `number` (from 1) of `path`: path + "_" + number +
// extension, so "/in/book.txt" gives "/in/book.txt_3.txt" for piece 3.
std::string PieceName(std::string_view path, std::int64_t number);

}  // namespace kelvra

#endif  // KELVRA_CORE_TEXT_FILE_H_
