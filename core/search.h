// The byte-exact search shared by the marker split and the span merge.
#ifndef KELVRA_CORE_SEARCH_H_
#define KELVRA_CORE_SEARCH_H_

#include <cstdint>
#include <string_view>

namespace kelvra {

// The 1-based position of the leftmost occurrence of `marker` in `text` at
// or after the 1-based position `start`, or 0 when there is none. Also 0
// when the marker or the text is empty, when `start` is below 1, and when
// the marker no longer fits between `start` and the end of the text.
// Bytes are compared by value (case-sensitive, NUL like any other byte, no
// code page), so a hit may begin inside a double-byte character: the jobs
// take a hit only where CharacterStarts (codepage.h) says one begins.
std::int64_t FindFrom(std::string_view marker, std::string_view text, std::int64_t start);

// The offset of the first occurrence of `needle` in `haystack`, or npos.
// An empty needle is found at 0.
std::size_t FindBytes(std::string_view haystack, std::string_view needle);

}  // namespace kelvra

#endif  // KELVRA_CORE_SEARCH_H_
