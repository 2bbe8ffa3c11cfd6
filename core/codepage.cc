#include "core/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvra {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter OpenConverter(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// Turns a code page number into the ICU converter that implements it.
std::string IcuNameFor(int number) {
  if (number == CodePage::kUtf8) return "UTF-8";
  // Multi-byte code pages whose characters run past two bytes: the
  // character rules below know them.
  if (number == 54936) return "gb18030";
  if (number == 20932 || number == 51932) return "EUC-JP";
  if (number <= 0) return {};
  const std::string digits = std::to_string(number);
  for (const char* prefix : {"windows-", "cp", "ibm-"}) {
    std::string name = prefix + digits;
    Converter converter = OpenConverter(name);
    if (!converter) continue;
    // Working text is 8-bit and at most double-byte (or one of the pages
    // above): UTF-16, UTF-32 and other wider code pages do not qualify.
    if (ucnv_getMinCharSize(converter.get()) != 1 || ucnv_getMaxCharSize(converter.get()) > 2)
      return {};
    return name;
  }
  return {};
}

// ICU's own substitution skips default-ignorable characters (U+200B,
// U+FEFF, U+2060, ...) that the code page lacks, so they would vanish from
// the text. Every character that cannot be written becomes the substitute.
//
// UTF-8 can write every character, so there the callback only ever meets a
// lone surrogate (an encoded one in a UTF-8 file, say): a sequence that does
// not decode, which reads as U+FFFD. `context` is set for UTF-8.
void SubstituteEverything(const void* context, UConverterFromUnicodeArgs* args,
                          const UChar* /*code_units*/, int32_t /*length*/, UChar32 code_point,
                          UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *status = U_ZERO_ERROR;
  if (context && code_point >= 0xD800 && code_point <= 0xDFFF) {
    ucnv_cbFromUWriteBytes(args, "\xEF\xBF\xBD", 3, 0, status);
    return;
  }
  ucnv_cbFromUWriteSub(args, 0, status);
}

constexpr char kUtf8Context = 0;

// Stops the conversion at the first character that cannot be written. Not
// ICU's own stop callback: ICU skips default-ignorable characters silently
// when its own callbacks are installed.
void StopAtUnwritable(const void* /*context*/, UConverterFromUnicodeArgs* /*args*/,
                      const UChar* /*code_units*/, int32_t /*length*/, UChar32 /*code_point*/,
                      UConverterCallbackReason /*reason*/, UErrorCode* /*status*/) {}

Converter OpenFor(const std::string& icu_name, bool fallback) {
  Converter converter = OpenConverter(icu_name);
  if (!converter) throw CodePageError("Cannot open converter " + icu_name);
  ucnv_setFallback(converter.get(), fallback);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setSubstChars(converter.get(), "?", 1, &status);
  status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter.get(), SubstituteEverything,
                        icu_name == "UTF-8" ? &kUtf8Context : nullptr, nullptr, nullptr, &status);
  return converter;
}

// Replaces every byte that does not decode by the escape code point of that
// byte, so it can be written back unchanged.
void EscapeUndecodable(const void* /*context*/, UConverterToUnicodeArgs* args,
                       const char* code_units, int32_t length, UConverterCallbackReason reason,
                       UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *status = U_ZERO_ERROR;
  for (int32_t i = 0; i < length; ++i) {
    UChar escaped = static_cast<UChar>(kEscapeBase + static_cast<unsigned char>(code_units[i]));
    ucnv_cbToUWriteUChars(args, &escaped, 1, 0, status);
    if (U_FAILURE(*status)) return;
  }
}

// ICU's tables for 932 (all of its aliases) exchange the controls 0x1A,
// 0x1C and 0x7F as IBM's code page does; Windows maps every byte below 0x80
// to itself. Where ICU decodes the bytes 0x00-0x7F to a permutation of
// themselves, the permutation is undone on the way in and redone on the
// way out. No such byte is ever part of a double-byte character in these
// code pages (trail bytes start at 0x40 and skip 0x7F), so the exchange is
// safe on whole texts.
using AsciiMap = std::array<char16_t, 128>;

// `to_byte` is null where nothing needs undoing.
void FixDecoded(const AsciiMap* to_byte, char16_t* units, std::size_t count) {
  if (!to_byte) return;
  for (std::size_t i = 0; i < count; ++i)
    if (units[i] < 0x80) units[i] = (*to_byte)[units[i]];
}

std::u16string Decode(UConverter* converter, std::string_view bytes) {
  std::u16string out;
  out.resize(bytes.size() + 16);
  const char* source = bytes.data();
  const char* source_end = bytes.data() + bytes.size();
  std::size_t used = 0;
  for (;;) {
    UChar* target = reinterpret_cast<UChar*>(out.data()) + used;
    UChar* target_end = reinterpret_cast<UChar*>(out.data()) + out.size();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, target_end, &source, source_end, nullptr, true, &status);
    used = static_cast<std::size_t>(target - reinterpret_cast<UChar*>(out.data()));
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(out.size() * 2);
      continue;
    }
    if (U_FAILURE(status)) throw CodePageError("Conversion failed");
    break;
  }
  out.resize(used);
  return out;
}

