// Strict UTF-8 validation: no overlong forms, no encoded surrogates,
// nothing above U+10FFFF, no cut-off sequence at the end.
#ifndef KELVRA_CORE_UTF8_H_
#define KELVRA_CORE_UTF8_H_

#include <string_view>

namespace kelvra {

// True when `bytes` is valid UTF-8. Uses SSSE3 where the processor has it
// (16 bytes per step, a few instructions each), byte by byte otherwise.
bool IsValidUtf8(std::string_view bytes);

// True when every byte is below 0x80 (the same text in every ASCII-based
// code page). Eight bytes at a time.
bool IsAscii(std::string_view bytes);

// The byte-by-byte form, always available; exposed so the two can be
// checked against each other.
bool IsValidUtf8Scalar(std::string_view bytes);

}  // namespace kelvra

#endif  // KELVRA_CORE_UTF8_H_
