// Whether a line is a chapter heading, for the chapter split: the built-in
// headings, or the user's pattern searched for in a whole block at once
// where it allows that. Only the chapter*.cc files include it.
#ifndef KELVRA_CORE_CHAPTER_MATCHER_H_
#define KELVRA_CORE_CHAPTER_MATCHER_H_

#include <unicode/uregex.h>
#include <unicode/utext.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codepage.h"
#include "core/convert.h"

namespace kelvra::chapters_internal {

struct UregexCloser {
  void operator()(URegularExpression* r) const { uregex_close(r); }
};
using Regex = std::unique_ptr<URegularExpression, UregexCloser>;

// `pattern` compiled, or null with `error` saying why not.
Regex Compile(std::u16string_view pattern, std::string* error, uint32_t flags = 0);

// The line without its leading spaces.
std::u16string_view Trimmed(std::u16string_view line);

// A code page's bytes for a few characters, to pass over lines that cannot
// be headings without decoding them.
struct Prefilter {
  std::string di, je, wide_space;  // 第, 제, U+3000; empty where not held

  explicit Prefilter(int code_page) {
    auto encode = [code_page](std::string_view utf8) {
      Transcoder transcoder(CodePage::kUtf8, code_page, false);
      std::string_view out;
      if (!transcoder.Feed(utf8, &out)) return std::string();
      return std::string(out);
    };
    di = encode("第");
    je = encode("제");
    wide_space = encode("\u3000");
  }

  static bool StartsWith(std::string_view s, std::string_view prefix) {
    return !prefix.empty() && s.substr(0, prefix.size()) == prefix;
  }

  bool MayBeHeading(std::string_view line) const {
    for (;;) {
      if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
        line.remove_prefix(1);
      } else if (StartsWith(line, wide_space)) {
        line.remove_prefix(wide_space.size());
      } else {
        break;
      }
    }
    if (line.empty()) return false;
    const char c = line[0];
    return c == 'C' || (c >= '0' && c <= '9') || StartsWith(line, di) || StartsWith(line, je);
  }
};

class HeadingMatcher {
 public:
  // `heading`: the user's pattern, empty for the built-in headings. Throws
  // std::invalid_argument for a pattern that does not compile.
  explicit HeadingMatcher(std::u16string_view heading);
  ~HeadingMatcher();
  HeadingMatcher(const HeadingMatcher&) = delete;
  HeadingMatcher& operator=(const HeadingMatcher&) = delete;

  // The code page of the lines from here on.
  void Rekey(int number);
  // Searches the whole lines of [p, end) at once, when the pattern allows.
  void MarkBlock(const char* p, const char* end);
  // Whether the line `index` of the block last marked, whose first bytes
  // are `line`, is a heading.
  bool IsHeadingLine(std::size_t index, std::string_view line) {
    bool candidate = true;
    if (block_regex_ && index < lines_) {
      while (next_ < headings_.size() && headings_[next_] < index) ++next_;
      candidate = next_ < headings_.size() && headings_[next_] == index;
    }
    return block_regex_ && index < lines_ ? candidate : IsHeading(line);
  }
  // Whether `line` alone is a heading.
  bool IsHeading(std::string_view line);
  // The line decoded, in a buffer reused from line to line; what does not
  // decode becomes a substitute.
  std::u16string_view Decode(std::string_view bytes);

 private:
  void MarkCandidates(const char* p, const char* end);
  void MarkInDecoded(std::u16string_view text);
  void MarkByLiteral(std::string_view bytes);
  std::u16string_view DecodeBlock(std::string_view bytes);

  UText* utext_ = nullptr;  // closed by the destructor
  Regex regex_;
  Regex block_regex_;                   // the pattern over whole blocks, or null
  std::optional<Transcoder> to_utf16_;  // little-endian, as char16_t here
  std::u16string block16_;              // a block's lines decoded for block_regex_
  Regex region_regex_;                  // the pattern on one line of the decoded block
  std::string literal_;                 // what every match begins with, in UTF-8
  std::vector<std::size_t> headings_;   // the block's whole lines that match
  std::size_t next_ = 0;                // the first candidate not yet passed
  std::size_t lines_ = 0;               // whole lines of the block searched
  int keyed_ = -1;
  std::optional<Transcoder> decoder_;
  std::optional<Prefilter> prefilter_;
  std::u16string text_;  // the decoded line
  std::string units_;    // its UTF-16 bytes on the way
};

}  // namespace kelvra::chapters_internal

#endif  // KELVRA_CORE_CHAPTER_MATCHER_H_
