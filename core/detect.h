// Which code page a text without a byte-order mark is written in.
//
// Used by the reading layer (text_source.h) for files that are not valid
// UTF-8 when no code page is forced, by `kelvra-cli detect` and by the
// window's "reopen in code page" choices. Works on a sample of the file's
// bytes; FirstUndecodable reads a stream it is given.
#ifndef KELVRA_CORE_DETECT_H_
#define KELVRA_CORE_DETECT_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

// The legacy code page that the language of a locale name ("zh_TW.UTF-8",
// "ja_JP", "ru_RU", ...) prefers: zh_CN/zh_SG 936, zh_TW/zh_HK 950, ja 932,
// ko 949, and the Windows code page of other languages where there is one;
// 1252 for other languages; 0 for C, POSIX and no name, which tell nothing
// about the language.
int LanguageCodePage(std::string_view locale_name);

// Every page detection can name: 936, 54936, 950, 932, 20932, 949, 1251,
// 20866, 21866, 866, 1250, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874.
const std::vector<int>& DetectableCodePages();

// How much of a text detection looks at: enough for the statistics to
// settle, small enough to cost nothing beside the job.
inline constexpr std::size_t kDetectionSampleSize = std::size_t{64} << 10;
// How far back from a text's first byte above 0x7F detection looks: the
// words before that byte are in the text's language too.
inline constexpr std::size_t kDetectionLookBack = 256;

// The part of `text` detection looks at, wherever a text is detected
// (files, the benchmark): from the first line start at most
// kDetectionLookBack bytes before the first byte above 0x7F (that far back
// when the byte's line began earlier), kDetectionSampleSize bytes at most;
// empty for pure ASCII. `text` is a text's start after any mark, or a later
// part of it that holds kDetectionLookBack bytes before that byte.
std::string_view DetectionSample(std::string_view text);

struct DetectOptions {
  // LanguageCodePage of the locale, or 0: only breaks a near tie.
  int language = 0;
  // The pages to choose among (KELVRA_CANDIDATES, --candidates); empty for
  // every detectable page. 65001 among them (or none given) lets a valid
  // UTF-8 sample be ranked as UTF-8.
  std::vector<int> candidates;
};

struct CodePageCandidate {
  int code_page = 0;
  // How sure detection is of this page: its share of the likelihood of
  // all candidates, from 0 to 1; the shares of a ranking add up to 1.
  double score = 0;
  // The language whose text the sample reads best as in this page
  // ("Russian", "Chinese (simplified)").
  std::string language;
};

// The candidates for `sample`, most likely first. `sample` may end in the
// middle of a character (it is cut from a longer file). A sample that is
// valid UTF-8 (but for a last character cut off) ranks 65001 first when it
// is a candidate.
std::vector<CodePageCandidate> RankCodePages(std::string_view sample, const DetectOptions& options);

// The legacy code page `sample` is most likely written in, among the
// candidates that CodePage can open. Never returns 65001: the caller has
// already found the bytes not to be valid UTF-8.
int DetectCodePage(std::string_view sample, const DetectOptions& options);
int DetectCodePage(std::string_view sample, int language);

// A list of code pages such as "936,950" (KELVRA_CANDIDATES, --candidates).
// Throws CodePageError naming an entry that is not a number or a page
// detection cannot name (65001 is allowed).
std::vector<int> ParseCodePageList(std::string_view text);

// The offset, counted from the stream's current position, of the first
// byte sequence that `code_page` does not decode (or that is cut off by
// the end of the stream, or that a legacy page leaves undefined though ICU
// reads it as a C1 control or private-use character); nullopt when the
// whole stream decodes. 1200 is UTF-16LE. Throws CodePageError for a page ICU cannot open and FileError
// when the stream fails.
std::optional<std::uint64_t> FirstUndecodable(std::istream& in, int code_page);

}  // namespace kelvra

#endif  // KELVRA_CORE_DETECT_H_
