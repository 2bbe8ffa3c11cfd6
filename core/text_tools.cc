#include "core/text_tools.h"

#include "core/memory.h"
#include "core/search.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvra {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

std::size_t FindBytes(const char* s, std::size_t n, std::string_view needle) {
  return kelvra::FindBytes(std::string_view(s, n), needle);
}

// Yields the occurrences ReplaceAll replaces, left to right. After a hit the
// rest starts behind it, so the inserted replacement is never looked at.
//
// The trail-byte rule needs the length of the lead-byte run in front of a
// candidate. GBK text is mostly lead bytes, so counting that run back from
// every candidate would be quadratic. Instead the finder keeps a watermark:
// the run length ending at `known_` is remembered, and for a new candidate
// only the bytes between `known_` and the candidate are looked at, backwards
// from the candidate and stopping at the first byte that is not a lead byte.
// No byte is looked at twice, and in text with few lead bytes the look is
// one byte long.
class OccurrenceFinder {
 public:
  // `head` holds the bytes of a character begun before `from` in text
  // streamed before this window (CharacterStarts).
  OccurrenceFinder(std::string_view text, std::string_view search, const CodePage& code_page,
                   std::size_t from, std::string_view head = {})
      : text_(text),
        search_(search),
        starts_(code_page, text, head),
        inner_(code_page.has_inner_bytes()),
        pos_(from) {
    if (from > 0) starts_.Restart(from);
  }

  // Where the rest starts after the last hit (0 when there was none), and
  // the head of a character cut at `end`, looked back no further than that.
  std::size_t rest() const { return rest_; }
  std::string HeadAt(std::size_t end) { return starts_.Head(end); }

  // The start of the next occurrence, or kNone.
  std::size_t Next() {
    for (;;) {
      std::size_t p = Find(pos_);
      if (p == kNone) return kNone;
      if (inner_ && !starts_.StartsAt(p)) {
        pos_ = p + 1;  // inside a character: look on from the next byte
        continue;
      }
      pos_ = p + search_.size();
      starts_.Restart(pos_);
      rest_ = pos_;
      return p;
    }
  }

 private:
  std::size_t Find(std::size_t from) const {
    if (from >= text_.size() || text_.size() - from < search_.size()) {
      return kNone;
    }
    const std::size_t hit = FindBytes(text_.data() + from, text_.size() - from, search_);
    return hit == kNone ? kNone : from + hit;
  }

  std::string_view text_;
  std::string_view search_;
  CharacterStarts starts_;
  bool inner_;
  std::size_t pos_;  // where the next search starts
  std::size_t rest_ = 0;
};

void ReserveResult(std::string& out, std::size_t n) {
  out.reserve(n);
  AdviseHugePages(out.data(), n);
}

// Hits remembered while sizing a growing result, so that a text with
// sparse hits is searched once; past this many the rest is searched again.
constexpr std::size_t kMaxRememberedHits = std::size_t{1} << 20;

void AppendReplaced(std::string& out, std::string_view text, std::size_t& copied, std::size_t hit,
                    std::string_view search, std::string_view replacement) {
  out.append(text.data() + copied, hit - copied);
  out.append(replacement);
  copied = hit + search.size();
}

struct ByteValue {
  std::array<char, 4> chars;  // the digits and the space, zero-padded
  unsigned char length;
};

constexpr std::array<ByteValue, 256> MakeByteValues() {
  std::array<ByteValue, 256> table{};
  for (int v = 0; v < 256; ++v) {
    ByteValue& entry = table[v];
    int n = 0;
    if (v >= 100) entry.chars[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) entry.chars[n++] = static_cast<char>('0' + v / 10 % 10);
    entry.chars[n++] = static_cast<char>('0' + v % 10);
    entry.chars[n++] = ' ';
    entry.length = static_cast<unsigned char>(n);
  }
  return table;
}

constexpr std::array<ByteValue, 256> kByteValues = MakeByteValues();

