// The text tools over a whole file, streamed: replace (to an output, in
// place, or as a preview of the lines it changes), the byte values and the
// ASCII case conversions. The front ends fill a request and show the
// outcome; these rules are written nowhere else.
//
// The text is read through TextReader (text_source.h), block by block, in
// the file's own code page; memory is bounded whatever the file's size.
// What a job writes where no output file is named goes to a TextSink (the
// command line's standard output). Refusals by the job's rules come back as
// an Outcome; file-system failures throw FileError.
#ifndef KELVRA_CORE_TEXT_JOBS_H_
#define KELVRA_CORE_TEXT_JOBS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/codepage.h"
#include "core/file_io.h"
#include "core/outcome.h"
#include "core/progress.h"
#include "core/text_source.h"

namespace kelvra {

// Where a job's text goes when it names no output file.
struct TextSink {
  // Writes every byte given or throws (a failed write is "Stream write
  // error").
  std::function<void(std::string_view)> write;
  // The regular file the sink lands in, if it is one (standard output
  // redirected to a file): a job reading that file is refused
  // (kOutputIsInput), as it would read what it writes until the disk is
  // full.
  std::optional<FileId> file;
};

struct ReplaceRequest {
  // Where the result goes.
  enum class Target {
    kOutput,   // `output` (replaced once written whole), or the sink
    kInPlace,  // over `file` once written whole, in its mark and encoding
    kDryRun,   // nowhere: the lines it would change are reported
  };

  std::string file = {};  // "-": standard input (not kInPlace)
  std::u16string search = {};
  std::u16string replacement = {};  // empty: delete
  Target target = Target::kOutput;
  std::string output = {};  // kOutput: the file written; empty: the sink
  // kInPlace: the file as it was is kept under `file` + `backup` before the
  // result takes its place; empty: no copy.
  std::string backup = {};
};

// One line a dry run would change: its number (from 1), before and after,
// without the line break, in `code_page`; `cut` when the start of a very
// long line was left out (replace_preview.h).
struct ChangedLine {
  std::uint64_t line;
  std::string_view before;
  std::string_view after;
  bool cut;
  const CodePage& code_page;
};

// The texts' own rules, checked before anything is read: kNoSearch for an
// empty search, else kDone. A dry run compares line by line, so there
// neither text may hold a line break (std::invalid_argument).
Outcome CheckReplaceTexts(const ReplaceRequest& request);

// Replaces every occurrence of the search text in the file's text, in the
// file's own code page.
//
// kOutput opens the file before it looks at the texts (a missing file is
// the file error, as in the window); the others check the texts first.
// Outcomes: kDone (count: the occurrences replaced; code_page: the file's);
// kNoSearch; kNotEncodable (code_page and file: the page that cannot hold
// a text); kOutputIsInput (file: the output that is the input, or the file
// when the sink lands in it); kChangedWhileRead (in place: another writer
// rewrote the file meanwhile; its version stays); kMarkNeedsUtf8 (in place:
// a file with a byte-order mark read into a working text that may have
// lost characters); kStopped. Only kDone writes: any other outcome leaves
// the output and the file as they were. The sink cannot take bytes back:
// it keeps what it was given before a stop, or before a kNotEncodable
// found late (a file whose code page is only known from its first byte
// above 0x7F; what a pipe gives is held back for that reason).
//
// `lines` receives the changes of a dry run as they are found. REQUIRES:
// kInPlace names a file, not "-" (std::invalid_argument otherwise).
Outcome RunReplace(const ReplaceRequest& request, const TextSettings& settings,
                   const TextSink& sink = {},
                   const std::function<void(const ChangedLine&)>& lines = {},
                   const Progress& progress = {});

// The text tools that turn each byte of the text into output on its own.
enum class TextTool {
  kByteValues,  // FormatByteValues
  kUpper,       // ToUpperAscii
  kLower,       // ToLowerAscii
};

// The tool applied to the file's text, written to the sink in slices.
// kDone (code_page: the file's), kOutputIsInput (file: the file, which the
// sink lands in) or kStopped (the sink keeps what it was given before).
Outcome RunTextTool(TextTool tool, const std::string& file, const TextSettings& settings,
                    const TextSink& sink, const Progress& progress = {});

}  // namespace kelvra

#endif  // KELVRA_CORE_TEXT_JOBS_H_
