// Code pages: the working code page and conversions between it and UTF-16.
//
// A code page is named by its Windows number (936 GBK, 54936 GB18030, 932
// Shift_JIS, 20932 EUC-JP, 949, 950, 1250-1258, 20866 KOI8-R, 65001 UTF-8,
// ...). It also owns where its characters begin and end: every job that
// cuts, searches or changes text asks these rules. Working text is a byte
// string in the working code page; this is the one place that turns UTF-16
// into such bytes and back. ICU does the work; no ICU type appears in this header.
//
// A CodePage is cheap to copy and immutable. It is not meant to be shared
// between threads while converting (each conversion opens its own
// converter, so concurrent use is safe but not tuned).
#ifndef KELVRA_CORE_CODEPAGE_H_
#define KELVRA_CORE_CODEPAGE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/utf8.h"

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

  // How characters are laid out in bytes.
  enum class Form {
    kSingleByte,
    kUtf8,
    kDoubleByte,  // a lead byte and any byte after it
    kGb18030,     // as kDoubleByte, and lead digit lead digit is one character
    kEucJp,       // 8E or A1-FE and a byte A1-FE; 8F and two such bytes
  };

  int number() const { return number_; }
  // The name of the ICU converter behind this code page.
  const std::string& icu_name() const { return icu_name_; }
  Form form() const { return form_; }
  bool is_utf8() const { return number_ == kUtf8; }
  // True for double-byte code pages: the lead-byte set is not empty.
  bool is_double_byte() const { return double_byte_; }
  // True where a byte that can be a whole character of its own can also be
  // part of another one: a byte match may then begin inside a character.
  bool has_inner_bytes() const {
    return form_ == Form::kDoubleByte || form_ == Form::kGb18030 || form_ == Form::kEucJp;
  }
  // True when bytes 0x00-0x7F are ASCII both ways, so pure ASCII text needs
  // no conversion.
  bool is_ascii_compatible() const { return ascii_compatible_; }
  // True when `byte` begins a double-byte character. Always false for
  // single-byte code pages and for UTF-8, whose characters are extended by
  // their own rule (see the text split).
  bool IsLeadByte(unsigned char byte) const { return lead_bytes_[byte]; }

  // True when a character always begins right after `byte`, wherever it
  // stands. Every byte of single-byte code pages; no lead byte. Not used
  // for UTF-8, whose characters begin at every byte that is not a
  // continuation.
  bool EndsCharacter(unsigned char byte) const { return ends_[byte]; }

  // The length of the character `bytes` begins with (bytes not empty): kNone
  // and its length, or kCutOff when the bytes end before it is known (at
  // most four bytes tell). A byte that begins nothing is a character of one
  // byte. UTF-8 goes by the length a first byte announces, up to the first
  // byte that does not continue it; double-byte pages pair a lead byte with
  // whatever byte follows it.
  Sequence CharacterAt(std::string_view bytes) const;

  // How many bytes after a match's first byte a search must have seen to
  // know whether a character begins there (CharacterStarts::decided()): 1
  // where a character's length shows only in its third or fourth byte
  // (GB18030 lead digit lead digit, EUC-JP 8F and two bytes), else 0.
  std::size_t look_ahead() const {
    return form_ == Form::kGb18030 || form_ == Form::kEucJp ? 1 : 0;
  }

  // How many bytes at the end of `text` begin a character not finished
  // there, given that `text` starts where a character starts: at most
  // three, 0 when the text ends on a whole character.
  std::size_t UnfinishedTail(std::string_view text) const;

  // UTF-16 code units to this code page, every unit counted (a unit 0 gives
  // a NUL byte). Characters without an exact mapping take the code page's
  // best-fit fallback; what has none becomes "?". In UTF-8 a lone surrogate
  // becomes U+FFFD.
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
  // The same into storage of the caller's: `allocate(n)` is called once,
  // with the number of units the result has, and returns room for them
  // (a text control's own string, say, so a novel is not copied again).
  void ToUtf16EscapedInto(std::string_view bytes, bool escape_nul,
                          const std::function<char16_t*(std::size_t)>& allocate) const;
  void FromUtf16EscapedInto(std::u16string_view text,
                            const std::function<char*(std::size_t)>& allocate) const;

  // A text the user typed (a marker, a search or replacement text), held as
  // UTF-16 with undecodable bytes escaped as by ToUtf16Escaped, in this code
  // page's bytes: escapes give their byte back, characters are encoded.
  // Returns false, leaving `out` unspecified, when a character cannot be
  // held by this code page (it would only come out as "?").
  bool EncodeTyped(std::u16string_view typed, std::string& out) const;

  // Every byte of `bytes` as its escape (U+DC00 + byte), whatever it would
  // decode to: for a control that must show bytes its display would alter.
  static std::u16string EscapeBytes(std::string_view bytes);

  // What a text comes to in this code page, found without converting it.
  struct Measure {
    // The bytes FromUtf16Escaped writes for the text; meaningful only when
    // `inexact` is 0.
    std::uint64_t bytes = 0;
    // Characters this code page does not give back as they are: those
    // without an exact mapping (a best fit or "?" stands for them) and lone
    // surrogates that are no escape.
    std::size_t inexact = 0;
    // Escaped bytes (U+DC00 + byte), one byte each.
    std::size_t escapes = 0;
  };
  // A surrogate pair is one character; a half at either end of `text` is
  // lone. When `inexact` and `escapes` are both 0, every character of the
  // text is encoded by itself and decodes back to itself, so changing the
  // bytes of its ASCII characters (always whole characters of their own in
  // an ASCII-compatible page) changes only those characters.
  Measure MeasureText(std::u16string_view text) const;

 private:
  using AsciiMap = std::array<char16_t, 128>;
  // Learns from the bytes 0x00-0x7F decoded whether they are ASCII, and
  // what undoes ICU's exchange of controls where they are a permutation.
  void MapAscii(std::u16string_view decoded);
  // ICU's unit for each byte 0x00-0x7F and back, or null where the two
  // agree (see codepage_convert.cc).
  const AsciiMap* ToIcu() const { return ascii_fixed_ ? &ascii_to_icu_ : nullptr; }
  const AsciiMap* ToByte() const { return ascii_fixed_ ? &ascii_to_byte_ : nullptr; }

  // The two above for a text or a piece of one, on the caller's thread.
  std::u16string ToUtf16EscapedWhole(std::string_view bytes, bool escape_nul) const;
  std::string FromUtf16EscapedWhole(std::u16string_view text) const;

  int number_;
  Form form_ = Form::kSingleByte;
  std::string icu_name_;
  AsciiMap ascii_to_icu_{};
  AsciiMap ascii_to_byte_{};
  bool ascii_fixed_ = false;
  bool double_byte_ = false;
  bool ascii_compatible_ = false;
  std::array<bool, 256> lead_bytes_{};
  std::array<bool, 256> ends_{};
  // The lead bytes as at most two ranges, for counting runs 16 at a time.
  void FindLeadRanges();
  std::size_t LeadRunBefore(const char* begin, const char* end) const;
  std::array<unsigned char, 2> lead_first_{};
  std::array<int, 2> lead_count_{};
  bool lead_wide_ = false;

  friend class CharacterStarts;
};

