#include "core/chapters.h"

#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/codepage.h"
#include "core/convert.h"
#include "core/file_io.h"
#include "core/line_split.h"
#include "core/pieces.h"
#include "core/search.h"
#include "core/text_file.h"

namespace kelvra {
namespace {

constexpr std::u16string_view kChineseNumerals =
    u"零〇一二三四五六七八九十百千万萬两兩壹贰貳叁參肆伍陆陸柒捌玖拾佰仟";
constexpr std::u16string_view kChapterWords = u"章回节節卷集部篇話话";

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\u3000'; }

bool IsArabic(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'０' && c <= u'９'); }

bool IsNumeral(char16_t c) {
  return IsArabic(c) || kChineseNumerals.find(c) != std::u16string_view::npos;
}

bool IsRoman(char16_t c) {
  return std::u16string_view(u"IVXLCDMivxlcdm").find(c) != std::u16string_view::npos;
}

bool IsAsciiAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

std::size_t SkipSpaces(std::u16string_view line, std::size_t i) {
  while (i < line.size() && IsSpace(line[i])) ++i;
  return i;
}

// Numerals from `i`, spaces around them allowed; npos when there are none.
std::size_t SkipNumerals(std::u16string_view line, std::size_t i, bool (*numeral)(char16_t)) {
  i = SkipSpaces(line, i);
  const std::size_t first = i;
  while (i < line.size() && numeral(line[i])) ++i;
  if (i == first) return std::u16string_view::npos;
  return SkipSpaces(line, i);
}

// The line without its leading spaces.
std::u16string_view Trimmed(std::u16string_view line) {
  std::size_t i = 0;
  while (i < line.size() && IsSpace(line[i])) ++i;
  return line.substr(i);
}

struct UregexCloser {
  void operator()(URegularExpression* r) const { uregex_close(r); }
};
using Regex = std::unique_ptr<URegularExpression, UregexCloser>;

Regex Compile(std::u16string_view pattern, std::string* error, uint32_t flags = 0) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  Regex regex(uregex_open(reinterpret_cast<const UChar*>(pattern.data()),
                          static_cast<int32_t>(pattern.size()), flags, &where, &status));
  if (U_FAILURE(status)) {
    *error = std::string(u_errorName(status)) + " at offset " + std::to_string(where.offset);
    return nullptr;
  }
  return regex;
}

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

class Cutter {
 public:
  // `sink` is null for a dry run.
  Cutter(const ChapterOptions& options, TextReader& reader, PieceSink* sink)
      : options_(options), reader_(reader), sink_(sink) {
    if (!options.heading.empty()) {
      std::string error;
      regex_ = Compile(options.heading, &error);
      if (!regex_) throw std::invalid_argument(error);
      // Searched for in a whole block, a pattern finds at least every line
      // it finds alone, unless it sees where its text begins or ends or
      // what lies around a match, or changes its flags: then each line is
      // matched alone.
      const std::u16string_view pattern = options.heading;
      bool whole_blocks = true;
      for (std::u16string_view alone : {u"(?", u"\\A", u"\\G", u"\\z", u"\\Z"}) {
        if (pattern.find(alone) != std::u16string_view::npos) whole_blocks = false;
      }
      // A leading ^ would have ICU try every line start: without it, the
      // search skips to where the pattern's first character is, and finds
      // all the more lines (they are matched alone anyway).
      const std::u16string_view anywhere = pattern.substr(pattern.starts_with(u'^') ? 1 : 0);
      if (whole_blocks) {
        block_regex_ = Compile(anywhere, &error, UREGEX_MULTILINE);
        region_regex_ = Compile(pattern, &error);
        literal_ = LeadingLiteral(anywhere);
      }
    }
  }

