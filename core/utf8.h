// The rules of UTF-8 and of the marks a text file may begin with: strict
// validation (no overlong forms, no encoded surrogates, nothing above
// U+10FFFF, no cut-off sequence at the end), the lenient rule text files
// are decoded by, UTF-16LE units, and where a sequence begins and ends.
// Every other file asks these; none keeps a copy.
#ifndef KELVRA_CORE_UTF8_H_
#define KELVRA_CORE_UTF8_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra {

// What stopped a pass over bytes.
enum class SequenceError {
  kNone,     // nothing: every byte was used
  kCutOff,   // a sequence that may still be whole is cut by the end
  kInvalid,  // a sequence no more bytes can mend
};

// How far a pass got: `position` is the offset of the first byte it did
// not use (the size when `error` is kNone).
struct ScanResult {
  SequenceError error = SequenceError::kNone;
  std::size_t position = 0;
};

// One sequence: its length when `error` is kNone.
struct Sequence {
  SequenceError error = SequenceError::kNone;
  int length = 0;
};

inline bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length a sequence announces by its first byte; 1 for a byte that
// begins none (a continuation, F8-FF). Cuts and held-back tails follow it.
inline int Utf8AnnouncedLength(unsigned char byte) {
  if (byte >= 0xF0 && byte <= 0xF7) return 4;
  if (byte >= 0xE0) return byte <= 0xEF ? 3 : 1;
  if (byte >= 0xC0) return 2;
  return 1;
}

// How many of the last bytes of `bytes` (at most three) begin a sequence
// that its announced length says is not finished: 0 when the bytes end on
// a whole one.
std::size_t Utf8UnfinishedTail(std::string_view bytes);

// The strictly valid sequence at the start of `bytes` (not empty).
Sequence StrictUtf8Sequence(std::string_view bytes);

// The sequence at the start of `bytes` (not empty) by the lenient rule text
// files are decoded with: overlong forms and encoded surrogates are
// accepted, valid four-byte sequences are four bytes, and any other byte
// from 0x80 opens a three-byte sequence when its 0x20 bit is set and a
// two-byte one otherwise. With `at_end` false a cut-off sequence is
// kCutOff (more bytes may follow), with it true kInvalid.
Sequence LenientUtf8Sequence(std::string_view bytes, bool at_end);

// The longest prefix of whole, strictly valid sequences, and why it stops.
ScanResult ValidUtf8Prefix(std::string_view bytes);

// Decodes whole lenient sequences into `out`, which has room for
// bytes.size() units (the rule never gives more units than bytes), and
// sets `units` to the number written. Stops at a broken sequence
// (kInvalid) or, when `at_end` is false, at one cut off by the end
// (kCutOff); `position` says where.
ScanResult DecodeLenientUtf8(std::string_view bytes, bool at_end, char16_t* out,
                             std::size_t& units);

// What a text file starts with.
enum class TextKind {
  kPlain = 0,    // no mark we recognise (FE FF included)
  kUtf16Le = 1,  // FF FE; two bytes consumed
  kUtf8 = 2,     // EF BB; three bytes consumed, the third whatever it is
};

// The mark the first two bytes of `head` make (kPlain for fewer bytes).
TextKind SniffMark(std::string_view head);

// How many bytes the mark takes, of `available` bytes of the file.
inline std::size_t MarkSize(TextKind kind, std::size_t available) {
  if (kind == TextKind::kUtf16Le) return 2;
  if (kind == TextKind::kUtf8) return available < 3 ? available : 3;
  return 0;
}

// Appends the UTF-16LE units of `bytes` to `out`, U+0000 included (a NUL
// is text like any other); a last odd byte is a unit of its own.
void AppendUtf16LeUnits(std::string_view bytes, std::u16string& out);

// True when `bytes` is valid UTF-8. Uses SSSE3 where the processor has it
// (16 bytes per step, a few instructions each), byte by byte otherwise.
bool IsValidUtf8(std::string_view bytes);

// True when every byte is below 0x80 (the same text in every ASCII-based
// code page). Eight bytes at a time.
bool IsAscii(std::string_view bytes);

// The byte-by-byte form, always available; exposed so the two can be
// checked against each other.
bool IsValidUtf8Scalar(std::string_view bytes);

inline bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The length of `units` written as UTF-8: a surrogate pair is four bytes.
// With `escapes`, a lone U+DC00-U+DCFF is one byte (CodePage's escape of a
// raw byte); every other lone surrogate gives nullopt, as does any lone one
// without `escapes`.
std::optional<std::size_t> Utf8LengthOf(std::u16string_view units, bool escapes);

// Writes `units` as UTF-8 at `out` and returns the end. REQUIRES: every
// surrogate in a pair (Utf8LengthOf(units, false) has a value, the room
// at `out`).
char* WriteUtf8(std::u16string_view units, char* out);

}  // namespace kelvra

#endif  // KELVRA_CORE_UTF8_H_