// Appends `text` in the converter's code page to `out`. Returns false, with
// `out` unspecified, when the converter stops at a character (a converter
// whose callback stops); with the substituting callback it always succeeds.
bool Encode(UConverter* converter, std::u16string_view text, std::string& out,
            const AsciiMap* to_icu) {
  std::u16string scratch;
  if (to_icu) {
    scratch.assign(text);
    for (char16_t& unit : scratch)
      if (unit < 0x80) unit = (*to_icu)[unit];
    text = scratch;
  }
  const UChar* source = reinterpret_cast<const UChar*>(text.data());
  const UChar* source_end = source + text.size();
  std::size_t used = out.size();
  out.resize(used + text.size() + 16);
  for (;;) {
    char* target = out.data() + used;
    char* target_end = out.data() + out.size();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &target, target_end, &source, source_end, nullptr, true, &status);
    used = static_cast<std::size_t>(target - out.data());
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(out.size() + out.size() / 2 + 64);
      continue;
    }
    if (status == U_INVALID_CHAR_FOUND || status == U_ILLEGAL_CHAR_FOUND ||
        status == U_TRUNCATED_CHAR_FOUND)
      return false;
    if (U_FAILURE(status)) throw CodePageError("Conversion failed");
    break;
  }
  out.resize(used);
  return true;
}

bool IsEscape(char16_t unit) { return unit >= kEscapeBase && unit <= kEscapeBase + 0xFF; }

}  // namespace

CodePage::CodePage(int number) : number_(number), icu_name_(IcuNameFor(number)) {
  if (icu_name_.empty()) throw CodePageError("Unsupported code page " + std::to_string(number));
  Converter converter = OpenFor(icu_name_, false);
  if (is_utf8()) {
    form_ = Form::kUtf8;
  } else if (icu_name_ == "gb18030") {
    form_ = Form::kGb18030;
    for (int b = 0x81; b <= 0xFE; ++b) lead_bytes_[b] = true;
  } else if (icu_name_ == "EUC-JP") {
    form_ = Form::kEucJp;
    lead_bytes_[0x8E] = lead_bytes_[0x8F] = true;
    for (int b = 0xA1; b <= 0xFE; ++b) lead_bytes_[b] = true;
  } else if (ucnv_getMaxCharSize(converter.get()) == 2) {
    UBool starters[256] = {};
    UErrorCode status = U_ZERO_ERROR;
    ucnv_getStarters(converter.get(), starters, &status);
    if (U_SUCCESS(status)) {
      for (int b = 0; b < 256; ++b) {
        lead_bytes_[b] = starters[b];
        double_byte_ = double_byte_ || starters[b];
      }
    }
    if (double_byte_) form_ = Form::kDoubleByte;
  }
  FindLeadRanges();
  for (int b = 0; b < 256; ++b) {
    // A GB18030 digit may be the second or fourth byte of a character.
    const bool digit = form_ == Form::kGb18030 && b >= 0x30 && b <= 0x39;
    ends_[b] = form_ == Form::kUtf8 ? b < 0x80 : !lead_bytes_[b] && !digit;
  }
  std::string ascii(128, '\0');
  for (int b = 0; b < 128; ++b) ascii[b] = static_cast<char>(b);
  std::u16string decoded = Decode(converter.get(), ascii);
  // A permutation of 0x00-0x7F is ICU's IBM control exchange: undone.
  std::array<bool, 128> seen{};
  bool permutation = decoded.size() == 128;
  for (std::size_t b = 0; permutation && b < 128; ++b) {
    permutation = decoded[b] < 0x80 && !seen[decoded[b]];
    if (permutation) seen[decoded[b]] = true;
  }
  if (permutation) {
    for (std::size_t b = 0; b < 128; ++b) {
      ascii_to_icu_[b] = decoded[b];
      ascii_to_byte_[decoded[b]] = static_cast<char16_t>(b);
      ascii_fixed_ = ascii_fixed_ || decoded[b] != b;
    }
  }
  ascii_compatible_ = permutation;
}

std::string CodePage::FromUtf16(std::u16string_view text) const {
  Converter converter = OpenFor(icu_name_, true);
  std::string out;
  Encode(converter.get(), text, out, ToIcu());
  return out;
}

std::u16string CodePage::ToUtf16(std::string_view bytes) const {
  Converter converter = OpenFor(icu_name_, false);
  std::u16string out = Decode(converter.get(), bytes);
  FixDecoded(ToByte(), out.data(), out.size());
  return out;
}

