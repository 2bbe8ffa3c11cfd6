// Deciding which lines are chapter headings: lines passed over by their
// first bytes and decoded for the built-in rule, or the user's pattern,
// searched for in a whole block at once where it allows that and then
// matched on the lines it found.
#include "core/chapter_matcher.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/chapters.h"
#include "core/codepage.h"
#include "core/line_split.h"
#include "core/search.h"

namespace kelvra::chapters_internal {
namespace {

// The characters every match of `pattern` begins with, in UTF-8: its
// leading run of plain characters, less a last one a quantifier makes
// optional. Empty when there is an alternative (|) anywhere.
std::string LeadingLiteral(std::u16string_view pattern) {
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
std::size_t FindBreak16(std::u16string_view text, std::size_t from, std::size_t limit) {
  limit = std::min(limit, text.size());
  for (std::size_t i = from; i < limit; ++i) {
    if (text[i] == u'\n' || text[i] == u'\r') return i;
  }
  return limit;
}

// Line breaks in `text` (LF, CR LF, lone CR).
std::size_t CountLineEnds(std::string_view text) {
  std::size_t count = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  for (const char* q; (q = FindLineBreak(p, end)) != end; p = q + 1) {
    if (*q == '\r' && q + 1 < end && q[1] == '\n') ++q;
    ++count;
  }
  return count;
}

}  // namespace

Regex Compile(std::u16string_view pattern, std::string* error, uint32_t flags) {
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

HeadingMatcher::HeadingMatcher(std::u16string_view heading) {
  if (!heading.empty()) {
    std::string error;
    regex_ = Compile(heading, &error);
    if (!regex_) throw std::invalid_argument(error);
    // Searched for in a whole block, a pattern finds at least every line
    // it finds alone, unless it sees where its text begins or ends or
    // what lies around a match, or changes its flags: then each line is
    // matched alone.
    const std::u16string_view pattern = heading;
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

HeadingMatcher::~HeadingMatcher() {
  regex_.reset();  // before the text it was last given
  block_regex_.reset();
  region_regex_.reset();
  if (utext_) utext_close(utext_);
}

void HeadingMatcher::Rekey(int number) {
  if (number == keyed_) return;
  keyed_ = number;
  decoder_.emplace(number, kCodePageUtf16Le, true);
  if (block_regex_) to_utf16_.emplace(number, kCodePageUtf16Le, true);
  if (!regex_) prefilter_.emplace(number);
}

void HeadingMatcher::MarkBlock(const char* p, const char* end) {
  if (block_regex_) MarkCandidates(p, end);
}

std::u16string_view HeadingMatcher::Decode(std::string_view bytes) {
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

bool HeadingMatcher::IsHeading(std::string_view line) {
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
void HeadingMatcher::MarkCandidates(const char* p, const char* end) {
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
  MarkInDecoded(DecodeBlock(bytes));
}

// The search through the decoded lines of a block, and each line a match
// starts in or runs across matched alone.
void HeadingMatcher::MarkInDecoded(std::u16string_view text) {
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
void HeadingMatcher::MarkByLiteral(std::string_view bytes) {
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

std::u16string_view HeadingMatcher::DecodeBlock(std::string_view bytes) {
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

}  // namespace kelvra::chapters_internal
