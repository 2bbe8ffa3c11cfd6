#include "core/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KELVRA_HAVE_SSSE3_PATH 1
#endif

namespace kelvra {
namespace {

// Strict validation runs on slices of this size, so that finding the first
// bad sequence of a long text costs a slice, not the text.
constexpr std::size_t kValidationSlice = std::size_t{64} << 10;

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

#ifdef KELVRA_HAVE_SSSE3_PATH

// Each byte pair (previous byte, current byte) is classified through three
// 16-entry tables indexed by nibbles: the high and low nibble of the
// previous byte and the high nibble of the current one. A bit that is set in
// all three marks an error of that kind; a continuation byte expected as the
// third or fourth byte of a sequence is checked separately. This is the
// lookup method of Keiser and Lemire's "Validating UTF-8 in less than one
// instruction per byte" (2021).
constexpr std::uint8_t kTooShort = 1 << 0;   // lead byte, then no continuation
constexpr std::uint8_t kTooLong = 1 << 1;    // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 90.. and F5..FF
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;  // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;   // two continuations in a row
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("ssse3"))) __m128i Lookup(const std::uint8_t (&table)[16], __m128i index) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)), index);
}

__attribute__((target("ssse3"))) __m128i HighNibbles(__m128i v) {
  return _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
}

constexpr std::uint8_t kByte1High[16] = {kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTwoConts,
                                         kTwoConts,
                                         kTwoConts,
                                         kTwoConts,
                                         kTooShort | kOverlong2,
                                         kTooShort,
                                         kTooShort | kOverlong3 | kSurrogate,
                                         kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
constexpr std::uint8_t kByte1Low[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                        kCarry | kOverlong2,
                                        kCarry,
                                        kCarry,
                                        kCarry | kTooLarge,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
                                        kCarry | kTooLarge | kTooLarge1000,
                                        kCarry | kTooLarge | kTooLarge1000};
constexpr std::uint8_t kByte2High[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort};

// The errors of the 16 bytes of `input`, given the 16 bytes before them.
__attribute__((target("ssse3"))) __m128i BlockErrors(__m128i input, __m128i previous) {
  const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
  const __m128i special =
      _mm_and_si128(_mm_and_si128(Lookup(kByte1High, HighNibbles(prev1)),
                                  Lookup(kByte1Low, _mm_and_si128(prev1, _mm_set1_epi8(0x0F)))),
                    Lookup(kByte2High, HighNibbles(input)));

  // Bytes two or three places behind a three- or four-byte lead must be
  // continuations; `special` has kTwoConts (0x80) set exactly there.
  const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
  const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
  const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 1)));
  const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 1)));
  const __m128i must_continue =
      _mm_and_si128(_mm_cmpgt_epi8(_mm_or_si128(third, fourth), _mm_setzero_si128()),
                    _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must_continue, special);
}

__attribute__((target("ssse3"))) bool IsValidUtf8Ssse3(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  __m128i previous = _mm_setzero_si128();
  __m128i errors = _mm_setzero_si128();
  // Set while the previous block ended inside a sequence.
  __m128i incomplete = _mm_setzero_si128();
  // The last bytes a sequence may still continue from: 0xF0.. three places
  // from the end, 0xE0.. two, 0xC0.. one.
  const __m128i kMaxTail =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                    static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));

  auto step = [&](__m128i input) {
    if (_mm_movemask_epi8(input) == 0) {
      // Pure ASCII: only a sequence left open by the block before is wrong.
      errors = _mm_or_si128(errors, incomplete);
    } else {
      errors = _mm_or_si128(errors, BlockErrors(input, previous));
    }
    incomplete = _mm_subs_epu8(input, kMaxTail);
    previous = input;
  };

  for (; n >= 64; p += 64, n -= 64) {
    for (int k = 0; k < 4; ++k) step(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)));
    // Checking now and then lets invalid text fail fast without a branch in
    // every step.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(errors, _mm_setzero_si128())) != 0xFFFF) return false;
  }
  for (; n >= 16; p += 16, n -= 16) step(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  if (n > 0) {
    alignas(16) char tail[16] = {};
    std::memcpy(tail, p, n);
    step(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
  }
  errors = _mm_or_si128(errors, incomplete);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(errors, _mm_setzero_si128())) == 0xFFFF;
}

