#include "core/text_tools.h"

#include "core/memory.h"
#include "core/search.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The lead bytes of a code page, for counting runs of them backwards.
// Double-byte code pages have their lead bytes in one or two ranges (GBK,
// Big5 and UHC 0x81-0xFE; Shift_JIS 0x81-0x9F and 0xE0-0xFC); with at most
// two ranges 16 bytes are tested at once, otherwise byte by byte.
class LeadBytes {
 public:
  explicit LeadBytes(const CodePage& code_page) : code_page_(code_page) {
    int ranges = 0;
    for (int b = 0; b < 256;) {
      if (!code_page.IsLeadByte(static_cast<unsigned char>(b))) {
        ++b;
        continue;
      }
      int e = b;
      while (e + 1 < 256 && code_page.IsLeadByte(static_cast<unsigned char>(e + 1))) {
        ++e;
      }
      if (ranges < 2) {
        first_[ranges] = static_cast<unsigned char>(b);
        count_[ranges] = e - b + 1;
      }
      ++ranges;
      b = e + 1;
    }
    if (ranges == 1) {  // the second range repeats the first
      first_[1] = first_[0];
      count_[1] = count_[0];
    }
    wide_ = ranges >= 1 && ranges <= 2 && count_[0] < 256;
  }

  // How many bytes directly before `end`, not below `begin`, are lead bytes.
  std::size_t RunBefore(const char* begin, const char* end) const {
    const char* k = end;
#if defined(__SSE2__)
    if (wide_) {
      const __m128i shift0 = _mm_set1_epi8(static_cast<char>(0x80 - first_[0]));
      const __m128i limit0 = _mm_set1_epi8(static_cast<char>(-128 + count_[0]));
      const __m128i shift1 = _mm_set1_epi8(static_cast<char>(0x80 - first_[1]));
      const __m128i limit1 = _mm_set1_epi8(static_cast<char>(-128 + count_[1]));
      while (k - begin >= 16) {
        const __m128i bytes =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(k - 16));
        const __m128i lead = _mm_or_si128(
            _mm_cmplt_epi8(_mm_add_epi8(bytes, shift0), limit0),
            _mm_cmplt_epi8(_mm_add_epi8(bytes, shift1), limit1));
        const unsigned other =
            ~static_cast<unsigned>(_mm_movemask_epi8(lead)) & 0xFFFFu;
        if (other != 0) {
          // Bit i stands for byte k - 16 + i; the highest non-lead byte ends
          // the run.
          const int last_other = 31 - __builtin_clz(other);
          return static_cast<std::size_t>(end - (k - 16 + last_other + 1));
        }
        k -= 16;
      }
    }
#endif
    while (k > begin && code_page_.IsLeadByte(static_cast<unsigned char>(k[-1]))) {
      --k;
    }
    return static_cast<std::size_t>(end - k);
  }

 private:
  const CodePage& code_page_;
  bool wide_ = false;
  unsigned char first_[2] = {0, 0};
  int count_[2] = {0, 0};
};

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
  // `run` is the length of the run of lead bytes directly before `from`
  // that belongs to the rest (text streamed before this window).
  OccurrenceFinder(std::string_view text, std::string_view search,
                   const CodePage& code_page, std::size_t from,
                   std::size_t run = 0)
      : text_(text),
        search_(search),
        lead_bytes_(code_page),
        double_byte_(code_page.is_double_byte()),
        pos_(from),
        known_(from),
        run_(run) {}

  // Where the rest starts after the last hit (0 when there was none), and
  // the lead-byte run ending at `end` counted back no further than that.
  std::size_t rest() const { return rest_; }
  std::size_t RunAt(std::size_t end) {
    if (end < known_) return 0;
    return LeadRunBefore(end);
  }

  // The start of the next occurrence, or kNone.
  std::size_t Next() {
    for (;;) {
      std::size_t p = Find(pos_);
      if (p == kNone) return kNone;
      if (double_byte_ && LeadRunBefore(p) % 2 == 1) {
        pos_ = p + 1;  // a trail byte: look on from the next byte
        continue;
      }
      pos_ = p + search_.size();
      known_ = pos_;
      rest_ = pos_;
      run_ = 0;
      return p;
    }
  }

 private:
  std::size_t Find(std::size_t from) const {
    if (from >= text_.size() || text_.size() - from < search_.size()) {
      return kNone;
    }
    const std::size_t hit =
        FindBytes(text_.data() + from, text_.size() - from, search_);
    return hit == kNone ? kNone : from + hit;
  }

  // Length of the run of lead bytes directly before `p`, counted back no
  // further than the start of the rest. REQUIRES: p >= known_.
  std::size_t LeadRunBefore(std::size_t p) {
    const std::size_t run =
        lead_bytes_.RunBefore(text_.data() + known_, text_.data() + p);
    run_ = (run == p - known_ ? run_ : 0) + run;
    known_ = p;
    return run_;
  }

  std::string_view text_;
  std::string_view search_;
  LeadBytes lead_bytes_;
  bool double_byte_;
  std::size_t pos_;    // where the next search starts
  std::size_t known_;  // the lead-byte run ending here is run_
  std::size_t run_ = 0;
  std::size_t rest_ = 0;
};

