// A novel cut in front of its chapter headings (kelvra-cli split --chapters).
//
// A heading is a whole line. The built-in headings stand at the start of a
// line after optional spaces, tabs or full-width spaces:
//   第 + numerals + 章 回 节 節 卷 集 部 篇 話 话   (Chinese, Japanese)
//   제 + numerals, or Arabic digits, + 화 or 장, then no further Hangul
//   syllable   (Korean)
//   Chapter or CHAPTER + spaces + Arabic or Roman numerals, then no
//   further letter or digit   (English)
// where numerals are Arabic (also full-width) or Chinese (一二三 ... 百千万,
// 零〇两, and the formal 壹贰叁 ...), with spaces allowed around them. A
// pattern of the user's (an ICU regular expression) replaces them; it is
// searched for in the decoded line, without its line break.
//
// Pieces are cut only at line starts, so no piece ends inside a character
// in any code page, and they are written under their piece names
// (PieceName), each renamed into place once whole, exactly as the other
// text splits write them. Text before the first heading, when there is
// any, is a piece of its own (the preface); then every `every` chapters
// make one piece. The text streams through a TextReader: memory is bounded
// by its block size and, for a heading that is still undecided at the end
// of a block, by kHeadingLook bytes; of a longer line that reaches across
// blocks only the first kHeadingLook bytes are looked at (a pattern sees
// the whole of a line that lies within one block).
#ifndef KELVRA_CORE_CHAPTERS_H_
#define KELVRA_CORE_CHAPTERS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/outcome.h"
#include "core/progress.h"
#include "core/text_source.h"

namespace kelvra {

constexpr std::size_t kHeadingLook = 4096;

struct ChapterOptions {
  std::int64_t every = 1;  // chapters per piece; REQUIRES: >= 1
  std::u16string heading;  // empty: the built-in headings
  bool dry_run = false;    // the contents only, no piece written
};

// One line of the table of contents: a piece, its first heading (without
// leading spaces; empty for the preface) and that heading's line (from 1).
struct ContentsEntry {
  std::int64_t piece = 0;
  std::uint64_t line = 0;
  std::u16string heading;
};

// A split's outcome (count: pieces written, or counted when dry;
// kMarkerNotFound: no line is a heading, nothing written; kStopped: the
// pieces written are taken back), with what the chapters were.
struct ChapterOutcome : Outcome {
  std::int64_t chapters = 0;
  std::vector<ContentsEntry> contents;
};

// True when `line` is a built-in heading.
bool IsChapterHeading(std::u16string_view line);

// Empty when `pattern` is a valid ICU regular expression, else why not.
std::string CheckHeadingPattern(std::u16string_view pattern);

// Cuts the working text of `path` at its chapter headings. File-system
// failures throw FileError; an invalid `heading` pattern throws
// std::invalid_argument (see CheckHeadingPattern).
ChapterOutcome SplitChapters(const std::string& path, const ChapterOptions& options,
                             const TextSettings& settings, const Progress& progress = {});

}  // namespace kelvra

#endif  // KELVRA_CORE_CHAPTERS_H_
