// Where the characters of a code page begin and end: the length of the
// character at a byte, runs of lead bytes, and the offsets of a text that
// begin a character (CharacterStarts).
#include "core/codepage.h"

#include <algorithm>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvra {
namespace {

bool IsEucTrail(unsigned char byte) { return byte >= 0xA1 && byte <= 0xFE; }
bool IsDigit(unsigned char byte) { return byte >= 0x30 && byte <= 0x39; }

constexpr Sequence kCutOff{SequenceError::kCutOff, 0};

Sequence Length(int length) { return {SequenceError::kNone, length}; }

}  // namespace

Sequence CodePage::CharacterAt(std::string_view bytes) const {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const unsigned char b = p[0];
  switch (form_) {
    case Form::kSingleByte:
      return Length(1);
    case Form::kUtf8: {
      const int announced = IsUtf8Continuation(b) ? 1 : Utf8AnnouncedLength(b);
      for (int k = 1; k < announced; ++k) {
        if (static_cast<std::size_t>(k) >= n) return kCutOff;
        if (!IsUtf8Continuation(p[k])) return Length(k);
      }
      return Length(announced);
    }
    case Form::kDoubleByte:
      if (!lead_bytes_[b]) return Length(1);
      return n < 2 ? kCutOff : Length(2);
    case Form::kGb18030:
      // A lead byte and whatever follows, as in GBK, except that lead
      // digit lead digit is one character: a character is known by the
      // byte after the one asked about, so a match of whole characters is
      // known to begin one by its own bytes.
      if (!lead_bytes_[b]) return Length(1);
      if (n < 2) return kCutOff;
      if (!IsDigit(p[1])) return Length(2);
      if (n < 3) return kCutOff;
      if (!lead_bytes_[p[2]]) return Length(2);
      if (n < 4) return kCutOff;
      return Length(IsDigit(p[3]) ? 4 : 2);
    case Form::kEucJp: {
      if (!lead_bytes_[b]) return Length(1);
      if (n < 2) return kCutOff;
      if (!IsEucTrail(p[1])) return Length(1);
      if (b != 0x8F) return Length(2);
      if (n < 3) return kCutOff;
      return Length(IsEucTrail(p[2]) ? 3 : 1);
    }
  }
  return Length(1);
}

std::size_t CodePage::UnfinishedTail(std::string_view text) const {
  return CharacterStarts(*this, text).Head(text.size()).size();
}

// Double-byte code pages have their lead bytes in one or two ranges (GBK,
// Big5 and UHC 0x81-0xFE; Shift_JIS 0x81-0x9F and 0xE0-0xFC); with at most
// two ranges 16 bytes are tested at once, otherwise byte by byte.
void CodePage::FindLeadRanges() {
  int ranges = 0;
  for (int b = 0; b < 256;) {
    if (!lead_bytes_[b]) {
      ++b;
      continue;
    }
    int e = b;
    while (e + 1 < 256 && lead_bytes_[e + 1]) ++e;
    if (ranges < 2) {
      lead_first_[ranges] = static_cast<unsigned char>(b);
      lead_count_[ranges] = e - b + 1;
    }
    ++ranges;
    b = e + 1;
  }
  if (ranges == 1) {  // the second range repeats the first
    lead_first_[1] = lead_first_[0];
    lead_count_[1] = lead_count_[0];
  }
  lead_wide_ = ranges >= 1 && ranges <= 2 && lead_count_[0] < 256;
}

std::size_t CodePage::LeadRunBefore(const char* begin, const char* end) const {
  const char* k = end;
#if defined(__SSE2__)
  if (lead_wide_) {
    const __m128i shift0 = _mm_set1_epi8(static_cast<char>(0x80 - lead_first_[0]));
    const __m128i limit0 = _mm_set1_epi8(static_cast<char>(-128 + lead_count_[0]));
    const __m128i shift1 = _mm_set1_epi8(static_cast<char>(0x80 - lead_first_[1]));
    const __m128i limit1 = _mm_set1_epi8(static_cast<char>(-128 + lead_count_[1]));
    while (k - begin >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k - 16));
      const __m128i lead = _mm_or_si128(_mm_cmplt_epi8(_mm_add_epi8(bytes, shift0), limit0),
                                        _mm_cmplt_epi8(_mm_add_epi8(bytes, shift1), limit1));
      const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(lead)) & 0xFFFFu;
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
  while (k > begin && lead_bytes_[static_cast<unsigned char>(k[-1])]) --k;
  return static_cast<std::size_t>(end - k);
}