// The same method 32 bytes at a time. Byte shuffles work within each
// 16-byte lane, so the tables are repeated in both lanes and the bytes
// before each lane are taken across the lane boundary.
__attribute__((target("avx2"), always_inline)) inline __m256i Lookup(
    const std::uint8_t (&table)[16], __m256i index) {
  return _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table))), index);
}

__attribute__((target("avx2"), always_inline)) inline __m256i HighNibbles(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The bytes N places before each byte of `input`.
template <int N>
__attribute__((target("avx2"), always_inline)) inline __m256i Before(__m256i input,
                                                                     __m256i previous) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

__attribute__((target("avx2"), always_inline)) inline __m256i BlockErrors(__m256i input,
                                                                          __m256i previous) {
  const __m256i prev1 = Before<1>(input, previous);
  const __m256i special = _mm256_and_si256(
      _mm256_and_si256(Lookup(kByte1High, HighNibbles(prev1)),
                       Lookup(kByte1Low, _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)))),
      Lookup(kByte2High, HighNibbles(input)));
  const __m256i third =
      _mm256_subs_epu8(Before<2>(input, previous), _mm256_set1_epi8(static_cast<char>(0xE0 - 1)));
  const __m256i fourth =
      _mm256_subs_epu8(Before<3>(input, previous), _mm256_set1_epi8(static_cast<char>(0xF0 - 1)));
  const __m256i must_continue =
      _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_or_si256(third, fourth), _mm256_setzero_si256()),
                       _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must_continue, special);
}

struct Avx2State {
  __m256i previous;
  __m256i errors;
  __m256i incomplete;
};

__attribute__((target("avx2"), always_inline)) inline void Avx2Step(Avx2State& state,
                                                                    __m256i input) {
  const char m = -1;
  const __m256i kMaxTail = _mm256_setr_epi8(
      m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m,
      static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  if (_mm256_movemask_epi8(input) == 0) {
    state.errors = _mm256_or_si256(state.errors, state.incomplete);
  } else {
    state.errors = _mm256_or_si256(state.errors, BlockErrors(input, state.previous));
  }
  state.incomplete = _mm256_subs_epu8(input, kMaxTail);
  state.previous = input;
}

__attribute__((target("avx2"))) bool IsValidUtf8Avx2(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  Avx2State state{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  for (; n >= 128; p += 128, n -= 128) {
    for (int k = 0; k < 4; ++k)
      Avx2Step(state, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k)));
    if (!_mm256_testz_si256(state.errors, state.errors)) return false;
  }
  for (; n >= 32; p += 32, n -= 32)
    Avx2Step(state, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  if (n > 0) {
    alignas(32) char tail[32] = {};
    std::memcpy(tail, p, n);
    Avx2Step(state, _mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
  }
  const __m256i errors = _mm256_or_si256(state.errors, state.incomplete);
  return _mm256_testz_si256(errors, errors);
}

#endif  // KELVRA_HAVE_SSSE3_PATH

}  // namespace

bool IsAscii(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  std::uint64_t seen = 0;
  for (; i + 32 <= n; i += 32) {
    std::uint64_t v[4];
    std::memcpy(v, p + i, sizeof v);
    seen |= v[0] | v[1] | v[2] | v[3];
    // Now and then, so that text with high bytes early fails fast.
    if ((i & 4095) == 0 && (seen & kHighBits) != 0) return false;
  }
  for (; i < n; ++i) seen |= p[i];
  return (seen & kHighBits) == 0;
}

bool IsValidUtf8Scalar(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (i + 1 >= n || !IsUtf8Continuation(p[i + 1])) return false;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (i + 2 >= n || !IsUtf8Continuation(p[i + 1]) || !IsUtf8Continuation(p[i + 2]))
        return false;
      if (b == 0xE0 && p[i + 1] < 0xA0) return false;  // overlong
      if (b == 0xED && p[i + 1] > 0x9F) return false;  // surrogate
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (i + 3 >= n || !IsUtf8Continuation(p[i + 1]) || !IsUtf8Continuation(p[i + 2]) ||
          !IsUtf8Continuation(p[i + 3]))
        return false;
      if (b == 0xF0 && p[i + 1] < 0x90) return false;  // overlong
      if (b == 0xF4 && p[i + 1] > 0x8F) return false;  // above U+10FFFF
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

bool IsValidUtf8(std::string_view bytes) {
#ifdef KELVRA_HAVE_SSSE3_PATH
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  static const bool has_ssse3 = __builtin_cpu_supports("ssse3");
  if (has_avx2) return IsValidUtf8Avx2(bytes);
  if (has_ssse3) return IsValidUtf8Ssse3(bytes);
#endif
  return IsValidUtf8Scalar(bytes);
}

std::size_t Utf8UnfinishedTail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 0; back < std::min<std::size_t>(3, n); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[n - 1 - back]);
    if (IsUtf8Continuation(byte)) continue;
    const auto length = static_cast<std::size_t>(Utf8AnnouncedLength(byte));
    return length > back + 1 ? back + 1 : 0;
  }
  return 0;
}