// Tells which offsets of a text begin a character, for searches that must
// not match inside one. Asked about offsets in increasing order, it looks
// back from each only to the nearest byte a character always follows (or
// to the offset asked last), and forward from there: the cost lies near the
// offsets asked, and no byte is looked at more than a few times however
// many are asked. In single-byte code pages every offset begins one and
// nothing is looked at; in UTF-8 every byte that is no continuation does.
class CharacterStarts {
 public:
  // `head` holds the bytes of a character begun before `text` (at most
  // three; empty when `text` starts with a character); see Head().
  CharacterStarts(const CodePage& code_page, std::string_view text, std::string_view head = {});

  // True when a character begins at `offset` (up to text.size()).
  // REQUIRES: offsets asked do not decrease.
  bool StartsAt(std::size_t offset);

  // The bytes from the start of the character `offset` lies in up to
  // `offset`: empty when one begins there. With the text after `offset`,
  // this is the head to go on with. REQUIRES: as StartsAt.
  std::string Head(std::size_t offset);

  // False when the last StartsAt or Head needed bytes past the text's end
  // to be sure (a GB18030 lead byte right after lead digit): with more text
  // the answer may change.
  bool decided() const { return decided_; }

  // `offset` begins a character, as the caller knows (the end of a match
  // it takes as whole characters). REQUIRES: as StartsAt.
  void Restart(std::size_t offset);

 private:
  // The start of the character `offset` lies in, looking back no further
  // than known_, which becomes that start. Multi-byte forms.
  std::size_t StartOf(std::size_t offset);

  const CodePage& code_page_;
  std::string_view text_;
  std::string head_;
  CodePage::Form form_;
  // Multi-byte forms: the first character that begins in the text, and
  // one known to begin at or before every offset still to be asked.
  std::size_t first_ = 0;
  std::size_t known_ = 0;
  std::size_t run_ = 0;  // double-byte: lead bytes directly before known_
  bool decided_ = true;
};

// The Windows code page number for a character set name as the C library
// reports it (nl_langinfo(CODESET)): UTF-8 and the plain ASCII of the C and
// POSIX locales give 65001, GBK/GB2312 936, GB18030 54936, Big5 950, EUC-KR
// 949, Shift_JIS 932, EUC-JP 20932, KOI8-R 20866, KOI8-U 21866, anything
// else 1252.
int CodePageForCharset(std::string_view charset);

// The code page a KELVRA_CODEPAGE value names (the environment is read by
// TextSettings::FromEnvironment). Throws CodePageError when it is not a
// supported number.
int CodePageSetting(const std::string& value);

}  // namespace kelvra

#endif  // KELVRA_CORE_CODEPAGE_H_