CharacterStarts::CharacterStarts(const CodePage& code_page, std::string_view text,
                                 std::string_view head)
    : code_page_(code_page), text_(text), head_(head), form_(code_page.form()) {
  if (form_ == CodePage::Form::kDoubleByte) {
    // Only a lead byte is ever left unfinished.
    run_ = head_.empty() ? 0 : 1;
    return;
  }
  if (form_ != CodePage::Form::kGb18030 && form_ != CodePage::Form::kEucJp) return;
  if (head_.empty()) return;
  // Where the characters the head begins end in the text.
  std::string joined = head_;
  joined.append(text.substr(0, 4));
  std::size_t at = 0;
  while (at < head_.size()) {
    const Sequence next = code_page.CharacterAt(std::string_view(joined).substr(at));
    if (next.error != SequenceError::kNone) {
      at = head_.size() + text.size() + 1;  // not within the text
      break;
    }
    at += static_cast<std::size_t>(next.length);
  }
  first_ = at - head_.size();
  known_ = std::min(first_, text.size());
}

std::size_t CharacterStarts::StartOf(std::size_t offset) {
  // Back to a byte a character always follows, or to what is known.
  std::size_t start = offset;
  while (start > known_ && !code_page_.EndsCharacter(static_cast<unsigned char>(text_[start - 1])))
    --start;
  std::size_t at = start;
  while (at < offset) {
    start = at;
    const Sequence next = code_page_.CharacterAt(text_.substr(at));
    if (next.error != SequenceError::kNone) {
      at = std::string_view::npos;  // cut off by the end: `offset` lies in it
      decided_ = false;
      break;
    }
    at += static_cast<std::size_t>(next.length);
  }
  if (at == offset) start = offset;
  known_ = start;
  return start;
}

bool CharacterStarts::StartsAt(std::size_t offset) {
  decided_ = true;
  switch (form_) {
    case CodePage::Form::kSingleByte:
      return true;
    case CodePage::Form::kUtf8:
      return Head(offset).empty();
    case CodePage::Form::kDoubleByte: {
      if (offset < known_) return true;
      const std::size_t run =
          code_page_.LeadRunBefore(text_.data() + known_, text_.data() + offset);
      run_ = (run == offset - known_ ? run_ : 0) + run;
      known_ = offset;
      return run_ % 2 == 0;
    }
    case CodePage::Form::kGb18030:
    case CodePage::Form::kEucJp:
      if (offset < first_) {
        decided_ = first_ <= text_.size();
        return false;
      }
      if (offset < known_) return true;
      return StartOf(offset) == offset;
  }
  return true;
}

std::string CharacterStarts::Head(std::size_t offset) {
  switch (form_) {
    case CodePage::Form::kSingleByte:
      return {};
    case CodePage::Form::kUtf8: {
      // Three bytes back reach the first byte of any sequence.
      std::string tail = offset >= 3 ? std::string() : head_;
      const std::size_t back = std::min<std::size_t>(offset, 3);
      tail.append(text_.substr(offset - back, back));
      if (tail.size() > 3) tail.erase(0, tail.size() - 3);
      const std::size_t unfinished = Utf8UnfinishedTail(tail);
      return tail.substr(tail.size() - unfinished);
    }
    case CodePage::Form::kDoubleByte:
      if (StartsAt(offset)) return {};
      return offset == 0 ? head_ : std::string(text_.substr(offset - 1, 1));
    case CodePage::Form::kGb18030:
    case CodePage::Form::kEucJp: {
      if (offset < first_) return head_ + std::string(text_.substr(0, offset));
      if (offset < known_) return {};
      const std::size_t start = StartOf(offset);
      return std::string(text_.substr(start, offset - start));
    }
  }
  return {};
}

void CharacterStarts::Restart(std::size_t offset) {
  known_ = offset;
  run_ = 0;
  if (first_ > offset) first_ = offset;
}

}  // namespace kelvra
