// Code pages: the working code page and conversions between it and UTF-16.
//
// A code page is named by its Windows number (936 GBK, 932 Shift_JIS, 949,
// 950, 1250-1258, 65001 UTF-8, ...). Working text is a byte string in the
// working code page; this is the one place that turns UTF-16 into such bytes
// and back. ICU does the work; no ICU type appears in this header.
//
// A CodePage is cheap to copy and immutable. It is not meant to be shared
// between threads while converting (each conversion opens its own
// converter, so concurrent use is safe but not tuned).
#ifndef KELVRA_CORE_CODEPAGE_H_
#define KELVRA_CORE_CODEPAGE_H_

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvra {

// Thrown for a code page number that is unknown or that ICU cannot convert.
class CodePageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CodePage {
 public:
  static constexpr int kUtf8 = 65001;

  // Opens code page `number`. Throws CodePageError when it is not supported.
  explicit CodePage(int number);

  int number() const { return number_; }
  bool is_utf8() const { return number_ == kUtf8; }
  // True for double-byte code pages: the lead-byte set is not empty.
  bool is_double_byte() const { return double_byte_; }
  // True when bytes 0x00-0x7F are ASCII both ways, so pure ASCII text needs
  // no conversion.
  bool is_ascii_compatible() const { return ascii_compatible_; }
  // True when `byte` begins a double-byte character. Always false for
  // single-byte code pages and for UTF-8, whose characters are extended by
  // their own rule (see the text split).
  bool IsLeadByte(unsigned char byte) const { return lead_bytes_[byte]; }

  // UTF-16 code units to this code page, every unit counted (a unit 0 gives
  // a NUL byte). Characters without an exact mapping take the code page's
  // best-fit fallback; what has none becomes "?".
  std::string FromUtf16(std::u16string_view text) const;

  // This code page to UTF-16. Byte sequences that do not decode become
  // U+FFFD. Use ToUtf16Escaped where the bytes must come back unchanged.
  std::u16string ToUtf16(std::string_view bytes) const;

  // Lossless decoding for text controls: every byte that does not decode
  // (and, when `escape_nul` is set, every NUL byte) becomes the lone
  // surrogate U+DC00 + byte. FromUtf16Escaped maps such code points back to
  // their bytes, so FromUtf16Escaped(ToUtf16Escaped(b)) == b for any bytes b.
  std::u16string ToUtf16Escaped(std::string_view bytes, bool escape_nul) const;
  std::string FromUtf16Escaped(std::u16string_view text) const;

  // A text the user typed (a marker, a search or replacement text), held as
  // UTF-16 with undecodable bytes escaped as by ToUtf16Escaped, in this code
  // page's bytes: escapes give their byte back, characters are encoded.
  // Returns false, leaving `out` unspecified, when a character cannot be
  // held by this code page (it would only come out as "?").
  bool EncodeTyped(std::u16string_view typed, std::string& out) const;

  // Every byte of `bytes` as its escape (U+DC00 + byte), whatever it would
  // decode to: for a control that must show bytes its display would alter.
  static std::u16string EscapeBytes(std::string_view bytes);

 private:
  using AsciiMap = std::array<char16_t, 128>;
  // ICU's unit for each byte 0x00-0x7F and back, or null where the two
  // agree (see codepage.cc).
  const AsciiMap* ToIcu() const { return ascii_fixed_ ? &ascii_to_icu_ : nullptr; }
  const AsciiMap* ToByte() const { return ascii_fixed_ ? &ascii_to_byte_ : nullptr; }

  int number_;
  std::string icu_name_;
  AsciiMap ascii_to_icu_{};
  AsciiMap ascii_to_byte_{};
  bool ascii_fixed_ = false;
  bool double_byte_ = false;
  bool ascii_compatible_ = false;
  std::array<bool, 256> lead_bytes_{};
};

// The Windows code page number for a character set name as the C library
// reports it (nl_langinfo(CODESET)): UTF-8 gives 65001, GBK/GB2312/GB18030
// 936, Big5 950, EUC-KR 949, Shift_JIS/EUC-JP 932, anything else 1252.
int CodePageForCharset(std::string_view charset);

// The code page a KELVRA_CODEPAGE value names (the environment is read by
// TextSettings::FromEnvironment). Throws CodePageError when it is not a
// supported number.
int CodePageSetting(const std::string& value);

}  // namespace kelvra

#endif  // KELVRA_CORE_CODEPAGE_H_