std::u16string CodePage::ToUtf16Escaped(std::string_view bytes, bool escape_nul) const {
  Converter converter = OpenFor(icu_name_, false);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter.get(), EscapeUndecodable, nullptr, nullptr, nullptr, &status);
  // Every byte gives at most one code unit (a four-byte UTF-8 character
  // gives two), so one pass fills a buffer of this size.
  std::u16string out(bytes.size() + 16, u'\0');
  std::vector<int32_t> offsets(out.size());
  const char* source = bytes.data();
  UChar* target = reinterpret_cast<UChar*>(out.data());
  ucnv_toUnicode(converter.get(), &target, target + out.size(), &source,
                 bytes.data() + bytes.size(), offsets.data(), true, &status);
  if (U_FAILURE(status)) throw CodePageError("Conversion failed");
  const std::size_t used = static_cast<std::size_t>(target - reinterpret_cast<UChar*>(out.data()));
  out.resize(used);
  FixDecoded(ToByte(), out.data(), used);

  // Some byte sequences decode to a character that encodes back to other
  // bytes (duplicate mappings such as the two copies of the IBM extensions
  // in code page 932). Those are escaped too, so the bytes come back as
  // they were.
  if (FromUtf16Escaped(out) != bytes) {
    Converter encoder = OpenFor(icu_name_, false);
    std::u16string fixed;
    fixed.reserve(used);
    std::string again;
    for (std::size_t i = 0; i < used; ++i) {
      char16_t unit = out[i];
      if (IsEscape(unit)) {
        fixed.push_back(unit);
        continue;
      }
      std::size_t length = (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < used) ? 2 : 1;
      std::size_t from = static_cast<std::size_t>(offsets[i]);
      std::size_t to =
          i + length < used ? static_cast<std::size_t>(offsets[i + length]) : bytes.size();
      std::u16string_view character(out.data() + i, length);
      again.clear();
      Encode(encoder.get(), character, again, ToIcu());
      if (again == bytes.substr(from, to - from)) {
        fixed.append(character);
      } else {
        for (std::size_t k = from; k < to; ++k)
          fixed.push_back(
              static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[k])));
      }
      i += length - 1;
    }
    out = std::move(fixed);
  }
  if (escape_nul) {
    for (char16_t& unit : out)
      if (unit == 0) unit = kEscapeBase;
  }
  return out;
}

std::string CodePage::FromUtf16Escaped(std::u16string_view text) const {
  Converter converter = OpenFor(icu_name_, true);
  std::string out;
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (!IsEscape(unit)) continue;
    // A low surrogate right after a high one is half of a real character.
    bool paired = i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF;
    if (paired) continue;
    Encode(converter.get(), text.substr(run_start, i - run_start), out, ToIcu());
    out.push_back(static_cast<char>(unit - kEscapeBase));
    run_start = i + 1;
  }
  Encode(converter.get(), text.substr(run_start), out, ToIcu());
  return out;
}

bool CodePage::EncodeTyped(std::u16string_view typed, std::string& out) const {
  // Only exact mappings, and a stop at the first character without one: a
  // best fit or a "?" would make a search look for something else.
  Converter converter = OpenConverter(icu_name_);
  if (!converter) throw CodePageError("Cannot open converter " + icu_name_);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter.get(), StopAtUnwritable, nullptr, nullptr, nullptr, &status);
  out.clear();
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const char16_t unit = typed[i];
    if (!IsEscape(unit)) continue;
    if (i > 0 && typed[i - 1] >= 0xD800 && typed[i - 1] <= 0xDBFF) continue;
    if (!Encode(converter.get(), typed.substr(run_start, i - run_start), out, ToIcu()))
      return false;
    out.push_back(static_cast<char>(unit - kEscapeBase));
    run_start = i + 1;
  }
  return Encode(converter.get(), typed.substr(run_start), out, ToIcu());
}

std::u16string CodePage::EscapeBytes(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (const char byte : bytes)
    out.push_back(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(byte)));
  return out;
}

int CodePageForCharset(std::string_view charset) {
  std::string name;
  for (char c : charset) {
    if (c == '-' || c == '_') continue;
    name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (name == "UTF8") return CodePage::kUtf8;
  // The C and POSIX locales name plain ASCII. Their users run cron jobs,
  // containers and services, not 1980s terminals: their texts and files
  // are UTF-8, as Python takes them to be.
  if (name == "ANSIX3.41968" || name == "ASCII" || name == "USASCII") return CodePage::kUtf8;
  if (name == "GB18030") return 54936;
  if (name == "GBK" || name == "GB2312" || name == "EUCCN" || name == "CP936") return 936;
  if (name == "BIG5" || name == "BIG5HKSCS" || name == "CP950") return 950;
  if (name == "EUCKR" || name == "CP949") return 949;
  if (name == "EUCJP") return 20932;
  if (name == "SHIFTJIS" || name == "SJIS" || name == "CP932") return 932;
  if (name == "KOI8R") return 20866;
  if (name == "KOI8U") return 21866;
  return 1252;
}

int CodePageSetting(const std::string& value) {
  char* end = nullptr;
  long number = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || number <= 0 || number > 65535)
    throw CodePageError("KELVRA_CODEPAGE: \"" + value + "\" is not a code page number");
  CodePage check(static_cast<int>(number));  // throws when unsupported
  return check.number();
}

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