// Adds or removes the 0x20 bit of every byte from kFirst to kFirst + 25
// that is a character of its own. Where a letter's byte may also be the
// trail byte of a double-byte character, a letter right after a byte from
// 0x80 is asked about (CharacterStarts); others are letters whatever the
// code page, so ASCII text pays nothing.
template <unsigned char kFirst>
std::string FlipCase(std::string_view text, const CodePage& code_page, std::string* head) {
  std::string out;
  ReserveResult(out, text.size());
  out.assign(text);
  char* p = out.data();
  const std::size_t n = out.size();
  // EUC-JP trail bytes are all above 0x80: its letters are all letters.
  const bool inner = code_page.has_inner_bytes() && code_page.form() != CodePage::Form::kEucJp;
  std::optional<CharacterStarts> starts;
  if (inner) starts.emplace(code_page, text, head ? std::string_view(*head) : std::string_view());
  const auto flip_one = [&](std::size_t k) {
    const auto c = static_cast<unsigned char>(p[k]);
    if (static_cast<unsigned char>(c - kFirst) >= 26) return;
    const bool after_high =
        k > 0 ? static_cast<unsigned char>(text[k - 1]) >= 0x80 : head && !head->empty();
    if (!inner || !after_high || starts->StartsAt(k)) p[k] = static_cast<char>(c ^ 0x20);
  };
  std::size_t i = 0;
  if (inner && n > 0) flip_one(i++);  // the first byte may follow the head
#if defined(__SSE2__)
  // Moving the letters to the bottom of the signed byte range turns the range
  // test into one signed comparison.
  const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - kFirst));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + 26));
  const __m128i bit = _mm_set1_epi8(0x20);
  if (!inner) {
    // Every letter byte is a letter: nothing to ask per block.
    for (; i + 16 <= n; i += 16) {
      __m128i* at = reinterpret_cast<__m128i*>(p + i);
      const __m128i bytes = _mm_loadu_si128(at);
      const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(bytes, shift), limit);
      _mm_storeu_si128(at, _mm_xor_si128(bytes, _mm_and_si128(letter, bit)));
    }
  }
  // With inner bytes (i >= 1 here): a letter right after a high byte may be
  // a trail byte, asked below.
  for (; i + 16 <= n; i += 16) {
    __m128i* at = reinterpret_cast<__m128i*>(p + i);
    const __m128i bytes = _mm_loadu_si128(at);
    __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(bytes, shift), limit);
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i - 1));
    const __m128i after_high = _mm_and_si128(letter, _mm_cmplt_epi8(before, _mm_setzero_si128()));
    auto doubtful = static_cast<unsigned>(_mm_movemask_epi8(after_high));
    letter = _mm_andnot_si128(after_high, letter);
    _mm_storeu_si128(at, _mm_xor_si128(bytes, _mm_and_si128(letter, bit)));
    for (; doubtful != 0; doubtful &= doubtful - 1) {
      const std::size_t k = i + static_cast<std::size_t>(__builtin_ctz(doubtful));
      if (starts->StartsAt(k)) p[k] = static_cast<char>(p[k] ^ 0x20);
    }
  }
#endif
  for (; i < n; ++i) flip_one(i);
  if (head) *head = inner ? starts->Head(n) : std::string();
  return out;
}

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement,
                       const CodePage& code_page) {
  std::string out;
  if (search.empty() || text.size() < search.size()) {
    out.assign(text);
    return out;
  }
  std::size_t copied = 0;
  OccurrenceFinder finder(text, search, code_page, 0);

  if (replacement.size() <= search.size()) {
    // The result can only shrink: the text's size is enough.
    ReserveResult(out, text.size());
    for (std::size_t hit; (hit = finder.Next()) != kNone;) {
      AppendReplaced(out, text, copied, hit, search, replacement);
    }
  } else {
    // The result grows: count the hits for its exact size first, remembering
    // them so that the text need not be searched a second time.
    std::vector<std::size_t> hits;
    std::size_t count = 0;
    for (std::size_t hit; (hit = finder.Next()) != kNone; ++count) {
      if (hits.size() < kMaxRememberedHits) hits.push_back(hit);
    }
    ReserveResult(out, text.size() + count * (replacement.size() - search.size()));
    for (std::size_t hit : hits) {
      AppendReplaced(out, text, copied, hit, search, replacement);
    }
    if (count > hits.size()) {
      // Every hit restarts the rest, so searching on from behind the last
      // remembered one finds exactly the hits that were not remembered.
      OccurrenceFinder rest(text, search, code_page, copied);
      for (std::size_t hit; (hit = rest.Next()) != kNone;) {
        AppendReplaced(out, text, copied, hit, search, replacement);
      }
    }
  }
  out.append(text.data() + copied, text.size() - copied);
  return out;
}

