// What a file is, and its text handed out in blocks.
//
// Every text job (the text and marker splits, the span merge, replace, the
// byte values and case conversions) reads its input through TextReader. It
// decides once what the file is: its byte-order mark, and the code page of
// the working text it gives. With a forced code page (TextSettings::forced)
// every file without a mark is read in that code page by the lenient UTF-8
// rule of LoadText; without one, a file without a mark is UTF-8 when its
// bytes are valid UTF-8 and otherwise the legacy code page its content
// shows (DetectCodePage). A file with a mark is decoded and converted to the
// forced code page, or else to the locale's.
//
// The working text is then handed out block by block; conversions keep
// their state across blocks, so the blocks joined are exactly the text that
// LoadText gives for the same settings. Memory is bounded by the block size,
// whatever the file's size. The bytes come from a ByteSource (byte_source.h).
//
// File-system failures throw FileError. So does an input that changed while
// it was read: its end is checked against what was opened ("Stream read
// error"), so no job finishes on a mix of two versions of a file.
#ifndef KELVRA_CORE_TEXT_SOURCE_H_
#define KELVRA_CORE_TEXT_SOURCE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_source.h"
#include "core/codepage.h"
#include "core/file_io.h"
#include "core/text_file.h"

namespace kelvra {

// How files without a byte-order mark are to be read.
struct TextSettings {
  // 0: none forced; each file is read in its own code page. Otherwise the
  // code page every unmarked file is taken to be in (--codepage,
  // KELVRA_CODEPAGE), exactly as LoadText(path, CodePage(forced)) reads it.
  int forced = 0;
  // The locale's code page: what marked files are converted to when nothing
  // is forced, and the tie-break between legacy code pages in detection.
  int locale = CodePage::kUtf8;
  // The legacy code page the locale's language prefers (zh_CN 936, zh_TW
  // 950, ru 1251, ...; 0 under C): breaks near ties between candidates of
  // detection. See LanguageCodePage (detect.h).
  int language = 1252;
  // The pages detection may choose among (KELVRA_CANDIDATES,
  // --candidates); empty for all. See RankCodePages (detect.h).
  std::vector<int> candidates;
  // How the bytes are read: block size, reading ahead.
  ReaderOptions reading;

  // The settings of the environment: KELVRA_CODEPAGE (forced),
  // KELVRA_CANDIDATES and the locale's character set. The one place the
  // environment is read; each front end calls it once. Throws CodePageError
  // for an unsupported KELVRA_CODEPAGE or KELVRA_CANDIDATES.
  // REQUIRES: setlocale(LC_CTYPE, "") has run.
  static TextSettings FromEnvironment();
  // The locale's facts only; nothing forced.
  static TextSettings FromLocale();
  // Everything forced into `code_page`: the literal LoadText behaviour.
  static TextSettings Forced(const CodePage& code_page, const ReaderOptions& reading = {});

  // The code page typed texts and new files are in: the forced one, else
  // the locale's.
  int working() const { return forced ? forced : locale; }
};

// Where a file's code page came from.
enum class CodePageOrigin {
  kMark,       // a byte-order mark; the text is converted
  kForced,     // the forced code page
  kValidity,   // no mark, valid UTF-8 (pure ASCII included)
  kDetection,  // no mark, not UTF-8: the legacy code page the content shows
};

// A short name for a code page number: "UTF-8", "GBK", "Big5",
// "Shift_JIS", "UHC", "windows-1252", ...
std::string CodePageName(int number);

// "mark", "forced", "validity", "detection".
std::string_view OriginName(CodePageOrigin origin);

struct TextFormat {
  TextKind mark = TextKind::kPlain;
  int code_page = CodePage::kUtf8;  // the code page of the working text
  CodePageOrigin origin = CodePageOrigin::kValidity;
};

// A block of working text and the code page it is in. The view stays valid
// until the reader's next call.
struct TextBlock {
  std::string_view text;
  const CodePage* code_page = nullptr;  // set whenever text is not empty
  bool empty() const { return text.empty(); }
};

// Reads a file's working text in blocks.
class TextReader {
 public:
  // Opens `path` ("-" is standard input) and identifies it from its mark
  // and a sample of its content. Throws the open error.
  TextReader(const std::string& path, const TextSettings& settings);
  // The same over bytes from elsewhere (tests).
  TextReader(std::unique_ptr<ByteSource> source, const TextSettings& settings);
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // What the file is. Without a mark or a forced code page, the decision
  // waits for the first byte above 0x7F (pure ASCII reads the same in every
  // candidate): until then provisional() is true and format() says UTF-8 by
  // validity. It is final from the first block holding such a byte on, and
  // at the end; each block carries the code page it is in.
  const TextFormat& format() const;
  bool provisional() const;
  // The code page of the working text (format().code_page).
  const CodePage& code_page() const;

  // The next block of working text, empty at the end. Blocks are at most a
  // few MiB. Reaching the end checks that the input did not change while
  // it was read, and throws "Stream read error" if it did.
  TextBlock Next();
  // Everything not yet handed out, as one string.
  std::string ReadAll();

  // The identity of the file being read, so that a job never writes over
  // it (a piece name that is a link to it).
  FileId file_id() const;
  // Throws "Stream read error" when the input is no longer what was read:
  // for a job about to put its result where the input was.
  void CheckUnchanged() const;

  // Input bytes consumed so far and the input's size (0 when unknown), for
  // progress reports.
  std::uint64_t consumed() const;
  std::uint64_t size() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// A file's whole working text and what the file is: what the window shows.
struct LoadedText {
  std::string text;
  TextFormat format;
};
LoadedText LoadTextAs(const std::string& path, const TextSettings& settings);

// What the file is, without reading its text (kelvra-cli detect).
TextFormat IdentifyFile(const std::string& path, const TextSettings& settings);

}  // namespace kelvra

#endif  // KELVRA_CORE_TEXT_SOURCE_H_
