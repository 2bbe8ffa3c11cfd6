// The tables a conversion runs on, and one character decoded from each kind
// of source: what convert.cc's transcoder and convert_file.cc share. Only
// the convert*.cc files include it.
#ifndef KELVRA_CORE_CONVERT_TABLES_H_
#define KELVRA_CORE_CONVERT_TABLES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kelvra::convert_internal {

inline constexpr char32_t kNoChar = 0xFFFFFFFF;

// The round-trip mappings of one single- or double-byte code page.
struct Tables {
  std::array<char32_t, 256> single{};  // kNoChar: no character
  std::array<bool, 256> lead{};
  std::vector<char16_t> pairs;  // lead << 8 | trail; 0: no character
  // Per BMP unit: 0 none; 0x100 | byte one byte; otherwise two bytes.
  std::vector<std::uint16_t> encode;
  bool ascii = false;  // bytes 00-7F are ASCII both ways
};

// Tables are built once per code page and shared. Throws CodePageError for
// a code page that is not supported.
std::shared_ptr<const Tables> TablesFor(int number);

enum class Kind { kUtf8, kUtf16Le, kUtf16Be, kTable };

Kind KindOf(int number);

inline bool AllAscii8(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ull) == 0;
}

// Decoding one character: its code point and length, kShort when the
// bytes end inside it, kBad (length: bytes to drop) when it does not decode.
enum class Step { kOk, kShort, kBad };

inline Step DecodeUtf8(const unsigned char* p, const unsigned char* end, char32_t* cp,
                       std::size_t* len) {
  const unsigned b = p[0];
  std::size_t n;
  char32_t min;
  if (b < 0x80) {
    *cp = b;
    *len = 1;
    return Step::kOk;
  }
  // The three-byte form of the CJK characters first, checked at once.
  if ((b & 0xF0) == 0xE0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
    const char32_t value = (b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    if (value >= 0x800 && (value < 0xD800 || value >= 0xE000)) {
      *cp = value;
      *len = 3;
      return Step::kOk;
    }
  }
  if (b >= 0xC2 && b < 0xE0) {
    n = 2, min = 0x80;
  } else if (b >= 0xE0 && b < 0xF0) {
    n = 3, min = 0x800;
  } else if (b >= 0xF0 && b < 0xF5) {
    n = 4, min = 0x10000;
  } else {
    *len = 1;
    return Step::kBad;
  }
  char32_t value = b & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if (p + i == end) return Step::kShort;
    if ((p[i] & 0xC0) != 0x80) {
      *len = i;
      return Step::kBad;
    }
    value = value << 6 | (p[i] & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) {
    *len = n;
    return Step::kBad;
  }
  *cp = value;
  *len = n;
  return Step::kOk;
}

inline Step DecodeUtf16Le(const unsigned char* p, const unsigned char* end, char32_t* cp,
                          std::size_t* len) {
  if (end - p < 2) return Step::kShort;
  const char32_t unit = p[0] | p[1] << 8;
  if (unit < 0xD800 || unit >= 0xE000) {
    *cp = unit;
    *len = 2;
    return Step::kOk;
  }
  *len = 2;
  if (unit >= 0xDC00) return Step::kBad;
  if (end - p < 4) return Step::kShort;
  const char32_t low = p[2] | p[3] << 8;
  if (low < 0xDC00 || low >= 0xE000) return Step::kBad;
  *cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  *len = 4;
  return Step::kOk;
}

inline Step DecodeTable(const Tables& t, const unsigned char* p, const unsigned char* end,
                        char32_t* cp, std::size_t* len) {
  const unsigned b = p[0];
  if (!t.lead[b]) {
    *len = 1;
    *cp = t.single[b];
    return *cp == kNoChar ? Step::kBad : Step::kOk;
  }
  if (end - p < 2) return Step::kShort;
  const char16_t unit = t.pairs[b << 8 | p[1]];
  if (unit == 0) {
    // A byte that cannot be a trail byte (trail bytes start at 0x40) is a
    // character of its own: only the lead byte is dropped.
    *len = p[1] < 0x40 ? 1 : 2;
    return Step::kBad;
  }
  *cp = unit;
  *len = 2;
  return Step::kOk;
}

}  // namespace kelvra::convert_internal

#endif  // KELVRA_CORE_CONVERT_TABLES_H_