void ReserveResult(std::string& out, std::size_t n) {
  out.reserve(n);
  AdviseHugePages(out.data(), n);
}

// Hits remembered while sizing a growing result, so that a text with
// sparse hits is searched once; past this many the rest is searched again.
constexpr std::size_t kMaxRememberedHits = std::size_t{1} << 20;

void AppendReplaced(std::string& out, std::string_view text,
                    std::size_t& copied, std::size_t hit,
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

// Adds or removes the 0x20 bit of every byte from kFirst to kFirst + 25.
template <unsigned char kFirst>
std::string FlipCase(std::string_view text) {
  std::string out;
  ReserveResult(out, text.size());
  out.assign(text);
  char* p = out.data();
  const std::size_t n = out.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Moving the letters to the bottom of the signed byte range turns the range
  // test into one signed comparison.
  const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - kFirst));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + 26));
  const __m128i bit = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    __m128i* at = reinterpret_cast<__m128i*>(p + i);
    const __m128i bytes = _mm_loadu_si128(at);
    const __m128i letter =
        _mm_cmplt_epi8(_mm_add_epi8(bytes, shift), limit);
    _mm_storeu_si128(at, _mm_xor_si128(bytes, _mm_and_si128(letter, bit)));
  }
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (static_cast<unsigned char>(c - kFirst) < 26) {
      p[i] = static_cast<char>(c ^ 0x20);
    }
  }
  return out;
}

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view search,
                       std::string_view replacement,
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
    ReserveResult(out,
                  text.size() + count * (replacement.size() - search.size()));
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

void StreamReplacer::Rekey(std::string search, std::string replacement,
                           const CodePage& code_page) {
  search_ = std::move(search);
  replacement_ = std::move(replacement);
  code_page_ = &code_page;
}

void StreamReplacer::Feed(std::string_view block) {
  const std::size_t keep = search_.size() - 1;
  if (block.size() < keep || (window_.size() + block.size()) <= (std::size_t{64} << 10)) {
    // Small blocks simply join the kept bytes.
    window_.append(block);
    Process(window_, false);
    return;
  }
  // A large block is searched where it lies. Only the kept bytes and the
  // first bytes of the block after them are joined: at most one hit can
  // begin in the kept bytes, which are shorter than the search text.
  std::size_t start = 0;  // where the rest begins in `block`
  if (!window_.empty()) {
    const std::size_t kept = window_.size();
    window_.append(block.substr(0, keep));
    OccurrenceFinder finder(window_, search_, *code_page_, 0, run_);
    const std::size_t hit = finder.Next();
    if (hit != kNone && hit < kept) {
      Emit(std::string_view(window_).substr(0, hit));
      Emit(replacement_);
      start = hit + search_.size() - kept;
      run_ = 0;
    } else {
      Emit(std::string_view(window_).substr(0, kept));
      run_ = finder.RunAt(kept);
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
  OccurrenceFinder finder(text, search_, *code_page_, 0, run_);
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
    const std::size_t keep = search_.size() - 1;
    keep_from = std::max(copied, text.size() > keep ? text.size() - keep : 0);
  }
  Emit(text.substr(copied, keep_from - copied));
  // The run that reaches into the kept bytes is counted from the rest's
  // start, which may lie in an earlier block.
  run_ = finder.RunAt(keep_from);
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

std::string ToUpperAscii(std::string_view text) {
  return FlipCase<'a'>(text);
}

std::string ToLowerAscii(std::string_view text) {
  return FlipCase<'A'>(text);
}

}  // namespace kelvra