  void Feed(std::string_view block) {
    Rekey();
    const char* p = block.data();
    const char* const end = p + block.size();
    const char* run = p;  // bytes of the current piece not yet written
    if (open_cr_) {
      open_cr_ = false;
      if (*p == '\n') ++p;  // the LF of a CR LF cut between two blocks
    }
    if (!pending_.empty()) {
      const char* e = FindLineBreak(p, end);
      const std::size_t room = kHeadingLook - pending_.size();
      const std::size_t take = std::min<std::size_t>(room, static_cast<std::size_t>(e - p));
      pending_.append(p, take);
      p += take;
      run = p;
      if (e == end && pending_.size() < kHeadingLook) return;  // still undecided
      Decide(pending_);
      Emit(pending_);
      pending_.clear();
      long_line_ = true;  // the rest of the line, if any, follows
    }
    if (long_line_) {
      const char* e = FindLineBreak(p, end);
      if (e == end) {
        Emit(std::string_view(run, static_cast<std::size_t>(end - run)));
        return;
      }
      long_line_ = false;
      p = EndLine(e, end);
      if (p == nullptr) {
        Emit(std::string_view(run, static_cast<std::size_t>(end - run)));
        return;
      }
    }
    if (block_regex_) MarkCandidates(p, end);
    std::size_t index = 0;  // of the line at p among the block's whole lines
    while (p < end) {
      const char* e = FindLineBreak(p, end);
      if (e == end) {
        Emit(std::string_view(run, static_cast<std::size_t>(p - run)));
        if (static_cast<std::size_t>(end - p) < kHeadingLook) {
          pending_.assign(p, static_cast<std::size_t>(end - p));
        } else {
          Decide(std::string_view(p, kHeadingLook));
          Emit(std::string_view(p, static_cast<std::size_t>(end - p)));
          long_line_ = true;
        }
        return;
      }
      const std::string_view line(p, std::min<std::size_t>(e - p, kHeadingLook));
      bool candidate = true;
      if (block_regex_ && index < lines_) {
        while (next_ < headings_.size() && headings_[next_] < index) ++next_;
        candidate = next_ < headings_.size() && headings_[next_] == index;
      }
      const bool heading = block_regex_ && index < lines_ ? candidate : IsHeading(line);
      ++index;
      if (heading) {
        Emit(std::string_view(run, static_cast<std::size_t>(p - run)));
        run = p;
        Cut(line);
      }
      p = EndLine(e, end);
      if (p == nullptr) break;  // a CR ends the block
    }
    Emit(std::string_view(run, static_cast<std::size_t>(end - run)));
  }

  ChapterOutcome Finish() {
    if (!pending_.empty()) {
      Rekey();
      Decide(pending_);
      Emit(pending_);
      pending_.clear();
    }
    const int code_page = reader_.code_page().number();
    if (outcome_.chapters == 0) {
      // The preface alone is no split.
      if (sink_) sink_->Refuse(Status::kMarkerNotFound, code_page);
      ChapterOutcome none;
      none.status = Status::kMarkerNotFound;
      none.code_page = code_page;
      return none;
    }
    outcome_.code_page = code_page;
    if (sink_) {
      const std::int64_t counted = outcome_.count;
      static_cast<Outcome&>(outcome_) = sink_->Finish(code_page);
      outcome_.count = counted;
    }
    return outcome_;
  }

  ~Cutter() {
    regex_.reset();  // before the text it was last given
    block_regex_.reset();
    region_regex_.reset();
    if (utext_) utext_close(utext_);
  }
  Cutter(const Cutter&) = delete;
  Cutter& operator=(const Cutter&) = delete;

  // Stops: the piece being written is dropped.

 private:
  // The line [p, e) ends at the break e points to; returns where the next
  // line starts, or null when the break is a CR at the end of the block
  // (its LF, if any, comes first in the next one).
  const char* EndLine(const char* e, const char* end) {
    ++line_;
    if (*e == '\n') return e + 1;
    if (e + 1 == end) {
      open_cr_ = true;
      return nullptr;
    }
    return e + 1 + (e[1] == '\n');
  }

  void Rekey() {
    const int number = reader_.code_page().number();
    if (number == keyed_) return;
    keyed_ = number;
    decoder_.emplace(number, kCodePageUtf16Le, true);
    if (block_regex_) to_utf16_.emplace(number, kCodePageUtf16Le, true);
    if (!regex_) prefilter_.emplace(number);
  }