Sequence StrictUtf8Sequence(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t left = bytes.size();
  const unsigned char b = p[0];
  if (b < 0x80) return {SequenceError::kNone, 1};
  int length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return {SequenceError::kInvalid, 0};
  }
  for (int k = 1; k < length; ++k) {
    if (static_cast<std::size_t>(k) >= left) return {SequenceError::kCutOff, 0};
    const unsigned char c = p[k];
    if (k == 1 ? (c < low || c > high) : !IsUtf8Continuation(c))
      return {SequenceError::kInvalid, 0};
  }
  return {SequenceError::kNone, length};
}

Sequence LenientUtf8Sequence(std::string_view bytes, bool at_end) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t left = bytes.size();
  const unsigned char b = p[0];
  if (b < 0x80) return {SequenceError::kNone, 1};
  if (b >= 0xF0 && b <= 0xF4) {
    if (left >= 4) {
      if (IsUtf8Continuation(p[1]) && IsUtf8Continuation(p[2]) && IsUtf8Continuation(p[3]) &&
          !(b == 0xF0 && p[1] < 0x90) && !(b == 0xF4 && p[1] > 0x8F))
        return {SequenceError::kNone, 4};
    } else if (!at_end) {
      // What is there may still begin a valid four-byte sequence.
      bool could = true;
      if (left >= 2)
        could =
            IsUtf8Continuation(p[1]) && !(b == 0xF0 && p[1] < 0x90) && !(b == 0xF4 && p[1] > 0x8F);
      if (could && left >= 3) could = IsUtf8Continuation(p[2]);
      if (could) return {SequenceError::kCutOff, 0};
    }
  }
  const int length = (b & 0x20) ? 3 : 2;
  for (int k = 1; k < length; ++k) {
    if (static_cast<std::size_t>(k) >= left)
      return {at_end ? SequenceError::kInvalid : SequenceError::kCutOff, 0};
    if (!IsUtf8Continuation(p[k])) return {SequenceError::kInvalid, 0};
  }
  return {SequenceError::kNone, length};
}

ScanResult ValidUtf8Prefix(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t end = std::min(n, i + kValidationSlice);
    // Move the slice's end back to a sequence boundary. At the end of the
    // bytes that is the start of a last sequence that may be unfinished:
    // blocks end inside characters all the time, and the fast check would
    // fail on them, sending the whole slice down the slow path.
    if (end < n) {
      std::size_t k = end;
      while (k > i && end - k < 3 && IsUtf8Continuation(p[k])) --k;
      if (k > i) end = k;
    } else {
      std::size_t k = n - 1;
      while (k > i && n - 1 - k < 3 && IsUtf8Continuation(p[k])) --k;
      if (p[k] >= 0xC0) end = k;
    }
    if (end > i && IsValidUtf8(bytes.substr(i, end - i))) {
      i = end;
      continue;
    }
    // Find the exact place, one sequence at a time.
    while (i < n) {
      const Sequence sequence = StrictUtf8Sequence(bytes.substr(i));
      if (sequence.error != SequenceError::kNone) return {sequence.error, i};
      i += static_cast<std::size_t>(sequence.length);
      if (i >= end) break;
    }
  }
  return {SequenceError::kNone, n};
}

