// Pure transformations of working text: replace, byte values, ASCII case.
#ifndef KELVRA_CORE_TEXT_TOOLS_H_
#define KELVRA_CORE_TEXT_TOOLS_H_

#include <string>
#include <string_view>

#include "core/codepage.h"

namespace kelvra {

// Replaces every occurrence of `search` in `text` by `replacement`, left to
// right, non-overlapping; the inserted replacement is never searched again.
// Under a double-byte code page a position that is the trail byte of a
// double-byte character is not an occurrence (the run of lead bytes before
// it, counted back no further than the end of the previous occurrence, has
// odd length). REQUIRES: search is not empty.
std::string ReplaceAll(std::string_view text, std::string_view search,
                       std::string_view replacement,
                       const CodePage& code_page);

// Each byte's unsigned decimal value followed by one space ("%d ").
std::string FormatByteValues(std::string_view text);

// a-z to A-Z (resp. A-Z to a-z), byte by byte; every other byte unchanged.
std::string ToUpperAscii(std::string_view text);
std::string ToLowerAscii(std::string_view text);

}  // namespace kelvra

#endif  // KELVRA_CORE_TEXT_TOOLS_H_