StreamReplacer::StreamReplacer(std::string search, std::string replacement,
                               const CodePage& code_page, Sink sink)
    : search_(std::move(search)),
      replacement_(std::move(replacement)),
      code_page_(&code_page),
      sink_(std::move(sink)) {}

void StreamReplacer::Rekey(std::string search, std::string replacement, const CodePage& code_page) {
  search_ = std::move(search);
  replacement_ = std::move(replacement);
  code_page_ = &code_page;
}

void StreamReplacer::Feed(std::string_view block) {
  const std::size_t keep = search_.size() - 1 + code_page_->look_ahead();
  if (block.size() < keep || (window_.size() + block.size()) <= (std::size_t{64} << 10)) {
    // Small blocks simply join the kept bytes.
    window_.append(block);
    Process(window_, false);
    return;
  }
  // A large block is searched where it lies. Only the kept bytes and the
  // first bytes of the block after them are joined: at most one hit can
  // begin in the kept bytes, which are no longer than the search text.
  std::size_t start = 0;  // where the rest begins in `block`
  if (!window_.empty()) {
    const std::size_t kept = window_.size();
    window_.append(block.substr(0, keep));
    OccurrenceFinder finder(window_, search_, *code_page_, 0, head_);
    const std::size_t hit = finder.Next();
    if (hit != kNone && hit < kept) {
      Emit(std::string_view(window_).substr(0, hit));
      Emit(replacement_);
      start = hit + search_.size() - kept;
      head_.clear();
    } else {
      Emit(std::string_view(window_).substr(0, kept));
      head_ = finder.HeadAt(kept);
    }
    window_.clear();
  }
  Process(block.substr(start), false);
}

void StreamReplacer::Finish() {
  Process(window_, true);
  Flush();
}

void StreamReplacer::Emit(std::string_view bytes) {
  // Short pieces are gathered, long ones passed on as they are, so sparse
  // hits cost no copy and dense ones no flood of tiny writes.
  constexpr std::size_t kGather = std::size_t{64} << 10;
  if (bytes.size() >= kGather) {
    Flush();
    sink_(bytes);
    return;
  }
  out_.append(bytes);
  if (out_.size() >= kGather) Flush();
}

void StreamReplacer::Flush() {
  if (out_.empty()) return;
  sink_(out_);
  out_.clear();
}

void StreamReplacer::Process(std::string_view text, bool at_end) {
  OccurrenceFinder finder(text, search_, *code_page_, 0, head_);
  std::size_t copied = 0;
  for (std::size_t hit; (hit = finder.Next()) != kNone; ++hits_) {
    Emit(text.substr(copied, hit - copied));
    Emit(replacement_);
    copied = hit + search_.size();
  }
  // What no later byte can turn into a hit is final; the rest waits for the
  // next block. A hit cannot begin before the end of the last one.
  std::size_t keep_from = text.size();
  if (!at_end) {
    const std::size_t keep = search_.size() - 1 + code_page_->look_ahead();
    keep_from = std::max(copied, text.size() > keep ? text.size() - keep : 0);
  }
  Emit(text.substr(copied, keep_from - copied));
  // A character cut at the kept bytes is known from the rest's start,
  // which may lie in an earlier block.
  head_ = finder.HeadAt(keep_from);
  // `text` may be window_ itself: keep its tail by value first.
  std::string tail(text.substr(keep_from));
  window_ = std::move(tail);
}

std::string FormatByteValues(std::string_view text) {
  std::string out;
  // Every entry is copied whole (4 bytes) and the cursor moves by its length,
  // so the buffer needs room for 4 bytes per input byte.
  ReserveResult(out, text.size() * 4);
  out.resize(text.size() * 4);
  char* cursor = out.data();
  for (unsigned char byte : text) {
    const ByteValue& entry = kByteValues[byte];
    std::memcpy(cursor, entry.chars.data(), 4);
    cursor += entry.length;
  }
  out.resize(static_cast<std::size_t>(cursor - out.data()));
  return out;
}

std::string ToUpperAscii(std::string_view text, const CodePage& code_page, std::string* head) {
  return FlipCase<'a'>(text, code_page, head);
}

std::string ToLowerAscii(std::string_view text, const CodePage& code_page, std::string* head) {
  return FlipCase<'A'>(text, code_page, head);
}

}  // namespace kelvra