  // The line decoded, in a buffer reused from line to line; what does not
  // decode becomes a substitute.
  std::u16string_view Decode(std::string_view bytes) {
    if (keyed_ == CodePage::kUtf8) {
      text_.resize(bytes.size() + 1);
      int32_t length = 0;
      UErrorCode status = U_ZERO_ERROR;
      u_strFromUTF8WithSub(reinterpret_cast<UChar*>(text_.data()),
                           static_cast<int32_t>(text_.size()), &length, bytes.data(),
                           static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
      return std::u16string_view(text_.data(), U_SUCCESS(status) ? length : 0);
    }
    std::string_view out, tail;
    decoder_->Feed(bytes, &out);
    units_.assign(out);
    decoder_->Finish(&tail);
    units_ += tail;
    text_.resize(units_.size() / 2);
    for (std::size_t i = 0; i < text_.size(); ++i) {
      text_[i] = static_cast<char16_t>(static_cast<unsigned char>(units_[2 * i]) |
                                       static_cast<unsigned char>(units_[2 * i + 1]) << 8);
    }
    return text_;
  }

  bool IsHeading(std::string_view line) {
    if (!regex_) {
      if (!prefilter_->MayBeHeading(line)) return false;
      return IsChapterHeading(Decode(line));
    }
    UErrorCode status = U_ZERO_ERROR;
    if (keyed_ == CodePage::kUtf8) {
      // UTF-8 is matched where it lies: an anchored pattern then decodes
      // only the few characters it looks at.
      utext_ = utext_openUTF8(utext_, line.data(), static_cast<int64_t>(line.size()), &status);
      uregex_setUText(regex_.get(), utext_, &status);
    } else {
      const std::u16string_view text = Decode(line);
      uregex_setText(regex_.get(), reinterpret_cast<const UChar*>(text.data()),
                     static_cast<int32_t>(text.size()), &status);
    }
    const bool found = uregex_find(regex_.get(), 0, &status);
    return U_SUCCESS(status) && found;
  }

  // The headings among the whole lines of [p, end): a search through all
  // of them finds a match in or across every line that matches alone, so
  // only those lines are then matched alone.
  void MarkCandidates(const char* p, const char* end) {
    headings_.clear();
    next_ = 0;
    lines_ = 0;
    const char* last = FindLastLineBreak(p, end);
    if (last && *last == '\r' && last + 1 == end) last = FindLastLineBreak(p, last);
    if (!last) return;
    const std::string_view bytes(p, static_cast<std::size_t>(last + 1 - p));
    lines_ = CountLineEnds(bytes);
    if (keyed_ == CodePage::kUtf8 && !literal_.empty()) return MarkByLiteral(bytes);
    // Decoded to UTF-16, where ICU searches fastest; every line break stays
    // where it was among the lines.
    const std::u16string_view text = DecodeBlock(bytes);
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(block_regex_.get(), reinterpret_cast<const UChar*>(text.data()),
                   static_cast<int32_t>(text.size()), &status);
    uregex_setText(region_regex_.get(), reinterpret_cast<const UChar*>(text.data()),
                   static_cast<int32_t>(text.size()), &status);
    std::size_t at = 0, line = 0, line_start = 0;
    auto move_to = [&](std::size_t offset) {  // the line holding `offset`
      for (;;) {
        const std::size_t q = FindBreak16(text, at, offset);
        if (q >= offset) break;
        at = q + 1;
        if (text[q] == u'\r' && at < text.size() && text[at] == u'\n') {
          if (at == offset) break;  // between CR and LF: still that line
          ++at;
        }
        ++line;
        line_start = at;
      }
      at = offset;
    };
    std::size_t verified = 0;  // lines before this one are decided
    while (U_SUCCESS(status) && uregex_findNext(block_regex_.get(), &status)) {
      const auto start = static_cast<std::size_t>(uregex_start(block_regex_.get(), 0, &status));
      const auto stop = static_cast<std::size_t>(uregex_end(block_regex_.get(), 0, &status));
      move_to(start);
      const std::size_t first = line;
      std::size_t from = line_start;
      move_to(std::max(start, stop));
      // Every line the match starts in or runs across is matched alone,
      // within its own bounds in the decoded block.
      for (std::size_t l = first; l <= line && U_SUCCESS(status); ++l) {
        std::size_t content = FindBreak16(text, from, text.size());
        if (l >= verified) {
          uregex_setRegion(region_regex_.get(), static_cast<int32_t>(from),
                           static_cast<int32_t>(content), &status);
          if (uregex_findNext(region_regex_.get(), &status)) headings_.push_back(l);
          verified = l + 1;
        }
        from = content + 1;
        if (content + 1 < text.size() && text[content] == u'\r' && text[content + 1] == u'\n') {
          ++from;
        }
      }
    }
    if (U_FAILURE(status)) {  // then every line is matched alone
      headings_.clear();
      lines_ = 0;
    }
  }

  // Every match begins with literal_, and UTF-8 has one byte sequence for
  // it: only lines that hold those bytes are decoded and matched alone.
  void MarkByLiteral(std::string_view bytes) {
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    std::size_t line = 0;
    const char* counted = begin;  // line breaks before it are counted
    const char* line_start = begin;
    for (std::size_t from = 0;;) {
      const std::size_t hit = FindBytes(bytes.substr(from), literal_);
      if (hit == std::string_view::npos) break;
      const char* at = begin + from + hit;
      // The line holding the hit: its start after the last break before it.
      const char* before = FindLastLineBreak(counted, at);
      if (before) {
        line += CountLineEnds(
            std::string_view(counted, static_cast<std::size_t>(before + 1 - counted)));
        line_start = before + 1;
        counted = before + 1;
      }
      const char* content = FindLineBreak(at, end);
      const std::u16string_view text =
          DecodeBlock(std::string_view(line_start, static_cast<std::size_t>(content - line_start)));
      UErrorCode status = U_ZERO_ERROR;
      uregex_setText(region_regex_.get(), reinterpret_cast<const UChar*>(text.data()),
                     static_cast<int32_t>(text.size()), &status);
      if (uregex_find(region_regex_.get(), 0, &status) && U_SUCCESS(status)) {
        headings_.push_back(line);
      }
      if (content == end) break;
      from = static_cast<std::size_t>(content - begin);
    }
  }

  // The characters every match of `pattern` begins with, in UTF-8: its
  // leading run of plain characters, less a last one a quantifier makes
  // optional. Empty when there is an alternative (|) anywhere.
  static std::string LeadingLiteral(std::u16string_view pattern) {
    if (pattern.find(u'|') != std::u16string_view::npos) return {};
    constexpr std::u16string_view kSpecial = u"\\^$.|?*+()[]{}#";
    std::size_t n = 0;
    while (n < pattern.size() && kSpecial.find(pattern[n]) == std::u16string_view::npos &&
           !(pattern[n] >= 0xD800 && pattern[n] < 0xE000) && pattern[n] > u' ') {
      ++n;
    }
    if (n < pattern.size() &&
        std::u16string_view(u"?*{").find(pattern[n]) != std::u16string_view::npos) {
      if (n > 0) --n;
    }
    std::string utf8;
    for (char16_t c : pattern.substr(0, n)) {
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else if (c < 0x800) {
        utf8 += static_cast<char>(0xC0 | c >> 6);
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        utf8 += static_cast<char>(0xE0 | c >> 12);
        utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return utf8;
  }

  // The first CR or LF in text[from, limit), or `limit`.
  static std::size_t FindBreak16(std::u16string_view text, std::size_t from, std::size_t limit) {
    limit = std::min(limit, text.size());
    for (std::size_t i = from; i < limit; ++i) {
      if (text[i] == u'\n' || text[i] == u'\r') return i;
    }
    return limit;
  }

  std::u16string_view DecodeBlock(std::string_view bytes) {
    std::string_view out, tail;
    to_utf16_->Feed(bytes, &out);
    block16_.resize(out.size() / 2 + 2);
    std::size_t units = 0;
    const auto append = [&](std::string_view piece) {
      if (piece.size() < 2) return;  // a view of nothing may have no data
      std::memcpy(block16_.data() + units, piece.data(), piece.size() & ~std::size_t{1});
      units += piece.size() / 2;
    };
    append(out);
    to_utf16_->Finish(&tail);
    append(tail);
    return std::u16string_view(block16_.data(), units);
  }

  // Line breaks in `text` (LF, CR LF, lone CR).
  static std::size_t CountLineEnds(std::string_view text) {
    std::size_t count = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    for (const char* q; (q = FindLineBreak(p, end)) != end; p = q + 1) {
      if (*q == '\r' && q + 1 < end && q[1] == '\n') ++q;
      ++count;
    }
    return count;
  }

  // A line at the start of the pending bytes, decided once it is whole or
  // kHeadingLook long.
  void Decide(std::string_view bytes) {
    std::string_view line = bytes.substr(0, std::min(bytes.size(), kHeadingLook));
    const std::size_t cut = line.find_first_of("\r\n");
    if (cut != std::string_view::npos) line = line.substr(0, cut);
    if (IsHeading(line)) Cut(line);
  }

  // A heading starts here: a new piece when its group begins.
  void Cut(std::string_view line) {
    const bool new_piece = outcome_.chapters % options_.every == 0;
    ++outcome_.chapters;
    if (!new_piece) return;
    if (sink_ && sink_->open()) sink_->Cut();
    open_new_ = true;
    const std::u16string_view text = Decode(line);
    outcome_.contents.push_back({outcome_.count + 1, line_, std::u16string(Trimmed(text))});
  }

  void Emit(std::string_view bytes) {
    if (bytes.empty()) return;
    if (open_new_ || outcome_.count == 0) {
      if (outcome_.count == 0 && !open_new_) {
        outcome_.contents.push_back({1, 1, std::u16string()});  // the preface
      }
      open_new_ = false;
      ++outcome_.count;
    }
    if (sink_) sink_->Write(bytes);
  }

  UText* utext_ = nullptr;  // closed by the destructor
  const ChapterOptions& options_;
  TextReader& reader_;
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
  PieceSink* sink_;
  bool open_new_ = false;   // the next bytes begin a new piece
  bool open_cr_ = false;    // the last block ended with a CR
  bool long_line_ = false;  // inside a line already decided
  std::string pending_;     // the start of a line still undecided
  std::u16string text_;     // the decoded line
  std::string units_;       // its UTF-16 bytes on the way
  std::uint64_t line_ = 1;  // the line p is in
  ChapterOutcome outcome_;
};

}  // namespace

bool IsChapterHeading(std::u16string_view line) {
  constexpr auto npos = std::u16string_view::npos;
  const std::size_t i = SkipSpaces(line, 0);
  if (i == line.size()) return false;
  if (line[i] == u'第') {
    const std::size_t j = SkipNumerals(line, i + 1, IsNumeral);
    return j != npos && j < line.size() && kChapterWords.find(line[j]) != npos;
  }
  if (line.substr(i, 7) == u"Chapter" || line.substr(i, 7) == u"CHAPTER") {
    std::size_t j = i + 7;
    if (j == line.size() || !IsSpace(line[j])) return false;
    j = SkipSpaces(line, j);
    const std::size_t first = j;
    while (j < line.size() && IsArabic(line[j])) ++j;
    if (j == first) {
      while (j < line.size() && IsRoman(line[j])) ++j;
    }
    return j > first && (j == line.size() || !IsAsciiAlnum(line[j]));
  }
  // Korean: 제 and numerals, or Arabic digits alone.
  std::size_t j = i;
  if (line[j] == u'제') {
    ++j;
  } else if (line[j] < u'0' || line[j] > u'9') {
    return false;
  }
  j = SkipNumerals(line, j, IsNumeral);
  if (j == npos || j >= line.size() || (line[j] != u'화' && line[j] != u'장')) return false;
  ++j;
  return j == line.size() || line[j] < u'\uAC00' || line[j] > u'\uD7A3';
}

std::string CheckHeadingPattern(std::u16string_view pattern) {
  std::string error;
  Compile(pattern, &error);
  return error;
}

ChapterOutcome SplitChapters(const std::string& path, const ChapterOptions& options,
                             const TextSettings& settings, const Progress& progress) {
  if (options.every < 1) throw std::invalid_argument("every must be at least 1");
  TextReader reader(path, settings);
  std::optional<PieceSink> sink;
  if (!options.dry_run)
    sink.emplace(path, std::vector<FileId>{reader.file_id()}, progress,
                 PieceSink::Options{.hold_first = true});
  try {
    Cutter cutter(options, reader, sink ? &*sink : nullptr);
    for (TextBlock block; !(block = reader.Next()).empty();) {
      cutter.Feed(block.text);
      if (!ReportProgress(progress, reader.consumed(), reader.size())) {
        ChapterOutcome stopped;
        if (sink) static_cast<Outcome&>(stopped) = sink->Stop(reader.code_page().number());
        stopped.status = Status::kStopped;
        stopped.code_page = reader.code_page().number();
        return stopped;
      }
    }
    return cutter.Finish();
  } catch (const FileError& error) {
    if (sink) sink->Fail(error);
    throw;
  }
}

}  // namespace kelvra
