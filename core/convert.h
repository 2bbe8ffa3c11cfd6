// A file's text written in another code page (kelvra-cli convert).
//
// The source is the file's own code page, decided as every text job decides
// it (text_source.h): a byte-order mark, the forced code page, UTF-8 by
// validity or detection. A file with a mark is read raw after its mark, so
// every byte counts, NUL units of UTF-16 included. The conversion streams
// through tables built once per code page from ICU's round-trip mappings:
// memory is bounded whatever the file's size, and line breaks are bytes
// like any other, kept as they are.
//
// Only round trips count: a character the target has no exact byte
// sequence for (a best fit would change the text) is unwritable, and a
// source sequence that decodes to no character is undecodable. Either ends
// the job at the first one unless `lossy`, which writes "?" for each and
// counts them.
#ifndef KELVRA_CORE_CONVERT_H_
#define KELVRA_CORE_CONVERT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/outcome.h"
#include "core/progress.h"
#include "core/text_source.h"

namespace kelvra {

// Targets beyond the working code pages: UTF-16 in either byte order.
constexpr int kCodePageUtf16Le = 1200;
constexpr int kCodePageUtf16Be = 1201;

// True when `number` can be converted to: 65001, 1200, 1201, or a code
// page CodePage opens.
bool IsConvertTarget(int number);

// The first thing that stopped a conversion.
struct ConvertProblem {
  enum Kind { kNone, kUnwritable, kUndecodable } kind = kNone;
  char32_t character = 0;    // kUnwritable: the character
  std::string bytes;         // kUndecodable: the bytes that do not decode
  std::uint64_t offset = 0;  // where it starts in the source (file) bytes
  std::uint64_t line = 0;    // its line, from 1 (ConvertFile only)
};

// Source bytes in one encoding to another, fed in pieces of any size.
class Transcoder {
 public:
  // `from`: 65001, 1200 (UTF-16LE) or a working code page; `to`: any
  // IsConvertTarget. Throws CodePageError for an unsupported number.
  Transcoder(int from, int to, bool lossy);
  ~Transcoder();
  Transcoder(const Transcoder&) = delete;
  Transcoder& operator=(const Transcoder&) = delete;

  // The conversion of `bytes`, a view valid until the next call; a
  // character cut at the end waits for the next piece. False at the first
  // problem (never with `lossy`); problem() tells which.
  bool Feed(std::string_view bytes, std::string_view* out);
  // The end of the source: a character still cut off is undecodable.
  bool Finish(std::string_view* out);
  // Another source code page from here on, for a text whose code page was
  // only known once its first byte above 0x7F came. REQUIRES: nothing is
  // cut off (the text so far was ASCII).
  void SetSource(int from);

  const ConvertProblem& problem() const { return problem_; }
  // Characters and sequences written as "?" (lossy only).
  std::uint64_t replaced() const { return replaced_; }
  int from() const;

  struct State;  // the tables and what is cut off (convert.cc)

 private:
  std::unique_ptr<State> state_;
  ConvertProblem problem_;
  std::uint64_t replaced_ = 0;
};

struct ConvertOptions {
  int to = 65001;
  bool mark = false;  // a byte-order mark in front (UTF-8, UTF-16 only)
  bool lossy = false;
};

// kDone: `output` written whole; kNotConvertible: `problem` says what;
// kStopped: the progress callback asked to stop. Nothing is written but
// for kDone. code_page: the source's (1200 for a UTF-16LE mark).
struct ConvertOutcome : Outcome {
  ConvertProblem problem;
  std::uint64_t replaced = 0;
};

// Converts the text of `path` into `output` (which may be `path` itself:
// the result replaces it only once written whole). File-system failures
// throw FileError; a refusal leaves `output` as it was.
ConvertOutcome ConvertFile(const std::string& path, const std::string& output,
                           const ConvertOptions& options, const TextSettings& settings,
                           const Progress& progress = {});

}  // namespace kelvra

#endif  // KELVRA_CORE_CONVERT_H_
