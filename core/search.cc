#include "core/search.h"

#include <cstring>

#include <string.h>  // memmem

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvra {
namespace {
constexpr std::size_t kNone = std::string_view::npos;
}  // namespace

// glibc's memmem stalls on text where the needle's first byte is common. For
// needles up to kWideNeedle bytes, 16 positions are tested at once for the
// needle's first and last byte, and only where both agree are the bytes in
// between compared; that keeps ordinary text at memory speed. Longer needles
// go to memmem, whose running time stays linear whatever the text.
constexpr std::size_t kWideNeedle = 64;

std::size_t FindBytes(std::string_view haystack, std::string_view needle) {
  const char* s = haystack.data();
  const std::size_t n = haystack.size();
  const std::size_t k = needle.size();
  if (k == 0) return 0;
  if (k > n) return kNone;
  if (k == 1) {
    const void* hit = std::memchr(s, static_cast<unsigned char>(needle[0]), n);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) : kNone;
  }
  std::size_t i = 0;
#if defined(__SSE2__)
  if (k <= kWideNeedle) {
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[k - 1]);
    for (; i + k + 15 <= n; i += 16) {
      const __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i at_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k - 1));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(first, at_first), _mm_cmpeq_epi8(last, at_last))));
      while (mask != 0) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
        if (std::memcmp(s + i + bit + 1, needle.data() + 1, k - 2) == 0) {
          return i + bit;
        }
        mask &= mask - 1;
      }
    }
  }
#endif
  const void* hit = memmem(s + i, n - i, needle.data(), k);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) : kNone;
}

std::int64_t FindFrom(std::string_view marker, std::string_view text, std::int64_t start) {
  if (marker.empty() || text.empty() || start < 1) return 0;
  const auto text_size = static_cast<std::int64_t>(text.size());
  const auto marker_size = static_cast<std::int64_t>(marker.size());
  if (start > text_size - marker_size + 1) return 0;
  const std::size_t from = static_cast<std::size_t>(start - 1);
  const std::size_t hit = FindBytes(text.substr(from), marker);
  if (hit == kNone) return 0;
  return static_cast<std::int64_t>(from + hit) + 1;
}

}  // namespace kelvra