ScanResult DecodeLenientUtf8(std::string_view bytes, bool at_end, char16_t* out,
                             std::size_t& units) {
  char16_t* o = out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  ScanResult result;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      *o++ = b;
      ++i;
      // ASCII comes in runs: eight bytes a step while it lasts. Tried only
      // after an ASCII byte, so that CJK text pays nothing for it.
      while (i + 8 <= n) {
        std::uint64_t eight;
        std::memcpy(&eight, p + i, sizeof eight);
        if ((eight & kHighBits) != 0) break;
        for (int k = 0; k < 8; ++k) *o++ = p[i + k];
        i += 8;
      }
      continue;
    }
    // The common whole three-byte character (all of CJK) without the
    // general rule's call; what LenientUtf8Sequence says of it as well.
    if (b >= 0xE0 && b <= 0xEF && i + 2 < n && IsUtf8Continuation(p[i + 1]) &&
        IsUtf8Continuation(p[i + 2])) {
      *o++ = static_cast<char16_t>(4096 * (b % 16) + 64 * (p[i + 1] % 64) + (p[i + 2] % 64));
      i += 3;
      continue;
    }
    const Sequence sequence = LenientUtf8Sequence(bytes.substr(i), at_end);
    if (sequence.error != SequenceError::kNone) {
      result.error = sequence.error;
      break;
    }
    if (sequence.length == 4) {
      char32_t cp = ((b & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                    (p[i + 3] & 0x3Fu);
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else if (sequence.length == 3) {
      *o++ = static_cast<char16_t>(4096 * (b % 16) + 64 * (p[i + 1] % 64) + (p[i + 2] % 64));
    } else {
      *o++ = static_cast<char16_t>(64 * (b % 32) + (p[i + 1] % 64));
    }
    i += static_cast<std::size_t>(sequence.length);
  }
  result.position = i;
  units = static_cast<std::size_t>(o - out);
  return result;
}

TextKind SniffMark(std::string_view head) {
  if (head.size() < 2) return TextKind::kPlain;
  const auto first = static_cast<unsigned char>(head[0]);
  const auto second = static_cast<unsigned char>(head[1]);
  if (first == 0xFF && second == 0xFE) return TextKind::kUtf16Le;
  if (first == 0xEF && second == 0xBB) return TextKind::kUtf8;
  return TextKind::kPlain;
}

void AppendUtf16LeUnits(std::string_view bytes, std::u16string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t before = out.size();
  out.resize(before + (n + 1) / 2);
  char16_t* o = out.data() + before;
  for (std::size_t i = 0; i < n; i += 2) {
    char16_t unit = p[i];
    if (i + 1 < n) unit = static_cast<char16_t>(unit | (p[i + 1] << 8));
    *o++ = unit;
  }
}

std::optional<std::size_t> Utf8LengthOf(std::u16string_view units, bool escapes) {
  std::size_t length = 0;
  const std::size_t n = units.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t c = units[i];
    if (c < 0x80) {
      length += 1;
    } else if (c < 0x800) {
      length += 2;
    } else if (IsHighSurrogate(c)) {
      if (i + 1 >= n || !IsLowSurrogate(units[i + 1])) return std::nullopt;
      length += 4;
      ++i;
    } else if (IsLowSurrogate(c)) {
      if (!escapes || c > 0xDCFF) return std::nullopt;
      length += 1;
    } else {
      length += 3;
    }
  }
  return length;
}

char* WriteUtf8(std::u16string_view units, char* out) {
  auto* o = reinterpret_cast<unsigned char*>(out);
  const std::size_t n = units.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = units[i];
    if (c < 0x80) {
      *o++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (IsHighSurrogate(static_cast<char16_t>(c))) {
      const char32_t full = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
      *o++ = static_cast<unsigned char>(0xF0 | (full >> 18));
      *o++ = static_cast<unsigned char>(0x80 | ((full >> 12) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | ((full >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (full & 0x3F));
    } else {
      *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  }
  return reinterpret_cast<char*>(o);
}

}  // namespace kelvra
